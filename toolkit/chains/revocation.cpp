// Revocation status of a chain certificate from its issuer's CRL: which
// stored CRL applies (by issuer and time, or through the certificate's
// distribution points), whether its issuer's key verifies it and whether the
// issuer may sign CRLs, and what it says of the serial.
#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/chains/crlscope.h"
#include "toolkit/extensions/cdp.h"

namespace {

// How a certificate's CRL is looked up (RFC 5280 6.3.3 (b): through its
// distribution points when it names them).
struct CRLRoute {
  bool byDistributionPoint = false;
  bool fallBackToIssuer = false;  // a miss through the points asks by issuer
};

int RouteOf(CRLRoute *route, const CertForScope &cert, DbaseContext *ctx) {
  *route = CRLRoute{};
  if (!cert.hasPoints) return 0;
  if (cert.pointsCritical) {
    if (!ctx->SelectCRLByIssuerTimeCDP) return TK_NOT_FOUND;
    route->byDistributionPoint = true;
    return 0;
  }
  route->byDistributionPoint = ctx->SelectCRLByIssuerTimeCDP != nullptr;
  route->fallBackToIssuer = true;
  return 0;
}

// A decoded CRL shared under the digest of its DER.
int Share(std::shared_ptr<SharedCRL> *out, CRLObject *crl, const DerDigest *known) {
  DerDigest digest{};
  if (known) {
    digest = *known;
  } else {
    ITEM der{};
    if (int rc = GetCRL_DER(&der, *crl, nullptr)) return rc;
    if (int rc = DigestDER(&digest, der.data, der.len)) return rc;
  }
  *out = MemoShareCRL(digest, crl);
  return 0;
}

// The shared CRL of a record of the in-memory store: a CRL decoded before
// is found by the digest the store keeps, so the DER is neither copied nor
// decoded again.
int ShareView(std::shared_ptr<SharedCRL> *out, const DbaseCRLView &view, ERROR_CTX *errorCtx) {
  DerDigest digest{};
  std::copy(view.derDigest, view.derDigest + DB_DER_DIGEST_LEN, digest.begin());
  *out = MemoFindCRL(digest);
  if (*out) return 0;
  CRLOwner crl;
  CRL_INFO *info = nullptr;
  if (int rc = CreateCRLObject(&crl.h)) return rc;
  if (int rc = SetCRL_BER(crl.h, &view.der, errorCtx)) return rc;
  if (int rc = GetCRLInfo(&info, crl.h, errorCtx)) return rc;
  return Share(out, &crl.h, &digest);
}

// By issuer and time.
int SelectByIssuer(std::shared_ptr<SharedCRL> *out, UINT4 *flags, const CERT_INFO &cert,
                   UINT4 when, DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (ctx->SelectCRLByIssuerTime != SelectCRLByIssuerTimeIM) {
    CRLOwner crl;
    if (int rc = CreateCRLObject(&crl.h)) return rc;
    if (int rc = SelectCRLEtcByIT(crl.h, flags, &cert.issuer, when, ctx, errorCtx)) return rc;
    return Share(out, &crl.h, nullptr);
  }
  DbaseCRLView view{};
  if (int rc = PeekCRLByIssuerTimeIM(&view, cert.issuer.data, cert.issuer.len, when, ctx->handle))
    return rc;
  std::shared_ptr<SharedCRL> shared;
  if (int rc = ShareView(&shared, view, errorCtx)) return rc;
  {
    std::lock_guard<std::mutex> use(shared->use);
    CRL_INFO *info = nullptr;
    if (int rc = GetCRLInfo(&info, shared->crl, errorCtx)) return rc;
    if (int rc = CheckSelectedCRL(info, &cert.issuer, when, errorCtx)) return rc;
  }
  *flags = view.flags;
  *out = std::move(shared);
  return 0;
}

// Through the distribution points given (all of the certificate's, or one).
int SelectByPoints(std::shared_ptr<SharedCRL> *out, UINT4 *flags, const CERT_INFO &cert,
                   const CRL_DISTRIBUTION_POINTS &points, UINT4 when, DbaseContext *ctx,
                   ERROR_CTX *errorCtx) {
  CRLOwner crl;
  if (int rc = CreateCRLObject(&crl.h)) return rc;
  if (int rc = SelectCRLByITCDP(crl.h, flags, &cert.issuer, &points, when, ctx, errorCtx))
    return rc;
  return Share(out, &crl.h, nullptr);
}

int SelectShared(std::shared_ptr<SharedCRL> *out, UINT4 *flags, const CertForScope &cert,
                 const CRLRoute &route, UINT4 when, DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!route.byDistributionPoint) return SelectByIssuer(out, flags, *cert.info, when, ctx, errorCtx);
  int rc = SelectByPoints(out, flags, *cert.info, cert.points.h, when, ctx, errorCtx);
  if (rc == TK_NOT_FOUND && route.fallBackToIssuer)
    return SelectByIssuer(out, flags, *cert.info, when, ctx, errorCtx);
  return rc;
}

