// Name lists: object lists whose children are name objects.
#include "toolkit/names/name.h"

// Thin layer over the generic object list that makes its children names. The create, add, count,
// get and delete calls all pass this one finalizer, so they must keep naming the same function; it
// reports the name-list type id when given a place for it.
void FinalizeNameListObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_NAME_LIST;
}

int CreateNameListObject(NameListObject *handle) {
  return CreateObjectListObject(handle, FinalizeNameListObject);
}

int AddNameListNameBER(unsigned int *index, NameListObject list, const unsigned char *ber,
                       unsigned int len, ERROR_CTX *ctx) {
  NameObject name = nullptr;
  if (int rc = CreateNameObject(&name)) return rc;
  if (int rc = SetNameBER(name, ber, len, ctx)) {
    // A name whose BER is refused has not reached the list yet, so it is destroyed here and the
    // list stays unchanged.
    DestroyNameObject(&name);
    return rc;
  }
  return AdoptObjectIntoObjectList(index, &name, 0, list, FinalizeNameListObject);
}

int GetNameListCount(unsigned int *count, NameListObject list) {
  return GetObjectListCount(count, list, FinalizeNameListObject);
}

int GetNameListEntry(NameObject *name, NameListObject list, unsigned int index) {
  return GetObjectListEntry(name, nullptr, list, index, FinalizeNameListObject);
}

int DeleteNameListEntry(NameListObject list, unsigned int index) {
  return DeleteObjectListEntry(list, index, FinalizeNameListObject);
}

int ResetNameListObject(NameListObject list) { return ResetObjectListObject(list); }

int DestroyNameListObject(NameListObject *handle) { return DestroyObjectListObject(handle); }
