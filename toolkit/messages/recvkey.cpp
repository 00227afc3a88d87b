// Reception of an envelope's key: the recipient infos matched against the
// own identities (me set, or the you members of the HSM's keys), the key
// transport undone (a software key, or the HSM's raw RSA operation), and the
// content cipher set up. The PKCS #1 type-2 block is checked in full only
// once the cipher (and so the key length) is known; any failure goes on
// with a stand-in key derived from the block, so that a bad block and a
// wrong key look alike, and alike each time.
#include <mutex>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/messages/recvstate.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/sets/meyouaccess.h"

namespace {


// The key-encryption algorithm must be rsaEncryption.
int CheckKeyEncryptionAlgorithm(const ITEM *id, ERROR_CTX *errorCtx) {
  AlgorithmOwner probe;
  if (B_CreateAlgorithmObject(&probe.h)) return TK_NO_MEMORY;
  ITEM copy = *id;
  if (int kit = B_SetAlgorithmInfo(probe.h, AI_PKCS_RSAPrivateBER, reinterpret_cast<POINTER>(&copy)))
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
  AlgorithmOwner raw;
  if (B_CreateAlgorithmObject(&raw.h)) return TK_NO_MEMORY;
  if (int kit = B_SetAlgorithmInfo(raw.h, AI_RSAPrivate, nullptr))
    return PromoteBSAFE2Error("setting DEK algorithm from list", kit, TK_BAD_ARGUMENT, st->errorCtx);
  st->keyBlockLen = 0;
  if (!encrypted->len || encrypted->len > PKCS7_RECIPIENT_KEY_BUFFER) return 0;
  unsigned int len = 0;
  int s = T_DecryptData(raw.h, me->privateKey, st->keyBlock, &len, PKCS7_RECIPIENT_KEY_BUFFER,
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
  WipedBlock out;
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
// fails, and puts K or the stand-in key into key (keyLen bytes).
void SelectKey(unsigned char *key, unsigned int *keyLen, const unsigned char *block,
               unsigned int blockLen, const unsigned char *standIn, unsigned int standInLen,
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
  const unsigned int len =
      (recoveredLen & (0u - (good & 1u))) | (standInLen & (0u - (~good & 1u)));
  for (unsigned int i = 0; i < len; ++i) {
    const unsigned int at = zeroAt + 1 + i;
    const unsigned char fromBlock = at < blockLen ? block[at] : 0;
    key[i] = static_cast<unsigned char>((fromBlock & good) | (standIn[i] & ~good));
  }
  *keyLen = len;
}

// The secret that keys the stand-in keys of this process: drawn once from a
// generator chained to the kit's primary one (setting one up per message
// cost more than the rest of the key handling), kept for the process like
// the kit's context.
int RejectionSecret(unsigned char *out, A_SURRENDER_CTX *surrender) {
  static std::mutex lock;
  static unsigned char secret[32];
  static bool drawn = false;
  std::lock_guard<std::mutex> hold(lock);
  if (!drawn) {
    AlgorithmOwner generator;
    int kit = B_CreateAlgorithmObject(&generator.h);
    if (!kit) kit = B_SetAlgorithmInfo(generator.h, AI_X962Random_V0, nullptr);
    if (!kit) kit = B_RandomInit(generator.h, MORLA_CHOOSER, surrender);
    if (!kit) kit = B_GenerateRandomBytes(generator.h, secret, sizeof secret, surrender);
    if (kit) {
      T_Clear(secret, sizeof secret);
      return kit;
    }
    drawn = true;
  }
  T_memcpy(out, secret, sizeof secret);
  return 0;
}

// The key that stands in for a bad block: SHA-256 of the process's secret
// and the block. The same message gets the same key each time it comes (a
// fresh random key would let a resent message pass the content's padding
// check now and then, telling a bad block from a good one), and the key is
// as unknown to the sender as the block is.
int StandInKey(unsigned char *out, const unsigned char *block, unsigned int blockLen,
               A_SURRENDER_CTX *surrender) {
  unsigned char secret[32];
  if (int kit = RejectionSecret(secret, surrender)) return kit;
  AlgorithmOwner digest;
  unsigned int len = 0;
  int kit = B_CreateAlgorithmObject(&digest.h);
  if (!kit) kit = B_SetAlgorithmInfo(digest.h, AI_SHA256, nullptr);
  if (!kit) kit = B_DigestInit(digest.h, nullptr, MORLA_CHOOSER, surrender);
  if (!kit) kit = B_DigestUpdate(digest.h, secret, sizeof secret, surrender);
  if (!kit && blockLen) kit = B_DigestUpdate(digest.h, block, blockLen, surrender);
  if (!kit) kit = B_DigestFinal(digest.h, out, &len, 32, surrender);
  T_Clear(secret, sizeof secret);
  return kit;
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

  // The stand-in key is made whatever the block holds.
  unsigned char standIn[32];
  const unsigned int standInLen = expected ? expected : 16;
  int kit = StandInKey(standIn, st->keyBlock, st->keyBlockLen, st->surrender);
  if (kit) return PromoteBSAFE2Error("setting dek from envelope", kit, TK_BAD_ARGUMENT, errorCtx);

  unsigned char key[PKCS7_RECIPIENT_KEY_BUFFER];
  unsigned int keyLen = 0;
  SelectKey(key, &keyLen, st->keyBlock, st->keyBlockLen, standIn, standInLen, expected);
  T_Clear(st->keyBlock, sizeof st->keyBlock);
  T_Clear(standIn, sizeof standIn);
  ITEM keyItem = {key, keyLen};
  kit = B_SetKeyInfo(m->dekKey, KI_Item, reinterpret_cast<POINTER>(&keyItem));
  T_Clear(key, sizeof key);
  if (kit) return PromoteBSAFE2Error("setting dek from envelope", kit, TK_BAD_ARGUMENT, errorCtx);
  kit = B_DecryptInit(m->dekAlgorithm, m->dekKey, MORLA_CHOOSER, st->surrender);
  if (kit) return PromoteBSAFE2Error("initializing DEK algorithm", kit, TK_UNKNOWN_DEK_TYPE, errorCtx);
  st->cipherStarted = 1;
  return 0;
}
