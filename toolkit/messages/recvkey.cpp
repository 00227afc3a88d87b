// Reception of an envelope's key: the recipient infos matched against the
// own identities (me set, or the you members of the HSM's keys), the key
// transport undone (a software key, or the HSM's raw RSA operation), and the
// content cipher set up. The PKCS #1 type-2 block is checked in full only
// once the cipher (and so the key length) is known; any failure goes on
// with a random key, so that a bad block and a wrong key look alike.
#include <mutex>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/messages/recvstate.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

struct AlgGuard {
  B_ALGORITHM_OBJ obj = nullptr;
  ~AlgGuard() { B_DestroyAlgorithmObject(&obj); }
};

struct Scratch {
  ITEM item = {};
  ~Scratch() { T_SafeFree(item.data, item.len); }
};

// The key-encryption algorithm must be rsaEncryption.
int CheckKeyEncryptionAlgorithm(const ITEM *id, ERROR_CTX *errorCtx) {
  AlgGuard probe;
  if (B_CreateAlgorithmObject(&probe.obj)) return TK_NO_MEMORY;
  ITEM copy = *id;
  if (int kit = B_SetAlgorithmInfo(probe.obj, AI_PKCS_RSAPrivateBER, reinterpret_cast<POINTER>(&copy)))
    return PromoteBSAFE2Error("setting DEK algorithm from list", kit, TK_BAD_ARGUMENT, errorCtx);
  return 0;
}

bool SameIssuerSerial(NameObject name, const unsigned char *serial, unsigned int serialLen,
                      const ITEM *issuer, const ITEM *wantSerial, ERROR_CTX *errorCtx) {
  ITEM der = {};
  if (!name || GetNameDER(&der.data, &der.len, name, errorCtx)) return false;
  const ITEM have = {const_cast<unsigned char *>(serial), serialLen};
  return T_ItemEqual(&der, issuer) && T_ItemEqual(&have, wantSerial);
}

// The first you member whose certificate has the issuer and serial.
bool FindYouMember(unsigned int *index, YouSetObject set, const ITEM *issuer, const ITEM *serial,
                   ERROR_CTX *errorCtx) {
  unsigned int count = 0;
  if (!set || GetYouMemberCount(&count, set)) return false;
  for (unsigned int i = 0; i < count; ++i) {
    NameObject name = nullptr;
    unsigned char *memberSerial = nullptr;
    unsigned int memberSerialLen = 0;
    if (GetYouCertIssuerSerial(&name, &memberSerial, &memberSerialLen, set, i, 0, errorCtx))
      continue;
    if (SameIssuerSerial(name, memberSerial, memberSerialLen, issuer, serial, errorCtx)) {
      *index = i;
      return true;
    }
  }
  return false;
}

// The HSM's name of a you member's key: as in signing.
int KeyNameOfYou(NameObject name, const HW_CTX *hw, YouSetObject set, unsigned int index,
                 ERROR_CTX *errorCtx) {
  CertObject cert = nullptr;
  if (int s = GetYouCert(&cert, set, index, 0)) return s;
  if (!hw->keyNamingFlag) {
    int s = GetKeyNameFromCert(name, cert, errorCtx);
    if (s != TK_NOT_FOUND) return s;
  }
  CERT_INFO *info = nullptr;
  if (int s = GetCertInfo(&info, cert, errorCtx)) return s;
  return SetNameDER(name, &info->subject, errorCtx);
}

// The raw RSA result (the encoded block, as long as the modulus) into the
// state's key block. A ciphertext that cannot be decrypted leaves the block
// empty: it fails the block check like any other bad block.
int RecoverKeyBlockSoftware(RECEIVE_STATE *st, const ITEM *encrypted) {
  ME_OBJECT_BODY *me = nullptr;
  if (int s = GetMeSetMeStruct(&me, st->m->meSet, st->recipientIndex)) return s;
  AlgGuard raw;
  if (B_CreateAlgorithmObject(&raw.obj)) return TK_NO_MEMORY;
  if (int kit = B_SetAlgorithmInfo(raw.obj, AI_RSAPrivate, nullptr))
    return PromoteBSAFE2Error("setting DEK algorithm from list", kit, TK_BAD_ARGUMENT, st->errorCtx);
  st->keyBlockLen = 0;
  if (!encrypted->len || encrypted->len > PKCS7_RECIPIENT_KEY_BUFFER) return 0;
  unsigned int len = 0;
  int s = T_DecryptData(raw.obj, me->privateKey, st->keyBlock, &len, PKCS7_RECIPIENT_KEY_BUFFER,
                        encrypted->data, encrypted->len, nullptr, st->surrender);
  if (s == TK_NO_MEMORY || s == TK_CANCELLED) return s;
  // The ciphertext is as long as the modulus.
  if (!s && len == encrypted->len) st->keyBlockLen = len;
  return 0;
}

