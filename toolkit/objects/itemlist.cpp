/*
 * Keeps growable lists of byte strings, and arrays of such lists, in plain heap records. A change
 * of size builds a new array of the exact length, switches the record to it and frees the old one,
 * so count is also the allocated length. What goes in is copied first, an item's bytes by
 * CopyBytes and a whole list by CloneList. Steps that can fail come before the old contents are
 * touched, so a failed add, set or delete leaves the container as it was.
 */
#include "toolkit/objects/itemlist.h"

#include <climits>

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"

namespace {

template <typename T>
T *AllocArray(unsigned int count) {
  // Keeps the byte count within an unsigned int; with 16-byte elements the largest count let
  // through is 268435455.
  if (count > UINT_MAX / sizeof(T)) return nullptr;
  return reinterpret_cast<T *>(T_malloc(count * sizeof(T)));
}

template <typename T>
void FreeArray(T *array, unsigned int count) {
  // Frees the array only, not what its elements point to. count must be the one it was allocated
  // with, as it gives the length to wipe.
  T_SafeFree(reinterpret_cast<POINTER>(array), count * sizeof(T));
}

// Copy of `count` elements with one removed or one slot added at the end;
// the caller fills the new slot.
template <typename T>
T *ResizedCopy(const T *old, unsigned int count, unsigned int newCount, unsigned int skip) {
  // Null here means an empty result, not a failure, so callers that shrink test newCount as well.
  if (newCount == 0) return nullptr;
  T *fresh = AllocArray<T>(newCount);
  if (!fresh) return nullptr;
  T_memset(reinterpret_cast<POINTER>(fresh), 0, newCount * sizeof(T));
  // j falls behind i once the skipped element is passed: count 3 with skip 1 puts old[0] and
  // old[2] in slots 0 and 1. A skip of UINT_MAX matches no index and keeps all.
  for (unsigned int i = 0, j = 0; i < count; ++i)
    if (i != skip) fresh[j++] = old[i];
  return fresh;
}

int CopyBytes(ITEM *out, const ITEM *in) {
  out->data = T_malloc(in->len);
  if (!out->data) return TK_NO_MEMORY;
  T_memcpy(out->data, in->data, in->len);
  out->len = in->len;
  return 0;
}

bool Valid(ItemListObject l) { return l && l->self == l; }
bool Valid(ItemListArray a) { return a && a->self == a; }

// A new list holding copies of the source's entries.
int CloneList(ItemListObject *out, ItemListObject source) {
  int status = CreateItemListObject(out);
  if (!status) status = CopyItemListObject(*out, source);
  // A copy that stopped halfway is destroyed with the entries it already has, and *out ends null.
  if (status) DestroyItemListObject(out);
  return status;
}

}  // namespace

int CreateItemListObject(ItemListObject *list) {
  if (!list) return TK_NULL_ARGUMENT;
  *list = reinterpret_cast<ItemListObject>(T_malloc(sizeof(ITEM_LIST_RECORD)));
  if (!*list) return TK_NO_MEMORY;
  **list = ITEM_LIST_RECORD{*list, nullptr, 0};
  return 0;
}

int DestroyItemListObject(ItemListObject *list) {
  if (!list) return 0;
  ItemListObject l = *list;
  *list = nullptr;
  if (!Valid(l)) return 0;
  for (unsigned int i = 0; i < l->count; ++i) T_SafeFree(l->items[i].data, l->items[i].len);
  FreeArray(l->items, l->count);
  T_SafeFree(reinterpret_cast<POINTER>(l), sizeof(ITEM_LIST_RECORD));
  return 0;
}

int IsItemListObject(ItemListObject list) { return Valid(list) ? 0 : TK_BAD_OBJECT; }

int GetItemListCount(unsigned int *count, ItemListObject list) {
  if (!Valid(list)) return TK_BAD_OBJECT;
  if (count) *count = list->count;
  return 0;
}

int AddItemToList(unsigned int *index, ItemListObject list, const ITEM *item) {
  if (!Valid(list)) return TK_BAD_OBJECT;
  if (!item) return TK_NULL_ARGUMENT;
  // At this count, count + 1 would wrap to 0 and ask ResizedCopy for an empty array. The limit
  // also keeps indexes below the UINT_MAX passed as skip.
  if (list->count == UINT_MAX) return TK_NO_MEMORY;
  ITEM *fresh = ResizedCopy(list->items, list->count, list->count + 1, UINT_MAX);
  if (!fresh) return TK_NO_MEMORY;
  // The old array is still in place, so a failure drops only the new one; the entries' bytes,
  // which both arrays point to, stay.
  if (CopyBytes(&fresh[list->count], item)) {
    FreeArray(fresh, list->count + 1);
    return TK_NO_MEMORY;
  }
  FreeArray(list->items, list->count);
  list->items = fresh;
  if (index) *index = list->count;
  ++list->count;
  return 0;
}

int GetItemFromListByIndex(ITEM *item, ItemListObject list, unsigned int index) {
  if (!Valid(list)) return TK_BAD_OBJECT;
  if (index >= list->count) return TK_INDEX_RANGE;
  if (item) *item = list->items[index];
  return 0;
}

