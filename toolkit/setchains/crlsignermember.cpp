// The signer of a CRL as a you member (a SET signer as a SET member) and
// its status once the CRL verifies with its key.
#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/setchains/setmembers.h"
#include "toolkit/sets/meyouaccess.h"

int SetUpCRLSigner(unsigned int *index, int *isSET, CRLObject crl, YouSetObject youSet,
                   DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!index || !crl || !ctx) return TK_NULL_ARGUMENT;
  if (isSET) *isSET = 0;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  ITEM name{}, serial{};
  int rc = TK_NOT_FOUND;
  if (info->crlExtensions.len) {
    ExtensionsListObject list = nullptr;
    if ((rc = CreateExtensionsListFromBER(&list, &info->crlExtensions))) return rc;
    rc = GetAuthorityKeyIDAlloc(&name, &serial, list, errorCtx);
    DestroyExtensionsListObject(&list);
    if (rc && rc != TK_NOT_FOUND && rc != TK_BAD_AUTHORITY_KEY_ID) return rc;
  }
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
    if (!GetExtensionByType(&ext, cert.h, &typeOid)) {
      // A SET signer: its chain by the SET rules, its CRL-signing key as the
      // member's second key.
      if (isSET) *isSET = 1;
      rc = SETAddYouByCertObject(index, youSet, cert.h, flags, ctx, errorCtx, surrender);
    } else {
      rc = AddYouByIssuerSerial(index, youSet, &name, &serial, ctx, errorCtx, surrender);
    }
  }
  T_free(name.data);
  T_free(serial.data);
  return rc;
}

namespace {

// GetCRLSignerCertChainStatus with the store, reports and surrender context
// in the call record (call.now and call.ci unused).
int CRLSignerStatus(CertStatusCode *certStatus, UINT4 *certTime, CertStatusCode *chainStatus,
                    UINT4 *chainTime, YouSetObject youSet, CRLObject crl, const ChainCall &call) {
  DbaseContext *ctx = call.ctx;
  ERROR_CTX *errorCtx = call.errorCtx;
  A_SURRENDER_CTX *surrender = call.surrender;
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
  if (!rc) rc = GetYouChainStatus(chainStatus, chainTime, youSet, index);
  // A SET signer's own status counts only from a certificate that signs CRLs.
  if (!rc && isSET) {
    KEY_USAGE_FLAGS usage{};
    UINT4 critical = 0;
    rc = CertKeyUsage(&usage, &critical, cert);
    if (!rc && !usage.cRLSign) rc = TK_NOT_FOUND;
  }
  if (!rc) rc = GetYouCertStatus(certStatus, certTime, youSet, index, 0);
  DestroyYouSetMembers(youSet, before);
  return rc;
}

}  // namespace

int GetCRLSignerCertChainStatus(CertStatusCode *certStatus, UINT4 *certTime,
                                CertStatusCode *chainStatus, UINT4 *chainTime,
                                YouSetObject youSet, CRLObject crl, DbaseContext *ctx,
                                ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return CRLSignerStatus(certStatus, certTime, chainStatus, chainTime, youSet, crl,
                         {0, nullptr, ctx, errorCtx, surrender});
}
