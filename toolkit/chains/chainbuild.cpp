// Building a certificate chain upward: from a certificate to its issuer's
// chain, from a subject to its stored certificates, from candidates to the
// best chain, and the trusted root's own certificate at the top.
#include "common/tmem.h"
#include "toolkit/chains/chainmemo.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"

namespace {

bool SelfIssued(const CERT_INFO &info) { return T_ItemEqual(&info.subject, &info.issuer) != 0; }

ITEM ItemOf(const std::vector<unsigned char> &v) {
  return ITEM{const_cast<unsigned char *>(v.data()), static_cast<unsigned int>(v.size())};
}

// Marks a certificate as on the way up for as long as its step runs, and
// sets the intermediates below the issuer it seeks.
class OnPath {
 public:
  OnPath(ChainBuild *build, const PathMark &mark, unsigned int below)
      : build_(build), below_(build->intermediatesBelow) {
    build_->path.push_back(mark);
    build_->intermediatesBelow = below;
  }
  ~OnPath() {
    build_->path.pop_back();
    build_->intermediatesBelow = below_;
  }
  OnPath(const OnPath &) = delete;
  OnPath &operator=(const OnPath &) = delete;

 private:
  ChainBuild *build_;
  unsigned int below_;
};

// The status the dates alone give (expired as of notAfter, not yet valid
// as of notBefore); false while the certificate is within them.
bool DatesStatus(CertStatusCode *status, UINT4 *time, const CERT_INFO &info, UINT4 now) {
  if (info.notAfter < now) {
    *status = CERT_STATUS_EXPIRED;
    *time = info.notAfter;
  } else if (now < info.notBefore) {
    *status = CERT_STATUS_NOT_YET_VALID;
    *time = info.notBefore;
  } else {
    return false;
  }
  return true;
}

// Status of a certificate from its own dates and its issuer's CRL: a
// revocation stands whatever the dates; an expired certificate is checked
// as of its notAfter.
int CertStatus(RevocationResult *rev, CertStatusCode *status, UINT4 *time, const CERT_INFO &info,
               IssuerKey &issuerKey, const IssuerFound &issuer, const ChainCall &call) {
  const UINT4 now = call.now;
  const bool expired = info.notAfter < now;
  if (int rc = CheckRevocation(rev, info, issuerKey, issuer, expired ? info.notAfter : now,
                               call.ctx, call.errorCtx, call.surrender))
    return rc;
  *status = rev->status;
  *time = rev->time;
  if (rev->status == CERT_STATUS_REVOKED || DatesStatus(status, time, info, now)) return 0;
  if (rev->status != CERT_STATUS_CRL_OUT_OF_DATE) *time = info.notAfter;
  return 0;
}

// Adds a certificate with a shared CRL (read under its lock) or none.
int AddNode(CertChainTreeObject tree, CertObject cert, CertStatusCode status, UINT4 time,
            const std::shared_ptr<SharedCRL> &crl) {
  if (!crl) return AddCertChainTreeCertAndStatus(tree, cert, status, time, nullptr);
  std::lock_guard<std::mutex> use(crl->use);
  return AddCertChainTreeCertAndStatus(tree, cert, status, time, crl->crl);
}

bool TreeEmpty(CertChainTreeObject tree) {
  unsigned int count = 0;
  return GetCertChainTreeCount(&count, tree) == 0 && count == 0;
}

// A member the caller trusts to which no chain of verified issuers leads:
// it is believed as it is and stands alone, so that nothing it was not
// verified against stands above it (the build's leftovers go). Its dates
// give its status; without a verified issuer no CRL can speak for it, so
// otherwise it is unknown (5).
int StandAlone(ChainBuild *build, const ChainCall &call, CertChainTreeObject tree,
               CertObject cert, UINT4 flags, const CERT_INFO &info,
               std::shared_ptr<const NameConstraintSet> ownConstraints) {
  if (int rc = WarningIgnoreError("trusted certificate without a verified issuer stands alone",
                                  TK_CERT_CHAIN, call.errorCtx))
    return rc;
  if (int rc = ResetCertChainTreeObject(tree)) return rc;
  if (int rc = InsertCertEtc(cert, flags, call.ctx, call.errorCtx)) {
    if ((rc = WarningIgnoreError("inserting selected certificate", rc, call.errorCtx))) return rc;
  }
  if (build->bounds) {
    build->bounds->Note(info.notBefore);
    build->bounds->Note(info.notAfter);
  }
  CertStatusCode status = CERT_STATUS_UNKNOWN;
  UINT4 time = info.notAfter;
  DatesStatus(&status, &time, info, call.now);
  build->builtConstraints.clear();
  if (ownConstraints) build->builtConstraints.push_back(std::move(ownConstraints));
  return AddCertChainTreeCertAndStatus(tree, cert, status, time, nullptr);
}

// What a remembered build did, done again: the certificate stored as the
// build stored it, its reports, its tree. False (nothing reported, the tree
// untouched) when the store does not come out as it did then.
bool ReplayChain(int *rc, CertChainTreeObject tree, CertObject cert, UINT4 flags,
                 const ChainMemoHit &hit, DbaseContext *ctx, ERROR_CTX *errorCtx) {
  InsertCertEtc(cert, flags, ctx, nullptr);  // what the build's store did, failure included
  StoreState after;
  if (!DbaseContentState(&after, ctx) || after != *hit.after) return false;
  for (const ChainReport &r : *hit.reports) {
    if (errorCtx && errorCtx->ReportError)
      errorCtx->ReportError(r.context.c_str(), r.warning, r.code, errorCtx->userData);
  }
  // Each insert goes to the front of its level: the last position first
  // gives the tree back in its order.
  *rc = 0;
  for (auto n = hit.nodes->rbegin(); n != hit.nodes->rend() && !*rc; ++n)
    *rc = AddNode(tree, n->cert, n->status, n->time, n->crl);
  return true;
}

}  // namespace

