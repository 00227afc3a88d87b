// GeneralizedTime-valued attributes (dateOfBirth and the like).
#include "common/tmem.h"
#include "toolkit/names/attrlist.h"
#include "toolkit/names/gtime.h"
#include "toolkit/objects/templateglue.h"

// Reads and replaces a GeneralizedTime attribute through GENERALIZED_TIME_TEMPLATE, keeping the
// decoded record in the value entry's cache so that later reads skip the decoding.
int GetGeneralizedTimeAttribute(GTIME **time, AttributesObject obj, const unsigned char *oid,
                                unsigned int oidLen, ERROR_CTX *ctx) {
  if (!time) return TK_NULL_ARGUMENT;
  ATTRIBUTE_VALUE_ENTRY *entry;
  if (int rc = GetSingleAttributeValueEntry(&entry, obj, oid, oidLen, ctx)) return rc;
  if (!entry->cache) {
    GTIME t{};
    void *slots[2] = {nullptr, &t};
    if (int rc = T_BERDecode(nullptr, GENERALIZED_TIME_TEMPLATE, slots, entry->der, entry->len))
      return rc;
    ATTRIBUTES_LIST_BODY *lb;
    MemoryObject list;
    if (int rc = GetAttributeList(&lb, &list, obj, 0, 0, ctx)) return rc;
    POINTER block;
    // The block is allocated from the attribute list, so the pointer handed out belongs to that
    // list and the caller must not free it.
    if (int rc = MemoryAllocAndCopy(&block, &t, sizeof t, list)) return rc;
    entry->cache = block;
  }
  *time = static_cast<GTIME *>(entry->cache);
  return IsEmptyGTime(*time) ? TK_BAD_STRING_CHARS : 0;
}

int SetGeneralizedTimeAttribute(AttributesObject obj, const GTIME *time,
                                const unsigned char *oid, unsigned int oidLen, ERROR_CTX *ctx) {
  if (!time || IsEmptyGTime(time)) return TK_BAD_STRING_CHARS;
  GTIME t = *time;
  void *slots[2] = {nullptr, &t};
  ITEM der{};
  // Encoding comes before the delete, so a time that cannot be formatted leaves the existing
  // values in place.
  if (int rc = T_BEREncodeAlloc(&der, GENERALIZED_TIME_TEMPLATE, slots)) return rc;
  int rc = DeleteAttributeType(obj, oid, oidLen, ctx);
  if (!rc) rc = AddAttributeValueBER(obj, oid, oidLen, der.data, der.len, ctx);
  T_SafeFree(der.data, der.len);
  return rc;
}
