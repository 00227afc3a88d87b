/*
 * Decides whether a certificate from an answer may stand in for a configured one. Both kinds of
 * renewal start from the same test, equal subject DER and a later end date, which proves nothing
 * by itself; signature checks through IsIssuedBy then back the claim. For the CA, FindCARenewal
 * first verifies the chain's links up to a claim, then applies the refusal rules, and looks
 * through the store just to log what it passes over. Its result is meant to be among the issuers
 * given to CheckAnswerSigner, so it has to run first.
 */
#include "source/answersigner.h"

#include <vector>

#include "common/tmem.h"
#include "source/certread.h"
#include "source/kqlog.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/names/name.h"
#include "toolkit/names/prtname.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

// Null for a null certificate as well as for a failed read, so callers test one pointer. The
// result is not freed here.
const CERT_INFO *Info(CertObject cert) {
  CERT_INFO *info = nullptr;
  if (!cert || GetCertInfo(&info, cert, nullptr) != 0) return nullptr;
  return info;
}

// A certificate whose DER cannot be read counts as different.
bool SameDER(CertObject a, CertObject b) {
  ITEM derA{}, derB{};
  return GetCertDER(&derA, a, nullptr) == 0 && GetCertDER(&derB, b, nullptr) == 0 &&
         T_ItemEqual(&derA, &derB);
}

// Same subject DER, and ends later than the configured certificate.
bool RenewsSubject(const CERT_INFO *candidate, const CERT_INFO *configured) {
  // The end date must be strictly later, so the configured certificate is no renewal of itself.
  return candidate && configured && T_ItemEqual(&candidate->subject, &configured->subject) &&
         candidate->notAfter > configured->notAfter;
}

// Why the candidate is less of a CA than the configured certificate, or
// null. Extensions are read by the toolkit's codecs, as the chain builder
// reads them.
const char *LesserCA(CertObject candidate, const CERT_INFO &info, const CERT_INFO &configured) {
  // The encoded version counts from zero: 0 is version 1 and 2 is version 3. Extensions exist only
  // from version 3 on, so an older certificate cannot state that it is a CA, and an unchanged key
  // is required in place of that.
  if (info.version < 2) {
    if (configured.version >= 2)
      return info.version == 0 ? "version 1 renewal of a version 3 CA"
                               : "version 2 renewal of a version 3 CA";
    if (!T_ItemEqual(&info.subjectPublicKeyInfo, &configured.subjectPublicKeyInfo))
      return "version 1 or 2 renewal with another key";
    return nullptr;
  }
  BASIC_CONSTRAINTS bc{};
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  int rc = CertBasicConstraints(&bc, &critical, candidate);
  // A missing basicConstraints and one without cA get the same answer; a decoding error is told
  // apart below.
  if (rc == TK_NOT_FOUND || (rc == 0 && !bc.cA)) return "not a CA";
  if (rc != 0) return "basicConstraints does not decode";
  rc = CertKeyUsage(&usage, &critical, candidate);
  if (rc == 0 && !usage.keyCertSign) return "a CA whose keyUsage lacks keyCertSign";
  // A missing keyUsage restricts nothing and is accepted, unlike a missing basicConstraints.
  if (rc != 0 && rc != TK_NOT_FOUND) return "keyUsage does not decode";
  return nullptr;
}

constexpr const char *kOutsideChain = "not in the chain verified for the answer's signer";

// One WARNING line for a claim not taken: its subject, serial and why. The
// name is read into an object of its own: a chain's certificates are shared
// between threads and only read.
void WarnPassedOver(const CERT_INFO &info, const char *why) {
  NameOwner name;
  const char *subject = nullptr;
  if (CreateNameObject(&name.h) != 0 || SetNameDER(name.h, &info.subject, nullptr) != 0 ||
      GetNamePrintableInfo(&subject, name.h, nullptr) != 0)
    subject = nullptr;
  char *serial = SerialNumberText(info.serialNumber);
  KQ_LOG(TH_LOG_WARNING,
         "[Status: 0x%x] Not taken as a renewal of your Key Quill CA cert: %s [serial no:%s]: %s.",
         0, subject ? subject : "<null>", serial ? serial : "<null>", why);
  T_free(reinterpret_cast<POINTER>(serial));
}

}  // namespace

bool IsIssuedBy(CertObject cert, CertObject issuer) {
  const CERT_INFO *info = Info(cert);
  const CERT_INFO *issuerInfo = Info(issuer);
  // The names are compared before any key work, so a certificate that names another issuer costs
  // no signature check.
  if (!info || !issuerInfo || !T_ItemEqual(&info->issuer, &issuerInfo->subject)) return false;
  ITEM tbs{}, outerAlgorithm{};
  SIGNATURE_BITS *signature = nullptr;
  if (GetCertInnerDER(&tbs, cert, nullptr) != 0 || GetCertSignature(&signature, cert, nullptr) != 0 ||
      GetCertSignatureAlgorithmID(&outerAlgorithm, cert, nullptr) != 0)
    return false;
  // The algorithm outside must be the one signed inside (RFC 5280 4.1.1.2).
  if (!T_ItemEqual(&outerAlgorithm, &info->signature)) return false;
  B_KEY_OBJ key = nullptr;
  if (B_CreateKeyObject(&key) != 0) return false;
  const PUBLIC_KEY_MAP *kind = nullptr;
  // The key must be loaded before the check can use it; the short circuit skips verification when
  // loading fails. The key object is destroyed on either result.
  bool verified = SetPublicKeyBER(key, &kind, &issuerInfo->subjectPublicKeyInfo, nullptr) == 0 &&
                  VerifyASNSignature(&tbs, signature, &outerAlgorithm, key, nullptr, nullptr) == 0;
  B_DestroyKeyObject(&key);
  return verified;
}

