// CRL entry sets: keys, the earliest-time rule, deletion, traversal, copies.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "tests/toolkit/certhelp.h"
#include "toolkit/x509/crlentries.h"

namespace thkq::test {
namespace {

// Each test gets its own empty set, created by the constructor and destroyed with the object.
// Copying is deleted because two objects holding one handle would both destroy it.
class Entries {
 public:
  // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
  // used in a constructor.
  Entries() { EXPECT_EQ(CreateCRLEntriesObject(&h_), 0); }
  ~Entries() { DestroyCRLEntriesObject(&h_); }
  Entries(const Entries &) = delete;
  Entries &operator=(const Entries &) = delete;
  CRLEntriesObject get() const { return h_; }
  // Resolves the handle to the structure behind it, so tests can read and preset fields such as
  // derStale and look at the index. The set still owns the result.
  CRL_ENTRIES_BODY *body() const {
    POINTER b = nullptr;
    EXPECT_EQ(GetMemoryValue(&b, h_, FinalizeCRLEntriesObject), 0);
    return reinterpret_cast<CRL_ENTRIES_BODY *>(b);
  }
  int Add(const Bytes &serial, UINT4 time, unsigned char **key = nullptr) {
    CRL_ENTRY e = {Item(serial), time, nullptr};
    return AddCRLEntry(key, &e, h_);
  }
  // Revocation time of a serial, or 0 when absent.
  UINT4 Time(const Bytes &serial) const {
    // Only the serial matters for the lookup; time and extensions are left blank. Every failure is
    // folded into 0, so tests must store nonzero times for 0 to mean absent.
    CRL_ENTRY wanted = {Item(serial), 0, nullptr};
    CRL_ENTRY *found = nullptr;
    unsigned char *key = nullptr;
    if (FindCRLEntry(&key, &found, h_, &wanted)) return 0;
    return found->revocationTime;
  }
  unsigned int Count() const {
    // Starts at 99 so that a call that succeeds without writing the count is not mistaken for an
    // empty set.
    unsigned int n = 99;
    EXPECT_EQ(GetCRLEntriesCount(&n, h_), 0);
    return n;
  }

