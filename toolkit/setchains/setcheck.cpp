// The SET hierarchy's checks: certificate types by level, brand names,
// signature and encryption certificates, and a CRL to be signed.
#include "toolkit/setchains/setcheck.h"

#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"

namespace {

// The ten flags in bit order.
void Flags(bool out[10], const CERTIFICATE_TYPE_FLAGS &t) {
  // This order fixes the indices used below: 0 card, 1 mer, 2 pgwy, 3 cca, 4 mca, 5 pca, 6 gca, 7
  // bca, 8 rca, 9 acq. Moving a flag means changing each S[] and I[] test.
  const UINT4 in[10] = {t.card, t.mer, t.pgwy, t.cca, t.mca, t.pca, t.gca, t.bca, t.rca, t.acq};
  for (int i = 0; i < 10; i++) out[i] = in[i] != 0;
}

// What the subject's basicConstraints (which must be critical) and type
// allow at its level. A CA's pathLenConstraint gives its level and its type
// must be a CA of that level: 0 a cardholder, merchant or payment-gateway CA,
// 1 geopolitical, 2 brand, 3 the root. A subject that is no CA but carries a
// CA type must not sign certificates (no keyCertSign); any other must be a
// cardholder, merchant, acquirer or payment gateway.
int LevelAllows(int *ok, const bool S[10], ExtensionsListObject subject) {
  BASIC_CONSTRAINTS bc{};
  UINT4 critical = 0;
  if (int rc = ListBasicConstraints(&bc, &critical, subject)) return rc;
  // The early returns leave *ok alone, so they refuse only because CheckCertificateType has set it
  // to 0 before the call.
  if (!critical) return 0;
  if (bc.cA) {
    // Without a pathLenConstraint a CA has no level to compare with its type, so it is refused.
    if (!bc.pathLenPresent) return 0;
    switch (bc.pathLenConstraint) {
      case 0: *ok = S[3] || S[5] || S[4]; break;
      case 1: *ok = S[6]; break;
      case 2: *ok = S[7]; break;
      case 3: *ok = S[8]; break;
      default: *ok = 0;
    }
    return 0;
  }
  if (S[3] || S[4] || S[5] || S[6] || S[7] || S[8]) {
    KEY_USAGE_FLAGS usage{};
    int rc = ListKeyUsage(&usage, &critical, subject);
    // A missing keyUsage is accepted: usage stays zeroed, so keyCertSign reads as not set and the
    // subject passes.
    if (rc && rc != TK_NOT_FOUND) return rc;
    *ok = !usage.keyCertSign;
    return 0;
  }
  *ok = S[0] || S[1] || S[9] || S[2];
  return 0;
}

int BrandNames(CertObject issuer, const CERT_INFO &subject) {
  CERT_FIELDS fields;
  if (int rc = GetCertFields(&fields, issuer, nullptr)) return rc;
  return CheckBrandNames(fields.subject, &subject.subject);
}

// The value is not copied here, so CheckBrandNames finishes its comparison before it destroys the
// name.
int FirstOrganisation(int *tag, ITEM *value, NameObject name) {
  void *v = nullptr;
  unsigned int len = 0;
  int rc = GetNameAVAByType(tag, &v, &len, nullptr, nullptr, AT_ORGANIZATION,
                            sizeof AT_ORGANIZATION, name, nullptr);
  if (rc) return rc;
  *value = ITEM{static_cast<unsigned char *>(v), len};
  return 0;
}

}  // namespace

// The subject's organisation must be the issuer's, or start with it followed by a colon. For an
// issuer "Acme", "Acme" and "Acme:Gold" pass and "AcmeBank" does not.
int CheckBrandNames(NameObject issuerSubject, const ITEM *subject) {
  if (!issuerSubject || !subject) return TK_NULL_ARGUMENT;
  NameObject name = nullptr;
  if (CreateNameFromDER(&name, subject, nullptr)) return TK_BAD_BRAND_NAME;
  int issuerTag = 0, subjectTag = 0;
  ITEM issuerValue{}, subjectValue{};
  int rc = FirstOrganisation(&issuerTag, &issuerValue, issuerSubject);
  if (!rc) rc = FirstOrganisation(&subjectTag, &subjectValue, name);
  bool same = false;
  // String tags must be equal, as no conversion between string types is made. The length test
  // comes first so that the comparison and the look at the next byte stay inside the subject's
  // value.
  if (!rc && issuerTag == subjectTag && subjectValue.len >= issuerValue.len &&
      T_memcmp(subjectValue.data, issuerValue.data, issuerValue.len) == 0) {
    // The brand itself, or the brand and ':' and more.
    same = subjectValue.len == issuerValue.len || subjectValue.data[issuerValue.len] == ':';
  }
  DestroyNameObject(&name);
  // A missing organisation on either side ends here too, because a failed lookup leaves same
  // false.
  return same ? 0 : TK_BAD_BRAND_NAME;
}

