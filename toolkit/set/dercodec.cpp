// One decode, encode, release and recode path for every structure: the
// codec's bindings turn a record into the template's slots.
#include "toolkit/set/dercodec.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// Encoding state of an array slot.
struct ArrayWalk {
  // Gives the array handlers the offsets of the array pointer and count, and the codec of the
  // members.
  const DER_BINDING *binding;
  // The record rather than the array, because the array moves to a new block when it grows.
  unsigned char *record;
  // Used on encoding only; while decoding, the record's count is the position.
  unsigned int index;
};

// Everything one decode or encode call needs beside the record.
struct Frame {
  // Indexed by slot number. Entry 0 stays null, as BindOne refuses to bind it.
  void *slots[DER_MAX_SLOTS];
  ITEM captured[DER_MAX_SLOTS];  // NESTED: the element read, or our encoding of the record
  ArrayWalk walks[DER_MAX_SLOTS];
  ITEM_LIST_CURSOR cursors[DER_MAX_SLOTS];
  ITEM locals[DER_LOCALS];
};

unsigned char *At(const void *record, unsigned int offset) {
  return static_cast<unsigned char *>(const_cast<void *>(record)) + offset;
}

// Valid only when b.flag is a real offset, so callers test for DER_NO_FLAG first.
UINT4 *FlagOf(const void *record, const DER_BINDING &b) {
  return reinterpret_cast<UINT4 *>(At(record, b.flag));
}

// Written on encoding: no flag, or the flag says so.
bool FlagSaysPresent(const void *record, const DER_BINDING &b) {
  return b.flag == DER_NO_FLAG || *FlagOf(record, b) == b.when;
}

unsigned char **ArrayOf(const void *record, const DER_BINDING &b) {
  return reinterpret_cast<unsigned char **>(At(record, b.offset));
}
UINT4 *CountOf(const void *record, const DER_BINDING &b) {
  return reinterpret_cast<UINT4 *>(At(record, b.count));
}

// The ITEMS binding a list's OF entry shares its cursor with.
const DER_BINDING *MemberOf(const DER_CODEC *c, const DER_BINDING &of) {
  // The two bindings made by DER_ITEMS carry the same field offset, and that is what pairs them.
  for (unsigned int i = 0; i < c->bindingCount; i++)
    if (c->bindings[i].kind == DER_BIND_ITEMS && c->bindings[i].offset == of.offset)
      return &c->bindings[i];
  return nullptr;
}

// For encoding only, where the captured items are blocks made by DEREncodeFrom. After decoding
// they are not ours to free.
void ReleaseCaptured(Frame *f, const DER_CODEC *c) {
  for (unsigned int i = 0; i < c->bindingCount; i++) {
    const DER_BINDING &b = c->bindings[i];
    // The slot is checked again because this also runs after BindOne has refused a binding for its
    // slot number.
    if (b.kind == DER_BIND_NESTED && b.slot < DER_MAX_SLOTS) {
      ITEM &cap = f->captured[b.slot];
      if (cap.data) T_SafeFree(cap.data, cap.len);
      cap = ITEM{};
    }
  }
}

