// SET CRL signers: which certificate signs an issuer's CRLs, what its CRL
// says of a serial, and the chain of a CRL's signer.
#include "common/tmem.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/chains/crlscope.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/setchains/setchain.h"
#include "toolkit/setchains/setwalk.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

// A new certificate object holding a copy of another's DER.
int CopyCert(CertObject *out, CertObject from, ERROR_CTX *errorCtx) {
  ITEM der{};
  if (int rc = GetCertDER(&der, from, errorCtx)) return rc;
  if (int rc = CreateCertObject(out)) return rc;
  // A failed decode destroys the new object here, so an error leaves the caller nothing to
  // release.
  if (int rc = SetCertBER(*out, &der, errorCtx)) {
    DestroyCertObject(out);
    return rc;
  }
  return 0;
}

// cRLSign in the keyUsage and valid at the time; 298 without keyUsage.
int SignsCRLsAt(bool *signs, CertObject cert, UINT4 when) {
  *signs = false;
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  // A certificate without keyUsage leaves here with TK_NOT_FOUND and *signs false; callers treat
  // that as "does not sign", not as an error. The time test further down includes both ends: valid
  // from 100 to 200, a certificate passes at 100 and at 200 but not at 201.
  if (int rc = CertKeyUsage(&usage, &critical, cert)) return rc;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, nullptr)) return rc;
  *signs = usage.cRLSign && info->notBefore <= when && when <= info->notAfter;
  return 0;
}

// The status is set before the warning is raised, so it holds either way. A return of 0 means the
// caller goes on with an unknown status; another value is an error to pass up.
int Unknown(CertStatusCode *status, const char *context, int rc, ERROR_CTX *errorCtx) {
  *status = CERT_STATUS_UNKNOWN;
  return WarningIgnoreError(context, rc, errorCtx);
}

// The signer of a CRL and its chain, built in CRL-signer mode into the tree;
// the CRL verifies with its key.
int SignerChain(const ChainCall &call, CertObject *signer, CertChainTreeObject tree,
                CRLObject crl) {
  ERROR_CTX *errorCtx = call.errorCtx;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  UINT4 flags = 0, haveCRL = 1;
  // haveCRL is 1 because crl is already loaded, so the store lookup is skipped and the issuer name
  // only has to be non-null. The signer then belongs to the caller, also when a later step fails;
  // both callers keep it in a CertOwner.
  if (int rc = SETCRLSignerOf(call, signer, crl, &flags, &info->issuer, &haveCRL, nullptr))
    return rc;
  if (int rc = SETChainByCert(call, tree, 0, *signer, 0, 1)) return rc;
  CERT_INFO *signerInfo = nullptr;
  if (int rc = GetCertInfo(&signerInfo, *signer, errorCtx)) return rc;
  // An OAEP key is for encryption, so it is refused before any attempt to verify a signature with
  // it.
  if (SpkiIsOAEP(signerInfo->subjectPublicKeyInfo))
    return PromoteError("verifying CRL signature with RSA encryption key", TK_OAEP_KEY_SIGNING,
                        TK_OAEP_KEY_SIGNING, errorCtx);
  IssuerKey key;
  key.Set(signerInfo->subjectPublicKeyInfo);
  B_KEY_OBJ decoded = nullptr;
  const PUBLIC_KEY_MAP *kind = nullptr;
  // Decoding ahead of the verification lets a bad key be reported as such instead of as a bad
  // signature.
  if (int rc = key.Decoded(&decoded, &kind, errorCtx))
    return PromoteError("decoding TLCA public key", rc, TK_CERT_CHAIN, errorCtx);
  if (int rc = VerifyCRLWithKey(crl, nullptr, key, errorCtx, call.surrender))
    return PromoteError("verifying CRL signature", rc, TK_CERT_CHAIN, errorCtx);
  return 0;
}

}  // namespace

