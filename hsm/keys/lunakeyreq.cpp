// Issuing generators: a new pair under the subject, and its certification
// request self-signed on the token.
#include "common/tmem.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/signing/lunasign.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/requests/pkcs10.h"

namespace {

// The unsigned request of the subject and the new public key, signed by
// the subject's private key on the token.
CK_RV SignedRequestAlloc(ITEM *request, NameObject subject, CK_OBJECT_HANDLE publicKey,
                         int signatureNumber, unsigned char *device) {
  // The steps form a chain with no early return, so both working blocks are freed wherever it
  // stops. The signing call gets the subject and no private key handle, which is why the
  // generators below first turn away a subject that already has such a key.
  ITEM spki = {nullptr, 0}, info = {nullptr, 0};
  CK_RV rv = GetPublicKeyFromObjectHandleAlloc(&spki, publicKey, device);
  if (rv == CKR_OK) rv = static_cast<CK_RV>(EncodeUnsignedPKCSRequestAlloc(&info, subject, &spki, nullptr, 0));
  if (rv == CKR_OK) rv = LunaSignDERAlloc(request, &info, subject, signatureNumber, device);
  T_free(info.data);
  T_free(spki.data);
  return rv;
}

// The device is tested first, so two nulls give TK_KIT_INIT. This must precede generation, or a
// null request would leave a new pair on the token.
CK_RV CheckOut(ITEM *request, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  return request ? CKR_OK : static_cast<CK_RV>(TK_NULL_ARGUMENT);
}

}  // namespace

CK_RV LunaGenerateRSAKeyPairAllocWithFermat(ITEM *request, NameObject subject, unsigned short bits,
                                            int fermat, unsigned char *device, int verify) {
  if (CK_RV rv = CheckOut(request, device)) return rv;
  // GenerateRSAKeyPair does not look for existing keys itself. When SignedRequestAlloc fails the
  // new pair stays on the token, so a retry with the same subject ends here with LUNA_KEY_EXISTS.
  if (CK_RV rv = DoesKeyExists(subject, device)) return rv;
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  if (CK_RV rv = GenerateRSAKeyPair(&publicKey, &privateKey, subject, bits, fermat, device, verify))
    return rv;
  return SignedRequestAlloc(request, subject, publicKey, SIG_SHA1_RSA, device);
}

CK_RV LunaGenerateRSAKeyPairAlloc(ITEM *request, NameObject subject, unsigned short bits, int f4,
                                  unsigned char *device, int verify) {
  return LunaGenerateRSAKeyPairAllocWithFermat(request, subject, bits, f4 ? FERMAT_F4 : FERMAT_F0,
                                               device, verify);
}

CK_RV LunaGenerateDSAKeyPairAlloc(ITEM *request, NameObject subject, ITEM *prime, ITEM *subPrime,
                                  ITEM *base, unsigned char *device, int verify) {
  if (CK_RV rv = CheckOut(request, device)) return rv;
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  // DoesKeyExists covers RSA and EC only, so the DSA type is looked up directly. Only TK_NOT_FOUND
  // lets generation go on; another failure leaves open whether a key exists and passes up.
  CK_RV rv = GetPrivateKeyHandleFromSubjectName(&privateKey, subject, device, CKK_DSA);
  if (rv == CKR_OK) return LUNA_KEY_EXISTS;
  if (rv != TK_NOT_FOUND) return rv;
  if ((rv = GenerateDSAKeyPair(&publicKey, &privateKey, subject, prime, subPrime, base, device,
                               verify)))
    return rv;
  return SignedRequestAlloc(request, subject, publicKey, SIG_PKIX_DSA_SHA1, device);
}

CK_RV LunaGenerateECKeyPairAlloc(ITEM *request, NameObject subject, int curve,
                                 unsigned char *device, int verify) {
  if (CK_RV rv = CheckOut(request, device)) return rv;
  if (CK_RV rv = DoesKeyExists(subject, device)) return rv;
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  if (CK_RV rv = GenerateECKeyPair(&publicKey, &privateKey, subject, curve, device, verify))
    return rv;
  // Curve 1 signs over SHA-256 and curve 2 over SHA-384; GenerateECKeyPair has already refused
  // other values with LUNA_UNKNOWN_CURVE.
  return SignedRequestAlloc(request, subject, publicKey,
                            curve == EC_CURVE_P_256 ? SIG_ECDSA_SHA256 : SIG_ECDSA_SHA384, device);
}
