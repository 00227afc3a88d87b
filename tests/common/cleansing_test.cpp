// The cleansing allocator: vector storage comes from T_malloc and every
// block goes back to T_free wiped, those a growing vector leaves behind too.
#include "common/cleansing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>

#include "tests/support/failmalloc.h"

namespace {

// Sizes of the blocks T_malloc hands out, and whether each freed one held
// anything but zeros.
struct BlockSpy {
  static inline std::map<void *, size_t> live;
  static inline int freed = 0, dirty = 0;
  static void *Malloc(size_t n) {
    void *p = std::malloc(n);
    if (p) live[p] = n;
    return p;
  }
  static void Free(void *p) {
    auto it = live.find(p);
    if (it != live.end()) {
      ++freed;
      const auto *b = static_cast<const unsigned char *>(p);
      for (size_t i = 0; i < it->second; ++i) {
        if (b[i]) {
          ++dirty;
          break;
        }
      }
      live.erase(it);
    }
    std::free(p);
  }
  BlockSpy() {
    live.clear();
    freed = dirty = 0;
    thkq::memhooks::SetMalloc(Malloc);
    thkq::memhooks::SetFree(Free);
  }
  ~BlockSpy() {
    thkq::memhooks::SetMalloc(nullptr);
    thkq::memhooks::SetFree(nullptr);
  }
};

TEST(CleansingAllocator, GrowingVectorWipesEveryBlockItLeaves) {
  BlockSpy spy;
  {
    thkq::SecureBytes secret;
    for (int i = 0; i < 1000; ++i) secret.push_back(static_cast<std::uint8_t>(0x80 | i));
    EXPECT_GE(BlockSpy::freed, 5);  // the blocks left behind while it grew
    EXPECT_EQ(BlockSpy::dirty, 0);
    thkq::SecureBytes copy = secret;
    copy.assign(10, 0x5A);
    secret.clear();
    secret.shrink_to_fit();
  }
  EXPECT_TRUE(BlockSpy::live.empty());  // every block came from T_malloc and went to T_free
  EXPECT_EQ(BlockSpy::dirty, 0);
}

TEST(CleansingAllocator, FailedAllocationThrowsAndLeavesTheVector) {
  thkq::SecureBytes v(16, 7);
  thkq::test::FailNthMalloc fail(1);
  EXPECT_THROW(v.resize(100), std::bad_alloc);
  EXPECT_TRUE(thkq::test::FailNthMalloc::Reached());
  EXPECT_EQ(v, thkq::SecureBytes(16, 7));
}

TEST(CleansingAllocator, SizesBeyondThirtyTwoBitsAreRefused) {
  thkq::CleansingAllocator<std::uint32_t> a;
  EXPECT_THROW(a.allocate(size_t{1} << 31), std::bad_alloc);
}

}  // namespace
