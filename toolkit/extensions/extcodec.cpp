// Shared steps of the typed extension codecs.
#include "toolkit/extensions/extcodec.h"

#include <algorithm>

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"

int RunExtensionCheck(const EXTENSION_CHECK *check, void *value) {
  // A missing struct and a struct without a function both count as acceptance.
  if (!check || !check->check) return 0;
  return check->check(value, check->userData);
}

int StoreExtensionValue(ExtensionObject ext, ITEM *der, const unsigned char *oid,
                        unsigned int oidLen, UINT4 critical) {
  ITEM oidItem = {const_cast<unsigned char *>(oid), oidLen};
  int rc = SetExtensionParts(ext, der, &oidItem, critical);
  FreeItemData(der);
  return rc;
}

int ReadExtensionValue(ITEM *value, UINT4 *critical, ExtensionObject ext) {
  // Read into locals first, so the caller's outputs stay untouched when the extension cannot be
  // read or its value is empty.
  ITEM v{};
  UINT4 c = 0;
  if (int rc = GetExtensionParts(&v, nullptr, &c, ext)) return rc;
  if (!v.data || !v.len) return TK_BAD_ENCODING;
  if (value) *value = v;
  if (critical) *critical = c;
  return 0;
}

int ReadExtensionValueOfType(ITEM *value, UINT4 *critical, ExtensionObject ext,
                             const unsigned char *oid, unsigned int oidLen, int wrongOid) {
  ITEM o{};
  // The OID is compared before the value is read, so an extension of another type gives wrongOid
  // even when its value is empty.
  if (int rc = GetExtensionParts(nullptr, &o, nullptr, ext)) return rc;
  // The lengths must match before the bytes are compared, so the comparison stays within both
  // OIDs.
  if (o.len != oidLen || T_memcmp(o.data, oid, oidLen)) return wrongOid;
  return ReadExtensionValue(value, critical, ext);
}

void FreeItemData(ITEM *item) {
  if (!item) return;
  T_free(item->data);
  // Resetting the item makes it read as empty to EmptyItem and leaves no pointer to the freed
  // bytes.
  item->data = nullptr;
  item->len = 0;
}

int SplitElements(std::vector<ITEM> *out, const ITEM &contents) {
  unsigned int pos = 0;
  while (pos < contents.len) {
    ASN_HEADER h{};
    // Each element must have a definite length and end inside the contents. With 7 bytes left and
    // a 2-byte header, contentsLen may be at most 5.
    if (cryptoC_ASN_ReadHeader(&h, contents.data + pos, contents.len - pos) || h.indefinite ||
        h.contentsLen > contents.len - pos - h.headerLen)
      return TK_BAD_ENCODING;
    unsigned int total = h.headerLen + h.contentsLen;
    out->push_back({contents.data + pos, total});
    pos += total;
  }
  return 0;
}

int ConcatElements(ITEM *out, const std::vector<ITEM> &parts, unsigned int tag) {
  // The parts keep the order given, so a caller building a SET OF has to run SortDerSet first.
  unsigned int total = 0;
  for (const ITEM &p : parts) total += p.len;
  POINTER buf = T_malloc(total);
  if (!buf) return TK_NO_MEMORY;
  unsigned int pos = 0;
  for (const ITEM &p : parts) {
    T_memcpy(buf + pos, p.data, p.len);
    pos += p.len;
  }
  int rc = T_BEREncodeAnyAlloc(out, buf, total, tag);
  T_free(buf);
  return rc;
}

void SortDerSet(std::vector<ITEM> *members) {
  std::sort(members->begin(), members->end(), [](const ITEM &a, const ITEM &b) {
    unsigned int n = std::max(a.len, b.len);
    // The shorter encoding is compared as if padded with zero bytes: {01} sorts before {01 02},
    // while {01} and {01 00} count as equal.
    for (unsigned int i = 0; i < n; i++) {
      unsigned char x = i < a.len ? a.data[i] : 0, y = i < b.len ? b.data[i] : 0;
      if (x != y) return x < y;
    }
    return false;
  });
}

int CheckAndStoreExtension(ExtensionObject ext, ITEM *der, const EXTENSION_CHECK *check,
                           void *value, const unsigned char *oid, unsigned int oidLen,
                           UINT4 critical) {
  if (int rc = RunExtensionCheck(check, value)) {
    FreeItemData(der);
    return rc;
  }
  return StoreExtensionValue(ext, der, oid, oidLen, critical);
}

// Strips the outer header under tag and splits what is inside. Members keep their own headers, so
// each can be decoded as a complete element.
int SplitMembers(std::vector<ITEM> *members, const ITEM &der, unsigned int tag) {
  ITEM contents{};
  if (T_BERDecodeAny(&contents, tag, &der)) return TK_BAD_ENCODING;
  return SplitElements(members, contents);
}
