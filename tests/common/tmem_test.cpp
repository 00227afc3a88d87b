/*
 * Exercises the T_ memory, string and time wrappers, and uses replaceable realloc and free hooks
 * to watch calls that leave no other trace. AllocSpy supplies the hook functions and keeps its
 * record in static members, because the hooks are plain function pointers with no object behind
 * them. The fixture therefore clears that record before each test and passes null to both hooks
 * afterwards. Tests install a hook after allocating their block, then read the spy.
 */
#include "common/tmem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

struct AllocSpy {
  static inline int frees = 0;
  static inline std::vector<unsigned char> seen;  // contents at the moment of free
  static inline size_t seen_len = 0;
  static void *FailingRealloc(void *, size_t) { return nullptr; }
  static void CountingFree(void *p) {
    ++frees;
    // The copy has to come before std::free, after which the bytes may not be read. Nothing is
    // captured until a test sets seen_len.
    if (p && seen_len) seen.assign(static_cast<unsigned char *>(p),
                                   static_cast<unsigned char *>(p) + seen_len);
    std::free(p);
  }
};

class TMem : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocSpy::frees = 0;
    AllocSpy::seen.clear();
    AllocSpy::seen_len = 0;
  }
  void TearDown() override {
    thkq::memhooks::SetRealloc(nullptr);
    thkq::memhooks::SetFree(nullptr);
  }
};

TEST_F(TMem, MallocZeroGivesDistinctBlocks) {
  POINTER a = T_malloc(0), b = T_malloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  a[0] = 1;  // one usable byte (ASan checks)
  T_free(a);
  free(b);  // T_malloc blocks may go to free
}

TEST_F(TMem, ReallocNullAndZero) {
  POINTER p = T_realloc(nullptr, 10);
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, 10);
  p = T_realloc(p, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 7);
  T_free(p);
}

TEST_F(TMem, FailedReallocFreesOldBlock) {
  POINTER p = T_malloc(16);
  thkq::memhooks::SetRealloc(AllocSpy::FailingRealloc);
  thkq::memhooks::SetFree(AllocSpy::CountingFree);
  // The failing hook leaves p alone, so the single counted free is T_realloc releasing the old
  // block. The caller must not free p again.
  EXPECT_EQ(T_realloc(p, 1 << 20), nullptr);
  EXPECT_EQ(AllocSpy::frees, 1);  // LeakSanitizer would also report a leak
}

TEST_F(TMem, MemcmpAnswersOnlySign) {
  // "\x80" against "\x7f" wants 1, so bytes compare as unsigned: as signed char, 0x80 would be
  // -128 and the sign would flip.
  struct Case {
    const char *a, *b;
    unsigned len;
    int want;
  } cases[] = {
      {"ab", "ac", 2, -1}, {"ac", "ab", 2, 1}, {"\x80", "\x7f", 1, 1},
      {"\x01", "\xff", 1, -1}, {"az", "az", 2, 0}, {"a", "z", 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(T_memcmp(reinterpret_cast<CPOINTER>(c.a), reinterpret_cast<CPOINTER>(c.b), c.len),
              c.want)
        << c.a << " vs " << c.b;
  }
  EXPECT_EQ(T_memcmp(nullptr, nullptr, 0), 0);
}

TEST_F(TMem, ZeroLengthOperationsTouchNothing) {
  T_memset(nullptr, 1, 0);
  T_memcpy(nullptr, nullptr, 0);
  T_memmove(nullptr, nullptr, 0);
  unsigned char buf[5] = {1, 2, 3, 4, 5};
  // Source and target overlap by three bytes; a naive forward copy would smear the 1 across the
  // buffer.
  T_memmove(buf + 1, buf, 4);
  EXPECT_EQ(std::memcmp(buf, "\x01\x01\x02\x03\x04", 5), 0);
}

TEST_F(TMem, SafeFreeWipesBeforeRelease) {
  const unsigned n = 64;
  POINTER p = T_malloc(n);
  std::memset(p, 0x5A, n);
  AllocSpy::seen_len = n;
  thkq::memhooks::SetFree(AllocSpy::CountingFree);
  T_SafeFree(p, n);
  ASSERT_EQ(AllocSpy::frees, 1);
  EXPECT_EQ(AllocSpy::seen, std::vector<unsigned char>(n, 0));
  T_SafeFree(nullptr, 10);
  T_Clear(nullptr, 10);
  // Still 1: the null calls never reached the free hook.
  EXPECT_EQ(AllocSpy::frees, 1);
}

TEST_F(TMem, ClearZeroesWholeBlock) {
  unsigned char buf[33];
  std::memset(buf, 0xFF, sizeof buf);
  // The 33rd byte is a guard that shows a write past the requested length.
  T_Clear(buf, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[32], 0xFF);
}

TEST_F(TMem, StringsAndTime) {
  char buf[8];
  T_strcpy(buf, "abc");
  EXPECT_EQ(T_strlen(buf), 3u);
  EXPECT_LT(T_strcmp("abc", "abd"), 0);
  EXPECT_EQ(T_strcmp("abc", buf), 0);
  UINT4 stored = 0;
  UINT4 now = T_time(&stored);
  EXPECT_EQ(now, stored);
  EXPECT_LE(static_cast<time_t>(now), std::time(nullptr));
  EXPECT_GE(static_cast<time_t>(T_time(nullptr)), static_cast<time_t>(now));
}

}  // namespace
