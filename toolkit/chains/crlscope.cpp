// A CRL's scope and usability, and the lookup of a certificate in it.
#include "toolkit/chains/crlscope.h"

#include <algorithm>

#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/chains/pathcheck.h"
#include "toolkit/names/gname.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/extlist.h"

namespace {

const unsigned char kDeltaIndicatorOid[] = {0x55, 0x1D, 0x1B};  // 2.5.29.27

// Compares OID contents, without tag and length, so the constants passed as want must be contents
// octets too.
bool IsOid(const ITEM &oid, const unsigned char *want, unsigned int len) {
  return oid.len == len && T_memcmp(oid.data, want, len) == 0;
}

// A copy that owns its bytes, for values that must outlive the decoded CRL or the decoder's
// buffers.
std::vector<unsigned char> Bytes(const ITEM &item) {
  return std::vector<unsigned char>(item.data, item.data + item.len);
}

// INTEGER contents of an extension value, leading zero octets dropped (CRL
// numbers are non-negative, RFC 5280 5.2.3).
int ReadNumber(std::vector<unsigned char> *number, const ITEM &value) {
  ITEM contents{};
  // An INTEGER with no contents is refused here, so the loop below can rely on at least one octet.
  if (cryptoC_ASN_DecodeAny(&contents, 0x02, &value) || !contents.len) return TK_BAD_CRL_ENCODING;
  unsigned int skip = 0;
  while (skip + 1 < contents.len && contents.data[skip] == 0) skip++;
  // The last octet is kept even when it is zero: 00 00 05 becomes 05, and 00 stays 00. Number zero
  // thus differs from an empty vector, which stands for an absent number.
  number->assign(contents.data + skip, contents.data + contents.len);
  return 0;
}

// a < b for non-negative numbers in shortest form.
bool NumberLess(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
  // Without leading zeros the longer number is the greater: FF (255) is less than 01 00 (256),
  // though a plain byte comparison would say otherwise. At equal length, byte order is number
  // order.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The DER of one GeneralName (GeneralNames of one member, its SEQUENCE
// header dropped); a directoryName keeps the Name DER.
int NameOf(ScopeName *out, const GENERAL_NAME &name) {
  out->choice = name.choice;
  // Directory names take their own form because SameName compares them as names, ignoring case,
  // while the other choices are compared byte for byte.
  if (name.choice == GN_DIRECTORY_NAME) {
    unsigned char *der = nullptr;
    unsigned int len = 0;
    if (!name.directoryName) return TK_BAD_ARGUMENT;
    if (int rc = GetNameDER(&der, &len, name.directoryName, nullptr)) return rc;
    out->der.assign(der, der + len);
    return 0;
  }
  ITEM der{};
  if (int rc = GetGeneralNamesDERAlloc(&der, &name, 1)) return rc;
  out->der.assign(der.data, der.data + der.len);
  // The encoding was allocated for this call and has been copied into out, so it is released here.
  T_free(der.data);
  return 0;
}

// A Name DER with one more RDN: the base name's RDNs, then the RDN SET.
int AppendRDN(std::vector<unsigned char> *out, const ITEM &base, const ITEM &rdn) {
  // The RDN has to go inside the Name's SEQUENCE, so the base is opened to its contents first.
  ITEM contents{};
  if (cryptoC_ASN_DecodeAny(&contents, 0x30, &base)) return TK_BAD_ARGUMENT;
  std::vector<unsigned char> joined(contents.data, contents.data + contents.len);
  joined.insert(joined.end(), rdn.data, rdn.data + rdn.len);
  // The longer contents need a new SEQUENCE header with a new length, so the whole is encoded
  // again rather than patched.
  ITEM whole{};
  if (int rc = cryptoC_ASN_EncodeAnyAlloc(&whole, joined.data(),
                                          static_cast<unsigned int>(joined.size()), 0x30))
    return rc;
  out->assign(whole.data, whole.data + whole.len);
  T_free(whole.data);
  return 0;
}

// The names of a distribution point name, in full form: a name relative to
// the CRL issuer becomes that issuer's name with the RDN added.
int PointNames(std::vector<ScopeName> *out, UINT4 kind, const GENERAL_NAME *full,
               unsigned int count, NameObject relative, const ITEM &relativeTo) {
  // On failure out may hold the names converted so far, so callers must go by the return code.
  out->clear();
  // Kind 1 is a list of full names and kind 2 a name relative to relativeTo; other kinds, or kind
  // 2 without a name, are refused.
  if (kind == 1) {
    for (unsigned int i = 0; i < count; i++) {
      ScopeName n;
      if (int rc = NameOf(&n, full[i])) return rc;
      out->push_back(std::move(n));
    }
    return 0;
  }
  if (kind != 2 || !relative) return TK_BAD_ARGUMENT;
  ITEM rdn{};
  if (int rc = DNToRDNAlloc(&rdn, relative)) return rc;
  ScopeName n;
  // The joined name is stored as a directoryName, so a relative name on one side can match the
  // same name written in full on the other.
  n.choice = GN_DIRECTORY_NAME;
  int rc = AppendRDN(&n.der, relativeTo, rdn);
  // Freed before rc is looked at, so a failed append does not leak the RDN.
  T_free(rdn.data);
  if (!rc) out->push_back(std::move(n));
  return rc;
}

// Equal bytes settle the common case without parsing. Otherwise the names are compared ignoring
// case, and a comparison that fails for another reason counts as different.
bool SameNameDER(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
  if (a == b) return true;
  const ITEM ia{const_cast<unsigned char *>(a.data()), static_cast<unsigned int>(a.size())};
  const ITEM ib{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
  return CheckNamesIgnoreCase(&ia, &ib, nullptr) == 0;
}

bool SameName(const ScopeName &a, const ScopeName &b) {
  if (a.choice != b.choice) return false;
  if (a.choice == GN_DIRECTORY_NAME) return SameNameDER(a.der, b.der);
  return a.der == b.der;
}

// An empty list shares nothing, so a CRL that names no distribution point must be handled before
// this is asked, as CRLCovers does.
bool AnyShared(const std::vector<ScopeName> &a, const std::vector<ScopeName> &b) {
  for (const ScopeName &x : a)
    for (const ScopeName &y : b)
      if (SameName(x, y)) return true;
  return false;
}

// The directoryNames of a GeneralNames list, as Name DERs.
int DirectoryNames(std::vector<std::vector<unsigned char>> *out, const GENERAL_NAME *names,
                   unsigned int count) {
  // Appends to out without clearing it and passes over other kinds of name, so success with an
  // empty list is possible and callers must check for it.
  for (unsigned int i = 0; i < count; i++) {
    if (names[i].choice != GN_DIRECTORY_NAME) continue;
    ScopeName n;
    if (int rc = NameOf(&n, names[i])) return rc;
    out->push_back(std::move(n.der));
  }
  return 0;
}

// What the issuingDistributionPoint says.
int ReadIDP(CRLScope *scope, ExtensionObject ext, const CRL_INFO &crl) {
  ISSUING_DISTRIBUTION_POINT idp{};
  UINT4 critical = 0;
  int rc = GetIssuingDistPointExtension(&idp, &critical, ext, nullptr);
  if (!rc) {
    scope->onlyUser = idp.onlyContainsUserCerts != 0;
    scope->onlyCA = idp.onlyContainsCACerts != 0;
    scope->onlyAttribute = idp.onlyContainsAttributeCerts != 0;
    scope->indirect = idp.indirectCRL != 0;
    // Without onlySomeReasons the default of all reasons stays. The mask drops bits outside the
    // defined range: C000 becomes 4000, keyCompromise alone.
    if (idp.onlySomeReasonsPresent) scope->reasons = idp.onlySomeReasons & CRL_ALL_REASONS;
    // A name relative to the CRL issuer is expanded here, so pointNames holds full names and
    // CRLCovers can compare them directly.
    if (idp.distributionPointPresent)
      rc = PointNames(&scope->pointNames, idp.nameKind, idp.fullName, idp.fullNameCount,
                      idp.relativeName, crl.issuer);
  }
  // Runs after success and failure alike; idp starts zeroed and the scope has its own copies by
  // now.
  FreeIssuingDistPoints(&idp);
  return rc;
}

// Must run before ReadEntries, which needs to know whether the CRL is indirect or a delta. A CRL
// that cannot be used is reported in scope->unusable with return 0; a nonzero return is a failure
// of the call itself.
int ReadCRLExtensions(CRLScope *scope, const CRL_INFO &crl) {
  if (!crl.crlExtensions.len) return 0;
  ExtensionsOwner list;
  if (CreateExtensionsListFromBER(&list.list, &crl.crlExtensions)) {
    scope->unusable = "CRL extensions do not decode";
    return 0;
  }
  unsigned int count = 0;
  if (int rc = GetExtensionsListCount(&count, list.list)) return rc;
  // Stops at the first reason found, so unusable names the extension that came first in the list.
  for (unsigned int i = 0; i < count && scope->unusable.empty(); i++) {
    ExtensionObject ext = nullptr;
    ITEM value{}, oid{};
    UINT4 critical = 0;
    if (GetExtensionObject(&ext, list.list, i) ||
        GetExtensionParts(&value, &oid, &critical, ext)) {
      scope->unusable = "CRL extensions do not decode";
      break;
    }
    int rc = 0;
    if (IsOid(oid, ISSUING_DISTRIBUTION_POINT_OID, sizeof ISSUING_DISTRIBUTION_POINT_OID)) {
      // The raw value is kept besides the parsed scope because DeltaFits compares the two CRLs'
      // extensions byte for byte.
      scope->idp = Bytes(value);
      rc = ReadIDP(scope, ext, crl);
      // Running out of memory says nothing about the CRL, so it leaves as an error below instead
      // of marking the CRL unusable.
      if (rc && rc != TK_NO_MEMORY) scope->unusable = "issuingDistributionPoint does not decode";
    } else if (IsOid(oid, CRL_NUMBER_OID, sizeof CRL_NUMBER_OID)) {
      if (ReadNumber(&scope->number, value)) scope->unusable = "cRLNumber does not decode";
    } else if (IsOid(oid, kDeltaIndicatorOid, sizeof kDeltaIndicatorOid)) {
      scope->delta = true;
      if (ReadNumber(&scope->baseNumber, value))
        scope->unusable = "deltaCRLIndicator does not decode";
    } else if (critical && !IsOid(oid, AUTHORITY_ID_OID, sizeof AUTHORITY_ID_OID) &&
               !IsOid(oid, ISSUER_ALT_NAME_OID, sizeof ISSUER_ALT_NAME_OID)) {
      // Reached only for critical extensions. Unknown ones that are not critical are passed over,
      // and the authority key identifier and issuer alternative name are accepted even when
      // critical, as neither changes the scope.
      scope->unusable = "CRL has an unprocessed critical extension " + DottedOID(oid);
    }
    if (rc == TK_NO_MEMORY) return rc;
  }
  return 0;
}

// ---- The walk over the revoked entries ----------------------------------------------------

// What the walk carries from entry to entry (RFC 5280 5.3.3: a
// certificateIssuer holds for its entry and those after it).
struct EntryWalk {
  // The walk relies on the decoder calling a SEQUENCE's handler after those of its members:
  // WalkExtension reads what WalkOid, WalkCritical and WalkValue left, and WalkEntry stores what
  // all the others gathered.
  CRLScope *scope;
  bool keep;           // keep the entries (indirect and delta CRLs)
  int issuer = -1;     // the issuer in force
  ScopeEntry entry;
  // The extension being read.
  ITEM oid{};
  bool critical = false;
  ITEM value{};
  // Set when memory ran out, so that ReadEntries can tell this from entries that do not decode.
  bool memory = false;
};

int WalkSerial(ASN_DECODE_RECORD *record, void *slot) {
  auto *w = static_cast<EntryWalk *>(slot);
  // The serial is the first field of an entry, so the previous entry's time and reason are cleared
  // here. The issuer in force lives in the walk, not in the entry, and so carries over.
  w->entry = ScopeEntry{};
  ITEM serial{};
  if (int rc = T_BERGetSerialNumber(record, &serial)) return rc;
  // The copy is skipped when entries are not kept, which spares an allocation for each entry of a
  // plain CRL.
  if (w->keep) w->entry.serial = Bytes(serial);
  return 0;
}

int WalkTime(ASN_DECODE_RECORD *record, void *slot) {
  auto *w = static_cast<EntryWalk *>(slot);
  return cryptoC_ASN_GetTime(record, &w->entry.time);
}

int WalkOid(ASN_DECODE_RECORD *record, void *slot) {
  auto *w = static_cast<EntryWalk *>(slot);
  w->oid = record->contents;
  // critical is DEFAULT FALSE and absent from DER when false, so WalkCritical may not run. Without
  // this reset the previous extension's flag would carry over.
  w->critical = false;
  return 0;
}

int WalkCritical(ASN_DECODE_RECORD *record, void *slot) {
  auto *w = static_cast<EntryWalk *>(slot);
  // Any nonzero octet counts as TRUE, not just the FF that DER asks for.
  w->critical = record->contents.len && record->contents.data[0];
  return 0;
}

int WalkValue(ASN_DECODE_RECORD *record, void *slot) {
  // A view into the input, used by WalkExtension before the next extension replaces it.
  static_cast<EntryWalk *>(slot)->value = record->contents;
  return 0;
}

// The certificateIssuer's directoryName, as an index into the issuers.
int TakeIssuer(EntryWalk *w) {
  GENERAL_NAME *names = nullptr;
  unsigned int count = 0;
  int rc = GetGeneralNamesStructAlloc(&names, &count, &w->value);
  std::vector<std::vector<unsigned char>> dirs;
  if (!rc) rc = DirectoryNames(&dirs, names, count);
  // Freed before the checks below, since every path from here returns; dirs holds its own copies.
  FreeGeneralNameStruct(&names, count);
  if (rc == TK_NO_MEMORY) {
    w->memory = true;
    return rc;
  }
  // Other kinds of name may stand beside it, but exactly one directoryName is required: with none
  // or several the entry's issuer would be unclear.
  if (rc || dirs.size() != 1) {
    if (w->scope->unusable.empty()) w->scope->unusable = "certificateIssuer does not name one directory name";
    return 0;
  }
  auto &issuers = w->scope->issuers;
  // Names are matched byte for byte here, so two spellings of one name get two indexes. That is
  // harmless, as LookUpCertificate compares each of them ignoring case.
  auto it = std::find(issuers.begin(), issuers.end(), dirs[0]);
  // Taken before push_back, which invalidates the iterator. For a new name the distance equals the
  // old size: with two issuers known, a third gets index 2, the place it is then stored.
  w->issuer = static_cast<int>(it - issuers.begin());
  if (it == issuers.end()) issuers.push_back(std::move(dirs[0]));
  return 0;
}

int WalkExtension(ASN_DECODE_RECORD *, void *slot) {
  auto *w = static_cast<EntryWalk *>(slot);
  CRLScope *s = w->scope;
  if (IsOid(w->oid, CERTIFICATE_ISSUER_OID, sizeof CERTIFICATE_ISSUER_OID)) {
    // Only an indirect CRL may name other issuers (5.3.3).
    if (!s->indirect) {
      // The first reason found is kept. Returning 0 lets the walk go on, and the CRL is already
      // ruled out.
      if (s->unusable.empty()) s->unusable = "certificateIssuer in a CRL that is not indirect";
      return 0;
    }
    return TakeIssuer(w);
  }
  if (IsOid(w->oid, REASON_CODE_OID, sizeof REASON_CODE_OID)) {
    ITEM contents{};
    // reasonCode is an ENUMERATED, and its defined values fit in one octet. Contents 08 give
    // reason 8, a delta CRL's release of a held certificate.
    if (cryptoC_ASN_DecodeAny(&contents, 0x0A, &w->value) || contents.len != 1) {
      if (s->unusable.empty()) s->unusable = "reasonCode does not decode";
    } else {
      w->entry.reason = contents.data[0];
    }
    return 0;
  }
  // Both are understood but do not change whether a certificate is revoked, so they pass even when
  // marked critical.
  if (IsOid(w->oid, INVALIDITY_DATE_OID, sizeof INVALIDITY_DATE_OID) ||
      IsOid(w->oid, HOLD_INSTRUCTION_CODE_OID, sizeof HOLD_INSTRUCTION_CODE_OID))
    return 0;
  if (w->critical && s->unusable.empty())
    s->unusable = "CRL entry has an unprocessed critical extension " + DottedOID(w->oid);
  return 0;
}

int WalkEntry(ASN_DECODE_RECORD *, void *slot) {
  auto *w = static_cast<EntryWalk *>(slot);
  // For plain CRLs the walk still serves to check the entry extensions, but stores nothing.
  if (!w->keep) return 0;
  // With three entries of which the second names an issuer X, the stored indexes are -1, 0 and 0:
  // the first belongs to the CRL's issuer, and X holds from the second on.
  w->entry.issuer = w->issuer;
  // The entry may be moved from, because WalkSerial starts the next with a fresh one.
  w->scope->entries.push_back(std::move(w->entry));
  return 0;
}

// revokedCertificates with every entry extension read (RFC 5280 5.1).
const ASN_TEMPLATE kEntryWalk[] = {
    {0x430, nullptr, nullptr, 0, "revokedCertificates"},
    {0x30, WalkEntry, nullptr, 1, "entry"},
    {0x02, WalkSerial, nullptr, 1, "userCertificate"},
    {0x102, WalkTime, nullptr, 1, "revocationDate"},
    {0x630, nullptr, nullptr, 0, "crlEntryExtensions"},
    {0x30, WalkExtension, nullptr, 1, "Extension"},
    {0x06, WalkOid, nullptr, 1, "extnID"},
    {0x201, WalkCritical, nullptr, 1, "critical"},
    {0x04, WalkValue, nullptr, 1, "extnValue"},
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

// An absent list leaves entriesKept false even for an indirect or delta CRL.
int ReadEntries(CRLScope *scope, const CRL_INFO &crl) {
  if (!crl.revokedCertificates.len) return 0;
  // Entries are copied only where the issuer or reason matters; lookups in a plain CRL go to the
  // CRL object itself.
  EntryWalk walk{scope, scope->indirect || scope->delta};
  void *slots[2] = {nullptr, &walk};
  int rc = T_BERDecode(nullptr, kEntryWalk, slots, crl.revokedCertificates.data,
                       crl.revokedCertificates.len);
  // Tested before rc, since the decoder's failure would otherwise be taken for a fault in the CRL.
  if (walk.memory) return TK_NO_MEMORY;
  if (rc && scope->unusable.empty()) scope->unusable = "CRL entries do not decode";
  scope->entriesKept = walk.keep;
  return 0;
}

// Compares bytes, not numbers, so both serials must be in the same shortest form.
bool SameSerial(const std::vector<unsigned char> &a, const ITEM &b) {
  return a.size() == b.len && std::equal(a.begin(), a.end(), b.data);
}

}  // namespace

int ReadCRLScope(CRLScope *scope, CRLObject crl) {
  *scope = CRLScope{};
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, nullptr)) return rc;
  if (int rc = ReadCRLExtensions(scope, *info)) return rc;
  // The entries are not walked once the extensions rule the CRL out; entries and issuers then stay
  // empty.
  if (!scope->unusable.empty()) return 0;
  return ReadEntries(scope, *info);
}

int ReadCertForScope(CertForScope *cert, const CERT_INFO &info) {
  // Borrowed: info must outlive the record, since CRLCovers reads the certificate's issuer through
  // it.
  cert->info = &info;
  ExtensionsOwner list;
  // Version 2 is X.509 v3, the first with extensions. Earlier certificates keep the defaults: not
  // a CA, no points.
  if (info.version < 2 || !info.extensions.len) return 0;
  if (int rc = ExtensionsOf(&list, info)) return rc;
  BASIC_CONSTRAINTS bc{};
  UINT4 critical = 0;
  int rc = ListBasicConstraints(&bc, &critical, list.list);
  if (rc && rc != TK_NOT_FOUND) return rc;
  // No basicConstraints leaves rc at TK_NOT_FOUND, which means an end-entity certificate and is no
  // failure.
  cert->isCA = !rc && bc.cA;
  ExtensionObject ext = nullptr;
  rc = FindInList(&ext, list.list, CRL_DISTRIBUTION_POINTS_OID, sizeof CRL_DISTRIBUTION_POINTS_OID);
  if (rc == TK_NOT_FOUND) return 0;
  if (!rc) rc = GetCRLDistributionPointsExtension(&cert->points, &critical, ext, nullptr);
  cert->hasPoints = rc == 0;
  cert->pointsCritical = critical != 0;
  if (rc) return rc;
  const std::vector<unsigned char> issuer(info.issuer.data, info.issuer.data + info.issuer.len);
  for (unsigned int i = 0; i < cert->points.count; i++) {
    const DISTRIBUTION_POINT &p = cert->points.points[i];
    // A point without cRLIssuer is served by the certificate's own issuer.
    if (!p.cRLIssuerPresent) continue;
    std::vector<std::vector<unsigned char>> names;
    if ((rc = DirectoryNames(&names, p.cRLIssuer, p.cRLIssuerCount)) == TK_NO_MEMORY) return rc;
    bool ours = false;
    for (const auto &n : names) ours = ours || SameNameDER(n, issuer);
    // One matching name is enough to make a point ours, and one point that is not ours is enough
    // to set the flag.
    cert->otherCRLIssuer = cert->otherCRLIssuer || !ours;
  }
  return 0;
}

// Answers true at the first distribution point that fits, with the reasons that both the CRL and
// the point cover: all reasons in the CRL and 4000 in the point give 4000. On false, reasons is 0
// and why is set; on true, why is left alone.
bool CRLCovers(const CRLScope &scope, const CRL_INFO &crl, const CertForScope &cert,
               UINT2 *reasons, const char **why) {
  *reasons = 0;
  if (scope.onlyAttribute) {
    *why = "CRL covers only attribute certificates";
    return false;
  }
  if (cert.isCA && scope.onlyUser) {
    *why = "CRL covers only end-entity certificates";
    return false;
  }
  if (!cert.isCA && scope.onlyCA) {
    *why = "CRL covers only CA certificates";
    return false;
  }
  // RFC 5280 6.3.3 (b)(2): one of the certificate's distribution points
  // must name the CRL's, or the CRL must name none.
  const ITEM &certIssuer = cert.info->issuer;
  // A point that does not fit is skipped rather than refused, so that a later one may still match.
  // What follows the loop handles certificates without points and those where none matched.
  for (unsigned int i = 0; i < cert.points.count; i++) {
    const DISTRIBUTION_POINT &p = cert.points.points[i];
    std::vector<std::vector<unsigned char>> crlIssuers;
    if (p.cRLIssuerPresent && DirectoryNames(&crlIssuers, p.cRLIssuer, p.cRLIssuerCount))
      continue;
    if (p.cRLIssuerPresent) {
      // A point served by a named CRL issuer: only an indirect CRL of that
      // issuer.
      const std::vector<unsigned char> issuer(crl.issuer.data, crl.issuer.data + crl.issuer.len);
      bool named = false;
      for (const auto &n : crlIssuers) named = named || SameNameDER(n, issuer);
      // Both are needed: the CRL's issuer is among the names the point gives, and the CRL declares
      // itself indirect.
      if (!named || !scope.indirect) continue;
    }
    // A CRL that names no distribution point fits any point that gets this far.
    bool match = scope.pointNames.empty();
    if (!match && p.distributionPointPresent) {
      std::vector<ScopeName> names;
      // A relative name hangs under whoever issues the CRL: the named CRL issuer if the point has
      // one, otherwise the certificate's issuer.
      const ITEM relativeTo = p.cRLIssuerPresent ? crl.issuer : certIssuer;
      if (!PointNames(&names, p.nameKind, p.fullName, p.fullNameCount, p.relativeName, relativeTo))
        match = AnyShared(names, scope.pointNames);
    } else if (!match && p.cRLIssuerPresent) {
      // The point gives no name of its own, so its cRLIssuer names are compared with the CRL's
      // distribution point names instead.
      std::vector<ScopeName> names;
      for (unsigned int n = 0; n < p.cRLIssuerCount; n++) {
        ScopeName s;
        if (!NameOf(&s, p.cRLIssuer[n])) names.push_back(std::move(s));
      }
      match = AnyShared(names, scope.pointNames);
    }
    if (!match) continue;
    // A full CRL does not serve a point the certificate marked critical
    // unless the CRL names it (the points are then the only way to a CRL).
    if (scope.pointNames.empty() && cert.pointsCritical) continue;
    *reasons = scope.reasons & (p.reasonsPresent ? (p.reasons & CRL_ALL_REASONS) : CRL_ALL_REASONS);
    return true;
  }
  // A CRL limited to named points covers nothing outside them, so a certificate without a matching
  // point, or without any points, is not covered.
  if (!scope.pointNames.empty()) {
    *why = "CRL's distribution point is none of the certificate's";
    return false;
  }
  if (cert.pointsCritical) {
    *why = "CRL names none of the certificate's critical distribution points";
    return false;
  }
  *reasons = scope.reasons;
  return true;
}

int LookUpCertificate(ScopeListing *listing, const CRLScope &scope, CRLObject crl,
                      const CERT_INFO &cert, ERROR_CTX *errorCtx) {
  *listing = ScopeListing{};
  // A plain CRL's entries all belong to its issuer, so the CRL object can answer by serial alone.
  // The reason stays -1 on this path.
  if (!scope.entriesKept) {
    int rc = GetCRLRevocationTime(&listing->time, crl, cert.serialNumber.data,
                                  cert.serialNumber.len, errorCtx);
    // Not listed is an answer, not a failure: listed stays false.
    if (rc == TK_NOT_FOUND) return 0;
    if (!rc) listing->listed = true;
    return rc;
  }
  const std::vector<unsigned char> issuer(cert.issuer.data, cert.issuer.data + cert.issuer.len);
  // Each issuer name is compared with the certificate's at most once, however many entries share
  // it.
  std::vector<signed char> ours(scope.issuers.size(), -1);  // -1 not yet compared
  for (const ScopeEntry &e : scope.entries) {
    // The serial goes first because it is a cheap byte comparison, while issuers may need a
    // comparison of names.
    if (!SameSerial(e.serial, cert.serialNumber)) continue;
    // An entry with index -1 belongs to the CRL's own issuer, so no name is compared; that relies
    // on the CRL being issued by the certificate's issuer.
    if (e.issuer >= 0) {
      signed char &same = ours[static_cast<size_t>(e.issuer)];
      if (same < 0) same = SameNameDER(scope.issuers[static_cast<size_t>(e.issuer)], issuer) ? 1 : 0;
      if (!same) continue;
    }
    // A serial listed twice answers its earlier time, as the entry set does.
    if (!listing->listed || e.time < listing->time) {
      // Time and reason move together: with entries at 500 and then 300, the listing holds 300 and
      // the second entry's reason.
      listing->time = e.time;
      listing->reason = e.reason;
    }
    listing->listed = true;
  }
  return 0;
}

// A delta with base 10 and number 15 fits a complete CRL numbered 10 to 14. At 9 the changes
// between 9 and 10 would be missing, and at 15 the delta adds nothing. The
// issuingDistributionPoint values must be equal byte for byte, or both absent.
bool DeltaFits(const CRLScope &delta, const CRLScope &complete) {
  return delta.delta && !complete.delta && delta.idp == complete.idp && !complete.number.empty() &&
         !delta.number.empty() && !NumberLess(complete.number, delta.baseNumber) &&
         NumberLess(complete.number, delta.number);
}
