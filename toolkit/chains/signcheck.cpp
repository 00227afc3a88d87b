// Checks before signing (plain X.509).
#include "toolkit/chains/signcheck.h"

#include "toolkit/algorithms/algid.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/x509/fields.h"

namespace {

// An extension that may be absent: *present tells, 298 is no failure.
int Optional(int rc, bool *present) {
  *present = rc == 0;
  return rc == TK_NOT_FOUND ? 0 : rc;
}

bool SignedWithDSA(const CERT_INFO &info) {
  int number = 0;
  if (GetSignatureTypeFromID(&number, &info.signature, nullptr)) return false;
  return number == SIG_DSA_SHA1 || number == SIG_PKIX_DSA_SHA1 || number == SIG_OIW_DSA_SHA1;
}

// A version 3 issuer must be a CA by whatever it says of itself.
int CheckIssuerIsCA(CertObject issuer, const CERT_INFO &info) {
  if (info.version != 2) return 0;
  BASIC_CONSTRAINTS bc;
  KEY_USAGE_FLAGS usage;
  UINT4 critical = 0;
  bool present = false;
  if (int rc = Optional(CertBasicConstraints(&bc, &critical, issuer), &present)) return rc;
  if (present && !bc.cA) return TK_NOT_BASIC_CONSTRAINTS;
  if (int rc = Optional(CertKeyUsage(&usage, &critical, issuer), &present)) return rc;
  if (present && !usage.keyCertSign) return TK_BAD_KEY_USAGE;
  return 0;
}

int CheckSubjectExtensions(CertObject subject, const CERT_INFO &info) {
  if (info.version != 2) return 0;
  ExtensionsOwner exts;
  if (int rc = ExtensionsOf(&exts, info)) return rc;
  unsigned int count = 0;
  if (int rc = GetExtensionsListCount(&count, exts.list)) return rc;
  if (count == 0) return TK_VERSION_MISMATCH;
  if (!SignedWithDSA(info)) return 0;
  // A DSA key signs only: no usage that needs encryption or agreement.
  KEY_USAGE_FLAGS usage;
  UINT4 critical = 0;
  bool present = false;
  if (int rc = Optional(CertKeyUsage(&usage, &critical, subject), &present)) return rc;
  if (present && (usage.nonRepudiation || usage.keyEncipherment || usage.dataEncipherment ||
                  usage.keyAgreement)) {
    return TK_BAD_KEY_USAGE;
  }
  return 0;
}

// RFC 5280 6.1.4 (l), (m): below an issuer with a path length, a CA subject
// needs a smaller one; a self-issued subject may keep the same.
int CheckPathLength(CertObject issuer, const CERT_INFO &issuerInfo, CertObject subject,
                    const CERT_INFO &info) {
  BASIC_CONSTRAINTS issuerBC, bc;
  UINT4 critical = 0;
  bool present = false;
  if (int rc = Optional(CertBasicConstraints(&issuerBC, &critical, issuer), &present)) return rc;
  if (!present || !issuerBC.pathLenPresent) return 0;
  if (int rc = Optional(CertBasicConstraints(&bc, &critical, subject), &present)) return rc;
  if (!present || !bc.cA) return 0;
  if (!bc.pathLenPresent || bc.pathLenConstraint > issuerBC.pathLenConstraint) {
    return TK_NOT_BASIC_CONSTRAINTS;
  }
  if (bc.pathLenConstraint < issuerBC.pathLenConstraint) return 0;
  bool selfIssued = T_ItemEqual(&info.issuer, &info.subject) &&
                    T_ItemEqual(&info.subject, &issuerInfo.subject);
  return selfIssued ? 0 : TK_NOT_BASIC_CONSTRAINTS;
}

}  // namespace

int ValidateCertToBeSigned(CertObject issuer, CertObject subject, int checkValidity) {
  CERT_INFO *info = nullptr, *issuerInfo = nullptr;
  if (int rc = GetCertInfo(&info, subject, nullptr)) return rc;
  if (issuer) {
    if (int rc = GetCertInfo(&issuerInfo, issuer, nullptr)) return rc;
    if (int rc = CheckIssuerIsCA(issuer, *issuerInfo)) return rc;
  }
  if (int rc = CheckSubjectExtensions(subject, *info)) return rc;
  if (!issuer) return 0;
  if (int rc = CheckPathLength(issuer, *issuerInfo, subject, *info)) return rc;
  if (!checkValidity) return 0;
  // Certificate objects already refuse a validity that ends before it
  // begins; the rule stays for whatever record reaches here.
  if (info->notBefore > info->notAfter) return TK_END_BEFORE_START;
  if (info->notBefore < issuerInfo->notBefore || info->notAfter > issuerInfo->notAfter) {
    return TK_SUBJECT_OUTSIDE_ISSUER;
  }
  return 0;
}
