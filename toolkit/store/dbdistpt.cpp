// Distribution points as the store keys them: the issuing distribution
// point of a CRL, the cRLDistributionPoints of a certificate, and the match
// of a stored CRL against a certificate's points.
#include "toolkit/store/dbdistpt.h"

#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/objects/itemutil.h"

namespace {

// The bytes a GeneralName of form 4 or 6 is keyed by (a view into it).
int NameBytes(ITEM *view, const GENERAL_NAME &name) {
  *view = ITEM{};
  // Both branches lend bytes owned elsewhere, so callers copy the view (KeyName) or compare it at
  // once (MatchCRLRecordDistPoint) and do not free it.
  if (name.choice == GN_URI) {
    *view = name.uniformResourceIdentifier;
    return 0;
  }
  if (name.choice == GN_DIRECTORY_NAME && name.directoryName)
    return GetNameDER(&view->data, &view->len, name.directoryName, nullptr);
  return TK_NOT_SUPPORTED;
}

// Keys one distribution point name: kind 1 needs exactly one GeneralName of
// form 4 or 6 (none: 298, more or another form: 300); kind 2 the RDN's DER.
int KeyName(DbaseDistPoint *dp, UINT4 kind, const GENERAL_NAME *fullName, unsigned int count,
            NameObject relativeName) {
  // Set before the name is checked, so a failure can leave dp half filled; callers clear it with
  // FreeDistPoint.
  dp->present = 1;
  dp->kind = kind;
  if (kind == 2) return DNToRDNAlloc(&dp->bytes, relativeName);
  if (kind != 1) return TK_NOT_SUPPORTED;
  if (count == 0) return TK_NOT_FOUND;
  if (count > 1) return TK_NOT_SUPPORTED;
  ITEM view{};
  if (int rc = NameBytes(&view, fullName[0])) return rc;
  dp->form = fullName[0].choice;
  // The view points into the decoded extension, which the callers free before the key is used, so
  // dp needs its own copy.
  return T_ItemAllocAndCopy(&dp->bytes, &view) ? TK_NO_MEMORY : 0;
}

// The first member of an extensions DER with the OID: 298 none.
int FindExtension(ExtensionsListObject *list, ExtensionObject *ext, const ITEM &extensions,
                  bool explicit3, const unsigned char *oid, unsigned int oidLen) {
  // The list goes back to the caller even when the search fails, and the caller destroys it.
  // explicit3 is set for a certificate's extensions and clear for a CRL's.
  int rc = explicit3 ? CreateExtensionsListFromBERExplicit3(list, &extensions)
                     : CreateExtensionsListFromBER(list, &extensions);
  if (rc) return rc;
  const ITEM wanted{const_cast<unsigned char *>(oid), oidLen};
  return FindExtensionObjectByOID(ext, nullptr, &wanted, *list);
}

// Delta or not, narrowed or full, and the scope digest (see DbaseDistPoint).
int ReadCRLKind(DbaseDistPoint *dp, const CRL_INFO &info, ExtensionObject idp) {
  static const unsigned char kDeltaIndicatorOid[] = {0x55, 0x1D, 0x1B};  // 2.5.29.27
  ExtensionsListObject list = nullptr;
  ExtensionObject delta = nullptr;
  int rc = FindExtension(&list, &delta, info.crlExtensions, false, kDeltaIndicatorOid,
                         sizeof kDeltaIndicatorOid);
  DestroyExtensionsListObject(&list);
  if (rc && rc != TK_NOT_FOUND) return rc;
  dp->delta = rc ? 0 : 1;
  ITEM value{};
  if (idp && (rc = GetExtensionParts(&value, nullptr, nullptr, idp))) return rc;
  int full = 0;
  if ((rc = IsFullCRL(&full, &info))) return rc;
  dp->partial = full ? 0 : 1;
  const unsigned char mark = static_cast<unsigned char>(dp->delta);
  // The digest covers the delta mark and then the issuing distribution point's value. Without that
  // extension a complete CRL hashes the single byte 0 and a delta the single byte 1, so their
  // scopes differ and FindReplaced can tell them apart.
  return DbDigest(dp->scope, &mark, 1, value.data, value.len);
}

}  // namespace

// Resets the whole structure, not just the bytes, so delta, partial and scope are lost as well;
// ReadCRLDistPoint orders its steps around that.
void FreeDistPoint(DbaseDistPoint *dp) {
  T_free(dp->bytes.data);
  *dp = DbaseDistPoint{};
}

