/*
 * Keeps a list's entries in one array that grows by a slot per append, while the memory object
 * underneath owns both that array and the listed children. The calls that read or change entries
 * first fetch the body through one lookup with the caller's typeFunc, and a failed lookup comes
 * back as TK_BAD_OBJECT. Appending makes the object a child before it is entered, and deleting
 * destroys the child before its slot is closed.
 */
#include "toolkit/objects/objlist.h"

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"

namespace {

OBJECT_LIST_BODY *ObjectListBody(ObjectListObject list, FINALIZE_FUNC typeFunc) {
  POINTER body = nullptr;
  if (GetMemoryValue(&body, list, typeFunc)) return nullptr;
  return reinterpret_cast<OBJECT_LIST_BODY *>(body);
}

}  // namespace

int CreateObjectListObject(ObjectListObject *handle, FINALIZE_FUNC typeFunc) {
  // The body is just OBJECT_LIST_BODY, so a kind with a longer body cannot be created through this
  // call.
  return CreateMemoryObject(handle, nullptr, sizeof(OBJECT_LIST_BODY), typeFunc);
}

int DestroyObjectListObject(ObjectListObject *handle) { return DestroyMemoryObject(handle); }

int ResetObjectListObject(ObjectListObject list) {
  // Without a type function this checks only that the handle points to itself, not which kind it
  // is.
  if (!list || list->self != list) return TK_BAD_OBJECT;
  ResetMemoryObject(list);
  return 0;
}

int GetObjectListCount(unsigned int *count, ObjectListObject list, FINALIZE_FUNC typeFunc) {
  OBJECT_LIST_BODY *body = ObjectListBody(list, typeFunc);
  if (!body) return TK_BAD_OBJECT;
  if (count) *count = body->count;
  return 0;
}

int GetObjectListEntry(MemoryObject *child, UINT4 *flags, ObjectListObject list,
                       unsigned int index, FINALIZE_FUNC typeFunc) {
  // Cleared before the checks, so a failed call leaves null here; flags stays untouched on
  // failure.
  if (child) *child = nullptr;
  OBJECT_LIST_BODY *body = ObjectListBody(list, typeFunc);
  if (!body) return TK_BAD_OBJECT;
  if (index >= body->count) return TK_INDEX_RANGE;
  if (child) *child = body->entries[index].object;
  if (flags) *flags = body->entries[index].flags;
  return 0;
}

int AdoptObjectIntoObjectList(unsigned int *index, MemoryObject *child, UINT4 flags,
                              ObjectListObject list, FINALIZE_FUNC typeFunc) {
  int status = MemoryAdoptChild(child, list);
  if (status) return status;
  OBJECT_LIST_BODY *body = ObjectListBody(list, typeFunc);
  status = body ? 0 : TK_BAD_OBJECT;
  if (!status) {
    POINTER array = reinterpret_cast<POINTER>(body->entries);
    status = MemorySafeRealloc(&array, (body->count + 1) * sizeof(OBJECT_LIST_ENTRY), list);
    if (!status) body->entries = reinterpret_cast<OBJECT_LIST_ENTRY *>(array);
  }
  if (status) {
    // The child already belongs to the list but has no entry, so it is destroyed here; count and
    // the existing entries are unchanged.
    DestroyMemoryChild(child, list);
    return status;
  }
  body->entries[body->count] = OBJECT_LIST_ENTRY{*child, flags};
  if (index) *index = body->count;
  ++body->count;
  return 0;
}

int DeleteObjectListEntry(ObjectListObject list, unsigned int index, FINALIZE_FUNC typeFunc) {
  OBJECT_LIST_BODY *body = ObjectListBody(list, typeFunc);
  if (!body) return TK_BAD_OBJECT;
  if (index >= body->count) return TK_INDEX_RANGE;
  MemoryObject child = body->entries[index].object;
  DestroyMemoryChild(&child, list);
  // Deleting index 1 of 4 moves 4 - 1 - 1 = 2 entries; deleting the last moves none. The array
  // keeps its size.
  T_memmove(reinterpret_cast<POINTER>(&body->entries[index]),
            reinterpret_cast<CPOINTER>(&body->entries[index + 1]),
            (body->count - index - 1) * sizeof(OBJECT_LIST_ENTRY));
  --body->count;
  body->entries[body->count] = OBJECT_LIST_ENTRY{nullptr, 0};
  return 0;
}
