// Attribute-certificate chains.
#include "toolkit/setchains/acchain.h"

#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/sets/meyouaccess.h"

// Gives an attribute certificate a status by building a chain for its issuer in a you set and
// checking the signature with that member's key. ACStatus drives it: the issuer name goes to
// GetACIssuerChain, which fills a new member through SelectACCertChainAndKeyBySubject. The index
// it returns is what VerifyACSignature and the chain status need, so that order is fixed.
// SelectACIssuerCertsBySubject is handed to the chain builder as a callback and drops candidates
// that IsACIssuerCert refuses.
int IsACIssuerCert(int *ok, CertObject cert, ERROR_CTX *errorCtx) {
  if (!ok) return TK_NULL_ARGUMENT;
  *ok = 0;
  KEY_USAGE_FLAGS usage{};
  BASIC_CONSTRAINTS bc{};
  UINT4 critical = 0;
  int rc = CertKeyUsage(&usage, &critical, cert);
  // A missing extension is accepted, here and for basic constraints below; only one that is
  // present can refuse the certificate. That is why the flag tests also ask for !rc: usage starts
  // zeroed, so a missing key usage would otherwise read as keyCertSign off.
  if (rc && rc != TK_NOT_FOUND)
    return PromoteError("Searching for CA's Key Usage extension", rc, TK_BAD_KEY_USAGE, errorCtx);
  if (!rc && !usage.keyCertSign)
    return PromoteError("Key usage does not allow for certificate signing", TK_BAD_KEY_USAGE,
                        TK_BAD_KEY_USAGE, errorCtx);
  rc = CertBasicConstraints(&bc, &critical, cert);
  if (rc && rc != TK_NOT_FOUND)
    return PromoteError("Searching for CA's BasicConstraint extension", rc,
                        TK_NOT_BASIC_CONSTRAINTS, errorCtx);
  if (!rc && !bc.cA)
    return PromoteError("Issuer certificate is not a CA", TK_NOT_BASIC_CONSTRAINTS,
                        TK_NOT_BASIC_CONSTRAINTS, errorCtx);
  *ok = 1;
  return 0;
}

int SelectACIssuerCertsBySubject(CertListObject list, const ITEM *subject, DbaseContext *ctx,
                                 ERROR_CTX *errorCtx) {
  // Must be counted before the selection adds to the list; taken later, the number would include
  // the new candidates that the filter below is meant to judge.
  unsigned int before = 0;
  if (int rc = GetCertListCount(&before, list)) return rc;
  if (int rc = SelectCertsEtcBySubject(list, subject, ctx, errorCtx)) return rc;
  return KeepCertListCerts(
      list,
      [&](CertObject cert, UINT4, bool *kept) {
        int ok = 0;
        // No error context is passed, so a refused candidate shows up only as the warning below.
        // Lack of memory is the one result that stops the filtering.
        int rc = IsACIssuerCert(&ok, cert, nullptr);
        if (rc == TK_NO_MEMORY) return rc;
        *kept = ok != 0;
        // Not a CA: a plain warning, nothing broken.
        return ok ? 0 : WarningIgnoreError("adding certificate to list object", rc ? rc : 1,
                                           errorCtx);
      },
      before);
}

int SelectACCertChainAndKeyBySubject(B_KEY_OBJ key, const PUBLIC_KEY_MAP **kind,
                                     CertChainTreeObject tree, unsigned int depth,
                                     const ITEM *subject, UINT4 now, CHAIN_INFO *chainInfo,
                                     const CERT_INFO *child, DbaseContext *ctx,
                                     ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  SubjectStep step;
  // A null child marks the start of a chain, as when GetACIssuerChain calls with depth 0;
  // otherwise the subject is looked up as the issuer of child.
  step.role = child ? ChainRole::kIssuer : ChainRole::kMember;
  step.childInfo = child;
  step.select = SelectACIssuerCertsBySubject;
  return ChainAndKeyBySubject(key, kind, step, tree, depth, subject,
                              {now, chainInfo, ctx, errorCtx, surrender});
}