 private:
  CRLEntriesObject h_ = nullptr;
};

TEST(CRLEntries, KeysCarryTheLengthSoShortSerialsNeverCollide) {
  unsigned char key[CRL_ENTRY_KEY_LEN];
  Bytes serial = {0x0A, 0x0B};
  ITEM s = Item(serial);
  ASSERT_EQ(MakeKey(key, &s), 0);
  Bytes expect(CRL_ENTRY_KEY_LEN, 0);
  // Byte 0 holds the length and the serial sits at the far end, zeros between. For 0A 0B that is
  // 02, then 63 zeros, then the two bytes at 64 and 65.
  expect[0] = 2;
  expect[64] = 0x0A;
  expect[65] = 0x0B;
  EXPECT_EQ(ToVec(key, sizeof(key)), expect);

  // 01 and 20 01 were one key when serials were blank-padded.
  Entries set;
  ASSERT_EQ(set.Add({0x01}, 1000), 0);
  ASSERT_EQ(set.Add({0x20, 0x01}, 2000), 0);
  ASSERT_EQ(set.Add({0x20, 0x20, 0x01}, 3000), 0);
  EXPECT_EQ(set.Count(), 3u);
  EXPECT_EQ(set.Time({0x01}), 1000u);
  EXPECT_EQ(set.Time({0x20, 0x01}), 2000u);
  EXPECT_EQ(set.Time({0x20, 0x20, 0x01}), 3000u);
  // Leading zero bytes do not make another serial.
  EXPECT_EQ(set.Time({0x00, 0x00, 0x01}), 1000u);
}

TEST(CRLEntries, SerialLengthLimits) {
  Entries set;
  Bytes longest(CRL_MAX_SERIAL_LEN, 0xFF);  // fills the key but the length byte
  ASSERT_EQ(set.Add(longest, 500), 0);
  EXPECT_EQ(set.Time(longest), 500u);
  // The first byte is 7F, so no leading zero can be dropped and the serial stays one byte over the
  // limit.
  Bytes tooLong(CRL_MAX_SERIAL_LEN + 1, 0x7F);
  EXPECT_EQ(set.Add(tooLong, 500), TK_BAD_ARGUMENT);
  Bytes padded = tooLong;
  padded[0] = 0;  // 65 bytes once the zero is dropped
  EXPECT_EQ(set.Add(padded, 600), 0);
  EXPECT_EQ(set.Add({}, 1), TK_BAD_ARGUMENT);
  // An all-zero serial is shortened but still counts as a value, unlike the empty one refused
  // above. Stored as 00 00, it is found again as 00.
  Bytes zero = {0x00, 0x00};
  EXPECT_EQ(set.Add(zero, 700), 0);
  EXPECT_EQ(set.Time({0x00}), 700u);
  // The 65 FF bytes, the 65 7F bytes and zero; the two refused adds left nothing behind.
  EXPECT_EQ(set.Count(), 3u);
}

TEST(CRLEntries, EarliestRevocationTimeWins) {
  Entries set;
  const UINT4 t = 1700000000;
  ASSERT_EQ(set.Add({0x01}, t), 0);
  // A new set already has the flag up, so it is lowered by hand to show which add raises it.
  set.body()->derStale = 0;
  // A later time for a known serial is not an error: the add returns 0 and the stored time stays.
  ASSERT_EQ(set.Add({0x01}, t + 100), 0);
  EXPECT_EQ(set.Time({0x01}), t);
  EXPECT_EQ(set.body()->derStale, 0u);  // nothing changed
  ASSERT_EQ(set.Add({0x01}, t - 100), 0);
  EXPECT_EQ(set.Time({0x01}), t - 100);
  EXPECT_EQ(set.body()->derStale, 1u);
  EXPECT_EQ(set.Count(), 1u);
}

TEST(CRLEntries, DeleteAndTraverse) {
  Entries set;
  std::map<std::string, UINT4> want;  // hex serial -> time
  for (unsigned i = 1; i <= 40; ++i) {
    // Up to 40 the high byte is 0, so every serial ends up one byte long. Multiplying by 7, an odd
    // number, keeps them distinct modulo 256: 37 gives 259, stored as 03.
    Bytes serial = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i * 7)};
    if (serial[0] == 0) serial.erase(serial.begin());
    ASSERT_EQ(set.Add(serial, 1000 + i), 0);
    want[ToHex(serial)] = 1000 + i;
  }
  // Delete every other one (rebuilds happen on the way).
  unsigned n = 0;
  for (auto it = want.begin(); it != want.end();) {
    // The 1st, 3rd and so on stay and the 2nd, 4th and so on go, leaving 20 of 40. The map shrinks
    // in step, and erase hands back the next valid iterator.
    if (n++ % 2) {
      unsigned char key[CRL_ENTRY_KEY_LEN];
      Bytes serial = FromHex(it->first);
      ITEM s = Item(serial);
      ASSERT_EQ(MakeKey(key, &s), 0);
      ASSERT_EQ(DeleteCRLEntry(set.get(), key), 0);
      it = want.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(set.Count(), want.size());
  // Traversal gives every live entry once, shorter serials first.
  std::map<std::string, UINT4> got;
  CRL_ENTRY *entry = nullptr;
  unsigned char *key = nullptr;
  unsigned int lastLen = 0;
  // Any nonzero status ends the loop, so a traversal that stops early shows up as a mismatch
  // between got and want.
  for (int s = GetFirstCRLEntry(&entry, &key, set.get()); s == 0;
       s = GetNextCRLEntry(&entry, &key, set.get())) {
    EXPECT_GE(entry->serialNumber.len, lastLen);
    lastLen = entry->serialNumber.len;
    got[ToHex(entry->serialNumber.data, entry->serialNumber.len)] = entry->revocationTime;
  }
  EXPECT_EQ(got, want);

  // An absent key: 298 and the DER flag stays as it was.
  set.body()->derStale = 0;
  unsigned char absent[CRL_ENTRY_KEY_LEN];
  // Two bytes long, so it cannot match any of the one-byte serials above.
  Bytes none = {0x77, 0x77};
  ITEM s = Item(none);
  ASSERT_EQ(MakeKey(absent, &s), 0);
  EXPECT_EQ(DeleteCRLEntry(set.get(), absent), TK_NOT_FOUND);
  EXPECT_EQ(set.body()->derStale, 0u);

  // Everything deleted: the first entry is not found.
  for (const auto &[serial, time] : want) {
    (void)time;
    unsigned char k[CRL_ENTRY_KEY_LEN];
    Bytes raw = FromHex(serial);
    ITEM si = Item(raw);
    ASSERT_EQ(MakeKey(k, &si), 0);
    ASSERT_EQ(DeleteCRLEntry(set.get(), k), 0);
  }
  EXPECT_EQ(GetFirstCRLEntry(&entry, &key, set.get()), TK_NOT_FOUND);
  EXPECT_EQ(entry, nullptr);
}

TEST(CRLEntries, CopiesAndWrongObjects) {
  Entries from, to;
  EXPECT_EQ(CopyCRLEntriesObject(to.get(), from.get()), 0);
  EXPECT_EQ(to.Count(), 0u);

  // Entry extensions travel with the copy.
  ExtensionsListObject ext = nullptr;
  Bytes reason = FromHex("300D 300B 0603551D15 0404 0A020101");
  ITEM r = Item(reason);
  ASSERT_EQ(CreateExtensionsListFromBER(&ext, &r), 0);
  Bytes serial = {0x10, 0x06};
  CRL_ENTRY e = {Item(serial), 1234, ext};
  ASSERT_EQ(AddCRLEntry(nullptr, &e, from.get()), 0);
  // Destroyed before the copy is made, so the checks below pass only if the set took its own copy
  // of the extensions when the entry was added.
  DestroyExtensionsListObject(&ext);
  ASSERT_EQ(from.Add({0x2A}, 99), 0);
  ASSERT_EQ(CopyCRLEntriesObject(to.get(), from.get()), 0);
  EXPECT_EQ(to.Count(), 2u);
  CRL_ENTRY wanted = {Item(serial), 0, nullptr};
  CRL_ENTRY *found = nullptr;
  unsigned char *key = nullptr;
  ASSERT_EQ(FindCRLEntry(&key, &found, to.get(), &wanted), 0);
  ASSERT_NE(found->extensions, nullptr);
  ITEM der{};
  ASSERT_EQ(GetExtensionsDER(&der, found->extensions), 0);
  EXPECT_EQ(ToVec(der.data, der.len), reason);

  MemoryObject other = nullptr;
  ASSERT_EQ(CreateExtensionsListObject(&other), 0);
  EXPECT_EQ(AddCRLEntry(nullptr, &e, other), TK_NOT_CRL_ENTRIES);
  // Deletion reports a wrong object with a different code from add, find and copy.
  EXPECT_EQ(DeleteCRLEntry(other, key), TK_NOT_CRL_OBJECT);
  EXPECT_EQ(FindCRLEntry(&key, &found, other, &wanted), TK_NOT_CRL_ENTRIES);
  EXPECT_EQ(FindCRLEntry(&key, nullptr, to.get(), &wanted), TK_NULL_ARGUMENT);
  EXPECT_EQ(CopyCRLEntriesObject(other, from.get()), TK_NOT_CRL_ENTRIES);
  DestroyExtensionsListObject(&other);

  // A reset empties the set but keeps the handle usable, as the next two calls show.
  ASSERT_EQ(ResetCRLEntries(to.get()), 0);
  EXPECT_EQ(to.Count(), 0u);
  EXPECT_EQ(FindCRLEntry(&key, &found, to.get(), &wanted), TK_NOT_FOUND);
}

TEST(CRLEntries, DerCopyAndFlag) {
  Entries set;
  EXPECT_EQ(set.body()->derStale, 1u);
  Bytes der = FromHex("3013 3011 020110 170D3233313230313030303030305A");
  ITEM d = Item(der);
  // Storing an encoding lowers the flag; resetting it further down raises the flag again and drops
  // the pointer.
  ASSERT_EQ(SetCRLEntriesDER(set.body(), &d), 0);
  EXPECT_EQ(set.body()->derStale, 0u);
  EXPECT_EQ(ToVec(set.body()->der, set.body()->derLen), der);
  EXPECT_EQ(SetCRLEntriesDER(set.body(), nullptr), TK_NULL_ARGUMENT);
  ASSERT_EQ(ResetCRLEntriesDER(set.body()), 0);
  EXPECT_EQ(set.body()->derStale, 1u);
  EXPECT_EQ(set.body()->der, nullptr);
}

// Lookups in bursts build the serial index; every add, replacement and
// delete drops it. Against std::map over 10,000 random operations with
// serials that share tails, leading 00 and FF bytes, and lengths 1 to 65.
TEST(CRLEntries, SerialIndexAgreesWithAMap) {
  Entries set;
  std::map<Bytes, UINT4> want;  // serial in its shortest form -> time
  // A fixed seed makes a failing sequence repeatable.
  std::mt19937 rng(17);
  auto serial = [&] {
    Bytes s(1 + rng() % 20);
    for (auto &b : s) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0x00 : rng());
    if (rng() % 50 == 0) s.assign(1 + rng() % CRL_MAX_SERIAL_LEN, static_cast<uint8_t>(rng()));
    // With the top bit clear, the trimming below leaves one spelling per number, as the map needs.
    // 80 05 becomes 00 05 and then 05, while 00 80 keeps its zero.
    s[0] &= 0x7F;  // non-negative
    while (s.size() > 1 && s[0] == 0 && !(s[1] & 0x80)) s.erase(s.begin());
    return s;
  };
  std::vector<Bytes> seen;
  int built = 0;
  for (int op = 0; op < 10000; ++op) {
    const int kind = static_cast<int>(rng() % 10);
    if (kind < 3 || seen.empty()) {
      // About one add in four reuses an earlier serial, which exercises the earliest-time rule and
      // adding again after a delete.
      Bytes s = rng() % 4 || seen.empty() ? serial() : seen[rng() % seen.size()];
      // Times run from 1000 to 1999, so a 0 from Time can only mean absent.
      UINT4 t = 1000 + rng() % 1000;
      ASSERT_EQ(set.Add(s, t), 0);
      auto it = want.find(s);
      if (it == want.end() || t < it->second) want[s] = t;
      seen.push_back(s);
      EXPECT_EQ(set.body()->index.slots, nullptr) << "an add drops the index";
    } else if (kind < 4) {
      // Deleted serials stay in seen, so some deletes miss; the set and the map must then agree
      // that nothing was removed.
      Bytes s = seen[rng() % seen.size()];
      unsigned char key[CRL_ENTRY_KEY_LEN];
      ITEM item = Item(s);
      ASSERT_EQ(MakeKey(key, &item), 0);
      const bool deleted = DeleteCRLEntry(set.get(), key) == 0;
      EXPECT_EQ(deleted, want.erase(s) == 1);
      if (deleted) {
        EXPECT_EQ(set.body()->index.slots, nullptr) << "a delete drops the index";
      }
    } else {
      for (int i = 0; i < 5; ++i) {
        // Half the lookups use fresh serials, mostly absent, so misses are compared as well as
        // hits.
        Bytes s = rng() % 2 ? serial() : seen[rng() % seen.size()];
        auto it = want.find(s);
        ASSERT_EQ(set.Time(s), it == want.end() ? 0u : it->second) << ToHex(s);
      }
      built += set.body()->index.slots != nullptr;
    }
  }
  // Proves that the index was really in use after many bursts; otherwise the comparison could pass
  // without ever testing it.
  EXPECT_GT(built, 1000);
  EXPECT_EQ(set.Count(), want.size());
}

}  // namespace
}  // namespace thkq::test
