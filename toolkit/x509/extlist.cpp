// Extensions lists: membership, lookups by OID and the Extensions DER.
#include "common/tmem.h"
#include "platform/asn1/reader.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/sharedbytes.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/extlist.h"

namespace {

int Body(EXTENSIONS_LIST_BODY **body, ExtensionsListObject list) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), list, FinalizeExtensionsListObject);
}

// A held encoding goes with the list's hold (a child, released by the reset).
void FreeUnsplit(EXTENSIONS_LIST_BODY *body) {
  if (!body->unsplitHeld) T_SafeFree(body->unsplit.data, body->unsplit.len);
  body->unsplit = ITEM{nullptr, 0};
  body->unsplitPlain = 0;
  body->unsplitHeld = 0;
}

// DER a list is to keep: a T_malloc block it takes over, or (with hold)
// bytes of a shared block it holds where they lie.
struct ListDER {
  ITEM bytes{nullptr, 0};
  SHARED_HOLD *hold = nullptr;
};

// The bytes as DER to keep: held where they lie when they are large and
// shared, else copied.
int HeldOrCopied(ListDER *der, ITEM bytes) {
  *der = ListDER{};
  if ((der->hold = HoldSharedBytes(bytes.data, bytes.len))) {
    der->bytes = bytes;
    return 0;
  }
  return T_ItemAllocAndCopy(&der->bytes, &bytes);
}

// Lets go of DER that was not kept.
void Drop(ListDER *der) {
  if (der->hold) {
    ReleaseSharedHold(&der->hold);
  } else {
    T_SafeFree(der->bytes.data, der->bytes.len);
  }
  der->bytes = ITEM{nullptr, 0};
}

// The list keeps the DER (consumed whatever the answer), after its reset;
// *kept is where the bytes lie.
int Keep(POINTER *kept, ExtensionsListObject list, ListDER *der) {
  POINTER block = der->bytes.data;
  const unsigned int len = der->bytes.len;
  der->bytes = ITEM{nullptr, 0};
  *kept = nullptr;
  if (der->hold) {
    if (int status = MemoryKeepHold(&der->hold, list)) return status;
  } else if (int status = MemoryAdoptData(&block, len, list)) {
    return status;
  }
  *kept = block;
  return 0;
}

// Resets the list, then keeps a [3]-wrapped DER (consumed whatever the
// answer) as its cached DER and reads the members.
int AdoptExtensionsDER(ExtensionsListObject list, EXTENSIONS_LIST_BODY *body, ListDER *der) {
  ResetMemoryObject(list);
  const unsigned int len = der->bytes.len;
  POINTER block = nullptr;
  int status = Keep(&block, list, der);
  if (status) return status;
  void *slots[2] = {nullptr, list};
  if ((status = T_BERDecode(nullptr, EXTENSIONS_TEMPLATE, slots, block, len))) return status;
  body->der.data = block;
  body->der.len = len;
  return 0;
}

// Members a list read in one walk may have; longer lists take the general
// road.
constexpr unsigned int kUsualMembers = 24;

int AddReadMember(ExtensionsListObject list, EXTENSIONS_LIST_BODY *body, EXTENSION_PARTS parts,
                  UINT2 critical);
int CheckReadMember(const EXTENSION_PARTS &parts);
int AppendMember(ExtensionsListObject list, EXTENSIONS_LIST_BODY *body,
                 const EXTENSION_PARTS &parts, bool make, unsigned int *index);

