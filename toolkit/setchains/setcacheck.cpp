// The SET rules a CA certificate meets: one that signs certificates, one
// that signs CRLs, and the root.
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/setchains/setchain.h"
#include "toolkit/setchains/setcheck.h"

namespace {

// A rule that merely fails gives a false flag and status 0; what could not
// be read at all comes back.
bool Broken(int rc) {
  // Codes outside this list are taken by IsCertSigningCert as a failed rule in its validity and
  // certificate type checks, so a code that must stop the check has to be named here.
  return rc == TK_NO_MEMORY || rc == TK_BAD_ENCODING || rc == TK_BAD_CERT_ENCODING ||
         rc == TK_CANCELLED || rc == TK_NULL_ARGUMENT;
}

int Warn(const char *context, int code, ERROR_CTX *errorCtx) {
  return WarningIgnoreError(context, code, errorCtx);
}

// No usage but the CA ones (keyEncipherment and cRLSign allowed).
bool OnlyCAUsage(const KEY_USAGE_FLAGS &u) {
  return !u.digitalSignature && !u.nonRepudiation && !u.dataEncipherment && !u.keyAgreement;
}

// Path length of a child under the CA for a certificate about to be signed.
int ChildPathFits(bool *fits, const BASIC_CONSTRAINTS &ca, const CERT_INFO &caInfo,
                  ExtensionsListObject childExts, const CERT_INFO &child, ERROR_CTX *errorCtx) {
  BASIC_CONSTRAINTS bc{};
  UINT4 critical = 0;
  if (int rc = ListBasicConstraints(&bc, &critical, childExts))
    return PromoteError("Searching for subject's Key Usage extension", rc,
                        TK_NOT_BASIC_CONSTRAINTS, errorCtx);
  // A child that is not a CA, or a CA without a limit, leaves no lengths to compare.
  if (!bc.cA || !ca.pathLenPresent) {
    *fits = true;
    return 0;
  }
  // With a CA limit of 2, a child limit of 1 fits. A child CA that states no limit passes neither
  // this test nor the next and ends in the warning.
  if (bc.pathLenPresent && bc.pathLenConstraint < ca.pathLenConstraint) {
    *fits = true;
    return 0;
  }
  if (bc.pathLenPresent && bc.pathLenConstraint == ca.pathLenConstraint &&
      T_ItemEqual(&child.issuer, &caInfo.subject)) {
    *fits = true;
    return 0;
  }
  *fits = false;
  return Warn("Basic Constraint maxium path lenght is greater than CA's", TK_NOT_BASIC_CONSTRAINTS,
              errorCtx);
}

}  // namespace

// Failed rules are collected in pass while the check goes on; unreadable data or an authority key
// mismatch returns a status at once, with *ok still 0. Without a child only the CA's own
// extensions count and, in mode 1, its path length against depth. With a child the pair is
// compared as well, the path length by ChildPathFits unless mode is 1.
int IsCertSigningCert(int *ok, CertObject issuerCert, unsigned int depth, const CERT_INFO *child,
                      UINT4 mode, ERROR_CTX *errorCtx) {
  if (!ok) return TK_NULL_ARGUMENT;
  *ok = 0;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, issuerCert, errorCtx)) return rc;
  KEY_USAGE_FLAGS usage{};
  UINT4 usageCritical = 0;
  int rc = CertKeyUsage(&usage, &usageCritical, issuerCert);
  if (rc) return PromoteError("Searching for CA's Key Usage extension", rc, TK_BAD_KEY_USAGE, errorCtx);
  BASIC_CONSTRAINTS bc{};
  UINT4 bcCritical = 0;
  rc = CertBasicConstraints(&bc, &bcCritical, issuerCert);
  if (rc)
    return PromoteError("Searching for CA's BasicConstraint extension", rc,
                        TK_NOT_BASIC_CONSTRAINTS, errorCtx);
  ExtensionsOwner childExts;
  if (child) {
    if ((rc = ExtensionsOf(&childExts, *child))) return rc;
  }

  bool pass = usage.keyCertSign && OnlyCAUsage(usage) && usageCritical;
  if (!bcCritical) {
    pass = false;
    if ((rc = Warn("Basic Constraint extension is not critical", TK_NOT_BASIC_CONSTRAINTS,
                   errorCtx)))
      return rc;
  }
  if (mode == 0 && child) {
    BASIC_CONSTRAINTS childBC{};
    UINT4 childCritical = 0;
    rc = ListBasicConstraints(&childBC, &childCritical, childExts.h);
    // A failed read is passed over here because ChildPathFits reads the same extension next and
    // returns the error.
    if (!rc && !childCritical) {
      pass = false;
      if ((rc = Warn("Basic Constraint extension is not critical", TK_NOT_BASIC_CONSTRAINTS,
                     errorCtx)))
        return rc;
    }
  }
  if (!bc.cA) pass = false;
  if (mode == 1) {
    // The sum is widened so that the largest 32-bit limit does not wrap to 0. A limit of 0 passes
    // at depth 1 and fails at depth 2.
    if (bc.pathLenPresent && static_cast<unsigned long long>(bc.pathLenConstraint) + 1 < depth)
      pass = false;
  } else if (child) {
    bool fits = false;
    if ((rc = ChildPathFits(&fits, bc, *info, childExts.h, *child, errorCtx))) return rc;
    if (!fits) pass = false;
  }
  if (!child) {
    *ok = pass ? 1 : 0;
    return 0;
  }

  int flag = 0;
  if ((rc = CheckAuthorityKeyID(&flag, issuerCert, childExts.h, errorCtx))) return rc;
  if (!flag) return TK_BAD_AUTHORITY_KEY_ID;
  rc = CheckValidityAndPrivateKeyUsage(&flag, issuerCert, child, errorCtx);
  if (rc && Broken(rc)) return rc;
  if (rc || !flag) pass = false;
  rc = CheckCertificateType(&flag, issuerCert, child);
  if (rc && Broken(rc)) return rc;
  if (rc || !flag) pass = false;
  *ok = pass ? 1 : 0;
  return 0;
}