int CheckAnswerSigner(int *kind, CertObject signer, const THSignerContext *ctx,
                      const CertObject *issuers, size_t issuerCount) {
  *kind = 0;
  if (SameDER(signer, ctx->adminCert)) {
    *kind = ANSWER_SIGNER_CONFIGURED;
    return 0;
  }
  // The dates and subject come first; the signature is then tried against each issuer until one
  // fits.
  if (RenewsSubject(Info(signer), Info(ctx->adminCert))) {
    for (size_t i = 0; i < issuerCount; ++i) {
      if (issuers[i] && IsIssuedBy(signer, issuers[i])) {
        *kind = ANSWER_SIGNER_RENEWAL;
        return 0;
      }
    }
  }
  KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] The response is not signed by the correct Key Quill Cert",
         THKQ_E_ANSWER_SIGNER);
  return THKQ_E_ANSWER_SIGNER;
}

bool ClaimsCARenewal(CertObject candidate, const THSignerContext *ctx) {
  return RenewsSubject(Info(candidate), Info(ctx->caCert));
}

// Does not test subject or end date: callers pair it with ClaimsCARenewal. The signature check
// comes last, after the cheaper comparisons.
const char *CARenewalRefusal(CertObject candidate, const THSignerContext *ctx) {
  const CERT_INFO *info = Info(candidate);
  const CERT_INFO *configured = Info(ctx->caCert);
  if (!info || !configured) return "certificate does not decode";
  if (const char *why = LesserCA(candidate, *info, *configured)) return why;
  if (!T_ItemEqual(&info->issuer, &configured->issuer))
    return "issuer is not the configured CA cert's";
  if (!IsIssuedBy(candidate, ctx->rootCert)) return "not signed by the configured root";
  return nullptr;
}

bool IsCACertRenewal(CertObject candidate, const THSignerContext *ctx) {
  return ClaimsCARenewal(candidate, ctx) && !CARenewalRefusal(candidate, ctx);
}

// Judges the chain's claims first, then logs the store's. *renewal is set at the very end, so a
// failed store read drops a renewal already found.
int FindCARenewal(CertObject *renewal, THSignerContext *ctx, YouSetObject set,
                  unsigned int signer) {
  *renewal = nullptr;
  unsigned int count = 0;
  if (int status = GetYouCertCount(&count, set, signer)) return status;
  std::vector<CertObject> chain(count);
  for (unsigned int i = 0; i < count; ++i)
    if (int status = GetYouCert(&chain[i], set, signer, i)) return status;

  CertObject best = nullptr;
  std::vector<CertObject> claims;  // the chain's, each judged here
  unsigned int linked = 0;         // chain[0..linked] is verified link by link
  bool broken = false;
  // Position 0 is the answer's signer itself, so the search starts above it.
  for (unsigned int i = 1; i < count; ++i) {
    if (!ClaimsCARenewal(chain[i], ctx)) continue;
    claims.push_back(chain[i]);
    // Each link below it once, only when a claim needs them.
    while (!broken && linked < i) {
      // For a claim at position 2, chain[0] must verify with chain[1] and chain[1] with chain[2].
      // If the second link fails, linked stays at 1: a claim at 1 still counts, but those from 2
      // up are outside the chain. Links already verified are not checked again for later claims.
      if (IsIssuedBy(chain[linked], chain[linked + 1])) ++linked;
      else broken = true;
    }
    const char *why = linked >= i ? CARenewalRefusal(chain[i], ctx) : kOutsideChain;
    // Info cannot be null here, since ClaimsCARenewal needed it. On equal end dates the claim
    // lower in the chain stays.
    if (why) WarnPassedOver(*Info(chain[i]), why);
    else if (!best || Info(chain[i])->notAfter > Info(best)->notAfter) best = chain[i];
  }

  // The store's other claims are passed over, each said why.
  const CERT_INFO *configured = Info(ctx->caCert);
  CertListOwner stored;
  int status = configured ? CreateCertListObject(&stored.h) : TK_NOT_CERT_OBJECT;
  if (status == 0)
    status = SelectCertsEtcBySubject(stored.h, &configured->subject, &ctx->database, &logCtx);
  if (status != 0) return status;
  unsigned int n = 0;
  GetCertListCount(&n, stored.h);
  for (unsigned int i = 0; i < n; ++i) {
    CertObject cert = nullptr;
    if (GetCertListCert(&cert, nullptr, stored.h, i) != 0 || !ClaimsCARenewal(cert, ctx)) continue;
    bool judged = false;
    // Compared by DER because the store may hold the same certificate as another object. Refused
    // claims are in the list too, so none is logged twice and the chosen one gets no warning.
    for (CertObject claim : claims) judged = judged || SameDER(cert, claim);
    if (judged) continue;
    const char *why = CARenewalRefusal(cert, ctx);
    // A store certificate that passes every rule is still not taken, because it was not in the
    // signer's chain; the log then gives that as the reason.
    WarnPassedOver(*Info(cert), why ? why : kOutsideChain);
  }
  *renewal = best;
  return 0;
}
