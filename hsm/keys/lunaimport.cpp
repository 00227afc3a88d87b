// RSA private keys brought onto the token wrapped under a triple-DES key
// (with the public key object made beside them) and wrapped out again.
#include "common/tmem.h"
#include "hsm/keys/lunaattr.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/session/lunahandle.h"

namespace {

// A variable, not a constant, because CK_ATTRIBUTE takes a non-const pointer; nothing here writes
// to it.
CK_BBOOL kTrue = CK_TRUE;
// One DES block, which is the IV size CBC needs. The functions that take a bare iv pointer expect
// this many bytes behind it.
constexpr CK_ULONG kIvLen = 8;

// A null item, null data and a zero length all count as absent.
bool Present(const ITEM *item) { return item && item->data && item->len; }

// Removes what a failed import made; the failure itself is what counts.
void Destroy(CK_OBJECT_HANDLE object, unsigned char *device) {
  // Zero stands for an object that was not made, so failure paths can pass both handles without
  // tracking which step failed.
  if (!object) return;
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("C_DestroyObject", device);
  C_DestroyObject(rec->session, object, rec->device);
}

// The private key unwrapped with the mechanism into the nine attributes of
// an imported key.
CK_RV Unwrap(CK_OBJECT_HANDLE *privateKey, CK_MECHANISM *mech, CK_OBJECT_HANDLE unwrappingKey,
             const ITEM *wrapped, const ITEM *subjectDer, unsigned char *device) {
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  static const char kLabel[] = "RSA Private Key";
  // The entries point at locals and at the caller's subject, so the template is good for this call
  // alone. The label's length leaves out the terminator: 15 bytes for "RSA Private Key". No
  // modulus is given, since the key's numbers arrive inside the wrapped data.
  CK_ATTRIBUTE tmpl[] = {{CKA_KEY_TYPE, &rsa, sizeof rsa},
                         {CKA_TOKEN, &kTrue, 1},
                         {CKA_PRIVATE, &kTrue, 1},
                         {CKA_CLASS, &cls, sizeof cls},
                         {CKA_LABEL, const_cast<char *>(kLabel), sizeof kLabel - 1},
                         {CKA_SENSITIVE, &kTrue, 1},
                         {CKA_SIGN, &kTrue, 1},
                         {CKA_SUBJECT, subjectDer->data, subjectDer->len},
                         {CKA_DECRYPT, &kTrue, 1}};
  LUNA_HANDLE *rec = LunaRecord(device);
  *privateKey = 0;
  LogFunction("C_UnwrapKey", device);
  return C_UnwrapKey(rec->session, mech, unwrappingKey, wrapped->data, wrapped->len, tmpl,
                     sizeof tmpl / sizeof tmpl[0], privateKey, rec->device);
}

}  // namespace

// Builds a persistent RSA public key from numbers the caller already has. CKA_PRIVATE is true, so
// the object can be seen only by a logged-in session. No CKA_ID is set here; both import paths add
// it afterwards with SetIDFromHandles.
CK_RV CreatePublicKeyObject(CK_OBJECT_HANDLE *publicKey, ITEM *modulus, ITEM *exponent,
                            ITEM *subjectDer, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!publicKey || !Present(modulus) || !Present(exponent) || !Present(subjectDer))
    return TK_NULL_ARGUMENT;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
  static const char kLabel[] = "RSA Public Key";
  CK_ATTRIBUTE tmpl[] = {{CKA_KEY_TYPE, &rsa, sizeof rsa},
                         {CKA_TOKEN, &kTrue, 1},
                         {CKA_PRIVATE, &kTrue, 1},
                         {CKA_CLASS, &cls, sizeof cls},
                         {CKA_LABEL, const_cast<char *>(kLabel), sizeof kLabel - 1},
                         {CKA_SUBJECT, subjectDer->data, subjectDer->len},
                         {CKA_MODULUS, modulus->data, modulus->len},
                         {CKA_PUBLIC_EXPONENT, exponent->data, exponent->len},
                         {CKA_VERIFY, &kTrue, 1},
                         {CKA_ENCRYPT, &kTrue, 1}};
  LUNA_HANDLE *rec = LunaRecord(device);
  *publicKey = 0;
  LogFunction("C_CreateObject", device);
  return C_CreateObject(rec->session, tmpl, sizeof tmpl / sizeof tmpl[0], publicKey, rec->device);
}

