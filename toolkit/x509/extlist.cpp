// Extensions lists: membership, lookups by OID and the Extensions DER.
#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/extlist.h"

namespace {

int Body(EXTENSIONS_LIST_BODY **body, ExtensionsListObject list) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), list, FinalizeExtensionsListObject);
}

void DropDER(EXTENSIONS_LIST_BODY *body, ExtensionsListObject list) {
  MemoryFree(&body->der.data, list);
  body->der.len = 0;
}

bool SameOID(const ITEM &a, const ITEM &b) {
  return a.len == b.len && (a.len == 0 || T_memcmp(a.data, b.data, a.len) == 0);
}

int Find(ExtensionObject *ext, unsigned int *index, const ITEM *oid,
         const EXTENSIONS_LIST_BODY *body) {
  if (!oid) return TK_NULL_ARGUMENT;
  for (unsigned int i = 0; i < body->count; ++i) {
    ITEM memberOid;
    int status = GetExtensionParts(nullptr, &memberOid, nullptr, body->extensions[i]);
    if (status) return status;
    if (SameOID(memberOid, *oid)) {
      if (ext) *ext = body->extensions[i];
      if (index) *index = i;
      return 0;
    }
  }
  return TK_NOT_FOUND;
}

template <int (*Set)(ExtensionsListObject, const ITEM *)>
int CreateFrom(ExtensionsListObject *handle, const ITEM *ber) {
  if (!handle) return TK_NULL_ARGUMENT;
  int status = CreateExtensionsListObject(handle);
  if (status) return status;
  if (ber && ber->len) {
    if ((status = Set(*handle, ber))) DestroyExtensionsListObject(handle);
  }
  return status;
}

template <int (*Set)(ExtensionsListObject, const ITEM *)>
int CreateChildFrom(ExtensionsListObject *handle, const ITEM *ber, MemoryObject parent) {
  int status = CreateFrom<Set>(handle, ber);
  if (status) return status;
  if ((status = MemoryAdoptChild(handle, parent))) *handle = nullptr;
  return status;
}

}  // namespace

// extensions [3] EXPLICIT Extensions OPTIONAL           (RFC 5280 4.1)
// Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension
const ASN_TEMPLATE EXTENSIONS_TEMPLATE[] = {
    {0x2A3, nullptr, nullptr, 0, "extensions"},
    {0x430, nullptr, nullptr, 0, "Extensions"},
    {0x102, BERAddExtension, nullptr, 1, "Extension"},
};

void FinalizeExtensionsListObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_EXTENSIONS_LIST;
}

int CreateExtensionsListObject(ExtensionsListObject *handle) {
  return CreateMemoryObject(handle, nullptr, sizeof(EXTENSIONS_LIST_BODY),
                            FinalizeExtensionsListObject);
}

int ResetExtensionsListObject(ExtensionsListObject list) {
  EXTENSIONS_LIST_BODY *body;
  int status = Body(&body, list);
  if (status) return status;
  ResetMemoryObject(list);
  return 0;
}

int DestroyExtensionsListObject(ExtensionsListObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  EXTENSIONS_LIST_BODY *body;
  int status = Body(&body, *handle);
  if (status) return status;
  return DestroyMemoryObject(handle);
}

int AddExtensionObject(ExtensionsListObject list, unsigned int *index, ExtensionObject ext) {
  EXTENSIONS_LIST_BODY *body;
  int status = Body(&body, list);
  if (status) return status;
  ITEM value, oid;
  UINT4 critical;
  if ((status = GetExtensionParts(&value, &oid, &critical, ext))) return status;
  // Anything but "not listed" (a member that cannot be read too) refuses the add.
  if (Find(nullptr, nullptr, &oid, body) != TK_NOT_FOUND) return TK_DUPLICATE_EXTENSION;
  DropDER(body, list);

  ExtensionObject copy = nullptr;
  if ((status = CreateExtensionObject(&copy))) return status;
  if ((status = MemoryAdoptChild(&copy, list))) return status;
  POINTER grown = reinterpret_cast<POINTER>(body->extensions);
  if ((status = SetExtensionParts(copy, &value, &oid, critical)) ||
      (status = MemoryRealloc(&grown, (body->count + 1) * sizeof(ExtensionObject), list))) {
    DestroyMemoryChild(&copy, list);
    return status;
  }
  body->extensions = reinterpret_cast<ExtensionObject *>(grown);
  body->extensions[body->count] = copy;
  if (index) *index = body->count;
  body->count++;
  if (critical) body->criticalCount++;
  return 0;
}