int BindOne(Frame *f, const DER_CODEC *c, const DER_BINDING &b, void *record, bool encoding) {
  if (!b.slot || b.slot >= DER_MAX_SLOTS) return TK_BAD_ARGUMENT;
  void *field = At(record, b.offset);
  void *&slot = f->slots[b.slot];
  const bool present = FlagSaysPresent(record, b);
  switch (b.kind) {
    case DER_BIND_FIELD:
      // The marker makes the encoder leave the entry out. Decoding ignores the flag and offers the
      // field whatever it says.
      slot = encoding && !present ? &cryptoC_ASN_NoEncoding : field;
      return 0;
    case DER_BIND_WHOLE: {
      auto *item = static_cast<ITEM *>(field);
      // Without a flag the ITEM speaks for itself: a null pointer or zero length means the element
      // is left out.
      const bool written = b.flag == DER_NO_FLAG ? (item->data && item->len) : present;
      slot = encoding && !written ? &cryptoC_ASN_NoEncoding : field;
      return 0;
    }
    case DER_BIND_NESTED:
      if (!encoding) {
        slot = &f->captured[b.slot];
        return 0;
      }
      if (!present) {
        slot = &cryptoC_ASN_NoEncoding;
        return 0;
      }
      slot = &f->captured[b.slot];
      // The nested record is encoded now, before the outer template is walked, so the walk finds
      // finished bytes in the slot.
      return DEREncodeFrom(b.codec, &f->captured[b.slot], field, b.implicitTag);
    case DER_BIND_ARRAY:
      if (!b.codec) return TK_BAD_ARGUMENT;
      f->walks[b.slot] = ArrayWalk{&b, static_cast<unsigned char *>(record), 0};
      slot = &f->walks[b.slot];
      return 0;
    case DER_BIND_ITEMS:
    case DER_BIND_ITEMS_OF: {
      const DER_BINDING *member = b.kind == DER_BIND_ITEMS ? &b : MemberOf(c, b);
      if (!member) return TK_BAD_ARGUMENT;
      if (!encoding) {
        slot = b.kind == DER_BIND_ITEMS ? field : nullptr;
        return 0;
      }
      ITEM_LIST_CURSOR &cursor = f->cursors[member->slot];
      // Both bindings of a list reset the one cursor to the start, so their order in the binding
      // list does not matter.
      cursor = ITEM_LIST_CURSOR{0, static_cast<ITEM_LIST *>(field)};
      slot = &cursor;
      return 0;
    }
    case DER_BIND_LOCAL:
      if (b.offset >= DER_LOCALS) return TK_BAD_ARGUMENT;
      slot = &f->locals[b.offset];
      return 0;
    default:
      return TK_BAD_ARGUMENT;
  }
}

int Bind(Frame *f, const DER_CODEC *c, void *record, bool encoding) {
  for (unsigned int i = 0; i < c->bindingCount; i++) {
    if (int rc = BindOne(f, c, c->bindings[i], record, encoding)) return rc;
  }
  return 0;
}

// After the template walk: the captured records decoded, presence flags set.
int FinishDecode(Frame *f, const DER_CODEC *c, void *record) {
  for (unsigned int i = 0; i < c->bindingCount; i++) {
    const DER_BINDING &b = c->bindings[i];
    bool there = false;
    if (b.kind == DER_BIND_NESTED) {
      // The frame starts zeroed, so an empty capture means the walk never met the element.
      const ITEM &cap = f->captured[b.slot];
      there = cap.data && cap.len;
      if (there) {
        if (int rc = DERDecodeInPlace(b.codec, At(record, b.offset), &cap, b.implicitTag))
          return rc;
      } else if (b.flag == DER_NO_FLAG) {
        return TK_BAD_ENCODING;  // a required structure under an OPTIONAL entry
      }
    } else if (b.kind == DER_BIND_WHOLE) {
      const auto *item = reinterpret_cast<const ITEM *>(At(record, b.offset));
      there = item->data && item->len;
    }
    // An absent element leaves its flag alone; the zeroed record or the init hook supplies that
    // value.
    if (there && b.flag != DER_NO_FLAG) *FlagOf(record, b) = b.when;
  }
  return 0;
}

// t with its outer identifier replaced by an implicit tag, in a new block.
int Retagged(ASN_TEMPLATE **copy, const ASN_TEMPLATE *t, unsigned int tag) {
  *copy = nullptr;
  unsigned int end = 0;
  if (int rc = cryptoC_ASN_SubtreeEnd(&end, t, 0)) return ConvertBSAFE2Error(rc);
  const int kind = cryptoC_ASN_EntryKind(t[0].tag);
  // Only a constructed tag over a constructed outer entry can be swapped in: 0xA0 has bit 0x20 and
  // passes, 0x80 does not.
  if (!(tag & 0x20) || (kind != ASN_KIND_LIST && kind != ASN_KIND_OF)) return TK_BAD_ARGUMENT;
  auto *c = reinterpret_cast<ASN_TEMPLATE *>(T_malloc(end * sizeof(ASN_TEMPLATE)));
  if (!c) return TK_NO_MEMORY;
  T_memcpy(reinterpret_cast<POINTER>(c), reinterpret_cast<CPOINTER>(t), end * sizeof(ASN_TEMPLATE));
  // The low octet gives way to the new tag, while the option bits above it are kept.
  c[0].tag = (t[0].tag & ~0xFFu) | tag | (kind == ASN_KIND_LIST ? ASN_IMPLICIT_CONSTRUCTED : 0);
  *copy = c;
  return 0;
}

