// Keys copied between tokens, key pairs deleted, the cloning domain.
#include <string.h>

#include <vector>

#include "hsm/cloning/lunaclone.h"
#include "hsm/des/lunades.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/keys/lunaattr.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/session/lunahandle.h"

namespace {

// Copies key pairs and secret keys from one HSM token to another, deletes key pairs and sets the
// cloning domain. LunaCloneKey picks the road by key type: ClonePair has the HSM copy the private
// key and then rebuilds the public key from attributes read on the source, while CloneSecret moves
// a DES key under a wrapping pair. Both first ask the target for the key and stop if it is there.
// The lists below name the public attributes that are carried over, unchanged but for ENCRYPT of
// an RSA key.
const CK_ATTRIBUTE_TYPE kRsaPublic[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_LABEL, CKA_TOKEN,
                                        CKA_VERIFY,  CKA_ID,              CKA_CLASS, CKA_KEY_TYPE,
                                        CKA_WRAP,    CKA_SUBJECT,         CKA_ENCRYPT};
const CK_ATTRIBUTE_TYPE kEcPublic[] = {CKA_CLASS, CKA_KEY_TYPE, CKA_EC_PARAMS,
                                       CKA_EC_POINT, CKA_LABEL, CKA_TOKEN,
                                       CKA_VERIFY, CKA_ID,       CKA_SUBJECT};
const CK_ATTRIBUTE_TYPE kDsaPublic[] = {CKA_CLASS, CKA_KEY_TYPE, CKA_PRIME,  CKA_SUBPRIME,
                                        CKA_BASE,  CKA_LABEL,    CKA_TOKEN,  CKA_VERIFY,
                                        CKA_ID,    CKA_SUBJECT,  CKA_VALUE};
template <size_t N>
constexpr CK_ULONG Count(const CK_ATTRIBUTE_TYPE (&)[N]) {
  return N;
}

// Device selector 0 is the HSM itself. The record is read at once, so the caller must have ruled
// out a null device.
bool IsHsm(unsigned char *device) { return LunaRecord(device)->device == 0; }

CK_RV Destroy(CK_OBJECT_HANDLE object, unsigned char *device) {
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("C_DestroyObject", device);
  return C_DestroyObject(rec->session, object, rec->device);
}

// 0 when the target has no such key, LUNA_KEY_EXISTS when it has.
CK_RV AbsentOnTarget(CK_RV lookup) {
  // Found is the bad case here. A lookup error other than not found keeps its code, so a failing
  // token is not mistaken for one with room for the key.
  if (lookup == CKR_OK) return LUNA_KEY_EXISTS;
  return lookup == TK_NOT_FOUND ? CKR_OK : lookup;
}

CK_RV ClonePair(NameObject subject, unsigned char *target, unsigned char *source,
                CK_KEY_TYPE keyType, int verify) {
  CK_RV rv = GetPrivateKeyHandleFromSubjectName(nullptr, subject, target, keyType);
  if ((rv = AbsentOnTarget(rv)) != CKR_OK) return rv;
  CK_OBJECT_HANDLE key = 0, copy = 0;
  if ((rv = GetPrivateKeyHandleFromSubjectName(&key, subject, source, keyType)) != CKR_OK)
    return rv;
  LUNA_HANDLE *from = LunaRecord(source), *to = LunaRecord(target);
  LogFunction("CA_ClonePrivateKey", source);
  LogFunction("CA_ClonePrivateKey", target);
  // Target session first, then source. key is a handle on the source, while copy receives the one
  // on the target, needed below to undo this step.
  rv = CA_ClonePrivateKey(to->session, from->session, key, &copy, from->device);
  if (rv != CKR_OK) return rv;
  // The public half is found through the source's private key, so key is passed and not copy. The
  // default branch is DSA, as LunaCloneKey lets no fourth pair type through.
  switch (keyType) {
    case CKK_RSA: rv = CloneRSAPublicFromPrivateHandle(target, source, key, nullptr); break;
    case CKK_EC: rv = CloneECCPublicFromPrivateHandle(target, source, key, nullptr); break;
    default: rv = CloneDSAPublicFromPrivateHandle(target, source, key, nullptr); break;
  }
  if (rv != CKR_OK) {
    // A private key without its public half is of no use on the target.
    Destroy(copy, target);
    return rv;
  }
  if (!verify) return CKR_OK;
  switch (keyType) {
    case CKK_RSA: return LunaVerifyRSAKeyPair(subject, target);
    case CKK_EC: return LunaVerifyECCKeyPair(subject, target);
    default: return LunaVerifyDSAKeyPair(subject, target);
  }
}

CK_RV CloneSecret(NameObject subject, unsigned char *target, unsigned char *source,
                  CK_KEY_TYPE keyType, int verify, NameObject wrappingName) {
  CK_RV rv = GetSymmetricKeyHandleFromSubjectName(nullptr, subject, target, keyType);
  if ((rv = AbsentOnTarget(rv)) != CKR_OK) return rv;
  CK_OBJECT_HANDLE key = 0;
  if ((rv = GetSymmetricKeyHandleFromSubjectName(&key, subject, source, keyType)) != CKR_OK)
    return rv;
  // Clone3DESKey and the check below take source before target, the reverse of this function; both
  // are plain byte pointers, so a swap would compile.
  if ((rv = Clone3DESKey(nullptr, key, source, target, wrappingName)) != CKR_OK) return rv;
  return verify ? LunaVerifyClonedSymmetricKey(subject, keyType, source, target) : CKR_OK;
}

}  // namespace