int ScopeTreeToStore(CertChainTreeObject tree, const DbaseContext *ctx) {
  return SetCertChainTreeStore(tree, ctx->handle ? ctx->handle : ctx);
}

int ChainFailure(const char *context, ERROR_CTX *errorCtx) {
  if (errorCtx && errorCtx->ReportError)
    errorCtx->ReportError(context, 0, TK_CERT_CHAIN, errorCtx->userData);
  return TK_CERT_CHAIN;
}

int BuildChainByCert(ChainBuild *build, const ChainCall &call, CertChainTreeObject tree,
                     unsigned int depth, CertObject cert, UINT4 flags) {
  DbaseContext *ctx = call.ctx;
  ERROR_CTX *errorCtx = call.errorCtx;
  A_SURRENDER_CTX *surrender = call.surrender;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx))
    return PromoteError("reading chain certificate", rc, TK_CERT_CHAIN, errorCtx);
  if (++build->attempts > CHAIN_MAX_ATTEMPTS)
    return ChainFailure("too many candidate chains", errorCtx);
  // RFC 5280 4.2: a critical extension the chain does not process fails it.
  std::string why;
  std::shared_ptr<const NameConstraintSet> ownConstraints;
  if (int rc = CheckCriticalExtensions(&why, &ownConstraints, *info, true))
    return rc == TK_CERT_CHAIN ? ChainFailure(why.c_str(), errorCtx) : rc;
  PathMark mark{};
  if (int rc = MakePathMark(&mark, *info)) return rc;
  // The build's own certificate (no child's issuer), stored by the caller
  // as trusted: believed without a chain when none can be verified.
  const bool trustedMember =
      build->path.empty() && !build->seeksIssuer && (flags & DBASE_FROM_STORE);
  // RFC 5280 6.1.4 (l): self-issued certificates do not count.
  const unsigned int below =
      depth == 0 ? 0 : build->intermediatesBelow + (SelfIssued(*info) ? 0 : 1);
  OnPath onPath(build, mark, below);

  IssuerFound issuer;
  SubjectStep step;
  step.role = ChainRole::kIssuer;
  step.childInfo = info;
  step.child = cert;
  if (int rc = BuildChainBySubject(build, call, &issuer, step, tree, depth + 1, &info->issuer)) {
    if (rc == TK_CERT_CHAIN && trustedMember)
      return StandAlone(build, call, tree, cert, flags, *info, std::move(ownConstraints));
    return rc;
  }
  const ITEM issuerSpki = ItemOf(issuer.spki);
  if (SpkiIsOAEP(issuerSpki))
    return PromoteError("verifying certificate signature with encryption key",
                        TK_OAEP_KEY_SIGNING, TK_OAEP_KEY_SIGNING, errorCtx);
  IssuerKey issuerKey;
  issuerKey.Set(issuerSpki);
  // The trusted root's own certificate (the root's name and key) is the
  // anchor itself.
  const bool anchorItself = issuer.anchor && SelfIssued(*info) &&
                            T_ItemEqual(&info->subjectPublicKeyInfo, &issuerSpki);
  // Nothing stands above a certificate unless its key verified it: one the
  // caller trusts included, as its trust does not extend to whatever carries
  // its issuer's name. A stored issuer's key did when it was picked; a
  // trusted root's is checked here. Only the anchor's own certificate, when
  // the caller trusts it, is taken without its signature.
  if (!issuer.childVerified && !(anchorItself && (flags & DBASE_FROM_STORE))) {
    if (int rc = VerifyCertWithKey(cert, issuerKey, errorCtx, surrender)) {
      if (!trustedMember || IsUnpromotableError(rc))
        return PromoteError("verifying certificate signature", rc, TK_CERT_CHAIN, errorCtx);
      if ((rc = WarningIgnoreError("verifying certificate signature", rc, errorCtx))) return rc;
      return StandAlone(build, call, tree, cert, flags, *info, std::move(ownConstraints));
    }
  }
  if (int rc = InsertCertEtc(cert, flags, ctx, errorCtx)) {
    if ((rc = WarningIgnoreError("inserting selected certificate", rc, errorCtx))) return rc;
  }

  // The trusted root's own certificate is the anchor: good from its
  // notBefore, never checked against a CRL (RFC 5280 6.1: a trust anchor is
  // taken as it is).
  if (anchorItself) {
    build->builtConstraints.clear();
    if (issuer.rootCertAdded) return 0;
    return AddCertChainTreeCertAndStatus(tree, cert, CERT_STATUS_GOOD, info->notBefore, nullptr);
  }

  // RFC 5280 6.1.3 (b), (c): a self-issued intermediate is not held to them.
  if (depth == 0 || !SelfIssued(*info)) {
    if (int rc = CheckNameConstraints(&why, *info, issuer.constraints))
      return rc == TK_CERT_CHAIN ? ChainFailure(why.c_str(), errorCtx) : rc;
  }

  RevocationResult rev;
  CertStatusCode status = CERT_STATUS_UNKNOWN;
  UINT4 time = 0;
  if (build->bounds) {
    build->bounds->Note(info->notBefore);
    build->bounds->Note(info->notAfter);
  }
  if (int rc = CertStatus(&rev, &status, &time, *info, issuerKey, issuer, call)) return rc;
  if (rev.status == CERT_STATUS_UNKNOWN) rev.crl.reset();
  if (int rc = AddNode(tree, cert, status, time, rev.crl)) return rc;
  build->builtConstraints = std::move(issuer.constraints);
  if (ownConstraints) build->builtConstraints.push_back(std::move(ownConstraints));
  return 0;
}