// The CRL's scope, read once; the caller holds the CRL's lock.
int ScopeOf(std::shared_ptr<const CRLScope> *scope, SharedCRL &crl) {
  if (!crl.scope) {
    auto read = std::make_shared<CRLScope>();
    if (int rc = ReadCRLScope(read.get(), crl.crl)) return rc;
    crl.scope = std::move(read);
  }
  *scope = crl.scope;
  return 0;
}

// What one CRL says of the certificate.
struct Judged {
  enum Verdict { kUnusable, kListed, kNotListed } verdict = kUnusable;
  UINT2 reasons = 0;      // the reasons it covers
  ScopeListing listing;   // kListed: the entry
  UINT4 thisUpdate = 0, nextUpdate = 0;
  std::shared_ptr<const CRLScope> scope;
};

// kUnusable after a warning (or the warning's fatal code).
int Unusable(Judged *out, const char *context, int rc, ERROR_CTX *errorCtx) {
  out->verdict = Judged::kUnusable;
  return WarningIgnoreError(context, rc, errorCtx);
}

// Reads one CRL of the certificate's issuer for it: whether it may be used
// and covers the certificate, whether the issuer's key verifies it, and
// what it says of the certificate.
int Judge(Judged *out, SharedCRL &crl, UINT4 flags, const CertForScope &cert, IssuerKey &key,
          DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  *out = Judged{};
  std::lock_guard<std::mutex> use(crl.use);
  if (int rc = ScopeOf(&out->scope, crl)) return rc;
  const CRLScope &scope = *out->scope;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl.crl, errorCtx)) return rc;
  out->thisUpdate = info->thisUpdate;
  out->nextUpdate = info->nextUpdate;
  // RFC 5280 5.2, 5.3: a CRL with a critical extension not processed must
  // not be used to determine any status.
  if (!scope.unusable.empty())
    return Unusable(out, scope.unusable.c_str(), TK_NOT_SUPPORTED, errorCtx);
  if (scope.delta) return Unusable(out, "delta CRL is no complete CRL", TK_NOT_FOUND, errorCtx);
  const char *why = nullptr;
  if (!CRLCovers(scope, *info, cert, &out->reasons, &why))
    return Unusable(out, why, TK_NOT_FOUND, errorCtx);
  if (!(flags & DBASE_FROM_STORE)) {
    if (int rc = VerifyCRLWithKey(crl.crl, &crl.digest, key, errorCtx, surrender))
      return Unusable(out, "verifying CRL signature", rc, errorCtx);
  }
  if (int rc = InsertCRLEtc(crl.crl, DBASE_DO_NOT_STORE, ctx, errorCtx)) {
    if ((rc = WarningIgnoreError("inserting CRL", rc, errorCtx))) return rc;
  }
  int rc = LookUpCertificate(&out->listing, scope, crl.crl, *cert.info, errorCtx);
  if (rc == TK_BAD_CRL_ENCODING) return Unusable(out, "decoding CRL entries", rc, errorCtx);
  if (rc) return rc;
  out->verdict = out->listing.listed ? Judged::kListed : Judged::kNotListed;
  return 0;
}

