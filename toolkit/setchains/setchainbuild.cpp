// Building SET chains upward: from a certificate to the issuer its
// authorityKeyIdentifier names, with that issuer's CRL signer beside it, up
// to a trusted root.
#include "common/tmem.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/owned.h"
#include "toolkit/setchains/setchain.h"
#include "toolkit/setchains/setcheck.h"
#include "toolkit/setchains/setwalk.h"

namespace {

// Caps a moment at the child's notAfter when an issuer's CRL is sought. With now 500 and a limit
// of 300 the CRL is sought for 300, so an expired child is judged by a CRL of its own lifetime.
UINT4 Earlier(UINT4 a, UINT4 b) { return a < b ? a : b; }

// Loads a DER public key into a key object that already exists. *kind is written only on success,
// so a failed load leaves the caller's value alone; callers that load a CRL key pass null because
// they need no kind.
int LoadKey(B_KEY_OBJ key, const PUBLIC_KEY_MAP **kind, const ITEM &spki, const char *context,
            int code, ERROR_CTX *errorCtx) {
  const PUBLIC_KEY_MAP *row = nullptr;
  if (int rc = SetPublicKeyBER(key, &row, &spki, errorCtx))
    return PromoteError(context, rc, code, errorCtx);
  if (kind) *kind = row;
  return 0;
}

// SETNewSearchRecord makes the CRL object before any CRL is known, so a non-null handle does not
// show that one was loaded. A readable, non-empty DER does.
bool HasDER(CRLObject crl) {
  ITEM der{};
  return crl && !GetCRL_DER(&der, crl, nullptr) && der.len;
}

// The status of a chain certificate by its issuer's CRL and its own dates.
int SETCertStatus(const ChainCall &call, CertStatusCode *status, UINT4 *time,
                  const CERT_INFO &info, const SET_SEARCH_RECORD &r) {
  const UINT4 now = call.now;
  const bool expired = info.notAfter < now;
  // An expired certificate is looked up as of its own notAfter. With notAfter 300 and now 500 the
  // CRL is asked about 300, so the answer concerns the time when the certificate could still be
  // used.
  if (int rc = SETSerialStatusByCRL(ChainCallAt(call, expired ? info.notAfter : now), status,
                                    time, &info.serialNumber, r.crlKey, r.crl, r.crlFlags))
    return rc;
  if (expired) {
    // Revoked keeps its status and revocation time, and unknown stays unknown but is dated
    // notAfter. Any other answer, an out-of-date CRL included, becomes expired.
    if (*status != CERT_STATUS_REVOKED && *status != CERT_STATUS_UNKNOWN) {
      *status = CERT_STATUS_EXPIRED;
      *time = info.notAfter;
    } else if (*status == CERT_STATUS_UNKNOWN) {
      *time = info.notAfter;
    }
    return 0;
  }
  // Revocation outranks the date check below, so a revoked certificate keeps its revocation time
  // even if its notBefore is still ahead.
  if (*status == CERT_STATUS_REVOKED) return 0;
  // A notBefore in the future replaces good, out of date and unknown alike. Otherwise good and
  // unknown take notAfter as their time, while an out-of-date status keeps the time the CRL lookup
  // gave it.
  if (now < info.notBefore) {
    *status = CERT_STATUS_NOT_YET_VALID;
    *time = info.notBefore;
  } else if (*status == CERT_STATUS_GOOD || *status == CERT_STATUS_UNKNOWN) {
    *time = info.notAfter;
  }
  return 0;
}

// A duplicate becomes a chain failure with the caller's context text; a failure to read the
// extensions is returned as it is.
int CheckNoDuplicates(CertObject cert, const char *context, ERROR_CTX *errorCtx) {
  int duplicate = 0;
  if (int rc = HasDuplicateExtensions(&duplicate, cert, errorCtx)) return rc;
  return duplicate ? ChainFailure(context, errorCtx) : 0;
}

// A CRL signer's issuer vouches for it: authority key identifier, validity
// and private-key period, certificate type.
int IssuerVouchesForSigner(CertObject issuer, const CERT_INFO &signer, ERROR_CTX *errorCtx) {
  ExtensionsOwner exts;
  if (int rc = ExtensionsOf(&exts, signer)) return rc;
  int aki = 0, period = 0, type = 0;
  if (int rc = CheckAuthorityKeyID(&aki, issuer, exts.h, errorCtx)) return rc;
  // Errors from these two checks count as a failed check and end in the same chain failure as a
  // plain refusal, whereas an error from the authority key identifier check above is returned
  // unchanged.
  if (CheckValidityAndPrivateKeyUsage(&period, issuer, &signer, errorCtx)) period = 0;
  if (CheckCertificateType(&type, issuer, &signer)) type = 0;
  if (!aki || !period || !type) return ChainFailure("checking CRL signing certificate", errorCtx);
  return 0;
}

}  // namespace

