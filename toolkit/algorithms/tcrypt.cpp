// Symmetric encryption and decryption in one call, one-shot digests, digest
// objects and HMAC objects.
#include <cstring>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/recentdigests.h"

namespace {

// Drives the kit's init, update and final steps for ciphers, digests and HMACs, and turns kit
// errors into TK_ codes. Cipher calls fill a CipherPass whose flag picks the direction, so
// encryption and decryption share the same steps. Digest objects are created, updated, finished
// and destroyed through separate calls, and an HMAC object follows the same path once it is made.
// DigestParts sits on top with two memos per thread: results of recent inputs, and initialised
// digest objects reused from message to message.
enum { kMaxDigest = 64 };

// A cipher's pass over a whole input: which way, the objects it runs with
// (random for encryption only) and where failures are told.
struct CipherPass {
  bool encrypt;
  B_ALGORITHM_OBJ cipher;
  // Null when decrypting; the decryption wrappers set it so.
  B_ALGORITHM_OBJ random;
  ERROR_CTX *errorCtx;
  A_SURRENDER_CTX *surrender;
};

// Needs a cipher object already initialised for the same direction. Update may hold back a partial
// block, which final then writes after it. Encrypting 20 bytes with a padded 8-byte block cipher
// gives 16 from update and 8 from final, so *outLen is 24. On failure *outLen stays 0, though out
// may already hold some output.
int UpdateFinal(const CipherPass &pass, unsigned char *out, unsigned int *outLen,
                unsigned int maxOut, const unsigned char *in, unsigned int inLen) {
  const bool encrypt = pass.encrypt;
  B_ALGORITHM_OBJ cipher = pass.cipher, random = pass.random;
  A_SURRENDER_CTX *surrender = pass.surrender;
  ERROR_CTX *errorCtx = pass.errorCtx;
  if (!outLen) return TK_NULL_ARGUMENT;
  *outLen = 0;
  unsigned int part = 0, rest = 0;
  int kit = encrypt ? B_EncryptUpdate(cipher, out, &part, maxOut, in, inLen, random, surrender)
                    : B_DecryptUpdate(cipher, out, &part, maxOut, in, inLen, random, surrender);
  if (!kit) {
    // Final gets just the room that update left: with maxOut 24 and part 16, it may write 8 bytes.
    kit = encrypt ? B_EncryptFinal(cipher, out + part, &rest, maxOut - part, random, surrender)
                  : B_DecryptFinal(cipher, out + part, &rest, maxOut - part, random, surrender);
  }
  // Told apart from other kit errors so that a caller can retry with a larger buffer. It returns
  // without going through errorCtx.
  if (kit == BE_OUTPUT_LEN) return TK_BUFFER_TOO_SMALL;
  if (kit) {
    // The two directions pass different codes. The one for decryption, TK_BAD_PROTECTED_DATA, is
    // what RecoverDigest reads as a digest mismatch.
    return encrypt ? PromoteBSAFE2Error("encrypting data", kit, TK_BAD_ARGUMENT, errorCtx)
                   : PromoteBSAFE2Error("decrypting data", kit, TK_BAD_PROTECTED_DATA, errorCtx);
  }
  *outLen = part + rest;
  return 0;
}

int Init(const CipherPass &pass, B_KEY_OBJ key) {
  const bool encrypt = pass.encrypt;
  B_ALGORITHM_OBJ cipher = pass.cipher;
  ERROR_CTX *errorCtx = pass.errorCtx;
  A_SURRENDER_CTX *surrender = pass.surrender;
  int kit = encrypt ? B_EncryptInit(cipher, key, MORLA_CHOOSER, surrender)
                    : B_DecryptInit(cipher, key, MORLA_CHOOSER, surrender);
  // A missing key gets its own code in place of the general failure below.
  if (kit == BE_KEY_NOT_SET) return TK_KIT_NO_KEY;
  if (kit) {
    return PromoteBSAFE2Error(encrypt ? "initializing encryption algorithm"
                                      : "initializing decryption algorithm",
                              kit, TK_NOT_SUPPORTED, errorCtx);
  }
  return 0;
}

// The pass from the key's setting to the last block.
int InitUpdateFinal(const CipherPass &pass, B_KEY_OBJ key, unsigned char *out,
                    unsigned int *outLen, unsigned int maxOut, const unsigned char *in,
                    unsigned int inLen) {
  // A failed init returns before UpdateFinal runs, so *outLen is then left as the caller had it.
  if (int s = Init(pass, key)) return s;
  return UpdateFinal(pass, out, outLen, maxOut, in, inLen);
}

}  // namespace