// RFC 5280 5.2.4: the newest usable delta CRL of the in-memory store that
// stands beside the complete CRL judged, and in force at the time, adds its
// entries (removeFromCRL releases one).
int ApplyDelta(Judged *complete, const CertForScope &cert, IssuerKey &key, UINT4 when,
               DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (ctx->SelectCRLByIssuerTime != SelectCRLByIssuerTimeIM) return 0;
  std::vector<DbaseCRLView> views;
  if (int rc = PeekDeltaCRLsByIssuerTimeIM(&views, cert.info->issuer.data, cert.info->issuer.len,
                                           when, ctx->handle))
    return rc;
  for (const DbaseCRLView &view : views) {
    std::shared_ptr<SharedCRL> delta;
    int rc = ShareView(&delta, view, errorCtx);
    if (rc == TK_NO_MEMORY) return rc;
    if (rc) continue;
    std::lock_guard<std::mutex> use(delta->use);
    std::shared_ptr<const CRLScope> scope;
    if ((rc = ScopeOf(&scope, *delta))) return rc;
    CRL_INFO *info = nullptr;
    if ((rc = GetCRLInfo(&info, delta->crl, errorCtx))) return rc;
    if (!DeltaFits(*scope, *complete->scope) || info->nextUpdate < when) continue;
    // A delta CRL cannot be used: the complete CRL answers alone.
    if (!scope->unusable.empty())
      return WarningIgnoreError(scope->unusable.c_str(), TK_NOT_SUPPORTED, errorCtx);
    if (!(view.flags & DBASE_FROM_STORE) &&
        (rc = VerifyCRLWithKey(delta->crl, &delta->digest, key, errorCtx, surrender)))
      return WarningIgnoreError("verifying delta CRL signature", rc, errorCtx);
    ScopeListing listing;
    if ((rc = LookUpCertificate(&listing, *scope, delta->crl, *cert.info, errorCtx))) return rc;
    if (listing.listed && listing.reason == CRL_REASON_REMOVE_FROM_CRL) {
      complete->verdict = Judged::kNotListed;
    } else if (listing.listed) {
      complete->verdict = Judged::kListed;
      complete->listing = listing;
    }
    return 0;
  }
  return 0;
}

// Status 5 after a warning (or the warning's fatal code).
int Unknown(RevocationResult *result, const char *context, int rc, ERROR_CTX *errorCtx) {
  result->status = CERT_STATUS_UNKNOWN;
  result->crl.reset();
  return WarningIgnoreError(context, rc, errorCtx);
}

}  // namespace

int CheckRevocation(RevocationResult *result, const CERT_INFO &cert, IssuerKey &issuerKey,
                    const IssuerFound &issuer, UINT4 when, DbaseContext *ctx,
                    ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  *result = RevocationResult{};
  CertForScope scoped;
  if (int rc = ReadCertForScope(&scoped, cert))
    return Unknown(result, "reading certificate extensions", rc, errorCtx);
  CRLRoute route;
  std::shared_ptr<SharedCRL> crl;
  UINT4 flags = 0;
  int rc = RouteOf(&route, scoped, ctx);
  if (!rc) rc = SelectShared(&crl, &flags, scoped, route, when, ctx, errorCtx);
  if (rc) return Unknown(result, "selecting CRL", rc, errorCtx);
  // RFC 5280 6.3.3 (f): the CRL's signer must be allowed to sign CRLs.
  if (issuer.usageKnown && !issuer.usage.cRLSign)
    return Unknown(result, "CRL issuer may not sign CRLs", TK_CERT_CHAIN, errorCtx);
  Judged judged;
  if ((rc = Judge(&judged, *crl, flags, scoped, issuerKey, ctx, errorCtx, surrender))) return rc;
  // A point's CRL that cannot answer leaves it to the issuer's full CRL when
  // the points are not critical.
  if (judged.verdict == Judged::kUnusable && route.byDistributionPoint && route.fallBackToIssuer) {
    std::shared_ptr<SharedCRL> full;
    UINT4 fullFlags = 0;
    rc = SelectByIssuer(&full, &fullFlags, cert, when, ctx, errorCtx);
    if (rc && rc != TK_NOT_FOUND) return Unknown(result, "selecting CRL", rc, errorCtx);
    if (!rc && full != crl) {
      if ((rc = Judge(&judged, *full, fullFlags, scoped, issuerKey, ctx, errorCtx, surrender)))
        return rc;
      crl = std::move(full);
    }
  }
  if (judged.verdict == Judged::kUnusable) {
    result->status = CERT_STATUS_UNKNOWN;  // the warning is made
    return 0;
  }
  if ((rc = ApplyDelta(&judged, scoped, issuerKey, when, ctx, errorCtx, surrender))) return rc;
  UINT2 covered = judged.reasons;
  const Judged *stale = judged.nextUpdate < when ? &judged : nullptr;
  std::shared_ptr<SharedCRL> answering = crl;
  // A CRL of only some reasons answers for the others with the CRLs of the
  // certificate's other distribution points (RFC 5280 6.3.3 (b), (j)).
  std::vector<Judged> more;
  more.reserve(route.byDistributionPoint ? scoped.points.h.count : 0);
  for (unsigned int i = 0; judged.verdict == Judged::kNotListed && covered != CRL_ALL_REASONS &&
                           route.byDistributionPoint && i < scoped.points.h.count;
       i++) {
    const CRL_DISTRIBUTION_POINTS one{&scoped.points.h.points[i], 1};
    std::shared_ptr<SharedCRL> other;
    UINT4 otherFlags = 0;
    rc = SelectByPoints(&other, &otherFlags, cert, one, when, ctx, errorCtx);
    if (rc == TK_NOT_FOUND || (!rc && other == crl)) continue;
    if (rc) return Unknown(result, "selecting CRL", rc, errorCtx);
    more.emplace_back();
    Judged &j = more.back();
    if ((rc = Judge(&j, *other, otherFlags, scoped, issuerKey, ctx, errorCtx, surrender))) return rc;
    if (j.verdict == Judged::kUnusable) continue;
    if ((rc = ApplyDelta(&j, scoped, issuerKey, when, ctx, errorCtx, surrender))) return rc;
    if (j.verdict == Judged::kListed) {
      judged = j;
      answering = other;
      break;
    }
    covered |= j.reasons;
    if (!stale && j.nextUpdate < when) stale = &j;
  }
  if (judged.verdict == Judged::kListed) {
    result->status = CERT_STATUS_REVOKED;
    result->time = judged.listing.time;
  } else if (scoped.otherCRLIssuer) {
    // The certificate's own points say where its revocations are listed.
    return Unknown(result, "certificate's CRLs come from another CRL issuer, not looked for",
                   TK_NOT_FOUND, errorCtx);
  } else if (covered != CRL_ALL_REASONS) {
    // Not listed by CRLs that speak for only some reasons: unknown.
    return Unknown(result, "CRLs found cover only some revocation reasons", TK_NOT_FOUND,
                   errorCtx);
  } else if (stale) {
    result->status = CERT_STATUS_CRL_OUT_OF_DATE;
    result->time = stale->thisUpdate;
  } else {
    result->status = CERT_STATUS_GOOD;
  }
  result->crl = std::move(answering);
  return 0;
}

