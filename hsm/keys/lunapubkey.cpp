// Public keys read off the token as SubjectPublicKeyInfo DER: RSA and DSA
// through the crypto kit's key object, EC by the PKCS#10 encoder of a named
// curve.
#include "common/tmem.h"
#include "hsm/keys/lunaattr.h"
#include "hsm/keys/lunakeys.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/requests/pkcs10.h"

namespace {

// Destroys the kit's key object on every way out of a function. Copying is deleted because two
// guards would destroy the same object.
struct KeyGuard {
  B_KEY_OBJ obj = nullptr;
  KeyGuard() = default;
  KeyGuard(const KeyGuard &) = delete;
  KeyGuard &operator=(const KeyGuard &) = delete;
  ~KeyGuard() { B_DestroyKeyObject(&obj); }
};

// Borrows the bytes without copying, so the ITEM is valid only while the AttributeValue lives
// unchanged.
ITEM View(AttributeValue &v) { return ITEM{v.data(), static_cast<unsigned>(v.size())}; }

// The kit's SPKI of a public key set with info of type setType.
CK_RV KitSpkiAlloc(ITEM *spki, B_INFO_TYPE setType, POINTER info, B_INFO_TYPE berType) {
  KeyGuard key;
  int kit = B_CreateKeyObject(&key.obj);
  if (kit == 0) kit = B_SetKeyInfo(key.obj, setType, info);
  // The DER belongs to the key object, so it is not freed here and is copied into the caller's
  // block before the guard destroys the object.
  ITEM *der = nullptr;
  if (kit == 0) kit = B_GetKeyInfo(reinterpret_cast<POINTER *>(&der), key.obj, berType);
  if (kit) return static_cast<CK_RV>(ConvertBSAFE2Error(kit));
  return static_cast<CK_RV>(T_ItemAllocAndCopy(spki, der));
}

// Empties the output without freeing it, so a block the caller still holds there must be freed
// beforehand. Later failures in reading the token then leave an empty ITEM.
CK_RV Start(ITEM *out, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!out) return TK_NULL_ARGUMENT;
  *out = {nullptr, 0};
  return CKR_OK;
}

}  // namespace

CK_RV GetRSAPublicKeyFromObjectHandleAlloc(ITEM *spki, CK_OBJECT_HANDLE key,
                                           unsigned char *device) {
  if (CK_RV rv = Start(spki, device)) return rv;
  const CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT};
  std::vector<AttributeValue> v;
  if (CK_RV rv = ReadAttributeValues(&v, key, types, 2, device)) return rv;
  A_RSA_KEY rsa = {View(v[0]), View(v[1])};
  return KitSpkiAlloc(spki, KI_RSAPublic, reinterpret_cast<POINTER>(&rsa), KI_RSAPublicBER);
}

CK_RV GetDSAPublicKeyFromObjectHandleAlloc(ITEM *spki, CK_OBJECT_HANDLE key,
                                           unsigned char *device) {
  if (CK_RV rv = Start(spki, device)) return rv;
  const CK_ATTRIBUTE_TYPE types[] = {CKA_PRIME, CKA_SUBPRIME, CKA_BASE, CKA_VALUE};
  std::vector<AttributeValue> v;
  if (CK_RV rv = ReadAttributeValues(&v, key, types, 4, device)) return rv;
  // The values come back in the order of types: v[3] is the public value, which the kit's
  // structure wants first, followed by p, q and g from v[0] to v[2].
  A_DSA_PUBLIC_KEY dsa = {View(v[3]), {View(v[0]), View(v[1]), View(v[2])}};
  return KitSpkiAlloc(spki, KI_DSAPublic, reinterpret_cast<POINTER>(&dsa), KI_DSAPublicX957BER);
}

CK_RV GetECPublicKeyInfoAlloc(ITEM *params, ITEM *point, CK_OBJECT_HANDLE key,
                              unsigned char *device) {
  if (CK_RV rv = Start(params, device)) return rv;
  if (CK_RV rv = Start(point, device)) return rv;
  const CK_ATTRIBUTE_TYPE types[] = {CKA_EC_PARAMS, CKA_EC_POINT};
  std::vector<AttributeValue> v;
  if (CK_RV rv = ReadAttributeValues(&v, key, types, 2, device)) return rv;
  ITEM p = View(v[0]), q = View(v[1]);
  // The views point into v, which dies on return, so both values are copied.
  if (int s = T_ItemAllocAndCopy(params, &p)) return static_cast<CK_RV>(s);
  // A failed second copy takes back the first, so the caller has no block to free after an error.
  if (int s = T_ItemAllocAndCopy(point, &q)) {
    T_free(params->data);
    *params = {nullptr, 0};
    return static_cast<CK_RV>(s);
  }
  return CKR_OK;
}

CK_RV GetECPublicKeyFromObjectHandleAlloc(ITEM *spki, CK_OBJECT_HANDLE key,
                                          unsigned char *device) {
  if (CK_RV rv = Start(spki, device)) return rv;
  ITEM params = {nullptr, 0}, point = {nullptr, 0};
  CK_RV rv = GetECPublicKeyInfoAlloc(&params, &point, key, device);
  // Params and point are working copies, freed below whether or not the encoding succeeds.
  if (rv == CKR_OK) rv = static_cast<CK_RV>(EncodeECPublicKeyWithNamedOIDAlloc(spki, &params, &point));
  T_free(params.data);
  T_free(point.data);
  return rv;
}

CK_RV GetPublicKeyFromObjectHandleAlloc(ITEM *spki, CK_OBJECT_HANDLE key, unsigned char *device) {
  if (CK_RV rv = Start(spki, device)) return rv;
  CK_KEY_TYPE type = 0;
  // Only the key type is read, not the object class, so the caller must pass a public key. In a
  // DSA private key CKA_VALUE holds the private number.
  if (CK_RV rv = ReadULongAttribute(&type, key, CKA_KEY_TYPE, device)) return rv;
  switch (type) {
    case CKK_RSA:
      return GetRSAPublicKeyFromObjectHandleAlloc(spki, key, device);
    case CKK_DSA:
      return GetDSAPublicKeyFromObjectHandleAlloc(spki, key, device);
    case CKK_EC:
      return GetECPublicKeyFromObjectHandleAlloc(spki, key, device);
    default:
      return TK_NOT_SUPPORTED;
  }
}