// The record is overwritten without being freed, so one already in use must go through
// SETFreeSearchRecord first or its objects and blocks leak.
int SETNewSearchRecord(SET_SEARCH_RECORD *record) {
  if (!record) return TK_NULL_ARGUMENT;
  *record = SET_SEARCH_RECORD{};
  if (B_CreateKeyObject(&record->issuerKey) || B_CreateKeyObject(&record->crlKey) ||
      CreateCRLObject(&record->crl)) {
    // The record was zeroed before the three creations, so whichever of them failed, the free call
    // meets either a real object or a null field.
    SETFreeSearchRecord(record);
    return TK_NO_MEMORY;
  }
  return 0;
}

// Releases the objects and both ITEM blocks, then zeroes the record so that no stale pointer
// remains. The subject and serial must therefore be T_malloc blocks of the record's own, never
// pointers into a certificate.
void SETFreeSearchRecord(SET_SEARCH_RECORD *record) {
  if (!record) return;
  B_DestroyKeyObject(&record->issuerKey);
  B_DestroyKeyObject(&record->crlKey);
  DestroyCRLObject(&record->crl);
  T_free(record->subject.data);
  T_free(record->serial.data);
  *record = SET_SEARCH_RECORD{};
}

// Recurses upward before it adds anything: the issuer's chain is built at depth + 1 first, and
// this certificate joins the tree last. The tree is thus filled from the root downward, and a
// certificate whose issuer or signature fails is not added.
int SETChainByCert(const ChainCall &call, CertChainTreeObject tree, unsigned int depth,
                   CertObject cert, UINT4 flags, UINT4 crlSignerMode) {
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!cert || !call.ci || !call.ctx) return TK_NULL_ARGUMENT;
  // The owner frees the record on each return below, along with the keys, the CRL and the name
  // blocks gathered so far.
  Owned<SET_SEARCH_RECORD, SETFreeSearchRecord> s;
  if (SETNewSearchRecord(&s.h)) return TK_NO_MEMORY;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx))
    return PromoteError("reading chain certificate", rc, TK_CERT_CHAIN, errorCtx);
  // RFC 5280 4.2: a critical extension the chain does not process fails it
  // (the SET chain checks no name constraints).
  std::string why;
  std::shared_ptr<const NameConstraintSet> constraints;
  if (int rc = CheckCriticalExtensions(&why, &constraints, *info, false))
    return rc == TK_CERT_CHAIN ? ChainFailure(why.c_str(), errorCtx) : rc;
  // The issuer is sought by the certificate's issuer name and the serial its
  // authorityKeyIdentifier gives (whose name is the issuer's issuer).
  ITEM authorityName{};
  if (int rc = GetAuthorityKeyIDFromCertObjectAlloc(&authorityName, &s.h.serial, cert, errorCtx))
    return rc;
  T_free(authorityName.data);
  // The name is copied because the record frees its subject. At least one byte is requested, so an
  // empty issuer name cannot be mistaken for a failed allocation when T_malloc returns null for
  // zero bytes.
  s.h.subject.data = static_cast<unsigned char *>(T_malloc(info->issuer.len ? info->issuer.len : 1));
  if (!s.h.subject.data) return TK_NO_MEMORY;
  T_memcpy(s.h.subject.data, info->issuer.data, info->issuer.len);
  s.h.subject.len = info->issuer.len;
  // The child's notAfter later limits the time for which the issuer's CRL is sought.
  s.h.timeLimit = info->notAfter;
  s.h.crlSignerMode = crlSignerMode;
  const PUBLIC_KEY_MAP *kind = nullptr;
  // This must precede the signature and status steps: it loads issuerKey for the one, and crlKey,
  // crl and crlFlags for the other.
  if (int rc = SETIssuerChainAndKeys(call, &kind, tree, &s.h, depth + 1, info, 0)) return rc;
  if (!(flags & DBASE_FROM_STORE)) {
    // An RSA-OAEP key is for encryption, so it is refused by its kind before any signature is
    // tried with it.
    if (kind && kind->keyType == KEY_TYPE_RSA_OAEP)
      return PromoteError("verifying certificate signature with encryption key",
                          TK_OAEP_KEY_SIGNING, TK_OAEP_KEY_SIGNING, errorCtx);
    IssuerKey key;
    key.Borrow(s.h.issuerKey);
    if (int rc = VerifyCertWithKey(cert, key, errorCtx, call.surrender))
      return PromoteError("verifying certificate signature", rc, TK_CERT_CHAIN, errorCtx);
  }
  // Storing comes after the signature check, so a certificate that fails it is not inserted.
  // WarningIgnoreError decides whether a store failure ends the build; when it returns 0 the chain
  // goes on without the stored copy.
  if (int rc = InsertCertEtc(cert, flags, call.ctx, errorCtx)) {
    if ((rc = WarningIgnoreError("inserting selected certificate", rc, errorCtx))) return rc;
  }
  CertStatusCode status = CERT_STATUS_UNKNOWN;
  UINT4 time = 0;
  if (int rc = SETCertStatus(call, &status, &time, *info, s.h)) return rc;
  // The tree gets the CRL only when it has content and the status is not unknown, so an empty
  // placeholder object is never attached as evidence.
  CRLObject crl = status == CERT_STATUS_UNKNOWN || !HasDER(s.h.crl) ? nullptr : s.h.crl;
  return SETAddCertChainTreeCertAndStatus(tree, cert, status, time, crl);
}

