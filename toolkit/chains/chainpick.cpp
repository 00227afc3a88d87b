// Which stored certificates may stand in a chain where the builder wants
// them: an issuer must be a CA within its path length whose key verifies
// the certificate below (RFC 5280 6.1.3 (a)(1), 6.1.4 (k), (l), (m), (n)); a
// CRL signer must be allowed to sign CRLs and its key must verify the CRL
// (6.3.3 (f), (g)); no certificate may come round a second time.
#include <algorithm>

#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/chains/extcheckutil.h"

namespace {

// 0 and *present false without the extension.
int ReadBasicConstraints(BASIC_CONSTRAINTS *bc, bool *present, CertObject cert) {
  UINT4 critical = 0;
  int rc = CertBasicConstraints(bc, &critical, cert);
  *present = rc == 0;
  return rc == TK_NOT_FOUND ? 0 : rc;
}

// Why a candidate may not act, or null when it may.
const char *IssuerRefusal(CertObject cert, UINT4 flags, const ChainBuild &build) {
  BASIC_CONSTRAINTS bc{};
  bool bcPresent = false;
  KEY_USAGE_FLAGS usage{};
  bool usageKnown = false;
  if (ReadBasicConstraints(&bc, &bcPresent, cert) || ReadKeyUsage(&usage, &usageKnown, cert))
    return "issuer certificate extensions do not decode";
  // Certificates the caller stored as trusted (the configured ones) may be
  // old CAs without extensions.
  if (!(flags & DBASE_FROM_STORE)) {
    if (!bcPresent || !bc.cA) return "issuer certificate is not a CA";
    if (usageKnown && !usage.keyCertSign) return "issuer certificate may not sign certificates";
  }
  if (bcPresent && bc.cA && bc.pathLenPresent && build.intermediatesBelow > bc.pathLenConstraint)
    return "issuer certificate path length exceeded";
  return nullptr;
}

const char *Refusal(CertObject cert, UINT4 flags, const ChainBuild &build,
                    const SubjectStep &step, bool *refusedOAEP, ERROR_CTX *errorCtx,
                    A_SURRENDER_CTX *surrender, int *fatal) {
  CERT_INFO *info = nullptr;
  if (GetCertInfo(&info, cert, nullptr)) return "candidate certificate does not decode";
  PathMark mark{};
  if ((*fatal = MakePathMark(&mark, *info))) return nullptr;
  if (std::find(build.path.begin(), build.path.end(), mark) != build.path.end())
    return "certificate met again on its own chain (loop)";
  if (step.role == ChainRole::kMember) return nullptr;
  if (step.role == ChainRole::kIssuer) {
    if (const char *why = IssuerRefusal(cert, flags, build)) return why;
  } else {
    KEY_USAGE_FLAGS usage{};
    bool known = false;
    if (ReadKeyUsage(&usage, &known, cert)) return "signer certificate extensions do not decode";
    if (known && !usage.cRLSign) return "signer certificate may not sign CRLs";
  }
  // Without the certificate below, its signature is checked once the chain
  // is chosen. One the caller trusts is checked too: the trust is in that
  // certificate, not in whichever certificate carries its issuer's name.
  if (step.role == ChainRole::kIssuer && !step.child) return nullptr;
  if (SpkiIsOAEP(info->subjectPublicKeyInfo)) {
    *refusedOAEP = true;
    return "candidate key is for encryption only";
  }
  IssuerKey key;
  key.Set(info->subjectPublicKeyInfo);
  int rc = step.role == ChainRole::kIssuer
               ? VerifyCertWithKey(step.child, key, errorCtx, surrender)
               : VerifyCRLWithKey(step.crl, nullptr, key, errorCtx, surrender);
  if (rc == TK_NO_MEMORY || rc == TK_CANCELLED) {
    *fatal = rc;
    return nullptr;
  }
  if (rc) return step.role == ChainRole::kIssuer ? "candidate key does not verify the certificate"
                                                 : "candidate key does not verify the CRL";
  return nullptr;
}

}  // namespace

int ReadKeyUsage(KEY_USAGE_FLAGS *usage, bool *known, CertObject cert) {
  UINT4 critical = 0;
  int rc = CertKeyUsage(usage, &critical, cert);
  *known = rc == 0;
  return rc == TK_NOT_FOUND ? 0 : rc;
}

int MakePathMark(PathMark *mark, const CERT_INFO &info) {
  DigestObject sha = nullptr;
  if (int rc = CreateDigestObject(&sha, DIGEST_SHA256)) return rc;
  unsigned char digest[64];
  unsigned int len = 0;
  int rc = DigestUpdate(sha, info.subject.data, info.subject.len, nullptr);
  if (!rc)
    rc = DigestUpdate(sha, info.subjectPublicKeyInfo.data, info.subjectPublicKeyInfo.len, nullptr);
  if (!rc) rc = DigestFinal(digest, &len, sha, nullptr);
  DestroyDigestObject(&sha);
  if (rc) return rc;
  if (len != mark->size()) return TK_DIGEST_FAILED;
  std::copy(digest, digest + len, mark->begin());
  return 0;
}

int PickCandidates(CertListObject list, const ChainBuild &build, const SubjectStep &step,
                   bool *refusedOAEP, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  *refusedOAEP = false;
  return KeepCertListCerts(list, [&](CertObject cert, UINT4 flags, bool *kept) {
    int fatal = 0;
    const char *why =
        Refusal(cert, flags, build, step, refusedOAEP, errorCtx, surrender, &fatal);
    if (fatal) return fatal;
    *kept = !why;
    return why ? WarningIgnoreError(why, TK_CERT_CHAIN, errorCtx) : 0;
  });
}
