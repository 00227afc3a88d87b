// The codec plumbing every SET and small PKIX structure shares. A structure is
// a template, a record and a DER_CODEC that says which record field each slot
// of the template stands for; one decode, encode, release and recode path
// runs them all. Adding a structure is a template, a binding list, a codec
// and one DEFINE_DER_CODEC line.
//
// Ownership: a decoded record points into the DER it was decoded from (keep
// the DER alive as long as the record), except the arrays that grow while
// decoding, copies and objects a structure says it owns; the release path
// frees those. Encoders return a new T_malloc block the caller frees.
#pragma once

#include <cstddef>

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/objects/berhandlers.h"

// What a template slot stands for.
enum {
  DER_BIND_FIELD = 1,  // the field itself, both ways (the entry's handlers know its type)
  DER_BIND_WHOLE,      // ITEM field: the whole element decoded; a complete encoding written
  DER_BIND_NESTED,     // a record of another codec, captured whole and run through that codec
  DER_BIND_ARRAY,      // {element *, UINT4 count} of another codec's records (OF and member entry)
  DER_BIND_ITEMS,      // ITEM_LIST member entry (decode: the list; encode: a cursor)
  DER_BIND_ITEMS_OF,   // ITEM_LIST OF entry (decode: nothing; encode: the same cursor)
  DER_BIND_LOCAL,      // an ITEM of the call's locals (hooks read and fill them)
};

enum { DER_NO_FLAG = 0xFFFF, DER_MAX_SLOTS = 24, DER_LOCALS = 4 };

struct DER_CODEC;

// One slot. A presence flag (UINT4 in the record) decides on encoding whether
// the slot is written (flag == when) or left out; decoding a NESTED, ARRAY or
// WHOLE slot sets it to `when` when the element was there.
typedef struct DER_BINDING {
  unsigned char slot;
  unsigned char kind;
  unsigned char implicitTag;  // NESTED: the identifier that replaces the codec's own, or 0
  unsigned char when;
  unsigned short offset;  // of the field (LOCAL: the index)
  unsigned short flag;    // of the presence flag, or DER_NO_FLAG
  unsigned short count;   // ARRAY: of the UINT4 count beside the array pointer
  unsigned short step;    // ARRAY: entries added when the array is full
  const DER_CODEC *codec;  // NESTED, ARRAY
} DER_BINDING;

// Recoding drops an OPTIONAL element equal to its DEFAULT.
typedef struct DER_DEFAULT {
  unsigned char slot;
  ITEM encoding;
} DER_DEFAULT;

// Hooks, each optional. init presets defaults before decoding; complete runs
// after decoding (presence flags, checks; locals hold what LOCAL slots got);
// prepare runs before encoding (checks; fills LOCAL slots); release frees what
// the record owns beyond its bindings (objects, copies).
typedef struct DER_CODEC {
  const ASN_TEMPLATE *tmpl;
  unsigned int recordSize;
  const DER_BINDING *bindings;
  unsigned int bindingCount;
  void (*init)(void *record);
  int (*complete)(void *record, ITEM *locals);
  int (*prepare)(const void *record, ITEM *locals);
  void (*release)(void *record);
  int emptyInput;     // 0: decoded as any input; DER_EMPTY_RECORD: an empty record; else this code
  int decodeFailure;  // non-zero: every decoding failure is answered with this code
  const DER_DEFAULT *defaults;  // for recoding
  unsigned int defaultCount;
} DER_CODEC;

enum { DER_EMPTY_RECORD = -1 };

// In place: the record is the caller's (zeroed by the caller). implicitTag
// non-zero: the element carries that identifier instead of the template's.
int DERDecodeInPlace(const DER_CODEC *codec, void *record, const ITEM *der,
                     unsigned int implicitTag);
int DEREncodeFrom(const DER_CODEC *codec, ITEM *out, const void *record, unsigned int implicitTag);
// Frees what the record owns and zeroes it (the record itself stays).
void DERReleaseInPlace(const DER_CODEC *codec, void *record);

// The four functions of every structure. Decode allocates a zeroed record
// and stores it in *record at once: on failure the partly filled record is
// left there for the free function. Free releases, wipes, frees and clears
// the pointer (a null pointer or record does nothing). Recode re-encodes BER
// as DER through the template, without the checks.
int DERDecodeAlloc(const DER_CODEC *codec, void **record, const ITEM *der);
int DEREncodeAlloc(const DER_CODEC *codec, ITEM *out, const void *record);
void DERFree(const DER_CODEC *codec, void **record);
int DERRecodeAlloc(const DER_CODEC *codec, ITEM *out, const ITEM *ber);

// Array slots: the OF entry takes BERArrayDone / BERArrayMore, its one member
// (an ANY) BERArrayGetMember / BERArraySetMember, both with the array's slot.
int BERArrayDone(ASN_DECODE_RECORD *record, void *walk);
int BERArrayMore(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *walk);
int BERArrayGetMember(ASN_DECODE_RECORD *record, void *walk);
int BERArraySetMember(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *walk);

// An implicitly tagged SEQUENCE kept as its own DER in an owned block (ITEM
// slot): decoding re-wraps the contents under 0x30 into a new block; encoding
// writes the SEQUENCE's contents under the entry's tag. On an OF entry whose
// one member is an ANY.
int BERGetRewrappedSequenceAlloc(ASN_DECODE_RECORD *record, void *der);
int BERSetSequenceContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *der);

// A constructed group (an OPTIONAL SEQUENCE of fields of the record) that is
// written only when a UINT4 flag is set: bind the entry's slot with
// DER_GROUP; decoding the group sets the flag.
int BERGroupPresent(ASN_DECODE_RECORD *record, void *flag);
int BERGroupChildren(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *flag);
#define DER_GROUP(slot, T, flag) DER_FIELD_IF(slot, T, flag, flag, 1)

