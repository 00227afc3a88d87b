// The engine's output buffer: SET OF members in the order OpenSSL's DER
// writer gives them, whatever their number; the bytes it wrote wiped from
// every block it leaves and from the tail of the block it hands over; a
// caller's size guess changing nothing in the bytes.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/asn1.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/asn1/util.h"

namespace {

using namespace asn1test;
using thkq::test::FromHex;
using thkq::test::ToHex;

// Members with equal prefixes, equal lengths and duplicates, in no order.
std::vector<Bytes> Members(size_t n) {
  std::vector<Bytes> members;
  for (size_t k = 0; k < n; k++) {
    const size_t len = (k * 7) % 5;
    Bytes m = {static_cast<uint8_t>(k % 3 ? 0x04 : 0x0C), static_cast<uint8_t>(len)};
    for (size_t i = 0; i < len; i++) m.push_back(static_cast<uint8_t>('a' + (k * 13 + i) % 3));
    members.push_back(m);
  }
  return members;
}

Bytes OpensslSet(const std::vector<Bytes> &members) {
  STACK_OF(ASN1_TYPE) *set = sk_ASN1_TYPE_new_null();
  for (const Bytes &m : members) {
    const unsigned char *p = m.data();
    ASN1_TYPE *t = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(m.size()));
    EXPECT_NE(t, nullptr);
    sk_ASN1_TYPE_push(set, t);
  }
  unsigned char *der = nullptr;
  const int len = i2d_ASN1_SET_ANY(set, &der);
  sk_ASN1_TYPE_pop_free(set, ASN1_TYPE_free);
  EXPECT_GT(len, 0);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

const ASN_TEMPLATE kSetOfAny[] = {{0x431, ListEnd, ListMore, 1, nullptr},
                                  {0x102, ListMember, ListWrite, 1, nullptr}};

TEST(EngineBuffer, SetOfMembersInOpensslsOrder) {
  // Below, at and above the number of members sorted without a heap array.
  for (size_t n : {0, 1, 2, 3, 5, 15, 16, 17, 40}) {
    SCOPED_TRACE(n);
    const std::vector<Bytes> members = Members(n);
    ItemList l;
    for (const Bytes &m : members) l.items.push_back(ItemOf(m));
    void *slots[2] = {nullptr, &l};
    Bytes ours;
    ASSERT_EQ(Encode(kSetOfAny, slots, &ours), 0);
    EXPECT_EQ(ToHex(ours), ToHex(OpensslSet(members)));
  }
}

// Free hook: whether a block held a piece of the marker when it was freed.
const Bytes kSecret = FromHex("5EC2E75EC2E75EC2E75EC2E75EC2E75EC2E75EC2E75EC2E75EC2E75EC2E7");
const Bytes kPiece = FromHex("5EC2E75EC2E7");
int g_dirtyFrees = 0;

bool Holds(const unsigned char *p, size_t n) {
  return std::search(p, p + n, kPiece.begin(), kPiece.end()) != p + n;
}

void SpyFree(void *p) {
  if (p && Holds(static_cast<unsigned char *>(p), malloc_usable_size(p))) g_dirtyFrees++;
  std::free(p);
}

struct FreeHook {
  FreeHook() {
    g_dirtyFrees = 0;
    thkq::memhooks::SetFree(SpyFree);
  }
  ~FreeHook() { thkq::memhooks::SetFree(nullptr); }
};

int WriteSecret(ASN_ENCODE_CTX *ctx, unsigned, void *, void *) {
  return cryptoC_ASN_AddElement(ctx, 0x04, kSecret.data(), static_cast<unsigned>(kSecret.size()));
}

int WriteSecretThenOmit(ASN_ENCODE_CTX *ctx, unsigned tag, void *v, void *sv) {
  if (int rc = WriteSecret(ctx, tag, v, sv)) return rc;
  return ASN_NO_MORE_MEMBERS;
}

TEST(EngineBuffer, GrownBlocksAreWipedOfWhatWasWritten) {
  // The secret goes in first; the public bytes after it make the buffer grow
  // several times.
  const ASN_TEMPLATE t[] = {{0x30, nullptr, nullptr, 0, nullptr},
                            {0x04, nullptr, WriteSecret, 1, nullptr},
                            {0x04, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  Bytes big(5000, 0x11);
  ITEM bigItem = ItemOf(big);
  int on = 1;
  void *slots[3] = {nullptr, &on, &bigItem};
  ITEM out{};
  {
    FreeHook hook;
    ASSERT_EQ(cryptoC_ASN_EncodeAlloc(&out, t, slots), 0);
    EXPECT_EQ(g_dirtyFrees, 0);
  }
  EXPECT_TRUE(Holds(out.data, out.len));  // the secret is part of the result
  T_free(out.data);
}

TEST(EngineBuffer, BytesTakenBackAreWipedFromTheHandedOverBlock) {
  // SEQUENCE { [omitted after writing], INTEGER 5 }: the omitted element's
  // bytes were written past what the result keeps.
  const ASN_TEMPLATE t[] = {{0x30, nullptr, nullptr, 0, nullptr},
                            {0x04, nullptr, WriteSecretThenOmit, 1, nullptr},
                            {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 2, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  int on = 1;
  UINT2 five = 5;
  void *slots[3] = {nullptr, &on, &five};
  ITEM out{};
  FreeHook hook;
  ASSERT_EQ(cryptoC_ASN_EncodeAlloc(&out, t, slots), 0);
  EXPECT_EQ(ToHex(Bytes(out.data, out.data + out.len)), "3003020105");
  EXPECT_FALSE(Holds(out.data, malloc_usable_size(out.data)));
  T_free(out.data);
  EXPECT_EQ(g_dirtyFrees, 0);
}

TEST(EngineBuffer, RoomChangesNoByte) {
  const std::vector<Bytes> members = Members(17);
  Bytes expected;
  for (unsigned room : {0u, 1u, 64u, 100u, 4096u, 1u << 20}) {
    SCOPED_TRACE(room);
    ItemList l;
    for (const Bytes &m : members) l.items.push_back(ItemOf(m));
    void *slots[2] = {nullptr, &l};
    ITEM out{};
    ASSERT_EQ(cryptoC_ASN_EncodeAllocRoom(&out, kSetOfAny, slots, room), 0);
    Bytes got = Take(&out);
    if (expected.empty()) expected = got;
    EXPECT_EQ(ToHex(got), ToHex(expected));
  }
  EXPECT_EQ(cryptoC_ASN_EncodeAllocRoom(nullptr, kSetOfAny, nullptr, 16), ASN_E_BAD_ARGUMENT);
}

}  // namespace
