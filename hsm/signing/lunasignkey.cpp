#include "hsm/signing/lunasignkey.h"

#include <string.h>

#include <vector>

#include "common/tmem.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/keys/lunaattr.h"
#include "hsm/keys/lunacurves.h"
#include "hsm/session/lunahandle.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// DSA signatures of the keys we sign with: r and s of 20 bytes each.
constexpr unsigned int kDSASignatureLen = 40;
// Longer than any DigestInfo we sign.
constexpr unsigned int kRecoveredRoom = 256;

// The RSA public key of a private key object's modulus and exponent;
// null when the token keeps no exponent on the object.
CK_RV RsaPublicKey(B_KEY_OBJ *publicKey, AttributeValue &modulus, AttributeValue &exponent) {
  if (exponent.empty()) return CKR_OK;
  A_RSA_KEY rsa = {{modulus.data(), static_cast<unsigned int>(modulus.size())},
                   {exponent.data(), static_cast<unsigned int>(exponent.size())}};
  B_KEY_OBJ key = nullptr;
  int kit = B_CreateKeyObject(&key);
  if (kit == 0) kit = B_SetKeyInfo(key, KI_RSAPublic, reinterpret_cast<POINTER>(&rsa));
  if (kit) {
    B_DestroyKeyObject(&key);
    return static_cast<CK_RV>(ConvertBSAFE2Error(kit));
  }
  *publicKey = key;
  return CKR_OK;
}

// The signature length of the private key object, which must be of the
// type, and an RSA key's public half (new, the caller's): its type, its
// sizing attribute and the RSA public exponent read in one go.
CK_RV ReadSigningKey(unsigned int *signatureLen, B_KEY_OBJ *publicKey, CK_OBJECT_HANDLE key,
                     CK_KEY_TYPE keyType, unsigned char *device) {
  CK_ATTRIBUTE_TYPE types[] = {CKA_KEY_TYPE, CKA_MODULUS, CKA_PUBLIC_EXPONENT};
  size_t count = 2;
  switch (keyType) {
    case CKK_RSA: count = 3; break;
    case CKK_DSA: types[1] = CKA_PRIME; break;
    case CKK_EC: types[1] = CKA_EC_PARAMS; break;
    default: return TK_UNKNOWN_SIGNATURE;
  }
  std::vector<AttributeValue> values;
  if (CK_RV rv = ReadAttributeValues(&values, key, types, count, device)) return rv;
  CK_KEY_TYPE actualType = 0;
  if (values[0].size() != sizeof actualType) return TK_KIT_BAD_KEY;
  memcpy(&actualType, values[0].data(), sizeof actualType);
  if (actualType != keyType) return TK_UNKNOWN_SIGNATURE;
  AttributeValue &value = values[1];
  if (keyType == CKK_RSA) {
    *signatureLen = static_cast<unsigned int>(value.size());
    return RsaPublicKey(publicKey, value, values[2]);
  }
  if (keyType == CKK_DSA) {
    *signatureLen = kDSASignatureLen;
    return CKR_OK;
  }
  for (unsigned int i = 0; i < EC_SUPORTED_CURVES_COUNT; ++i) {
    const EC_CURVE_ROW &row = EC_SUPORTED_CURVES[i];
    if (row.oidLen == value.size() && T_memcmp(row.oidDer, value.data(), row.oidLen) == 0) {
      *signatureLen = row.signatureLen;
      return CKR_OK;
    }
  }
  return LUNA_UNKNOWN_CURVE;
}

bool NamesSubject(const LUNA_SIGNING_KEY &cached, CK_KEY_TYPE keyType, const unsigned char *der,
                  unsigned int len) {
  return cached.key != 0 && cached.keyType == keyType && cached.subjectLen != 0 &&
         cached.subjectLen == len && T_memcmp(cached.subject, der, len) == 0;
}

// One read of the remembered handle: still a private key of the type and
// subject. Any failure means no. The length is left to the signature: the
// fewer private attributes a token must decrypt here, the better.
bool StillNames(const LUNA_SIGNING_KEY &cached, unsigned char *device) {
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_OBJECT_CLASS cls = 0;
  CK_KEY_TYPE type = 0;
  unsigned char subject[LUNA_SIGNING_KEY_SUBJECT_ROOM];
  CK_ATTRIBUTE read[] = {{CKA_CLASS, &cls, sizeof cls},
                         {CKA_KEY_TYPE, &type, sizeof type},
                         {CKA_SUBJECT, subject, cached.subjectLen}};
  LogFunction("C_GetAttributeValue", device);
  if (C_GetAttributeValue(rec->session, cached.key, read, 3, rec->device) != CKR_OK) return false;
  return read[0].ulValueLen == sizeof cls && cls == CKO_PRIVATE_KEY &&
         read[1].ulValueLen == sizeof type && type == cached.keyType &&
         read[2].ulValueLen == cached.subjectLen &&
         T_memcmp(subject, cached.subject, cached.subjectLen) == 0;
}

