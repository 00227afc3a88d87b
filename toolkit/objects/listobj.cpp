/*
 * Keeps a growable array of entries inside a memory object, which owns the array and the copied
 * data as its blocks. Both ways of adding end in Append and differ only in who owns the bytes, so
 * destroying the list frees copies but leaves referenced data alone.
 */
#include "toolkit/objects/listobj.h"

#include "toolkit/objects/tkerrors.h"

namespace {

LIST_BODY *ListBody(ListObject list) {
  POINTER body = nullptr;
  // The null type function matches only objects created without one, so other kinds of handle are
  // refused.
  if (GetMemoryValue(&body, list, nullptr)) return nullptr;
  return reinterpret_cast<LIST_BODY *>(body);
}

int Append(ListObject list, LIST_BODY *body, POINTER data, unsigned int len, UINT4 flags) {
  POINTER array = reinterpret_cast<POINTER>(body->entries);
  // A null array, as in a new list, is allocated here. On failure the old array and count still
  // stand.
  int status = MemoryRealloc(&array, (body->count + 1) * sizeof(LIST_ENTRY), list);
  if (status) return status;
  body->entries = reinterpret_cast<LIST_ENTRY *>(array);
  body->entries[body->count] = LIST_ENTRY{data, len, flags};
  ++body->count;
  return 0;
}

}  // namespace

int CreateListObject(ListObject *handle) {
  return CreateMemoryObject(handle, nullptr, sizeof(LIST_BODY), nullptr);
}

int DestroyListObject(ListObject *handle) { return DestroyMemoryObject(handle); }

int GetListCount(unsigned int *count, ListObject list) {
  LIST_BODY *body = ListBody(list);
  if (!body) return TK_NOT_LIST;
  if (count) *count = body->count;
  return 0;
}

int AddListDataAndFlags(ListObject list, const void *data, unsigned int len, UINT4 flags) {
  LIST_BODY *body = ListBody(list);
  if (!body) return TK_NOT_LIST;
  POINTER copy = nullptr;
  int status = MemoryAllocAndCopy(&copy, data, len, list);
  if (status) return status;
  status = Append(list, body, copy, len, flags);
  // No entry refers to the copy yet, so it is released now instead of staying with the list until
  // its destruction.
  if (status) MemoryFree(&copy, list);
  return status;
}

int AddListDataPointerAndFlags(ListObject list, POINTER data, unsigned int len, UINT4 flags) {
  LIST_BODY *body = ListBody(list);
  if (!body) return TK_NOT_LIST;
  return Append(list, body, data, len, flags);
}

int GetListEntry(ITEM *entry, UINT4 *flags, unsigned int index, ListObject list) {
  LIST_BODY *body = ListBody(list);
  if (!body) return TK_NOT_LIST;
  if (index >= body->count) return TK_INDEX_RANGE;
  if (entry) *entry = ITEM{body->entries[index].data, body->entries[index].len};
  if (flags) *flags = body->entries[index].flags;
  return 0;
}

int GetListDataAndFlags(POINTER *data, unsigned int *len, UINT4 *flags, ListObject list) {
  LIST_BODY *body = ListBody(list);
  // The empty case must be caught here, or count - 1 would wrap.
  if (!body || body->count == 0) return TK_NOT_LIST;
  const LIST_ENTRY &last = body->entries[body->count - 1];
  if (data) *data = last.data;
  if (len) *len = last.len;
  if (flags) *flags = last.flags;
  return 0;
}