int DecodeUnderTag(const ASN_TEMPLATE *t, void **slots, const ITEM *der, unsigned int tag) {
  // With no tag, or the tag the template has anyway, the shared template is used directly and no
  // copy is needed.
  if (!tag || tag == (t[0].tag & 0xFF)) return T_BERDecode(nullptr, t, slots, der->data, der->len);
  ASN_TEMPLATE *copy = nullptr;
  if (int rc = Retagged(&copy, t, tag)) return rc;
  int rc = T_BERDecode(nullptr, copy, slots, der->data, der->len);
  T_free(reinterpret_cast<POINTER>(copy));
  return rc;
}

int Mapped(const DER_CODEC *c, int rc) { return rc && c->decodeFailure ? c->decodeFailure : rc; }

// Arrays of one-by-one growth double their room; a step keeps fixed-size
// rounds. Either way the room follows from the count alone.
bool IsFull(UINT4 count, unsigned int step) {
  // With a step of 10 the array is full at 0, 10, 20 and so on, each time gaining 10 entries.
  if (step > 1) return count % step == 0;
  // Clearing the lowest set bit leaves zero only for 0 and powers of two: 4 & 3 is 0, so full; 6 &
  // 5 is 4, so there is room.
  return (count & (count - 1)) == 0;  // 0, 1, 2, 4, ...
}
// Must agree with IsFull, since no capacity is stored. Doubling at 4 gives 8, and IsFull next says
// yes at 8.
UINT4 NextRoom(UINT4 count, unsigned int step) {
  if (step > 1) return count + step;
  return count ? count * 2 : 1;
}

}  // namespace

int DERDecodeInPlace(const DER_CODEC *codec, void *record, const ITEM *der,
                     unsigned int implicitTag) {
  if (!codec || !record || !der || (!der->data && der->len)) return TK_NULL_ARGUMENT;
  // Presets go in before the walk, so decoded elements overwrite them and absent ones leave them
  // standing.
  if (codec->init) codec->init(record);
  Frame f{};
  int rc = Bind(&f, codec, record, false);
  if (!rc) rc = DecodeUnderTag(codec->tmpl, f.slots, der, implicitTag);
  if (!rc) rc = FinishDecode(&f, codec, record);
  // Runs last so that the hook sees nested records, flags and locals already filled. On failure
  // nothing is released here; the caller still has to release the record.
  if (!rc && codec->complete) rc = codec->complete(record, f.locals);
  return Mapped(codec, rc);
}

int DEREncodeFrom(const DER_CODEC *codec, ITEM *out, const void *record, unsigned int implicitTag) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  if (!codec || !record) return TK_BAD_ARGUMENT;
  Frame f{};
  // Runs before Bind, so a record that fails its checks costs no nested encodings.
  int rc = codec->prepare ? codec->prepare(record, f.locals) : 0;
  if (!rc) rc = Bind(&f, codec, const_cast<void *>(record), true);
  if (!rc) rc = T_BEREncodeAlloc(out, codec->tmpl, f.slots);
  // The template walk has read the nested encodings by now, and they are freed whether it
  // succeeded or not.
  ReleaseCaptured(&f, codec);
  if (!rc && implicitTag) {
    // Our own one-octet identifier of a constructed element gives way to the
    // implicit tag; the length octets stay as they are.
    if (!(implicitTag & 0x20) || !out->len || !(out->data[0] & 0x20) ||
        (out->data[0] & 0x1F) == 0x1F) {
      rc = TK_BAD_ARGUMENT;
    } else {
      // Under 0xA0, for example, 30 03 02 01 05 becomes A0 03 02 01 05.
      out->data[0] = static_cast<unsigned char>(implicitTag);
    }
  }
  if (rc && out->data) {
    T_free(out->data);
    *out = ITEM{};
  }
  return rc;
}