namespace {

// What an import brings: the public key's parts, the subject both objects
// carry, and the private key wrapped under the triple-DES key with the IV.
// LunaImportPrivateKey fills one.
struct WrappedRSAKey {
  // The pointers are borrowed from the caller, and the struct frees nothing.
  ITEM *modulus;
  ITEM *exponent;
  ITEM *subjectDer;
  ITEM *wrappedKey;
  // Its own length goes into the mechanism, whereas LunaUnwrapRSAKey assumes kIvLen.
  ITEM *iv;
  CK_OBJECT_HANDLE unwrappingKey;
};

// Makes the public object first, from the parts supplied, then unwraps the private key, then
// stamps both with one id. The caller's handles stay zero until all three steps succeed, so a
// failed import does not hand out the handle of a destroyed object.
CK_RV ImportWrapped(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey,
                    const WrappedRSAKey &key, unsigned char *device) {
  ITEM *modulus = key.modulus, *exponent = key.exponent, *subjectDer = key.subjectDer;
  ITEM *wrappedKey = key.wrappedKey, *iv = key.iv;
  if (!device) return TK_KIT_INIT;
  if (!publicKey || !privateKey || !Present(subjectDer) || !Present(modulus) ||
      !Present(exponent) || !Present(wrappedKey) || !Present(iv))
    return TK_NULL_ARGUMENT;
  *publicKey = *privateKey = 0;
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  CK_RV rv = CreatePublicKeyObject(&pub, modulus, exponent, subjectDer, device);
  if (rv != CKR_OK) return rv;
  // This mechanism strips no padding, unlike the CKM_DES3_CBC_PAD used by LunaUnwrapRSAKey, so the
  // two import paths expect differently prepared data.
  CK_MECHANISM mech = {CKM_DES3_CBC, iv->data, iv->len};
  rv = Unwrap(&priv, &mech, key.unwrappingKey, wrappedKey, subjectDer, device);
  if (rv == CKR_OK) rv = SetIDFromHandles(priv, pub, KEY_ID_RSA, nullptr, device);
  // The public object exists by now even if the unwrap failed, so both handles go to Destroy.
  if (rv != CKR_OK) {
    Destroy(priv, device);
    Destroy(pub, device);
    return rv;
  }
  *publicKey = pub;
  *privateKey = priv;
  return CKR_OK;
}

}  // namespace

CK_RV LunaImportPrivateKey(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey,
                           ITEM *modulus, ITEM *exponent, ITEM *subjectDer, ITEM *wrappedKey,
                           ITEM *iv, CK_OBJECT_HANDLE unwrappingKey, unsigned char *device) {
  // The braces fill WrappedRSAKey by position. Five of its fields share the type ITEM *, so a
  // changed field order would still compile and mix them up.
  return ImportWrapped(publicKey, privateKey,
                       {modulus, exponent, subjectDer, wrappedKey, iv, unwrappingKey}, device);
}