// For a cipher that the caller has already initialised for encryption; no key is set here.
// T_EncryptData does both steps.
int T_EncryptUpdateFinal(B_ALGORITHM_OBJ cipher, unsigned char *out, unsigned int *outLen,
                         unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                         B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return UpdateFinal({true, cipher, random, errorCtx, surrender}, out, outLen, maxOut, in, inLen);
}

int T_DecryptUpdateFinal(B_ALGORITHM_OBJ cipher, unsigned char *out, unsigned int *outLen,
                         unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                         ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return UpdateFinal({false, cipher, nullptr, errorCtx, surrender}, out, outLen, maxOut, in, inLen);
}

int T_EncryptData(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, unsigned char *out, unsigned int *outLen,
                  unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                  B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return InitUpdateFinal({true, cipher, random, errorCtx, surrender}, key, out, outLen, maxOut, in,
                         inLen);
}

int T_DecryptData(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, unsigned char *out, unsigned int *outLen,
                  unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                  ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return InitUpdateFinal({false, cipher, nullptr, errorCtx, surrender}, key, out, outLen, maxOut,
                         in, inLen);
}

// Makes an algorithm object for this one call, so nothing is shared or remembered. digestAI is
// passed without parameters, so it must be an info type that needs none.
int T_DigestData(B_INFO_TYPE digestAI, unsigned char *out, unsigned int *outLen,
                 unsigned int maxOut, const unsigned char *data, unsigned int dataLen,
                 ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  B_ALGORITHM_OBJ obj = nullptr;
  int kit = B_CreateAlgorithmObject(&obj);
  if (!kit) kit = B_SetAlgorithmInfo(obj, digestAI, nullptr);
  if (!kit) kit = B_DigestInit(obj, nullptr, MORLA_CHOOSER, surrender);
  if (!kit) kit = B_DigestUpdate(obj, data, dataLen, surrender);
  if (!kit) kit = B_DigestFinal(obj, out, outLen, maxOut, surrender);
  // Runs on success and failure alike; kit keeps the first error, which is reported afterwards.
  B_DestroyAlgorithmObject(&obj);
  return kit ? PromoteBSAFE2Error("computing digest", kit, TK_DIGEST_FAILED, errorCtx) : 0;
}

// Leaves an object ready for DigestUpdate. On failure the half-made object is destroyed, and the
// handle is null again, which KeptDigests relies on to see its slot as free.
int CreateDigestObject(DigestObject *obj, int digestNumber) {
  if (!obj) return TK_NULL_ARGUMENT;
  if (B_CreateAlgorithmObject(obj)) return TK_NO_MEMORY;
  int status = SetDigestAlgorithmFromType(*obj, digestNumber);
  if (!status) {
    int kit = B_DigestInit(*obj, nullptr, MORLA_CHOOSER, nullptr);
    if (kit) status = kit == BE_ALLOC ? TK_NO_MEMORY : TK_KIT_INIT;
  }
  if (status) B_DestroyAlgorithmObject(obj);
  return status;
}

int DigestUpdate(DigestObject obj, const unsigned char *data, unsigned int len,
                 ERROR_CTX *errorCtx) {
  int kit = B_DigestUpdate(obj, data, len, nullptr);
  return kit ? PromoteBSAFE2Error("updating digest object", kit, TK_DIGEST_STEP, errorCtx) : 0;
}

// The kit is told that out has room for kMaxDigest bytes, whatever the caller really has. The
// buffer must therefore hold the full length of the object's digest.
int DigestFinal(unsigned char *out, unsigned int *outLen, DigestObject obj, ERROR_CTX *errorCtx) {
  int kit = B_DigestFinal(obj, out, outLen, kMaxDigest, nullptr);
  return kit ? PromoteBSAFE2Error("updating digest object", kit, TK_DIGEST_STEP, errorCtx) : 0;
}

void DestroyDigestObject(DigestObject *obj) { B_DestroyAlgorithmObject(obj); }

