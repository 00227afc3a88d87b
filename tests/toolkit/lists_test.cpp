/*
 * Drives the toolkit's list containers and its item comparison through create, add, read, replace,
 * delete and destroy, and checks status codes, contents and who owns what. A plain list stores
 * data either as a copy or as a bare pointer, an object list takes over memory objects, an item
 * list copies items, and an array of item lists copies whole lists. The type functions here do no
 * cleanup; they only give the object list an id to compare. Where memory matters, a FreeSpy is
 * told of a block before the call that releases it, and is then asked whether the block was freed
 * and whether it still held data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/toolkit/freespy.h"
// The umbrella header must stay usable as a whole.
#include "toolkit/include/morla.h"
#include "toolkit/objects/itemlist.h"
#include "toolkit/objects/listobj.h"
#include "toolkit/objects/objlist.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/tkerrors.h"

using thkq::test::FreeSpy;

namespace {

// Takes the length from the item, so the bytes need no terminator; an item of length 0 gives the
// empty string.
std::string Str(const ITEM &i) { return std::string(reinterpret_cast<char *>(i.data), i.len); }
// Borrows the string's bytes without copying them, so the string must outlive the item. The cast
// is needed because an ITEM's data pointer is not const. The terminator is not counted: "abc"
// gives length 3.
ITEM Item(const char *s) {
  return ITEM{reinterpret_cast<unsigned char *>(const_cast<char *>(s)),
              static_cast<unsigned>(std::strlen(s))};
}

// Answers the id query and does nothing when id is null, so teardown of an object with this type
// leaves no trace of its own.
void FinalizeSetLike(UINT4 *id, POINTER) {
  if (id) *id = TYPE_ID_ME_SET;
}
void FinalizeOther(UINT4 *id, POINTER) {
  if (id) *id = TYPE_ID_NAME_LIST;
}

TEST(ListObject, CopiesAndReferences) {
  ListObject list = nullptr;
  ASSERT_EQ(CreateListObject(&list), 0);
  char buffer[] = "copied";
  ASSERT_EQ(AddListDataAndFlags(list, buffer, 6, 1), 0);
  unsigned char referenced[] = {1, 2, 3};
  ASSERT_EQ(AddListDataPointerAndFlags(list, referenced, 3, 2), 0);
  // Changed after the add: reading "copied" back below proves that entry 0 has its own bytes.
  buffer[0] = 'X';
  unsigned count = 0;
  ASSERT_EQ(GetListCount(&count, list), 0);
  EXPECT_EQ(count, 2u);
  ITEM e;
  UINT4 flags = 0;
  ASSERT_EQ(GetListEntry(&e, &flags, 0, list), 0);
  EXPECT_EQ(Str(e), "copied");
  EXPECT_EQ(flags, 1u);
  ASSERT_EQ(GetListEntry(&e, nullptr, 1, list), 0);
  // The same address comes back, so entry 1 is a reference: the array has to outlive its use
  // through the list, and destroying the list must leave it alone, as it lies on the stack.
  EXPECT_EQ(e.data, referenced);
  POINTER data = nullptr;
  unsigned len = 0;
  // This call takes no index and returns the entry added last, here entry 1 with length 3 and
  // flags 2.
  ASSERT_EQ(GetListDataAndFlags(&data, &len, &flags, list), 0);
  EXPECT_EQ(data, referenced);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(GetListEntry(&e, nullptr, 2, list), TK_INDEX_RANGE);
  DestroyListObject(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(ListObject, EmptyAndInvalid) {
  ListObject list = nullptr;
  ASSERT_EQ(CreateListObject(&list), 0);
  POINTER data = nullptr;
  unsigned len = 0;
  // With no last entry to return, this call reports TK_NOT_LIST even though the list is valid; the
  // indexed read below reports a range error for the same empty list.
  EXPECT_EQ(GetListDataAndFlags(&data, &len, nullptr, list), TK_NOT_LIST);
  ITEM e;
  EXPECT_EQ(GetListEntry(&e, nullptr, 0, list), TK_INDEX_RANGE);
  MemoryObject typed = nullptr;
  // A valid memory object of another type: the list calls must check the type and not just whether
  // the handle is alive.
  ASSERT_EQ(CreateMemoryObject(&typed, nullptr, 16, FinalizeOther), 0);
  unsigned count = 0;
  EXPECT_EQ(GetListCount(&count, typed), TK_NOT_LIST);
  EXPECT_EQ(AddListDataAndFlags(typed, "a", 1, 0), TK_NOT_LIST);
  EXPECT_EQ(GetListCount(&count, nullptr), TK_NOT_LIST);
  DestroyMemoryObject(&typed);
  DestroyListObject(&list);
}

TEST(ListObject, GrowthWipesOldArraysAndDestroyWipesCopies) {
  FreeSpy spy;
  ListObject list = nullptr;
  ASSERT_EQ(CreateListObject(&list), 0);
  for (int i = 0; i < 30; ++i) {
    auto *body = reinterpret_cast<LIST_BODY *>(list->body);
    // Watched before every add, because an add that needs more room replaces this array. The first
    // round has no array to watch unless creation made one. The length covers only the entries in
    // use.
    if (body->entries) spy.Watch(body->entries, body->count * sizeof(LIST_ENTRY), "array");
    std::string value = "secret" + std::to_string(i);
    ASSERT_EQ(AddListDataAndFlags(list, value.data(), value.size(), i), 0);
  }
  EXPECT_TRUE(spy.dirty().empty());
  ITEM e;
  UINT4 flags = 0;
  // An entry from the middle shows that growth carried over both values and flags.
  ASSERT_EQ(GetListEntry(&e, &flags, 17, list), 0);
  EXPECT_EQ(Str(e), "secret17");
  EXPECT_EQ(flags, 17u);
  spy.WatchObject(list, "list");
  DestroyListObject(&list);
  // Two separate demands: none of the watched blocks is left unfreed, and none of them held data
  // when it was freed.
  EXPECT_EQ(spy.StillWatched(), 0u);
  EXPECT_TRUE(spy.dirty().empty());
}

// Makes an untyped object with a 4-byte body whose first byte identifies it later. It has no
// parent, so the caller owns it until a list adopts it. The check inside is an EXPECT because a
// fatal assertion cannot be used in a function that returns a value.
MemoryObject Member(unsigned char tag) {
  MemoryObject m = nullptr;
  POINTER body = nullptr;
  EXPECT_EQ(CreateMemoryObject(&m, &body, 4, nullptr), 0);
  body[0] = tag;
  return m;
}

TEST(ObjectList, AdoptGetDelete) {
  ObjectListObject list = nullptr;
  ASSERT_EQ(CreateObjectListObject(&list, FinalizeSetLike), 0);
  for (unsigned i = 0; i < 3; ++i) {
    MemoryObject m = Member(static_cast<unsigned char>(10 + i));
    unsigned index = 99;
    ASSERT_EQ(AdoptObjectIntoObjectList(&index, &m, 100 + i, list, FinalizeSetLike), 0);
    EXPECT_EQ(index, i);
    EXPECT_NE(m, nullptr) << "the handle stays usable, owned by the list";
  }
  // Later entries move down by one: the former entry 1, with flags 101 and tag 11, is read at
  // index 0 below, and the former entry 2, with flags 102 and tag 12, at index 1.
  ASSERT_EQ(DeleteObjectListEntry(list, 0, FinalizeSetLike), 0);
  unsigned count = 0;
  ASSERT_EQ(GetObjectListCount(&count, list, FinalizeSetLike), 0);
  EXPECT_EQ(count, 2u);
  for (unsigned i = 0; i < 2; ++i) {
    MemoryObject m = nullptr;
    UINT4 flags = 0;
    ASSERT_EQ(GetObjectListEntry(&m, &flags, list, i, FinalizeSetLike), 0);
    EXPECT_EQ(flags, 101u + i);
    EXPECT_EQ(m->body[0], 11 + i);
  }
  // Both outputs may be null. Index 2 equals the count after the deletion, so it is the first one
  // out of range.
  EXPECT_EQ(GetObjectListEntry(nullptr, nullptr, list, 2, FinalizeSetLike), TK_INDEX_RANGE);
  EXPECT_EQ(DeleteObjectListEntry(list, 2, FinalizeSetLike), TK_INDEX_RANGE);
  // The type function passed with a call has to match the list's own; one that answers a different
  // id gets TK_BAD_OBJECT.
  EXPECT_EQ(GetObjectListCount(&count, list, FinalizeOther), TK_BAD_OBJECT);
  DestroyObjectListObject(&list);
}

TEST(ObjectList, EntriesBelongToTheList) {
  FreeSpy spy;
  ObjectListObject list = nullptr;
  ASSERT_EQ(CreateObjectListObject(&list, nullptr), 0);
  MemoryObject m = Member(5);
  ASSERT_EQ(AdoptObjectIntoObjectList(nullptr, &m, 0, list, nullptr), 0);
  MemoryObject got = nullptr;
  ASSERT_EQ(GetObjectListEntry(&got, nullptr, list, 0, nullptr), 0);
  spy.Watch(got, sizeof(MEMORY_OBJECT), "member");
  // Destroying a handle fetched from the list clears only the caller's variable, since the list is
  // the owner. The entry is fetched again below to show that its body is intact.
  DestroyMemoryObject(&got);
  EXPECT_EQ(got, nullptr);
  EXPECT_FALSE(spy.Freed("member"));
  ASSERT_EQ(GetObjectListEntry(&got, nullptr, list, 0, nullptr), 0);
  EXPECT_EQ(got->body[0], 5);
  // A reset releases the members but leaves the list itself valid, so it can still be counted and
  // must be destroyed later.
  ASSERT_EQ(ResetObjectListObject(list), 0);
  EXPECT_TRUE(spy.Freed("member"));
  // Starts at 9 so that a count the call never wrote cannot pass for 0.
  unsigned count = 9;
  ASSERT_EQ(GetObjectListCount(&count, list, nullptr), 0);
  EXPECT_EQ(count, 0u);
  DestroyObjectListObject(&list);
  EXPECT_TRUE(spy.dirty().empty());
}

TEST(ObjectList, AdoptConsumesTheChildOnFailure) {
  FreeSpy spy;
  ObjectListObject list = nullptr;
  ASSERT_EQ(CreateObjectListObject(&list, FinalizeSetLike), 0);
  // Wrong type function: adopted, then destroyed again.
  MemoryObject m = Member(1);
  spy.Watch(m, sizeof(MEMORY_OBJECT), "wrong kind");
  // The caller gives up the child whatever the result: on failure it is freed and the handle
  // cleared, so an error path has nothing to release and cannot free it twice.
  EXPECT_EQ(AdoptObjectIntoObjectList(nullptr, &m, 0, list, FinalizeOther), TK_BAD_OBJECT);
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(spy.Freed("wrong kind"));
  // Not a list at all.
  m = Member(2);
  spy.Watch(m, sizeof(MEMORY_OBJECT), "no list");
  EXPECT_EQ(AdoptObjectIntoObjectList(nullptr, &m, 0, nullptr, FinalizeSetLike), TK_BAD_OBJECT);
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(spy.Freed("no list"));
  unsigned count = 9;
  // Neither failed adoption may leave an entry behind.
  ASSERT_EQ(GetObjectListCount(&count, list, FinalizeSetLike), 0);
  EXPECT_EQ(count, 0u);
  DestroyObjectListObject(&list);
  EXPECT_TRUE(spy.dirty().empty());
}

TEST(ItemList, AddGetSetDeleteCopy) {
  ItemListObject list = nullptr;
  ASSERT_EQ(CreateItemListObject(&list), 0);
  EXPECT_EQ(IsItemListObject(list), 0);
  char source[] = "alpha";
  ITEM in = Item(source);
  unsigned index = 9;
  ASSERT_EQ(AddItemToList(&index, list, &in), 0);
  EXPECT_EQ(index, 0u);
  source[0] = 'X';  // the list holds its own copy
  // An item with a null pointer and length 0 is a legal value that takes up a position of its own,
  // index 3 here.
  ITEM b = Item("beta"), g = Item("gamma"), empty = {nullptr, 0};
  ASSERT_EQ(AddItemToList(nullptr, list, &b), 0);
  ASSERT_EQ(AddItemToList(&index, list, &g), 0);
  ASSERT_EQ(AddItemToList(&index, list, &empty), 0);
  EXPECT_EQ(index, 3u);
  ITEM out;
  ASSERT_EQ(GetItemFromListByIndex(&out, list, 0), 0);
  EXPECT_EQ(Str(out), "alpha");
  ITEM d = Item("delta");
  ASSERT_EQ(SetItemListItem(list, &d, 1), 0);
  // The items were alpha, beta, gamma and an empty one. Replacing index 1 gives alpha, delta,
  // gamma, empty, and removing index 0 shifts the rest down to delta, gamma, empty.
  ASSERT_EQ(DeleteItemFromList(list, 0), 0);
  unsigned count = 0;
  ASSERT_EQ(GetItemListCount(&count, list), 0);
  ASSERT_EQ(count, 3u);
  const char *expected[] = {"delta", "gamma", ""};
  for (unsigned i = 0; i < 3; ++i) {
    ASSERT_EQ(GetItemFromListByIndex(&out, list, i), 0);
    EXPECT_EQ(Str(out), expected[i]);
  }
  EXPECT_EQ(GetItemFromListByIndex(&out, list, 3), TK_INDEX_RANGE);
  EXPECT_EQ(SetItemListItem(list, &d, 3), TK_INDEX_RANGE);
  EXPECT_EQ(DeleteItemFromList(list, 3), TK_INDEX_RANGE);

  ItemListObject other = nullptr;
  ASSERT_EQ(CreateItemListObject(&other), 0);
  ITEM z = Item("zeta");
  ASSERT_EQ(AddItemToList(nullptr, other, &z), 0);
  // Copying appends to the target instead of replacing it: zeta plus three items makes 4. The copy
  // onto itself then makes 8, so index 6 is gamma from the second half. The source's count must be
  // settled before appending, or the self-copy would chase its own end.
  ASSERT_EQ(CopyItemListObject(other, list), 0);
  ASSERT_EQ(CopyItemListObject(other, other), 0) << "a list copied onto itself doubles once";
  ASSERT_EQ(GetItemListCount(&count, other), 0);
  EXPECT_EQ(count, 8u);
  ASSERT_EQ(GetItemFromListByIndex(&out, other, 6), 0);
  EXPECT_EQ(Str(out), "gamma");
  DestroyItemListObject(&other);
  DestroyItemListObject(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(ItemList, SelfCheckAndWipe) {
  FreeSpy spy;
  // A record not made by CreateItemListObject, with every field zero: the list calls must refuse
  // it before they use its pointers.
  ITEM_LIST_RECORD fake = {nullptr, nullptr, 0};
  EXPECT_EQ(IsItemListObject(&fake), TK_BAD_OBJECT);
  EXPECT_EQ(IsItemListObject(nullptr), TK_BAD_OBJECT);
  ITEM a = Item("key material");
  EXPECT_EQ(AddItemToList(nullptr, &fake, &a), TK_BAD_OBJECT);
  ItemListObject list = nullptr;
  ASSERT_EQ(CreateItemListObject(&list), 0);
  ASSERT_EQ(AddItemToList(nullptr, list, &a), 0);
  ASSERT_EQ(AddItemToList(nullptr, list, &a), 0);
  // Watches the list's copy and not the caller's literal. Replacing the item has to release the
  // old copy, and so does the deletion further down.
  spy.Watch(list->items[0].data, list->items[0].len, "copy0");
  ITEM b = Item("other");
  ASSERT_EQ(SetItemListItem(list, &b, 0), 0);
  EXPECT_TRUE(spy.Freed("copy0"));
  spy.Watch(list->items[0].data, list->items[0].len, "copy0b");
  ASSERT_EQ(DeleteItemFromList(list, 0), 0);
  EXPECT_TRUE(spy.Freed("copy0b"));
  // After the deletion, the second copy of "key material" has moved to position 0.
  spy.Watch(list->items[0].data, list->items[0].len, "copy1");
  spy.Watch(list, sizeof(ITEM_LIST_RECORD), "record");
  DestroyItemListObject(&list);
  EXPECT_TRUE(spy.Freed("copy1"));
  EXPECT_TRUE(spy.Freed("record"));
  EXPECT_TRUE(spy.dirty().empty()) << ::testing::PrintToString(spy.dirty());
}

TEST(ItemListArray, HoldsCopiesOfLists) {
  ItemListArray array = nullptr;
  ASSERT_EQ(CreateItemListArray(&array), 0);
  EXPECT_EQ(IsItemListArray(array), 0);
  ItemListObject l = nullptr;
  ASSERT_EQ(CreateItemListObject(&l), 0);
  ITEM a = Item("one");
  ASSERT_EQ(AddItemToList(nullptr, l, &a), 0);
  unsigned index = 9;
  ASSERT_EQ(AddItemListObject(&index, array, l), 0);
  EXPECT_EQ(index, 0u);
  ITEM b = Item("two");
  // Added to the caller's list after the array took its copy, so entry 0 keeps one item while
  // entries 1 and 2, added next, have two.
  ASSERT_EQ(AddItemToList(nullptr, l, &b), 0);
  ASSERT_EQ(AddItemListObject(&index, array, l), 0);
  ASSERT_EQ(AddItemListObject(&index, array, l), 0);
  EXPECT_EQ(index, 2u);
  ItemListObject got = nullptr;
  unsigned count = 0;
  // The list handed out belongs to the array: the test destroys l but not got or second.
  ASSERT_EQ(GetItemListFromItemListArray(&got, array, 0), 0);
  ASSERT_EQ(GetItemListCount(&count, got), 0);
  EXPECT_EQ(count, 1u) << "a copy taken at the time of the add";
  EXPECT_NE(got, l);
  // Replace index 0 by a copy of list 2 (the array's own entry).
  ItemListObject second = nullptr;
  ASSERT_EQ(GetItemListFromItemListArray(&second, array, 2), 0);
  ASSERT_EQ(SetItemListArrayItem(array, second, 0), 0);
  // Fetched again because the list that got pointed to has just been replaced. The count goes from
  // 1 to 2, as in entry 2.
  ASSERT_EQ(GetItemListFromItemListArray(&got, array, 0), 0);
  ASSERT_EQ(GetItemListCount(&count, got), 0);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(DeleteItemListFromItemListArray(array, 0), 0);
  ASSERT_EQ(GetItemListObjectCount(&count, array), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(GetItemListFromItemListArray(&got, array, 2), TK_INDEX_RANGE);
  EXPECT_EQ(DeleteItemListFromItemListArray(array, 2), TK_INDEX_RANGE);
  EXPECT_EQ(SetItemListArrayItem(array, l, 2), TK_INDEX_RANGE);
  ITEM_LIST_RECORD bogus = {nullptr, nullptr, 0};
  // The list passed in is checked as well as the array it goes into.
  EXPECT_EQ(AddItemListObject(nullptr, array, &bogus), TK_BAD_OBJECT);
  ITEM_LIST_ARRAY bogusArray = {nullptr, nullptr, 0};
  EXPECT_EQ(IsItemListArray(&bogusArray), TK_BAD_OBJECT);
  EXPECT_EQ(GetItemListObjectCount(&count, &bogusArray), TK_BAD_OBJECT);
  DestroyItemListObject(&l);
  DestroyItemListArray(&array);
  EXPECT_EQ(array, nullptr);
}

TEST(Items, EqualAndCopy) {
  ITEM a = Item("abc"), b = Item("abc"), c = Item("abd"), d = Item("ab");
  EXPECT_EQ(T_ItemEqual(&a, &b), 1);
  EXPECT_EQ(T_ItemEqual(&a, &c), 0);
  EXPECT_EQ(T_ItemEqual(&a, &d), 0);
  ITEM e1 = {nullptr, 0}, e2 = {nullptr, 0};
  // Two empty items are equal even though neither has a data pointer.
  EXPECT_EQ(T_ItemEqual(&e1, &e2), 1);
  ITEM copy;
  ASSERT_EQ(T_ItemAllocAndCopy(&copy, &a), 0);
  EXPECT_NE(copy.data, a.data);
  EXPECT_EQ(T_ItemEqual(&copy, &a), 1);
  // The copy is a block of its own that the caller must release.
  T_free(copy.data);
  // A missing item equals nothing; the call answers 0 and does not report an error.
  EXPECT_EQ(T_ItemEqual(nullptr, &a), 0);
}

// The one byte-view equality: an ITEM and a pointer with a length compare
// alike; an empty view with bytes behind it is still empty.
TEST(Items, SameBytesOverViews) {
  // The two arrays share their first two bytes, so "longer" compares views that differ only in
  // length, while "last byte differs" needs the third byte to be looked at.
  const unsigned char abc[] = {'a', 'b', 'c'}, abd[] = {'a', 'b', 'd'};
  ITEM item = Item("abc"), none = {nullptr, 0};
  struct Case {
    const char *name;
    ByteView a, b;
    bool same;
  } cases[] = {
      {"item and pointer", item, {abc, 3}, true},
      {"last byte differs", item, {abd, 3}, false},
      {"prefix", {abc, 2}, item, false},
      {"longer", {abc, 3}, {abd, 2}, false},
      {"both empty", none, {abc, 0}, true},
      {"empty and not", none, {abc, 1}, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SameBytes(c.a, c.b), c.same) << c.name;
    // Repeated with the sides swapped, since the answer must not depend on the order of the
    // arguments.
    EXPECT_EQ(SameBytes(c.b, c.a), c.same) << c.name;
  }
}

}  // namespace