int CheckCertificateType(int *ok, CertObject issuer, const CERT_INFO *subject) {
  if (!ok) return TK_NULL_ARGUMENT;
  *ok = 0;
  CERTIFICATE_TYPE_FLAGS issuerType{}, subjectType{};
  UINT4 critical = 0;
  if (int rc = CertCertificateType(&issuerType, &critical, issuer)) return rc;
  if (!critical || !IsValidCertType(&issuerType)) return 0;
  // Without a subject the question is only whether the issuer carries a valid, critical type.
  if (!subject) {
    *ok = 1;
    return 0;
  }
  ExtensionsOwner exts;
  if (int rc = ExtensionsOf(&exts, *subject)) return rc;
  if (int rc = ListCertificateType(&subjectType, &critical, exts.h)) return rc;
  if (!critical || !IsValidCertType(&subjectType)) return 0;
  bool I[10], S[10];
  Flags(I, issuerType);
  Flags(S, subjectType);

  // End entities under their direct CAs: card under cca, mer under mca, acq or pgwy under pca.
  bool brandThenLevel = (S[0] && I[3]) || (S[1] && I[4]) || (I[5] && (S[9] || S[2]));
  if (!brandThenLevel) {
    if (I[0] || I[1] || I[2] || I[9]) {
      *ok = 1;
      return 0;
    }
    // The CA levels: gca may issue cca, mca and pca, and bca may issue those and gca.
    brandThenLevel = (I[6] && (S[3] || S[4] || S[5])) || (I[7] && (S[3] || S[4] || S[5] || S[6]));
  }
  if (brandThenLevel) {
    // A mismatch is returned as an error code and does not merely leave *ok at 0. A subject with
    // the bca flag is not compared.
    if (!S[7]) {
      if (int rc = BrandNames(issuer, *subject)) return rc;
    }
    return LevelAllows(ok, S, exts.h);
  }
  // A root over a brand CA has its level checked but no brand comparison.
  if (I[8] && S[7]) return LevelAllows(ok, S, exts.h);
  // A certificate of its own kind: a root and its own certificate.
  CERT_INFO *issuerInfo = nullptr;
  if (int rc = GetCertInfo(&issuerInfo, issuer, nullptr)) return rc;
  bool equal = T_ItemEqual(&issuerInfo->subject, &subject->subject) != 0;
  // All ten flags must agree; the loop stops at the first difference.
  for (int i = 0; i < 10 && equal; i++) equal = I[i] == S[i];
  *ok = equal ? 1 : 0;
  return 0;
}

// Runs the checks in a fixed order and returns a separate code for each failed one, so the first
// failure decides what the caller sees. *ok becomes 1 only after all have passed.
int CheckBasicExtensions(int *ok, CertObject issuer, const CERT_INFO *subject,
                         ExtensionsListObject subjectExtensions) {
  if (!ok || !subject) return TK_NULL_ARGUMENT;
  *ok = 0;
  int pass = 0;
  // Null extensions skip only the authority key identifier check; the later ones still run.
  if (subjectExtensions) {
    if (int rc = CheckAuthorityKeyID(&pass, issuer, subjectExtensions, nullptr)) return rc;
    if (!pass) return TK_BAD_AUTHORITY_KEY_ID;
  }
  if (int rc = CheckBasicConstraint(&pass, issuer, subjectExtensions, 0, 0)) return rc;
  if (!pass) return TK_NOT_BASIC_CONSTRAINTS;
  if (int rc = CheckCertificateType(&pass, issuer, subject)) return rc;
  if (!pass) return TK_BAD_CERT_TYPE;
  if (int rc = CheckValidityAndPrivateKeyUsage(&pass, issuer, subject, nullptr)) return rc;
  if (!pass) return TK_BAD_PRIVATE_KEY_USAGE_PERIOD;
  if (int rc = CheckKeyUsages(&pass, issuer, subject, subjectExtensions)) return rc;
  if (!pass) return TK_BAD_KEY_USAGE;
  *ok = 1;
  return 0;
}