int BuildChainBySubject(ChainBuild *build, const ChainCall &call, IssuerFound *found,
                        const SubjectStep &step, CertChainTreeObject tree, unsigned int depth,
                        const ITEM *subject) {
  CHAIN_INFO *ci = call.ci;
  DbaseContext *ctx = call.ctx;
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!subject || !ci) return TK_NULL_ARGUMENT;
  *found = IssuerFound{};
  if (depth > 0) {
    RootEntry *root = nullptr;
    int rc = T_FindRootEntryByNameSerialNumber(nullptr, &root, subject, nullptr, ci->rootList);
    if (!rc) {
      found->anchor = true;
      found->spki.assign(root->publicKey, root->publicKey + root->publicKeyLen);
      if (root->skipSelfSigned) return 0;
      const ITEM rootName{root->name, root->nameLen};
      const ITEM rootKey{root->publicKey, root->publicKeyLen};
      return AddRootCertAt(tree, found, &rootName, &rootKey, build->intermediatesBelow, call);
    }
    if (rc != TK_NOT_FOUND) return rc;
  }
  if (depth >= ci->maxChainCertCount) return ChainFailure("certificate chain too long", errorCtx);

  CertListOwner candidates;
  if (int rc = CreateCertListObject(&candidates.h)) return rc;
  if (int rc = step.select(candidates.h, subject, ctx, errorCtx)) return rc;
  if (step.childInfo) {
    if (int rc = FilterSelfSignedCerts(candidates.h, step.childInfo, errorCtx)) return rc;
  }
  bool refusedOAEP = false;
  if (int rc = PickCandidates(candidates.h, *build, step, &refusedOAEP, errorCtx, call.surrender))
    return rc;
  unsigned int count = 0;
  if (int rc = GetCertListCount(&count, candidates.h)) return rc;
  if (!count && refusedOAEP)
    return PromoteError("verifying certificate signature with encryption key",
                        TK_OAEP_KEY_SIGNING, TK_OAEP_KEY_SIGNING, errorCtx);
  if (ci->constraint && ci->constraint(candidates.h))
    return ChainFailure("checking certificate constraint", errorCtx);

  unsigned int chosen = 0;
  if (int rc = BuildChainByCertList(build, call, &chosen, tree, depth, candidates.h)) return rc;
  CertObject cert = nullptr;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertListCert(&cert, nullptr, candidates.h, chosen)) return rc;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  found->spki.assign(info->subjectPublicKeyInfo.data,
                     info->subjectPublicKeyInfo.data + info->subjectPublicKeyInfo.len);
  found->childVerified = step.role == ChainRole::kIssuer && step.child;
  found->constraints = std::move(build->builtConstraints);
  if (int rc = ReadKeyUsage(&found->usage, &found->usageKnown, cert))
    return PromoteError("reading chain certificate", rc, TK_CERT_CHAIN, errorCtx);
  return 0;
}