int GetExtensionsListCount(unsigned int *count, ExtensionsListObject list) {
  EXTENSIONS_LIST_BODY *body;
  int status = Body(&body, list);
  if (status) return status;
  if (!count) return TK_NULL_ARGUMENT;
  *count = body->count;
  return 0;
}

int GetExtensionObject(ExtensionObject *ext, ExtensionsListObject list, unsigned int index) {
  EXTENSIONS_LIST_BODY *body;
  int status = Body(&body, list);
  if (status) return status;
  if (!ext) return TK_NULL_ARGUMENT;
  if (index >= body->count) return TK_INDEX_RANGE;
  *ext = body->extensions[index];
  return 0;
}

int GetCriticalExtensionsCount(unsigned int *count, ExtensionsListObject list) {
  if (!count) return TK_NULL_ARGUMENT;
  *count = 0;
  if (!list) return 0;
  EXTENSIONS_LIST_BODY *body;
  if (Body(&body, list)) return TK_BAD_EXTENSIONS_LIST;
  *count = body->criticalCount;
  return 0;
}

int FindExtensionObjectByOID(ExtensionObject *ext, unsigned int *index, const ITEM *oid,
                             ExtensionsListObject list) {
  EXTENSIONS_LIST_BODY *body;
  int status = Body(&body, list);
  if (status) return status;
  return Find(ext, index, oid, body);
}

int FindExtensionByOID(ExtensionObject *ext, ExtensionsListObject list, const ITEM *oid) {
  if (!ext) return TK_NULL_ARGUMENT;
  *ext = nullptr;
  return FindExtensionObjectByOID(ext, nullptr, oid, list);
}

int GetExtensionByTypeFromExtensionsList(ExtensionObject *ext, ExtensionsListObject list,
                                         const ITEM *oid) {
  return FindExtensionObjectByOID(ext, nullptr, oid, list);
}

int DeleteExtensionObjectByOID(ExtensionsListObject list, const ITEM *oid) {
  EXTENSIONS_LIST_BODY *body;
  int status = Body(&body, list);
  if (status) return status;
  ExtensionObject ext = nullptr;
  unsigned int index = 0;
  status = Find(&ext, &index, oid, body);
  if (status == TK_NOT_FOUND) return 0;
  if (status) return status;
  UINT4 critical = 0;
  GetExtensionParts(nullptr, nullptr, &critical, ext);
  DestroyMemoryChild(&ext, list);
  for (unsigned int i = index + 1; i < body->count; ++i)
    body->extensions[i - 1] = body->extensions[i];
  body->count--;
  if (critical && body->criticalCount) body->criticalCount--;
  DropDER(body, list);
  return 0;
}

int GetExtensionsDERExplicit3(ITEM *der, ExtensionsListObject list) {
  EXTENSIONS_LIST_BODY *body;
  int status = Body(&body, list);
  if (status) return status;
  if (!der) return TK_NULL_ARGUMENT;
  der->data = nullptr;
  der->len = 0;
  if (body->count == 0 && !body->der.data) return 0;
  if (!body->der.data) {
    unsigned char *members = nullptr;
    unsigned int total = 0;
    for (unsigned int i = 0; i < body->count && !status; ++i) {
      ITEM one;
      if ((status = GetExtensionDER(&one, body->extensions[i]))) break;
      if (total + one.len < total) {
        status = TK_BAD_ARGUMENT;
        break;
      }
      POINTER grown = T_realloc(members, total + one.len);
      if (!grown) {
        status = TK_NO_MEMORY;
        break;
      }
      members = grown;
      T_memcpy(members + total, one.data, one.len);
      total += one.len;
    }
    ITEM sequence = {nullptr, 0}, wrapped = {nullptr, 0};
    if (!status) status = T_BEREncodeAnyAlloc(&sequence, members, total, 0x30);
    T_free(members);
    if (!status) status = T_BEREncodeAnyAlloc(&wrapped, sequence.data, sequence.len, 0xA3);
    T_free(sequence.data);
    if (status) return status;
    POINTER block = wrapped.data;
    if ((status = MemoryAdoptData(&block, wrapped.len, list))) return status;
    body->der.data = block;
    body->der.len = wrapped.len;
  }
  *der = body->der;
  return 0;
}