int IsCRLSigningCert(int *ok, CertObject cert, const CERT_INFO *, ERROR_CTX *) {
  return SETCRLSigningCertRules(ok, cert);
}

// A failed rule returns 0 with *ok left at 0. Key usage and certificate type must be present;
// basic constraints and the private key usage period may be missing, but are checked when they are
// there.
int SETCRLSigningCertRules(int *ok, CertObject cert) {
  if (!ok) return TK_NULL_ARGUMENT;
  *ok = 0;
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  int rc = CertKeyUsage(&usage, &critical, cert);
  if (rc == TK_NOT_FOUND) return 0;
  if (rc) return rc;
  if (!critical || !usage.cRLSign || !OnlyCAUsage(usage)) return 0;
  BASIC_CONSTRAINTS bc{};
  rc = CertBasicConstraints(&bc, &critical, cert);
  if (rc && rc != TK_NOT_FOUND) return rc;
  const bool bcPresent = rc == 0;
  if (bcPresent && !critical) return 0;
  // The two must agree. A CRL-only signer without basic constraints passes, both sides being
  // false; keyCertSign without cA, or cA without keyCertSign, is refused.
  if ((usage.keyCertSign != 0) != (bcPresent && bc.cA)) return 0;
  PRIVATE_KEY_USAGE_PERIOD period{};
  rc = CertPrivateKeyUsagePeriod(&period, &critical, cert);
  if (rc && rc != TK_NOT_FOUND) return rc;
  // The reverse of the other extensions here: when present, this one must not be critical.
  if (!rc && critical) return 0;
  CERTIFICATE_TYPE_FLAGS type{};
  rc = CertCertificateType(&type, &critical, cert);
  if (rc == TK_NOT_FOUND) return 0;
  if (rc) return rc;
  *ok = critical && (type.rca || type.bca || type.gca || type.pca) ? 1 : 0;
  return 0;
}

// Results come in two forms, and callers must test both: some broken rules return an error code,
// while a wrong set of usage bits, cA off or a wrong path length returns 0 with *ok 0.
int CheckRootExtensions(int *ok, CertObject rootCert, int requireCertType) {
  if (!ok) return TK_NULL_ARGUMENT;
  *ok = 0;
  int duplicate = 0;
  if (int rc = HasDuplicateExtensions(&duplicate, rootCert, nullptr)) return rc;
  if (duplicate) return TK_NOT_CERT_OBJECT;
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  if (int rc = CertKeyUsage(&usage, &critical, rootCert)) return rc;
  // Stricter than OnlyCAUsage: keyEncipherment is refused too, and both signing bits are needed.
  const bool exactUsage = usage.keyCertSign && usage.cRLSign && !usage.digitalSignature &&
                          !usage.nonRepudiation && !usage.keyEncipherment &&
                          !usage.dataEncipherment && !usage.keyAgreement;
  if (!exactUsage) return 0;
  if (!critical) return TK_BAD_KEY_USAGE;
  CERT_FIELDS fields;
  if (int rc = GetCertFields(&fields, rootCert, nullptr)) return rc;
  ExtensionObject hashedRootKey = nullptr;
  UINT4 hrkCritical = 0;
  // The order matters: GetExtensionParts runs only once FindInList has set hashedRootKey. A
  // missing, unreadable or non-critical extension gives the same code.
  if (FindInList(&hashedRootKey, fields.extensions, V10_HASHED_ROOT_KEY_OID,
                 sizeof V10_HASHED_ROOT_KEY_OID) ||
      GetExtensionParts(nullptr, nullptr, &hrkCritical, hashedRootKey) || !hrkCritical)
    return TK_HASHED_ROOT_KEY_NOT_SUPPORTED;
  BASIC_CONSTRAINTS bc{};
  if (int rc = CertBasicConstraints(&bc, &critical, rootCert)) return rc;
  UINT4 pathLength = 0;
  if (requireCertType) {
    CERTIFICATE_TYPE_FLAGS type{};
    if (CertCertificateType(&type, &critical, rootCert) || !critical || !IsValidCertType(&type) ||
        !type.rca)
      return TK_BAD_CERT_TYPE;
    // The root must state exactly this length: 3 when the certificate type is required, 0
    // otherwise. A root with 2 gets *ok 0 either way.
    pathLength = 3;
  }
  *ok = bc.cA && bc.pathLenPresent && bc.pathLenConstraint == pathLength ? 1 : 0;
  return 0;
}
