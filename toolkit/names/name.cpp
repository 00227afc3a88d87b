// Name objects: forms, the AVA list, and Name DER decoding and encoding.
#include "toolkit/names/name.h"

#include <initializer_list>

#include "common/tmem.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"

// Keeps a name in two forms, its DER and a list of AVAs, and makes one from the other on demand.
// Decoding runs NAME_TEMPLATE over a copy owned by the list, and its handlers append entries that
// point into that copy; encoding walks the list with the template's other handlers. The list is
// registered on the name with AVAListToDER, which GetNameDER calls when no DER is cached. A change
// of the AVAs must therefore drop the cached DER, as KeepOnlyList does. CheckAndAppend checks
// values, and may re-tag them, before they enter the list.
const unsigned char AT_COMMON_NAME[3] = {0x55, 0x04, 0x03};
const unsigned char AT_SURNAME[3] = {0x55, 0x04, 0x04};
const unsigned char AT_SERIAL_NUMBER[3] = {0x55, 0x04, 0x05};
const unsigned char AT_COUNTRY[3] = {0x55, 0x04, 0x06};
const unsigned char AT_LOCALITY[3] = {0x55, 0x04, 0x07};
const unsigned char AT_STATE[3] = {0x55, 0x04, 0x08};
const unsigned char AT_STREET_ADDRESS[3] = {0x55, 0x04, 0x09};
const unsigned char AT_ORGANIZATION[3] = {0x55, 0x04, 0x0A};
const unsigned char AT_ORG_UNIT[3] = {0x55, 0x04, 0x0B};
const unsigned char AT_POSTAL_CODE[3] = {0x55, 0x04, 0x11};
const unsigned char AT_PO_BOX[3] = {0x55, 0x04, 0x12};
const unsigned char AT_TELEPHONE_NUMBER[3] = {0x55, 0x04, 0x14};
const unsigned char AT_GIVEN_NAME[3] = {0x55, 0x04, 0x2A};
const unsigned char AT_EMAIL_ADDRESS[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
const unsigned char AT_DOMAIN_COMPONENT[10] = {0x09, 0x92, 0x26, 0x89, 0x93,
                                               0xF2, 0x2C, 0x64, 0x01, 0x19};
const unsigned char AT_PSEUDONYM[3] = {0x55, 0x04, 0x41};
const unsigned char AT_DN_QUALIFIER[3] = {0x55, 0x04, 0x2E};
const unsigned char AT_GENERATION_QUALIFIER[3] = {0x55, 0x04, 0x2C};
const unsigned char AT_INITIALS[3] = {0x55, 0x04, 0x2B};

// Each row is an OID, its length and the largest count CheckAndAppend accepts. IsOneOf finds rows
// by the address of the OID constant, so a row must name the constant itself and not a second
// array with the same bytes.
const RECOGNIZED_TYPE RECOGNIZED_TYPES[RECOGNIZED_TYPE_COUNT] = {
    {AT_COMMON_NAME, 3, 64},
    {AT_SURNAME, 3, 32768},
    {AT_SERIAL_NUMBER, 3, 64},
    {AT_COUNTRY, 3, 2},
    {AT_LOCALITY, 3, 128},
    {AT_STATE, 3, 128},
    {AT_STREET_ADDRESS, 3, 128},
    {AT_ORGANIZATION, 3, 64},
    {AT_ORG_UNIT, 3, 64},
    {AT_TITLE, 3, 64},
    {AT_POSTAL_CODE, 3, 40},
    {AT_PO_BOX, 3, 40},
    {AT_TELEPHONE_NUMBER, 3, 32},
    {AT_GIVEN_NAME, 3, 32768},
    {AT_EMAIL_ADDRESS, 9, 512},
    {AT_DOMAIN_COMPONENT, 10, 512},
    {AT_PSEUDONYM, 3, 128},
    {AT_POSTAL_ADDRESS, 3, 30},
    {AT_DN_QUALIFIER, 3, 32768},
    {AT_GENERATION_QUALIFIER, 3, 32768},
    {AT_INITIALS, 3, 32768},
    {AT_NAME_AT_BIRTH, 5, 32768},
};

namespace {

const char kReading[] = "reading name object";

// State shared by the decode handlers during one run of the template. The type handler leaves the
// OID here for the value handler that follows it.
struct DecodeState {
  // 1 until the current RDN has had its first AVA, then 0. It is stored with each entry and also
  // reveals an empty RDN.
  int newRDN;
  // Points into the DER being decoded and is not a copy.
  ITEM oid;
  MemoryObject avaList;
  NAME_PROMOTE_FUNC chooser;
  int *promoted;
};

// Position of the encode handlers in the list. index moves on only once a value has been written.
struct EncodeState {
  int newRDN;
  unsigned int index;
  const AVA_LIST_BODY *list;
};

int GetBody(NAME_BODY **body, NameObject name) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), name, FinalizeNameObject);
}

int ListBody(AVA_LIST_BODY **body, MemoryObject list) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), list, FinalizeAVAListObject);
}

// The list carries bare pointers, so the matching table row supplies the length. A type without a
// row in RECOGNIZED_TYPES is never found, even if it is named in the list.
bool IsOneOf(const unsigned char *oid, unsigned int len,
             std::initializer_list<const unsigned char *> types) {
  for (const unsigned char *t : types) {
    for (const RECOGNIZED_TYPE &r : RECOGNIZED_TYPES) {
      if (r.oid == t && SameBytes({oid, len}, {r.oid, r.oidLen})) return true;
    }
  }
  return false;
}