// Finds the CRL signer that shares a CA's subject name: the stored certificates of that subject
// are tried in list order and the first with cRLSign that is valid now is copied out. TK_NOT_FOUND
// when none fits.
int GetCRLSignigCertByCertSigningCert(CertObject *signer, CertObject certSigningCert, UINT4 now,
                                      DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!signer || !certSigningCert || !ctx) return TK_NULL_ARGUMENT;
  *signer = nullptr;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, certSigningCert, errorCtx)) return rc;
  CertListOwner stored;
  if (int rc = CreateCertListObject(&stored.h)) return rc;
  if (int rc = SelectCertsEtcBySubject(stored.h, &info->subject, ctx, errorCtx)) return rc;
  unsigned int count = 0;
  if (int rc = GetCertListCount(&count, stored.h)) return rc;
  for (unsigned int i = 0; i < count; i++) {
    CertObject cert = nullptr;
    if (int rc = GetCertListCert(&cert, nullptr, stored.h, i)) {
      // An entry that cannot be read is skipped when the warning is ignored; otherwise its code
      // ends the search.
      if ((rc = WarningIgnoreError("get certificate from list object", rc, errorCtx))) return rc;
      continue;
    }
    bool signs = false;
    int rc = SignsCRLsAt(&signs, cert, now);
    if (rc == TK_NOT_FOUND) continue;
    if (rc) return rc;
    // The caller gets a copy of its own, since the list is held by stored, which ends with this
    // call.
    if (signs) return CopyCert(signer, cert, errorCtx);
  }
  return TK_NOT_FOUND;
}

// With *haveCRL 0 the issuer's CRL is first read from the store into crl. The signer is then the
// certificate named by the CRL's authority key identifier. When the store has no CRL,
// certSigningCert can stand in as the starting point, and *haveCRL stays 0 to show that crl was
// not filled.
int SETCRLSignerOf(const ChainCall &call, CertObject *signer, CRLObject crl, UINT4 *crlFlags,
                   const ITEM *issuer, UINT4 *haveCRL, CertObject certSigningCert) {
  const UINT4 now = call.now;
  DbaseContext *ctx = call.ctx;
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!signer || !crl || !crlFlags || !issuer || !haveCRL || !ctx) return TK_NULL_ARGUMENT;
  *signer = nullptr;
  if (!*haveCRL) {
    int rc = SelectCRLEtcByIT(crl, crlFlags, issuer, now, ctx, errorCtx);
    // A missing CRL is tolerated just when there is a certificate to fall back on; other errors
    // end the call.
    if (rc && (rc != TK_NOT_FOUND || !certSigningCert)) return rc;
    if (rc) {
      bool signs = false;
      rc = SignsCRLsAt(&signs, certSigningCert, now);
      // A fallback certificate without keyUsage is no failure: signs stays false and the store is
      // searched for another certificate of the same subject.
      if (rc && rc != TK_NOT_FOUND) return rc;
      if (signs) return CopyCert(signer, certSigningCert, errorCtx);
      return GetCRLSignigCertByCertSigningCert(signer, certSigningCert, now, ctx, errorCtx);
    }
    *haveCRL = 1;
  }
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  ExtensionsOwner exts;
  ITEM name{}, serial{};
  // Each step runs only if the one before succeeded, and nothing returns early, so name and serial
  // are freed on every path. Both start zeroed, so the frees see null if nothing was allocated.
  int rc = CreateExtensionsListFromBER(&exts.h, &info->crlExtensions);
  if (!rc) rc = GetAuthorityKeyIDAlloc(&name, &serial, exts.h, errorCtx);
  if (!rc) rc = CreateCertObject(signer);
  if (!rc) rc = SelectCertEtcByIS(*signer, nullptr, &name, serial.data, serial.len, ctx, errorCtx);
  T_free(name.data);
  T_free(serial.data);
  if (!rc) return 0;
  DestroyCertObject(signer);
  // TK_NOT_FOUND goes up unwrapped, so callers can tell a signer that was not found from a real
  // failure.
  if (rc == TK_NOT_FOUND) return rc;
  return PromoteError("selecting latest CRL signing certificate", rc, TK_CERT_CHAIN, errorCtx);
}