// Works in the opposite order to LunaImportPrivateKey: no modulus or exponent is supplied, so the
// private key is unwrapped first and its public numbers are read back from it. The handle
// parameters are also reversed, private before public.
CK_RV LunaUnwrapRSAKey(CK_OBJECT_HANDLE *privateKey, CK_OBJECT_HANDLE *publicKey,
                       CK_OBJECT_HANDLE unwrappingKey, unsigned char *iv, ITEM *wrappedKey,
                       ITEM *subjectDer, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!privateKey || !publicKey || !iv || !Present(wrappedKey) || !Present(subjectDer))
    return TK_NULL_ARGUMENT;
  *publicKey = *privateKey = 0;
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  CK_MECHANISM mech = {CKM_DES3_CBC_PAD, iv, kIvLen};
  CK_RV rv = Unwrap(&priv, &mech, unwrappingKey, wrappedKey, subjectDer, device);
  // Nothing has been made yet, so there is nothing to destroy.
  if (rv != CKR_OK) return rv;
  const CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT};
  // Owns the bytes that the two items below borrow, so it must outlive the CreatePublicKeyObject
  // call. Values come back in the order of types: v[0] is the modulus, v[1] the exponent.
  std::vector<AttributeValue> v;
  rv = ReadAttributeValues(&v, priv, types, 2, device);
  if (rv == CKR_OK) {
    // The narrowing loses nothing, because ReadAttributeValues refuses lengths above 65536.
    ITEM modulus = {v[0].data(), static_cast<unsigned>(v[0].size())};
    ITEM exponent = {v[1].data(), static_cast<unsigned>(v[1].size())};
    rv = CreatePublicKeyObject(&pub, &modulus, &exponent, subjectDer, device);
  }
  if (rv == CKR_OK) rv = SetIDFromHandles(priv, pub, KEY_ID_RSA, nullptr, device);
  if (rv != CKR_OK) {
    Destroy(pub, device);
    Destroy(priv, device);
    return rv;
  }
  *privateKey = priv;
  *publicKey = pub;
  return CKR_OK;
}

// Finds the RSA private key by its subject, asks the token how long the wrapped form will be, and
// lets WrapKeyAlloc do the real wrap. The result is emptied before the other checks, so on failure
// the caller has no block to free.
CK_RV LunaWrapRSAKeyAlloc(ITEM *wrapped, unsigned char *iv, CK_OBJECT_HANDLE wrappingKey,
                          NameObject subject, unsigned char *device) {
  if (!wrapped) return TK_NULL_ARGUMENT;
  *wrapped = {nullptr, 0};
  if (!device) return TK_KIT_INIT;
  if (!iv) return TK_NULL_ARGUMENT;
  CK_OBJECT_HANDLE key = 0;
  if (CK_RV rv = GetPrivateKeyHandleFromSubjectName(&key, subject, device, CKK_RSA)) return rv;
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_MECHANISM mech = {CKM_DES3_CBC_PAD, iv, kIvLen};
  CK_ULONG len = 0;
  LogFunction("C_WrapKey", device);
  // With a null output buffer, C_WrapKey reports the length and wraps nothing.
  if (CK_RV rv = C_WrapKey(rec->session, &mech, wrappingKey, key, nullptr, &len, rec->device))
    return rv;
  return WrapKeyAlloc(wrapped, &mech, wrappingKey, key, len, device);
}

// Wraps the key into a new T_malloc block of room bytes, which passes to the caller on success.
// Room is an upper bound: with 640 allowed and 632 written, the item's length is 632 and the block
// stays 640.
CK_RV WrapKeyAlloc(ITEM *wrapped, CK_MECHANISM *mech, CK_OBJECT_HANDLE wrappingKey,
                   CK_OBJECT_HANDLE key, CK_ULONG room, unsigned char *device) {
  if (!wrapped || !mech) return TK_NULL_ARGUMENT;
  *wrapped = {nullptr, 0};
  if (!device) return TK_KIT_INIT;
  // ITEM and T_malloc take unsigned lengths. With a 64-bit CK_ULONG, 0x100000000 would be cut to 0
  // by the cast below.
  if (room == 0 || room > 0xFFFFFFFFUL) return CKR_GENERAL_ERROR;
  POINTER block = T_malloc(static_cast<unsigned>(room));
  if (!block) return TK_NO_MEMORY;
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_ULONG len = room;
  LogFunction("C_WrapKey", device);
  CK_RV rv = C_WrapKey(rec->session, mech, wrappingKey, key, block, &len, rec->device);
  if (rv == CKR_OK && len > room) rv = CKR_GENERAL_ERROR;  // wrote past the block
  if (rv != CKR_OK) {
    T_free(block);
    return rv;
  }
  *wrapped = {block, static_cast<unsigned>(len)};
  return CKR_OK;
}