// Types limited to tag 19, PrintableString. RecognizeAVAType refuses other tags for them, and
// PromoteAVATag goes straight to 19 without asking the chooser.
bool PrintableOnly(const unsigned char *oid, unsigned int len) {
  return IsOneOf(oid, len, {AT_SERIAL_NUMBER, AT_COUNTRY, AT_TELEPHONE_NUMBER, AT_DN_QUALIFIER});
}

// The same arrangement for tag 22, IA5String.
bool IA5Only(const unsigned char *oid, unsigned int len) {
  return IsOneOf(oid, len, {AT_EMAIL_ADDRESS, AT_DOMAIN_COMPONENT});
}

// Decides how a value is represented: for this type an entry's value is an ATTRIBUTE_VALUE_ENTRY
// record, for the others it is the bytes themselves. Code that touches AVA_ENTRY.value has to ask
// this first.
bool IsPostal(const unsigned char *oid, unsigned int len) {
  return SameBytes({oid, len}, {AT_POSTAL_ADDRESS, 3});
}

// A primitive one-octet universal tag whose strings the name checks.
bool IsStringTag(int tag) {
  // The range test keeps out constructed tags such as 0x30 and the high-tag marker 0x1F before the
  // table is searched.
  return tag >= 0 && tag < 0x1F &&
         FindStringChecker(TAG_STRING_VALIDATING_TABLE, TAG_STRING_VALIDATING_COUNT, tag);
}

// A value kept as its DER: exactly one element, and not of a string type.
bool IsDERValue(const unsigned char *value, unsigned int len) {
  unsigned int total = 0, identifier = 0, extra = 0;
  ITEM contents{};
  if (!value || !len ||
      T_BERDecodeType(&total, &identifier, &extra, &contents, value, len) || total != len)
    return false;
  // String types are refused because a string has to come in under its own tag, where its
  // characters and length are checked.
  return extra != 0 || !IsStringTag(static_cast<int>(identifier));
}

int BERGetAVAType(ASN_DECODE_RECORD *record, void *slot) {
  static_cast<DecodeState *>(slot)->oid = record->contents;
  return 0;
}

// Turns one decoded value into a list entry by one of three routes: an unknown type with a
// non-string value keeps its whole element, a postal address gets a record around its element, and
// the rest are stored as contents plus tag. Pointers go into the list's own copy of the DER, so
// nothing is copied here.
int BERGetAVAValue(ASN_DECODE_RECORD *record, void *slot) {
  auto *s = static_cast<DecodeState *>(slot);
  int tag = static_cast<int>(record->identifier);
  // A value of an attribute type we do not know that is not a string we can
  // check (x500UniqueIdentifier's BIT STRING, a SEQUENCE ...) is kept as its
  // DER.
  if (!IsStringTag(tag) && !IsPostal(s->oid.data, s->oid.len) &&
      RecognizeAVAType(nullptr, nullptr, s->oid.data, s->oid.len, ASN_ANY, record->element.len,
                       nullptr) == TK_NOT_FOUND) {
    // The value includes its tag and length bytes, so the encoder can write it back unchanged. Its
    // own length serves as the maximum, which the length test cannot exceed.
    return AddAVAPointer(s->avaList, s->oid.data, s->oid.len, ASN_ANY, record->element.data,
                         record->element.len, s->newRDN, record->element.len);
  }
  // High tag numbers and constructed forms carry no string we can check.
  if ((tag & 0x1F) == 0x1F || (tag & 0x20)) {
    // A postal address is a SEQUENCE and so constructed; its strings are checked line by line
    // later.
    if (!IsPostal(s->oid.data, s->oid.len)) return TK_NO_STRING_TYPE;
  }
  const unsigned char *oid = nullptr;
  unsigned int maximum = 0;
  int rc = RecognizeAVAType(&oid, &maximum, s->oid.data, s->oid.len, tag, record->contents.len,
                            s->chooser);
  int force = 0;
  // The type is known but does not allow this tag. Forcing makes CheckAndAppend look for another
  // tag even if the characters would suit the present one.
  if (rc == TK_NAME_PROMOTION) {
    force = 1;
  } else if (rc == TK_NOT_FOUND) {
    oid = s->oid.data;
  } else if (rc) {
    return rc;
  }
  void *value = record->contents.data;
  unsigned int valueLen = record->contents.len;
  if (IsPostal(oid, s->oid.len)) {
    POINTER block;
    if (int arc = MemoryAlloc(&block, sizeof(ATTRIBUTE_VALUE_ENTRY), s->avaList)) return arc;
    auto *entry = reinterpret_cast<ATTRIBUTE_VALUE_ENTRY *>(block);
    // The record takes the whole element, not just the contents, because BERSetAVAValue writes
    // these bytes out as they are.
    entry->der = record->element.data;
    entry->len = record->element.len;
    value = entry;
    valueLen = sizeof(ATTRIBUTE_VALUE_ENTRY);
  }
  int promoted = 0;
  rc = AddAVAPointerWithPromotion(s->avaList, oid, s->oid.len, &tag, value, valueLen, s->newRDN,
                                  maximum, force, &promoted, s->chooser);
  if (rc) return rc;
  // Tells the owner of the decode that the list no longer matches the input DER.
  if (promoted && s->promoted) *s->promoted = 1;
  // tag may have been changed by the promotion, so the decode record is brought into line with the
  // stored entry.
  record->identifier = static_cast<unsigned int>(tag);
  return 0;
}

// Later AVAs of the same SET are stored with 0. For an RDN of A and B, A gets 1, this clears the
// flag, B gets 0, and BEREndRDN sets it again for the next RDN.
int BEREndAVA(ASN_DECODE_RECORD *, void *slot) {
  static_cast<DecodeState *>(slot)->newRDN = 0;
  return 0;
}