// The subject must be no CA, with critical basicConstraints and certificate type. An extension
// that cannot be read gives the same code as one with a wrong value.
int CheckDigitalSignatureCert(int *ok, CertObject issuer, const CERT_INFO *subject) {
  if (!ok || !subject) return TK_NULL_ARGUMENT;
  *ok = 0;
  ExtensionsOwner exts;
  if (int rc = ExtensionsOf(&exts, *subject)) return rc;
  BASIC_CONSTRAINTS bc{};
  UINT4 critical = 0;
  if (ListBasicConstraints(&bc, &critical, exts.h) || !critical || bc.cA)
    return TK_NOT_BASIC_CONSTRAINTS;
  CERTIFICATE_TYPE_FLAGS type{};
  if (ListCertificateType(&type, &critical, exts.h) || !critical || type.bca || type.rca)
    return TK_BAD_CERT_TYPE;
  return CheckBasicExtensions(ok, issuer, subject, exts.h);
}

int CheckDataKeyEnciphermentCert(int *ok, CertObject issuer, const CERT_INFO *subject) {
  if (!ok || !subject) return TK_NULL_ARGUMENT;
  *ok = 0;
  ExtensionsOwner exts;
  if (int rc = ExtensionsOf(&exts, *subject)) return rc;
  BASIC_CONSTRAINTS bc{};
  UINT4 critical = 0;
  if (ListBasicConstraints(&bc, &critical, exts.h) || bc.cA) return TK_NOT_BASIC_CONSTRAINTS;
  CERTIFICATE_TYPE_FLAGS type{};
  // Criticality of the type is not tested here; CheckCertificateType does that through
  // CheckBasicExtensions.
  if (ListCertificateType(&type, &critical, exts.h) || type.card || type.gca || type.bca ||
      type.rca)
    return TK_BAD_CERT_TYPE;
  // The tunneling extension must be present and must not be critical.
  ExtensionObject tunneling = nullptr;
  if (FindInList(&tunneling, exts.h, V10_TUNNELING_OID, sizeof V10_TUNNELING_OID))
    return TK_BAD_CRL_EXTENSIONS;
  UINT4 tunnelingCritical = 0;
  if (int rc = GetExtensionParts(nullptr, nullptr, &tunnelingCritical, tunneling)) return rc;
  if (tunnelingCritical) return TK_CRITICAL_TUNNELING;
  return CheckBasicExtensions(ok, issuer, subject, exts.h);
}

int SETValidateCRLInfo(const CRL_INFO *crl, CertObject issuer) {
  if (!crl) return TK_NULL_ARGUMENT;
  ExtensionsOwner exts;
  if (int rc = CreateExtensionsListFromBER(&exts.h, &crl->crlExtensions)) return rc;
  unsigned int count = 0;
  ExtensionObject number = nullptr;
  // Exactly two extensions are accepted. One must be the CRL number, which leaves one place for
  // the authorityKeyIdentifier tested next, so an extra extension fails even if it is not
  // critical.
  if (GetExtensionsListCount(&count, exts.h) || count != 2 ||
      FindInList(&number, exts.h, CRL_NUMBER_OID, sizeof CRL_NUMBER_OID))
    return TK_BAD_CRL_EXTENSIONS;
  int ok = 0;
  if (int rc = CheckAuthorityKeyID(&ok, issuer, exts.h, nullptr)) return rc;
  if (!ok) return TK_BAD_AUTHORITY_KEY_ID;
  // A code from this check is passed on unchanged, which lets a caller such as
  // SETIssuerChainAndKeys tolerate one particular outcome.
  if (int rc = CheckCRLIssuerPrivateKeyUsage(&ok, crl, issuer)) return rc;
  return ok ? 0 : TK_BAD_PRIVATE_KEY_USAGE_PERIOD;
}