int BuildChainByCertList(ChainBuild *build, const ChainCall &call, unsigned int *chosen,
                         CertChainTreeObject tree, unsigned int depth, CertListObject candidates) {
  ERROR_CTX *errorCtx = call.errorCtx;
  unsigned int count = 0;
  if (int rc = GetCertListCount(&count, candidates))
    return PromoteError("reading certificate list object", rc, TK_CERT_CHAIN, errorCtx);
  if (!count) return PromoteError("selecting certificate chain", TK_NOT_FOUND, TK_CERT_CHAIN, errorCtx);
  TreeOwner scratch;
  if (CreateCertChainTreeObject(&scratch.h)) return TK_NO_MEMORY;
  if (int rc = ScopeTreeToStore(scratch.h, call.ctx)) return rc;
  CertChainTreeObject working = tree, best = nullptr;
  unsigned int bestIndex = 0;
  PathNameConstraints bestConstraints;
  for (unsigned int i = 0; i < count; i++) {
    CertObject cert = nullptr;
    UINT4 flags = 0;
    if (int rc = GetCertListCert(&cert, &flags, candidates, i))
      return PromoteError("reading certificate list object", rc, TK_CERT_CHAIN, errorCtx);
    if (!TreeEmpty(working)) {
      if (int rc = ResetCertChainTreeObject(working)) return rc;
    }
    int rc = BuildChainByCert(build, call, working, depth, cert, flags | DBASE_DO_NOT_STORE);
    if (rc == TK_CERT_CHAIN) continue;
    if (rc) return rc;
    if (!best) {
      best = working;
      bestIndex = i;
      bestConstraints = std::move(build->builtConstraints);
      working = working == tree ? scratch.h : tree;
      continue;
    }
    int cmp = 0;
    if ((rc = CompareCertChainTrees(&cmp, working, best))) {
      if ((rc = WarningIgnoreError("reading certificate chain object", rc, errorCtx))) return rc;
    } else if (cmp > 0) {
      std::swap(best, working);
      bestIndex = i;
      bestConstraints = std::move(build->builtConstraints);
    }
  }
  if (!best) return ChainFailure("selecting certificate chain", errorCtx);
  build->builtConstraints = std::move(bestConstraints);
  if (best == scratch.h) {
    if (int rc = ResetCertChainTreeObject(tree)) return rc;
    if (int rc = MergeCertChainTrees(tree, scratch.h)) return rc;
  }
  if (chosen) *chosen = bestIndex;
  return 0;
}

