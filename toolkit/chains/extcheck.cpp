// Extension checks of a certificate against its issuer: basic constraints,
// key usages, validity and private-key usage periods, the authority key
// identifier, and the time comparison between seconds and GeneralizedTime.
#include "toolkit/chains/extcheck.h"

#include "common/caldate.h"
#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/chain.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"

namespace {

// Context text that PromoteError gets with each authority key identifier failure.
const char kAKI[] = "Validating Authority Key Id extension";

// In the pattern 1 means the usage must be set and 0 that it must be clear; other values, such as
// the 2 CheckBasicConstraint uses, accept both.
bool FirstSevenMatch(const KeyUsagePattern &p, const KEY_USAGE_FLAGS &u) {
  const UINT4 pattern[] = {p.digitalSignature, p.nonRepudiation, p.keyEncipherment,
                           p.dataEncipherment, p.keyAgreement,   p.keyCertSign,
                           p.cRLSign};
  // Must list the usages in the same order as pattern above, since the loop pairs them by index.
  const UINT4 usage[] = {u.digitalSignature, u.nonRepudiation, u.keyEncipherment,
                         u.dataEncipherment, u.keyAgreement,   u.keyCertSign,
                         u.cRLSign};
  for (unsigned int i = 0; i < 7; i++)
    if ((pattern[i] == 1 && !usage[i]) || (pattern[i] == 0 && usage[i])) return false;
  return true;
}

// A signing subject's own private-key usage period: both bounds set, in
// order, inside the issuer's period and inside both certificates'
// validity, so that the key signs only while its issuer vouches for it.
bool SubjectPeriodFits(const PRIVATE_KEY_USAGE_PERIOD &s, const PRIVATE_KEY_USAGE_PERIOD &i,
                       const CERT_INFO &issuer, const CERT_INFO &subject) {
  // An unset bound is refused before the comparisons, which need two real times.
  if (IsEmptyGTime(&s.notBefore) || IsEmptyGTime(&s.notAfter)) return false;
  return CompareGeneralizedTimes(&s.notBefore, &s.notAfter) <= 0 &&
         CompareGeneralizedTimes(&s.notBefore, &i.notBefore) >= 0 &&
         CompareGeneralizedTimes(&s.notAfter, &i.notAfter) <= 0 &&
         CompareUTCToGeneralizedTime(issuer.notBefore, &s.notBefore) <= 0 &&
         CompareUTCToGeneralizedTime(issuer.notAfter, &s.notAfter) >= 0 &&
         CompareUTCToGeneralizedTime(subject.notBefore, &s.notBefore) <= 0 &&
         CompareUTCToGeneralizedTime(subject.notAfter, &s.notAfter) >= 0;
}

// The copy in out belongs to the caller, who frees it.
int CopyOut(ITEM *out, const unsigned char *data, unsigned int len) {
  const ITEM in{const_cast<unsigned char *>(data), len};
  return T_ItemAllocAndCopy(out, &in);
}

// The items are also reset, so a caller who frees them again after a failure does not free the
// same memory twice.
void FreeBoth(ITEM *a, ITEM *b) {
  T_free(a->data);
  T_free(b->data);
  *a = ITEM{};
  *b = ITEM{};
}

}  // namespace

// Returns 1, 0 or -1 as seconds is after, equal to or before time. A null time answers 1.
int CompareUTCToGeneralizedTime(UINT4 seconds, const GTIME *time) {
  if (!time) return 1;
  CALENDAR_TIME c{};
  SecondsToDate(&c, seconds);
  const UINT4 mine[] = {c.year, c.month, c.day, c.hour, c.minute, c.second};
  const UINT4 theirs[] = {time->year, time->month, time->day, time->hour, time->minute,
                          time->second};
  // The fields run from year to second, so the first difference decides.
  for (unsigned int i = 0; i < 6; i++) {
    if (mine[i] > theirs[i]) return 1;
    if (mine[i] < theirs[i]) return -1;
  }
  // seconds has no fraction, so at equal fields a time with one is the later: 12:00:05 against
  // 12:00:05.5 gives -1.
  return time->fraction ? -1 : 0;
}

// Returns 1 for a match and 0 otherwise, null arguments included, so a missing pattern does not
// pass as a match.
int ValidateKeyUsage(const KeyUsagePattern *pattern, const KEY_USAGE_FLAGS *usage) {
  if (!pattern || !usage) return 0;
  return FirstSevenMatch(*pattern, *usage) ? 1 : 0;
}

int CertKeyUsageOK(int *ok, CertObject cert, const KeyUsagePattern *pattern) {
  if (!ok || !pattern) return TK_NULL_ARGUMENT;
  *ok = 0;
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  if (int rc = CertKeyUsage(&usage, &critical, cert)) return rc;
  // Key usage must be marked critical here; otherwise the call fails with a code instead of just
  // leaving ok at 0.
  if (!critical) return TK_CERT_CHAIN;
  *ok = ValidateKeyUsage(pattern, &usage);
  return 0;
}

