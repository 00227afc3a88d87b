// Attributes objects: life, whole-set forms, the list form and generic access.
#include "toolkit/names/attrs.h"

#include "common/tmem.h"
#include "toolkit/names/attrlist.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"

namespace {

const char kReading[] = "reading attributes object";
const char kDecoding[] = "decoding attribute DER";

// Decoding state shared by the handlers of one decode.
struct DecodeState {
  MemoryObject list;
  // The value of list, kept beside it so the handlers reach the newest type without another
  // lookup. Appends may move the arrays it points to, but the body itself stays where it is.
  ATTRIBUTES_LIST_BODY *body;
  // Set by the value handlers just before each use, so the template chosen for the decode settles
  // it and the starting value does not matter.
  bool validate;
};

// Encoding state: the type and value being written.
struct EncodeState {
  // Index of the type record being written. It moves on when that type's values run out, not when
  // the next type begins.
  unsigned int type;
  // Index of the next value within that type, put back to 0 as each type begins.
  unsigned int value;
  const ATTRIBUTES_LIST_BODY *body;
};

// The record appended last, to which the values now being decoded belong. Callers fetch it anew
// each time, because AppendAttributeType may move the array and leave an older pointer stale.
ATTRIBUTE_TYPE_ENTRY *CurrentType(DecodeState *s) {
  return s->body->typeCount ? &s->body->types[s->body->typeCount - 1] : nullptr;
}

// Keeps only the OID's contents octets, without tag and length, which is the form the lookups
// compare. Nothing is copied: the record points into the bytes being decoded, so these must belong
// to the list, as GetAttributeList arranges.
int BERGetAttributeType(ASN_DECODE_RECORD *record, void *slot) {
  auto *s = static_cast<DecodeState *>(slot);
  return AppendAttributeType(nullptr, s->list, record->contents.data, record->contents.len, 0);
}

// Files a value under the newest type. This relies on the OID standing before the values in the
// Attribute; without a type record there is nothing to attach the value to and the encoding is
// refused.
int AppendDecodedValue(ASN_DECODE_RECORD *record, DecodeState *s) {
  ATTRIBUTE_TYPE_ENTRY *type = CurrentType(s);
  if (!type) return TK_BAD_ENCODING;
  if (s->validate) {
    // The check sees the whole element, tag and length included, and depends on the type's OID.
    // Its code ends the decode, so a value that fails is not appended.
    if (int rc = ValidateStringAttribute(type->oid, type->oidLen, record->element.data,
                                         record->element.len, 0, nullptr))
      return rc;
  }
  // Values keep their header, unlike OIDs, so that BERSetAttributeValue can write them back
  // unchanged.
  return AppendAttributeValueDER(s->list, s->body->typeCount - 1, record->element.data,
                                 record->element.len, 0);
}

int BERGetValidateAttributeValue(ASN_DECODE_RECORD *record, void *slot) {
  auto *s = static_cast<DecodeState *>(slot);
  s->validate = true;
  return AppendDecodedValue(record, s);
}

// Used by the SEQUENCE OF template: values are taken without ValidateStringAttribute, while the
// SET OF template checks each one.
int BERGetAttributeValue(ASN_DECODE_RECORD *record, void *slot) {
  auto *s = static_cast<DecodeState *>(slot);
  s->validate = false;
  return AppendDecodedValue(record, s);
}

// An Attribute must carry at least one value (X.501: SET SIZE (1..MAX)).
int BERCheckAttribute(ASN_DECODE_RECORD *, void *slot) {
  // Looks at what the inner handlers have appended, so it has to run once the Attribute's members
  // are done. By then the newest type is this Attribute's own, and a count of 0 means its value
  // set was empty.
  ATTRIBUTE_TYPE_ENTRY *type = CurrentType(static_cast<DecodeState *>(slot));
  return type && type->valueCount ? 0 : TK_BAD_ENCODING;
}

// Asked before each Attribute is written. TK_END_OF_LIST is the normal end of the outer OF, not a
// failure; with no types it comes at once and the outer set is empty.
int BERIsNewAttributeType(ASN_ENCODE_CTX *, unsigned int, void *, void *slot) {
  auto *s = static_cast<EncodeState *>(slot);
  if (s->type >= s->body->typeCount) return TK_END_OF_LIST;
  s->value = 0;
  return 0;
}

int BERSetAttributeType(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *slot) {
  auto *s = static_cast<EncodeState *>(slot);
  const ATTRIBUTE_TYPE_ENTRY &type = s->body->types[s->type];
  return cryptoC_ASN_AddElement(ctx, tag, type.oid, type.oidLen);
}

// Asked before each value. For types with 1 and 2 values the state (type, value) runs (0,0),
// (0,1), then (1,0), (1,1), (1,2), and ends with type 2, where BERIsNewAttributeType stops.
int BERIsNewAttributeValue(ASN_ENCODE_CTX *, unsigned int, void *, void *slot) {
  auto *s = static_cast<EncodeState *>(slot);
  if (s->value < s->body->types[s->type].valueCount) return 0;
  // The step to the next type belongs here because this is the one point known to follow the
  // type's last value; BERSetAttributeType and BERSetAttributeValue still need the old index.
  s->type++;
  return TK_END_OF_LIST;
}

int BERSetAttributeValue(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *slot) {
  auto *s = static_cast<EncodeState *>(slot);
  // The increment is what lets BERIsNewAttributeValue come to an end. The index is in range
  // because that handler has just compared it with valueCount.
  const ATTRIBUTE_VALUE_ENTRY &value = s->body->types[s->type].values[s->value++];
  // ASN_ANY, because the stored bytes already hold the value's own tag and length; the OID above
  // is stored without them and gets its tag on writing.
  return cryptoC_ASN_AddElement(ctx, ASN_ANY, value.der, value.len);
}

// Entries the types array has room for: it grows in steps, not by one.
unsigned int TypeRoom(unsigned int count) {
  // Gives 4 for counts 0 to 4, 8 for 5 to 8 and 16 for 9 to 16. No capacity is stored anywhere:
  // AppendAttributeType works it out again from the count, so each allocation of the types array
  // must use this function.
  unsigned int room = 4;
  while (room < count) room *= 2;
  return room;
}

// Gets the body behind a handle, or an error when the handle does not yield an attributes object.
// The body holds up to two forms of the same set: der, absent when its length is 0, and list,
// absent when null. Either can be made from the other on demand, so a change to one has to drop or
// replace the other.
int GetBody(ATTRIBUTES_BODY **body, AttributesObject obj, ERROR_CTX *ctx) {
  int rc = GetMemoryValue(reinterpret_cast<POINTER *>(body), obj, FinalizeAttributesObject);
  return rc ? PromoteError(kReading, rc, TK_BAD_ATTRIBUTES, ctx) : 0;
}

// Replaces every form by the DER in a T_malloc block (consumed).
int AdoptDER(AttributesObject obj, ITEM *der, ERROR_CTX *ctx) {
  ATTRIBUTES_BODY *body;
  if (int rc = GetBody(&body, obj, ctx)) {
    // The block counts as consumed on this path too, so callers do not free it after an error.
    T_SafeFree(der->data, der->len);
    return rc;
  }
  // Drops the old DER and the old list together; a list left behind would go on answering queries
  // with the previous attributes.
  ResetMemoryObject(obj);
  POINTER block = der->data;
  if (int rc = MemoryAdoptData(&block, der->len, obj)) return rc;
  body->der.data = block;
  body->der.len = der->len;
  return 0;
}

int SetBER(AttributesObject obj, const unsigned char *ber, unsigned int len, bool set,
           ERROR_CTX *ctx) {
  ATTRIBUTES_BODY *body;
  if (int rc = GetBody(&body, obj, ctx)) return rc;
  ITEM der{};
  // Recoding into a fresh block comes before the object is touched, so input that does not decode
  // leaves the old attributes in place.
  int rc = T_BERRecodeAlloc(&der, set ? SET_ATTRIBUTES_TEMPLATE : ATTRIBUTES_TEMPLATE, nullptr,
                            ber, len);
  if (rc) return PromoteError(kDecoding, rc, TK_BAD_ATTRIBUTES, ctx);
  return AdoptDER(obj, &der, ctx);
}

// The contents of an implicitly tagged attribute list, recoded in place.
int SetContents(AttributesObject obj, const ITEM *contents, bool set, ERROR_CTX *ctx) {
  if (!contents) return TK_NULL_ARGUMENT;
  ATTRIBUTES_BODY *body;
  if (int rc = GetBody(&body, obj, ctx)) return rc;
  ITEM der{};
  // Works from contents without the outer header; the template supplies the outer type. As in
  // SetBER, a failure here leaves the object unchanged.
  int rc = T_BERRecodeContentsAlloc(&der, set ? SET_ATTRIBUTES_TEMPLATE : ATTRIBUTES_TEMPLATE,
                                    nullptr, contents);
  if (rc) return PromoteError(kDecoding, rc, TK_BAD_ATTRIBUTES, ctx);
  return AdoptDER(obj, &der, ctx);
}

// Drops the DER after a change of the list.
void ListChanged(AttributesObject obj, MemoryObject list) {
  ATTRIBUTES_BODY *body;
  if (GetMemoryValue(reinterpret_cast<POINTER *>(&body), obj, FinalizeAttributesObject)) return;
  // The list is kept because it now holds the only current form. Its records may not point into
  // the object's own DER block, which goes away here; that is why GetAttributeList decodes a copy
  // owned by the list.
  ResetMemoryExceptChild(obj, list);
  // With der gone and list set, the next GetAttributesDER encodes the changed list.
  body->list = list;
}

}  // namespace

