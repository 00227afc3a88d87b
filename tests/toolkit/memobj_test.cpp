/*
 * Checks the memory objects that own a body, data blocks and child objects as a tree: creating,
 * adopting, resizing, resetting and destroying them, and what each call does with its arguments on
 * failure. Destroying a root takes its whole tree along, while a child's handle alone cannot free
 * the child. A type function both names an object's type and is called at teardown, where the ones
 * here append to the shared g_events, which the fixture empties before each test. FreeSpy records
 * the order of releases and any block that was not zero at that moment, so blocks are filled with
 * nonzero bytes and watched before the call under test.
 */
#include "toolkit/objects/memobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "tests/toolkit/freespy.h"
#include "toolkit/objects/tkerrors.h"

using thkq::test::FreeSpy;

namespace {

// Events of the type functions below, in order.
std::vector<std::string> g_events;

// The tag comes first because the type functions read it as body[0]; the padding gives the wipe
// checks more bytes to catch.
struct Body {
  unsigned char tag;
  unsigned char pad[31];
};

// Two kinds with the same type id through different functions, and a third.
void FinalizeAlpha(UINT4 *id, POINTER body) {
  // One function serves two calls. With an id pointer it only reports the type and must return
  // before touching the body; with a null id it is the teardown call.
  if (id) {
    *id = TYPE_ID_NAME;
    return;
  }
  // Reads the tag, so the event shows the right number only if the call comes before the body is
  // zeroed.
  g_events.push_back("finalize alpha " + std::to_string(body[0]));
}
// A different address with the same id as FinalizeAlpha, used to show that types are compared by
// id and not by function pointer.
void FinalizeAlphaTwin(UINT4 *id, POINTER) {
  if (id) *id = TYPE_ID_NAME;
}
void FinalizeBeta(UINT4 *id, POINTER body) {
  if (id) {
    *id = TYPE_ID_CERT;
    return;
  }
  g_events.push_back("finalize beta " + std::to_string(body[0]));
}

class MemObj : public ::testing::Test {
 protected:
  // The events are global, so those of an earlier test would otherwise show up in this one's
  // comparison.
  void SetUp() override { g_events.clear(); }
};

// Makes an object without a parent, which the caller must destroy or have adopted. The body
// arrives zeroed, so it is filled with 0xCC after the tag; otherwise a missing wipe would go
// unnoticed.
MemoryObject NewObject(FINALIZE_FUNC fn, unsigned char tag) {
  MemoryObject h = nullptr;
  POINTER body = nullptr;
  EXPECT_EQ(CreateMemoryObject(&h, &body, sizeof(Body), fn), 0);
  body[0] = tag;
  std::memset(body + 1, 0xCC, sizeof(Body) - 1);
  return h;
}

// The block belongs to h, so callers may drop the returned pointer without leaking it. The fill
// should be nonzero for a wipe check to mean anything.
POINTER FilledBlock(MemoryObject h, unsigned len, unsigned char fill) {
  POINTER p = nullptr;
  EXPECT_EQ(MemoryAlloc(&p, len, h), 0);
  std::memset(p, fill, len);
  return p;
}

TEST_F(MemObj, CreateGivesZeroedBodyAndValidHandle) {
  MemoryObject h = nullptr;
  POINTER body = nullptr;
  ASSERT_EQ(CreateMemoryObject(&h, &body, 40, FinalizeAlpha), 0);
  // An object is recognised by its self field pointing back at its own address.
  EXPECT_EQ(h->self, h);
  EXPECT_EQ(h->body, body);
  EXPECT_EQ(h->bodySize, 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(body[i], 0);
  DestroyMemoryObject(&h);
  EXPECT_EQ(h, nullptr);
}

TEST_F(MemObj, EveryBlockIsZeroWhenDestroyed) {
  FreeSpy spy;
  MemoryObject root = NewObject(FinalizeAlpha, 1);
  FilledBlock(root, 24, 0xAB);
  FilledBlock(root, 1, 0xAB);
  MemoryObject child = nullptr;
  POINTER cbody = nullptr;
  ASSERT_EQ(CreateMemoryChild(&child, &cbody, 16, root, FinalizeBeta), 0);
  std::memset(cbody, 0x77, 16);
  FilledBlock(child, 100, 0x5A);
  MemoryObject grandchild = nullptr;
  ASSERT_EQ(CreateMemoryChild(&grandchild, nullptr, 8, child, nullptr), 0);
  FilledBlock(grandchild, 33, 0xEE);
  spy.WatchObject(root, "root");
  size_t watched = spy.StillWatched();
  // Guards against an empty pass: if the spy had watched too little, the checks below would
  // succeed without proving anything. Three headers, three bodies and four data blocks already
  // make 10, and the arrays that hold children and data records come on top.
  ASSERT_GE(watched, 12u);
  DestroyMemoryObject(&root);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(spy.StillWatched(), 0u) << "every block of the tree is freed";
  EXPECT_TRUE(spy.dirty().empty()) << "not wiped: " << ::testing::PrintToString(spy.dirty());
}

// An object marked public (a certificate's, a CRL's) passes the mark to
// every child made or adopted under it; its blocks, a resized block's old
// copy included, are still all zero when freed. Objects outside its tree
// keep their own kind.
TEST_F(MemObj, PublicMarkReachesItsTreeAndBlocksAreStillCleared) {
  FreeSpy spy;
  MemoryObject root = NewObject(FinalizeAlpha, 1);
  // Set before the child is created, so that the child can take the mark over from its parent.
  MarkMemoryObjectPublic(root);
  FilledBlock(root, 24, 0xAB);
  MemoryObject child = nullptr;
  POINTER cbody = nullptr;
  ASSERT_EQ(CreateMemoryChild(&child, &cbody, 16, root, FinalizeBeta), 0);
  std::memset(cbody, 0x77, 16);
  FilledBlock(child, 100, 0x5A);
  MemoryObject adopted = NewObject(FinalizeBeta, 2);
  FilledBlock(adopted, 33, 0xEE);
  MemoryObject outside = NewObject(FinalizeBeta, 3);
  EXPECT_EQ(adopted->publicBytes, 0u);
  // Adopted under the child and not under the root, so the mark has to come from a parent that
  // inherited it. Just before, the object's own mark was still 0.
  ASSERT_EQ(MemoryAdoptChild(&adopted, child), 0);
  EXPECT_EQ(root->publicBytes, 1u);
  EXPECT_EQ(child->publicBytes, 1u);
  EXPECT_EQ(adopted->publicBytes, 1u);
  EXPECT_EQ(outside->publicBytes, 0u);
  POINTER grown = FilledBlock(root, 8, 0x11);
  // Resizing from 8 to 64 bytes releases this block at once, long before the tree is destroyed, so
  // it needs a watch of its own.
  spy.Watch(grown, 8, "old copy");
  ASSERT_EQ(MemoryRealloc(&grown, 64, root), 0);
  EXPECT_TRUE(spy.Freed("old copy"));
  spy.WatchObject(root, "root");
  DestroyMemoryObject(&root);
  EXPECT_EQ(spy.StillWatched(), 0u) << "every block of the tree is freed";
  EXPECT_TRUE(spy.dirty().empty()) << "not cleared: " << ::testing::PrintToString(spy.dirty());
  DestroyMemoryObject(&outside);
}

TEST_F(MemObj, ResetOrderTypeFunctionChildrenThenData) {
  FreeSpy spy;
  MemoryObject root = NewObject(FinalizeAlpha, 7);
  FilledBlock(root, 10, 1);
  MemoryObject a = NewObject(FinalizeBeta, 1), b = NewObject(FinalizeBeta, 2);
  // Both objects start without a parent; the order of adoption sets their positions, and with that
  // the order in which they are torn down.
  ASSERT_EQ(MemoryAdoptChild(&a, root), 0);
  ASSERT_EQ(MemoryAdoptChild(&b, root), 0);
  FilledBlock(root, 20, 2);
  spy.WatchObject(root, "root");
  // Remembered to show afterwards that the reset kept the same body block and only zeroed it.
  POINTER body = root->body;
  ResetMemoryObject(root);
  // The type function sees the body before it is zeroed; children go in
  // order, each with its own type function; data blocks last.
  EXPECT_EQ(g_events, (std::vector<std::string>{"finalize alpha 7", "finalize beta 1",
                                                "finalize beta 2"}));
  const auto &order = spy.order();
  // Gives a block's position in the order of release, or -1 if it was not freed. The checks below
  // use the -1 to show that the header and the body survive.
  auto pos = [&](const std::string &n) {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == n) return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(pos("root.child0.header"), pos("root.child1.header"));
  EXPECT_LT(pos("root.child1.header"), pos("root.block0"));
  EXPECT_LT(pos("root.block0"), pos("root.block1"));
  EXPECT_TRUE(spy.dirty().empty()) << ::testing::PrintToString(spy.dirty());
  // The object itself, its body and arrays stay.
  EXPECT_EQ(pos("root.header"), -1);
  EXPECT_EQ(pos("root.body"), -1);
  EXPECT_EQ(root->self, root);
  EXPECT_EQ(root->body, body);
  for (unsigned i = 0; i < root->bodySize; ++i) EXPECT_EQ(body[i], 0);
  EXPECT_EQ(root->childCount, 0u);
  EXPECT_EQ(root->dataCount, 0u);
  // The count is back to 0 but the array keeps its room of 11 slots, so the object can be filled
  // again without a new allocation.
  EXPECT_EQ(root->childCapacity, 11u);
  DestroyMemoryObject(&root);
}

TEST_F(MemObj, DestroyOrderResetArraysBodyHeader) {
  FreeSpy spy;
  MemoryObject root = NewObject(FinalizeAlpha, 3);
  FilledBlock(root, 10, 1);
  MemoryObject child = nullptr;
  ASSERT_EQ(CreateMemoryChild(&child, nullptr, 4, root, nullptr), 0);
  spy.WatchObject(root, "root");
  DestroyMemoryObject(&root);
  // Contents go before the containers that point to them: the child and the block, then the two
  // arrays, then the body. The header is last because it holds the pointers to everything else.
  // The child has no type function, so only the root leaves an event.
  EXPECT_EQ(spy.order(),
            (std::vector<std::string>{"root.child0.body", "root.child0.header", "root.block0",
                                      "root.children", "root.data", "root.body", "root.header"}));
  EXPECT_EQ(g_events, std::vector<std::string>{"finalize alpha 3"});
}

TEST_F(MemObj, ChildHandleCopiesBelongToTheParent) {
  FreeSpy spy;
  MemoryObject root = NewObject(nullptr, 0);
  MemoryObject child = nullptr;
  POINTER body = nullptr;
  ASSERT_EQ(CreateMemoryChild(&child, &body, 4, root, FinalizeBeta), 0);
  body[0] = 42;
  MemoryObject copy = child;
  spy.WatchObject(root, "root");
  // The object has a parent, so destroying it through a handle clears that variable and nothing
  // more; the other handle stays good until the root goes.
  DestroyMemoryObject(&copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(spy.order().size(), 0u) << "a child is not freed on its own";
  POINTER got = nullptr;
  ASSERT_EQ(GetMemoryValue(&got, child, FinalizeBeta), 0);
  EXPECT_EQ(got[0], 42);
  DestroyMemoryObject(&root);
  EXPECT_TRUE(spy.Freed("root.child0.header"));
}

TEST_F(MemObj, TypeChecks) {
  MemoryObject h = NewObject(FinalizeAlpha, 0);
  POINTER body = nullptr;
  EXPECT_EQ(GetMemoryValue(&body, h, FinalizeAlpha), 0);
  EXPECT_EQ(body, h->body);
  EXPECT_EQ(GetMemoryValue(&body, h, FinalizeAlphaTwin), 0) << "same type id";
  EXPECT_EQ(GetMemoryValue(&body, h, FinalizeBeta), TK_BAD_OBJECT);
  // A failed lookup also clears the output, so a pointer from an earlier successful call cannot be
  // used by mistake.
  EXPECT_EQ(body, nullptr);
  // A null type function is no wildcard: it matches only an object created without one, as the
  // checks on the plain object below show in both directions.
  EXPECT_EQ(GetMemoryValue(&body, h, nullptr), TK_BAD_OBJECT);
  EXPECT_EQ(GetMemoryValue(&body, nullptr, FinalizeAlpha), TK_BAD_OBJECT);
  // The copied self field still holds the address of h, which differs from the address of the
  // copy, and that is how the copy is told from the object.
  MEMORY_OBJECT fake = *h;
  fake.self = h;  // a copy of the header is not the object
  EXPECT_EQ(GetMemoryValue(&body, &fake, FinalizeAlpha), TK_BAD_OBJECT);
  EXPECT_EQ(IdenticalMemoryObject(FinalizeAlpha, FinalizeAlphaTwin), 1);
  EXPECT_EQ(IdenticalMemoryObject(FinalizeAlpha, FinalizeBeta), 0);
  EXPECT_EQ(IdenticalMemoryObject(FinalizeAlpha, nullptr), 0);
  MemoryObject plain = NewObject(nullptr, 0);
  EXPECT_EQ(GetMemoryValue(&body, plain, nullptr), 0);
  EXPECT_EQ(GetMemoryValue(&body, plain, FinalizeAlpha), TK_BAD_OBJECT);
  DestroyMemoryObject(&h);
  DestroyMemoryObject(&plain);
}

TEST_F(MemObj, AdoptChildConsumesItsArgumentOnFailure) {
  FreeSpy spy;
  // Bad parent: the child is destroyed.
  MemoryObject child = NewObject(FinalizeBeta, 9);
  spy.Watch(child, sizeof(MEMORY_OBJECT), "orphan");
  // With no parent to take the child, it is torn down in full, its type function included, so the
  // caller has nothing left to free.
  EXPECT_EQ(MemoryAdoptChild(&child, nullptr), TK_BAD_OBJECT);
  EXPECT_EQ(child, nullptr);
  EXPECT_TRUE(spy.Freed("orphan"));
  EXPECT_EQ(g_events, std::vector<std::string>{"finalize beta 9"});

  // A child that already has a parent: the caller's copy is cleared, the
  // child lives on with its first parent.
  MemoryObject p1 = NewObject(nullptr, 0), p2 = NewObject(nullptr, 0);
  MemoryObject c = nullptr;
  ASSERT_EQ(CreateMemoryChild(&c, nullptr, 4, p1, nullptr), 0);
  MemoryObject again = c;
  // Refused although p2 is valid: with two parents, the child would be freed twice.
  EXPECT_EQ(MemoryAdoptChild(&again, p2), TK_BAD_OBJECT);
  EXPECT_EQ(again, nullptr);
  // The output may be null, which makes this a pure check that the handle is still valid.
  EXPECT_EQ(GetMemoryValue(nullptr, c, nullptr), 0);
  EXPECT_EQ(c->parent, p1);

  // Adopting an ancestor would make a cycle.
  MemoryObject up = p1;
  // Unlike the orphan above, p1 has no parent and yet must not be destroyed here, since that would
  // take c, the intended parent, with it. Only the caller's handle is cleared.
  EXPECT_EQ(MemoryAdoptChild(&up, c), TK_BAD_OBJECT);
  EXPECT_EQ(up, nullptr);
  EXPECT_EQ(GetMemoryValue(nullptr, p1, nullptr), 0);
  DestroyMemoryObject(&p1);
  DestroyMemoryObject(&p2);

  // An invalid child handle: refused, the caller's handle cleared.
  MEMORY_OBJECT bogus = {};
  // The object lies on the stack with a null self field. The failure path must not try to free it,
  // even though adoption otherwise consumes its argument.
  MemoryObject b = &bogus;
  MemoryObject parent = NewObject(nullptr, 0);
  EXPECT_EQ(MemoryAdoptChild(&b, parent), TK_BAD_OBJECT);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(parent->childCount, 0u);
  DestroyMemoryObject(&parent);
}

TEST_F(MemObj, AdoptDataConsumesItsArgumentOnFailure) {
  FreeSpy spy;
  POINTER block = T_malloc(32);
  std::memset(block, 0x99, 32);
  spy.Watch(block, 32, "block");
  // The length matters on this path too: without an owner the block is wiped over 32 bytes and
  // then freed.
  EXPECT_EQ(MemoryAdoptData(&block, 32, nullptr), TK_BAD_OBJECT);
  EXPECT_EQ(block, nullptr);
  EXPECT_TRUE(spy.Freed("block"));
  EXPECT_TRUE(spy.dirty().empty());

  MemoryObject h = NewObject(nullptr, 0);
  block = T_malloc(8);
  std::memset(block, 0x42, 8);
  POINTER kept = block;
  ASSERT_EQ(MemoryAdoptData(&block, 8, h), 0);
  // Adoption takes the block itself and makes no copy, so the caller's pointer stays valid, now
  // owned by h.
  EXPECT_EQ(block, kept);
  MEMORY_DATA *record = nullptr;
  ASSERT_EQ(FindAllocedData(&record, kept, h), 0);
  // The given length is recorded with the block; it tells how many bytes belong to it when it is
  // later resized or wiped.
  EXPECT_EQ(record->len, 8u);
  spy.Watch(kept, 8, "adopted");
  DestroyMemoryObject(&h);
  EXPECT_TRUE(spy.Freed("adopted"));
  EXPECT_TRUE(spy.dirty().empty());
}

TEST_F(MemObj, GrowsArraysBySteps) {
  MemoryObject h = NewObject(nullptr, 0);
  // The first child and the first block bring room for 11 each. The twelfth of each no longer fits
  // and adds another 11, which gives the 22 checked below.
  for (int i = 0; i < 12; ++i) {
    MemoryObject c = nullptr;
    ASSERT_EQ(CreateMemoryChild(&c, nullptr, 1, h, nullptr), 0);
    POINTER p = nullptr;
    ASSERT_EQ(MemoryAlloc(&p, 1, h), 0);
    if (i == 0) {
      EXPECT_EQ(h->childCapacity, 11u);
      EXPECT_EQ(h->dataCapacity, 11u);
    }
  }
  EXPECT_EQ(h->childCapacity, 22u);
  EXPECT_EQ(h->dataCapacity, 22u);
  DestroyMemoryObject(&h);
}

// Installed in place of realloc: a resize that goes through it fails the test, because the caller
// could not wipe an old block that realloc moved or cut short.
void *ReallocMustNotRun(void *, size_t) {
  ADD_FAILURE() << "resizing in place leaves the old contents behind";
  return nullptr;
}

TEST_F(MemObj, ReallocCopiesWipesAndFrees) {
  // Both functions have to meet the same contract, so the whole sequence runs once for each.
  for (auto fn : {MemoryRealloc, MemorySafeRealloc}) {
    FreeSpy spy;
    thkq::memhooks::SetRealloc(ReallocMustNotRun);
    MemoryObject h = NewObject(nullptr, 0);
    POINTER p = FilledBlock(h, 40, 0xAB);
    POINTER old = p;
    spy.Watch(old, 40, "old");
    ASSERT_EQ(fn(&p, 100, h), 0);
    EXPECT_TRUE(spy.Freed("old"));
    EXPECT_TRUE(spy.dirty().empty()) << "the old block is wiped before it is freed";
    // Going from 40 to 100 bytes keeps bytes 0 to 39 and zeroes bytes 40 to 99, so no stale heap
    // contents show up in the new part.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(p[i], 0xAB);
    for (int i = 40; i < 100; ++i) ASSERT_EQ(p[i], 0);
    MEMORY_DATA *record = nullptr;
    ASSERT_EQ(FindAllocedData(&record, p, h), 0);
    EXPECT_EQ(record->len, 100u);
    // The existing record was updated; a second one would leave the freed block listed and due to
    // be freed again.
    EXPECT_EQ(h->dataCount, 1u);
    // Shrinking keeps the head.
    spy.Watch(p, 100, "grown");
    // Shrinking also moves to a new block, since cutting it in place would leave the 95 dropped
    // bytes unwiped.
    ASSERT_EQ(fn(&p, 5, h), 0);
    EXPECT_TRUE(spy.Freed("grown"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], 0xAB);
    // Null allocates a new block.
    POINTER fresh = nullptr;
    ASSERT_EQ(fn(&fresh, 7, h), 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(FindAllocedData(nullptr, fresh, h), 0);
    // A block of another object: 290 and the pointer cleared.
    MemoryObject other = NewObject(nullptr, 0);
    POINTER foreign = FilledBlock(other, 4, 1);
    // The call clears the pointer it is given, so it gets a copy and foreign stays available for
    // the lookup below.
    POINTER alias = foreign;
    EXPECT_EQ(fn(&alias, 8, h), TK_BAD_OBJECT);
    EXPECT_EQ(alias, nullptr);
    EXPECT_EQ(FindAllocedData(nullptr, foreign, other), 0) << "the other object keeps it";
    thkq::memhooks::SetRealloc(nullptr);
    spy.WatchObject(h, "h");
    DestroyMemoryObject(&h);
    DestroyMemoryObject(&other);
    EXPECT_TRUE(spy.dirty().empty());
  }
}

TEST_F(MemObj, FreeOnlyWhatTheObjectOwns) {
  FreeSpy spy;
  MemoryObject h = NewObject(nullptr, 0);
  POINTER mine = FilledBlock(h, 16, 0x11);
  POINTER outside = T_malloc(16);
  // A length of 0 watches only whether the block is freed. Its contents do not count, as the test
  // releases it without wiping it.
  spy.Watch(outside, 0, "outside");
  POINTER alias = outside;
  // The pointer is cleared even though the object does not own the block and leaves it allocated;
  // the test must free it through its other pointer.
  MemoryFree(&alias, h);
  EXPECT_EQ(alias, nullptr);
  EXPECT_FALSE(spy.Freed("outside"));
  T_free(outside);
  spy.Watch(mine, 16, "mine");
  POINTER m = mine;
  MemoryFree(&m, h);
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(spy.Freed("mine"));
  EXPECT_TRUE(spy.dirty().empty());
  // Only the address is looked up, to show that the record went with the block; the freed memory
  // is not read.
  EXPECT_EQ(FindAllocedData(nullptr, mine, h), TK_BAD_OBJECT);
  EXPECT_EQ(FindAllocedData(nullptr, mine, nullptr), TK_BAD_OBJECT);
  DestroyMemoryObject(&h);
}

TEST_F(MemObj, AllocRefusesBadHandle) {
  // Starts as a non-null value, so that finding null afterwards proves that the failing call
  // cleared it.
  POINTER p = reinterpret_cast<POINTER>(&p);
  EXPECT_EQ(MemoryAlloc(&p, 4, nullptr), TK_BAD_OBJECT);
  EXPECT_EQ(p, nullptr);
  MemoryObject h = NewObject(nullptr, 0);
  const char text[] = "abc";
  ASSERT_EQ(MemoryAllocAndCopy(&p, text, 3, h), 0);
  EXPECT_EQ(std::memcmp(p, "abc", 3), 0);
  EXPECT_EQ(MemoryAllocAndCopy(&p, nullptr, 3, h), TK_NULL_ARGUMENT) << "no bytes to copy";
  EXPECT_EQ(p, nullptr);
  // A null source is an error only when there are bytes to copy: length 3 fails above, length 0
  // succeeds.
  ASSERT_EQ(MemoryAllocAndCopy(&p, nullptr, 0, h), 0) << "nothing to copy";
  DestroyMemoryObject(&h);
}

TEST_F(MemObj, DestroyChildEmptiesItsSlot) {
  FreeSpy spy;
  MemoryObject root = NewObject(nullptr, 0);
  MemoryObject a = nullptr, b = nullptr;
  ASSERT_EQ(CreateMemoryChild(&a, nullptr, 4, root, FinalizeBeta), 0);
  ASSERT_EQ(CreateMemoryChild(&b, nullptr, 4, root, nullptr), 0);
  spy.WatchObject(root, "root");
  MemoryObject kill = a;
  DestroyMemoryChild(&kill, root);
  EXPECT_EQ(kill, nullptr);
  EXPECT_TRUE(spy.Freed("root.child0.header"));
  // The count stays at 2 because the empty slot lies before a used one, and b keeps index 1. Code
  // that walks the children must therefore expect null slots, as the destroy below has to.
  EXPECT_EQ(root->childCount, 2u);
  EXPECT_EQ(root->children[0], nullptr);
  EXPECT_EQ(root->children[1], b);
  DestroyMemoryObject(&root);
  EXPECT_EQ(spy.StillWatched(), 0u);
  EXPECT_TRUE(spy.dirty().empty());
}

// A long-lived parent whose children come and go (a you set reused for
// message after message) keeps its slot array bounded.
TEST_F(MemObj, ChildrenComingAndGoingKeepTheArrayBounded) {
  MemoryObject root = NewObject(nullptr, 0);
  MemoryObject kept = nullptr;
  ASSERT_EQ(CreateMemoryChild(&kept, nullptr, 4, root, nullptr), 0);
  for (int round = 0; round < 1000; ++round) {
    MemoryObject a = nullptr, b = nullptr;
    // With the kept child in slot 0, each round uses slots 1 and 2. Even rounds remove b first, so
    // the array can shrink from its end twice. Odd rounds remove a first, which leaves a gap that
    // can go only when b does.
    ASSERT_EQ(CreateMemoryChild(&a, nullptr, 4, root, nullptr), 0);
    ASSERT_EQ(CreateMemoryChild(&b, nullptr, 4, root, nullptr), 0);
    // Either order: the trailing empty slots go once both are gone.
    MemoryObject first = round % 2 ? a : b, second = round % 2 ? b : a;
    DestroyMemoryChild(&first, root);
    DestroyMemoryChild(&second, root);
    ASSERT_EQ(root->childCount, 1u) << "round " << round;
  }
  EXPECT_EQ(root->children[0], kept);
  // No more than three slots are in use at a time, so the room may exceed that by one growth step
  // at most. If emptied slots were never given back, 1000 rounds would need 2001.
  EXPECT_LE(root->childCapacity, 3u + MEMORY_GROW_STEP);
  DestroyMemoryObject(&root);
}

TEST_F(MemObj, ResetKeepingOneChildOrBlock) {
  FreeSpy spy;
  MemoryObject root = NewObject(nullptr, 0);
  MemoryObject a = nullptr, b = nullptr;
  ASSERT_EQ(CreateMemoryChild(&a, nullptr, 4, root, nullptr), 0);
  ASSERT_EQ(CreateMemoryChild(&b, nullptr, 4, root, nullptr), 0);
  POINTER d1 = FilledBlock(root, 4, 1), d2 = FilledBlock(root, 6, 2);
  spy.WatchObject(root, "root");
  // Spares only b, which moves from index 1 to index 0 and keeps its parent. The other child is
  // released, and so are the data blocks.
  ResetMemoryExceptChild(root, b);
  EXPECT_TRUE(spy.Freed("root.child0.header"));
  EXPECT_FALSE(spy.Freed("root.child1.header"));
  EXPECT_EQ(root->childCount, 1u);
  EXPECT_EQ(root->children[0], b);
  EXPECT_EQ(b->parent, root);
  EXPECT_EQ(root->dataCount, 0u);
  EXPECT_TRUE(spy.Freed("root.block0"));
  (void)d1;
  (void)d2;

  POINTER k1 = FilledBlock(root, 4, 3), k2 = FilledBlock(root, 9, 4);
  spy.Watch(k1, 4, "k1");
  // The counterpart for data: k2 moves to the first record with its length of 9 and its contents
  // unchanged, while k1 is released.
  ResetMemoryExceptData(root, k2);
  EXPECT_TRUE(spy.Freed("k1"));
  EXPECT_EQ(root->dataCount, 1u);
  EXPECT_EQ(root->data[0].data, k2);
  EXPECT_EQ(root->data[0].len, 9u);
  EXPECT_EQ(k2[8], 4);
  EXPECT_EQ(root->childCount, 0u) << "the kept child went with this plain reset";
  // Not found: a plain reset.
  unsigned char notOwned = 0;
  // The address belongs to no block of the root, so nothing is spared and k2 goes as well. The
  // stack variable must not be freed.
  ResetMemoryExceptData(root, &notOwned);
  EXPECT_EQ(root->dataCount, 0u);
  DestroyMemoryObject(&root);
  EXPECT_TRUE(spy.dirty().empty()) << ::testing::PrintToString(spy.dirty());
}

}  // namespace
