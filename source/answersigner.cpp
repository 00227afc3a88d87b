#include "source/answersigner.h"

#include "source/kqlog.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/itemutil.h"

namespace {

const CERT_INFO *Info(CertObject cert) {
  CERT_INFO *info = nullptr;
  if (!cert || GetCertInfo(&info, cert, nullptr) != 0) return nullptr;
  return info;
}

bool SameDER(CertObject a, CertObject b) {
  ITEM derA{}, derB{};
  return GetCertDER(&derA, a, nullptr) == 0 && GetCertDER(&derB, b, nullptr) == 0 &&
         T_ItemEqual(&derA, &derB);
}

// Same subject DER, and ends later than the configured certificate.
bool RenewsSubject(const CERT_INFO *candidate, const CERT_INFO *configured) {
  return candidate && configured && T_ItemEqual(&candidate->subject, &configured->subject) &&
         candidate->notAfter > configured->notAfter;
}

}  // namespace

bool IsIssuedBy(CertObject cert, CertObject issuer) {
  const CERT_INFO *info = Info(cert);
  const CERT_INFO *issuerInfo = Info(issuer);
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

bool IsCACertRenewal(CertObject candidate, const THSignerContext *ctx) {
  const CERT_INFO *info = Info(candidate);
  const CERT_INFO *configured = Info(ctx->caCert);
  return RenewsSubject(info, configured) && T_ItemEqual(&info->issuer, &configured->issuer) &&
         IsIssuedBy(candidate, ctx->rootCert);
}