int ReadCRLDistPoint(DbaseDistPoint *dp, UINT4 *nextUpdate, const ITEM &der) {
  *dp = DbaseDistPoint{};
  CRLObject crl = nullptr;
  if (int rc = CreateCRLObject(&crl)) return rc;
  CRL_INFO *info = nullptr;
  int rc = SetCRL_DER(crl, &der, nullptr);
  if (!rc) rc = GetCRLInfo(&info, crl, nullptr);
  ExtensionsListObject list = nullptr;
  ExtensionObject ext = nullptr;
  if (!rc) {
    *nextUpdate = info->nextUpdate;
    rc = FindExtension(&list, &ext, info->crlExtensions, false, ISSUING_DISTRIBUTION_POINT_OID,
                       sizeof ISSUING_DISTRIBUTION_POINT_OID);
    if (rc == TK_NOT_FOUND) rc = 0;  // no issuing distribution point
  }
  if (!rc && ext) {
    ISSUING_DISTRIBUTION_POINT idp{};
    UINT4 critical = 0;
    rc = GetIssuingDistPointExtension(&idp, &critical, ext, nullptr);
    if (!rc) {
      // Set even if the extension names no point, for example when it only restricts the CRL to
      // some certificate types; then has is 1 and present 0.
      dp->has = 1;
      if (idp.distributionPointPresent) {
        rc = KeyName(dp, idp.nameKind, idp.fullName, idp.fullNameCount, idp.relativeName);
        // A full name without any GeneralName keys like no point at all.
        if (rc == TK_NOT_FOUND) {
          // Also takes has back to 0, so SelectCRLByIssuerTimeCDPIM skips the record.
          FreeDistPoint(dp);
          rc = 0;
        }
      }
    }
    FreeIssuingDistPoints(&idp);
  }
  // Comes after the branch above, whose FreeDistPoint would wipe the kind and scope, and before
  // the list and CRL objects are destroyed, since ext and info come from them.
  if (!rc) rc = ReadCRLKind(dp, *info, ext);
  DestroyExtensionsListObject(&list);
  DestroyCRLObject(&crl);
  if (rc) FreeDistPoint(dp);
  return rc;
}

int GetDistributionPointFromCertAlloc(ITEM *bytes, UINT4 *present, UINT4 *kind, UINT4 *form,
                                      const unsigned char *der, unsigned int len) {
  if (!bytes || !present || !kind || !form || !der) return TK_NULL_ARGUMENT;
  *bytes = ITEM{};
  *present = *kind = *form = 0;
  CertObject cert = nullptr;
  if (int rc = CreateCertObject(&cert)) return rc;
  const ITEM in{const_cast<unsigned char *>(der), len};
  CERT_INFO *info = nullptr;
  int rc = SetCertDER(cert, &in, nullptr);
  if (!rc) rc = GetCertInfo(&info, cert, nullptr);
  ExtensionsListObject list = nullptr;
  ExtensionObject ext = nullptr;
  if (!rc)
    rc = FindExtension(&list, &ext, info->extensions, true, CRL_DISTRIBUTION_POINTS_OID,
                       sizeof CRL_DISTRIBUTION_POINTS_OID);
  CRL_DISTRIBUTION_POINTS cdps{};
  UINT4 critical = 0;
  if (!rc) rc = GetCRLDistributionPointsExtension(&cdps, &critical, ext, nullptr);
  // Exactly one point is accepted: none gives TK_NOT_FOUND, two or more TK_NOT_SUPPORTED, as the
  // outputs describe a single point.
  if (!rc && cdps.count != 1) rc = cdps.count ? TK_NOT_SUPPORTED : TK_NOT_FOUND;
  DbaseDistPoint dp{};
  // A point without a name is still success, with present 0 and no bytes.
  if (!rc && cdps.points[0].distributionPointPresent) {
    const DISTRIBUTION_POINT &p = cdps.points[0];
    rc = KeyName(&dp, p.nameKind, p.fullName, p.fullNameCount, p.relativeName);
  }
  // Success hands the block in dp.bytes to the caller, who frees it; a failure leaves the zeros
  // written at the start.
  if (!rc) {
    *present = dp.present;
    *kind = dp.kind;
    *form = dp.form;
    *bytes = dp.bytes;
  } else {
    FreeDistPoint(&dp);
  }
  FreeCRLDistributionPoints(&cdps);
  DestroyExtensionsListObject(&list);
  DestroyCertObject(&cert);
  return rc;
}

int MatchCRLRecordDistPoint(CDPMatch *match, const DbaseIMCRLRecord &record,
                            const unsigned char *recordBytes,
                            const CRL_DISTRIBUTION_POINTS *cdps) {
  const ITEM stored{const_cast<unsigned char *>(recordBytes), record.dpLen};
  // Null cdps counts as an empty list and ends in TK_NOT_FOUND.
  for (unsigned int i = 0; cdps && i < cdps->count; i++) {
    const DISTRIBUTION_POINT &p = cdps->points[i];
    if (!p.distributionPointPresent || p.distributionPointPresent != record.dpPresent ||
        p.nameKind != record.dpKind)
      continue;
    bool equal = false;
    if (p.nameKind == 1) {
      // Only the first name of the record's form is compared.
      for (unsigned int n = 0; n < p.fullNameCount; n++) {
        if (p.fullName[n].choice != record.dpForm) continue;
        ITEM view{};
        if (int rc = NameBytes(&view, p.fullName[n])) return rc;
        equal = T_ItemEqual(&view, &stored);
        break;
      }
    } else if (p.nameKind == 2) {
      ITEM rdn{};
      if (int rc = DNToRDNAlloc(&rdn, p.relativeName)) return rc;
      equal = T_ItemEqual(&rdn, &stored);
      // Unlike the full name's view, the RDN is a fresh block and is freed on each pass.
      T_free(rdn.data);
    }
    // For a record of kind 1 and form 6, a certificate whose first point is a relative name and
    // whose second holds the same URI gives index 1, kind 1, form 6.
    if (equal) {
      *match = CDPMatch{i, p.nameKind, p.nameKind == 1 ? record.dpForm : 0};
      return 0;
    }
  }
  return TK_NOT_FOUND;
}