// Return 0 with ok at 0 means the certificate was examined and does not qualify; a nonzero return
// means it could not be examined. With pathMode 0 the path length is compared with that of the
// second extension list, otherwise with depth.
int CheckBasicConstraint(int *ok, CertObject cert, ExtensionsListObject second, UINT4 pathMode,
                         UINT4 depth) {
  if (!ok) return TK_NULL_ARGUMENT;
  *ok = 0;
  BASIC_CONSTRAINTS bc{}, other{};
  UINT4 critical = 0, otherCritical = 0;
  if (int rc = CertBasicConstraints(&bc, &critical, cert)) return rc;
  if (second) {
    if (int rc = ListBasicConstraints(&other, &otherCritical, second)) return rc;
  }
  // The certificate must be a CA with critical basic constraints; the second list's must be
  // critical too, but need not say CA.
  if (!critical || (second && !otherCritical) || !bc.cA) return 0;
  // keyCertSign is required, cRLSign may be either, and the other five stay 0 and so must be
  // clear: a CA key that also signs data is refused.
  KeyUsagePattern caUsage{};
  caUsage.keyCertSign = 1;
  caUsage.cRLSign = 2;
  int usageOk = 0;
  if (int rc = CertKeyUsageOK(&usageOk, cert, &caUsage)) return rc;
  if (!usageOk) return 0;
  // An absent path length constrains nothing (RFC 5280 4.2.1.9).
  bool path;
  // A CA below must have a strictly smaller path length than the one above: under 2, a length of 1
  // passes, while 2 or no length at all fails.
  if (pathMode == 0) {
    path = !second || !other.cA || !bc.pathLenPresent ||
           (other.pathLenPresent && other.pathLenConstraint < bc.pathLenConstraint);
  } else {
    // A path length of 0 allows depth 1, and each further step allows one more. The sum is widened
    // first, because the largest 32-bit length plus 1 would wrap to 0 and refuse every real depth.
    path = !bc.pathLenPresent || static_cast<unsigned long long>(bc.pathLenConstraint) + 1 >= depth;
  }
  *ok = path ? 1 : 0;
  return 0;
}

int CheckKeyUsages(int *ok, CertObject, const CERT_INFO *info, ExtensionsListObject extensions) {
  if (!ok) return TK_NULL_ARGUMENT;
  *ok = 0;
  ExtensionsOwner own;
  // Holds the list decoded from info until return; a list passed in by the caller is used as it is
  // and stays the caller's.
  if (!extensions) {
    if (!info) return TK_NULL_ARGUMENT;
    if (int rc = ExtensionsOf(&own, *info)) return rc;
    extensions = own.h;
  }
  KEY_USAGE_FLAGS u{};
  UINT4 critical = 0;
  if (int rc = ListKeyUsage(&u, &critical, extensions)) return rc;
  // The key must serve one purpose: CA signing, encryption or plain signature. digitalSignature
  // with keyEncipherment fits none of the three, and neither does keyAgreement alone, so ok stays
  // 0.
  const bool ca = (u.keyCertSign || u.cRLSign) && !u.digitalSignature && !u.keyEncipherment &&
                  !u.dataEncipherment && !u.keyAgreement;
  const bool encryption = (u.keyEncipherment || u.dataEncipherment) && !u.digitalSignature &&
                          !u.nonRepudiation && !u.keyAgreement && !u.keyCertSign && !u.cRLSign;
  const bool signature = u.digitalSignature && !u.nonRepudiation && !u.keyEncipherment &&
                         !u.dataEncipherment && !u.keyAgreement && !u.keyCertSign && !u.cRLSign;
  *ok = ca || encryption || signature ? 1 : 0;
  return 0;
}