// Tries the trusted roots first and the certificate store second. Either way a success leaves the
// issuer's key in the record, and the tree already holds what was added above the child.
int SETIssuerChainAndKeys(const ChainCall &call, const PUBLIC_KEY_MAP **kind,
                          CertChainTreeObject tree, SET_SEARCH_RECORD *record,
                          unsigned int depth, const CERT_INFO *child, int nameOnly) {
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!record || !call.ci || !call.ctx) return TK_NULL_ARGUMENT;
  // Depth 0 skips the roots and goes straight to the store. SETChainByCert passes its own depth
  // plus 1, so its issuers are sought among the roots first.
  if (depth > 0) {
    int rc = SETFindRoot(call, record, tree, kind, nameOnly);
    // Only TK_NOT_FOUND moves on to the store. A root that was found but failed a check ends the
    // search here, so a stored certificate cannot take its place.
    if (rc != TK_NOT_FOUND) return rc;
  }
  // This bound ends the recursion, even for certificates that name each other as issuer. With a
  // maximum of 3, stored issuers are accepted at depths 1 and 2, and at depth 3 only a trusted
  // root will do, because the roots were tried before this test.
  if (depth >= call.ci->maxChainCertCount)
    return ChainFailure("certificate chain too long", errorCtx);

  CertListOwner candidates;
  if (int rc = CreateCertListObject(&candidates.h)) return rc;
  if (int rc = SelectCertsEtcBySubjectSerial(candidates.h, &record->subject, &record->serial,
                                             call.ctx, errorCtx))
    return rc;
  if (child) {
    if (int rc = FilterSelfSignedCerts(candidates.h, child, errorCtx)) return rc;
  }
  unsigned int count = 0;
  if (int rc = GetCertListCount(&count, candidates.h)) return rc;
  if (!count) return TK_NOT_FOUND;
  if (count > 1) return TK_AMBIGUOUS_ISSUER;
  CertObject issuer = nullptr;
  // The issuer handle comes from the candidate list and is not destroyed here; the list has to
  // outlive its last use below.
  if (int rc = GetCertListCert(&issuer, nullptr, candidates.h, 0)) return rc;

  CertOwner signer;
  // Fills signer, crl, crlFlags and haveCRL together, as of now or the child's notAfter, whichever
  // is earlier.
  int rc = SETCRLSignerOf(ChainCallAt(call, Earlier(call.now, record->timeLimit)), &signer.h,
                          record->crl, &record->crlFlags, &record->subject, &record->haveCRL,
                          issuer);
  // A missing signer is no error yet: SETIssuerChains decides whether this kind of CA may do
  // without one.
  if (rc && rc != TK_NOT_FOUND) return rc;
  if (!signer.h && record->haveCRL) {
    // A CRL nobody here may have signed tells nothing.
    DestroyCRLObject(&record->crl);
    // The flag and the object change together: haveCRL goes to 0 and a new empty CRL object takes
    // the old one's place, so the later status step still has an object to look at and finds no
    // CRL in it.
    record->haveCRL = 0;
    if (CreateCRLObject(&record->crl)) return TK_NO_MEMORY;
  }
  // Keys are taken only after both chains stand, so an issuer that breaks a CA rule or has no path
  // to a root never puts its key into the record.
  if ((rc = SETIssuerChains(call, tree, depth, issuer, signer.h, child))) return rc;

  CERT_INFO *issuerInfo = nullptr;
  if ((rc = GetCertInfo(&issuerInfo, issuer, errorCtx))) return rc;
  if ((rc = LoadKey(record->issuerKey, kind, issuerInfo->subjectPublicKeyInfo,
                    "decoding chain certificate public key", TK_CERT_CHAIN, errorCtx)))
    return rc;
  // Without a signer crlKey stays as it was created, with no key loaded.
  if (signer.h) {
    CERT_INFO *signerInfo = nullptr;
    if ((rc = GetCertInfo(&signerInfo, signer.h, errorCtx))) return rc;
    if ((rc = LoadKey(record->crlKey, nullptr, signerInfo->subjectPublicKeyInfo,
                      "decoding chain certificate public key", TK_CERT_CHAIN, errorCtx)))
      return rc;
    if (record->haveCRL) {
      CRL_INFO *crlInfo = nullptr;
      if ((rc = GetCRLInfo(&crlInfo, record->crl, errorCtx))) return rc;
      // A CRL that breaks the SET profile ends the build, but one whose signer's key period is
      // over is let through, so older chains can still be built.
      rc = SETValidateCRLInfo(crlInfo, signer.h);
      if (rc && rc != TK_ISSUER_KEY_PERIOD_OVER) return rc;
    }
  }
  // Only a child that is itself a CRL signer gets this extra check, and only when its fields were
  // passed in.
  if (record->crlSignerMode && child) return IssuerVouchesForSigner(issuer, *child, errorCtx);
  return 0;
}

