// CBC content ciphers with PKCS #5 padding (and PBE on top of them):
// EVP runs with its padding off; the padding and the one-block carry are
// ours, so every output size is known before anything is written.
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>

#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

// Encrypts and decrypts in CBC mode, alone or with a key derived from a password. An init call
// goes through StartWithKey to StartAny, which picks StartCipher or StartRsaCipher; StartCipher
// installs a CbcRun holding the EVP context, key, IV and carry. The update and final calls find
// the run by its phase and reach it through the CryptRun interface. Update passes on whole blocks
// and keeps the rest, and Final adds or checks the padding. After that the same run can take
// another message with the same key and IV.
struct CbcRun : CryptRun {
  EVP_CIPHER_CTX *ctx = nullptr;
  bool encrypt = true;
  unsigned bs = 8;
  Secure key, iv, carry;
  // Set by Final: the context goes back to the key and IV before the next
  // message, which most objects never get, so the restart waits for it.
  bool spent = false;

  ~CbcRun() override { EVP_CIPHER_CTX_free(ctx); }

  // Passing no cipher and -1 for the direction keeps both as they are; only key and IV are loaded
  // again.
  int Restart() {
    if (!spent) return 0;
    if (!EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.data(), -1, nullptr)) return OsslFailure(BE_DATA);
    spent = false;
    return 0;
  }

  // Appends at out + *written and moves the count on, so successive calls fill one buffer.
  int Feed(std::uint8_t *out, const std::uint8_t *in, std::size_t n, std::size_t *written) {
    int len = 0;
    if (n == 0) return 0;
    if (!EVP_CipherUpdate(ctx, out + *written, &len, in, static_cast<int>(n))) return OsslFailure(BE_DATA);
    *written += static_cast<std::size_t>(len);
    return 0;
  }

  int Update(std::uint8_t *out, unsigned *outLen, unsigned maxOut, const std::uint8_t *in,
             unsigned inLen, A_SURRENDER_CTX *) override {
    if (int s = Restart()) return s;
    std::size_t total = carry.size() + inLen;
    // Decryption keeps the last whole block back for the padding check.
    std::size_t emit = encrypt ? total / bs * bs : (total == 0 ? 0 : (total - 1) / bs * bs);
    if (emit > maxOut) return BE_OUTPUT_LEN;
    if (emit && !out) return BE_DATA;
    std::size_t written = 0;
    if (emit > 0) {
      // This cannot go below zero: the carry is never longer than one block, and emit is at least
      // one block here.
      std::size_t fromIn = emit - carry.size();
      // The carry may be a partial block. EVP holds it until the input completes it, and since
      // emit is a whole number of blocks, nothing stays inside EVP afterwards.
      if (int s = Feed(out, carry.data(), carry.size(), &written)) return s;
      if (int s = Feed(out, in, fromIn, &written)) return s;
      carry.assign(in + fromIn, in + inLen);
    } else {
      carry.insert(carry.end(), in, in + inLen);
    }
    if (written != emit) return BE_DATA;
    *outLen = static_cast<unsigned>(emit);
    return 0;
  }

  int Final(std::uint8_t *out, unsigned *outLen, unsigned maxOut, A_SURRENDER_CTX *) override {
    if (int s = Restart()) return s;
    std::uint8_t block[16], plain[16];
    std::size_t written = 0;
    int status = 0;
    if (encrypt) {
      if (maxOut < bs) return BE_OUTPUT_LEN;
      if (!out) return BE_DATA;
      // Padding is 1 to bs bytes, each holding the pad length: 5 carried bytes in an 8-byte block
      // get three bytes of 03. An empty carry gets a full block, so the decrypting side has
      // padding to remove in every case.
      std::size_t pad = bs - carry.size();
      if (!carry.empty()) std::memcpy(block, carry.data(), carry.size());
      std::memset(block + carry.size(), static_cast<int>(pad), pad);
      status = Feed(out, block, bs, &written);
      if (status == 0) *outLen = bs;
    } else {
      // Padded cipher text has at least one block, and Update holds the last one back, so an empty
      // message fails here as well.
      if (carry.size() != bs) {
        status = BE_INPUT_LEN;  // cipher text not a whole number of blocks
      } else if ((status = Feed(plain, carry.data(), bs, &written)) == 0) {
        unsigned pad = plain[bs - 1];
        unsigned bad = pad == 0 || pad > bs;
        // Goes over the whole block and gathers mismatches in one flag; with 8-byte blocks and a
        // pad of 3, bytes 5 to 7 must equal 3. Capping pad at bs keeps the unsigned subtraction
        // from wrapping when the last byte is, say, 200.
        for (unsigned i = 0; i < bs; ++i) {
          bad |= (i >= bs - (pad > bs ? bs : pad)) & (plain[i] != pad);
        }
        if (bad) {
          status = BE_WRONG_ENCODING;
        } else if (bs - pad > maxOut) {
          status = BE_OUTPUT_LEN;
        } else if (bs - pad > 0 && !out) {
          status = BE_DATA;
        } else {
          if (bs - pad) std::memcpy(out, plain, bs - pad);
          *outLen = bs - pad;
        }
      }
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(plain, sizeof plain);
    if (status == BE_OUTPUT_LEN) return status;  // the caller may retry with more room
    // Failures that reach this point also end the message, and the next call starts again from the
    // key and IV.
    carry.clear();
    spent = true;
    return status;
  }
};