int GetACIssuerChain(unsigned int *index, YouSetObject youSet, NameObject issuer,
                     DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!index || !issuer || !ctx) return TK_NULL_ARGUMENT;
  CHAIN_INFO *ci = nullptr;
  if (int rc = GetYouSetChainInfo(&ci, youSet)) return rc;
  ITEM name{};
  if (int rc = GetNameDER(&name.data, &name.len, issuer, errorCtx)) return rc;
  YouObject member = nullptr;
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CreateYouObject(&member, &b, &name, errorCtx)) return rc;
  // b points into the new member, so the key, key kind and chain tree are written straight into
  // it.
  int rc = SelectACCertChainAndKeyBySubject(b->publicKey, &b->keyKind, b->chainTree, 0, &name,
                                            T_time(nullptr), ci, nullptr, ctx, errorCtx,
                                            surrender);
  if (rc) {
    // The member is not in the set yet, so it has to be destroyed here or it would leak.
    DestroyMemoryObject(&member);
    return rc;
  }
  return AdoptObjectIntoObjectList(index, &member, 0, youSet, FinalizeYouSetObject);
}

int VerifyACSignature(ACObject ac, YouSetObject youSet, unsigned int index, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = GetYouSetYouStruct(&b, youSet, index)) return rc;
  // Tested before keyType is read through the pointer; a member without a key kind cannot verify
  // anything.
  if (!b->keyKind) return TK_BAD_PUBLIC_KEY;
  if (b->keyKind->keyType == KEY_TYPE_RSA_OAEP)
    return PromoteError("verifying signature with encryption key", TK_OAEP_KEY_SIGNING,
                        TK_OAEP_KEY_SIGNING, errorCtx);
  ITEM inner{}, algId{};
  ASN_BIT_STRING *signature = nullptr;
  // The signature covers the inner part of the certificate, so that DER is what gets verified, not
  // the whole encoding.
  if (int rc = GetACInnerDER(&inner, ac, errorCtx)) return rc;
  if (int rc = GetACSignature(&signature, ac, errorCtx)) return rc;
  if (int rc = GetACSignatureAlgorithmID(&algId, ac, errorCtx)) return rc;
  return VerifyASNSignature(&inner, signature, &algId, b->publicKey, errorCtx, surrender);
}

namespace {

// GetACCertAndChainStatus with the store, reports and surrender context in
// the call record (call.now and call.ci unused: the status is the one at
// the time the check reads).
int ACStatus(CertStatusCode *status, GTIME *statusTime, CertStatusCode *chainStatus,
             GTIME *chainTime, ACObject ac, YouSetObject youSet, const ChainCall &call) {
  DbaseContext *ctx = call.ctx;
  ERROR_CTX *errorCtx = call.errorCtx;
  A_SURRENDER_CTX *surrender = call.surrender;
  if (!status || !chainStatus) return TK_NULL_ARGUMENT;
  AC_FIELDS fields{};
  if (int rc = GetACFields(&fields, ac, errorCtx)) return rc;
  NameObject issuer = nullptr;
  if (int rc = GetDirectoryNameInACIssuer(&issuer, fields.issuer, errorCtx)) return rc;
  unsigned int index = 0;
  if (int rc = GetACIssuerChain(&index, youSet, issuer, ctx, errorCtx, surrender)) return rc;
  if (int rc = VerifyACSignature(ac, youSet, index, errorCtx, surrender)) return rc;

  const UINT4 now = T_time(nullptr);
  // notAfter is the time reported for both the expired and the unknown status; only the
  // not-yet-valid branch changes it. Both limits count as inside the period: a current time equal
  // to either one compares as 0 and gives unknown.
  const GTIME *when = &fields.notAfter;
  if (CompareUTCToGeneralizedTime(now, &fields.notAfter) > 0) {
    *status = CERT_STATUS_EXPIRED;
  } else if (CompareUTCToGeneralizedTime(now, &fields.notBefore) < 0) {
    *status = CERT_STATUS_NOT_YET_VALID;
    when = &fields.notBefore;
  } else {
    *status = CERT_STATUS_UNKNOWN;
  }
  if (statusTime) *statusTime = *when;
  UINT4 seconds = 0;
  if (int rc = GetYouChainStatus(chainStatus, &seconds, youSet, index)) return rc;
  // The chain time arrives as seconds and is converted only on request; a failed conversion is
  // returned after both statuses have been set.
  if (chainTime) return TimeToGeneralizedTime(chainTime, seconds);
  return 0;
}

}  // namespace

int GetACCertAndChainStatus(CertStatusCode *status, GTIME *statusTime,
                            CertStatusCode *chainStatus, GTIME *chainTime, ACObject ac,
                            YouSetObject youSet, DbaseContext *ctx, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender) {
  return ACStatus(status, statusTime, chainStatus, chainTime, ac, youSet,
                  {0, nullptr, ctx, errorCtx, surrender});
}
