// A certificate or CRL of a certificates-only message whose chain does not
// check out, vouched for by a self-signed certificate of its issuer. Only a
// certificate the caller stored as trusted may vouch: a self-signed
// certificate that arrived in a message is stored without trust and so
// never vouches, not even for what came with it.
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/chains/chain.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/messages/recvstate.h"

namespace {

// What a signed object offers for checking its signature.
struct Signed {
  const ITEM *issuer;
  ITEM inner;
  ASN_BIT_STRING *signature;
  ITEM algorithm;
  bool crl;
};

// A trusted self-signed certificate that may sign what is checked: any
// certificate of the caller's for a certificate, one with cRLSign (when it
// has keyUsage) for a CRL, as the chain layer asks of CRL signers.
bool MayVouch(CertObject candidate, UINT4 flags, bool crl, RECEIVE_STATE *st) {
  if (!(flags & DBASE_FROM_STORE)) return false;
  int self = 0;
  if (CheckSelfSignedCert(&self, candidate, st->errorCtx, st->surrender) || !self) return false;
  if (!crl) return true;
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  const int s = CertKeyUsage(&usage, &critical, candidate);
  return s == TK_NOT_FOUND || (!s && usage.cRLSign);
}

int VerifyBySelfSigned(const Signed &object, RECEIVE_STATE *st) {
  CertListOwner issuers;
  if (CreateCertListObject(&issuers.h)) return TK_NO_MEMORY;
  if (int s = SelectCertsEtcBySubject(issuers.h, object.issuer, st->ctx, st->errorCtx))
    return s;
  unsigned int n = 0;
  if (GetCertListCount(&n, issuers.h)) n = 0;
  for (unsigned int i = 0; i < n; ++i) {
    CertObject issuer = nullptr;
    UINT4 flags = 0;
    CERT_INFO *issuerInfo = nullptr;
    if (GetCertListCert(&issuer, &flags, issuers.h, i) ||
        !MayVouch(issuer, flags, object.crl, st) ||
        GetCertInfo(&issuerInfo, issuer, st->errorCtx)) {
      continue;
    }
    B_KEY_OBJ key = nullptr;
    if (B_CreateKeyObject(&key)) return TK_NO_MEMORY;
    const PUBLIC_KEY_MAP *row = nullptr;
    int s = SetPublicKeyBER(key, &row, &issuerInfo->subjectPublicKeyInfo, st->errorCtx);
    if (!s && row && row->keyType == KEY_TYPE_RSA_OAEP) {
      WarningIgnoreError("getting self signed certificate with RSA encryption key",
                         TK_OAEP_KEY_SIGNING, st->errorCtx);
    }
    if (!s) {
      s = VerifyASNSignature(&object.inner, object.signature, &object.algorithm, key,
                             st->errorCtx, st->surrender);
    }
    B_DestroyKeyObject(&key);
    if (!s) return 0;
    if (s == TK_NO_MEMORY || s == TK_CANCELLED) return s;
  }
  return TK_NOT_FOUND;
}

}  // namespace

int VerifySignatureBySelfSignedCert(CertObject cert, RECEIVE_STATE *st) {
  CERT_INFO *info = nullptr;
  if (int s = GetCertInfo(&info, cert, st->errorCtx))
    return PromoteError("getting certificate information", s, s, st->errorCtx);
  Signed object{&info->issuer, {}, nullptr, {}, false};
  if (int s = GetCertInnerDER(&object.inner, cert, st->errorCtx))
    return PromoteError("getting certificate info DER", s, s, st->errorCtx);
  if (int s = GetCertSignature(&object.signature, cert, st->errorCtx))
    return PromoteError("getting certificate signature", s, s, st->errorCtx);
  if (int s = GetCertSignatureAlgorithmID(&object.algorithm, cert, st->errorCtx)) return s;
  return VerifyBySelfSigned(object, st);
}

int VerifyCRLBySelfSignedCert(CRLObject crl, RECEIVE_STATE *st) {
  CRL_INFO *info = nullptr;
  if (int s = GetCRLInfo(&info, crl, st->errorCtx))
    return PromoteError("getting CRL info", s, s, st->errorCtx);
  Signed object{&info->issuer, {}, nullptr, {}, true};
  if (int s = GetCRLInnerDER(&object.inner, crl, st->errorCtx))
    return PromoteError("getting CRL inner DER", s, s, st->errorCtx);
  if (int s = GetCRLSignature(&object.signature, crl, st->errorCtx))
    return PromoteError("getting crl signature", s, s, st->errorCtx);
  if (int s = GetCRLSignatureAlgorithmID(&object.algorithm, crl, st->errorCtx)) return s;
  return VerifyBySelfSigned(object, st);
}
