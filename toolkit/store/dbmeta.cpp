// Typed store calls: toolkit objects in, toolkit objects out, through any
// DbaseContext. What a store hands back is checked here (serial, issuer,
// subject, full CRL, distribution point) before a caller sees it.
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/names/name.h"
#include "toolkit/store/dbase.h"

namespace {

// Turns parsed certificates, CRLs and attribute certificates into calls on the function table of a
// DbaseContext, and turns what comes back into parsed objects. An insert takes the DER and the
// index fields from one object and passes both to the store with a one-entry list. A select runs
// the store call into a fresh result list, decodes the hits and compares them with the request
// before it reports success. The selects of a single object decode the first hit into the caller's
// object before comparing, so after an error that object can already hold the refused entry.
// Callers must therefore go by the return code.
const char kAdding[] = "adding certificate to list object";

// A store failure: memory stays memory, everything else is 275.
int StoreFailure(int rc) { return rc == TK_NO_MEMORY ? rc : TK_STORE_CALLBACK; }

// A one-entry list referring to der (which must outlive it).
struct InsertList {
  // Starts null, and the destructor hands it to DestroyListObject on every way out, also when Make
  // stops half way.
  ListObject list = nullptr;
  InsertList() = default;
  // Two copies would both destroy the same list, so there can be only one owner.
  InsertList(const InsertList &) = delete;
  InsertList &operator=(const InsertList &) = delete;
  ~InsertList() { DestroyListObject(&list); }
  int Make(const ITEM &der, UINT4 flags) {
    if (int rc = CreateListObject(&list)) return rc;
    return AddListDataPointerAndFlags(list, der.data, der.len, flags);
  }
};

// Hands the DER with its flags to a store insert, in a one-entry list; any
// failure of the store is 275.
template <typename Insert>
int InsertDER(const ITEM &der, UINT4 flags, Insert insert) {
  // A failure to build the list keeps its own code, while the result of the store call is
  // flattened: even TK_NO_MEMORY from the insert becomes TK_STORE_CALLBACK, unlike in
  // StoreFailure, which the selects use.
  InsertList in;
  if (int rc = in.Make(der, flags)) return rc;
  return insert(in.list) ? TK_STORE_CALLBACK : 0;
}

// A result list of a select.
struct Hits {
  ListObject list = nullptr;
  Hits() = default;
  Hits(const Hits &) = delete;
  Hits &operator=(const Hits &) = delete;
  ~Hits() { DestroyListObject(&list); }
  // The code of GetListCount is not passed on; n starts at 0, so a failed count that writes
  // nothing reads as no hits.
  unsigned int Count() const {
    unsigned int n = 0;
    GetListCount(&n, list);
    return n;
  }
};

// The length is compared first, so T_memcmp sees equal lengths only, and two empty items match
// without their pointers being read. The match is exact: the serials 00 05 and 05 are different
// here.
bool SameBytes(const ITEM &a, const unsigned char *b, unsigned int bLen) {
  return a.len == bLen && (bLen == 0 || T_memcmp(a.data, b, bLen) == 0);
}

// The first hit loaded into a CRL object, with its flags.
int LoadFirstCRL(CRLObject crl, UINT4 *flags, CRL_INFO **info, const Hits &hits,
                 ERROR_CTX *errorCtx) {
  ITEM der{};
  UINT4 hitFlags = 0;
  if (int rc = GetListEntry(&der, &hitFlags, 0, hits.list)) return rc;
  if (int rc = SetCRL_BER(crl, &der, errorCtx)) return rc;
  // Set only after the hit has decoded, so an unreadable entry leaves the caller's flags as they
  // were.
  if (flags) *flags = hitFlags;
  // Taken from crl and not from the hit list, because the callers go on reading info after
  // SelectFirstCRL has destroyed the list.
  return GetCRLInfo(info, crl, errorCtx);
}

// Runs a CRL select and loads its first hit: a store failure is `failure`
// of its code, no hit 298.
template <typename Select, typename Failure>
int SelectFirstCRL(CRLObject crl, UINT4 *flags, CRL_INFO **info, Select select, Failure failure,
                   ERROR_CTX *errorCtx) {
  Hits hits;
  if (int rc = CreateListObject(&hits.list)) return rc;
  // A store says "no match" by returning 0 with an empty list. Any other return goes through
  // `failure`, and with StoreFailure even a TK_NOT_FOUND from the store reaches the caller as
  // TK_STORE_CALLBACK.
  if (int rc = select(hits.list)) return failure(rc);
  if (!hits.Count()) return TK_NOT_FOUND;
  return LoadFirstCRL(crl, flags, info, hits, errorCtx);
}

// The extension of the OID from a CRL's extensions: 298 when absent.
int FindCRLExtension(ExtensionsListObject *list, ExtensionObject *ext, const CRL_INFO *info,
                     const unsigned char *oid, unsigned int oidLen) {
  *list = nullptr;
  *ext = nullptr;
  // Leaves *list null. In the other cases the caller has to destroy *list, after a failure too,
  // and only once it has finished with *ext, which is looked up inside that list.
  if (!info->crlExtensions.len) return TK_NOT_FOUND;
  if (int rc = CreateExtensionsListFromBER(list, &info->crlExtensions)) return rc;
  const ITEM wanted{const_cast<unsigned char *>(oid), oidLen};
  return FindExtensionObjectByOID(ext, nullptr, &wanted, *list);
}

// Adds one hit to the certificate list when `accept` takes it; a refused or
// unreadable entry is a warning unless its code must reach the caller.
template <typename Accept>
int AddCheckedHit(CertListObject list, const ITEM &der, UINT4 flags, bool unique, Accept accept,
                  ERROR_CTX *errorCtx) {
  // The counts before and after the add show whether the list grew. With 3 entries before and 4
  // after, the entry at index is new and is tested; with 3 and 3, as when a unique add meets a
  // duplicate, there is no new entry, and an older one must be neither tested nor deleted.
  unsigned int before = 0, index = 0;
  int rc = GetCertListCount(&before, list);
  if (!rc)
    rc = unique ? AddCertListUniqueCertDER(&index, list, &der, flags, errorCtx)
                : AddCertListCertBER(&index, list, &der, flags, errorCtx);
  // Starting from the old count makes a failed add look like no growth, which skips the test
  // below.
  unsigned int after = before;
  if (!rc) rc = GetCertListCount(&after, list);
  if (!rc && after > before) {
    CertObject cert = nullptr;
    CERT_INFO *info = nullptr;
    rc = GetCertListCert(&cert, nullptr, list, index);
    if (!rc) rc = GetCertInfo(&info, cert, errorCtx);
    if (!rc) rc = accept(*info);
    // The certificate is judged inside the list, so one that is refused or cannot be read has to
    // be taken out again.
    if (rc) DeleteCertListCert(list, index);
  }
  // Zero lets AddHitsBySubject go on with the next hit. Any other code ends its loop, and the
  // entries added so far stay in the caller's list.
  return rc ? WarningIgnoreError(kAdding, rc, errorCtx) : 0;
}

// Fills hits with raw entries that nobody has compared with the subject yet; both callers do that
// entry by entry. The list belongs to the caller's Hits, which frees it after a failure too. An
// empty result is a success here, so the selects by subject return 0 with nothing added where the
// single-object selects answer TK_NOT_FOUND.
int SelectBySubject(Hits *hits, const ITEM *subject, DbaseContext *ctx) {
  if (!ctx || !ctx->SelectCertsBySubject || !subject) return TK_NULL_ARGUMENT;
  if (int rc = CreateListObject(&hits->list)) return rc;
  if (int rc = ctx->SelectCertsBySubject(hits->list, subject->data, subject->len, ctx->handle))
    return StoreFailure(rc);
  return 0;
}

// Every hit of a select by subject that `accept` takes, added with its flags.
template <typename Accept>
int AddHitsBySubject(CertListObject list, const ITEM *subject, DbaseContext *ctx, bool unique,
                     ERROR_CTX *errorCtx, Accept accept) {
  Hits hits;
  if (int rc = SelectBySubject(&hits, subject, ctx)) return rc;
  for (unsigned int i = 0; i < hits.Count(); i++) {
    ITEM der{};
    UINT4 flags = 0;
    // A list entry that cannot be fetched ends the call at once; only failures inside
    // AddCheckedHit can be passed over as warnings.
    if (int rc = GetListEntry(&der, &flags, i, hits.list)) return rc;
    if (int rc = AddCheckedHit(list, der, flags, unique, accept, errorCtx)) return rc;
  }
  return 0;
}

}  // namespace