// This OID and those below are in the form the list stores, contents octets without tag and
// length, so they can be passed to the lookup and add functions as they stand.
const unsigned char AT_SIGNING_TIME[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
const unsigned char AT_CHALLENGE_PASSWORD[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                0x0D, 0x01, 0x09, 0x07};
const unsigned char AT_UNSTRUCTURED_NAME[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                               0x0D, 0x01, 0x09, 0x02};
const unsigned char AT_UNSTRUCTURED_ADDRESS[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                  0x0D, 0x01, 0x09, 0x08};
const unsigned char AT_EXTENSION_REQUEST_ATTRIBUTE[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                         0x0D, 0x01, 0x09, 0x0E};
const unsigned char AT_POSTAL_ADDRESS[3] = {0x55, 0x04, 0x10};
const unsigned char AT_DATE_OF_BIRTH[8] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x09, 0x01};
const unsigned char AT_PLACE_OF_BIRTH[8] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x09, 0x02};
const unsigned char AT_NAME_AT_BIRTH[5] = {0x2B, 0x24, 0x08, 0x03, 0x0E};
const unsigned char AT_GENDER[8] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x09, 0x03};
const unsigned char AT_COUNTRY_OF_CITIZENSHIP[8] = {0x2B, 0x06, 0x01, 0x05,
                                                    0x05, 0x07, 0x09, 0x04};