int SelectCRLFromCertInfo(CRLObject crl, UINT4 *flags, const CERT_INFO *cert, UINT4 when,
                          DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!cert || !ctx) return TK_NULL_ARGUMENT;
  CertForScope scoped;
  if (int rc = ReadCertForScope(&scoped, *cert)) return rc;
  CRLRoute route;
  if (int rc = RouteOf(&route, scoped, ctx)) return rc;
  if (!route.byDistributionPoint) return SelectCRLEtcByIT(crl, flags, &cert->issuer, when, ctx, errorCtx);
  int rc = SelectCRLByITCDP(crl, flags, &cert->issuer, &scoped.points.h, when, ctx, errorCtx);
  if (rc == TK_NOT_FOUND && route.fallBackToIssuer)
    rc = SelectCRLEtcByIT(crl, flags, &cert->issuer, when, ctx, errorCtx);
  return rc;
}

int RevocationByIssuerKey(const ChainCall &call, CertStatusCode *status, UINT4 *time,
                          const CERT_INFO *cert, B_KEY_OBJ issuerKey, CRLObject crl) {
  ERROR_CTX *errorCtx = call.errorCtx;
  if (!status || !cert || !issuerKey || !call.ctx) return TK_NULL_ARGUMENT;
  // The issuer is known only by its key: nothing of it is remembered.
  IssuerKey key;
  key.Borrow(issuerKey);
  RevocationResult result;
  if (int rc = CheckRevocation(&result, *cert, key, IssuerFound{}, call.now, call.ctx, errorCtx,
                               call.surrender))
    return rc;
  *status = result.status;
  if (time && result.status != CERT_STATUS_GOOD && result.status != CERT_STATUS_UNKNOWN)
    *time = result.time;
  if (crl && result.crl) {
    std::lock_guard<std::mutex> use(result.crl->use);
    ITEM der{};
    if (int rc = GetCRL_DER(&der, result.crl->crl, errorCtx)) return rc;
    return SetCRL_DER(crl, &der, errorCtx);
  }
  return 0;
}

int SelectRevocationStatus(CertStatusCode *status, UINT4 *time, const CERT_INFO *cert,
                           B_KEY_OBJ issuerKey, UINT4 when, CRLObject crl, DbaseContext *ctx,
                           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return RevocationByIssuerKey({when, nullptr, ctx, errorCtx, surrender}, status, time, cert,
                               issuerKey, crl);
}