// The key found by the name, kept (with its public half, now the
// record's) for the checks of this signature and the reuse by the next.
void Remember(LUNA_SIGNING_KEY *cached, CK_OBJECT_HANDLE key, CK_KEY_TYPE keyType,
              unsigned int signatureLen, B_KEY_OBJ publicKey, const unsigned char *der,
              unsigned int len) {
  B_DestroyKeyObject(&cached->publicKey);
  cached->publicKey = publicKey;
  cached->keyType = keyType;
  cached->signatureLen = signatureLen;
  cached->key = key;
  cached->subjectLen = len <= sizeof cached->subject ? len : 0;
  T_memcpy(cached->subject, der, cached->subjectLen);
}

}  // namespace

CK_RV FindSigningKey(CK_OBJECT_HANDLE *key, unsigned int *signatureLen, bool *remembered,
                     NameObject name, CK_KEY_TYPE keyType, bool signatureChecked,
                     unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!key || !signatureLen || !remembered) return TK_NULL_ARGUMENT;
  *remembered = false;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  if (int s = GetNameDER(&der, &len, name, nullptr)) return static_cast<CK_RV>(s);
  LUNA_SIGNING_KEY &cached = LunaRecord(device)->signingKey;
  if (NamesSubject(cached, keyType, der, len)) {
    // A signature checked with the public half shows the handle still
    // holds the key: no token read.
    if ((signatureChecked && cached.publicKey) || StillNames(cached, device)) {
      *key = cached.key;
      *signatureLen = cached.signatureLen;
      *remembered = true;
      return CKR_OK;
    }
    ForgetSigningKey(device);
  }
  CK_OBJECT_HANDLE found = 0;
  if (CK_RV rv = GetPrivateKeyHandleFromSubjectName(&found, name, device, keyType)) return rv;
  unsigned int length = 0;
  B_KEY_OBJ publicKey = nullptr;
  if (CK_RV rv = ReadSigningKey(&length, &publicKey, found, keyType, device)) {
    B_DestroyKeyObject(&publicKey);
    return rv;
  }
  Remember(&cached, found, keyType, length, publicKey, der, len);
  *key = found;
  *signatureLen = length;
  return CKR_OK;
}

CK_RV CheckSigningKeySignature(const ITEM *signedBytes, const ITEM *signature,
                               unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!signedBytes || !signature) return TK_NULL_ARGUMENT;
  B_KEY_OBJ publicKey = LunaRecord(device)->signingKey.publicKey;
  if (!publicKey) return CKR_OK;
  B_ALGORITHM_OBJ rsa = nullptr;
  int kit = B_CreateAlgorithmObject(&rsa);
  if (kit == 0) kit = B_SetAlgorithmInfo(rsa, AI_PKCS_RSAPublic, nullptr);
  if (kit) {
    B_DestroyAlgorithmObject(&rsa);
    return static_cast<CK_RV>(ConvertBSAFE2Error(kit));
  }
  // The block the signature opens to must be the one signed, byte for byte.
  unsigned char recovered[kRecoveredRoom];
  unsigned int recoveredLen = 0;
  int s = T_DecryptData(rsa, publicKey, recovered, &recoveredLen, sizeof recovered,
                        signature->data, signature->len, nullptr, nullptr);
  B_DestroyAlgorithmObject(&rsa);
  bool same = s == 0 && recoveredLen == signedBytes->len &&
              T_memcmp(recovered, signedBytes->data, recoveredLen) == 0;
  T_Clear(recovered, sizeof recovered);
  if (s == TK_NO_MEMORY) return TK_NO_MEMORY;
  return same ? CKR_OK : static_cast<CK_RV>(TK_SIGNATURE_NOT_VERIFIED);
}

void ForgetSigningKey(unsigned char *device) {
  if (!device) return;
  LUNA_SIGNING_KEY &cached = LunaRecord(device)->signingKey;
  cached.key = 0;
  B_DestroyKeyObject(&cached.publicKey);
}