// Judges one serial by one CRL. Evidence that cannot be used gives an unknown status through
// Unknown, not a verdict. *time is written just for two results: the revocation time when revoked,
// the CRL's thisUpdate when out of date; otherwise it keeps the caller's value.
int SETSerialStatusByCRL(const ChainCall &call, CertStatusCode *status, UINT4 *time,
                         const ITEM *serial, B_KEY_OBJ crlKey, CRLObject crl, UINT4 crlFlags) {
  const UINT4 when = call.now;
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!status || !time || !serial) return TK_NULL_ARGUMENT;
  ITEM der{};
  if (!crl || GetCRL_DER(&der, crl, nullptr) || !der.len)
    return Unknown(status, "reading CRL", TK_NOT_FOUND, errorCtx);
  // What the CRL may say: one with a critical extension the chain does not
  // process, a delta and one narrowed by an issuingDistributionPoint (whose
  // scope this search does not match) say nothing here.
  CRLScope scope;
  if (int rc = ReadCRLScope(&scope, crl)) return rc;
  if (!scope.unusable.empty()) return Unknown(status, scope.unusable.c_str(), TK_NOT_SUPPORTED, errorCtx);
  if (scope.delta) return Unknown(status, "delta CRL is no complete CRL", TK_NOT_FOUND, errorCtx);
  CRL_INFO *info = nullptr;
  int full = 0;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  if (int rc = IsFullCRL(&full, info)) return rc;
  if (!full)
    return Unknown(status, "CRL is narrowed by its issuing distribution point", TK_NOT_FOUND,
                   errorCtx);
  // A CRL not flagged as coming from the store must verify with crlKey before its entries are
  // read; without a key the status is unknown.
  if (!(crlFlags & DBASE_FROM_STORE)) {
    if (!crlKey) return Unknown(status, "verifying CRL signature", TK_CERT_CHAIN, errorCtx);
    IssuerKey key;
    key.Borrow(crlKey);
    if (int rc = VerifyCRLWithKey(crl, nullptr, key, errorCtx, call.surrender))
      return Unknown(status, "verifying CRL signature", rc, errorCtx);
  }
  UINT4 revoked = 0;
  // The entries are searched before the CRL's age is looked at, so a listed serial is reported
  // revoked even when the CRL is past its nextUpdate.
  int rc = GetCRLRevocationTime(&revoked, crl, serial->data, serial->len, errorCtx);
  if (!rc) {
    *status = CERT_STATUS_REVOKED;
    *time = revoked;
    return 0;
  }
  if (rc == TK_BAD_CRL_ENCODING) return Unknown(status, "decoding CRL entries", rc, errorCtx);
  // TK_NOT_FOUND means the serial is not listed, the one code that leads on to the freshness test.
  if (rc != TK_NOT_FOUND) return rc;
  // The CRL still counts at nextUpdate itself: with nextUpdate 1000, a check at 1000 gives good
  // and one at 1001 gives out of date.
  if (info->nextUpdate < when) {
    *status = CERT_STATUS_CRL_OUT_OF_DATE;
    *time = info->thisUpdate;
  } else {
    *status = CERT_STATUS_GOOD;
  }
  return 0;
}

int SETSelectChainStatusByCert(CertStatusCode *status, UINT4 *time, CertObject cert, UINT4 now,
                               CHAIN_INFO *chainInfo, DbaseContext *ctx, ERROR_CTX *errorCtx,
                               A_SURRENDER_CTX *surrender) {
  if (!status || !time) return TK_NULL_ARGUMENT;
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  if (int rc = CertKeyUsage(&usage, &critical, cert)) return rc;
  // CRL-signer mode is for a certificate with cRLSign alone; one that also has keyCertSign is
  // built as an ordinary CA chain.
  const UINT4 signerMode = usage.cRLSign && !usage.keyCertSign ? 1 : 0;
  TreeOwner tree;
  if (CreateCertChainTreeObject(&tree.h)) return TK_NO_MEMORY;
  if (int rc = SETChainByCert({now, chainInfo, ctx, errorCtx, surrender}, tree.h, 0, cert, 0,
                              signerMode))
    return rc;
  return GetCertChainTreeChainStatus(status, time, tree.h);
}