// X.501: an RDN holds at least one AVA.
int BEREndRDN(ASN_DECODE_RECORD *, void *slot) {
  auto *s = static_cast<DecodeState *>(slot);
  // The flag is still 1 only if no AVA ended since this RDN began.
  if (s->newRDN) return TK_BAD_ENCODING;
  s->newRDN = 1;
  return 0;
}

// Asked before each RDN. The end-of-list code stops the SEQUENCE OF, at once when the list is
// empty.
int BERIsNewRDN(ASN_ENCODE_CTX *, unsigned int, void *, void *slot) {
  auto *s = static_cast<EncodeState *>(slot);
  s->newRDN = 1;
  return s->index < s->list->count ? 0 : TK_END_OF_LIST;
}

int BERIsNewAVA(ASN_ENCODE_CTX *, unsigned int, void *, void *slot) {
  auto *s = static_cast<EncodeState *>(slot);
  if (s->index >= s->list->count) return TK_END_OF_LIST;
  // The first AVA of an RDN is taken without looking at its stored flag, which is 1 and would end
  // the SET before it began. With flags 1, 0, 1 the first SET takes entries 0 and 1 and stops at
  // 2, where BERIsNewRDN starts the second.
  if (s->newRDN) {
    s->newRDN = 0;
    return 0;
  }
  return s->list->entries[s->index].newRDN ? TK_END_OF_LIST : 0;
}

int BERSetAVAType(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *slot) {
  auto *s = static_cast<EncodeState *>(slot);
  // index stays put here because the value handler still needs the same entry.
  const AVA_ENTRY &e = s->list->entries[s->index];
  return cryptoC_ASN_AddElement(ctx, tag, e.oid, e.oidLen);
}

int BERSetAVAValue(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *slot) {
  auto *s = static_cast<EncodeState *>(slot);
  // Moves to the next AVA, so this handler must run after BERSetAVAType and exactly once per
  // entry.
  const AVA_ENTRY &e = s->list->entries[s->index++];
  if (IsPostal(e.oid, e.oidLen)) {
    const auto *record = static_cast<const ATTRIBUTE_VALUE_ENTRY *>(e.value);
    return cryptoC_ASN_AddElement(ctx, ASN_ANY, record->der, record->len);
  }
  // An entry kept as DER carries the tag ASN_ANY, so its complete element goes out here without a
  // further header.
  return cryptoC_ASN_AddElement(ctx, static_cast<unsigned int>(e.tag),
                                static_cast<const unsigned char *>(e.value), e.valueLen);
}

// Decodes der (owned by the list) into the list's entries.
int DecodeInto(MemoryObject list, const unsigned char *der, unsigned int len,
               NAME_PROMOTE_FUNC chooser, int *promoted) {
  // The flag starts at 1 because the first AVA opens an RDN. The four state slots match template
  // slots 2 to 5; slot 1 has no decode handler.
  DecodeState state{1, ITEM{}, list, chooser, promoted};
  void *slots[6] = {nullptr, nullptr, &state, &state, &state, &state};
  return T_BERDecode(nullptr, NAME_TEMPLATE, slots, der, len);
}

int NewAVAList(MemoryObject *list, NameObject name) {
  return CreateMemoryChild(list, nullptr, sizeof(AVA_LIST_BODY), name, FinalizeAVAListObject);
}

// A new AVA list of the name, decoded from a copy of der held by the list.
int DecodeNewList(MemoryObject *out, NameObject name, const ITEM *der, NAME_PROMOTE_FUNC chooser,
                  int *promoted) {
  MemoryObject list = nullptr;
  if (int rc = NewAVAList(&list, name)) return rc;
  POINTER copy = nullptr;
  // The entries point into these bytes, so the copy must live as long as the list and be made
  // before decoding starts.
  int rc = MemoryAllocAndCopy(&copy, der->data, der->len, list);
  if (!rc) rc = DecodeInto(list, copy, der->len, chooser, promoted);
  if (rc) {
    // A failed decode may have appended some entries already; the whole list goes and *out is left
    // alone.
    DestroyMemoryChild(&list, name);
    return rc;
  }
  *out = list;
  return 0;
}

// After a change of the AVAs only the list survives.
int KeepOnlyList(NameObject name, MemoryObject list) {
  // The cached DER and other forms describe the old AVAs. The list has to be registered again
  // after the reset, and the next GetNameDER then builds new DER from it.
  ResetMemoryExceptChild(name, list);
  return AddNameFormat(name, AVAListToDER, list);
}

int CopyValue(void **value, unsigned int *valueLen, const unsigned char *oid,
              unsigned int oidLen, const void *given, unsigned int givenLen, MemoryObject list) {
  // Here given is a POSTAL_ADDRESS structure and not bytes, and givenLen is ignored. It is encoded
  // first, so the list holds the same kind of record as after a decode.
  if (IsPostal(oid, oidLen)) {
    ITEM der{};
    if (!given) return TK_NULL_ARGUMENT;
    if (int rc = EncodePostalAddress(&der, nullptr, static_cast<const POSTAL_ADDRESS *>(given),
                                     nullptr))
      return rc;
    POINTER block = der.data;
    // The encoding is handed over to the list. From here on block is used, since the call takes
    // the pointer by address.
    if (int rc = MemoryAdoptData(&block, der.len, list)) return rc;
    POINTER record;
    if (int rc = MemoryAlloc(&record, sizeof(ATTRIBUTE_VALUE_ENTRY), list)) return rc;
    auto *entry = reinterpret_cast<ATTRIBUTE_VALUE_ENTRY *>(record);
    entry->der = block;
    entry->len = der.len;
    *value = entry;
    *valueLen = sizeof(ATTRIBUTE_VALUE_ENTRY);
    return 0;
  }
  // An empty value gets the length error, the same code RecognizeAVAType gives for it.
  if (!given || !givenLen) return TK_STRING_TOO_LONG;
  POINTER copy;
  if (int rc = MemoryAllocAndCopy(&copy, given, givenLen, list)) return rc;
  *value = copy;
  *valueLen = givenLen;
  return 0;
}

