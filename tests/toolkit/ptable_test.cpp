#include "toolkit/objects/ptable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "common/tmem.h"
#include "tests/support/failmalloc.h"

namespace {

using Key = std::vector<unsigned char>;

constexpr unsigned kKeyLen = 5;
constexpr unsigned kDataLen = 6;

Key MakeKey(std::mt19937 &rng) {
  Key k(kKeyLen);
  for (auto &b : k) b = static_cast<unsigned char>(rng());
  k[0] = static_cast<unsigned char>(0x20 + rng() % 8);  // in the table's domain
  return k;
}

// Keys shaped like the CRL entry keys: 66 bytes, a length byte, zeros, then a
// short random tail, so they first differ after hundreds of equal bits, in
// any bit of a byte.
constexpr unsigned kLongKeyLen = 66;

Key MakeLongKey(std::mt19937 &rng) {
  Key k(kLongKeyLen, 0);
  const unsigned tail = 1 + rng() % 3;
  k[0] = static_cast<unsigned char>(tail);
  for (unsigned i = kLongKeyLen - tail; i < kLongKeyLen; ++i)
    k[i] = static_cast<unsigned char>(1u << (rng() % 8) | (rng() % 4 == 0 ? rng() : 0));
  return k;
}

struct Data {
  unsigned char bytes[kDataLen];
};

Data MakeData(unsigned v) {
  Data d;
  std::memset(d.bytes, 0, sizeof d.bytes);
  std::memcpy(d.bytes, &v, sizeof v);
  return d;
}

// Every active key in traversal order.
std::vector<Key> Walk(PTable *t, unsigned keyLen) {
  std::vector<Key> out;
  for (unsigned char *k = PTableFirstKey(t); k; k = PTableNextKey(t, nullptr)) {
    out.emplace_back(k, k + keyLen);
  }
  return out;
}

std::vector<Key> WalkBack(PTable *t, unsigned keyLen) {
  std::vector<Key> out;
  for (unsigned char *k = PTableLastKey(t); k; k = PTablePrevKey(t, nullptr)) {
    out.emplace_back(k, k + keyLen);
  }
  return out;
}

void CheckAgainst(PTable *t, const std::map<Key, unsigned> &model, unsigned keyLen) {
  ASSERT_EQ(PTableActiveInfo(t), model.size());
  std::vector<Key> keys;
  for (const auto &[k, v] : model) {
    keys.push_back(k);
    auto *d = static_cast<unsigned char *>(PTableSearch(t, k.data()));
    ASSERT_NE(d, nullptr);
    unsigned got;
    std::memcpy(&got, d, sizeof got);
    ASSERT_EQ(got, v);
  }
  ASSERT_EQ(Walk(t, keyLen), keys);
  std::vector<Key> back(keys.rbegin(), keys.rend());
  ASSERT_EQ(WalkBack(t, keyLen), back);
}

// Random inserts, deletes and finds, checked against std::map. `relocate`
// may move the table between steps; `make` draws a fresh key.
template <typename Relocate>
void RandomOps(PTable *t, Relocate relocate, unsigned ops, Key (*make)(std::mt19937 &) = MakeKey) {
  std::mt19937 rng(12345);
  const unsigned keyLen = static_cast<unsigned>(make(rng).size());
  std::map<Key, unsigned> model;
  std::vector<Key> known;
  for (unsigned i = 0; i < ops; ++i) {
    unsigned op = rng() % 10;
    Key k = (!known.empty() && rng() % 2) ? known[rng() % known.size()] : make(rng);
    if (op < 5) {
      Data d = MakeData(i);
      unsigned char *stored = PTableInsert(t, d.bytes, k.data());
      ASSERT_NE(stored, nullptr);
      ASSERT_EQ(Key(stored, stored + keyLen), k);
      if (model.emplace(k, i).second) known.push_back(k);
    } else if (op < 8) {
      unsigned char *gone = PTableDelete(t, k.data());
      ASSERT_EQ(gone != nullptr, model.erase(k) == 1);
    } else {
      void *d = PTableSearch(t, k.data());
      ASSERT_EQ(d != nullptr, model.count(k) == 1);
    }
    if (i % 1000 == 999) {
      t = relocate(t);
      CheckAgainst(t, model, keyLen);
    }
  }
  CheckAgainst(t, model, keyLen);
}

TEST(PTable, HeapTableMatchesMap) {
  PTable *t = PTableCreate(kDataLen, kKeyLen);
  ASSERT_NE(t, nullptr);
  RandomOps(t, [](PTable *x) { return x; }, 10000);
  EXPECT_GT(PTableMemInfo(t), 0u);
  PTableClear(t);
}

TEST(PTable, LongKeysWithLongCommonPrefixesMatchMap) {
  PTable *t = PTableCreate(kDataLen, kLongKeyLen);
  ASSERT_NE(t, nullptr);
  RandomOps(t, [](PTable *x) { return x; }, 10000, MakeLongKey);
  // Nodes come from 2048-byte pages (carved from larger blocks).
  EXPECT_EQ(PTableMemInfo(t) % PTABLE_PAGE_SIZE, 0u);
  EXPECT_GT(PTableMemInfo(t), 32u * PTABLE_PAGE_SIZE);
  PTableClear(t);
}

TEST(PTable, BufferTableWorksAfterCopyToAnotherAddress) {
  constexpr size_t kSize = 1 << 20;
  std::vector<std::unique_ptr<uint64_t[]>> buffers;
  buffers.emplace_back(new uint64_t[kSize / 8]);
  PTable *t = PTableCreateWithBuf(kDataLen, kKeyLen, buffers.back().get(), kSize);
  ASSERT_NE(t, nullptr);
  RandomOps(
      t,
      [&](PTable *x) {
        buffers.emplace_back(new uint64_t[kSize / 8]);
        std::memcpy(buffers.back().get(), x, kSize);
        std::memset(x, 0xEE, kSize);  // the old copy must not be used any more
        return reinterpret_cast<PTable *>(buffers.back().get());
      },
      10000);
}

TEST(PTable, InsertExistingKeepsDataAndReactivates) {
  PTable *t = PTableCreate(kDataLen, kKeyLen);
  Key k = {0x20, 1, 2, 3, 4};
  Data a = MakeData(1), b = MakeData(2);
  unsigned char *stored = PTableInsert(t, a.bytes, k.data());
  EXPECT_EQ(PTableInsert(t, b.bytes, k.data()), stored);
  EXPECT_EQ(std::memcmp(PTableSearch(t, k.data()), a.bytes, kDataLen), 0);
  EXPECT_EQ(PTableDelete(t, k.data()), stored);
  EXPECT_EQ(PTableSearch(t, k.data()), nullptr);
  EXPECT_EQ(PTableDeleteInfo(t), 1u);
  EXPECT_EQ(PTableInsert(t, b.bytes, k.data()), stored);  // same node again
  EXPECT_EQ(PTableDeleteInfo(t), 0u);
  EXPECT_EQ(std::memcmp(PTableSearch(t, k.data()), b.bytes, kDataLen), 0);
  EXPECT_EQ(PTableDelete(t, Key{0x20, 9, 9, 9, 9}.data()), nullptr);
  PTableClear(t);
}

TEST(PTable, KeysOutsideTheDomainAreRefused) {
  PTable *t = PTableCreate(0, 3);
  const unsigned char zero[3] = {0, 0, 0}, top[3] = {0x80, 0, 1}, ok[3] = {0x7F, 0, 0};
  EXPECT_EQ(PTableInsert(t, nullptr, zero), nullptr);
  EXPECT_EQ(PTableInsert(t, nullptr, top), nullptr);
  EXPECT_EQ(PTableEntryInfo(t), 0u);
  unsigned char *k = PTableInsert(t, nullptr, ok);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(PTableSearch(t, ok), k);  // data length 0: the key pointer
  PTableClear(t);
}

TEST(PTable, RebuildAtThreshold) {
  constexpr unsigned kLen = 66;
  PTable *t = PTableCreate(4, kLen);
  EXPECT_EQ(PTableThreshHoldInfo(t, 0), 22u);
  std::vector<Key> keys;
  for (unsigned i = 0; i < 40; ++i) {
    Key k(kLen, 0x20);
    k[kLen - 1] = static_cast<unsigned char>(i);
    k[kLen - 2] = static_cast<unsigned char>(i * 7);
    keys.push_back(k);
    ASSERT_NE(PTableInsert(t, &i, k.data()), nullptr);
  }
  for (unsigned i = 0; i < 21; ++i) ASSERT_NE(PTableDelete(t, keys[i].data()), nullptr);
  EXPECT_EQ(PTableDeleteInfo(t), 21u);
  EXPECT_EQ(PTableEntryInfo(t), 40u);
  unsigned char *last = PTableDelete(t, keys[21].data());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(Key(last, last + kLen), keys[21]);  // still readable after the rebuild
  EXPECT_EQ(PTableDeleteInfo(t), 0u);
  EXPECT_EQ(PTableEntryInfo(t), 18u);
  for (unsigned i = 22; i < 40; ++i) {
    auto *d = static_cast<unsigned *>(PTableSearch(t, keys[i].data()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(*d, i);
  }
  // Freed nodes are reused before a new page is taken.
  unsigned mem = PTableMemInfo(t);
  for (unsigned i = 0; i < 22; ++i) ASSERT_NE(PTableInsert(t, &i, keys[i].data()), nullptr);
  EXPECT_EQ(PTableMemInfo(t), mem);
  PTableClear(t);
}

TEST(PTable, NoRebuildDuringTraversal) {
  PTable *t = PTableCreate(0, 2);
  PTableThreshHoldInfo(t, 2);
  unsigned char keys[4][2] = {{0x20, 1}, {0x20, 2}, {0x20, 3}, {0x20, 4}};
  for (auto &k : keys) PTableInsert(t, nullptr, k);
  ASSERT_NE(PTableFirstKey(t), nullptr);
  PTableDelete(t, keys[1]);
  PTableDelete(t, keys[2]);
  EXPECT_EQ(PTableDeleteInfo(t), 2u);
  while (PTableNextKey(t, nullptr)) {
  }
  EXPECT_EQ(PTableDeleteInfo(t), 0u);  // the end of the traversal rebuilt
  EXPECT_EQ(PTableEntryInfo(t), 2u);
  PTableClear(t);
}

TEST(PTable, TimeOrderList) {
  PTable *t = PTableCreate(0, 2);
  unsigned char a[2] = {0x30, 1}, b[2] = {0x20, 1}, c[2] = {0x25, 1};
  PTableInsert(t, nullptr, a);
  PTableInsert(t, nullptr, b);
  PTableInsert(t, nullptr, c);
  // Force a known stamp on each: same second, c and b share a sequence byte.
  PTableLocate(t, a)->time = 100, PTableLocate(t, a)->seq = 0;
  PTableLocate(t, b)->time = 100, PTableLocate(t, b)->seq = 1;
  PTableLocate(t, c)->time = 100, PTableLocate(t, c)->seq = 1;
  unsigned char **list = nullptr;
  EXPECT_EQ(PTableTimeOrderListAlloc(t, 200, 300, &list), 0u);
  EXPECT_EQ(list, nullptr);
  ASSERT_EQ(PTableTimeOrderListAlloc(t, 50, 150, &list), 3u);
  EXPECT_EQ(list[0][0], 0x30);
  EXPECT_EQ(list[1][0], 0x25);  // equal stamps: reverse key order
  EXPECT_EQ(list[2][0], 0x20);
  T_free(reinterpret_cast<POINTER>(list));
  EXPECT_EQ(PTableTimeOrderListAlloc(t, 50, 150, nullptr), 3u);
  PTableClear(t);
}

TEST(PTable, InsertsInOneSecondKeepInsertionOrder) {
  PTable *t = PTableCreate(0, 2);
  unsigned char a[2] = {0x30, 1}, b[2] = {0x20, 1};
  PTableInsert(t, nullptr, a);
  PTableInsert(t, nullptr, b);
  PTNode *na = PTableLocate(t, a), *nb = PTableLocate(t, b);
  if (na->time == nb->time) {
    EXPECT_EQ(nb->seq, static_cast<uint8_t>(na->seq + 1));
  }
  unsigned char **list = nullptr;
  ASSERT_EQ(PTableTimeOrderListAlloc(t, 0, 0, &list), 2u);
  EXPECT_EQ(list[0][0], 0x30);
  EXPECT_EQ(list[1][0], 0x20);
  T_free(reinterpret_cast<POINTER>(list));
  PTableClear(t);
}

TEST(PTable, FullBufferFailsInsertAndKeepsWorking) {
  alignas(8) static unsigned char buf[2048 + 512];
  EXPECT_EQ(PTableCreateWithBuf(4, 8, buf, 16), nullptr);  // no room for the header
  PTable *t = PTableCreateWithBuf(4, 8, buf, sizeof buf);
  ASSERT_NE(t, nullptr);
  std::vector<Key> stored;
  for (unsigned i = 0;; ++i) {
    Key k(8, 0x21);
    k[7] = static_cast<unsigned char>(i);
    if (!PTableInsert(t, &i, k.data())) break;
    stored.push_back(k);
  }
  EXPECT_GT(stored.size(), 10u);
  for (unsigned i = 0; i < stored.size(); ++i) {
    auto *d = static_cast<unsigned *>(PTableSearch(t, stored[i].data()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(*d, i);
  }
}

// Callers keep pointers in data slots: whatever the key length, a slot is
// aligned for one, so leak checkers (which scan aligned words only) see what
// a table holds. Heap and buffer tables alike.
TEST(PTable, DataSlotsAreAlignedForPointers) {
  alignas(8) static unsigned char buf[16384];
  for (unsigned keyLen : {1u, 4u, 5u, 8u, 20u, 66u, 67u}) {
    for (PTable *t : {PTableCreate(sizeof(void *), keyLen),
                      PTableCreateWithBuf(sizeof(void *), keyLen, buf, sizeof buf)}) {
      ASSERT_NE(t, nullptr);
      for (unsigned i = 1; i <= 5; ++i) {
        Key k(keyLen, 0);
        k[keyLen - 1] = static_cast<unsigned char>(i);
        void *p = &buf[i];
        ASSERT_NE(PTableInsert(t, &p, k.data()), nullptr);
        void *slot = PTableSearch(t, k.data());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % alignof(void *), 0u) << "key length " << keyLen;
      }
      PTableClear(t);
    }
  }
}

// A heap table takes its header and pages from T_malloc: a failed
// allocation gives no table, or an insert that leaves the table as it was.
TEST(PTable, HeapTableOutOfMemory) {
  {
    thkq::test::FailNthMalloc fail(1);
    EXPECT_EQ(PTableCreate(kDataLen, kKeyLen), nullptr);
  }
  PTable *t = PTableCreate(kDataLen, kKeyLen);
  ASSERT_NE(t, nullptr);
  std::mt19937 rng(7);
  std::map<Key, unsigned> model;
  unsigned refused = 0;
  for (unsigned i = 0; i < 400; ++i) {
    Key k = MakeKey(rng);
    Data d = MakeData(i);
    std::optional<thkq::test::FailNthMalloc> fail;
    if (i >= 20) fail.emplace(1);  // the first page is there; every later one fails
    if (PTableInsert(t, &d, k.data())) {
      model[k] = i;
    } else {
      ASSERT_TRUE(thkq::test::FailNthMalloc::Reached());
      ++refused;
    }
  }
  EXPECT_GT(refused, 0u);  // the first page filled up
  CheckAgainst(t, model, kKeyLen);
  PTableClear(t);
}

}  // namespace