int SETCheckCRLChainStatus(CRLObject crl, UINT4 now, CHAIN_INFO *chainInfo, DbaseContext *ctx,
                           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!crl || !chainInfo || !ctx) return TK_NULL_ARGUMENT;
  TreeOwner tree;
  if (CreateCertChainTreeObject(&tree.h)) return TK_NO_MEMORY;
  CertOwner signer;
  if (int rc = SignerChain({now, chainInfo, ctx, errorCtx, surrender}, &signer.h, tree.h, crl))
    return rc;
  // A CRL whose signer chain is not good must not be believed (or stored).
  CertStatusCode status = 0;
  UINT4 time = 0;
  if (int rc = GetCertChainTreeChainStatus(&status, &time, tree.h)) return rc;
  // Unknown, revoked and out of date all become an error here, so a 0 return means the chain is
  // good.
  return status == CERT_STATUS_GOOD ? 0 : ChainFailure("CRL signer chain is not good", errorCtx);
}

// Collects the certificates needed to check a CRL: the signer first, then its chain as of the
// current time. No chain status is read here; SETCheckCRLChainStatus does that. After a failure
// part way, certificates already added stay in the list.
int SETGetCRLCertChain(CertListObject list, CRLObject crl, YouSetObject youSet,
                       DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!list || !crl || !ctx) return TK_NULL_ARGUMENT;
  CHAIN_INFO *chainInfo = nullptr;
  if (int rc = GetYouSetChainInfo(&chainInfo, youSet)) return rc;
  TreeOwner tree;
  if (CreateCertChainTreeObject(&tree.h)) return TK_NO_MEMORY;
  CertOwner signer;
  if (int rc = SignerChain({T_time(nullptr), chainInfo, ctx, errorCtx, surrender}, &signer.h,
                           tree.h, crl))
    return rc;
  ITEM der{};
  if (int rc = GetCertDER(&der, signer.h, errorCtx)) return rc;
  if (int rc = AddCertListUniqueCertDER(nullptr, list, &der, 0, errorCtx)) return rc;
  unsigned int count = 0;
  if (int rc = GetCertChainTreeCount(&count, tree.h)) return rc;
  for (unsigned int i = 0; i < count; i++) {
    CertObject cert = nullptr;
    if (int rc = GetCertChainTreeCert(&cert, tree.h, i)) return rc;
    if (int rc = GetCertDER(&der, cert, errorCtx)) return rc;
    // Adding by unique DER keeps a certificate that is already in the list, such as the signer,
    // from appearing twice.
    if (int rc = AddCertListUniqueCertDER(nullptr, list, &der, 0, errorCtx)) return rc;
  }
  return 0;
}

// ---- The positional forms: each fills the call record ----------------------------------

int SelectCRLSigningCert(CertObject *signer, CRLObject crl, UINT4 *crlFlags, const ITEM *issuer,
                         UINT4 now, UINT4 *haveCRL, CertObject certSigningCert,
                         DbaseContext *ctx, ERROR_CTX *errorCtx) {
  // The chain information and surrender context are null because SETCRLSignerOf reads neither from
  // the call record.
  return SETCRLSignerOf({now, nullptr, ctx, errorCtx, nullptr}, signer, crl, crlFlags, issuer,
                        haveCRL, certSigningCert);
}

int SETGetRevocationStatusFromCRL(CertStatusCode *status, UINT4 *time, const ITEM *serial,
                                  B_KEY_OBJ crlKey, UINT4 when, CRLObject crl, UINT4 crlFlags,
                                  DbaseContext *ctx, ERROR_CTX *errorCtx,
                                  A_SURRENDER_CTX *surrender) {
  // The caller's when takes the place of now in the record, so freshness is judged at that time
  // and not at the clock's.
  return SETSerialStatusByCRL({when, nullptr, ctx, errorCtx, surrender}, status, time, serial,
                              crlKey, crl, crlFlags);
}