// Applies the CA rules to the issuer and its CRL signer before climbing further, so a bad CA is
// refused without a search for its own issuer.
int SETIssuerChains(const ChainCall &call, CertChainTreeObject tree, unsigned int depth,
                    CertObject issuerCert, CertObject crlSignerCert, const CERT_INFO *child) {
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!issuerCert) return TK_NULL_ARGUMENT;
  if (int rc = CheckNoDuplicates(issuerCert, "CA certificate signing cert has duplicate extensions",
                                 errorCtx))
    return rc;
  int ok = 0;
  int rc = IsCertSigningCert(&ok, issuerCert, depth, child, 1, errorCtx);
  // A broken rule comes back as ok 0 with rc 0. It is turned into TK_CERT_CHAIN here, since
  // passing rc on alone would report success.
  if (rc || !ok) return PromoteError("checking CA certificate signing cert", rc ? rc : TK_CERT_CHAIN,
                                     TK_CERT_CHAIN, errorCtx);
  ITEM issuerDER{}, signerDER{};
  if ((rc = GetCertDER(&issuerDER, issuerCert, errorCtx))) return rc;
  bool separateSigner = false;
  if (crlSignerCert) {
    if ((rc = CheckNoDuplicates(crlSignerCert, "CA CRL signing cert has duplicate extensions",
                                errorCtx)))
      return rc;
    rc = SETCRLSigningCertRules(&ok, crlSignerCert);
    if (rc || !ok) return PromoteError("checking CA CRL signing cert", rc ? rc : TK_CERT_CHAIN,
                                       TK_CERT_CHAIN, errorCtx);
    if ((rc = GetCertDER(&signerDER, crlSignerCert, errorCtx))) return rc;
    // The signer may be the issuer itself held in another object, so the encodings are compared
    // and not the handles. Equal encodings mean one certificate, and its chain is built once.
    separateSigner = !T_ItemEqual(&issuerDER, &signerDER);
  } else {
    // Only cardholder and merchant CAs sign no CRLs.
    CERTIFICATE_TYPE_FLAGS type{};
    UINT4 critical = 0;
    if (CertCertificateType(&type, &critical, issuerCert) || !critical || !(type.cca || type.mca))
      return ChainFailure("CA without a CRL signing certificate", errorCtx);
  }
  // Both certificates go in at the same depth. DBASE_DO_NOT_STORE comes without DBASE_FROM_STORE,
  // so they are not inserted again but their signatures are still verified.
  if ((rc = SETChainByCert(call, tree, depth, issuerCert, DBASE_DO_NOT_STORE, 0))) return rc;
  if (!separateSigner) return 0;
  // Mode 1 marks the child as a CRL signer, which makes SETIssuerChainAndKeys ask a stored issuer
  // to vouch for it.
  return SETChainByCert(call, tree, depth, crlSignerCert, DBASE_DO_NOT_STORE, 1);
}

