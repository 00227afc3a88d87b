// Signing certificates, attribute certificates and CRLs with the key of the
// me member their issuer names, plain and by the SET rules.
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/issuing/swsign.h"
#include "toolkit/issuing/swsignkey.h"
#include "toolkit/setchains/acchain.h"
#include "toolkit/setchains/setmembers.h"
#include "toolkit/setchains/setcheck.h"
#include "toolkit/setchains/setsigncheck.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/x509/fields.h"

namespace {

// The signature over a toBeSigned with the algorithm its own
// AlgorithmIdentifier names.
int SignInner(SignatureBuffer *sig, const ITEM &inner, const ITEM &algId, B_KEY_OBJ key,
              B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // The algorithm object lives only for this one signature; the single exit after its creation
  // destroys it whether or not signing worked.
  B_ALGORITHM_OBJ alg = nullptr;
  if (B_CreateAlgorithmObject(&alg)) return TK_NO_MEMORY;
  // The algorithm is read from the object's own identifier, so the signature always agrees with
  // what the signed bytes declare. Choosing another one here would give an object that its readers
  // cannot verify.
  int rc = SetSignatureAlgorithmFromID(alg, &algId, errorCtx);
  // With a kit generator the signature is made by the call that takes one, as an EC key needs;
  // without it the plain call is used.
  if (!rc)
    rc = random ? ComputeASNSignatureWithRandomObject(alg, sig->data(), &sig->len,
                                                      SW_SIGNATURE_MAX, &inner, key, random,
                                                      errorCtx, surrender)
                : ComputeASNSignature(alg, sig->data(), &sig->len, SW_SIGNATURE_MAX,
                                      &inner, key, errorCtx, surrender);
  B_DestroyAlgorithmObject(&alg);
  return rc;
}

// An unknown kind is not treated as encryption-only, so such a key goes on to the signing step.
bool Encrypting(const PUBLIC_KEY_MAP *kind) {
  return kind && kind->keyType == KEY_TYPE_RSA_OAEP;
}

// Gets the inner DER, signs it, puts the signature into the CRL and only then stores it. The key
// must already have been chosen and checked by the caller, since nothing here compares it with the
// issuer.
int SignCRLWith(CRLObject crl, B_KEY_OBJ key, DbaseContext *ctx, ERROR_CTX *errorCtx,
                A_SURRENDER_CTX *surrender) {
  CRL_INFO *info = nullptr;
  ITEM inner{};
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  // These are the exact bytes the signature covers, so the CRL's fields must be final before this
  // point.
  if (int rc = GetCRLInnerDER(&inner, crl, errorCtx)) return rc;
  SignatureBuffer sig;
  if (int rc = SignInner(&sig, inner, info->signature, key, nullptr, errorCtx, surrender))
    return rc;
  if (int rc = AddCRLSignature(crl, sig.data(), sig.len, errorCtx)) return rc;
  // Storing comes after signing, so a store failure is returned although the CRL already carries
  // its signature. Without a store the signed object is the whole result.
  return ctx ? InsertCRLEtc(crl, 0, ctx, errorCtx) : 0;
}

// Same steps as SignCRLWith, with a kit generator passed through for EC keys. Callers hand in null
// for the others, which selects the plain signing call in SignInner.
int SignCertWith(CertObject cert, B_KEY_OBJ key, B_ALGORITHM_OBJ random, DbaseContext *ctx,
                 ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  CERT_INFO *info = nullptr;
  ITEM inner{};
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  if (int rc = GetCertInnerDER(&inner, cert, errorCtx)) return rc;
  SignatureBuffer sig;
  if (int rc = SignInner(&sig, inner, info->signature, key, random, errorCtx, surrender))
    return rc;
  if (int rc = AddCertSignature(cert, sig.data(), sig.len, errorCtx)) return rc;
  return ctx ? InsertCertEtc(cert, 0, ctx, errorCtx) : 0;
}

}  // namespace

// The caller supplies the answer for a missing object because its meaning differs: block signing
// reports the wrong kind, certificate signing reports that an EC random object is required.
int ECRandom(B_ALGORITHM_OBJ *kitRandom, RandomObject random, int missing) {
  if (!random) return missing;
  int isEC = 0;
  // An object that cannot even be asked about its kind is treated like a missing one.
  if (IsECRandomObject(random, &isEC, nullptr)) return missing;
  if (!isEC) return RANDOM_E_NOT_EC;
  return GetRandomAlgorithmObject(kitRandom, random);
}

// Compares the exact bit count: 256 gives SHA-256 and 384 gives SHA-384, while 521 or an absent
// size gives TK_EC_KEY_SIZE. The number is not touched on failure.
int ECDSANumber(int *number, const UINT4 *size) {
  if (!size) return TK_EC_KEY_SIZE;
  if (*size == 256) *number = SIG_ECDSA_SHA256;
  else if (*size == 384) *number = SIG_ECDSA_SHA384;
  else return TK_EC_KEY_SIZE;
  return 0;
}