int AddRootCertAt(CertChainTreeObject tree, IssuerFound *found, const ITEM *rootName,
                  const ITEM *rootKey, unsigned int intermediatesBelow, const ChainCall &call) {
  const UINT4 now = call.now;
  DbaseContext *ctx = call.ctx;
  ERROR_CTX *errorCtx = call.errorCtx;
  A_SURRENDER_CTX *surrender = call.surrender;
  IssuerKey key;
  key.Set(*rootKey);
  CertListOwner stored;
  if (int rc = CreateCertListObject(&stored.h)) return rc;
  if (int rc = SelectCertsEtcBySubject(stored.h, rootName, ctx, errorCtx)) return rc;
  unsigned int count = 0;
  if (int rc = GetCertListCount(&count, stored.h)) return rc;
  for (unsigned int i = 0; i < count; i++) {
    CertObject cert = nullptr;
    UINT4 flags = 0;
    CERT_INFO *info = nullptr;
    if (GetCertListCert(&cert, &flags, stored.h, i) || GetCertInfo(&info, cert, nullptr)) continue;
    if (!T_ItemEqual(&info->issuer, rootName) || !T_ItemEqual(&info->subjectPublicKeyInfo, rootKey))
      continue;
    // A certificate with the root's name and key proves nothing until the
    // key verifies it (unless the caller stored it as trusted).
    if (!(flags & DBASE_FROM_STORE) &&
        VerifyCertWithKey(cert, key, errorCtx, surrender)) {
      if (int rc = WarningIgnoreError("stored root certificate does not verify",
                                      TK_CERT_CHAIN, errorCtx))
        return rc;
      continue;
    }
    BASIC_CONSTRAINTS bc{};
    UINT4 critical = 0;
    if (ReadKeyUsage(&found->usage, &found->usageKnown, cert))
      return PromoteError("reading root certificate", TK_BAD_CERT_ENCODING, TK_CERT_CHAIN,
                          errorCtx);
    if (!CertBasicConstraints(&bc, &critical, cert) && bc.cA && bc.pathLenPresent &&
        intermediatesBelow > bc.pathLenConstraint)
      return ChainFailure("trusted root certificate path length exceeded", errorCtx);
    RevocationResult rev;
    if (int rc = CheckRevocation(&rev, *info, key, *found, now, ctx, errorCtx, surrender))
      return rc;
    if (rev.status == CERT_STATUS_UNKNOWN) rev.crl.reset();
    if (int rc = AddNode(tree, cert, CERT_STATUS_GOOD, info->notBefore, rev.crl)) return rc;
    found->rootCertAdded = true;
    return 0;
  }
  return 0;
}

int FilterSelfSignedCerts(CertListObject list, const CERT_INFO *child, ERROR_CTX *errorCtx) {
  if (!child) return TK_NULL_ARGUMENT;
  return KeepCertListCerts(list, [&](CertObject cert, UINT4, bool *kept) {
    CERT_INFO *info = nullptr;
    if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
    *kept = !(T_ItemEqual(&info->issuer, &child->issuer) &&
              T_ItemEqual(&info->serialNumber, &child->serialNumber));
    return 0;
  });
}

// ---- The public entry points: each a build of its own ----------------------------------

int ChainByCertRemembered(const ChainCall &call, CertChainTreeObject tree, unsigned int depth,
                          CertObject cert, UINT4 flags) {
  const UINT4 now = call.now;
  CHAIN_INFO *chainInfo = call.ci;
  DbaseContext *ctx = call.ctx;
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!cert || !chainInfo || !ctx) return TK_NULL_ARGUMENT;
  if (int rc = ScopeTreeToStore(tree, ctx)) return rc;
  ChainBuild build;
  // A chain built before from the same certificate, roots and store, at a
  // time every check answers alike, is taken as it was built (its reports
  // handed on again). Only a build into an empty tree can be remembered.
  ChainMemoKey key{};
  StoreState before;
  const bool memo = TreeEmpty(tree) && DbaseContentState(&before, ctx) &&
                    ChainMemoKeyOf(&key, cert, flags, depth, chainInfo);
  if (!memo) return BuildChainByCert(&build, call, tree, depth, cert, flags);
  ChainMemoHit hit;
  if (ChainMemoFind(&hit, key, before, now)) {
    int rc = 0;
    if (ReplayChain(&rc, tree, cert, flags, hit, ctx, errorCtx)) return rc;
    // The store came out otherwise than it did under the build: build.
    DbaseContentState(&before, ctx);
  }
  TimeBounds bounds(now);
  build.bounds = &bounds;
  ReportRecorder recorder(errorCtx);
  ChainCall recorded = call;
  recorded.errorCtx = recorder.Context();
  int rc = BuildChainByCert(&build, recorded, tree, depth, cert, flags);
  if (rc) return rc;
  StoreState after;
  DbaseContentState(&after, ctx);
  DbaseForEachCRLTime(
      ctx->handle, [](UINT4 moment, void *b) { static_cast<TimeBounds *>(b)->Note(moment); },
      &bounds);
  ChainMemoRemember(key, std::move(before), std::move(after), bounds, tree,
                    std::move(recorder.reports));
  return 0;
}

