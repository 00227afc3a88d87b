// What the PKCS#7 receiver and the CRL tools ask of the chain layer: the
// chain status of a certificate, whether a CRL may be trusted (and so
// stored), whether a certificate signs itself, and the status of a CRL's
// signer.
#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/trust/chainpath.h"
#include "toolkit/trust/extcheck.h"
#include "toolkit/trust/extcheckutil.h"
#include "toolkit/trust/meyouaccess.h"
#include "toolkit/trust/setmembers.h"

namespace {

// Answers trust questions by building a chain for the occasion and reading its status or its
// signer's key. A CRL is accepted either under the key of a trusted root with its issuer's name,
// or under the key of a signer whose own chain status is good. The self-signed test needs neither
// chain nor store, just the certificate's own key. The query about a CRL's signer works inside the
// caller's you set: it adds the signer, verifies the CRL, reads the statuses and then removes what
// it added.
const char kSelfSigned[] = "verifying self-signed cert signature";

// Borrows the bytes of v without copying, so v must outlive the item and must not be resized
// meanwhile.
ITEM ItemOf(const std::vector<unsigned char> &v) {
  return ITEM{const_cast<unsigned char *>(v.data()), static_cast<unsigned int>(v.size())};
}

// A CRL signed by a trusted root's key: the anchor vouches for it.
int VerifyByRoot(bool *named, CRLObject crl, const CRL_INFO &info, const CHAIN_INFO &ci,
                 ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  *named = false;
  RootEntry *root = nullptr;
  // The root is looked up by name alone; the serial is passed as null.
  int rc = T_FindRootEntryByNameSerialNumber(nullptr, &root, &info.issuer, nullptr, ci.rootList);
  // No such root is not an error: named stays false, and CheckCRLChainStatus goes on to build a
  // chain.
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

// Two answers have to be read: the return code says whether a chain could be built, and *status
// says how good it is. A failed build leaves *status and *time unwritten. The tree lives only for
// this call.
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
  // Once a root has the name, its verdict is final. A CRL that fails under the root's key is an
  // error, and no other signer of that name is looked for.
  if (int rc = VerifyByRoot(&rootNamed, crl, *info, *chainInfo, errorCtx, surrender)) return rc;
  if (rootNamed) return 0;

  TreeOwner tree;
  if (int rc = CreateCertChainTreeObject(&tree.h)) return rc;
  ChainBuild build;
  IssuerFound signer;
  SubjectStep step;
  // Tells the chain builder that the subject it looks for is the signer of this CRL, not just any
  // certificate with that name.
  step.role = ChainRole::kCRLSigner;
  step.crl = crl;
  if (int rc = BuildChainBySubject(&build, &signer, step, tree.h, 0, &info->issuer, now,
                                   chainInfo, ctx, errorCtx, surrender))
    return rc;
  // Points into signer.spki, so signer must stay unchanged until the verification is done.
  const ITEM signerKey = ItemOf(signer.spki);
  // An OAEP key is for encryption, so it is refused before any signature is tried with it, and
  // under a code of its own.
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
  // Compared with the one good value, so every other status, whatever it is, refuses the CRL.
  if (status != CERT_STATUS_GOOD) return ChainFailure("CRL signer chain is not good", errorCtx);
  return 0;
}

int CheckSelfSignedCert(int *flag, CertObject cert, ERROR_CTX *errorCtx,
                        A_SURRENDER_CTX *surrender) {
  if (!flag || !cert) return TK_NULL_ARGUMENT;
  *flag = 0;
  CERT_INFO *info = nullptr;
  // WarningIgnoreError can turn the failure into 0, so a return of 0 does not mean self-signed;
  // callers have to read *flag, which is still 0 here.
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return WarningIgnoreError(kSelfSigned, rc, errorCtx);
  // Different names settle the question without a signature check, and that is an ordinary "no"
  // rather than an error.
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

// Finds the CRL's signer and adds it to youSet. If the CRL's authority key identifier gives an
// issuer and serial, exactly that certificate is looked up; otherwise the CRL's issuer name has to
// do. *isSET tells the caller which key of the member verifies the CRL.
int SetUpCRLSigner(unsigned int *index, int *isSET, CRLObject crl, YouSetObject youSet,
                   DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!index || !crl || !ctx) return TK_NULL_ARGUMENT;
  if (isSET) *isSET = 0;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  ITEM name{}, serial{};
  // Preset so that a CRL without extensions takes the branch by name below.
  int rc = TK_NOT_FOUND;
  if (info->crlExtensions.len) {
    ExtensionsListObject list = nullptr;
    if ((rc = CreateExtensionsListFromBER(&list, &info->crlExtensions))) return rc;
    rc = GetAuthorityKeyIDAlloc(&name, &serial, list, errorCtx);
    DestroyExtensionsListObject(&list);
    // A malformed key identifier is treated like a missing one, and the issuer name is used
    // instead.
    if (rc && rc != TK_NOT_FOUND && rc != TK_BAD_AUTHORITY_KEY_ID) return rc;
  }
  // An identifier without a serial cannot pick out one certificate, so it also falls back to the
  // name.
  if (rc || !serial.len) {
    // Known only by the CRL's issuer name.
    T_free(name.data);
    T_free(serial.data);
    NameObject issuer = nullptr;
    if ((rc = CreateNameFromDER(&issuer, &info->issuer, errorCtx))) return rc;
    rc = AddYouBySubject(index, youSet, issuer, ctx, errorCtx, surrender);
    DestroyNameObject(&issuer);
    return rc;
  }
  CertOwner cert;
  UINT4 flags = 0;
  if (!(rc = CreateCertObject(&cert.h)))
    rc = SelectCertEtcByIS(cert.h, &flags, &name, serial.data, serial.len, ctx, errorCtx);
  if (!rc) {
    const ITEM typeOid{const_cast<unsigned char *>(V10_CERTIFICATE_TYPE_OID),
                       sizeof V10_CERTIFICATE_TYPE_OID};
    ExtensionObject ext = nullptr;
    // The presence of the certificate type extension decides: 0 means it was found and the SET
    // rules apply, and any other code selects the ordinary chain.
    if (!GetExtensionByType(&ext, cert.h, &typeOid)) {
      // A SET signer: its chain by the SET rules, its CRL-signing key as the
      // member's second key.
      if (isSET) *isSET = 1;
      rc = SETAddYouByCertObject(index, youSet, cert.h, flags, ctx, errorCtx, surrender);
    } else {
      rc = AddYouByIssuerSerial(index, youSet, &name, &serial, ctx, errorCtx, surrender);
    }
  }
  // Freed only now because AddYouByIssuerSerial above still reads both.
  T_free(name.data);
  T_free(serial.data);
  return rc;
}

int GetCRLSignerCertChainStatus(CertStatusCode *certStatus, UINT4 *certTime,
                                CertStatusCode *chainStatus, UINT4 *chainTime,
                                YouSetObject youSet, CRLObject crl, DbaseContext *ctx,
                                ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // Marks where the temporary members begin. With 2 members on entry, 2 is what
  // DestroyYouSetMembers gets at the end, on success and on failure alike.
  unsigned int before = 0;
  if (int rc = GetYouMemberCount(&before, youSet)) return rc;
  unsigned int index = 0;
  int isSET = 0;
  int rc = SetUpCRLSigner(&index, &isSET, crl, youSet, ctx, errorCtx, surrender);
  YOU_OBJECT_BODY *member = nullptr;
  if (!rc) rc = GetYouSetYouStruct(&member, youSet, index);
  CertObject cert = nullptr;
  CERT_INFO *info = nullptr;
  if (!rc) rc = GetYouCert(&cert, youSet, index, 0);
  if (!rc) rc = GetCertInfo(&info, cert, errorCtx);
  // Checked for ordinary signers only, because a SET signer's CRLs are verified with its second
  // key and not with the one keyKind describes.
  if (!rc && !isSET && member->keyKind && member->keyKind->keyType == KEY_TYPE_RSA_OAEP)
    rc = PromoteError("verifying CRL signature with RSA encryption key", TK_OAEP_KEY_SIGNING,
                      TK_OAEP_KEY_SIGNING, errorCtx);
  if (!rc) {
    // A SET signer's CRLs verify with its second, CRL-signing key.
    IssuerKey key;
    if (isSET) {
      key.Borrow(member->secondPublicKey);
    } else {
      key.Set(info->subjectPublicKeyInfo);
    }
    rc = VerifyCRLWithKey(crl, nullptr, key, errorCtx, surrender);
    if (rc) rc = PromoteError("verifying CRL signature", rc, TK_CERT_CHAIN, errorCtx);
  }
  // Written before the checks below, so *chainStatus can be set even when the call ends with an
  // error.
  if (!rc) rc = GetYouChainStatus(chainStatus, chainTime, youSet, index);
  // A SET signer's own status counts only from a certificate that signs CRLs.
  if (!rc && isSET) {
    KEY_USAGE_FLAGS usage{};
    UINT4 critical = 0;
    rc = CertKeyUsage(&usage, &critical, cert);
    // The certificate's own status is then left unread, and the caller gets TK_NOT_FOUND.
    if (!rc && !usage.cRLSign) rc = TK_NOT_FOUND;
  }
  if (!rc) rc = GetYouCertStatus(certStatus, certTime, youSet, index, 0);
  DestroyYouSetMembers(youSet, before);
  return rc;
}