// Applies the request to the CRL a store picked: it must be full, not newer than time and from the
// issuer. With time 900, a thisUpdate of 900 passes and 901 gives TK_NOT_FOUND.
int CheckSelectedCRL(const CRL_INFO *info, const ITEM *issuer, UINT4 time, ERROR_CTX *errorCtx) {
  if (!info || !issuer) return TK_NULL_ARGUMENT;
  int full = 0;
  if (int rc = IsFullCRL(&full, info)) return rc;
  if (!full || info->thisUpdate > time) return TK_NOT_FOUND;
  // Every failure of the name comparison, not just a mismatch, is reported as TK_NOT_FOUND.
  return CheckNamesIgnoreCase(issuer, &info->issuer, errorCtx) ? TK_NOT_FOUND : 0;
}

// A CRL counts as full unless it carries an issuingDistributionPoint that says something. The
// answer starts at 1 and is lowered only after the extension value has been read, so *full means
// nothing when the return code is not 0.
int IsFullCRL(int *full, const CRL_INFO *info) {
  if (!full || !info) return TK_NULL_ARGUMENT;
  *full = 1;
  ExtensionsListObject list = nullptr;
  ExtensionObject ext = nullptr;
  int rc = FindCRLExtension(&list, &ext, info, ISSUING_DISTRIBUTION_POINT_OID,
                            sizeof ISSUING_DISTRIBUTION_POINT_OID);
  if (!rc) {
    ITEM value{};
    rc = GetExtensionParts(&value, nullptr, nullptr, ext);
    // An empty issuingDistributionPoint restricts nothing.
    static const unsigned char kEmpty[2] = {0x30, 0x00};
    // The value is compared byte for byte with an empty SEQUENCE: 30 00 keeps the CRL full, and
    // any other content makes it partial.
    if (!rc) *full = SameBytes(value, kEmpty, sizeof kEmpty) ? 1 : 0;
  } else if (rc == TK_NOT_FOUND) {
    // A missing extension is the normal case of a full CRL, not an error.
    rc = 0;
  }
  DestroyExtensionsListObject(&list);
  return rc;
}