int SelectCertChainByCert(CertChainTreeObject tree, unsigned int depth, CertObject cert,
                          UINT4 flags, UINT4 now, CHAIN_INFO *chainInfo, DbaseContext *ctx,
                          ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return ChainByCertRemembered({now, chainInfo, ctx, errorCtx, surrender}, tree, depth, cert,
                               flags);
}

int ChainAndKeyBySubject(B_KEY_OBJ key, const PUBLIC_KEY_MAP **kind, const SubjectStep &step,
                         CertChainTreeObject tree, unsigned int depth, const ITEM *subject,
                         const ChainCall &call) {
  CHAIN_INFO *ci = call.ci;
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!ci || !call.ctx || !subject) return TK_NULL_ARGUMENT;
  if (int rc = ScopeTreeToStore(tree, call.ctx)) return rc;
  // Without a key object a trusted root's name is all the answer needed.
  RootEntry *root = nullptr;
  if (!key && depth > 0 &&
      !T_FindRootEntryByNameSerialNumber(nullptr, &root, subject, nullptr, ci->rootList))
    return 0;
  ChainBuild build;
  build.seeksIssuer = step.role == ChainRole::kIssuer;
  IssuerFound found;
  if (int rc = BuildChainBySubject(&build, call, &found, step, tree, depth, subject)) return rc;
  if (!key) return 0;
  const ITEM spki = ItemOf(found.spki);
  const PUBLIC_KEY_MAP *row = nullptr;
  if (int rc = SetPublicKeyBER(key, &row, &spki, errorCtx))
    return PromoteError(found.anchor ? "decoding TLCA public key"
                                     : "decoding chain certificate public key",
                        rc, TK_CERT_CHAIN, errorCtx);
  if (kind) *kind = row;
  return 0;
}

int SelectCertChainAndKeyBySubject(B_KEY_OBJ key, const PUBLIC_KEY_MAP **kind,
                                   CertChainTreeObject tree, unsigned int depth,
                                   const ITEM *subject, UINT4 now, CHAIN_INFO *chainInfo,
                                   const CERT_INFO *child, DbaseContext *ctx, ERROR_CTX *errorCtx,
                                   A_SURRENDER_CTX *surrender) {
  SubjectStep step;
  step.role = child ? ChainRole::kIssuer : ChainRole::kMember;
  step.childInfo = child;
  return ChainAndKeyBySubject(key, kind, step, tree, depth, subject,
                              {now, chainInfo, ctx, errorCtx, surrender});
}

int SelectCertChainByCertList(unsigned int *chosen, CertChainTreeObject tree,
                              unsigned int depth, CertListObject candidates, UINT4 now,
                              CHAIN_INFO *chainInfo, DbaseContext *ctx, ERROR_CTX *errorCtx,
                              A_SURRENDER_CTX *surrender) {
  if (!chainInfo || !ctx) return TK_NULL_ARGUMENT;
  if (int rc = ScopeTreeToStore(tree, ctx)) return rc;
  ChainBuild build;
  return BuildChainByCertList(&build, {now, chainInfo, ctx, errorCtx, surrender}, chosen, tree,
                              depth, candidates);
}

int AddRootCert(CertChainTreeObject tree, const ITEM *rootName, const ITEM *rootKey,
                DbaseContext *ctx) {
  if (!rootName || !rootKey || !ctx) return TK_NULL_ARGUMENT;
  if (int rc = ScopeTreeToStore(tree, ctx)) return rc;
  IssuerFound found;
  found.anchor = true;
  found.spki.assign(rootKey->data, rootKey->data + rootKey->len);
  return AddRootCertAt(tree, &found, rootName, rootKey, 0, {T_time(nullptr), nullptr, ctx});
}
