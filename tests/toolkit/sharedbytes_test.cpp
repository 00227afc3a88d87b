// Shared blocks: holds keep bytes alive past their owner, the last hold
// frees the block, a secret block's owner wipes what nobody holds when it
// lets go, the owner takes back only a block nobody else holds, and memory
// objects hold shared bytes instead of copying them (small bytes are copied
// as always).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/failmalloc.h"
#include "common/tmem.h"
#include "toolkit/objects/sharedbytes.h"
#include "toolkit/objects/tkerrors.h"

namespace thkq::test {
namespace {

constexpr unsigned int kLen = 3 * SHARED_BYTES_MIN;

// A T_malloc block of kLen bytes, byte i holding i % 251 + 1 (never 0).
ITEM FilledBlock() {
  ITEM block{T_malloc(kLen), kLen};
  for (unsigned int i = 0; i < kLen; ++i) block.data[i] = static_cast<unsigned char>(i % 251 + 1);
  return block;
}

bool Filled(const unsigned char *p, unsigned int from, unsigned int len) {
  for (unsigned int i = from; i < from + len; ++i)
    if (p[i] != static_cast<unsigned char>(i % 251 + 1)) return false;
  return true;
}

bool Zero(const unsigned char *p, unsigned int from, unsigned int len) {
  for (unsigned int i = from; i < from + len; ++i)
    if (p[i] != 0) return false;
  return true;
}

// A filled block, shared (secret or public); its owner's hold lets go at
// the end unless the test let it go before.
struct Shared {
  unsigned char *bytes = nullptr;
  SHARED_HOLD *owner = nullptr;
  explicit Shared(int secret) {
    ITEM block = FilledBlock();
    bytes = block.data;
    EXPECT_EQ(ShareBlock(&owner, &block, secret), 0);
    EXPECT_EQ(block.data, nullptr);
  }
  ~Shared() { ReleaseSharedHold(&owner); }
  Shared(const Shared &) = delete;
  Shared &operator=(const Shared &) = delete;
};

struct Object {
  MemoryObject h = nullptr;
  Object() { EXPECT_EQ(CreateMemoryObject(&h, nullptr, 16, nullptr), 0); }
  ~Object() { DestroyMemoryObject(&h); }
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;
};

TEST(SharedBytes, HoldsKeepTheBlockUntilTheLastGoes) {
  const unsigned int before = SharedBlockCount();
  Shared shared(0);
  unsigned char *bytes = shared.bytes;
  SHARED_HOLD *&owner = shared.owner;
  EXPECT_EQ(SharedBlockCount(), before + 1);
  EXPECT_EQ(SharedBlockHeld(owner), 0);

  SHARED_HOLD *a = HoldSharedBytes(bytes + 100, SHARED_BYTES_MIN);
  SHARED_HOLD *b = HoldSharedBytes(bytes + kLen - SHARED_BYTES_MIN, SHARED_BYTES_MIN);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SharedBlockHeld(owner), 1);
  // Past the block's end, or too small to share: no hold.
  EXPECT_EQ(HoldSharedBytes(bytes + kLen - SHARED_BYTES_MIN + 1, SHARED_BYTES_MIN), nullptr);
  EXPECT_EQ(HoldSharedBytes(bytes, SHARED_BYTES_MIN - 1), nullptr);