// An AVA as a caller gives it.
struct GivenAVA {
  const unsigned char *oid;
  unsigned int oidLen;
  int tag;
  const void *value;
  unsigned int valueLen;
  int newRDN;
};

// Adds one AVA: finds or makes the list, looks up the type, copies the value into the list,
// appends it with its checks, then drops the forms that are out of date. A null chooser means the
// tag must be acceptable as given.
int AddAVA(unsigned int *index, int *promoted, int *tagOut, NameObject name, const GivenAVA &ava,
           NAME_PROMOTE_FUNC chooser, ERROR_CTX *ctx) {
  const unsigned char *oid = ava.oid;
  const unsigned int oidLen = ava.oidLen, valueLen = ava.valueLen;
  int tag = ava.tag;
  if (!oid || !oidLen) return TK_NULL_ARGUMENT;
  MemoryObject list;
  if (int rc = GetNameAVAList(&list, name, 1, ctx)) return rc;
  const unsigned char *stored = nullptr;
  unsigned int maximum = 0;
  // A postal address comes as a structure without a byte length, and 0 would be refused as empty,
  // so 1 stands in for it.
  const unsigned int checkLen = IsPostal(oid, oidLen) ? 1 : valueLen;
  int rc = RecognizeAVAType(&stored, &maximum, oid, oidLen, tag, checkLen, chooser);
  int force = 0;
  if (rc == TK_NAME_PROMOTION) {
    force = 1;
  } else if (rc == TK_NOT_FOUND) {
    // A known type uses the constant from the table. An unknown one has only the caller's bytes,
    // which may not outlive the call, so they are copied into the list.
    POINTER copy;
    if (int crc = MemoryAllocAndCopy(&copy, oid, oidLen, list)) return crc;
    stored = copy;
  } else if (rc) {
    return rc;
  }
  void *copy = nullptr;
  unsigned int copyLen = 0;
  if (int crc = CopyValue(&copy, &copyLen, oid, oidLen, ava.value, valueLen, list)) return crc;
  int p = 0;
  rc = chooser ? AddAVAPointerWithPromotion(list, stored, oidLen, &tag, copy, copyLen, ava.newRDN,
                                            maximum, force, &p, chooser)
               : AddAVAPointer(list, stored, oidLen, tag, copy, copyLen, ava.newRDN, maximum);
  if (rc) return rc;
  if (promoted) *promoted = p;
  if (tagOut) *tagOut = tag;
  if (index) {
    AVA_LIST_BODY *lb;
    ListBody(&lb, list);
    *index = lb->count - 1;
  }
  // Reached only after a successful append, so a refused AVA leaves the cached DER in place, still
  // matching the list.
  return KeepOnlyList(name, list);
}

}  // namespace

// Name ::= SEQUENCE OF RelativeDistinguishedName
// Slots: 1 the Name, 2 an RDN, 3 an AVA, 4 its type, 5 its value.
const ASN_TEMPLATE NAME_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERIsNewRDN, 1, nullptr},  // SEQUENCE OF
    {ASN_TAG_SET | ASN_OF, BEREndRDN, BERIsNewAVA, 2, nullptr},     //   RDN ::= SET OF
    {ASN_TAG_SEQUENCE, BEREndAVA, nullptr, 3, nullptr},  //     AttributeTypeAndValue ::= SEQUENCE {
    {ASN_TAG_OID, BERGetAVAType, BERSetAVAType, 4, nullptr},  //       type OBJECT IDENTIFIER,
    {ASN_ANY, BERGetAVAValue, BERSetAVAValue, 5, nullptr},    //     value ANY DEFINED BY type
    {ASN_END, nullptr, nullptr, 0, nullptr},                  //     }
};

// Gives the type id of name objects. GetBody passes this same function when it asks for the body,
// so creation and access must keep using one and the same.
void FinalizeNameObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_NAME;
}

void FinalizeAVAListObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_AVA_LIST;
}

int CreateNameObject(NameObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  return CreateMemoryObject(handle, nullptr, sizeof(NAME_BODY), FinalizeNameObject);
}

// The DER is copied but not decoded, so malformed input shows up only when the AVAs are first
// asked for.
int CreateNameFromDER(NameObject *handle, const ITEM *der, ERROR_CTX *ctx) {
  if (int rc = CreateNameObject(handle)) return rc;
  if (int rc = SetNameDER(*handle, der, ctx)) {
    DestroyMemoryObject(handle);
    return rc;
  }
  return 0;
}

int SetNameBER(NameObject name, const unsigned char *ber, unsigned int len, ERROR_CTX *ctx) {
  NAME_BODY *body;
  if (int rc = GetBody(&body, name)) return PromoteError(kReading, rc, TK_BAD_NAME_OBJECT, ctx);
  ITEM der{};
  // Recoding happens before the name is touched, so input that cannot be recoded leaves the old
  // content in place.
  if (int rc = T_BERRecodeAlloc(&der, NAME_TEMPLATE, nullptr, ber, len)) return rc;
  POINTER block = der.data;
  if (int rc = MemoryAdoptData(&block, der.len, name)) return rc;
  // The new block must already belong to the name for the reset to spare it, and body->der is set
  // only after the reset.
  ResetMemoryExceptData(name, block);
  body->der.data = block;
  body->der.len = der.len;
  return 0;
}