namespace {

// A thread's digest objects, by digest number, gone with the thread.
struct KeptDigests {
  // A slot is in use when its handle is set. number means something only then, so a search must
  // test both.
  struct Kept {
    int number = 0;
    DigestOwner obj;
  };
  // Slots fill in order of first use and are not evicted to make room for another digest number.
  Kept kept[8];
  // Null when none can be made (and no room is left).
  DigestObject For(int number) {
    for (Kept &k : kept) {
      if (k.obj.h && k.number == number) return k.obj.h;
    }
    for (Kept &k : kept) {
      if (!k.obj.h) {
        // A failure here also gives null, so DigestParts tries once more with an object of its own
        // and returns that attempt's status.
        if (CreateDigestObject(&k.obj.h, number)) return nullptr;
        k.number = number;
        return k.obj.h;
      }
    }
    return nullptr;
  }
  // After a failure the object may hold part of a message: made again.
  void Drop(int number) {
    for (Kept &k : kept) {
      // Clearing the handle frees the slot; the stale number does no harm, since For tests the
      // handle first.
      if (k.obj.h && k.number == number) DestroyDigestObject(&k.obj.h);
    }
  }
};

// Names and serials of at most 512 bytes, the same with every message.
thread_local RecentDigests<8, 512> g_recentDigests;
thread_local KeptDigests g_keptDigests;

}  // namespace

// Empties both memos of the calling thread; those of other threads stay as they are. Later calls
// to DigestParts fill them again on demand.
void ClearDigestMemos(void) {
  g_recentDigests = {};
  for (KeptDigests::Kept &k : g_keptDigests.kept) DestroyDigestObject(&k.obj.h);
}

// Digests the parts as one concatenated message, skipping null and empty ones, so "ab" with "c"
// gives the same result as "a" with "bc". A remembered result is returned without touching the
// kit. out must have room for the whole digest, as no size is passed.
int DigestParts(unsigned char *out, unsigned int *outLen, int digestNumber,
                std::initializer_list<const ITEM *> parts) {
  if (!out || !outLen) return TK_NULL_ARGUMENT;
  if (const unsigned char *kept = g_recentDigests.Find(digestNumber, parts, outLen)) {
    std::memcpy(out, kept, *outLen);
    return 0;
  }
  KeptDigests &kept = g_keptDigests;
  // Reusing an object counts on the kit's final step leaving it ready for a new message, so no
  // init is needed between calls.
  DigestObject obj = kept.For(digestNumber);
  const bool own = obj == nullptr;  // every slot taken by other digests
  int status = own ? CreateDigestObject(&obj, digestNumber) : 0;
  if (status) return status;
  for (const ITEM *part : parts) {
    // Once an update fails, the status test skips the parts that remain.
    if (!status && part && part->data && part->len)
      status = DigestUpdate(obj, part->data, part->len, nullptr);
  }
  if (!status) status = DigestFinal(out, outLen, obj, nullptr);
  // Stored only after the final step succeeded, so a failed or partial digest is never handed out
  // later.
  if (!status) g_recentDigests.Keep(digestNumber, parts, out, *outLen);
  // An object made for this call is destroyed in any case. A kept one stays for the next message
  // unless something failed.
  if (own) {
    DestroyDigestObject(&obj);
  } else if (status) {
    kept.Drop(digestNumber);
  }
  return status;
}

// Makes a keyed object that then works with DigestUpdate, DigestFinal and DestroyDigestObject.
// Only MD5 and SHA-1 are accepted; another number gives TK_DIGEST_FAILED with *obj null.
int CreateHMACDigestObject(DigestObject *obj, int digestNumber, const ITEM *key) {
  if (!obj || !key) return TK_NULL_ARGUMENT;
  *obj = nullptr;
  B_DIGEST_SPECIFIER spec = {nullptr, nullptr};
  if (digestNumber == DIGEST_MD5) {
    spec.digestInfoType = AI_MD5;
  } else if (digestNumber == DIGEST_SHA1) {
    spec.digestInfoType = AI_SHA1;
  } else {
    return TK_DIGEST_FAILED;
  }
  B_KEY_OBJ hmacKey = nullptr;
  int kit = B_CreateKeyObject(&hmacKey);
  if (!kit) kit = B_SetKeyInfo(hmacKey, KI_Item, reinterpret_cast<POINTER>(const_cast<ITEM *>(key)));
  if (!kit) kit = B_CreateAlgorithmObject(obj);
  if (!kit) kit = B_SetAlgorithmInfo(*obj, AI_HMAC, reinterpret_cast<POINTER>(&spec));
  if (!kit) kit = B_DigestInit(*obj, hmacKey, MORLA_CHOOSER, nullptr);
  // The key object is needed only until the init has run, so it goes on both paths, before the
  // outcome is looked at.
  B_DestroyKeyObject(&hmacKey);
  if (kit) {
    // *obj was set to null at the start, so this also holds when a key step failed before the
    // algorithm object was created.
    B_DestroyAlgorithmObject(obj);
    return ConvertBSAFE2Error(kit);
  }
  return 0;
}