// Issuer, serial and subject come from the same object as the DER, so the keys the store files the
// entry under describe that very entry.
int InsertCertEtc(CertObject cert, UINT4 flags, DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!ctx || !ctx->InsertCert) return TK_NULL_ARGUMENT;
  ITEM der{};
  CERT_INFO *info = nullptr;
  if (int rc = GetCertDER(&der, cert, errorCtx)) return rc;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  return InsertDER(der, flags, [&](ListObject list) {
    return ctx->InsertCert(info->issuer.data, info->issuer.len, info->serialNumber.data,
                           info->serialNumber.len, info->subject.data, info->subject.len, list,
                           ctx->handle);
  });
}

// The store gets the issuer and thisUpdate as keys, the two values that the select by issuer and
// time later checks. Partial CRLs are inserted as well; whether a CRL is full is asked on the way
// out.
int InsertCRLEtc(CRLObject crl, UINT4 flags, DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!ctx || !ctx->InsertCRL) return TK_NULL_ARGUMENT;
  ITEM der{};
  CRL_INFO *info = nullptr;
  if (int rc = GetCRL_DER(&der, crl, errorCtx)) return rc;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  return InsertDER(der, flags, [&](ListObject list) {
    return ctx->InsertCRL(info->issuer.data, info->issuer.len, info->thisUpdate, list,
                          ctx->handle);
  });
}

// Works like InsertCertEtc, with the holder in the place of the subject.
int InsertAttribCertEtc(ACObject ac, UINT4 flags, DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!ctx || !ctx->InsertAttribCert) return TK_NULL_ARGUMENT;
  ITEM der{};
  AC_INFO *info = nullptr;
  if (int rc = GetACDER(&der, ac, errorCtx)) return rc;
  if (int rc = GetACInfo(&info, ac, errorCtx)) return rc;
  return InsertDER(der, flags, [&](ListObject list) {
    return ctx->InsertAttribCert(info->issuer.data, info->issuer.len, info->serialNumber.data,
                                 info->serialNumber.len, info->holder.data, info->holder.len,
                                 list, ctx->handle);
  });
}

// Looks at the first hit only. By the time serial and issuer are compared, cert and *flags have
// already been overwritten.
int SelectCertEtcByIS(CertObject cert, UINT4 *flags, const ITEM *issuer,
                      const unsigned char *serial, unsigned int serialLen, DbaseContext *ctx,
                      ERROR_CTX *errorCtx) {
  if (!ctx || !ctx->SelectCertByIssuerSerial || !issuer) return TK_NULL_ARGUMENT;
  Hits hits;
  if (int rc = CreateListObject(&hits.list)) return rc;
  if (int rc = ctx->SelectCertByIssuerSerial(hits.list, issuer->data, issuer->len, serial,
                                             serialLen, ctx->handle))
    return StoreFailure(rc);
  if (!hits.Count()) return TK_NOT_FOUND;
  ITEM der{};
  UINT4 hitFlags = 0;
  if (int rc = GetListEntry(&der, &hitFlags, 0, hits.list)) return rc;
  if (int rc = SetCertBER(cert, &der, errorCtx)) return rc;
  if (flags) *flags = hitFlags;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  // A wrong serial is reported as TK_NOT_FOUND, while a wrong issuer returns the code of
  // CheckNamesIgnoreCase itself.
  if (!SameBytes(info->serialNumber, serial, serialLen)) return TK_NOT_FOUND;
  return CheckNamesIgnoreCase(issuer, &info->issuer, errorCtx);
}