const unsigned char AT_COUNTRY_OF_RESIDENCE[8] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x09, 0x05};
const unsigned char AT_TITLE[3] = {0x55, 0x04, 0x0C};
const unsigned char AT_FRIENDLY_NAME[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x14};
const unsigned char AT_LOCAL_KEY_ID[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x15};

// Not const only because ITEM's data pointer is not; these bytes are shared by all users of the
// constants and must not be written.
static unsigned char kEmptySet[2] = {0x31, 0x00};
static unsigned char kEmptySequence[2] = {0x30, 0x00};
const ITEM EMPTY_SET = {kEmptySet, 2};
const ITEM EMPTY_SEQUENCE = {kEmptySequence, 2};

// Slots: 1 outer OF, 2 Attribute, 3 type, 4 value set, 5 value.
const ASN_TEMPLATE ATTRIBUTES_TEMPLATE[] = {
    {ASN_TAG_SET | ASN_OF, nullptr, BERIsNewAttributeType, 1, nullptr},  // SET OF Attribute
    {ASN_TAG_SEQUENCE, BERCheckAttribute, nullptr, 2, nullptr},  //   Attribute ::= SEQUENCE {
    {ASN_TAG_OID, BERGetAttributeType, BERSetAttributeType, 3, nullptr},  // type OBJECT IDENTIFIER,
    {ASN_TAG_SET | ASN_OF, nullptr, BERIsNewAttributeValue, 4, nullptr},  // values SET OF
    {ASN_ANY, BERGetValidateAttributeValue, BERSetAttributeValue, 5, nullptr},  // ANY
    {ASN_END, nullptr, nullptr, 0, nullptr},                                    // }
};

// Despite its name, this is the form whose outer type is SEQUENCE OF; ATTRIBUTES_TEMPLATE is the
// one with an outer SET OF. The other difference is the value handler, which does not validate.
// Slot numbers are the same, so one slots array serves both.
const ASN_TEMPLATE SET_ATTRIBUTES_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERIsNewAttributeType, 1,
     nullptr},                                            // SEQUENCE OF Attribute
    {ASN_TAG_SEQUENCE, BERCheckAttribute, nullptr, 2, nullptr},
    {ASN_TAG_OID, BERGetAttributeType, BERSetAttributeType, 3, nullptr},
    {ASN_TAG_SET | ASN_OF, nullptr, BERIsNewAttributeValue, 4, nullptr},
    {ASN_ANY, BERGetAttributeValue, BERSetAttributeValue, 5, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Passed when the object is created and again at every GetMemoryValue, so it also marks the kind
// of object. It releases nothing itself: the DER and the list are allocated under the object.
void FinalizeAttributesObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_ATTRIBUTES;
}

void FinalizeAttributesListObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_ATTRIBUTES_LIST;
}

int CreateAttributesObject(AttributesObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  return CreateMemoryObject(handle, nullptr, sizeof(ATTRIBUTES_BODY), FinalizeAttributesObject);
}

// Leaves the object as if newly created, with neither form set. Going through GetBody first means
// a handle of another kind is refused and not reset.
int ResetAttributesObject(AttributesObject obj) {
  ATTRIBUTES_BODY *body;
  if (int rc = GetBody(&body, obj, nullptr)) return rc;
  ResetMemoryObject(obj);
  return 0;
}

int DestroyAttributesObject(AttributesObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  return DestroyMemoryObject(handle);
}