CK_RV LunaCloneKey(NameObject subject, unsigned char *target, unsigned char *source,
                   CK_KEY_TYPE keyType, int verify, NameObject wrappingName) {
  if (!target || !source) return TK_KIT_INIT;
  if (!IsHsm(target) || !IsHsm(source)) return CKR_FUNCTION_NOT_SUPPORTED;
  switch (keyType) {
    case CKK_RSA:
    case CKK_DSA:
    case CKK_EC:
      return ClonePair(subject, target, source, keyType, verify);
    case CKK_DES2:
    case CKK_DES3:
      // Only secret keys need the wrapping pair; for the pairs above the name is ignored.
      if (!wrappingName) return LUNA_NO_WRAPPING_KEY;
      return CloneSecret(subject, target, source, keyType, verify, wrappingName);
    // LUNA_LOGIN_KEY_TYPE ends here too: LunaDeleteKeyPair knows that type, cloning does not.
    default:
      return TK_NOT_SUPPORTED;
  }
}

CK_RV ClonePublicFromPrivateHandle(unsigned char *target, unsigned char *source,
                                   CK_OBJECT_HANDLE privateKey, const CK_ATTRIBUTE_TYPE *types,
                                   CK_ULONG count, CK_OBJECT_HANDLE *newKey, int rsa) {
  if (!target || !source) return TK_KIT_INIT;
  if (!types) return TK_NULL_ARGUMENT;
  if (!IsHsm(source)) return CKR_FUNCTION_NOT_SUPPORTED;
  CK_OBJECT_HANDLE local = 0;
  if (!newKey) newKey = &local;
  *newKey = 0;
  CK_OBJECT_HANDLE publicKey = 0;
  CK_RV rv = GetPublicKeyHandleByPrivateKeyHandle(&publicKey, privateKey, source);
  if (rv != CKR_OK) return rv;
  // Owns the bytes the template points at, so it must stay alive and unchanged until
  // C_CreateObject returns.
  std::vector<AttributeValue> values;
  if ((rv = ReadAttributeValues(&values, publicKey, types, count, source)) != CKR_OK) return rv;
  std::vector<CK_ATTRIBUTE> tmpl(count);
  for (CK_ULONG i = 0; i < count; ++i) tmpl[i] = {types[i], values[i].data(), values[i].size()};
  if (rsa) {
    static const char kLogin[] = HA_PUBLIC_KEY_LABEL;
    bool login = false;
    // The length is compared first, so memcmp never reads past a shorter label, and a longer one
    // with the same start does not match.
    for (const CK_ATTRIBUTE &a : tmpl)
      if (a.type == CKA_LABEL)
        login = a.ulValueLen == sizeof kLogin - 1 && memcmp(a.pValue, kLogin, a.ulValueLen) == 0;
    // Static because the template still points at it after this block has ended.
    static CK_BBOOL yes = CK_TRUE;
    // An RSA key read with ENCRYPT false is created with true. The login key keeps its false,
    // which GetRSALoginKeyHandle searches for; set to true, it would no longer be found on the
    // target.
    for (CK_ATTRIBUTE &a : tmpl)
      if (a.type == CKA_ENCRYPT && !login) a = {CKA_ENCRYPT, &yes, 1};
  }
  LUNA_HANDLE *to = LunaRecord(target);
  LogFunction("C_CreateObject", target);
  return C_CreateObject(to->session, tmpl.data(), count, newKey, to->device);
}

CK_RV CloneRSAPublicFromPrivateHandle(unsigned char *target, unsigned char *source,
                                      CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE *newKey) {
  return ClonePublicFromPrivateHandle(target, source, privateKey, kRsaPublic, Count(kRsaPublic),
                                      newKey, 1);
}

CK_RV CloneECCPublicFromPrivateHandle(unsigned char *target, unsigned char *source,
                                      CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE *newKey) {
  return ClonePublicFromPrivateHandle(target, source, privateKey, kEcPublic, Count(kEcPublic),
                                      newKey, 0);
}

CK_RV CloneDSAPublicFromPrivateHandle(unsigned char *target, unsigned char *source,
                                      CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE *newKey) {
  return ClonePublicFromPrivateHandle(target, source, privateKey, kDsaPublic, Count(kDsaPublic),
                                      newKey, 0);
}

CK_RV LunaDeleteKeyPair(NameObject subject, unsigned char *device, CK_KEY_TYPE keyType) {
  if (!device) return TK_KIT_INIT;
  CK_OBJECT_HANDLE priv = 0, pub = 0;
  CK_RV rv;
  if (keyType == LUNA_LOGIN_KEY_TYPE) {
    if ((rv = GetRSALoginKeyHandle(&priv, device, CKO_PRIVATE_KEY)) != CKR_OK) return rv;
    rv = GetRSALoginKeyHandle(&pub, device, CKO_PUBLIC_KEY);
  } else {
    if ((rv = GetPrivateKeyHandleFromSubjectName(&priv, subject, device, keyType)) != CKR_OK)
      return rv;
    // Both handles are looked up before anything is destroyed, since the public key is found
    // through the private one.
    rv = GetPublicKeyHandleByPrivateKeyHandle(&pub, priv, device);
  }
  if (rv != CKR_OK) return rv;
  // If the token refuses here, the public key is left alone and the pair stays whole.
  if ((rv = Destroy(priv, device)) != CKR_OK) return rv;
  return Destroy(pub, device);
}

CK_RV LunaSetCloningDomain(ITEM *domain, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  // An empty domain, null with length 0, is passed on; null with a length is refused.
  if (!domain || (!domain->data && domain->len)) return TK_NULL_ARGUMENT;
  if (!IsHsm(device)) return CKR_FUNCTION_NOT_SUPPORTED;
  LogFunction("CA_SetCloningDomain", device);
  return CA_SetCloningDomain(domain->data, domain->len, LunaRecord(device)->device);
}