// The HSM answers the raw result with one leading zero byte; 298 when it
// holds no such key.
int RecoverKeyBlockHardware(RECEIVE_STATE *st, const ITEM *encrypted, NameObject keyName) {
  const HW_CTX *hw = st->m->hw;
  if (!hw->rsaBlock) return TK_NOT_SUPPORTED;
  if (encrypted->len > PKCS7_RECIPIENT_KEY_BUFFER) return TK_BAD_ENCODING;
  ITEM name = {};
  if (int s = GetNameDER(&name.data, &name.len, keyName, st->errorCtx)) return s;
  Scratch out;
  if (int s = hw->rsaBlock(hw->device, name, &out.item, *encrypted, 32)) {
    if (s == TK_NOT_FOUND) return s;
    return PromoteError("decrypting DEK", s, TK_BAD_ARGUMENT, st->errorCtx);
  }
  if (!out.item.data || out.item.len != encrypted->len + 1 || out.item.data[0])
    return TK_HW_KEY_BLOCK;
  T_memcpy(st->keyBlock, out.item.data + 1, encrypted->len);
  st->keyBlockLen = encrypted->len;
  return 0;
}

int RecordCo(RECEIVE_STATE *st, const ITEM *issuer, const ITEM *serial) {
  if (int s = AddCoByID(st->coSet, issuer, serial, st->errorCtx))
    return WarningIgnoreError("adding co recipient", s, st->errorCtx);
  return 0;
}

// Bytes of a content cipher's key; RC2 keys vary (0 then).
unsigned int DEKKeyLength(UINT4 dekType) {
  switch (dekType & 0xF) {
    case DEK_DES_CBC: return 8;
    case DEK_DES_EDE3_CBC: return 24;
    case DEK_AES128_CBC: return 16;
    case DEK_AES192_CBC: return 24;
    case DEK_AES256_CBC: return 32;
    default: return 0;
  }
}

// 0xFF when a == b, else 0, without a branch on the values.
unsigned char EqualMask(unsigned int a, unsigned int b) {
  unsigned int x = a ^ b;
  return static_cast<unsigned char>(((x | (0u - x)) >> 31) - 1u);
}

// Checks the type-2 block 00 02 PS 00 K (PS at least 8 non-zero bytes, K of
// the expected length, 5..16 for RC2) in time independent of where it
// fails, and puts K or the random key into key (keyLen bytes).
void SelectKey(unsigned char *key, unsigned int *keyLen, const unsigned char *block,
               unsigned int blockLen, const unsigned char *random, unsigned int randomLen,
               unsigned int expected) {
  unsigned char good = EqualMask(blockLen >= 11, 1);
  good &= EqualMask(block[0], 0) & EqualMask(block[1], 2);
  unsigned int zeroAt = 0;
  unsigned char found = 0;
  for (unsigned int i = 2; i < blockLen; ++i) {
    const unsigned char isZero = EqualMask(block[i], 0);
    const unsigned char first = isZero & static_cast<unsigned char>(~found);
    zeroAt |= i & (0u - (first & 1u));
    found |= isZero;
  }
  good &= found;
  good &= static_cast<unsigned char>(~EqualMask(zeroAt < 10, 1));
  const unsigned int recoveredLen = blockLen - zeroAt - 1;
  if (expected) {
    good &= EqualMask(recoveredLen, expected);
  } else {
    good &= EqualMask(recoveredLen >= 5 && recoveredLen <= 16, 1);
  }
  const unsigned int len = (recoveredLen & (0u - (good & 1u))) | (randomLen & (0u - (~good & 1u)));
  for (unsigned int i = 0; i < len; ++i) {
    const unsigned int at = zeroAt + 1 + i;
    const unsigned char fromBlock = at < blockLen ? block[at] : 0;
    key[i] = static_cast<unsigned char>((fromBlock & good) | (random[i] & ~good));
  }
  *keyLen = len;
}

// Bytes for the key that stands in for a bad block, from one generator for
// the process (a DRBG chained to the kit's primary one): setting up a
// generator per message cost more than the rest of the key handling. The
// generator fills a pool a few hundred bytes at a time (one DRBG call costs
// as much for 512 bytes as for 24); bytes handed out are wiped from it and
// never handed out again. Never destroyed, like the kit's context it hangs
// from.
int RejectionKeyBytes(unsigned char *out, unsigned int len, A_SURRENDER_CTX *surrender) {
  static std::mutex lock;
  static B_ALGORITHM_OBJ generator = nullptr;
  static unsigned char pool[512];
  static unsigned int left = 0;  // unused bytes at the pool's end
  std::lock_guard<std::mutex> hold(lock);
  if (len > sizeof pool) return BE_OUTPUT_LEN;
  if (!generator) {
    B_ALGORITHM_OBJ made = nullptr;
    int kit = B_CreateAlgorithmObject(&made);
    if (!kit) kit = B_SetAlgorithmInfo(made, AI_X962Random_V0, nullptr);
    if (!kit) kit = B_RandomInit(made, MORLA_CHOOSER, surrender);
    if (kit) {
      B_DestroyAlgorithmObject(&made);
      return kit;
    }
    generator = made;
  }
  if (left < len) {
    if (int kit = B_GenerateRandomBytes(generator, pool, sizeof pool, surrender)) {
      T_Clear(pool, sizeof pool);
      left = 0;
      return kit;
    }
    left = sizeof pool;
  }
  unsigned char *from = pool + sizeof pool - left;
  T_memcpy(out, from, len);
  T_Clear(from, len);
  left -= len;
  return 0;
}

}  // namespace