int CheckValidityAndPrivateKeyUsage(int *ok, CertObject issuer, const CERT_INFO *subject,
                                    ERROR_CTX *) {
  if (!ok || !subject) return TK_NULL_ARGUMENT;
  *ok = 0;
  CERT_INFO *issuerInfo = nullptr;
  if (int rc = GetCertInfo(&issuerInfo, issuer, nullptr)) return rc;
  // The subject's validity must lie inside the issuer's; equal bounds pass.
  if (subject->notBefore < issuerInfo->notBefore || subject->notAfter > issuerInfo->notAfter)
    return TK_END_BEFORE_START;
  ExtensionsOwner subjectExts;
  if (int rc = ExtensionsOf(&subjectExts, *subject)) return rc;
  KEY_USAGE_FLAGS u{};
  UINT4 critical = 0;
  if (int rc = ListKeyUsage(&u, &critical, subjectExts.h)) return rc;
  PRIVATE_KEY_USAGE_PERIOD issuerPeriod{}, subjectPeriod{};
  int rc = CertPrivateKeyUsagePeriod(&issuerPeriod, &critical, issuer);
  if (rc == TK_NOT_FOUND) return TK_BAD_PRIVATE_KEY_USAGE_PERIOD;
  if (rc) return rc;
  // The subject certificate must begin while the issuer's private key was in its usage period. The
  // extension must not be critical, unlike key usage and basic constraints in this file.
  if (critical || !WithinPeriod(subject->notBefore, issuerPeriod))
    return TK_BAD_PRIVATE_KEY_USAGE_PERIOD;
  rc = ListPrivateKeyUsagePeriod(&subjectPeriod, &critical, subjectExts.h);
  if (rc == TK_NOT_FOUND) {
    // Without its own period only a pure key-transport key passes.
    if (!u.keyEncipherment || u.digitalSignature || u.nonRepudiation || u.keyAgreement ||
        u.keyCertSign)
      return TK_NOT_FOUND;
    *ok = 1;
    return 0;
  }
  if (rc) return rc;
  // An encryption key that carries a private-key usage period is turned down without an error: ok
  // stays 0.
  if (u.keyEncipherment || u.dataEncipherment) return 0;
  // What remains is a signing key, whose period must fit the issuer's period and both validities.
  if (critical || !SubjectPeriodFits(subjectPeriod, issuerPeriod, *issuerInfo, *subject))
    return TK_BAD_PRIVATE_KEY_USAGE_PERIOD;
  *ok = 1;
  return 0;
}

// Passes when the identifier is not critical and names both the issuer certificate's own issuer
// and its serial number. Returning 0 with ok at 0 means it was read but does not match.
int CheckAuthorityKeyID(int *ok, CertObject issuer, ExtensionsListObject subjectExtensions,
                        ERROR_CTX *errorCtx) {
  if (!ok) return TK_NULL_ARGUMENT;
  *ok = 0;
  ExtensionObject ext = nullptr;
  int rc = FindInList(&ext, subjectExtensions, AUTHORITY_ID_OID, sizeof AUTHORITY_ID_OID);
  if (rc == TK_NOT_FOUND) {
    // Only a SET root names no authority.
    CERTIFICATE_TYPE_FLAGS type{};
    UINT4 critical = 0;
    rc = ListCertificateType(&type, &critical, subjectExtensions);
    if (!rc && type.rca) {
      *ok = 1;
      return 0;
    }
    // If the certificate type was read and is not a root, rc is 0, so the missing identifier
    // itself becomes the error.
    return PromoteError(kAKI, rc ? rc : TK_BAD_AUTHORITY_KEY_ID, TK_BAD_AUTHORITY_KEY_ID,
                        errorCtx);
  }
  if (rc) return PromoteError(kAKI, rc, TK_BAD_AUTHORITY_KEY_ID, errorCtx);
  CERT_INFO *issuerInfo = nullptr;
  if ((rc = GetCertInfo(&issuerInfo, issuer, nullptr)))
    return PromoteError(kAKI, rc, TK_BAD_AUTHORITY_KEY_ID, errorCtx);
  AUTHORITY_KEY_ID aki{};
  UINT4 critical = 0;
  if ((rc = GetAuthorityIDExtension(&aki, &critical, ext, nullptr)))
    return PromoteError(kAKI, rc, TK_BAD_AUTHORITY_KEY_ID, errorCtx);
  bool named = false;
  // One matching directory name is enough; the loop also ends at the first name that cannot be
  // encoded.
  for (unsigned int i = 0; i < aki.issuerCount && !named && !rc; i++) {
    const GENERAL_NAME &g = aki.authorityCertIssuer[i];
    if (g.choice != GN_DIRECTORY_NAME || !g.directoryName) continue;
    ITEM der{};
    rc = GetNameDER(&der.data, &der.len, g.directoryName, nullptr);
    // Compared byte for byte with the issuer field of the issuer certificate, not its subject: the
    // identifier points at that certificate by its issuer and serial.
    named = !rc && T_ItemEqual(&der, &issuerInfo->issuer);
  }
  const bool serial = T_ItemEqual(&aki.authorityCertSerialNumber, &issuerInfo->serialNumber);
  // Freed after the last use of aki and before rc is tested, so a failed name encoding does not
  // leak it.
  FreeAuthorityKeyID(&aki);
  if (rc) return PromoteError(kAKI, rc, TK_BAD_AUTHORITY_KEY_ID, errorCtx);
  *ok = !critical && serial && named ? 1 : 0;
  return 0;
}

