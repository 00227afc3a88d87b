// List objects: memory objects without type function holding entries of
// {data, length, flags}. Data is either copied into a block of the list or
// only referenced (the caller keeps it alive).
#pragma once

#include "toolkit/objects/memobj.h"

typedef struct {
  POINTER data;
  unsigned int len;
  UINT4 flags;
} LIST_ENTRY;

// The entry array is a data block of the list.
typedef struct {
  unsigned int count;
  LIST_ENTRY *entries;
} LIST_BODY;

typedef MemoryObject ListObject;

int CreateListObject(ListObject *handle);
int DestroyListObject(ListObject *handle);
int GetListCount(unsigned int *count, ListObject list);
// Copies the data into the list.
int AddListDataAndFlags(ListObject list, const void *data, unsigned int len, UINT4 flags);
// Stores the pointer itself; the data must outlive the list.
int AddListDataPointerAndFlags(ListObject list, POINTER data, unsigned int len, UINT4 flags);
// Views of an entry (owned by the list or by whoever added the pointer).
// flags may be null. 285 for an index at or past the count.
int GetListEntry(ITEM *entry, UINT4 *flags, unsigned int index, ListObject list);
// The last entry; 289 when the list is empty.
int GetListDataAndFlags(POINTER *data, unsigned int *len, UINT4 *flags, ListObject list);
