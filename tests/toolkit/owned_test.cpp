/*
 * Lets owning wrappers go out of scope and looks at what reached the free call. The destroy
 * functions near the top append numbers to g_destroyed, and the OwnedTest fixture clears that
 * vector before each test. The block tests use a FreeSpy instead, and the last test reads a
 * buffer's storage after running its destructor by hand.
 */
#include "toolkit/objects/owned.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "tests/toolkit/freespy.h"

using thkq::test::FreeSpy;

namespace {

// What the destroy functions below were handed, in order.
std::vector<int> g_destroyed;

struct Thing {
  int id;
};
// The number logged tells which function ran: the id itself here, minus the id for FreeRecord, 100
// plus the id for FreeByValue.
int DestroyThing(Thing **handle) {
  g_destroyed.push_back((*handle)->id);
  *handle = nullptr;
  return 0;
}
void FreeRecord(Thing *record) { g_destroyed.push_back(-record->id); }
// A free that takes the handle itself, as OpenSSL's do.
void FreeByValue(Thing *handle) { g_destroyed.push_back(100 + handle->id); }

class OwnedTest : public ::testing::Test {
 protected:
  void SetUp() override { g_destroyed.clear(); }
};

TEST_F(OwnedTest, DestroysWhatItHoldsOnceWhenItGoes) {
  Thing a{1}, b{2};
  {
    Owned<Thing *, DestroyThing> first(&a);
    Owned<Thing *, DestroyThing> second;
    second.h = &b;  // as a Create call writes it
    EXPECT_TRUE(g_destroyed.empty());
  }
  // Locals are destroyed in reverse order of declaration, so second goes before first.
  EXPECT_EQ(g_destroyed, (std::vector<int>{2, 1}));
}

TEST_F(OwnedTest, AFreeTakingTheHandleItselfGetsTheHandle) {
  Thing a{3};
  { Owned<Thing *, FreeByValue> owner(&a); }
  { Owned<Thing *, FreeByValue> none; }
  // 103 is 100 + 3. The empty owner must not call the free at all, as FreeByValue would
  // dereference null.
  EXPECT_EQ(g_destroyed, (std::vector<int>{103}));
}

TEST_F(OwnedTest, NothingHeldIsNotDestroyed) {
  { Owned<Thing *, DestroyThing> none; }
  EXPECT_TRUE(g_destroyed.empty());
}

TEST_F(OwnedTest, ReleaseHandsTheObjectOn) {
  Thing a{7};
  Thing *taken = nullptr;
  {
    Owned<Thing *, DestroyThing> owner(&a);
    taken = owner.Release();
    EXPECT_EQ(owner.h, nullptr);
  }
  EXPECT_EQ(taken, &a);
  EXPECT_TRUE(g_destroyed.empty());
}

TEST_F(OwnedTest, ARecordIsEmptiedByItsFreeCall) {
  { Owned<Thing, FreeRecord> record(Thing{5}); }
  EXPECT_EQ(g_destroyed, (std::vector<int>{-5}));
}

TEST(HeldBlock, WipedBlockIsZeroWhenFreedAndOwnedBlockIsFreed) {
  FreeSpy spy;
  {
    WipedBlock secret;
    ASSERT_TRUE(secret.Allocate(32));
    for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(secret.item.data[i], 0) << i;
    std::memset(secret.item.data, 0x5A, 32);
    spy.Watch(secret.item.data, 32, "secret");
    OwnedBlock plain;
    ASSERT_TRUE(plain.Allocate(8));
    // Length 0: only the wiped block has contents to check when it is freed.
    spy.Watch(plain.item.data, 0, "plain");
  }
  EXPECT_TRUE(spy.Freed("secret"));
  EXPECT_TRUE(spy.Freed("plain"));
  EXPECT_TRUE(spy.dirty().empty());
}

TEST(HeldBlock, ReleaseHandsTheBlockOn) {
  ITEM out{};
  {
    OwnedBlock block;
    ASSERT_TRUE(block.Allocate(4));
    out = block.Release();
    EXPECT_EQ(block.item.data, nullptr);
    EXPECT_EQ(block.item.len, 0u);
  }
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(out.len, 4u);
  // After Release the caller owns the block and frees it with T_free.
  T_free(out.data);
}

TEST(WipedBytes, BytesAreClearedWhenTheBufferGoes) {
  // The object lives in an array of the test's own, so its bytes can still be read after the
  // destructor. The offset is taken while the object is alive.
  alignas(WipedBytes<16>) unsigned char storage[sizeof(WipedBytes<16>)];
  auto *buffer = new (storage) WipedBytes<16>;
  EXPECT_EQ(buffer->size(), 16u);
  std::memset(buffer->data(), 0xC3, buffer->size());
  buffer->len = 16;
  const size_t at = static_cast<size_t>(buffer->data() - storage);
  buffer->~WipedBytes<16>();
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(storage[at + i], 0) << i;
}

}  // namespace