// Gives copies that the caller frees. A missing extension returns the lookup's code as it is, so
// callers can tell absence from a bad identifier.
int GetAuthorityKeyIDAlloc(ITEM *issuerName, ITEM *serial, ExtensionsListObject extensions,
                           ERROR_CTX *errorCtx) {
  if (!issuerName || !serial) return TK_NULL_ARGUMENT;
  *issuerName = ITEM{};
  *serial = ITEM{};
  ExtensionObject ext = nullptr;
  if (int rc = FindInList(&ext, extensions, AUTHORITY_ID_OID, sizeof AUTHORITY_ID_OID)) return rc;
  AUTHORITY_KEY_ID aki{};
  UINT4 critical = 0;
  if (int rc = GetAuthorityIDExtension(&aki, &critical, ext, nullptr))
    return PromoteError(kAKI, rc, TK_BAD_AUTHORITY_KEY_ID, errorCtx);
  // Stands as the result when the loop finds no directory name.
  int rc = TK_BAD_AUTHORITY_KEY_ID;
  for (unsigned int i = 0; i < aki.issuerCount; i++) {
    const GENERAL_NAME &g = aki.authorityCertIssuer[i];
    if (g.choice != GN_DIRECTORY_NAME || !g.directoryName) continue;
    ITEM der{};
    rc = GetNameDER(&der.data, &der.len, g.directoryName, errorCtx);
    if (!rc) rc = CopyOut(issuerName, der.data, der.len);
    // The serial is optional: without one the call succeeds and serial stays empty.
    if (!rc && aki.authorityCertSerialNumber.len)
      rc = CopyOut(serial, aki.authorityCertSerialNumber.data, aki.authorityCertSerialNumber.len);
    // The first directory name decides, even if encoding or copying it failed.
    break;
  }
  FreeAuthorityKeyID(&aki);
  // The name may have been copied before the serial failed; both are released so that a failed
  // call leaves the caller nothing to free.
  if (rc) FreeBoth(issuerName, serial);
  return rc;
}

int GetAuthorityKeyIDFromCertObjectAlloc(ITEM *issuerName, ITEM *serial, CertObject cert,
                                         ERROR_CTX *errorCtx) {
  if (!issuerName || !serial) return TK_NULL_ARGUMENT;
  *issuerName = ITEM{};
  *serial = ITEM{};
  CERTIFICATE_TYPE_FLAGS type{};
  UINT4 critical = 0;
  // Any failure here, a missing extension included, is reported as a bad certificate type.
  if (CertCertificateType(&type, &critical, cert)) return TK_BAD_CERT_TYPE;
  if (!type.rca) {
    CERT_FIELDS fields;
    if (int rc = GetCertFields(&fields, cert, errorCtx)) return rc;
    return GetAuthorityKeyIDAlloc(issuerName, serial, fields.extensions, errorCtx);
  }
  // A root is its own authority.
  CERT_INFO *info = nullptr;
  // The root's own issuer name and serial stand in for the extension, in the same form
  // GetAuthorityKeyIDAlloc gives.
  int rc = GetCertInfo(&info, cert, errorCtx);
  if (!rc) rc = CopyOut(issuerName, info->issuer.data, info->issuer.len);
  if (!rc) rc = CopyOut(serial, info->serialNumber.data, info->serialNumber.len);
  if (rc) FreeBoth(issuerName, serial);
  return rc;
}

// Checks both the present time and the CRL's thisUpdate against the issuer's private-key usage
// period. The two fail differently: the first with an error code, the second by leaving ok at 0.
int CheckCRLIssuerPrivateKeyUsage(int *ok, const CRL_INFO *crl, CertObject issuer) {
  if (!ok || !crl) return TK_NULL_ARGUMENT;
  *ok = 0;
  KEY_USAGE_FLAGS u{};
  UINT4 critical = 0;
  int rc = CertKeyUsage(&u, &critical, issuer);
  // No key usage extension counts the same as one without cRLSign: the issuer must be expressly
  // allowed to sign CRLs.
  if (rc == TK_NOT_FOUND || (!rc && !u.cRLSign)) return TK_BAD_KEY_USAGE;
  if (rc) return rc;
  PRIVATE_KEY_USAGE_PERIOD period{};
  rc = CertPrivateKeyUsagePeriod(&period, &critical, issuer);
  // The usage period is required, so its absence is an error rather than an unlimited period.
  if (rc == TK_NOT_FOUND) return TK_BAD_PRIVATE_KEY_USAGE_PERIOD;
  if (rc) return rc;
  if (!WithinPeriod(T_time(nullptr), period)) return TK_ISSUER_KEY_PERIOD_OVER;
  *ok = WithinPeriod(crl->thisUpdate, period) ? 1 : 0;
  return 0;
}