// Returns TK_NOT_FOUND when no root fits, which callers take as leave to search elsewhere. On
// success both the issuer key and the CRL key are loaded.
int SETFindRoot(const ChainCall &call, SET_SEARCH_RECORD *record, CertChainTreeObject tree,
                const PUBLIC_KEY_MAP **kind, int nameOnly) {
  CHAIN_INFO *chainInfo = call.ci;
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!record || !chainInfo) return TK_NULL_ARGUMENT;
  RootEntry *root = nullptr;
  int rc = T_FindRootEntryByNameSerialNumber(nullptr, &root, &record->subject,
                                             nameOnly ? nullptr : &record->serial,
                                             chainInfo->rootList);
  // A root trusted by its name alone stands for any serial.
  if (rc == TK_NOT_FOUND && !nameOnly) {
    rc = T_FindRootEntryByNameSerialNumber(nullptr, &root, &record->subject, nullptr,
                                           chainInfo->rootList);
    // The lookup by name alone can also hit an entry bound to another serial. When serial 7 is
    // sought, an entry with serial 5 is turned back into TK_NOT_FOUND, while one without a serial
    // is accepted.
    if (!rc && root->serial) rc = TK_NOT_FOUND;
  }
  if (rc) return rc;
  // This ITEM points into the root list entry and owns nothing, so it must not be freed.
  const ITEM rootKey{root->publicKey, root->publicKeyLen};
  // The issuer key comes from the trusted list and not from a stored certificate, so trust rests
  // on the configured key.
  if ((rc = LoadKey(record->issuerKey, kind, rootKey, "decoding TLCA public key", TK_CERT_CHAIN,
                    errorCtx)))
    return rc;
  int crlKeyLoaded = 0;
  if ((rc = SETAddRoot(ChainCallAt(call, Earlier(call.now, record->timeLimit)), record,
                       &crlKeyLoaded, tree, 1, &rootKey, root->skipSelfSigned)))
    return rc;
  // A loaded CRL key means the root signs its own CRLs. Otherwise the CRL names another signer,
  // which still has to be found.
  if (crlKeyLoaded) return 0;
  return SETAddCRLSigningRoot(call, tree, record, root->skipSelfSigned);
}