int SelectCertsEtcBySubject(CertListObject list, const ITEM *subject, DbaseContext *ctx,
                            ERROR_CTX *errorCtx) {
  // The lambda may dereference subject because SelectBySubject refuses a null one before any hit
  // is tested. Passing false lets the same certificate enter the list more than once.
  return AddHitsBySubject(list, subject, ctx, false, errorCtx, [&](const CERT_INFO &info) {
    return CheckNamesIgnoreCase(subject, &info.subject, errorCtx);
  });
}

int SelectCertsEtcBySubjectSerial(CertListObject list, const ITEM *subject, const ITEM *serial,
                                  DbaseContext *ctx, ERROR_CTX *errorCtx) {
  // Tested here because AddHitsBySubject does not see the serial, which the lambda dereferences.
  if (!serial) return TK_NULL_ARGUMENT;
  return AddHitsBySubject(list, subject, ctx, true, errorCtx, [&](const CERT_INFO &info) {
    if (int rc = CheckNamesIgnoreCase(subject, &info.subject, errorCtx)) return rc;
    // The store was asked by subject alone, so the serial sorts the hits here. TK_SERIAL_DIFFERS
    // goes to AddCheckedHit, which removes the entry and raises the warning.
    return SameBytes(info.serialNumber, serial->data, serial->len) ? 0 : TK_SERIAL_DIFFERS;
  });
}

int SelectCertsBySubjectIssuerName(CertListObject list, const ITEM *subject, const ITEM *issuer,
                                   DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!list) return TK_NULL_ARGUMENT;
  if (!issuer) return TK_NULL_ARGUMENT;
  Hits hits;
  if (int rc = SelectBySubject(&hits, subject, ctx)) return rc;
  for (unsigned int i = 0; i < hits.Count(); i++) {
    ITEM der{};
    UINT4 flags = 0;
    if (int rc = GetListEntry(&der, &flags, i, hits.list)) return rc;
    // An entry that does not decode ends the call.
    CertObject probe = nullptr;
    // Each hit is decoded into a scratch object first, so only certificates with both names right
    // ever enter the caller's list. AddCheckedHit works the other way round, adding first and
    // removing later.
    if (int rc = CreateCertObject(&probe)) return rc;
    CERT_INFO *info = nullptr;
    int rc = SetCertBER(probe, &der, errorCtx);
    if (!rc) rc = GetCertInfo(&info, probe, errorCtx);
    // Worked out before probe is destroyed, because info is read from probe.
    bool wanted = !rc && !CheckNamesIgnoreCase(subject, &info->subject, errorCtx) &&
                  !CheckNamesIgnoreCase(issuer, &info->issuer, errorCtx);
    DestroyCertObject(&probe);
    if (rc) return rc;
    // An entry with other names is passed over without a warning.
    if (!wanted) continue;
    if ((rc = AddCertListCertBER(nullptr, list, &der, flags, errorCtx)) &&
        (rc = WarningIgnoreError(kAdding, rc, errorCtx)))
      return rc;
  }
  return 0;
}

// Only the first hit is examined: if it is partial, too new or from another issuer, the answer is
// TK_NOT_FOUND and later hits are not tried.
int SelectCRLEtcByIT(CRLObject crl, UINT4 *flags, const ITEM *issuer, UINT4 time,
                     DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!ctx || !ctx->SelectCRLByIssuerTime || !issuer) return TK_NULL_ARGUMENT;
  CRL_INFO *info = nullptr;
  const auto select = [&](ListObject list) {
    return ctx->SelectCRLByIssuerTime(list, issuer->data, issuer->len, time, ctx->handle);
  };
  if (int rc = SelectFirstCRL(crl, flags, &info, select, StoreFailure, errorCtx)) return rc;
  return CheckSelectedCRL(info, issuer, time, errorCtx);
}