int SetAttributesBER(AttributesObject obj, const unsigned char *ber, unsigned int len,
                     ERROR_CTX *ctx) {
  return SetBER(obj, ber, len, false, ctx);
}

int SetSETAttributesBER(AttributesObject obj, const unsigned char *ber, unsigned int len,
                        ERROR_CTX *ctx) {
  return SetBER(obj, ber, len, true, ctx);
}

// Stores a copy of the bytes as they are, with no recoding or check. Bytes that do not decode are
// noticed only when something asks for the list. Callers with input that may not be DER use
// SetAttributesBER.
int SetAttributesDER(AttributesObject obj, const ITEM *der, ERROR_CTX *ctx) {
  ATTRIBUTES_BODY *body;
  if (int rc = GetBody(&body, obj, ctx)) return rc;
  if (!der || !der->data || !der->len) return TK_NULL_ARGUMENT;
  ResetMemoryObject(obj);
  POINTER block;
  if (int rc = MemoryAllocAndCopy(&block, der->data, der->len, obj)) return rc;
  body->der.data = block;
  body->der.len = der->len;
  return 0;
}

int SetAttributesContentsBER(AttributesObject obj, const ITEM *contents, ERROR_CTX *ctx) {
  return SetContents(obj, contents, false, ctx);
}

int SetSETAttributesContentsBER(AttributesObject obj, const ITEM *contents, ERROR_CTX *ctx) {
  return SetContents(obj, contents, true, ctx);
}

// Made for optional fields. No object means the caller does not want the attributes, which is
// success; absent contents become an empty set, 31 00, so that the object afterwards has a DER and
// reads as zero types, not as unset.
int SetAttributesFromContents(AttributesObject obj, const ITEM *contents, ERROR_CTX *ctx) {
  if (!obj) return 0;
  if (!contents || !contents->data) return SetAttributesDER(obj, &EMPTY_SET, ctx);
  return SetAttributesContentsBER(obj, contents, ctx);
}

// Returns a pointer into the object, not a copy; it holds until the object is next changed, reset
// or destroyed. A missing DER is encoded from the list once and then kept.
int GetAttributesDER(unsigned char **der, unsigned int *len, AttributesObject obj,
                     ERROR_CTX *ctx) {
  ATTRIBUTES_BODY *body;
  if (int rc = GetBody(&body, obj, ctx)) return rc;
  if (!der || !len) return TK_NULL_ARGUMENT;
  if (!body->der.len) {
    // Neither form is there: an object never set is an error, whereas one with an empty list
    // encodes as an empty set.
    if (!body->list) return TK_BAD_ATTRIBUTES;
    if (int rc = AttributeListToDER(obj, ctx)) return rc;
  }
  *der = body->der.data;
  *len = body->der.len;
  return 0;
}

int GetAttributesContentsDER(ITEM *contents, AttributesObject obj, ERROR_CTX *ctx) {
  ITEM der{};
  if (int rc = GetAttributesDER(&der.data, &der.len, obj, ctx)) return rc;
  // Tag 0x31 is a constructed SET, the outer type AttributeListToDER writes; only what lies inside
  // it is returned.
  if (int rc = T_BERDecodeAny(contents, 0x31, &der)) return rc;
  return 0;
}

