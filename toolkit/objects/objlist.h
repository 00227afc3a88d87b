// Object lists: memory objects whose entries are {child object, flags}. Every
// listed object is a child of the list and dies with it. Kinds that extend a
// list (sets) begin their body with OBJECT_LIST_BODY and pass their own type
// function to every accessor.
#pragma once

#include "toolkit/objects/memobj.h"

typedef struct {
  MemoryObject object;
  UINT4 flags;
} OBJECT_LIST_ENTRY;

// The entry array is a data block of the list.
typedef struct {
  unsigned int count;
  OBJECT_LIST_ENTRY *entries;
} OBJECT_LIST_BODY;

typedef MemoryObject ObjectListObject;

int CreateObjectListObject(ObjectListObject *handle, FINALIZE_FUNC typeFunc);
int DestroyObjectListObject(ObjectListObject *handle);
int ResetObjectListObject(ObjectListObject list);
int GetObjectListCount(unsigned int *count, ObjectListObject list, FINALIZE_FUNC typeFunc);
// child (owned by the list) and flags may be null.
int GetObjectListEntry(MemoryObject *child, UINT4 *flags, ObjectListObject list,
                       unsigned int index, FINALIZE_FUNC typeFunc);
// Adopts *child into the list and appends it; consumed on failure too.
int AdoptObjectIntoObjectList(unsigned int *index, MemoryObject *child, UINT4 flags,
                              ObjectListObject list, FINALIZE_FUNC typeFunc);
// Destroys the entry's object; later entries move down by one.
int DeleteObjectListEntry(ObjectListObject list, unsigned int index, FINALIZE_FUNC typeFunc);
