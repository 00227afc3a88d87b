/*
 * Finds the private key for a signature from a name's DER and keeps one such key per session in
 * the LUNA_HANDLE record. FindSigningKey first compares the request with the remembered entry in
 * memory, then has the token confirm the handle. If either check fails it searches by subject,
 * works out the signature length and remembers the result. A caller that finds the key no longer
 * fits calls ForgetSigningKey, and the next request searches again.
 */
#include "hsm/lunasignkey.h"

#include <string.h>

#include <vector>

#include "common/tmem.h"
#include "hsm/lunaattr.h"
#include "hsm/lunacurves.h"
#include "hsm/lunaerrors.h"
#include "hsm/lunahandle.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// DSA signatures of the keys we sign with: r and s of 20 bytes each.
constexpr unsigned int kDSASignatureLen = 40;

// The signature length of the private key object, which must be of the
// type: its type and its sizing attribute read in one go.
CK_RV SignatureLength(unsigned int *signatureLen, CK_OBJECT_HANDLE key, CK_KEY_TYPE keyType,
                      unsigned char *device) {
  // The second attribute is the one that sizes the signature, preset for RSA, where a 256-byte
  // modulus means 256-byte signatures.
  CK_ATTRIBUTE_TYPE types[] = {CKA_KEY_TYPE, CKA_MODULUS};
  switch (keyType) {
    case CKK_RSA: break;
    case CKK_DSA: types[1] = CKA_PRIME; break;
    case CKK_EC: types[1] = CKA_EC_PARAMS; break;
    default: return TK_UNKNOWN_SIGNATURE;
  }
  std::vector<AttributeValue> values;
  if (CK_RV rv = ReadAttributeValues(&values, key, types, 2, device)) return rv;
  CK_KEY_TYPE actualType = 0;
  if (values[0].size() != sizeof actualType) return TK_KIT_BAD_KEY;
  memcpy(&actualType, values[0].data(), sizeof actualType);
  if (actualType != keyType) return TK_UNKNOWN_SIGNATURE;
  const AttributeValue &value = values[1];
  if (keyType == CKK_RSA) {
    *signatureLen = static_cast<unsigned int>(value.size());
    return CKR_OK;
  }
  if (keyType == CKK_DSA) {
    *signatureLen = kDSASignatureLen;
    return CKR_OK;
  }
  for (unsigned int i = 0; i < EC_SUPORTED_CURVES_COUNT; ++i) {
    const EC_CURVE_ROW &row = EC_SUPORTED_CURVES[i];
    // The lengths are compared first, so the comparison stays inside both buffers.
    if (row.oidLen == value.size() && T_memcmp(row.oidDer, value.data(), row.oidLen) == 0) {
      *signatureLen = row.signatureLen;
      return CKR_OK;
    }
  }
  return LUNA_UNKNOWN_CURVE;
}

// Needs no token call, so a request for another name or type skips the attribute read. A key of 0
// means nothing is remembered.
bool NamesSubject(const LUNA_SIGNING_KEY &cached, CK_KEY_TYPE keyType, const unsigned char *der,
                  unsigned int len) {
  return cached.key != 0 && cached.keyType == keyType && cached.subjectLen == len &&
         T_memcmp(cached.subject, der, len) == 0;
}

// One read of the remembered handle: still a private key of the type and
// subject. Any failure means no. The length is left to the signature: the
// fewer private attributes a token must decrypt here, the better.
bool StillNames(const LUNA_SIGNING_KEY &cached, unsigned char *device) {
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_OBJECT_CLASS cls = 0;
  CK_KEY_TYPE type = 0;
  // As large as the cached subject, so cached.subjectLen fits. A longer subject on the token makes
  // the read fail, and a shorter one fails the length test below.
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

void Remember(LUNA_SIGNING_KEY *cached, CK_OBJECT_HANDLE key, CK_KEY_TYPE keyType,
              unsigned int signatureLen, const unsigned char *der, unsigned int len) {
  // Cleared before the length test, so a name too long to keep also drops the old entry: 1024
  // bytes are kept, 1025 are not. The handle is set last, once the fields it depends on are
  // filled.
  cached->key = 0;
  if (len > sizeof cached->subject) return;
  T_memcpy(cached->subject, der, len);
  cached->subjectLen = len;
  cached->keyType = keyType;
  cached->signatureLen = signatureLen;
  cached->key = key;
}

}  // namespace

CK_RV FindSigningKey(CK_OBJECT_HANDLE *key, unsigned int *signatureLen, bool *remembered,
                     NameObject name, CK_KEY_TYPE keyType, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!key || !signatureLen || !remembered) return TK_NULL_ARGUMENT;
  *remembered = false;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  if (int s = GetNameDER(&der, &len, name, nullptr)) return static_cast<CK_RV>(s);
  LUNA_SIGNING_KEY &cached = LunaRecord(device)->signingKey;
  if (NamesSubject(cached, keyType, der, len)) {
    if (StillNames(cached, device)) {
      *key = cached.key;
      *signatureLen = cached.signatureLen;
      *remembered = true;
      return CKR_OK;
    }
    // The handle is stale, so it is dropped before the search; if that fails, nothing stays
    // remembered. A failed search for a different name leaves the entry alone.
    cached.key = 0;
  }
  CK_OBJECT_HANDLE found = 0;
  if (CK_RV rv = GetPrivateKeyHandleFromSubjectName(&found, name, device, keyType)) return rv;
  unsigned int length = 0;
  if (CK_RV rv = SignatureLength(&length, found, keyType, device)) return rv;
  // Reached only when both lookup and length succeeded, so a key of unknown curve is never
  // remembered.
  Remember(&cached, found, keyType, length, der, len);
  *key = found;
  *signatureLen = length;
  return CKR_OK;
}

void ForgetSigningKey(unsigned char *device) {
  // Zeroing the handle is enough, since NamesSubject rejects key 0 whatever the other fields hold.
  if (device) LunaRecord(device)->signingKey.key = 0;
}