namespace {

// Whether a list's records are what decoding its encoding would give back,
// up to order (which the encoding sorts): no type twice or without values,
// every value one DER element the decoder's checks accept.
bool ListCopiesAsDecoded(const ATTRIBUTES_LIST_BODY *lb) {
  for (unsigned int i = 0; i < lb->typeCount; i++) {
    const ATTRIBUTE_TYPE_ENTRY &t = lb->types[i];
    // The decoder refuses such an Attribute in BERCheckAttribute, so the list must take the long
    // way and meet the same refusal.
    if (!t.valueCount) return false;
    for (unsigned int j = 0; j < i; j++)
      if (SameBytes({t.oid, t.oidLen}, {lb->types[j].oid, lb->types[j].oidLen})) return false;
    for (unsigned int v = 0; v < t.valueCount; v++) {
      const ATTRIBUTE_VALUE_ENTRY &value = t.values[v];
      // AddAttributeValueBER stores values unchecked, so these tests, with the same
      // ValidateStringAttribute arguments as the decoder, are made here.
      if (!cryptoC_ASN_IsDER(value.der, value.len) ||
          ValidateStringAttribute(t.oid, t.oidLen, value.der, value.len, 0, nullptr))
        return false;
    }
  }
  return true;
}

// The records of lb as the list of the empty object to: the OIDs and values
// in one block, the arrays in blocks of their own (appends grow them).
int CopyList(AttributesObject to, const ATTRIBUTES_LIST_BODY *lb, ERROR_CTX *ctx) {
  ATTRIBUTES_BODY *body;
  if (int rc = GetBody(&body, to, ctx)) return rc;
  // Summed in 64 bits, since lengths that each fit 32 bits can add up to more; a total above
  // 0xFFFFFFFF is refused before it is narrowed for MemoryAlloc.
  unsigned long long bytes = 0;
  for (unsigned int i = 0; i < lb->typeCount; i++) {
    bytes += lb->types[i].oidLen;
    for (unsigned int v = 0; v < lb->types[i].valueCount; v++) bytes += lb->types[i].values[v].len;
  }
  if (bytes > 0xFFFFFFFFu) return TK_NO_MEMORY;
  MemoryObject list = nullptr;
  ATTRIBUTES_LIST_BODY *copy = nullptr;
  if (int rc = CreateMemoryChild(&list, reinterpret_cast<POINTER *>(&copy),
                                 sizeof(ATTRIBUTES_LIST_BODY), to, FinalizeAttributesListObject))
    return rc;
  POINTER store = nullptr, types = nullptr;
  int rc = MemoryAlloc(&store, static_cast<unsigned int>(bytes), list);
  // Room by TypeRoom, not the exact count: an append to the copy assumes that capacity and would
  // write past a smaller array.
  if (!rc) rc = MemoryAlloc(&types, TypeRoom(lb->typeCount) * sizeof(ATTRIBUTE_TYPE_ENTRY), list);
  if (!rc) copy->types = reinterpret_cast<ATTRIBUTE_TYPE_ENTRY *>(types);
  // Walks the block in the order the sizes were added. For a 3-byte OID with values of 5 and 7
  // bytes, then a 9-byte OID with a value of 4, the block is 28 bytes: OIDs at 0 and 15, values at
  // 3, 8 and 24.
  unsigned char *at = store;
  for (unsigned int i = 0; !rc && i < lb->typeCount; i++) {
    const ATTRIBUTE_TYPE_ENTRY &from = lb->types[i];
    POINTER values = nullptr;
    // Exactly as many entries as there are values, because AppendAttributeValueDER enlarges this
    // array on each append.
    rc = MemoryAlloc(&values, from.valueCount * sizeof(ATTRIBUTE_VALUE_ENTRY), list);
    if (rc) break;
    ATTRIBUTE_TYPE_ENTRY &t = copy->types[i];
    t = ATTRIBUTE_TYPE_ENTRY{at, from.oidLen, from.valueCount,
                             reinterpret_cast<ATTRIBUTE_VALUE_ENTRY *>(values)};
    T_memcpy(at, from.oid, from.oidLen);
    at += from.oidLen;
    for (unsigned int v = 0; v < from.valueCount; v++) {
      t.values[v] = ATTRIBUTE_VALUE_ENTRY{at, from.values[v].len, nullptr};
      T_memcpy(at, from.values[v].der, from.values[v].len);
      at += from.values[v].len;
    }
    copy->typeCount = i + 1;
  }
  if (rc) {
    // All blocks made above were allocated under the list, so destroying it releases them. The
    // object has not been given the list yet and stays empty.
    DestroyMemoryChild(&list, to);
    return rc;
  }
  // Only the list is set; the copy's DER is made when first asked for.
  body->list = list;
  return 0;
}

}  // namespace

// Gives to the attributes of from, by records when that is equivalent and otherwise through the
// DER. Without a source nothing happens and the result is 0.
int CopyAttributesObject(AttributesObject to, AttributesObject from, ERROR_CTX *ctx) {
  if (!from) return 0;
  unsigned int count = 0;
  // This call also builds the list of from if it had only a DER, so body->list is there for the
  // test below. When it fails or finds no types, to keeps what it had and the result is 0.
  if (GetAttributeTypeCount(&count, from, ctx) || !count) return 0;
  ATTRIBUTES_BODY *body;
  ATTRIBUTES_LIST_BODY *lb;
  // A list without its DER: the encoding would be made only to be decoded
  // again. A list that came from a DER keeps that DER's order, so it goes the
  // long way.
  if (!GetBody(&body, from, ctx) && !body->der.len &&
      !GetMemoryValue(reinterpret_cast<POINTER *>(&lb), body->list,
                      FinalizeAttributesListObject) &&
      ListCopiesAsDecoded(lb)) {
    ATTRIBUTES_BODY *toBody;
    if (int rc = GetBody(&toBody, to, ctx)) return rc;
    // CopyList sets the list without clearing anything, so it is used only when to has neither
    // form. Otherwise SetAttributesBER below replaces what is there.
    if (!toBody->der.len && !toBody->list) return CopyList(to, lb, ctx);
  }
  unsigned char *der = nullptr;
  unsigned int len = 0;
  if (int rc = GetAttributesDER(&der, &len, from, ctx)) return rc;
  return SetAttributesBER(to, der, len, ctx);
}