int SetItemListItem(ItemListObject list, const ITEM *item, unsigned int index) {
  if (!Valid(list)) return TK_BAD_OBJECT;
  if (!item) return TK_NULL_ARGUMENT;
  if (index >= list->count) return TK_INDEX_RANGE;
  ITEM copy;
  // Copied before the old bytes are freed, so item may be a view of the entry being replaced.
  if (CopyBytes(&copy, item)) return TK_NO_MEMORY;
  T_SafeFree(list->items[index].data, list->items[index].len);
  list->items[index] = copy;
  return 0;
}

int DeleteItemFromList(ItemListObject list, unsigned int index) {
  if (!Valid(list)) return TK_BAD_OBJECT;
  if (index >= list->count) return TK_INDEX_RANGE;
  unsigned int newCount = list->count - 1;
  ITEM *fresh = ResizedCopy(list->items, list->count, newCount, index);
  // Deleting the only entry gives newCount 0 and a null array, which is a valid empty list.
  if (newCount && !fresh) return TK_NO_MEMORY;
  T_SafeFree(list->items[index].data, list->items[index].len);
  FreeArray(list->items, list->count);
  list->items = fresh;
  list->count = newCount;
  return 0;
}

int CopyItemListObject(ItemListObject destination, ItemListObject source) {
  if (!Valid(destination) || !Valid(source)) return TK_BAD_OBJECT;
  // Counted first: copying a list onto itself doubles it once.
  unsigned int count = source->count;
  for (unsigned int i = 0; i < count; ++i) {
    // items is read anew each round, since in a copy onto itself AddItemToList has just replaced
    // the array. A failure leaves the entries appended so far.
    ITEM item = source->items[i];
    int status = AddItemToList(nullptr, destination, &item);
    if (status) return status;
  }
  return 0;
}

int CreateItemListArray(ItemListArray *array) {
  if (!array) return TK_NULL_ARGUMENT;
  *array = reinterpret_cast<ItemListArray>(T_malloc(sizeof(ITEM_LIST_ARRAY)));
  if (!*array) return TK_NO_MEMORY;
  **array = ITEM_LIST_ARRAY{*array, nullptr, 0};
  return 0;
}

int DestroyItemListArray(ItemListArray *array) {
  if (!array) return 0;
  ItemListArray a = *array;
  *array = nullptr;
  if (!Valid(a)) return 0;
  for (unsigned int i = 0; i < a->count; ++i) DestroyItemListObject(&a->lists[i]);
  FreeArray(a->lists, a->count);
  T_SafeFree(reinterpret_cast<POINTER>(a), sizeof(ITEM_LIST_ARRAY));
  return 0;
}

int IsItemListArray(ItemListArray array) { return Valid(array) ? 0 : TK_BAD_OBJECT; }

int GetItemListObjectCount(unsigned int *count, ItemListArray array) {
  if (!Valid(array)) return TK_BAD_OBJECT;
  if (count) *count = array->count;
  return 0;
}

int GetItemListFromItemListArray(ItemListObject *list, ItemListArray array, unsigned int index) {
  if (list) *list = nullptr;
  if (!Valid(array)) return TK_BAD_OBJECT;
  if (index >= array->count) return TK_INDEX_RANGE;
  if (list) *list = array->lists[index];
  return 0;
}

int AddItemListObject(unsigned int *index, ItemListArray array, ItemListObject list) {
  if (!Valid(array) || !Valid(list)) return TK_BAD_OBJECT;
  if (array->count == UINT_MAX) return TK_NO_MEMORY;
  ItemListObject copy = nullptr;
  int status = CloneList(&copy, list);
  if (status) return status;
  // The array owns the clone only once it has a slot for it; until then a failure must destroy the
  // clone here.
  ItemListObject *fresh = ResizedCopy(array->lists, array->count, array->count + 1, UINT_MAX);
  if (!fresh) {
    DestroyItemListObject(&copy);
    return TK_NO_MEMORY;
  }
  fresh[array->count] = copy;
  FreeArray(array->lists, array->count);
  array->lists = fresh;
  if (index) *index = array->count;
  ++array->count;
  return 0;
}

int SetItemListArrayItem(ItemListArray array, ItemListObject list, unsigned int index) {
  if (!Valid(array) || !Valid(list)) return TK_BAD_OBJECT;
  if (index >= array->count) return TK_INDEX_RANGE;
  ItemListObject copy = nullptr;
  // Cloned before the old entry is destroyed, so list may be that very entry.
  int status = CloneList(&copy, list);
  if (status) return status;
  DestroyItemListObject(&array->lists[index]);
  array->lists[index] = copy;
  return 0;
}

int DeleteItemListFromItemListArray(ItemListArray array, unsigned int index) {
  if (!Valid(array)) return TK_BAD_OBJECT;
  if (index >= array->count) return TK_INDEX_RANGE;
  unsigned int newCount = array->count - 1;
  ItemListObject *fresh = ResizedCopy(array->lists, array->count, newCount, index);
  if (newCount && !fresh) return TK_NO_MEMORY;
  // Clears the slot in the old array only; fresh was built without it.
  DestroyItemListObject(&array->lists[index]);
  FreeArray(array->lists, array->count);
  array->lists = fresh;
  array->count = newCount;
  return 0;
}
