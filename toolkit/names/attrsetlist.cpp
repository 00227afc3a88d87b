// Lists of attributes objects.
#include "toolkit/names/attrsetlist.h"

// Keeps attributes objects in a generic object list, forwarding each call to the object-list layer
// with a null error context. Adding from BER is the one operation with steps of its own: a fresh
// object is created and filled first, and only a successfully decoded one is handed to the list.
int CreateAttributesListObject(AttributesListObject *handle) {
  return CreateObjectListObject(handle, nullptr);
}

int GetAttributesListCount(unsigned int *count, AttributesListObject list) {
  return GetObjectListCount(count, list, nullptr);
}

int GetAttributesListAttributes(AttributesObject *attributes, UINT4 *flags,
                                AttributesListObject list, unsigned int index) {
  return GetObjectListEntry(attributes, flags, list, index, nullptr);
}

int AddAttributesListAttributesBER(unsigned int *index, AttributesListObject list,
                                   const ITEM *ber, UINT4 flags, ERROR_CTX *errorCtx) {
  if (!ber || !ber->data) return TK_NULL_ARGUMENT;
  AttributesObject attributes = nullptr;
  int status = CreateAttributesObject(&attributes);
  if (status) return status;
  // Until adoption the new object belongs to this function, so a failed decode has to destroy it
  // here; the list has not been touched yet.
  if ((status = SetAttributesBER(attributes, ber->data, ber->len, errorCtx))) {
    DestroyAttributesObject(&attributes);
    return status;
  }
  // Adoption consumes the object on failure too.
  return AdoptObjectIntoObjectList(index, &attributes, flags, list, nullptr);
}

int DeleteAttributesListAttributes(AttributesListObject list, unsigned int index) {
  return DeleteObjectListEntry(list, index, nullptr);
}

int DestroyAttributesListObject(AttributesListObject *handle) {
  return DestroyObjectListObject(handle);
}
