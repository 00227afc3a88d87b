// The self test of a key pair: the private key signs the subject's DER and
// the public key of the same id verifies it, both on the token.
#include "hsm/keys/lunakeys.h"
#include "hsm/session/lunahandle.h"

namespace {

// Room for the longest signature of the keys we make (RSA 4096).
constexpr CK_ULONG kSignatureRoom = 512;

}  // namespace

CK_RV LunaVerifyKeyPairWithSigning(NameObject subject, CK_MECHANISM_TYPE mechanism,
                                   CK_KEY_TYPE keyType, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  CK_OBJECT_HANDLE privateKey = 0, publicKey = 0;
  if (CK_RV rv = GetPrivateKeyHandleFromSubjectName(&privateKey, subject, device, keyType))
    return rv;
  if (CK_RV rv = GetPublicKeyHandleByPrivateKeyHandle(&publicKey, privateKey, device)) return rv;
  unsigned char *der = nullptr;
  unsigned int derLen = 0;
  if (int s = GetNameDER(&der, &derLen, subject, nullptr)) return static_cast<CK_RV>(s);

  LUNA_HANDLE *rec = LunaRecord(device);
  CK_MECHANISM mech = {mechanism, nullptr, 0};
  unsigned char signature[kSignatureRoom];
  CK_ULONG signatureLen = sizeof signature;
  LogFunction("C_SignInit", device);
  if (CK_RV rv = C_SignInit(rec->session, &mech, privateKey, rec->device)) return rv;
  LogFunction("C_Sign", device);
  if (CK_RV rv = C_Sign(rec->session, der, derLen, signature, &signatureLen, rec->device))
    return rv;
  if (signatureLen > sizeof signature) return CKR_GENERAL_ERROR;  // wrote past the room
  LogFunction("C_VerifyInit", device);
  if (CK_RV rv = C_VerifyInit(rec->session, &mech, publicKey, rec->device)) return rv;
  LogFunction("C_Verify", device);
  return C_Verify(rec->session, der, derLen, signature, signatureLen, rec->device);
}

CK_RV LunaVerifyRSAKeyPair(NameObject subject, unsigned char *device) {
  return LunaVerifyKeyPairWithSigning(subject, CKM_RSA_PKCS, CKK_RSA, device);
}

CK_RV LunaVerifyDSAKeyPair(NameObject subject, unsigned char *device) {
  return LunaVerifyKeyPairWithSigning(subject, CKM_DSA_SHA1, CKK_DSA, device);
}

CK_RV LunaVerifyECCKeyPair(NameObject subject, unsigned char *device) {
  return LunaVerifyKeyPairWithSigning(subject, CKM_ECDSA_SHA1, CKK_EC, device);
}