// Looks for the root's own certificate and its CRL, decides who signs that CRL, and adds the
// certificate to the tree. The certificate is optional: the trusted key alone is enough to go on.
int SETAddRoot(const ChainCall &call, SET_SEARCH_RECORD *record, int *crlKeyLoaded,
               CertChainTreeObject tree, int requireCertType, const ITEM *rootKey,
               UINT4 skipSelfSigned) {
  const UINT4 now = call.now;
  DbaseContext *ctx = call.ctx;
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!record || !crlKeyLoaded || !rootKey || !ctx) return TK_NULL_ARGUMENT;
  *crlKeyLoaded = 0;
  CertListOwner stored;
  if (int rc = CreateCertListObject(&stored.h)) return rc;
  int rc = SelectCertsEtcBySubject(stored.h, &record->subject, ctx, errorCtx);
  if (rc && rc != TK_NOT_FOUND) return rc;
  unsigned int count = 0;
  if ((rc = GetCertListCount(&count, stored.h))) return rc;
  CertObject rootCert = nullptr;
  CERT_INFO *rootInfo = nullptr;
  IssuerKey key;
  key.Set(*rootKey);
  // The first certificate that matches on subject, serial and key is taken and the loop stops;
  // unreadable entries are passed over.
  for (unsigned int i = 0; i < count && !rootCert; i++) {
    CertObject cert = nullptr;
    UINT4 flags = 0;
    CERT_INFO *info = nullptr;
    if (GetCertListCert(&cert, &flags, stored.h, i) || GetCertInfo(&info, cert, nullptr)) continue;
    if (!T_ItemEqual(&info->subject, &record->subject) ||
        !T_ItemEqual(&info->serialNumber, &record->serial) ||
        !T_ItemEqual(&info->subjectPublicKeyInfo, rootKey))
      continue;
    // The root's name and key on a certificate prove nothing until the key
    // verifies it.
    if (!(flags & DBASE_FROM_STORE) && VerifyCertWithKey(cert, key, errorCtx, nullptr)) continue;
    rootCert = cert;
    rootInfo = info;
  }
  if (rootCert) {
    int ok = 0;
    if ((rc = CheckRootExtensions(&ok, rootCert, requireCertType))) return rc;
  }
  // With no CRL at hand the root counts as its own CRL signer, so its key is loaded as the CRL
  // key.
  bool rootSignsCRLs = true;
  if (record->crl) {
    rc = SelectCRLEtcByIT(record->crl, &record->crlFlags, &record->subject, now, ctx, errorCtx);
    if (!rc) {
      record->haveCRL = 1;
      CRL_INFO *crlInfo = nullptr;
      ExtensionsOwner exts;
      ITEM name{}, serial{};
      if ((rc = GetCRLInfo(&crlInfo, record->crl, errorCtx))) return rc;
      if ((rc = CreateExtensionsListFromBER(&exts.h, &crlInfo->crlExtensions))) return rc;
      // An authorityKeyIdentifier names the issuer and serial of the signing certificate, and for
      // a self-signed root that issuer is its own subject. If the identifier cannot be read the
      // result is false, and SETAddCRLSigningRoot then fails on the same identifier.
      rootSignsCRLs = !GetAuthorityKeyIDAlloc(&name, &serial, exts.h, nullptr) &&
                      T_ItemEqual(&name, &record->subject) &&
                      T_ItemEqual(&serial, &record->serial);
      T_free(name.data);
      T_free(serial.data);
    } else if (rc != TK_NOT_FOUND) {
      return rc;
    }
  }
  if (rootSignsCRLs) {
    if ((rc = LoadKey(record->crlKey, nullptr, *rootKey, "decoding TLCA public key", TK_CERT_CHAIN,
                      errorCtx)))
      return rc;
    *crlKeyLoaded = 1;
  }
  // The keys are in place by now, so leaving here only keeps the root's certificate out of the
  // tree.
  if (skipSelfSigned || !rootCert) return 0;
  CertStatusCode status = CERT_STATUS_GOOD;
  // Good and not yet valid both carry notBefore, expired carries notAfter, and both bounds are
  // inclusive. With dates 100 to 300, now 300 gives good with time 100, and now 301 gives expired
  // with time 300.
  UINT4 time = rootInfo->notBefore;
  if (now < rootInfo->notBefore) {
    status = CERT_STATUS_NOT_YET_VALID;
  } else if (now > rootInfo->notAfter) {
    status = CERT_STATUS_EXPIRED;
    time = rootInfo->notAfter;
  }
  return SETAddCertChainTreeCertAndStatus(tree, rootCert, status, time,
                                          record->haveCRL ? record->crl : nullptr);
}

