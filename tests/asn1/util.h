// Small helpers of the asn1 tests: engine calls returning byte vectors, and
// item-list handlers for OF entries.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "platform/asn1/asn1.h"
#include "tests/support/testsupport.h"

namespace asn1test {

using thkq::test::Bytes;

inline Bytes Take(ITEM *item) {
  Bytes b(item->data, item->data + item->len);
  T_free(item->data);
  return b;
}

inline int Encode(const ASN_TEMPLATE *t, void **slots, Bytes *out) {
  ITEM item{};
  int rc = cryptoC_ASN_EncodeAlloc(&item, t, slots);
  if (rc == 0) *out = Take(&item);
  return rc;
}

inline int Recode(const ASN_TEMPLATE *t, void **slots, const Bytes &in, Bytes *out) {
  ITEM item{};
  int rc = cryptoC_ASN_RecodeAlloc(&item, t, slots, in.data(), static_cast<unsigned>(in.size()));
  if (rc == 0) *out = Take(&item);
  return rc;
}

inline int Decode(const ASN_TEMPLATE *t, void **slots, const Bytes &in) {
  return cryptoC_ASN_Decode(nullptr, t, slots, in.data(), static_cast<unsigned>(in.size()));
}

// Slot value of an OF entry and its member: decode collects the members'
// contents; encode writes them back in order.
struct ItemList {
  std::vector<ITEM> items;
  size_t next = 0;
  int ofHandlerCalls = 0;
};

inline int ListMember(ASN_DECODE_RECORD *rec, void *v) {
  static_cast<ItemList *>(v)->items.push_back(rec->contents);
  return 0;
}
inline int ListEnd(ASN_DECODE_RECORD *, void *v) {
  static_cast<ItemList *>(v)->ofHandlerCalls++;
  return 0;
}
inline int ListMore(ASN_ENCODE_CTX *, unsigned, void *, void *v) {
  auto *l = static_cast<ItemList *>(v);
  return l->next < l->items.size() ? 0 : ASN_NO_MORE_MEMBERS;
}
inline int ListWrite(ASN_ENCODE_CTX *ctx, unsigned tag, void *, void *v) {
  auto *l = static_cast<ItemList *>(v);
  const ITEM &it = l->items[l->next++];
  return cryptoC_ASN_AddElement(ctx, tag, it.data, it.len);
}

// What `openssl asn1parse -genconf` writes for the configuration.
inline Bytes Genconf(const std::string &conf) {
  thkq::test::TempDir dir;
  thkq::test::WriteFile(dir.file("g.cnf"), conf);
  thkq::test::Openssl(
      {"asn1parse", "-genconf", dir.file("g.cnf"), "-out", dir.file("g.der"), "-noout"});
  return thkq::test::ReadBytes(dir.file("g.der"));
}

inline ITEM ItemOf(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned>(b.size())};
}

}  // namespace asn1test