// A [3] { SEQUENCE OF Extension } block every extension of which has the
// usual shape: read in one walk of the bounded reader whose DER headers
// (every header of the block is read) are also its DER check, then taken
// over as AdoptExtensionsDER takes a block. False, with the block left to
// the caller, for any other block: the general road then answers as before.
bool AdoptUsualExtensionsDER(int *status, ExtensionsListObject list, EXTENSIONS_LIST_BODY *body,
                             ListDER *der) {
  constexpr asn1::Form kDer = asn1::Form::kDer;
  asn1::Reader in(der->bytes.data, der->bytes.len), wrapper, sequence, member;
  ASN_HEADER h;
  if (asn1::ReadElement(&in, &wrapper, &h, 0, kDer) || !in.empty() || h.identifier != 0xA3)
    return false;
  asn1::Reader inner = asn1::ContentsOf(wrapper, h);
  if (asn1::ReadElement(&inner, &sequence, &h, 1, kDer) || !inner.empty() ||
      h.identifier != 0x30)
    return false;
  asn1::Reader members = asn1::ContentsOf(sequence, h);
  EXTENSION_PARTS parts[kUsualMembers];
  UINT2 critical[kUsualMembers];
  unsigned int count = 0;
  while (!members.empty()) {
    if (count == kUsualMembers || asn1::ReadElement(&members, &member, &h, 2, kDer)) return false;
    const ITEM element = {const_cast<unsigned char *>(member.data()),
                          static_cast<unsigned int>(member.size())};
    if (!ReadUsualExtensionDER(&parts[count].value, &parts[count].oid, &critical[count], &element))
      return false;
    ++count;
  }
  ResetMemoryObject(list);
  const unsigned int len = der->bytes.len;
  POINTER block = nullptr;
  if ((*status = Keep(&block, list, der))) return true;
  // AddReadMember's checks, member by member in order, on the parts at hand
  // (no lookup through the growing list); then the members go in as read.
  for (unsigned int i = 0; i < count; ++i) {
    if ((*status = CheckReadMember(parts[i]))) return true;
    for (unsigned int j = 0; j < i; ++j) {
      if (SameBytes(parts[j].oid, parts[i].oid)) {
        *status = TK_DUPLICATE_EXTENSION;
        return true;
      }
    }
  }
  for (unsigned int i = 0; i < count; ++i) {
    parts[i].critical = critical[i] ? 1 : 0;
    if ((*status = AppendMember(list, body, parts[i], false, nullptr))) return true;
  }
  body->der.data = block;
  body->der.len = len;
  return true;
}

// Takes a deferred list apart; an encoding already in DER form is read as it
// is. A failure leaves the list empty with the failure's code, which every
// later call answers.
int Split(ExtensionsListObject list, EXTENSIONS_LIST_BODY *body) {
  if (body->splitStatus) return static_cast<int>(body->splitStatus);
  if (!body->unsplit.data) return 0;
  ListDER raw;
  raw.bytes = body->unsplit;
  const UINT4 plain = body->unsplitPlain;
  const UINT4 held = body->unsplitHeld;
  body->unsplit = ITEM{nullptr, 0};
  body->unsplitPlain = 0;
  body->unsplitHeld = 0;
  // A held encoding gets a hold of its own: the resets below let the list's
  // go.
  int status = held ? HeldOrCopied(&raw, raw.bytes) : 0;
  if (status) {
    // Nothing taken apart.
  } else if (!plain && AdoptUsualExtensionsDER(&status, list, body, &raw)) {
    // Read in one walk.
  } else if (!cryptoC_ASN_IsDER(raw.bytes.data, raw.bytes.len)) {
    status = plain ? SetExtensionsBER(list, &raw.bytes)
                   : SetExtensionsBERExplicit3(list, &raw.bytes);
    Drop(&raw);
  } else if (plain) {
    ListDER wrapped;
    status = T_BEREncodeAnyAlloc(&wrapped.bytes, raw.bytes.data, raw.bytes.len, 0xA3);
    Drop(&raw);
    if (!status) status = AdoptExtensionsDER(list, body, &wrapped);
  } else {
    status = AdoptExtensionsDER(list, body, &raw);
  }
  if (status) {
    ResetMemoryObject(list);
    body->splitStatus = static_cast<UINT4>(status);
  }
  return status;
}

// The body of a list whose members are there to be read or changed.
int ReadyBody(EXTENSIONS_LIST_BODY **body, ExtensionsListObject list) {
  int status = Body(body, list);
  if (!status) status = Split(list, *body);
  return status;
}

void DropDER(EXTENSIONS_LIST_BODY *body, ExtensionsListObject list) {
  MemoryLetGo(&body->der.data, list);
  body->der.len = 0;
}

// The parts of member i: its object's once made, else those read from the
// list's DER.
int MemberParts(EXTENSION_PARTS *parts, const EXTENSIONS_LIST_BODY *body, unsigned int i) {
  if (!body->extensions[i]) {
    *parts = body->parts[i];
    return 0;
  }
  return GetExtensionParts(&parts->value, &parts->oid, &parts->critical, body->extensions[i]);
}