int BERGetRecipientInfo(RECEIVE_STATE *st, const ITEM *element) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  UINT2 version = 0;
  ITEM issuer = {}, serial = {}, algorithm = {}, encrypted = {};
  void *slots[6] = {nullptr, &version, &issuer, &serial, &algorithm, &encrypted};
  if (int s = T_BERDecode(nullptr, RECIPIENT_INFO_TEMPLATE, slots, element->data, element->len))
    return s;
  if (version != RECIPIENT_INFO_VERSION) return TK_BAD_ENCODING;
  if (st->recipientFound) return RecordCo(st, &issuer, &serial);

  if (m->hw) {
    unsigned int index = 0;
    if (!FindYouMember(&index, m->peerYouSet, &issuer, &serial, errorCtx)) {
      // The recipient's certificate from the store, when it has it.
      if (!st->ctx || !m->peerYouSet ||
          AddYouByIssuerSerial(&index, m->peerYouSet, &issuer, &serial, st->ctx, errorCtx,
                               st->surrender)) {
        return 0;
      }
    }
    if (CreateNameObject(&m->keyName)) return TK_NO_MEMORY;
    int s = KeyNameOfYou(m->keyName, m->hw, m->peerYouSet, index, errorCtx);
    st->recipientIndex = static_cast<int>(index);
    if (!s) s = CheckKeyEncryptionAlgorithm(&algorithm, errorCtx);
    if (!s) s = RecoverKeyBlockHardware(st, &encrypted, m->keyName);
    DestroyNameObject(&m->keyName);
    if (s == TK_NOT_FOUND) {
      // The HSM has no key for this recipient: the next one is tried.
      st->recipientIndex = -1;
      return 0;
    }
    if (s) return s;
  } else {
    if (!m->meSet) return RecordCo(st, &issuer, &serial);
    unsigned int index = 0;
    int s = IndexMeByIssuerSerial(&index, m->meSet, &issuer, &serial, errorCtx);
    if (s == TK_NOT_FOUND) return RecordCo(st, &issuer, &serial);
    if (s) return s;
    st->recipientIndex = static_cast<int>(index);
    if ((s = CheckKeyEncryptionAlgorithm(&algorithm, errorCtx))) return s;
    if ((s = RecoverKeyBlockSoftware(st, &encrypted))) return s;
  }
  st->recipientFound = 1;
  return 0;
}

int BERGetDEKAlgorithm(RECEIVE_STATE *st, const ITEM *algorithmId) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  if (!st->recipientFound) return TK_NO_OWN_RECIPIENT;
  if (B_CreateAlgorithmObject(&m->dekAlgorithm) || B_CreateKeyObject(&m->dekKey))
    return TK_NO_MEMORY;
  if (int s = SetDEKAlgorithmFromID(m->dekAlgorithm, algorithmId, errorCtx))
    return PromoteError("setting DEK algorithm from list", s, TK_UNKNOWN_DEK, errorCtx);
  UINT4 dekType = 0;
  if (int s = GetDEKAlgorithmType(&dekType, m->dekAlgorithm, errorCtx))
    return PromoteError("setting DEK algorithm from list", s, TK_UNKNOWN_DEK, errorCtx);
  const unsigned int expected = DEKKeyLength(dekType);

  // The random key is made whatever the block holds.
  unsigned char random[32];
  const unsigned int randomLen = expected ? expected : 16;
  int kit = RejectionKeyBytes(random, randomLen, st->surrender);
  if (kit) return PromoteBSAFE2Error("setting dek from envelope", kit, TK_BAD_ARGUMENT, errorCtx);

  unsigned char key[PKCS7_RECIPIENT_KEY_BUFFER];
  unsigned int keyLen = 0;
  SelectKey(key, &keyLen, st->keyBlock, st->keyBlockLen, random, randomLen, expected);
  T_Clear(st->keyBlock, sizeof st->keyBlock);
  T_Clear(random, sizeof random);
  ITEM keyItem = {key, keyLen};
  kit = B_SetKeyInfo(m->dekKey, KI_Item, reinterpret_cast<POINTER>(&keyItem));
  T_Clear(key, sizeof key);
  if (kit) return PromoteBSAFE2Error("setting dek from envelope", kit, TK_BAD_ARGUMENT, errorCtx);
  kit = B_DecryptInit(m->dekAlgorithm, m->dekKey, MORLA_CHOOSER, st->surrender);
  if (kit) return PromoteBSAFE2Error("initializing DEK algorithm", kit, TK_UNKNOWN_DEK_TYPE, errorCtx);
  st->cipherStarted = 1;
  return 0;
}