// Parameter set matters only when the list is built here: a list already present is returned
// whichever template made it. Likewise create has an effect only on an object with neither form.
int GetAttributeList(ATTRIBUTES_LIST_BODY **listBody, MemoryObject *listOut,
                     AttributesObject obj, int create, int set, ERROR_CTX *ctx) {
  ATTRIBUTES_BODY *body;
  if (int rc = GetBody(&body, obj, ctx)) return rc;
  if (!body->list) {
    if (!body->der.len && !create) return TK_BAD_ATTRIBUTES;
    MemoryObject list = nullptr;
    ATTRIBUTES_LIST_BODY *lb = nullptr;
    if (int rc = CreateMemoryChild(&list, reinterpret_cast<POINTER *>(&lb),
                                   sizeof(ATTRIBUTES_LIST_BODY), obj,
                                   FinalizeAttributesListObject))
      return rc;
    if (body->der.len) {
      POINTER copy;
      // The records will point into this copy, which lives as long as the list. The object's own
      // DER can then be dropped after a change without harming them.
      int rc = MemoryAllocAndCopy(&copy, body->der.data, body->der.len, list);
      DecodeState state{list, lb, true};
      // Index is the slot number of the template entry. Only the entries with a decode handler (2
      // Attribute, 3 type, 5 value) get the state; the two OF entries need none.
      void *slots[6] = {nullptr, nullptr, &state, &state, nullptr, &state};
      if (!rc) {
        rc = T_BERDecode(nullptr, set ? SET_ATTRIBUTES_TEMPLATE : ATTRIBUTES_TEMPLATE, slots,
                         copy, body->der.len);
      }
      if (rc) {
        // Removes the partly filled list. body->list was not set, so the object keeps its DER and
        // a later call decodes afresh.
        DestroyMemoryChild(&list, obj);
        return PromoteError(kDecoding, rc, TK_BAD_ATTRIBUTES, ctx);
      }
    }
    body->list = list;
  }
  if (listOut) *listOut = body->list;
  return GetMemoryValue(reinterpret_cast<POINTER *>(listBody), body->list,
                        FinalizeAttributesListObject);
}

// Returns the first match. The type pointer leads into the types array and is good only until a
// type is added or deleted; the index outlasts a move of the array, which is why
// AddAttributeValueBER uses it.
int GetAttributeTypeStruct(ATTRIBUTE_TYPE_ENTRY **type, unsigned int *index,
                           const ATTRIBUTES_LIST_BODY *list, const unsigned char *oid,
                           unsigned int oidLen) {
  if (!oid) return TK_NULL_ARGUMENT;
  for (unsigned int i = 0; i < list->typeCount; i++) {
    ATTRIBUTE_TYPE_ENTRY &t = list->types[i];
    if (SameBytes({t.oid, t.oidLen}, {oid, oidLen})) {
      if (type) *type = &t;
      if (index) *index = i;
      return 0;
    }
  }
  return TK_UNKNOWN_ATTRIBUTE;
}

// Adds a type record without values. Duplicates are not looked for, so a caller adding to an
// existing list looks the OID up first, and it has to add a value before the list is encoded.
int AppendAttributeType(unsigned int *index, MemoryObject list, const unsigned char *oid,
                        unsigned int oidLen, int copy) {
  ATTRIBUTES_LIST_BODY *lb;
  if (int rc = GetMemoryValue(reinterpret_cast<POINTER *>(&lb), list,
                              FinalizeAttributesListObject))
    return rc;
  if (!oid || !oidLen) return TK_BAD_ENCODING;
  unsigned char *stored = const_cast<unsigned char *>(oid);
  if (copy) {
    POINTER block;
    if (int rc = MemoryAllocAndCopy(&block, oid, oidLen, list)) return rc;
    stored = block;
  }
  // Full exactly when the count equals its own room: at 4 the array grows to 8, at 8 to 16, while
  // at 5 TypeRoom gives 8 and nothing is done.
  if (!lb->types || lb->typeCount == TypeRoom(lb->typeCount)) {
    POINTER array = reinterpret_cast<POINTER>(lb->types);
    const unsigned int room = lb->types ? TypeRoom(lb->typeCount + 1) : TypeRoom(0);
    if (int rc = MemoryRealloc(&array, room * sizeof(ATTRIBUTE_TYPE_ENTRY), list)) {
      // Only a copy made here is released; with copy 0 the bytes remain the caller's.
      if (copy) MemoryFree(&stored, list);
      return rc;
    }
    lb->types = reinterpret_cast<ATTRIBUTE_TYPE_ENTRY *>(array);
  }
  lb->types[lb->typeCount] = ATTRIBUTE_TYPE_ENTRY{stored, oidLen, 0, nullptr};
  if (index) *index = lb->typeCount;
  lb->typeCount++;
  return 0;
}