void DERReleaseInPlace(const DER_CODEC *codec, void *record) {
  if (!codec || !record) return;
  // The hook goes first, while the record's fields are still intact; the wipe at the end would
  // erase the pointers it needs.
  if (codec->release) codec->release(record);
  for (unsigned int i = 0; i < codec->bindingCount; i++) {
    const DER_BINDING &b = codec->bindings[i];
    if (b.kind == DER_BIND_NESTED) {
      DERReleaseInPlace(b.codec, At(record, b.offset));
    } else if (b.kind == DER_BIND_ARRAY) {
      unsigned char **array = ArrayOf(record, b);
      UINT4 *count = CountOf(record, b);
      const unsigned int size = b.codec->recordSize;
      // Members are released before the block that holds them. Only counted members are visited.
      for (UINT4 k = 0; *array && k < *count; k++) DERReleaseInPlace(b.codec, *array + k * size);
      if (*array) T_SafeFree(*array, *count * size);
      *array = nullptr;
      *count = 0;
    } else if (b.kind == DER_BIND_ITEMS) {
      auto *list = reinterpret_cast<ITEM_LIST *>(At(record, b.offset));
      // Frees the array of ITEMs, not the bytes each ITEM points to.
      if (list->items)
        T_SafeFree(reinterpret_cast<POINTER>(list->items), list->count * sizeof(ITEM));
      *list = ITEM_LIST{};
    }
  }
  T_memset(static_cast<POINTER>(record), 0, codec->recordSize);
}

int DERDecodeAlloc(const DER_CODEC *codec, void **record, const ITEM *der) {
  if (!record) return TK_BAD_ARGUMENT;
  *record = nullptr;
  if (!codec) return TK_BAD_ARGUMENT;
  if (!der || (!der->data && der->len)) return Mapped(codec, TK_NULL_ARGUMENT);
  void *r = T_malloc(codec->recordSize);
  if (!r) return TK_NO_MEMORY;
  T_memset(static_cast<POINTER>(r), 0, codec->recordSize);
  *record = r;
  // Empty input is settled here without a template walk. An error code set for it is returned as
  // it is, bypassing decodeFailure, and for an empty record init runs but complete does not.
  if (!der->len && codec->emptyInput) {
    if (codec->emptyInput != DER_EMPTY_RECORD) return codec->emptyInput;
    if (codec->init) codec->init(r);
    return 0;
  }
  return DERDecodeInPlace(codec, r, der, 0);
}

int DEREncodeAlloc(const DER_CODEC *codec, ITEM *out, const void *record) {
  return DEREncodeFrom(codec, out, record, 0);
}

void DERFree(const DER_CODEC *codec, void **record) {
  if (!record || !*record) return;
  DERReleaseInPlace(codec, *record);
  T_free(static_cast<POINTER>(*record));
  *record = nullptr;
}

int DERRecodeAlloc(const DER_CODEC *codec, ITEM *out, const ITEM *ber) {
  if (!out) return TK_BAD_ARGUMENT;
  *out = ITEM{};
  if (!codec) return TK_BAD_ARGUMENT;
  if (!ber || (!ber->data && ber->len)) return TK_NULL_ARGUMENT;
  // Recoding has no record, so the slots carry the encodings of the defaults instead of fields.
  void *defaults[DER_MAX_SLOTS] = {};
  for (unsigned int i = 0; i < codec->defaultCount; i++) {
    const DER_DEFAULT &d = codec->defaults[i];
    if (d.slot < DER_MAX_SLOTS) defaults[d.slot] = const_cast<ITEM *>(&d.encoding);
  }
  return T_BERRecodeAlloc(out, codec->tmpl, defaults, ber->data, ber->len);
}

// Nothing is left to do at the end of the list, as BERArrayGetMember keeps the count current.
int BERArrayDone(ASN_DECODE_RECORD *, void *) { return 0; }