// The issuer name inside the certificate picks the member, so the issuer must be set before this
// call. The key kind found with it then decides whether signing is allowed and whether random is
// needed.
int SoftwareSignCert(CertObject cert, MeSetObject set, RandomObject random, DbaseContext *ctx,
                     ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  B_KEY_OBJ key = nullptr;
  const PUBLIC_KEY_MAP *kind = nullptr;
  if (int rc = GetMePrivateKeyByName(&key, nullptr, &kind, set, &info->issuer, errorCtx)) return rc;
  if (Encrypting(kind)) return TK_OAEP_KEY_SIGNING;
  // Stays null for keys that are not EC, and the caller's random object is then ignored.
  B_ALGORITHM_OBJ kitRandom = nullptr;
  if (kind && kind->keyType == KEY_TYPE_EC) {
    if (int rc = ECRandom(&kitRandom, random, TK_EC_RANDOM_REQUIRED)) return rc;
  }
  return SignCertWith(cert, key, kitRandom, ctx, errorCtx, surrender);
}

// Two things must hold before signing: the issuer named in the attribute certificate has a member
// in the set, and that member's own certificate allows it to issue attribute certificates. Both
// are settled before the object is changed.
int SoftwareSignAttributesCert(ACObject ac, MeSetObject set, UINT4, DbaseContext *ctx,
                               ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  AC_FIELDS fields{};
  if (int rc = GetACFields(&fields, ac, errorCtx)) return rc;
  // The issuer field is not a plain name here, so its directory name has to be taken out as DER
  // before members can be compared with it.
  ITEM issuer{};
  if (int rc = GetACIssuerDNDER(&issuer, fields.issuer, errorCtx)) return rc;
  B_KEY_OBJ key = nullptr;
  unsigned int index = 0;
  const PUBLIC_KEY_MAP *kind = nullptr;
  // The index is wanted as well as the key, because the certificate checked below must come from
  // the same member.
  if (int rc = GetMePrivateKeyByName(&key, &index, &kind, set, &issuer, errorCtx)) return rc;
  if (Encrypting(kind)) return TK_OAEP_KEY_SIGNING;
  CertObject own = nullptr;
  CERT_FIELDS ownFields;
  int ok = 0;
  // The tests run left to right and stop at the first failure, so own is used only once it has
  // been fetched. A member without a certificate, an unreadable one and a plain refusal all end in
  // TK_NOT_AC_ISSUER.
  if (GetMeCert(&own, set, index, 0) || GetCertFields(&ownFields, own, errorCtx) ||
      IsACIssuerCert(&ok, own, errorCtx) || !ok)
    return TK_NOT_AC_ISSUER;
  AC_INFO *info = nullptr;
  ITEM inner{};
  if (int rc = GetACInfo(&info, ac, errorCtx)) return rc;
  if (int rc = GetACInnerDER(&inner, ac, errorCtx)) return rc;
  SignatureBuffer sig;
  // No generator is passed, so the signature is made by the plain signing call.
  if (int rc = SignInner(&sig, inner, info->signature, key, nullptr, errorCtx, surrender)) return rc;
  if (int rc = AddACSignature(ac, sig.data(), sig.len, errorCtx)) return rc;
  return ctx ? InsertAttribCertEtc(ac, 0, ctx, errorCtx) : 0;
}

// The issuer in the CRL picks the first member of that subject, without regard to key usage;
// SETSoftwareSignCRL is the call that selects by usage.
int SoftwareSignCRL(CRLObject crl, MeSetObject set, UINT4, DbaseContext *ctx,
                    ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  B_KEY_OBJ key = nullptr;
  const PUBLIC_KEY_MAP *kind = nullptr;
  if (int rc = GetMePrivateKeyByName(&key, nullptr, &kind, set, &info->issuer, errorCtx)) return rc;
  if (Encrypting(kind)) return TK_OAEP_KEY_SIGNING;
  return SignCRLWith(crl, key, ctx, errorCtx, surrender);
}

// The search returns the key together with the member's certificate that fits certificate signing.
// That certificate acts as issuer in the SET checks, so the rules are applied to the same member
// whose key signs.
int SETSoftwareSignCert(CertObject cert, MeSetObject set, UINT4, DbaseContext *ctx,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  B_KEY_OBJ key = nullptr;
  CertObject issuer = nullptr;
  if (int rc = GetMePrivateKeyCertByNameUsage(&key, &issuer, set, &info->issuer,
                                              &SET_CERT_SIGNING_USAGE, errorCtx))
    return rc;
  int ok = 0;
  // A check that could not be carried out counts as a refusal. It runs before SignCertWith, so a
  // refused certificate gets no signature and is not stored.
  if (SETValidCertToBeSigned(&ok, issuer, cert) || !ok) return TK_NOT_ALLOWED_TO_SIGN;
  return SignCertWith(cert, key, nullptr, ctx, errorCtx, surrender);
}

// Here the member must have a chain certificate for CRL signing, not just the right subject.
int SETSoftwareSignCRL(CRLObject crl, MeSetObject set, UINT4, DbaseContext *ctx,
                       ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  B_KEY_OBJ key = nullptr;
  CertObject issuer = nullptr;
  if (int rc = GetMePrivateKeyCertByNameUsage(&key, &issuer, set, &info->issuer,
                                              &SET_CRL_SIGNING_USAGE, errorCtx))
    return rc;
  // Unlike the certificate case, the validation's own error is returned, so the caller learns
  // which rule failed. The CRL is still unsigned at this point.
  if (int rc = SETValidateCRLInfo(info, issuer)) return rc;
  return SignCRLWith(crl, key, ctx, errorCtx, surrender);
}

// Applies the rules of SETSoftwareSignCRL without signing, against an issuer the caller provides.
// It looks at the CRL's fields only and does not verify a signature; details are not reported, as
// there is no error context.
int SETValidateCRL(CRLObject crl, CertObject issuer) {
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, nullptr)) return rc;
  return SETValidateCRLInfo(info, issuer);
}