// The value must be one whole element, header included, though only null and empty values are
// refused here. With copy 0 the bytes have to live as long as the list.
int AppendAttributeValueDER(MemoryObject list, unsigned int typeIndex,
                            const unsigned char *value, unsigned int len, int copy) {
  ATTRIBUTES_LIST_BODY *lb;
  if (int rc = GetMemoryValue(reinterpret_cast<POINTER *>(&lb), list,
                              FinalizeAttributesListObject))
    return rc;
  if (typeIndex >= lb->typeCount) return TK_INDEX_RANGE;
  if (!value || !len) return TK_STRING_TOO_LONG;
  ATTRIBUTE_TYPE_ENTRY &type = lb->types[typeIndex];
  unsigned char *stored = const_cast<unsigned char *>(value);
  if (copy) {
    POINTER block;
    if (int rc = MemoryAllocAndCopy(&block, value, len, list)) return rc;
    stored = block;
  }
  POINTER array = reinterpret_cast<POINTER>(type.values);
  // Grows by one entry per value, unlike the types array, so no spare room is assumed. A pointer
  // to an entry got earlier may be stale afterwards.
  if (int rc = MemoryRealloc(&array, (type.valueCount + 1) * sizeof(ATTRIBUTE_VALUE_ENTRY),
                             list)) {
    if (copy) MemoryFree(&stored, list);
    return rc;
  }
  type.values = reinterpret_cast<ATTRIBUTE_VALUE_ENTRY *>(array);
  // The count goes up only after the array has grown, so a failure leaves the type with its former
  // values.
  type.values[type.valueCount++] = ATTRIBUTE_VALUE_ENTRY{stored, len, nullptr};
  return 0;
}

// The outer type written is always SET OF, also for a list decoded from the SEQUENCE OF form. The
// list stays, so both forms are present afterwards.
int AttributeListToDER(AttributesObject obj, ERROR_CTX *ctx) {
  ATTRIBUTES_BODY *body;
  if (int rc = GetBody(&body, obj, ctx)) return rc;
  ATTRIBUTES_LIST_BODY *lb;
  if (GetMemoryValue(reinterpret_cast<POINTER *>(&lb), body->list, FinalizeAttributesListObject))
    return PromoteError(kReading, TK_BAD_OBJECT, TK_BAD_ATTRIBUTES, ctx);
  EncodeState state{0, 0, lb};
  // The encode side needs other slots than the decode: the two OF entries (1 and 4) ask whether
  // more follows, 3 and 5 write, and the Attribute entry (2) has no encode handler.
  void *slots[6] = {nullptr, &state, nullptr, &state, &state, &state};
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, ATTRIBUTES_TEMPLATE, slots)) return rc;
  POINTER block = der.data;
  if (int rc = MemoryAdoptData(&block, der.len, obj)) return rc;
  body->der.data = block;
  body->der.len = der.len;
  return 0;
}

int GetAttributeTypeCount(unsigned int *count, AttributesObject obj, ERROR_CTX *ctx) {
  ATTRIBUTES_LIST_BODY *lb;
  if (int rc = GetAttributeList(&lb, nullptr, obj, 0, 0, ctx)) return rc;
  if (!count) return TK_NULL_ARGUMENT;
  *count = lb->typeCount;
  return 0;
}

// The OID returned points into the list's memory and is not the caller's to free. Indexes follow
// the list's order and shift when a type is deleted.
int GetAttributeType(unsigned char **oid, unsigned int *oidLen, AttributesObject obj,
                     unsigned int index, ERROR_CTX *ctx) {
  ATTRIBUTES_LIST_BODY *lb;
  if (int rc = GetAttributeList(&lb, nullptr, obj, 0, 0, ctx)) return rc;
  if (!oid || !oidLen) return TK_NULL_ARGUMENT;
  if (index >= lb->typeCount) return TK_INDEX_RANGE;
  *oid = lb->types[index].oid;
  *oidLen = lb->types[index].oidLen;
  return 0;
}

int GetAttributeValueEntry(ATTRIBUTE_VALUE_ENTRY **entry, AttributesObject obj,
                           const unsigned char *oid, unsigned int oidLen, unsigned int index,
                           int set, ERROR_CTX *ctx) {
  ATTRIBUTES_LIST_BODY *lb;
  if (int rc = GetAttributeList(&lb, nullptr, obj, 0, set, ctx)) return rc;
  ATTRIBUTE_TYPE_ENTRY *type;
  if (int rc = GetAttributeTypeStruct(&type, nullptr, lb, oid, oidLen)) return rc;
  if (index >= type->valueCount) return TK_INDEX_RANGE;
  *entry = &type->values[index];
  return 0;
}

int GetAttributeValueCount(unsigned int *count, AttributesObject obj, const unsigned char *oid,
                           unsigned int oidLen, ERROR_CTX *ctx) {
  ATTRIBUTES_LIST_BODY *lb;
  if (int rc = GetAttributeList(&lb, nullptr, obj, 0, 0, ctx)) return rc;
  ATTRIBUTE_TYPE_ENTRY *type;
  if (int rc = GetAttributeTypeStruct(&type, nullptr, lb, oid, oidLen)) return rc;
  if (!count) return TK_NULL_ARGUMENT;
  *count = type->valueCount;
  return 0;
}