  ReleaseSharedHold(&owner);
  EXPECT_EQ(owner, nullptr);
  // A public block keeps its bytes while it is held.
  EXPECT_TRUE(Filled(bytes, 0, kLen));
  ReleaseSharedHold(&a);
  EXPECT_EQ(SharedBlockCount(), before + 1);
  EXPECT_TRUE(Filled(bytes, kLen - SHARED_BYTES_MIN, SHARED_BYTES_MIN));
  ReleaseSharedHold(&b);
  EXPECT_EQ(SharedBlockCount(), before);
  ReleaseSharedHold(&b);  // null: nothing
}

// The owner of a secret block lets go: what the readers hold stays, every
// other byte is wiped at once; a new hold may only lie in what is held.
TEST(SharedBytes, SecretOwnerWipesWhatNobodyHolds) {
  Shared shared(1);
  unsigned char *bytes = shared.bytes;
  SHARED_HOLD *&owner = shared.owner;
  const unsigned int at = 1000, len = SHARED_BYTES_MIN + 5;
  SHARED_HOLD *reader = HoldSharedBytes(bytes + at, len);
  SHARED_HOLD *inner = HoldSharedBytes(bytes + at + 5, SHARED_BYTES_MIN);  // within the first
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(inner, nullptr);
  ReleaseSharedHold(&owner);
  EXPECT_TRUE(Zero(bytes, 0, at));
  EXPECT_TRUE(Filled(bytes, at, len));
  EXPECT_TRUE(Zero(bytes, at + len, kLen - at - len));
  EXPECT_EQ(HoldSharedBytes(bytes + at + len, SHARED_BYTES_MIN), nullptr);
  SHARED_HOLD *again = HoldSharedBytes(bytes + at + 1, SHARED_BYTES_MIN);
  EXPECT_NE(again, nullptr);
  ReleaseSharedHold(&again);
  ReleaseSharedHold(&reader);
  EXPECT_TRUE(Filled(bytes, at + 5, SHARED_BYTES_MIN));
  ReleaseSharedHold(&inner);
}

TEST(SharedBytes, OwnerTakesBackOnlyWhatNobodyHolds) {
  const unsigned int before = SharedBlockCount();
  Shared shared(1);
  unsigned char *bytes = shared.bytes;
  SHARED_HOLD *&owner = shared.owner;
  SHARED_HOLD *reader = HoldSharedBytes(bytes + 10, SHARED_BYTES_MIN);
  ASSERT_NE(reader, nullptr);
  ITEM back{};
  EXPECT_EQ(UnshareBlock(&back, &owner), TK_BAD_OBJECT);
  EXPECT_NE(owner, nullptr);
  EXPECT_EQ(back.data, nullptr);
  ReleaseSharedHold(&reader);
  ASSERT_EQ(UnshareBlock(&back, &owner), 0);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(back.data, bytes);
  EXPECT_EQ(back.len, kLen);
  EXPECT_EQ(SharedBlockCount(), before);
  // An ordinary block again: nothing to hold.
  EXPECT_EQ(HoldSharedBytes(bytes + 10, SHARED_BYTES_MIN), nullptr);
  T_SafeFree(back.data, back.len);
}

// The owner may write only where no reader's hold lies.
TEST(SharedBytes, HeldWithinSeesOnlyReadersHolds) {
  Shared shared(1);
  unsigned char *bytes = shared.bytes;
  SHARED_HOLD *&owner = shared.owner;
  EXPECT_EQ(SharedBytesHeldWithin(bytes, kLen), 0);  // the owner's own hold does not count
  SHARED_HOLD *reader = HoldSharedBytes(bytes + 2 * SHARED_BYTES_MIN, SHARED_BYTES_MIN);
  ASSERT_NE(reader, nullptr);
  struct Case {
    unsigned int at, len;
    int held;
  };
  const Case cases[] = {
      {0, 2 * SHARED_BYTES_MIN, 0},                // up to the held bytes
      {2 * SHARED_BYTES_MIN - 1, 1, 0},            // the byte before them
      {2 * SHARED_BYTES_MIN - 1, 2, 1},            // into them
      {2 * SHARED_BYTES_MIN + 100, 4, 1},          // inside
      {kLen - 1, 1, 1},                            // their last byte
      {0, kLen, 1},                                // over all of it
  };
  for (const Case &c : cases)
    EXPECT_EQ(SharedBytesHeldWithin(bytes + c.at, c.len), c.held) << c.at << "+" << c.len;
  unsigned char elsewhere[8] = {};
  EXPECT_EQ(SharedBytesHeldWithin(elsewhere, sizeof elsewhere), 0);
  ReleaseSharedHold(&reader);
  ReleaseSharedHold(&owner);
}

TEST(SharedBytes, SmallOrFailedSharesLeaveTheBlockToTheCaller) {
  const unsigned int before = SharedBlockCount();
  SHARED_HOLD *owner = nullptr;
  ITEM small{T_malloc(SHARED_BYTES_MIN - 1), SHARED_BYTES_MIN - 1};
  EXPECT_EQ(ShareBlock(&owner, &small, 0), TK_NULL_ARGUMENT);
  EXPECT_NE(small.data, nullptr);
  T_free(small.data);
  ITEM block = FilledBlock();
  const MallocFailureRuns runs = RunUnderEachMallocFailure([&] {
    int rc = ShareBlock(&owner, &block, 0);
    if (rc == 0) {
      ITEM back{};
      EXPECT_EQ(UnshareBlock(&back, &owner), 0);
      block = back;
    }
    return rc;
  });
  EXPECT_EQ(runs.failed, std::vector<int>({TK_NO_MEMORY, TK_NO_MEMORY}));
  EXPECT_EQ(runs.completed, 0);
  EXPECT_NE(block.data, nullptr);
  EXPECT_EQ(SharedBlockCount(), before);
  T_free(block.data);
}

// An object holds shared bytes where they lie (a child keeps the hold until
// the object lets them go or dies); other bytes it copies.
TEST(SharedBytes, ObjectsHoldSharedBytesAndCopyOthers) {
  const unsigned int before = SharedBlockCount();
  Shared shared(0);
  unsigned char *bytes = shared.bytes;
  SHARED_HOLD *&owner = shared.owner;
  {
    Object o;
    POINTER view = nullptr, copy = nullptr, small = nullptr;
    int viewed = -1;
    ASSERT_EQ(MemoryCopyOrShare(&view, bytes + 5, SHARED_BYTES_MIN, o.h, &viewed), 0);
    EXPECT_EQ(view, bytes + 5);
    EXPECT_EQ(viewed, 1);
    EXPECT_EQ(MemoryHoldsView(view, o.h), 1);
    ASSERT_EQ(MemoryCopyOrShare(&small, bytes + 5, 100, o.h, &viewed), 0);
    EXPECT_NE(small, bytes + 5);
    EXPECT_EQ(viewed, 0);
    std::vector<unsigned char> outside(SHARED_BYTES_MIN, 7);
    ASSERT_EQ(MemoryCopyOrShare(&copy, outside.data(), SHARED_BYTES_MIN, o.h, &viewed), 0);
    EXPECT_EQ(viewed, 0);
    EXPECT_EQ(std::memcmp(copy, outside.data(), SHARED_BYTES_MIN), 0);
    EXPECT_EQ(MemoryHoldsView(copy, o.h), 0);

    ReleaseSharedHold(&owner);  // the object's hold keeps the block
    EXPECT_EQ(SharedBlockCount(), before + 1);
    EXPECT_TRUE(Filled(bytes, 5, SHARED_BYTES_MIN));
    MemoryLetGo(&copy, o.h);
    EXPECT_EQ(copy, nullptr);
    POINTER second = nullptr;
    ASSERT_EQ(MemoryCopyOrShare(&second, bytes + 6, SHARED_BYTES_MIN, o.h, nullptr), 0);
    MemoryLetGo(&view, o.h);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(SharedBlockCount(), before + 1);  // the second hold is left
    ResetMemoryObject(o.h);
    EXPECT_EQ(SharedBlockCount(), before);
  }
}

TEST(SharedBytes, AnObjectThatCannotKeepAHoldReleasesIt) {
  const unsigned int before = SharedBlockCount();
  Shared shared(0);
  unsigned char *bytes = shared.bytes;
  SHARED_HOLD *&owner = shared.owner;
  SHARED_HOLD *hold = HoldSharedBytes(bytes, SHARED_BYTES_MIN);
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(MemoryKeepHold(&hold, nullptr), TK_BAD_OBJECT);
  EXPECT_EQ(hold, nullptr);
  Object o;
  const MallocFailureRuns runs = RunUnderEachMallocFailure([&] {
    POINTER view = nullptr;
    int rc = MemoryCopyOrShare(&view, bytes, SHARED_BYTES_MIN, o.h, nullptr);
    ResetMemoryObject(o.h);
    return rc;
  });
  // Without memory for the hold the bytes are copied (or that fails too);
  // without memory for the child the hold is let go. No hold is left over.
  bool childFailed = false;
  for (int rc : runs.failed) {
    EXPECT_TRUE(rc == 0 || rc == TK_NO_MEMORY) << rc;
    childFailed = childFailed || rc == TK_NO_MEMORY;
  }
  EXPECT_TRUE(childFailed);
  EXPECT_EQ(runs.completed, 0);
  EXPECT_EQ(SharedBlockHeld(owner), 0);
  ReleaseSharedHold(&owner);
  EXPECT_EQ(SharedBlockCount(), before);
}

}  // namespace
}  // namespace thkq::test