// Member i's object, made from its parts on first use.
int MakeMember(ExtensionObject *ext, ExtensionsListObject list, EXTENSIONS_LIST_BODY *body,
               unsigned int i) {
  if (!body->extensions[i]) {
    ExtensionObject made = nullptr;
    int status = CreateExtensionObject(&made);
    if (status) return status;
    if ((status = MemoryAdoptChild(&made, list))) return status;
    const EXTENSION_PARTS &p = body->parts[i];
    if ((status = SetExtensionParts(made, &p.value, &p.oid, p.critical))) {
      DestroyMemoryChild(&made, list);
      return status;
    }
    body->extensions[i] = made;
  }
  *ext = body->extensions[i];
  return 0;
}

// Every member made: before the DER the unmade ones point into goes.
int MakeAllMembers(ExtensionsListObject list, EXTENSIONS_LIST_BODY *body) {
  ExtensionObject ext = nullptr;
  for (unsigned int i = 0; i < body->count; ++i) {
    if (int status = MakeMember(&ext, list, body, i)) return status;
  }
  return 0;
}

int Find(unsigned int *index, const ITEM *oid, const EXTENSIONS_LIST_BODY *body) {
  if (!oid) return TK_NULL_ARGUMENT;
  for (unsigned int i = 0; i < body->count; ++i) {
    EXTENSION_PARTS parts;
    if (int status = MemberParts(&parts, body, i)) return status;
    if (SameBytes(parts.oid, *oid)) {
      if (index) *index = i;
      return 0;
    }
  }
  return TK_NOT_FOUND;
}

// Slots for the members grow to 4, 8, 16 ... as the count passes them.
unsigned int Capacity(unsigned int count) {
  unsigned int capacity = count ? 4 : 0;
  while (capacity < count) capacity *= 2;
  return capacity;
}

// Room for one more member in both arrays.
int Grow(ExtensionsListObject list, EXTENSIONS_LIST_BODY *body) {
  const unsigned int needed = Capacity(body->count + 1);
  if (needed <= Capacity(body->count)) return 0;
  if (needed > 0xFFFFFFFFu / sizeof(EXTENSION_PARTS)) return TK_NO_MEMORY;
  POINTER handles = reinterpret_cast<POINTER>(body->extensions);
  POINTER parts = reinterpret_cast<POINTER>(body->parts);
  int status = MemoryRealloc(&handles, needed * sizeof(ExtensionObject), list);
  if (status) return status;
  body->extensions = reinterpret_cast<ExtensionObject *>(handles);
  if ((status = MemoryRealloc(&parts, needed * sizeof(EXTENSION_PARTS), list))) return status;
  body->parts = reinterpret_cast<EXTENSION_PARTS *>(parts);
  return 0;
}

// A new last member: an object holding copies of the parts (make set), or
// just the parts, which then point into the list's DER.
int AppendMember(ExtensionsListObject list, EXTENSIONS_LIST_BODY *body,
                 const EXTENSION_PARTS &parts, bool make, unsigned int *index) {
  int status = Grow(list, body);
  if (status) return status;
  body->extensions[body->count] = nullptr;
  body->parts[body->count] = parts;
  ExtensionObject made = nullptr;
  if (make && (status = MakeMember(&made, list, body, body->count))) return status;
  if (index) *index = body->count;
  body->count++;
  if (parts.critical) body->criticalCount++;
  return 0;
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
    {ASN_EXPLICIT(3) | ASN_OPTIONAL, nullptr, nullptr, 0, "extensions"},
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0, "Extensions"},
    {ASN_ANY, BERAddExtension, nullptr, 1, "Extension"},
};

void FinalizeExtensionsListObject(UINT4 *typeId, POINTER body) {
  if (typeId) {
    *typeId = TYPE_ID_EXTENSIONS_LIST;
    return;
  }
  if (body) FreeUnsplit(reinterpret_cast<EXTENSIONS_LIST_BODY *>(body));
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
  int status = ReadyBody(&body, list);
  if (status) return status;
  EXTENSION_PARTS parts;
  if ((status = GetExtensionParts(&parts.value, &parts.oid, &parts.critical, ext))) return status;
  // Anything but "not listed" (a member that cannot be read too) refuses the add.
  if (Find(nullptr, &parts.oid, body) != TK_NOT_FOUND) return TK_DUPLICATE_EXTENSION;
  if ((status = MakeAllMembers(list, body))) return status;
  DropDER(body, list);
  return AppendMember(list, body, parts, true, index);
}

