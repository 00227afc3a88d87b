// Revocation status of a chain certificate from its issuer's CRL: which
// stored CRL applies (by issuer and time, or through the certificate's
// distribution points), whether its issuer's key verifies it and whether the
// issuer may sign CRLs, and what it says of the serial.
#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/cdp.h"
#include "toolkit/trust/chainpath.h"

namespace {

const ITEM kCDPOid{const_cast<unsigned char *>(CRL_DISTRIBUTION_POINTS_OID),
                   sizeof CRL_DISTRIBUTION_POINTS_OID};

// How a certificate's CRL is looked up (RFC 5280 6.3.3 (b): through its
// distribution points when it names them).
struct CRLRoute {
  bool byDistributionPoint = false;
  bool fallBackToIssuer = false;  // a miss through the points asks by issuer
  CRL_DISTRIBUTION_POINTS cdps{};
  CRLRoute() = default;
  CRLRoute(const CRLRoute &) = delete;
  CRLRoute &operator=(const CRLRoute &) = delete;
  ~CRLRoute() { FreeCRLDistributionPoints(&cdps); }
};

int RouteOf(CRLRoute *route, const CERT_INFO &cert, DbaseContext *ctx) {
  // Versions 1 and 2 carry no extensions.
  if (cert.version < 2 || !cert.extensions.len) return 0;
  ExtensionsListObject list = nullptr;
  if (int rc = CreateExtensionsListFromBERExplicit3(&list, &cert.extensions)) return rc;
  ExtensionObject ext = nullptr;
  int rc = FindExtensionObjectByOID(&ext, nullptr, &kCDPOid, list);
  UINT4 critical = 0;
  if (!rc) rc = GetCRLDistributionPointsExtension(&route->cdps, &critical, ext, nullptr);
  DestroyExtensionsListObject(&list);
  if (rc == TK_NOT_FOUND) return 0;
  if (rc) return rc;
  if (critical) {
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

// By issuer and time. The in-memory store lets a CRL decoded before be
// found by the digest it keeps, so the DER is neither copied nor decoded
// again.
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
  DerDigest digest{};
  std::copy(view.derDigest, view.derDigest + DB_DER_DIGEST_LEN, digest.begin());
  std::shared_ptr<SharedCRL> shared = MemoFindCRL(digest);
  if (!shared) {
    CRLOwner crl;
    CRL_INFO *info = nullptr;
    if (int rc = CreateCRLObject(&crl.h)) return rc;
    if (int rc = SetCRL_BER(crl.h, &view.der, errorCtx)) return rc;
    if (int rc = GetCRLInfo(&info, crl.h, errorCtx)) return rc;
    if (int rc = Share(&shared, &crl.h, &digest)) return rc;
  }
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

int SelectShared(std::shared_ptr<SharedCRL> *out, UINT4 *flags, const CERT_INFO &cert,
                 UINT4 when, DbaseContext *ctx, ERROR_CTX *errorCtx) {
  CRLRoute route;
  if (int rc = RouteOf(&route, cert, ctx)) return rc;
  if (!route.byDistributionPoint) return SelectByIssuer(out, flags, cert, when, ctx, errorCtx);
  CRLOwner crl;
  if (int rc = CreateCRLObject(&crl.h)) return rc;
  int rc = SelectCRLByITCDP(crl.h, flags, &cert.issuer, &route.cdps, when, ctx, errorCtx);
  if (rc == TK_NOT_FOUND && route.fallBackToIssuer)
    return SelectByIssuer(out, flags, cert, when, ctx, errorCtx);
  if (rc) return rc;
  return Share(out, &crl.h, nullptr);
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
  std::shared_ptr<SharedCRL> crl;
  UINT4 flags = 0;
  if (int rc = SelectShared(&crl, &flags, cert, when, ctx, errorCtx))
    return Unknown(result, "selecting CRL", rc, errorCtx);
  // RFC 5280 6.3.3 (f): the CRL's signer must be allowed to sign CRLs.
  if (issuer.usageKnown && !issuer.usage.cRLSign)
    return Unknown(result, "CRL issuer may not sign CRLs", TK_CERT_CHAIN, errorCtx);
  std::lock_guard<std::mutex> use(crl->use);
  if (!(flags & DBASE_FROM_STORE)) {
    if (int rc = VerifyCRLWithKey(crl->crl, &crl->digest, issuerKey, errorCtx, surrender))
      return Unknown(result, "verifying CRL signature", rc, errorCtx);
  }
  if (int rc = InsertCRLEtc(crl->crl, DBASE_DO_NOT_STORE, ctx, errorCtx)) {
    if ((rc = WarningIgnoreError("inserting CRL", rc, errorCtx))) return rc;
  }
  UINT4 revoked = 0;
  int rc = GetCRLRevocationTime(&revoked, crl->crl, cert.serialNumber.data, cert.serialNumber.len,
                                errorCtx);
  if (!rc) {
    result->status = CERT_STATUS_REVOKED;
    result->time = revoked;
  } else if (rc == TK_NOT_FOUND) {
    CRL_INFO *info = nullptr;
    if ((rc = GetCRLInfo(&info, crl->crl, errorCtx))) return rc;
    if (info->nextUpdate < when) {
      result->status = CERT_STATUS_CRL_OUT_OF_DATE;
      result->time = info->thisUpdate;
    } else {
      result->status = CERT_STATUS_GOOD;
    }
  } else if (rc == TK_BAD_CRL_ENCODING) {
    return Unknown(result, "decoding CRL entries", rc, errorCtx);
  } else {
    return rc;
  }
  result->crl = std::move(crl);
  return 0;
}

int SelectCRLFromCertInfo(CRLObject crl, UINT4 *flags, const CERT_INFO *cert, UINT4 when,
                          DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!cert || !ctx) return TK_NULL_ARGUMENT;
  CRLRoute route;
  if (int rc = RouteOf(&route, *cert, ctx)) return rc;
  if (!route.byDistributionPoint) return SelectCRLEtcByIT(crl, flags, &cert->issuer, when, ctx, errorCtx);
  int rc = SelectCRLByITCDP(crl, flags, &cert->issuer, &route.cdps, when, ctx, errorCtx);
  if (rc == TK_NOT_FOUND && route.fallBackToIssuer)
    rc = SelectCRLEtcByIT(crl, flags, &cert->issuer, when, ctx, errorCtx);
  return rc;
}

int SelectRevocationStatus(CertStatusCode *status, UINT4 *time, const CERT_INFO *cert,
                           B_KEY_OBJ issuerKey, UINT4 when, CRLObject crl, DbaseContext *ctx,
                           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!status || !cert || !issuerKey || !ctx) return TK_NULL_ARGUMENT;
  // The issuer is known only by its key: nothing of it is remembered.
  IssuerKey key;
  key.Borrow(issuerKey);
  RevocationResult result;
  if (int rc = CheckRevocation(&result, *cert, key, IssuerFound{}, when, ctx, errorCtx, surrender))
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