int SetNameDER(NameObject name, const ITEM *der, ERROR_CTX *ctx) {
  NAME_BODY *body;
  if (int rc = GetBody(&body, name)) return PromoteError(kReading, rc, TK_BAD_NAME_OBJECT, ctx);
  if (!der || !der->data || !der->len) return TK_NULL_ARGUMENT;
  // Copied before the old blocks go: der may be the object's own DER.
  POINTER block;
  if (int rc = MemoryAllocAndCopy(&block, der->data, der->len, name)) return rc;
  // The AVA list of the old name goes as well; GetNameAVAList decodes a new one when it is needed.
  ResetMemoryExceptData(name, block);
  body->der.data = block;
  body->der.len = der->len;
  return 0;
}

// Returns the cached DER or builds it from the first registered form that can supply it. The bytes
// belong to the name and must not be freed by the caller.
int GetNameDER(unsigned char **der, unsigned int *len, NameObject name, ERROR_CTX *ctx) {
  NAME_BODY *body;
  if (int rc = GetBody(&body, name)) return PromoteError(kReading, rc, TK_BAD_NAME_OBJECT, ctx);
  if (!der || !len) return TK_NULL_ARGUMENT;
  if (!body->der.len) {
    // Stays in force when no form delivers. GetNameAVAList takes this code to mean that the name
    // is still empty.
    int rc = TK_BAD_NAME_OBJECT;
    for (unsigned int i = 0; i < body->formatCount; i++) {
      ITEM made{};
      const NAME_FORMAT f = body->formats[i];
      int frc = f.func(&made, f.data, name, ctx);
      // This form cannot give DER, so the next is tried; another error ends the search.
      if (frc == TK_NOT_SUPPORTED) continue;
      if (frc) return frc;
      body->der = made;
      rc = 0;
      break;
    }
    if (rc) return rc;
  }
  *der = body->der.data;
  *len = body->der.len;
  return 0;
}

int ResetNameObject(NameObject name) {
  NAME_BODY *body;
  if (int rc = GetBody(&body, name)) return rc;
  ResetMemoryObject(name);
  return 0;
}

int DestroyNameObject(NameObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  return DestroyMemoryObject(handle);
}

int AddNameFormat(NameObject name, NAME_FORMAT_FUNC func, void *data) {
  NAME_BODY *body;
  if (int rc = GetBody(&body, name)) return rc;
  // A function may be registered once only, since GetNameFormat looks forms up by function and
  // would never reach a second entry.
  for (unsigned int i = 0; i < body->formatCount; i++) {
    if (body->formats[i].func == func) return TK_BAD_NAME_OBJECT;
  }
  POINTER array = reinterpret_cast<POINTER>(body->formats);
  if (int rc = MemoryRealloc(&array, (body->formatCount + 1) * sizeof(NAME_FORMAT), name))
    return rc;
  body->formats = reinterpret_cast<NAME_FORMAT *>(array);
  body->formats[body->formatCount++] = NAME_FORMAT{func, data};
  return 0;
}

int GetNameFormat(void **data, NameObject name, NAME_FORMAT_FUNC func, ERROR_CTX *ctx) {
  NAME_BODY *body;
  if (int rc = GetBody(&body, name)) return PromoteError(kReading, rc, TK_BAD_NAME_OBJECT, ctx);
  for (unsigned int i = 0; i < body->formatCount; i++) {
    if (body->formats[i].func == func) {
      if (data) *data = body->formats[i].data;
      return 0;
    }
  }
  return TK_NOT_FOUND;
}

// Returns the registered list or makes it from the DER. For a name with no form at all, create
// decides between an error and a new empty list. The list is then registered, so later calls get
// the same one.
int GetNameAVAList(MemoryObject *avaList, NameObject name, int create, ERROR_CTX *ctx) {
  void *found = nullptr;
  if (GetNameFormat(&found, name, AVAListToDER, ctx) == 0) {
    if (avaList) *avaList = static_cast<MemoryObject>(found);
    return 0;
  }
  NAME_BODY *body;
  if (int rc = GetBody(&body, name)) return PromoteError(kReading, rc, TK_BAD_NAME_OBJECT, ctx);
  ITEM der{};
  int rc = GetNameDER(&der.data, &der.len, name, ctx);
  MemoryObject list = nullptr;
  if (rc == 0) {
    // Uses the chooser stored on the name, so a late decode follows the same promotion rules as
    // SetNameDERWithNamePromotion.
    if ((rc = DecodeNewList(&list, name, &der, body->chooser, &body->promoted))) return rc;
  } else if (rc == TK_BAD_NAME_OBJECT) {
    if (!create) return rc;
    ResetMemoryObject(name);
    if ((rc = NewAVAList(&list, name))) return rc;
  } else {
    return rc;
  }
  if ((rc = AddNameFormat(name, AVAListToDER, list))) return rc;
  if (avaList) *avaList = list;
  return 0;
}

int GetNameAVACount(unsigned int *count, NameObject name, ERROR_CTX *ctx) {
  MemoryObject list;
  if (int rc = GetNameAVAList(&list, name, 0, ctx)) return rc;
  AVA_LIST_BODY *lb;
  if (int rc = ListBody(&lb, list)) return rc;
  if (!count) return TK_NULL_ARGUMENT;
  *count = lb->count;
  return 0;
}