int BERArrayMore(ASN_ENCODE_CTX *, unsigned int, void *, void *walk) {
  auto *w = static_cast<ArrayWalk *>(walk);
  const UINT4 count = *CountOf(w->record, *w->binding);
  // A count without an array is refused before BERArraySetMember would read through the null
  // pointer.
  if (count && !*ArrayOf(w->record, *w->binding)) return TK_BAD_ARGUMENT;
  return w->index < count ? 0 : TK_END_OF_LIST;
}

int BERArrayGetMember(ASN_DECODE_RECORD *record, void *walk) {
  auto *w = static_cast<ArrayWalk *>(walk);
  const DER_BINDING &b = *w->binding;
  unsigned char **array = ArrayOf(w->record, b);
  UINT4 *count = CountOf(w->record, b);
  const unsigned int size = b.codec->recordSize;
  if (IsFull(*count, b.step)) {
    const unsigned long long room = NextRoom(*count, b.step);
    // The product is held in 64 bits and compared before it is narrowed to the 32-bit size
    // T_malloc is given.
    if (room * size > 0xFFFFFFFFull) return TK_NO_MEMORY;
    const auto bytes = static_cast<unsigned int>(room * size);
    unsigned char *bigger = T_malloc(bytes);
    if (!bigger) return TK_NO_MEMORY;
    // DERDecodeInPlace expects a zeroed record, and the unused entries are the records of later
    // members.
    T_memset(bigger, 0, bytes);
    if (*array) {
      T_memcpy(bigger, *array, *count * size);
      T_SafeFree(*array, *count * size);
    }
    *array = bigger;
  }
  unsigned char *member = *array + *count * size;
  int rc = DERDecodeInPlace(b.codec, member, &record->element, 0);
  if (rc) {
    // The failed member is not counted, so the release of the whole array would never reach it.
    // This also zeroes its entry.
    DERReleaseInPlace(b.codec, member);
    return rc;
  }
  // Counted only once complete, so the count never covers a half-decoded member.
  ++*count;
  return 0;
}

int BERArraySetMember(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *walk) {
  auto *w = static_cast<ArrayWalk *>(walk);
  const DER_BINDING &b = *w->binding;
  // Advancing the index here is what lets BERArrayMore reach the end of the list.
  const unsigned char *member = *ArrayOf(w->record, b) + w->index++ * b.codec->recordSize;
  ITEM der{};
  if (int rc = DEREncodeFrom(b.codec, &der, member, 0)) return rc;
  int rc = cryptoC_ASN_AddElement(ctx, ASN_ANY, der.data, der.len);
  T_free(der.data);
  return rc;
}

int BERGroupPresent(ASN_DECODE_RECORD *, void *flag) {
  *static_cast<UINT4 *>(flag) = 1;
  return 0;
}

// Adds nothing itself: the fields of the group have template entries of their own.
int BERGroupChildren(ASN_ENCODE_CTX *, unsigned int, void *, void *) { return 0; }

int BERSetUINT2IfSet(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *value) {
  // Zero stands for absent, so a zero value is never written.
  if (!*static_cast<const UINT2 *>(value)) return 0;
  return cryptoC_ASN_SetUINT2(ctx, tag, unused, value);
}

int BERGetRewrappedSequenceAlloc(ASN_DECODE_RECORD *record, void *der) {
  auto *out = static_cast<ITEM *>(der);
  // An ITEM that is already filled is refused, since overwriting it would lose the owned block.
  if (out->data) return TK_BAD_ENCODING;
  // Contents 02 01 05 become 30 03 02 01 05, whatever tag the element had in the input.
  return T_BEREncodeAnyAlloc(out, record->contents.data, record->contents.len, 0x30);
}

int BERSetSequenceContents(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *der) {
  const auto *in = static_cast<const ITEM *>(der);
  if (!in->data || !in->len) return TK_END_OF_LIST;
  ITEM contents{};
  // Strips the stored 0x30 header, so that only the contents go under the entry's own tag.
  if (int rc = T_BERDecodeAny(&contents, 0x30, in)) return rc;
  if (int rc = cryptoC_ASN_AddElement(ctx, ASN_ANY, contents.data, contents.len)) return rc;
  return TK_END_OF_LIST;  // what was added is the whole contents
}