int GetExtensionsDER(ITEM *der, ExtensionsListObject list) {
  if (!der) return TK_NULL_ARGUMENT;
  der->data = nullptr;
  der->len = 0;
  ITEM wrapped;
  int status = GetExtensionsDERExplicit3(&wrapped, list);
  if (status) return status;
  if (wrapped.len == 0) return 0;
  return T_BERDecodeAny(der, 0xA3, &wrapped);
}

// One member of EXTENSIONS_TEMPLATE: through a scratch extension object, so
// the list's own duplicate check applies to decoded lists as well.
int BERAddExtension(ASN_DECODE_RECORD *record, void *list) {
  ExtensionObject scratch = nullptr;
  int status = CreateExtensionObject(&scratch);
  if (status) return status;
  if (!(status = SetExtensionBER(scratch, &record->element)))
    status = AddExtensionObject(static_cast<ExtensionsListObject>(list), nullptr, scratch);
  DestroyExtensionObject(&scratch);
  return status;
}

namespace {

// The [3] EXPLICIT Extensions element, or (contents) the Extensions SEQUENCE
// it wraps, brought to DER in the list's own block and read into the list.
int SetExtensions(ExtensionsListObject list, const ITEM *ber, bool contents) {
  EXTENSIONS_LIST_BODY *body;
  int status = Body(&body, list);
  if (status) return status;
  if (!ber) return TK_NULL_ARGUMENT;
  if (ber->len == 0) {
    ResetMemoryObject(list);
    return 0;
  }
  if (!ber->data) return TK_NULL_ARGUMENT;
  void *recodeSlots[2] = {nullptr, nullptr};
  ITEM der = {nullptr, 0};
  status = contents ? T_BERRecodeContentsAlloc(&der, EXTENSIONS_TEMPLATE, recodeSlots, ber)
                    : T_BERRecodeAlloc(&der, EXTENSIONS_TEMPLATE, recodeSlots, ber->data, ber->len);
  if (status) return status;
  ResetMemoryObject(list);
  POINTER block = der.data;
  if ((status = MemoryAdoptData(&block, der.len, list))) return status;
  void *slots[2] = {nullptr, list};
  if ((status = T_BERDecode(nullptr, EXTENSIONS_TEMPLATE, slots, block, der.len))) return status;
  body->der.data = block;
  body->der.len = der.len;
  return 0;
}

}  // namespace

int SetExtensionsBERExplicit3(ExtensionsListObject list, const ITEM *ber) {
  return SetExtensions(list, ber, false);
}

int SetExtensionsBER(ExtensionsListObject list, const ITEM *ber) {
  return SetExtensions(list, ber, true);
}

int CreateExtensionsListFromBERExplicit3(ExtensionsListObject *handle, const ITEM *ber) {
  return CreateFrom<SetExtensionsBERExplicit3>(handle, ber);
}

int CreateExtensionsListFromBER(ExtensionsListObject *handle, const ITEM *ber) {
  return CreateFrom<SetExtensionsBER>(handle, ber);
}

int CreateChildExtensionsListFromBERExplicit3(ExtensionsListObject *handle, const ITEM *ber,
                                              MemoryObject parent) {
  return CreateChildFrom<SetExtensionsBERExplicit3>(handle, ber, parent);
}

int CreateChildExtensionsListFromBER(ExtensionsListObject *handle, const ITEM *ber,
                                     MemoryObject parent) {
  return CreateChildFrom<SetExtensionsBER>(handle, ber, parent);
}