// Callers are given the decoded lines of a postal address, not the internal record that also holds
// its DER.
static void *PublicValue(AVA_ENTRY &e) {
  if (IsPostal(e.oid, e.oidLen)) return static_cast<ATTRIBUTE_VALUE_ENTRY *>(e.value)->cache;
  return e.value;
}

// Fills a copy of the entry, but the OID and value it points to stay in the name's list and must
// not be freed.
int NameAVAAt(AVA_ENTRY *ava, NameObject name, unsigned int index, ERROR_CTX *ctx) {
  MemoryObject list;
  if (int rc = GetNameAVAList(&list, name, 0, ctx)) return rc;
  AVA_LIST_BODY *lb;
  if (int rc = ListBody(&lb, list)) return rc;
  if (index >= lb->count) return TK_INDEX_RANGE;
  *ava = lb->entries[index];
  ava->value = PublicValue(lb->entries[index]);
  return 0;
}

// Finds the first AVA of the type in list order. Where a type occurs more than once, the later
// ones are reached by index through NameAVAAt.
int NameAVAOfType(AVA_ENTRY *ava, unsigned int *index, const unsigned char *oid,
                  unsigned int oidLen, NameObject name, ERROR_CTX *ctx) {
  MemoryObject list;
  if (int rc = GetNameAVAList(&list, name, 0, ctx)) return rc;
  AVA_LIST_BODY *lb;
  if (int rc = ListBody(&lb, list)) return rc;
  for (unsigned int i = 0; i < lb->count; i++) {
    AVA_ENTRY &e = lb->entries[i];
    if (!SameBytes({e.oid, e.oidLen}, {oid, oidLen})) continue;
    *ava = e;
    ava->value = PublicValue(e);
    if (index) *index = i;
    return 0;
  }
  return TK_NOT_FOUND;
}

// The AVA's fields to the positional outputs the caller gave (each optional).
static void HandOutAVA(const AVA_ENTRY &ava, int *tag, void **value, unsigned int *valueLen,
                       int *newRDN) {
  if (tag) *tag = ava.tag;
  if (value) *value = ava.value;
  if (valueLen) *valueLen = ava.valueLen;
  if (newRDN) *newRDN = ava.newRDN;
}

int GetNameAVA(const unsigned char **oid, unsigned int *oidLen, int *tag, void **value,
               unsigned int *valueLen, int *newRDN, NameObject name, unsigned int index,
               ERROR_CTX *ctx) {
  AVA_ENTRY ava{};
  if (int rc = NameAVAAt(&ava, name, index, ctx)) return rc;
  if (oid) *oid = ava.oid;
  if (oidLen) *oidLen = ava.oidLen;
  HandOutAVA(ava, tag, value, valueLen, newRDN);
  return 0;
}

int GetNameAVAByType(int *tag, void **value, unsigned int *valueLen, int *newRDN,
                     unsigned int *index, const unsigned char *oid, unsigned int oidLen,
                     NameObject name, ERROR_CTX *ctx) {
  AVA_ENTRY ava{};
  if (int rc = NameAVAOfType(&ava, index, oid, oidLen, name, ctx)) return rc;
  HandOutAVA(ava, tag, value, valueLen, newRDN);
  return 0;
}

int AddNameAVA(unsigned int *index, NameObject name, const unsigned char *oid,
               unsigned int oidLen, int tag, const void *value, unsigned int valueLen,
               int newRDN, ERROR_CTX *ctx) {
  return AddAVA(index, nullptr, nullptr, name, {oid, oidLen, tag, value, valueLen, newRDN},
                nullptr, ctx);
}

int AddNameAVAWithPromotion(unsigned int *index, int *promoted, int *tagOut, NameObject name,
                            const unsigned char *oid, unsigned int oidLen, int tag,
                            const void *value, unsigned int valueLen, int newRDN,
                            NAME_PROMOTE_FUNC chooser, ERROR_CTX *ctx) {
  return AddAVA(index, promoted, tagOut, name, {oid, oidLen, tag, value, valueLen, newRDN},
                chooser, ctx);
}

// The form function registered with each AVA list. The encoding is adopted by the name, which lets
// GetNameDER keep the pointer as its cache.
int AVAListToDER(ITEM *der, void *avaList, NameObject name, ERROR_CTX *) {
  AVA_LIST_BODY *lb;
  if (int rc = ListBody(&lb, static_cast<MemoryObject>(avaList))) return rc;
  EncodeState state{1, 0, lb};
  // Slots 1 and 2 drive the RDN and AVA loops, 4 and 5 write type and value. Slot 3 has no encode
  // handler and needs no state.
  void *slots[6] = {nullptr, &state, &state, nullptr, &state, &state};
  ITEM out{};
  if (int rc = T_BEREncodeAlloc(&out, NAME_TEMPLATE, slots)) return rc;
  POINTER block = out.data;
  if (int rc = MemoryAdoptData(&block, out.len, name)) return rc;
  der->data = block;
  der->len = out.len;
  return 0;
}

