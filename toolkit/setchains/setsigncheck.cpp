// Checks before signing in a SET hierarchy, and the SET rules on a signer.
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/setchains/setchain.h"
#include "toolkit/setchains/setcheck.h"
#include "toolkit/setchains/setsigncheck.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/x509/fields.h"

namespace {

// X.509 allows an extension once per certificate. This runs ahead of the rules that read
// extensions, since they each expect a single instance.
int NoDuplicates(CertObject cert) {
  int duplicate = 0;
  if (int rc = HasDuplicateExtensions(&duplicate, cert, nullptr)) return rc;
  return duplicate ? TK_CERT_CHAIN : 0;
}

// The signer's own rules.
int SignerRules(CertObject signer) {
  // The order of the tests decides which code is returned when several rules fail. critical is
  // reused by each read, so it must be tested before the next one overwrites it.
  if (int rc = NoDuplicates(signer)) return rc;
  KEY_USAGE_FLAGS u{};
  UINT4 critical = 0;
  int rc = CertKeyUsage(&u, &critical, signer);
  if (rc == TK_NOT_FOUND) return TK_BAD_CERT_TYPE;
  if (rc) return rc;
  // The usage must be digitalSignature and nothing else: adding nonRepudiation, for instance,
  // already fails.
  if (!critical || !u.digitalSignature || u.nonRepudiation || u.keyEncipherment ||
      u.dataEncipherment || u.keyAgreement || u.keyCertSign || u.cRLSign || u.encipherOnly ||
      u.decipherOnly)
    return TK_BAD_KEY_USAGE;
  BASIC_CONSTRAINTS bc{};
  rc = CertBasicConstraints(&bc, &critical, signer);
  if (rc == TK_NOT_FOUND || (!rc && (!critical || bc.cA))) return TK_NOT_BASIC_CONSTRAINTS;
  if (rc) return rc;
  PRIVATE_KEY_USAGE_PERIOD period{};
  rc = CertPrivateKeyUsagePeriod(&period, &critical, signer);
  if (rc == TK_NOT_FOUND) return TK_NO_SIGNER_KEY_PERIOD;
  if (rc) return rc;
  // Here the sense is reversed: the period must be present but not critical, unlike keyUsage and
  // basicConstraints above.
  return critical ? TK_BAD_PRIVATE_KEY_USAGE_PERIOD : 0;
}

// What the signer's issuer vouches for.
int IssuerRules(CertObject issuer, CertObject signer) {
  if (int rc = NoDuplicates(issuer)) return rc;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, signer, nullptr)) return rc;
  ExtensionsOwner exts;
  if (int rc = ExtensionsOf(&exts, *info)) return rc;
  int ok = 0;
  if (int rc = CheckAuthorityKeyID(&ok, issuer, exts.h, nullptr)) return rc;
  if (!ok) return TK_BAD_AUTHORITY_KEY_ID;
  int rc = CheckValidityAndPrivateKeyUsage(&ok, issuer, info, nullptr);
  // A part that the validity check cannot find is reported as a bad certificate type, not as a bad
  // period.
  if (rc == TK_NOT_FOUND) return TK_BAD_CERT_TYPE;
  if (rc) return rc;
  if (!ok) return TK_BAD_PRIVATE_KEY_USAGE_PERIOD;
  CERTIFICATE_TYPE_FLAGS type{};
  UINT4 critical = 0;
  // An unreadable or missing type ends the test at once, so the flags are examined only after a
  // successful read.
  if (CertCertificateType(&type, &critical, signer) || !critical || !IsValidCertType(&type))
    return TK_BAD_CERT_TYPE;
  CERT_FIELDS issuerFields;
  if ((rc = GetCertFields(&issuerFields, issuer, nullptr))) return rc;
  // With an issuer organisation "Brand", a subject with "Brand" or "Brand:Bank" passes and one
  // with "Brandx" gives 346.
  return CheckBrandNames(issuerFields.subject, &info->subject);
}

}  // namespace

int SETValidCertToBeSigned(int *ok, CertObject issuer, CertObject subject) {
  if (!ok) return TK_NULL_ARGUMENT;
  *ok = 0;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, subject, nullptr)) return rc;
  int number = 0;
  // Only a recognised DSA signature is refused here; an identifier that cannot be resolved goes on
  // to the later checks.
  if (!GetSignatureTypeFromID(&number, &info->signature, nullptr) && number == SIG_DSA_SHA1)
    return TK_DSA_SHA1_IN_SET_PATH;
  BASIC_CONSTRAINTS bc{};
  UINT4 critical = 0;
  int rc = CertBasicConstraints(&bc, &critical, issuer);
  if (rc == TK_NOT_FOUND || (!rc && (!critical || !bc.cA))) return TK_NOT_BASIC_CONSTRAINTS;
  if (rc) return rc;
  PRIVATE_KEY_USAGE_PERIOD period{};
  rc = CertPrivateKeyUsagePeriod(&period, &critical, issuer);
  // An issuer without a private-key period is refused in the same way as one whose period does not
  // cover the current time.
  if (rc == TK_NOT_FOUND || (!rc && !WithinPeriod(T_time(nullptr), period)))
    return TK_ISSUER_KEY_PERIOD_OVER;
  if (rc) return rc;
  KEY_USAGE_FLAGS u{};
  rc = CertKeyUsage(&u, &critical, subject);
  if (rc == TK_NOT_FOUND || (!rc && !critical)) return TK_BAD_KEY_USAGE;
  if (rc) return rc;
  if (!u.keyCertSign && !u.cRLSign) {
    // digitalSignature is tested first, so it decides even when encipherment bits are set too. An
    // encryption certificate needs both encipherment bits; keyEncipherment alone is refused.
    if (u.digitalSignature) return CheckDigitalSignatureCert(ok, issuer, info);
    if (u.keyEncipherment && u.dataEncipherment) return CheckDataKeyEnciphermentCert(ok, issuer, info);
    return TK_BAD_KEY_USAGE;
  }
  if (u.cRLSign) {
    // This can return 0 with *ok 0, so callers must read both. After a pass *ok is cleared again,
    // so that the CRL rules alone cannot count as the final result.
    if ((rc = SETCRLSigningCertRules(ok, subject)) || !*ok) return rc;
    *ok = 0;
  }
  // A subject with both signing bits has to pass the CRL-signing rules above and then these.
  if (u.keyCertSign) return IsCertSigningCert(ok, issuer, 0, info, 0, nullptr);
  return CheckBasicExtensions(ok, issuer, info, nullptr);
}

int CheckSignerYouSet(YouSetObject set, unsigned int index) {
  unsigned int count = 0;
  if (int rc = GetYouCertCount(&count, set, index)) return rc;
  CertObject signer = nullptr;
  if (int rc = GetYouCert(&signer, set, index, 0)) return rc;
  if (int rc = SignerRules(signer)) return rc;
  // With the signer alone in the chain there is no issuer to compare it with, so its own rules
  // decide.
  if (count < 2) return 0;
  CertObject issuer = nullptr;
  if (int rc = GetYouCert(&issuer, set, index, 1)) return rc;
  return IssuerRules(issuer, signer);
}