// Needs a record whose crl is loaded and whose issuerKey holds the root's key, as SETFindRoot and
// SETAddRoot leave it. The signer is found by the issuer name and serial in the CRL's
// authorityKeyIdentifier.
int SETAddCRLSigningRoot(const ChainCall &call, CertChainTreeObject tree,
                         SET_SEARCH_RECORD *record, UINT4 skipSelfSigned) {
  DbaseContext *ctx = call.ctx;
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!record || !ctx) return TK_NULL_ARGUMENT;
  CRL_INFO *crlInfo = nullptr;
  if (int rc = GetCRLInfo(&crlInfo, record->crl, errorCtx))
    return PromoteError("selecting latest CRL signing certificate", rc, TK_CERT_CHAIN, errorCtx);
  ExtensionsOwner exts;
  ITEM name{}, serial{};
  int rc = CreateExtensionsListFromBER(&exts.h, &crlInfo->crlExtensions);
  // The steps are chained on rc instead of returning early, so the two blocks allocated here are
  // freed below on success and failure alike.
  if (!rc) rc = GetAuthorityKeyIDAlloc(&name, &serial, exts.h, errorCtx);
  CertOwner signer;
  UINT4 flags = 0;
  if (!rc) rc = CreateCertObject(&signer.h);
  if (!rc) rc = SelectCertEtcByIS(signer.h, &flags, &name, serial.data, serial.len, ctx, errorCtx);
  T_free(name.data);
  T_free(serial.data);
  if (rc) return PromoteError("selecting latest CRL signing certificate", rc, TK_CERT_CHAIN, errorCtx);
  CERT_INFO *info = nullptr;
  if ((rc = GetCertInfo(&info, signer.h, errorCtx))) return rc;
  // The root's key must vouch for its CRL signer.
  if (!(flags & DBASE_FROM_STORE)) {
    IssuerKey key;
    key.Borrow(record->issuerKey);
    if ((rc = VerifyCertWithKey(signer.h, key, errorCtx, nullptr)))
      return PromoteError("verifying CRL signing certificate", rc, TK_CERT_CHAIN, errorCtx);
  }
  int ok = 0;
  // As in SETIssuerChains, a failed rule with status 0 is given an error code so that it cannot
  // pass as success.
  if ((rc = SETCRLSigningCertRules(&ok, signer.h)) || !ok)
    return PromoteError("checking root CRL signing cert", rc ? rc : TK_CERT_CHAIN, TK_CERT_CHAIN,
                        errorCtx);
  if ((rc = LoadKey(record->crlKey, nullptr, info->subjectPublicKeyInfo,
                    "getting public key from certificate", TK_BAD_PUBLIC_KEY, errorCtx)))
    return rc;
  if (skipSelfSigned) return 0;
  return SETAddCertChainTreeCertAndStatus(tree, signer.h, CERT_STATUS_GOOD, info->notAfter,
                                          record->crl);
}