int SelectCRLByITCDP(CRLObject crl, UINT4 *flags, const ITEM *issuer,
                     const CRL_DISTRIBUTION_POINTS *cdps, UINT4 time, DbaseContext *ctx,
                     ERROR_CTX *errorCtx) {
  if (!ctx || !ctx->SelectCRLByIssuerTimeCDP || !issuer || !cdps) return TK_NULL_ARGUMENT;
  // The store's select fills this in, and CheckCDPsAndIDP below reads it together with cdps;
  // zeroing gives it a defined value if the store writes nothing.
  CDPMatch match{};
  CRL_INFO *info = nullptr;
  const auto select = [&](ListObject list) {
    return ctx->SelectCRLByIssuerTimeCDP(list, &match, issuer->data, issuer->len, time, cdps,
                                         ctx->handle);
  };
  if (int rc = SelectFirstCRL(crl, flags, &info, select, StoreFailure, errorCtx)) return rc;
  // IsFullCRL is not asked here, since this select is meant to return CRLs limited to a
  // distribution point. A CRL with no extensions cannot name one and is turned down.
  if (info->thisUpdate > time || !info->crlExtensions.len) return TK_NOT_FOUND;
  if (CheckNamesIgnoreCase(issuer, &info->issuer, errorCtx)) return TK_NOT_FOUND;
  int rc = CheckCDPsAndIDP(cdps, &match, info, errorCtx);
  // TK_BAD_ARGUMENT from the comparison is read as "this CRL does not fit"; other codes pass
  // through.
  return rc == TK_BAD_ARGUMENT ? TK_NOT_FOUND : rc;
}

int SelectCRLByIssuerSerialTime(CRLObject crl, UINT4 *flags, const ITEM *issuer, UINT4 time,
                                const ITEM *serial, DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!ctx || !issuer || !serial) return TK_NULL_ARGUMENT;
  // The v3 table is optional, so a context without it gets a code of its own, apart from the
  // null-argument error.
  if (!ctx->v3 || !ctx->v3->SelectCRLByIssuerSerialTime) return TK_NO_V3_TABLE;
  CRL_INFO *info = nullptr;
  const auto select = [&](ListObject list) {
    return ctx->v3->SelectCRLByIssuerSerialTime(list, issuer->data, issuer->len, time,
                                                serial->data, serial->len, ctx->handle);
  };
  // This table's failures reach the caller as they are.
  if (int rc = SelectFirstCRL(crl, flags, &info, select, [](int rc) { return rc; }, errorCtx))
    return rc;
  int full = 0;
  if (int rc = IsFullCRL(&full, info)) return rc;
  return full && info->thisUpdate <= time ? 0 : TK_NOT_FOUND;
}

// Routed through the CRL-number select of the in-memory store when the
// context is the in-memory one: the store's time select cannot answer a
// question about numbers.
int SelectCRLEtcByICRLNumber(CRLObject crl, UINT4 *flags, const ITEM *issuer, UINT4 crlNumber,
                             DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!ctx || !issuer) return TK_NULL_ARGUMENT;
  CRL_INFO *info = nullptr;
  const auto select = [&](ListObject list) {
    // The function pointer identifies the in-memory store. Any other store receives crlNumber in
    // the place of the time, which is why the number is read back and compared below.
    return ctx->SelectCRLByIssuerTime == SelectCRLByIssuerTimeIM
               ? SelectCRLByIssuerCRLNumberIM(list, issuer->data, issuer->len, crlNumber,
                                              ctx->handle)
               : ctx->SelectCRLByIssuerTime(list, issuer->data, issuer->len, crlNumber,
                                            ctx->handle);
  };
  int rc = SelectFirstCRL(crl, flags, &info, select, StoreFailure, errorCtx);
  if (rc) return rc;
  int full = 0;
  if ((rc = IsFullCRL(&full, info))) return rc;
  if (!full || CheckNamesIgnoreCase(issuer, &info->issuer, errorCtx)) return TK_NOT_FOUND;
  ExtensionsListObject list = nullptr;
  ExtensionObject ext = nullptr;
  rc = FindCRLExtension(&list, &ext, info, CRL_NUMBER_OID, sizeof CRL_NUMBER_OID);
  UINT4 number = 0, critical = 0;
  if (!rc) rc = GetCRLNumberExtension(&number, &critical, ext, nullptr);
  // The number has been copied out by now, so the list that holds ext can go.
  DestroyExtensionsListObject(&list);
  // A missing or unreadable CRL number and a different one end alike: asked for 7, a CRL numbered
  // 8 or not numbered at all gives TK_NOT_FOUND.
  return !rc && number == crlNumber ? 0 : TK_NOT_FOUND;
}