int GetExtensionsListCount(unsigned int *count, ExtensionsListObject list) {
  EXTENSIONS_LIST_BODY *body;
  int status = ReadyBody(&body, list);
  if (status) return status;
  if (!count) return TK_NULL_ARGUMENT;
  *count = body->count;
  return 0;
}

int HasRepeatedExtensionOID(int *repeated, ExtensionsListObject list) {
  if (!repeated) return TK_NULL_ARGUMENT;
  *repeated = 0;
  EXTENSIONS_LIST_BODY *body;
  if (int status = ReadyBody(&body, list)) return status;
  for (unsigned int i = 1; i < body->count; ++i) {
    EXTENSION_PARTS later;
    if (int status = MemberParts(&later, body, i)) return status;
    for (unsigned int j = 0; j < i; ++j) {
      EXTENSION_PARTS earlier;
      if (int status = MemberParts(&earlier, body, j)) return status;
      if (SameBytes(later.oid, earlier.oid)) {
        *repeated = 1;
        return 0;
      }
    }
  }
  return 0;
}

int GetExtensionObject(ExtensionObject *ext, ExtensionsListObject list, unsigned int index) {
  EXTENSIONS_LIST_BODY *body;
  int status = ReadyBody(&body, list);
  if (status) return status;
  if (!ext) return TK_NULL_ARGUMENT;
  if (index >= body->count) return TK_INDEX_RANGE;
  return MakeMember(ext, list, body, index);
}

int GetCriticalExtensionsCount(unsigned int *count, ExtensionsListObject list) {
  if (!count) return TK_NULL_ARGUMENT;
  *count = 0;
  if (!list) return 0;
  EXTENSIONS_LIST_BODY *body;
  if (Body(&body, list)) return TK_BAD_EXTENSIONS_LIST;
  if (int status = Split(list, body)) return status;
  *count = body->criticalCount;
  return 0;
}

int FindExtensionObjectByOID(ExtensionObject *ext, unsigned int *index, const ITEM *oid,
                             ExtensionsListObject list) {
  EXTENSIONS_LIST_BODY *body;
  int status = ReadyBody(&body, list);
  if (status) return status;
  unsigned int at = 0;
  if ((status = Find(&at, oid, body))) return status;
  if (index) *index = at;
  return ext ? MakeMember(ext, list, body, at) : 0;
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
  int status = ReadyBody(&body, list);
  if (status) return status;
  unsigned int index = 0;
  status = Find(&index, oid, body);
  if (status == TK_NOT_FOUND) return 0;
  if (status) return status;
  if ((status = MakeAllMembers(list, body))) return status;
  ExtensionObject ext = body->extensions[index];
  UINT4 critical = 0;
  GetExtensionParts(nullptr, nullptr, &critical, ext);
  DestroyMemoryChild(&ext, list);
  for (unsigned int i = index + 1; i < body->count; ++i) {
    body->extensions[i - 1] = body->extensions[i];
    body->parts[i - 1] = body->parts[i];
  }
  body->count--;
  if (critical && body->criticalCount) body->criticalCount--;
  DropDER(body, list);
  return 0;
}