// Shared by the two public getters, which differ only in the template used if the list has yet to
// be built. The pointer leads to the whole value element inside the list's memory.
static int ValueDER(unsigned char **value, unsigned int *len, AttributesObject obj,
                    const unsigned char *oid, unsigned int oidLen, unsigned int index, int set,
                    ERROR_CTX *ctx) {
  if (!value || !len) return TK_NULL_ARGUMENT;
  ATTRIBUTE_VALUE_ENTRY *entry;
  if (int rc = GetAttributeValueEntry(&entry, obj, oid, oidLen, index, set, ctx)) return rc;
  *value = entry->der;
  *len = entry->len;
  return 0;
}

int GetAttributeValueDER(unsigned char **value, unsigned int *len, AttributesObject obj,
                         const unsigned char *oid, unsigned int oidLen, unsigned int index,
                         ERROR_CTX *ctx) {
  return ValueDER(value, len, obj, oid, oidLen, index, 0, ctx);
}

int GetSETAttributeValueDER(unsigned char **value, unsigned int *len, AttributesObject obj,
                            const unsigned char *oid, unsigned int oidLen, unsigned int index,
                            ERROR_CTX *ctx) {
  return ValueDER(value, len, obj, oid, oidLen, index, 1, ctx);
}

// Adds one value, under an existing type record if the OID is known and a new one otherwise. The
// value is stored as given, neither recoded nor checked. On failure the list gets back its former
// records and the DER is kept.
int AddAttributeValueBER(AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
                         const unsigned char *value, unsigned int valueLen, ERROR_CTX *ctx) {
  if (!value || !valueLen) return TK_STRING_TOO_LONG;
  ATTRIBUTES_LIST_BODY *lb;
  MemoryObject list;
  if (int rc = GetAttributeList(&lb, &list, obj, 1, 0, ctx)) return rc;
  unsigned int index;
  // Any lookup failure counts as a new type, a null OID included; AppendAttributeType then refuses
  // that one.
  const bool added = GetAttributeTypeStruct(nullptr, &index, lb, oid, oidLen) != 0;
  // The copy is made first: a failure then cannot leave a new type behind. A
  // new type's OID goes into the value's block.
  unsigned int oidRoom = added && oid && oidLen ? oidLen : 0;
  // Keeps the sum below from wrapping. With a 9-byte OID the limit is 0xFFFFFFF6; for a longer
  // value the OID gets a block of its own through copy 1.
  if (valueLen > 0xFFFFFFFFu - oidRoom) oidRoom = 0;
  POINTER copy;
  if (int rc = MemoryAlloc(&copy, valueLen + oidRoom, list)) return rc;
  T_memcpy(copy, value, valueLen);
  if (oidRoom) T_memcpy(copy + valueLen, oid, oidLen);
  if (added) {
    // A 20-byte value and a 9-byte OID share a block of 29, with the OID at offset 20. Copy is
    // then 0, as the bytes already belong to the list.
    const unsigned char *typeOid = oidRoom ? copy + valueLen : oid;
    if (int rc = AppendAttributeType(&index, list, typeOid, oidLen, oidRoom ? 0 : 1)) {
      MemoryFree(&copy, list);
      return rc;
    }
  }
  if (int rc = AppendAttributeValueDER(list, index, copy, valueLen, 0)) {
    // A type without values would encode to something no one can read back.
    if (added) {
      // The new type is the last record, so lowering the count removes it. Its OID is freed
      // separately only if it has its own block; otherwise it goes with the value's block below.
      POINTER oidCopy = lb->types[index].oid;
      lb->typeCount--;
      if (!oidRoom) MemoryFree(&oidCopy, list);
    }
    MemoryFree(&copy, list);
    return rc;
  }
  // Comes last, so the old DER is dropped only once the list really differs from it.
  ListChanged(obj, list);
  return 0;
}

// Removes the type with all its values. A type that is not there counts as deleted, and the DER is
// then kept.
int DeleteAttributeType(AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
                        ERROR_CTX *ctx) {
  ATTRIBUTES_LIST_BODY *lb;
  MemoryObject list;
  if (int rc = GetAttributeList(&lb, &list, obj, 1, 0, ctx)) return rc;
  unsigned int index;
  if (GetAttributeTypeStruct(nullptr, &index, lb, oid, oidLen)) return 0;
  // Moves the later records down, keeping their order. The removed OID and values are not freed
  // one by one, as they may lie inside a block shared with other records; they go with the list.
  for (unsigned int i = index; i + 1 < lb->typeCount; i++) lb->types[i] = lb->types[i + 1];
  lb->typeCount--;
  // Deleting the last type leaves an empty list, not an unset object, so the next DER is that of
  // an empty set.
  ListChanged(obj, list);
  return 0;
}
