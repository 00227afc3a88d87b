// What the PKCS#7 receiver and the CRL tools ask of the chain layer: the
// chain status of a certificate, whether a CRL may be trusted (and so
// stored) and whether a certificate signs itself.
#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"

namespace {

const char kSelfSigned[] = "verifying self-signed cert signature";

ITEM ItemOf(const std::vector<unsigned char> &v) {
  return ITEM{const_cast<unsigned char *>(v.data()), static_cast<unsigned int>(v.size())};
}

// A CRL signed by a trusted root's key: the anchor vouches for it.
int VerifyByRoot(bool *named, CRLObject crl, const CRL_INFO &info, const CHAIN_INFO &ci,
                 ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  *named = false;
  RootEntry *root = nullptr;
  int rc = T_FindRootEntryByNameSerialNumber(nullptr, &root, &info.issuer, nullptr, ci.rootList);
  if (rc == TK_NOT_FOUND) return 0;
  if (rc) return rc;
  *named = true;
  IssuerKey key;
  key.Set(ITEM{root->publicKey, root->publicKeyLen});
  if ((rc = VerifyCRLWithKey(crl, nullptr, key, errorCtx, surrender)))
    return PromoteError("verifying CRL signature", rc, TK_CERT_CHAIN, errorCtx);
  return 0;
}

}  // namespace

int SelectChainStatusByCert(CertStatusCode *status, UINT4 *time, CertObject cert, UINT4 now,
                            CHAIN_INFO *chainInfo, DbaseContext *ctx, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender) {
  TreeOwner tree;
  if (int rc = CreateCertChainTreeObject(&tree.h)) return rc;
  if (int rc = SelectCertChainByCert(tree.h, 0, cert, 0, now, chainInfo, ctx, errorCtx, surrender))
    return rc;
  return GetCertChainTreeChainStatus(status, time, tree.h);
}

int CheckCRLChainStatus(CRLObject crl, UINT4 now, CHAIN_INFO *chainInfo, DbaseContext *ctx,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!crl || !chainInfo || !ctx) return TK_NULL_ARGUMENT;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  // A name that is a trusted root's always means the root's key.
  bool rootNamed = false;
  if (int rc = VerifyByRoot(&rootNamed, crl, *info, *chainInfo, errorCtx, surrender)) return rc;
  if (rootNamed) return 0;

  TreeOwner tree;
  if (int rc = CreateCertChainTreeObject(&tree.h)) return rc;
  if (int rc = ScopeTreeToStore(tree.h, ctx)) return rc;
  ChainBuild build;
  IssuerFound signer;
  SubjectStep step;
  step.role = ChainRole::kCRLSigner;
  step.crl = crl;
  if (int rc = BuildChainBySubject(&build, {now, chainInfo, ctx, errorCtx, surrender}, &signer,
                                   step, tree.h, 0, &info->issuer))
    return rc;
  const ITEM signerKey = ItemOf(signer.spki);
  if (SpkiIsOAEP(signerKey))
    return PromoteError("verifying CRL signature with RSA encryption key", TK_OAEP_KEY_SIGNING,
                        TK_OAEP_KEY_SIGNING, errorCtx);
  IssuerKey key;
  key.Set(signerKey);
  if (int rc = VerifyCRLWithKey(crl, nullptr, key, errorCtx, surrender))
    return PromoteError("verifying CRL signature", rc, TK_CERT_CHAIN, errorCtx);
  // What a signer says is worth no more than its own chain: a revoked,
  // expired or unchecked signer's CRL must not be kept.
  CertStatusCode status = 0;
  UINT4 time = 0;
  if (int rc = GetCertChainTreeChainStatus(&status, &time, tree.h)) return rc;
  if (status != CERT_STATUS_GOOD) return ChainFailure("CRL signer chain is not good", errorCtx);
  return 0;
}

int CheckSelfSignedCert(int *flag, CertObject cert, ERROR_CTX *errorCtx,
                        A_SURRENDER_CTX *surrender) {
  if (!flag || !cert) return TK_NULL_ARGUMENT;
  *flag = 0;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return WarningIgnoreError(kSelfSigned, rc, errorCtx);
  if (!T_ItemEqual(&info->issuer, &info->subject)) return 0;
  int rc = 0;
  if (SpkiIsOAEP(info->subjectPublicKeyInfo)) {
    rc = PromoteError("verifying certificate signature with RSA encryption key",
                      TK_OAEP_KEY_SIGNING, TK_OAEP_KEY_SIGNING, errorCtx);
  } else {
    IssuerKey own;
    own.Set(info->subjectPublicKeyInfo);
    rc = VerifyCertWithKey(cert, own, errorCtx, surrender);
  }
  if (rc) return WarningIgnoreError(kSelfSigned, rc, errorCtx);
  *flag = 1;
  return 0;
}