// An INTEGER that is written only when its UINT2 value is non-zero.
int BERSetUINT2IfSet(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *value);

// A whole element of the given tag (slot: its ITEM, or a NESTED or WHOLE
// binding); the members are only checked for being elements.
#define DER_WHOLE_ENTRIES(tag, slot, name) \
  {ASN_OF | (tag), nullptr, nullptr, slot, name}, {ASN_ANY, nullptr, nullptr, 0, nullptr}
// An array of a codec's records under the given OF tag.
#define DER_ARRAY_ENTRIES(tag, slot, name)                          \
  {ASN_OF | (tag), BERArrayDone, BERArrayMore, slot, name},         \
  {ASN_ANY, BERArrayGetMember, BERArraySetMember, slot, nullptr}

// Binding lists.
#define DER_FLAG_OFFSET(T, f)                                                 \
  (static_cast<void>(sizeof(char[sizeof(static_cast<T *>(nullptr)->f) == 4 ? 1 : -1])), \
   static_cast<unsigned short>(offsetof(T, f)))
#define DER_FIELD(slot, T, f) \
  {slot, DER_BIND_FIELD, 0, 1, offsetof(T, f), DER_NO_FLAG, 0, 0, nullptr}
#define DER_FIELD_IF(slot, T, f, flag, when) \
  {slot, DER_BIND_FIELD, 0, when, offsetof(T, f), DER_FLAG_OFFSET(T, flag), 0, 0, nullptr}
#define DER_RECORD(slot) {slot, DER_BIND_FIELD, 0, 1, 0, DER_NO_FLAG, 0, 0, nullptr}
#define DER_WHOLE(slot, T, f) \
  {slot, DER_BIND_WHOLE, 0, 1, offsetof(T, f), DER_NO_FLAG, 0, 0, nullptr}
#define DER_WHOLE_IF(slot, T, f, flag) \
  {slot, DER_BIND_WHOLE, 0, 1, offsetof(T, f), DER_FLAG_OFFSET(T, flag), 0, 0, nullptr}
#define DER_NESTED(slot, T, f, codec) \
  {slot, DER_BIND_NESTED, 0, 1, offsetof(T, f), DER_NO_FLAG, 0, 0, &(codec)}
#define DER_NESTED_IF(slot, T, f, codec, tag, flag, when) \
  {slot, DER_BIND_NESTED, tag, when, offsetof(T, f), DER_FLAG_OFFSET(T, flag), 0, 0, &(codec)}
#define DER_ARRAY(slot, T, array, countField, codec, step)                                  \
  {slot, DER_BIND_ARRAY, 0, 1, offsetof(T, array), DER_NO_FLAG, DER_FLAG_OFFSET(T, countField), \
   step, &(codec)}
#define DER_ITEMS(ofSlot, memberSlot, T, f)                                      \
  {ofSlot, DER_BIND_ITEMS_OF, 0, 1, offsetof(T, f), DER_NO_FLAG, 0, 0, nullptr}, \
  {memberSlot, DER_BIND_ITEMS, 0, 1, offsetof(T, f), DER_NO_FLAG, 0, 0, nullptr}
#define DER_LOCAL(slot, index) {slot, DER_BIND_LOCAL, 0, 1, index, DER_NO_FLAG, 0, 0, nullptr}

#define DER_COUNT_OF(a) static_cast<unsigned int>(sizeof(a) / sizeof((a)[0]))

// The four named functions of a structure over its codec.
#define DEFINE_DER_CODEC(Name, FreeName, Record, codec)                              \
  int Decode##Name##Alloc(Record **record, const ITEM *der) {                        \
    return DERDecodeAlloc(&(codec), reinterpret_cast<void **>(record), der);         \
  }                                                                                  \
  int Encode##Name##Alloc(ITEM *out, const Record *record) {                         \
    return DEREncodeAlloc(&(codec), out, record);                                    \
  }                                                                                  \
  void FreeName(Record **record) { DERFree(&(codec), reinterpret_cast<void **>(record)); } \
  int DERRecode##Name##Alloc(ITEM *out, const ITEM *ber) { return DERRecodeAlloc(&(codec), out, ber); }
#define DECLARE_DER_CODEC(Name, FreeName, Record)          \
  int Decode##Name##Alloc(Record **record, const ITEM *der); \
  int Encode##Name##Alloc(ITEM *out, const Record *record);  \
  void FreeName(Record **record);                            \
  int DERRecode##Name##Alloc(ITEM *out, const ITEM *ber)

// Hooks that only run a validator on the record.
template <typename T, int (*Validate)(const T *)>
int CompleteBy(void *record, ITEM *) {
  return Validate(static_cast<const T *>(record));
}
template <typename T, int (*Validate)(const T *)>
int PrepareBy(const void *record, ITEM *) {
  return Validate(static_cast<const T *>(record));
}

// The four fields every codec sets, in a designated initializer.
#define DER_CODEC_OF(t, Record, bindingList)                         \
  .tmpl = t, .recordSize = sizeof(Record), .bindings = bindingList, \
  .bindingCount = DER_COUNT_OF(bindingList)
// Both hooks running one validator.
#define DER_CHECKED_BY(Record, Validate) \
  .complete = CompleteBy<Record, Validate>, .prepare = PrepareBy<Record, Validate>

// Checks the validators share.
inline bool ItemLenIn(const ITEM &item, unsigned int low, unsigned int high) {
  return item.data && item.len >= low && item.len <= high;
}
inline bool ItemAbsent(const ITEM &item) { return !item.data; }