// Looks the type up and judges whether the tag suits it. 0 means known and allowed, TK_NOT_FOUND
// an unknown type the caller may still store, TK_NAME_PROMOTION a known type that needs another
// tag.
int RecognizeAVAType(const unsigned char **oidOut, unsigned int *maximum,
                     const unsigned char *oid, unsigned int oidLen, int tag,
                     unsigned int valueLen, NAME_PROMOTE_FUNC chooser) {
  if (valueLen == 0) return TK_STRING_TOO_LONG;
  const bool postal = IsPostal(oid, oidLen);
  if (!postal && ((tag & 0x1F) == 0x1F || (tag & 0x20))) return TK_NO_STRING_TYPE;
  for (const RECOGNIZED_TYPE &r : RECOGNIZED_TYPES) {
    if (!SameBytes({oid, oidLen}, {r.oid, r.oidLen})) continue;
    if (oidOut) *oidOut = r.oid;
    if (maximum) *maximum = r.maximum;
    bool ok;
    if (postal) {
      ok = true;
    } else if (IA5Only(oid, oidLen)) {
      ok = tag == 22;
    } else if (PrintableOnly(oid, oidLen)) {
      ok = tag == 19;
    } else {
      // UTF8String, PrintableString, TeletexString, BMPString and UniversalString.
      ok = tag == 12 || tag == 19 || tag == 20 || tag == 30 || tag == 28;
    }
    if (ok) return 0;
    // Without a chooser a wrong tag is final. Country under tag 12, for example, gives
    // TK_NO_STRING_TYPE, but with a chooser it is promoted to 19.
    return chooser ? TK_NAME_PROMOTION : TK_NO_STRING_TYPE;
  }
  if (oidOut) *oidOut = oid;
  // An unknown type has no limit of its own, so the length of the value is used as its maximum.
  if (maximum) *maximum = valueLen;
  return TK_NOT_FOUND;
}

// Separates a tag without a checker, TK_NO_STRING_TYPE, from characters the tag does not allow,
// TK_BAD_STRING_CHARS. The checker also supplies the count later compared with the maximum.
int IsStringValid(unsigned int *count, int tag, const unsigned char *value, unsigned int len,
                  const TAG_STRING_VALIDATOR *table, unsigned int tableSize) {
  STRING_CHECKER checker = FindStringChecker(table, tableSize, tag);
  if (!checker) return TK_NO_STRING_TYPE;
  return checker(count, value, len) ? 0 : TK_BAD_STRING_CHARS;
}

// Looks for a tag that takes the value as it stands; the bytes are never converted. Candidates are
// tried in order and the first that fits wins, so the chooser's order is its preference. count
// then belongs to the new tag.
int PromoteAVATag(unsigned int *count, int *newTag, const AVA_ENTRY &ava, int *promoted,
                  NAME_PROMOTE_FUNC chooser) {
  const unsigned char *oid = ava.oid;
  const unsigned int oidLen = ava.oidLen, len = ava.valueLen;
  const auto *value = static_cast<const unsigned char *>(ava.value);
  const int tag = ava.tag;
  int fixed = 0;
  if (PrintableOnly(oid, oidLen)) fixed = 19;
  if (IA5Only(oid, oidLen)) fixed = 22;
  int *list = nullptr;
  unsigned int n = 0;
  if (fixed) {
    list = &fixed;
    n = 1;
  } else {
    if (!chooser) return TK_NO_STRING_TYPE;
    if (int rc = chooser(&list, &n, oid, oidLen, tag)) return rc;
  }
  int rc = TK_NO_STRING_TYPE;
  for (unsigned int i = 0; i < n; i++) {
    if (IsStringValid(count, list[i], value, len, TAG_STRING_VALIDATING_TABLE,
                      TAG_STRING_VALIDATING_COUNT) == 0) {
      *newTag = list[i];
      if (promoted) *promoted = 1;
      rc = 0;
      break;
    }
  }
  // The chooser's list is released here; for a fixed type list points at a local variable and must
  // not be freed.
  if (!fixed) T_free(reinterpret_cast<POINTER>(list));
  return rc;
}

int PromoteNameTag(unsigned int *count, int *newTag, int tag, const unsigned char *value,
                   unsigned int len, int *promoted, const unsigned char *oid,
                   unsigned int oidLen, NAME_PROMOTE_FUNC chooser) {
  // The value is only read.
  const AVA_ENTRY ava{oid, oidLen, tag, const_cast<unsigned char *>(value), len, 0, 0};
  return PromoteAVATag(count, newTag, ava, promoted, chooser);
}

static int AppendEntry(MemoryObject list, const AVA_ENTRY &entry) {
  AVA_LIST_BODY *lb;
  if (int rc = ListBody(&lb, list)) return rc;
  POINTER array = reinterpret_cast<POINTER>(lb->entries);
  if (int rc = MemoryRealloc(&array, (lb->count + 1) * sizeof(AVA_ENTRY), list)) return rc;
  // The array may have moved, so the new address is stored before the entry is written.
  lb->entries = reinterpret_cast<AVA_ENTRY *>(array);
  lb->entries[lb->count] = entry;
  // The first AVA opens an RDN whatever the caller said, since there is no earlier one it could
  // join.
  if (lb->count == 0) lb->entries[0].newRDN = 1;
  lb->count++;
  return 0;
}

// How an appended value's tag may change: not at all, or by promotion
// (forced, or when the tag does not take the value) among the chooser's
// tags; the new tag goes to *tag and *promoted says so.
struct TagPromotion {
  bool promote = false;
  int force = 0;
  int *promoted = nullptr;
  NAME_PROMOTE_FUNC chooser = nullptr;
};