const char *CipherName(Alg a) {
  switch (a) {
    case Alg::DesCbc: return "DES-CBC";
    case Alg::Des3Cbc: return "DES-EDE3-CBC";
    case Alg::Rc2Cbc: return "RC2-CBC";
    case Alg::Aes128Cbc: return "AES-128-CBC";
    case Alg::Aes192Cbc: return "AES-192-CBC";
    case Alg::Aes256Cbc: return "AES-256-CBC";
    default: return nullptr;
  }
}

// Lengths are in bytes. EVP takes the key as a bare pointer, so this check guarantees that enough
// bytes lie behind it. RC2 alone has a variable length.
bool KeyLengthFits(Alg a, std::size_t n) {
  switch (a) {
    case Alg::DesCbc: return n == 8;
    case Alg::Des3Cbc: return n == 24;
    case Alg::Rc2Cbc: return n >= 1 && n <= 128;
    case Alg::Aes128Cbc: return n == 16;
    case Alg::Aes192Cbc: return n == 24;
    case Alg::Aes256Cbc: return n == 32;
    default: return false;
  }
}

}  // namespace

// Builds the run completely before handing it to the object. Each early return frees the
// half-built run and its context through the unique_ptr, leaving the object without a run.
int StartCipher(AlgObject *a, KeyObject *k, bool encrypt) {
  if (!k) return BE_KEY_NOT_SET;
  if (k->kind != KeyObject::Kind::Raw) return BE_WRONG_KEY_INFO;
  auto run = std::make_unique<CbcRun>();
  Alg cipher = a->alg;
  unsigned rc2Bits = a->rc2Bits;
  switch (a->alg) {
    case Alg::PbeMD2Des:
    case Alg::PbeMD5Des:
    case Alg::PbeMD2Rc2:
    case Alg::PbeMD5Rc2:
    case Alg::Pbes2:
      // For password-based algorithms the raw key is the password. PbeDerive fills in key and IV
      // and replaces cipher with the one to run, so the code below uses cipher and not a->alg.
      if (int s = PbeDerive(a, k->raw, &run->key, &run->iv, &cipher)) return s;
      break;
    default:
      run->key = k->raw;
      run->iv = a->iv;
      break;
  }
  if (!KeyLengthFits(cipher, run->key.size())) return BE_BAD_KEY;
  if (!LibCtx()) return BE_INIT_FAILED;
  // OpenSSL 3 keeps single DES and RC2 in its legacy provider; triple DES and AES are in the
  // default one.
  bool legacy = cipher == Alg::DesCbc || cipher == Alg::Rc2Cbc;
  if (legacy && !LegacyLoaded()) return BE_INIT_FAILED;
  const EVP_CIPHER *c = Cipher(CipherName(cipher));
  if (!c) return BE_INIT_FAILED;
  run->encrypt = encrypt;
  run->bs = static_cast<unsigned>(EVP_CIPHER_get_block_size(c));
  // EVP reads the IV through a pointer with no length, so a short one has to be caught here.
  if (run->iv.size() != static_cast<std::size_t>(EVP_CIPHER_get_iv_length(c))) return BE_BAD_PARAMETERS;
  run->ctx = EVP_CIPHER_CTX_new();
  if (!run->ctx) return BE_ALLOC;
  // RC2 cannot take this shortcut: its key length and effective bits must be set after the cipher
  // is chosen but before the key is loaded.
  if (cipher != Alg::Rc2Cbc) {
    // Cipher, key and IV in one initialisation (the padding flag is only read
    // by EVP's own final, which never runs). When it fails for want of memory
    // that is the answer; otherwise the steps below, one at a time, tell the
    // cipher's failure from the key's.
    if (EVP_CipherInit_ex2(run->ctx, c, run->key.data(), run->iv.data(), encrypt ? 1 : 0, nullptr)) {
      EVP_CIPHER_CTX_set_padding(run->ctx, 0);
      a->run = std::move(run);
      a->phase = encrypt ? Phase::Encrypt : Phase::Decrypt;
      return 0;
    }
    if (int s = OsslFailure(0)) return s;
  }
  if (!EVP_CipherInit_ex2(run->ctx, c, nullptr, nullptr, encrypt ? 1 : 0, nullptr)) {
    return OsslFailure(BE_INIT_FAILED);
  }
  if (cipher == Alg::Rc2Cbc) {
    if (!EVP_CIPHER_CTX_set_key_length(run->ctx, static_cast<int>(run->key.size()))) {
      return OsslFailure(BE_BAD_KEY);
    }
    unsigned int bits = rc2Bits;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits),
                           OSSL_PARAM_construct_end()};
    if (!EVP_CIPHER_CTX_set_params(run->ctx, params)) return OsslFailure(BE_BAD_PARAMETERS);
  }
  EVP_CIPHER_CTX_set_padding(run->ctx, 0);
  // Key and IV go in last, under the cipher, direction and key settings made above.
  if (!EVP_CipherInit_ex2(run->ctx, nullptr, run->key.data(), run->iv.data(), -1, nullptr)) {
    return OsslFailure(BE_BAD_KEY);
  }
  a->run = std::move(run);
  a->phase = encrypt ? Phase::Encrypt : Phase::Decrypt;
  return 0;
}

}  // namespace kit