// ---- The positional forms: each fills the call record ----------------------------------

int SETNewSelectCertChainByCerts(CertChainTreeObject tree, unsigned int depth, CertObject cert,
                                 UINT4 flags, UINT4 crlSignerMode,
                                 CertObject /* crlSignerCert: not read */, UINT4 now,
                                 CHAIN_INFO *chainInfo, DbaseContext *ctx, ERROR_CTX *errorCtx,
                                 A_SURRENDER_CTX *surrender) {
  // The braces fill ChainCall by position: time, chain info, store, reports, surrender. A change
  // in the order of its members must be repeated in each of these forms.
  return SETChainByCert({now, chainInfo, ctx, errorCtx, surrender}, tree, depth, cert, flags,
                        crlSignerMode);
}

int SETSelectCertChainAndKeysBySubjectSerials(const PUBLIC_KEY_MAP **kind,
                                              CertChainTreeObject tree,
                                              SET_SEARCH_RECORD *record, unsigned int depth,
                                              UINT4 now, CHAIN_INFO *chainInfo,
                                              const CERT_INFO *child, int nameOnly,
                                              DbaseContext *ctx, ERROR_CTX *errorCtx,
                                              A_SURRENDER_CTX *surrender) {
  return SETIssuerChainAndKeys({now, chainInfo, ctx, errorCtx, surrender}, kind, tree, record,
                               depth, child, nameOnly);
}

int SETNewSelectIssuerCertChainByCerts(CertChainTreeObject tree, unsigned int depth,
                                       CertObject issuerCert, CertObject crlSignerCert,
                                       UINT4 now, CHAIN_INFO *chainInfo,
                                       const CERT_INFO *child, DbaseContext *ctx,
                                       ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return SETIssuerChains({now, chainInfo, ctx, errorCtx, surrender}, tree, depth, issuerCert,
                         crlSignerCert, child);
}

int ScanForRoot(SET_SEARCH_RECORD *record, CertChainTreeObject tree,
                const PUBLIC_KEY_MAP **kind, CHAIN_INFO *chainInfo, int nameOnly, UINT4 now,
                DbaseContext *ctx, ERROR_CTX *errorCtx) {
  return SETFindRoot({now, chainInfo, ctx, errorCtx, nullptr}, record, tree, kind, nameOnly);
}

int SETNewAddRootCert(SET_SEARCH_RECORD *record, int *crlKeyLoaded, CertChainTreeObject tree,
                      int requireCertType, const ITEM *rootKey,
                      const PUBLIC_KEY_MAP ** /* kind: not read */, UINT4 now,
                      UINT4 skipSelfSigned, DbaseContext *ctx, ERROR_CTX *errorCtx) {
  // SETAddRoot reads neither chain info nor surrender, so both are null.
  return SETAddRoot({now, nullptr, ctx, errorCtx, nullptr}, record, crlKeyLoaded, tree,
                    requireCertType, rootKey, skipSelfSigned);
}

int AddCRLSigningRootCert(CertChainTreeObject tree, SET_SEARCH_RECORD *record,
                          const PUBLIC_KEY_MAP ** /* kind: not read */, UINT4 skipSelfSigned,
                          DbaseContext *ctx, ERROR_CTX *errorCtx) {
  // The step reads only the store and the reports, so the time of 0 has no effect.
  return SETAddCRLSigningRoot({0, nullptr, ctx, errorCtx, nullptr}, tree, record, skipSelfSigned);
}