int GetExtensionsDERExplicit3(ITEM *der, ExtensionsListObject list) {
  EXTENSIONS_LIST_BODY *body;
  int status = ReadyBody(&body, list);
  if (status) return status;
  if (!der) return TK_NULL_ARGUMENT;
  der->data = nullptr;
  der->len = 0;
  if (body->count == 0 && !body->der.data) return 0;
  if (!body->der.data) {
    // Without a DER every member has its object (see DropDER's callers).
    unsigned char *members = nullptr;
    unsigned int total = 0;
    for (unsigned int i = 0; i < body->count && !status; ++i) {
      ITEM one;
      ExtensionObject ext = nullptr;
      if ((status = MakeMember(&ext, list, body, i)) || (status = GetExtensionDER(&one, ext)))
        break;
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

// One member of EXTENSIONS_TEMPLATE, read from the list's own DER: its parts
// are kept and its object is made when first asked for, as AddExtensionObject
// would make it (the same duplicate check; the value an OCTET STRING).
int BERAddExtension(ASN_DECODE_RECORD *record, void *list) {
  EXTENSIONS_LIST_BODY *body;
  int status = Body(&body, static_cast<ExtensionsListObject>(list));
  if (status) return status;
  EXTENSION_PARTS parts;
  UINT2 critical = 0;
  int messageForm = 0;
  if ((status = DecodeExtensionParts(&parts.value, &parts.oid, &critical, &messageForm,
                                     &record->element)))
    return status;
  return AddReadMember(static_cast<ExtensionsListObject>(list), body, parts, critical);
}

namespace {

// What AddExtensionObject asks of a member besides a new OID: a value and
// an OID.
int CheckReadMember(const EXTENSION_PARTS &parts) {
  if (!parts.value.len) return TK_BAD_ENCODING;
  if (!parts.oid.len) return TK_BAD_ARGUMENT;
  return 0;
}

// A member read from the list's own DER, checked as AddExtensionObject
// checks one (the same duplicate check).
int AddReadMember(ExtensionsListObject list, EXTENSIONS_LIST_BODY *body, EXTENSION_PARTS parts,
                  UINT2 critical) {
  if (int status = CheckReadMember(parts)) return status;
  parts.critical = critical ? 1 : 0;
  if (Find(nullptr, &parts.oid, body) != TK_NOT_FOUND) return TK_DUPLICATE_EXTENSION;
  return AppendMember(list, body, parts, false, nullptr);
}

}  // namespace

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
  ListDER der;
  int kept = 0;
  if (contents) {
    status = T_BERRecodeContentsAlloc(&der.bytes, EXTENSIONS_TEMPLATE, recodeSlots, ber);
  } else if (ber->len < SHARED_BYTES_MIN) {
    status = T_BERRecodeAlloc(&der.bytes, EXTENSIONS_TEMPLATE, recodeSlots, ber->data, ber->len);
  } else if (!(status = T_BERRecodeOrKeep(&der.bytes, &kept, EXTENSIONS_TEMPLATE, recodeSlots,
                                          ber->data, ber->len)) &&
             kept) {
    // DER already: held where it lies when it is shared.
    status = HeldOrCopied(&der, *ber);
  }
  if (status) return status;
  return AdoptExtensionsDER(list, body, &der);
}

}  // namespace

int SetExtensionsBERExplicit3(ExtensionsListObject list, const ITEM *ber) {
  return SetExtensions(list, ber, false);
}

int SetExtensionsBER(ExtensionsListObject list, const ITEM *ber) {
  return SetExtensions(list, ber, true);
}

int CreateDeferredExtensionsList(ExtensionsListObject *handle, const ITEM *ber, int explicit3) {
  if (!handle) return TK_NULL_ARGUMENT;
  int status = CreateExtensionsListObject(handle);
  if (status || !ber || !ber->len) return status;
  EXTENSIONS_LIST_BODY *body = nullptr;
  Body(&body, *handle);
  body->unsplitPlain = explicit3 ? 0 : 1;
  if (SHARED_HOLD *hold = HoldSharedBytes(ber->data, ber->len)) {
    if ((status = MemoryKeepHold(&hold, *handle))) {
      DestroyExtensionsListObject(handle);
      return status;
    }
    body->unsplit = *ber;
    body->unsplitHeld = 1;
    return 0;
  }
  ITEM copy = {nullptr, 0};
  if ((status = T_ItemAllocAndCopy(&copy, ber))) {
    DestroyExtensionsListObject(handle);
    return status;
  }
  body->unsplit = copy;
  return 0;
}

int CreateChildDeferredExtensionsList(ExtensionsListObject *handle, const ITEM *ber,
                                      int explicit3, MemoryObject parent) {
  int status = CreateDeferredExtensionsList(handle, ber, explicit3);
  if (status) return status;
  if ((status = MemoryAdoptChild(handle, parent))) *handle = nullptr;
  return status;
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