// entry: the AVA to append, its count worked out here; its tag is *tag.
static int CheckAndAppend(MemoryObject list, const AVA_ENTRY &entry, int *tag,
                          unsigned int maximum, const TagPromotion &how) {
  const unsigned char *oid = entry.oid;
  const unsigned int oidLen = entry.oidLen, valueLen = entry.valueLen;
  void *value = entry.value;
  const bool promote = how.promote;
  NAME_PROMOTE_FUNC chooser = how.chooser;
  unsigned int count = 0;
  if (IsPostal(oid, oidLen)) {
    if (int rc = DecodeValidatePostalAddress(static_cast<ATTRIBUTE_VALUE_ENTRY *>(value), list,
                                             promote ? chooser : nullptr))
      return rc;
    // The lines have been checked by the call above; maximum is not applied to this type.
    count = 1;
  } else if (*tag == ASN_ANY) {
    // A value kept as its DER (an attribute type we do not know only).
    if (!IsDERValue(static_cast<const unsigned char *>(value), valueLen)) return TK_NO_STRING_TYPE;
    count = valueLen;
  } else {
    const auto *bytes = static_cast<const unsigned char *>(value);
    // A forced promotion skips the check of the present tag, because the type rules that tag out
    // even where the characters would fit it.
    int rc = how.force ? TK_NAME_PROMOTION
                   : IsStringValid(&count, *tag, bytes, valueLen, TAG_STRING_VALIDATING_TABLE,
                                   TAG_STRING_VALIDATING_COUNT);
    if (rc && promote) {
      AVA_ENTRY current = entry;
      current.tag = *tag;
      // The result replaces the first error, so with promotion on the caller sees why no other tag
      // was found. count is also worked out again for the new tag.
      rc = PromoteAVATag(&count, tag, current, how.promoted, chooser);
    }
    if (rc) return rc;
    // A country must have exactly its maximum of 2, so both A and USA are refused; the other types
    // only have an upper limit.
    if (SameBytes({oid, oidLen}, {AT_COUNTRY, 3}) && count != maximum) return TK_STRING_TOO_LONG;
    if (count > maximum) return TK_STRING_TOO_LONG;
  }
  // Nothing has been appended before this point. *tag is read again because promotion may have
  // changed it, and newRDN is reduced to 0 or 1.
  return AppendEntry(list,
                     AVA_ENTRY{oid, oidLen, *tag, value, valueLen, entry.newRDN ? 1 : 0, count});
}

// The OID and value pointers are stored as given, so both must live as long as the list. AddAVA
// and the decoder pass blocks of the list or constants from the table.
int AddAVAPointer(MemoryObject avaList, const unsigned char *oid, unsigned int oidLen, int tag,
                  void *value, unsigned int valueLen, int newRDN, unsigned int maximum) {
  return CheckAndAppend(avaList, AVA_ENTRY{oid, oidLen, tag, value, valueLen, newRDN, 0}, &tag,
                        maximum, TagPromotion{});
}

int AddAVAPointerWithPromotion(MemoryObject avaList, const unsigned char *oid,
                               unsigned int oidLen, int *tag, void *value,
                               unsigned int valueLen, int newRDN, unsigned int maximum,
                               int forcePromote, int *promoted, NAME_PROMOTE_FUNC chooser) {
  return CheckAndAppend(avaList, AVA_ENTRY{oid, oidLen, *tag, value, valueLen, newRDN, 0}, tag,
                        maximum, TagPromotion{true, forcePromote, promoted, chooser});
}

int DecodeValidatePostalAddress(ATTRIBUTE_VALUE_ENTRY *record, MemoryObject avaList,
                                NAME_PROMOTE_FUNC chooser) {
  POSTAL_ADDRESS *lines;
  int promoted = 0;
  if (int rc = DecodePostalAddress(&lines, record, avaList, chooser, &promoted)) return rc;
  if (!promoted) return 0;
  // Re-tagged lines: the stored element must carry the new tags.
  ITEM der{};
  if (int rc = EncodePostalAddress(&der, nullptr, lines, nullptr)) return rc;
  POINTER block = der.data;
  if (int rc = MemoryAdoptData(&block, der.len, avaList)) return rc;
  record->der = block;
  record->len = der.len;
  // The cache still holds the lines decoded from the old element, so it is cleared to make the
  // next call read the new bytes. That call needs no chooser, as the tags have already been
  // settled.
  record->cache = nullptr;
  return DecodePostalAddress(&lines, record, avaList, nullptr, nullptr);
}

int SetNameDERWithNamePromotion(NameObject name, const ITEM *der, NAME_PROMOTE_FUNC chooser,
                                ERROR_CTX *ctx) {
  NAME_BODY *body;
  if (int rc = GetBody(&body, name)) return PromoteError(kReading, rc, TK_BAD_NAME_OBJECT, ctx);
  ResetMemoryObject(name);
  // Set after the reset and before the decode, which reads it from the body.
  body->chooser = chooser;
  MemoryObject list = nullptr;
  if (int rc = GetNameAVAListWithPromotion(&list, der, name, nullptr, ctx)) return rc;
  // With no DER given the name stays empty, and that counts as success.
  if (!list) return 0;
  // Some tags were changed, so the given DER is out of date. Only the list is kept, and GetNameDER
  // encodes it when asked; otherwise the given bytes are stored below unchanged.
  if (body->promoted) return AddNameFormat(name, AVAListToDER, list);
  POINTER block;
  if (int rc = MemoryAllocAndCopy(&block, der->data, der->len, name)) return rc;
  body->der.data = block;
  body->der.len = der->len;
  return AddNameFormat(name, AVAListToDER, list);
}

// Decodes without registering the list on the name, which is left to the caller. Missing or empty
// DER gives 0 with a null list, so success alone does not mean there is a list.
int GetNameAVAListWithPromotion(MemoryObject *avaList, const ITEM *der, NameObject name, void *,
                                ERROR_CTX *ctx) {
  NAME_BODY *body;
  if (int rc = GetBody(&body, name)) return PromoteError(kReading, rc, TK_BAD_NAME_OBJECT, ctx);
  *avaList = nullptr;
  if (!der || !der->data || !der->len) return 0;
  return DecodeNewList(avaList, name, der, body->chooser, &body->promoted);
}
