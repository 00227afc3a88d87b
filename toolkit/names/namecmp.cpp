// Name comparisons: byte-wise first, then AVA by AVA with PrintableString
// values compared case-insensitively.
#include "common/tmem.h"
#include "toolkit/names/name.h"
#include "toolkit/objects/itemutil.h"

namespace {

// Decides whether two X.500 names match, given as name objects or as encoded bytes.
// CompareNameObjects and CheckNamesIgnoreCase compare the encodings first: different lengths mean
// no match, identical bytes a match. Only encodings of equal length with differing bytes go on to
// CompareNameAVAs, which walks both decoded lists in step, so the order of AVAs counts. ASCII
// letter case is ignored in PrintableString values, postal address lines included; other string
// types must agree byte for byte.
const char kCaseIgnore[] = "checking case ignore names";

bool IsPostal(const AVA_ENTRY &e) {
  return SameBytes({e.oid, e.oidLen}, {AT_POSTAL_ADDRESS, 3});
}

int AVAs(AVA_LIST_BODY **body, NameObject name, ERROR_CTX *ctx) {
  MemoryObject list;
  // With create 0, a name that has no form yields an error here instead of an empty list that
  // could match another empty one.
  if (int rc = GetNameAVAList(&list, name, 0, ctx)) return rc;
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), list, FinalizeAVAListObject);
}

bool SameAVA(const AVA_ENTRY &a, const AVA_ENTRY &b) {
  if (!SameBytes({a.oid, a.oidLen}, {b.oid, b.oidLen})) return false;
  if (IsPostal(a)) {
    // A postalAddress value is a record, not contents, so its decoded lines in cache are compared.
    const auto *pa = static_cast<const ATTRIBUTE_VALUE_ENTRY *>(a.value);
    const auto *pb = static_cast<const ATTRIBUTE_VALUE_ENTRY *>(b.value);
    return ComparePostalAddressAvas(static_cast<const POSTAL_ADDRESS *>(pa->cache),
                                    static_cast<const POSTAL_ADDRESS *>(pb->cache)) == 0;
  }
  if (a.tag != b.tag || a.valueLen != b.valueLen || a.newRDN != b.newRDN) return false;
  const auto *va = static_cast<const unsigned char *>(a.value);
  const auto *vb = static_cast<const unsigned char *>(b.value);
  // Tag 19 is PrintableString. The lengths were found equal above, so one length bounds both
  // reads.
  if (a.tag == 19) return SameCaseIgnoreBlocks(va, vb, a.valueLen) != 0;
  return T_memcmp(va, vb, a.valueLen) == 0;
}

}  // namespace

int SameCaseIgnoreBlocks(const unsigned char *a, const unsigned char *b, unsigned int len) {
  for (unsigned int i = 0; i < len; i++) {
    unsigned char x = a[i], y = b[i];
    // Folds ASCII only: 'c' (0x63) becomes 0x43, 'C'. Digits, punctuation and bytes above 0x7F
    // must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return 0;
  }
  return 1;
}

int ComparePostalAddressAvas(const POSTAL_ADDRESS *a, const POSTAL_ADDRESS *b) {
  if (!a || !b || a->count != b->count) return TK_BAD_ARGUMENT;
  for (unsigned int i = 0; i < a->count; i++) {
    const POSTAL_LINE &x = a->lines[i], &y = b->lines[i];
    // The length check must precede the content comparison, which reads x.len bytes from both
    // lines.
    if (x.tag != y.tag || x.len != y.len) return TK_BAD_ARGUMENT;
    bool same = x.tag == 19 ? SameCaseIgnoreBlocks(x.data, y.data, x.len) != 0
                            : T_memcmp(x.data, y.data, x.len) == 0;
    if (!same) return TK_NOT_FOUND;
  }
  return 0;
}

int CompareNameAVAs(NameObject a, NameObject b, ERROR_CTX *ctx) {
  AVA_LIST_BODY *la, *lb;
  if (int rc = AVAs(&la, a, ctx)) return PromoteError(kCaseIgnore, rc, TK_BAD_ENCODING, ctx);
  if (int rc = AVAs(&lb, b, ctx)) return PromoteError(kCaseIgnore, rc, TK_BAD_ENCODING, ctx);
  if (la->count != lb->count) return TK_NOT_FOUND;
  for (unsigned int i = 0; i < la->count; i++) {
    if (!SameAVA(la->entries[i], lb->entries[i])) return TK_NOT_FOUND;
  }
  return 0;
}

int CompareNameObjects(NameObject a, NameObject b, ERROR_CTX *ctx) {
  ITEM da{}, db{};
  if (int rc = GetNameDER(&da.data, &da.len, a, ctx)) return rc;
  if (int rc = GetNameDER(&db.data, &db.len, b, ctx)) return rc;
  // Case folding never changes a length, so names differing only in case still pass this test.
  if (da.len != db.len) return TK_NOT_FOUND;
  if (SameBytes(da, db)) return 0;
  return CompareNameAVAs(a, b, ctx);
}

int CheckNamesIgnoreCase(const ITEM *a, const ITEM *b, ERROR_CTX *ctx) {
  if (!a || !b) return TK_NULL_ARGUMENT;
  if (a->len != b->len) return TK_NOT_FOUND;
  if (SameBytes(*a, *b)) return 0;
  // Both handles start null because the destroy calls below run even when a create fails.
  NameObject na = nullptr, nb = nullptr;
  int rc = CreateNameObject(&na);
  if (!rc) rc = CreateNameObject(&nb);
  if (!rc) rc = SetNameBER(na, a->data, a->len, ctx);
  if (!rc) rc = SetNameBER(nb, b->data, b->len, ctx);
  if (!rc) rc = CompareNameAVAs(na, nb, ctx);
  DestroyNameObject(&na);
  DestroyNameObject(&nb);
  return rc;
}
