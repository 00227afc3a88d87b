// Item lists (ITEM_LIST_RECORD, distinct from the decoded ITEM_LIST of the
// BER handlers): plain heap records (not memory objects) holding private copies
// of byte strings, and arrays of item lists. A handle is valid exactly when
// its self word equals its address. Used by the HSM key access.
#pragma once

#include "common/ttypes.h"

typedef struct ITEM_LIST_RECORD {
  struct ITEM_LIST_RECORD *self;
  ITEM *items;  // each item's bytes are the list's own copy
  unsigned int count;
} ITEM_LIST_RECORD;
typedef ITEM_LIST_RECORD *ItemListObject;

typedef struct ITEM_LIST_ARRAY {
  struct ITEM_LIST_ARRAY *self;
  ItemListObject *lists;  // owned
  unsigned int count;
} ITEM_LIST_ARRAY;
typedef ITEM_LIST_ARRAY *ItemListArray;

int CreateItemListObject(ItemListObject *list);
// Wipes every copy; always clears *list.
int DestroyItemListObject(ItemListObject *list);
int IsItemListObject(ItemListObject list);  // 0 valid, else 290
int GetItemListCount(unsigned int *count, ItemListObject list);
// Appends a copy of the bytes; index may be null.
int AddItemToList(unsigned int *index, ItemListObject list, const ITEM *item);
// A view of the list's copy, valid until the entry changes.
int GetItemFromListByIndex(ITEM *item, ItemListObject list, unsigned int index);
int SetItemListItem(ItemListObject list, const ITEM *item, unsigned int index);
int DeleteItemFromList(ItemListObject list, unsigned int index);
// Appends copies of all source entries in order.
int CopyItemListObject(ItemListObject destination, ItemListObject source);

int CreateItemListArray(ItemListArray *array);
int DestroyItemListArray(ItemListArray *array);
int IsItemListArray(ItemListArray array);  // 0 valid, else 290
int GetItemListObjectCount(unsigned int *count, ItemListArray array);
// The list is owned by the array.
int GetItemListFromItemListArray(ItemListObject *list, ItemListArray array, unsigned int index);
// Appends (or replaces with) a copy of the given list.
int AddItemListObject(unsigned int *index, ItemListArray array, ItemListObject list);
int SetItemListArrayItem(ItemListArray array, ItemListObject list, unsigned int index);
int DeleteItemListFromItemListArray(ItemListArray array, unsigned int index);