using namespace kit;

namespace {

// Decides the path for StartAny: whatever is not listed goes to StartRsaCipher, so a new block
// cipher must be added here too.
bool IsCbcOrPbe(Alg a) {
  switch (a) {
    case Alg::DesCbc: case Alg::Des3Cbc: case Alg::Rc2Cbc: case Alg::Aes128Cbc:
    case Alg::Aes192Cbc: case Alg::Aes256Cbc: case Alg::PbeMD2Des: case Alg::PbeMD5Des:
    case Alg::PbeMD2Rc2: case Alg::PbeMD5Rc2: case Alg::Pbes2:
      return true;
    default:
      return false;
  }
}

int StartAny(AlgObject *a, KeyObject *k, bool encrypt) {
  return IsCbcOrPbe(a->alg) ? StartCipher(a, k, encrypt) : StartRsaCipher(a, k, encrypt);
}

// The phase includes the direction, so a decrypt call on an object started for encryption gets
// null and returns BE_DATA. The cast is to the shared base, and the virtual call then picks the
// right run.
CryptRun *Running(B_ALGORITHM_OBJ obj, bool encrypt) {
  AlgObject *a = Alg_(obj);
  if (!a || a->phase != (encrypt ? Phase::Encrypt : Phase::Decrypt)) return nullptr;
  return static_cast<CryptRun *>(a->run.get());
}

int Update(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen, unsigned int maxOut,
           const unsigned char *in, unsigned int inLen, A_SURRENDER_CTX *surrender, bool encrypt) {
  CryptRun *r = Running(obj, encrypt);
  if (!r || !outLen || (!in && inLen)) return BE_DATA;
  return Guarded([&] {
    int s = r->Update(out, outLen, maxOut, in, inLen, surrender);
    // Clears the error queue after success and failure alike; the status was taken first and is
    // not affected.
    ClearErrors();
    return s;
  });
}

int Final(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen, unsigned int maxOut,
          A_SURRENDER_CTX *surrender, bool encrypt) {
  CryptRun *r = Running(obj, encrypt);
  if (!r || !outLen) return BE_DATA;
  return Guarded([&] {
    int s = r->Final(out, outLen, maxOut, surrender);
    ClearErrors();
    return s;
  });
}

}  // namespace

// The chooser argument is ignored. The value true becomes the encrypt flag that StartAny receives.
extern "C" int B_EncryptInit(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, B_ALGORITHM_CHOOSER,
                             A_SURRENDER_CTX *surrender) {
  return StartWithKey(obj, key, surrender, true, StartAny);
}

extern "C" int B_DecryptInit(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, B_ALGORITHM_CHOOSER,
                             A_SURRENDER_CTX *surrender) {
  return StartWithKey(obj, key, surrender, false, StartAny);
}

// The second algorithm object is accepted but not used, here and in the other update and final
// calls.
extern "C" int B_EncryptUpdate(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                               unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                               B_ALGORITHM_OBJ, A_SURRENDER_CTX *surrender) {
  return Update(obj, out, outLen, maxOut, in, inLen, surrender, true);
}

extern "C" int B_DecryptUpdate(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                               unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                               B_ALGORITHM_OBJ, A_SURRENDER_CTX *surrender) {
  return Update(obj, out, outLen, maxOut, in, inLen, surrender, false);
}

extern "C" int B_EncryptFinal(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                              unsigned int maxOut, B_ALGORITHM_OBJ, A_SURRENDER_CTX *surrender) {
  return Final(obj, out, outLen, maxOut, surrender, true);
}

extern "C" int B_DecryptFinal(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                              unsigned int maxOut, B_ALGORITHM_OBJ, A_SURRENDER_CTX *surrender) {
  return Final(obj, out, outLen, maxOut, surrender, false);
}
