// Template-driven BER decoding, and recoding (the same walk emitting DER).
#include <cstring>
#include <new>

#include "platform/asn1/derwrite.h"
#include "platform/asn1/tmpl.h"

namespace asn1 {

namespace {

// Walks a template and BER input in step, either filling the caller's slots or writing the same
// elements again as DER. DecodeEntry matches one entry with the next element and DecodeChildren
// goes through the contents of a constructed one; the two call each other down the nesting. Both
// report through *next the template index just past the subtree they handled or skipped, and a
// list finds its next entry that way. Run starts the walk at a whole element, RunContents at bare
// contents, and the exported functions choose the mode and turn a failed allocation into
// ASN_E_NO_MEMORY.
struct Walk {
  void **slots;
  bool recode;  // emit DER; slots hold defaults of OPTIONAL entries
};

ITEM ToItem(const uint8_t *p, size_t n) {
  return ITEM{const_cast<unsigned char *>(p), static_cast<unsigned int>(n)};
}

int Deliver(const ASN_TEMPLATE &e, void *sv, unsigned flags, unsigned identifier,
            const ITEM &contents, const ITEM &element, void *engine) {
  // With no handler the slot receives the whole element, header included, not just its contents. A
  // partial piece is not a whole element, so without a handler it is dropped.
  if (e.decode) {
    ASN_DECODE_RECORD rec;
    rec.flags = flags;
    rec.tagWord = e.tag;
    rec.identifier = identifier;
    rec.contents = contents;
    rec.element = element;
    rec.entry = &e;
    rec.engine = engine;
    return e.decode(&rec, sv);
  }
  if (!(flags & ASN_PARTIAL_PIECE)) *static_cast<ITEM *>(sv) = element;
  return 0;
}

// Recode drops an OPTIONAL element equal to its default, as received or once
// brought to DER.
bool EqualsDefault(const Reader &element, const ITEM *def) {
  if (!def->data) return false;
  if (element.size() == def->len && std::memcmp(element.data(), def->data, def->len) == 0)
    return true;
  if (!(element.data()[0] & 0x20)) return false;
  // A constructed element may spell the default in BER, so its DER form is compared. If it cannot
  // be converted it counts as different and stays in the walk.
  Bytes der;
  if (ElementToDer(element, &der, 0)) return false;
  return der.size() == def->len && std::memcmp(der.data(), def->data, def->len) == 0;
}

void WrapInto(Bytes *out, unsigned identifier, const Bytes &contents) {
  AppendElement(out, identifier, contents.data(), contents.size());
}

// On success *next is set whether the element was matched, dropped or absent. forceMatch accepts
// the element without comparing its tag with the entry's.
int DecodeEntry(const Walk &w, const ASN_TEMPLATE *t, unsigned i, Reader *in, int depth, Bytes *out,
                unsigned *next, bool forceMatch = false);

// The members of t[i], a constructed entry, from its contents.
int DecodeChildren(const Walk &w, const ASN_TEMPLATE *t, unsigned i, Reader contents,
                   bool primitiveMember, int depth, Bytes *out, unsigned *next) {
  switch (EntryKind(t[i].tag)) {
    case ASN_KIND_EXPLICIT:
      if (int rc = DecodeEntry(w, t, i + 1, &contents, depth + 1, out, next)) return rc;
      break;
    case ASN_KIND_LIST: {
      unsigned j = i + 1;
      // The loop runs to END even after the contents are used up, so that a missing required entry
      // is reported and optional ones are stepped over.
      while (EntryKind(t[j].tag) != ASN_KIND_END) {
        if (int rc = DecodeEntry(w, t, j, &contents, depth + 1, out, &j)) return rc;
      }
      *next = j + 1;
      break;
    }
    case ASN_KIND_OF:
      if (primitiveMember) {
        // The primitive form of a streamable OF is its one member.
        return DecodeEntry(w, t, i + 1, &contents, depth + 1, out, next, true);
      }
      // No member will be decoded to set *next, so the end of the subtree is worked out from the
      // template alone.
      if (contents.empty()) return SubtreeEnd(t, i, next, 0);
      if (!out && EntryKind(t[i + 1].tag) == ASN_KIND_ANY && !SlotValue(t[i + 1], w.slots)) {
        // Members taken whole and delivered nowhere (names' RDNs, a
        // certificate's extensions: read later by their own objects) are
        // only read through, as DecodeEntry would read each of them.
        Reader member;
        ASN_HEADER h;
        // ReadElement still checks each member's encoding and nesting. The member entry is a
        // single leaf, so the subtree ends at i + 2.
        while (!contents.empty()) {
          if (int rc = ReadElement(&contents, &member, &h, depth + 1)) return rc;
        }
        *next = i + 2;
        return 0;
      }
      while (!contents.empty()) {
        size_t before = contents.size();
        if (int rc = DecodeEntry(w, t, i + 1, &contents, depth + 1, out, next)) return rc;
        // An optional member that does not match answers 0 and consumes nothing; without this test
        // the loop would never end.
        if (contents.size() == before) return ASN_E_BAD_ENCODING;  // member did not match
      }
      break;
    default:
      return ASN_E_BAD_ARGUMENT;
  }
  // A definite length must be filled exactly by the members.
  return contents.empty() ? 0 : ASN_E_BAD_ENCODING;
}

int DecodeEntry(const Walk &w, const ASN_TEMPLATE *t, unsigned i, Reader *in, int depth, Bytes *out,
                unsigned *next, bool forceMatch) {
  const ASN_TEMPLATE &e = t[i];
  const int kind = EntryKind(e.tag);
  if (kind == ASN_KIND_END || kind == ASN_KIND_INVALID) return ASN_E_BAD_ARGUMENT;
  void *sv = SlotValue(e, w.slots);
  const bool leaf = kind == ASN_KIND_PRIMITIVE || kind == ASN_KIND_ANY;
  // The marker skips an entry without looking at the input, even a required one. Input that has
  // run out is an error only for a required entry: 525 at the top level, 524 inside an element.
  if (IsNoEncoding(sv) || in->empty()) {
    if (!IsNoEncoding(sv) && !IsOptional(e))
      return depth == 0 ? ASN_E_TRUNCATED : ASN_E_BAD_ENCODING;
    if (leaf) {
      *next = i + 1;
      return 0;
    }
    return SubtreeEnd(t, i, next, 0);
  }

  // The header is only peeked at, so when an optional entry does not match, the element stays in
  // the reader for the next entry to try.
  ASN_HEADER h;
  if (int rc = PeekHeader(*in, &h)) return rc;
  const bool sameTag = h.idLen == 1 && h.identifier == Identifier(e);
  const int how = forceMatch || sameTag ? ASN_MATCH_TAG : MatchEntry(e, kind, h);
  const bool primitiveMember = how == ASN_MATCH_PRIMITIVE_MEMBER;
  if (how == ASN_MATCH_NONE) {
    if (!IsOptional(e)) return ASN_E_BAD_ENCODING;
    if (leaf) {
      *next = i + 1;
      return 0;
    }
    return SubtreeEnd(t, i, next, 0);
  }

  Reader element;
  if (int rc = ReadPeekedElement(in, &element, h, depth)) return rc;
  const Reader contents = ContentsOf(element, h);

  // Only when recoding do slots hold defaults. The element has already been taken from the reader,
  // so returning here without writing drops it: with default 01 01 00, an input 01 01 00 vanishes
  // while 01 01 FF is kept.
  if (w.recode && sv && IsOptional(e) && EqualsDefault(element, static_cast<ITEM *>(sv))) {
    if (leaf) {
      *next = i + 1;
      return 0;
    }
    return SubtreeEnd(t, i, next, 0);
  }

  if (leaf) {
    *next = i + 1;
    if (out) {
      if (int rc = ElementToDer(element, out, depth)) return rc;
    }
  } else if (primitiveMember) {
    // The whole element is passed, not its contents, because it is itself the one member. No outer
    // header is written around it.
    if (int rc = DecodeChildren(w, t, i, element, true, depth, out, next)) return rc;
  } else {
    // Bounds the recursion, whose depth is set by the input.
    if (depth >= ASN_MAX_DEPTH) return ASN_E_BAD_ENCODING;
    // The members are collected apart because their total length must be known before the header.
    // So 30 80 02 01 05 00 00 comes out as 30 03 02 01 05.
    Bytes inner;
    if (int rc = DecodeChildren(w, t, i, contents, false, depth, out ? &inner : nullptr, next))
      return rc;
    if (out) {
      if (e.tag & ASN_SORTED) {
        if (int rc = SortElements(&inner, 0)) return rc;
      }
      WrapInto(out, h.identifier, inner);
    }
  }

  // Delivery comes after the children, so a handler finds their slots already filled. Recoding
  // calls no handlers, as its slots are not destinations.
  if (w.recode || !sv) return 0;
  const ITEM c = ToItem(contents.data(), contents.size());
  const ITEM whole = ToItem(element.data(), element.size());
  return Deliver(e, sv, 0, h.identifier, c, whole, const_cast<Walk *>(&w));
}

// The contents of an implicitly tagged constructed element, decoded as those
// of t[0]; recode writes t[0]'s own identifier in front.
int RunContents(const Walk &w, const ASN_TEMPLATE *t, const unsigned char *data, unsigned len,
                Bytes *out) {
  if (!t || (!data && len)) return ASN_E_BAD_ARGUMENT;
  const ASN_TEMPLATE &e = t[0];
  const int kind = EntryKind(e.tag);
  // Leaf entries have no members to walk, so bare contents cannot be decoded for them.
  if (kind != ASN_KIND_LIST && kind != ASN_KIND_OF && kind != ASN_KIND_EXPLICIT)
    return ASN_E_BAD_ARGUMENT;
  void *sv = SlotValue(e, w.slots);
  if (IsNoEncoding(sv)) return ASN_E_BAD_ARGUMENT;
  const Reader contents(data, len);
  Bytes inner;
  unsigned next;
  if (int rc = DecodeChildren(w, t, 0, contents, false, 0, out ? &inner : nullptr, &next))
    return rc;
  if (out) {
    if (e.tag & ASN_SORTED) {
      if (int rc = SortElements(&inner, 0)) return rc;
    }
    WrapInto(out, Identifier(e), inner);
  }
  if (w.recode || !sv) return 0;
  const ITEM c = ToItem(contents.data(), contents.size());
  // There is no header here, so the contents stand in for the element too.
  return Deliver(e, sv, 0, Identifier(e), c, c, const_cast<Walk *>(&w));
}

// Whether recode gives DER input back unchanged through t: no default to
// drop, no SET to sort.
bool CopiesDer(const ASN_TEMPLATE *t, void **slots) {
  // The scan stops at the first sorted entry or filled slot. A malformed template also gives
  // false, which leaves the full walk to report it.
  const StopAt changesDer = {[](const ASN_TEMPLATE &e, void *s) {
                               return (e.tag & ASN_SORTED) || SlotValue(e, static_cast<void **>(s));
                             },
                             slots};
  unsigned end;
  return t && SubtreeEnd(t, 0, &end, 0, &changesDer) == 0;
}

int Run(const Walk &w, unsigned *consumed, const ASN_TEMPLATE *t, const unsigned char *data,
        unsigned len, Bytes *out) {
  if (!t || (!data && len)) return ASN_E_BAD_ARGUMENT;
  Reader in(data, len);
  unsigned next;
  if (int rc = DecodeEntry(w, t, 0, &in, 0, out, &next)) return rc;
  // *consumed is written only on success; without it, trailing bytes are an error.
  if (consumed) {
    *consumed = len - static_cast<unsigned>(in.size());
  } else if (!in.empty()) {
    return ASN_E_BAD_ENCODING;
  }
  return 0;
}

}  // namespace

}  // namespace asn1

extern "C" int cryptoC_ASN_Decode(unsigned int *consumed, const ASN_TEMPLATE *t, void **slots,
                                  const unsigned char *data, unsigned int len) {
  try {
    return asn1::Run(asn1::Walk{slots, false}, consumed, t, data, len, nullptr);
  } catch (const std::bad_alloc &) {
    return ASN_E_NO_MEMORY;
  }
}

extern "C" int cryptoC_ASN_DecodeContents(const ASN_TEMPLATE *t, void **slots,
                                          const unsigned char *contents, unsigned int len) {
  try {
    return asn1::RunContents(asn1::Walk{slots, false}, t, contents, len, nullptr);
  } catch (const std::bad_alloc &) {
    return ASN_E_NO_MEMORY;
  }
}

extern "C" int cryptoC_ASN_RecodeContentsAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots,
                                               const unsigned char *contents, unsigned int len) {
  if (!out) return ASN_E_BAD_ARGUMENT;
  try {
    asn1::Bytes der;
    // Six bytes cover the new header: one identifier octet and at most five length octets for a
    // 32-bit length.
    der.reserve(len + 6);
    if (asn1::CopiesDer(t, slots) && asn1::IsDer(asn1::Reader(contents, len), 0)) {
      // With no output buffer the walk only checks the contents against the template; the bytes
      // are then copied behind t[0]'s identifier.
      if (int rc = asn1::RunContents(asn1::Walk{slots, true}, t, contents, len, nullptr)) return rc;
      asn1::AppendElement(&der, asn1::Identifier(t[0]), contents, len);
      return der.Release(out);
    }
    if (int rc = asn1::RunContents(asn1::Walk{slots, true}, t, contents, len, &der)) return rc;
    return der.Release(out);
  } catch (const std::bad_alloc &) {
    return ASN_E_NO_MEMORY;
  }
}

extern "C" int cryptoC_ASN_DeliverElement(const ASN_TEMPLATE *entry, void **slots,
                                          unsigned int flags, unsigned int identifier,
                                          const ITEM *contents, const ITEM *element) {
  if (!entry || !contents || !element) return ASN_E_BAD_ARGUMENT;
  void *sv = asn1::SlotValue(*entry, slots);
  // An element nobody asked for is a success, not an error.
  if (!sv || asn1::IsNoEncoding(sv)) return 0;
  return asn1::Deliver(*entry, sv, flags, identifier, *contents, *element, nullptr);
}

namespace {

// RecodeAlloc; with kept, DER input is handed back where it lies.
int Recode(ITEM *out, int *kept, const ASN_TEMPLATE *t, void **slots, const unsigned char *data,
           unsigned int len) {
  if (!out) return ASN_E_BAD_ARGUMENT;
  // Cleared before anything can fail, so after an error the caller does not take *out for its own
  // input.
  if (kept) *kept = 0;
  try {
    if (asn1::CopiesDer(t, slots) && asn1::IsDer(asn1::Reader(data, len), 0)) {
      // DER input comes back as it is: checked against the template, then
      // copied or handed back where it lies.
      if (int rc = asn1::Run(asn1::Walk{slots, true}, nullptr, t, data, len, nullptr)) return rc;
      if (!kept) return asn1::ToAllocated(data, len, out);
      *out = ITEM{const_cast<unsigned char *>(data), len};
      *kept = 1;
      return 0;
    }
    asn1::Bytes der;
    der.reserve(len);
    // A failed walk returns before Release, leaving *out unwritten.
    if (int rc = asn1::Run(asn1::Walk{slots, true}, nullptr, t, data, len, &der)) return rc;
    return der.Release(out);
  } catch (const std::bad_alloc &) {
    return ASN_E_NO_MEMORY;
  }
}

}  // namespace

extern "C" int cryptoC_ASN_RecodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots,
                                       const unsigned char *data, unsigned int len) {
  return Recode(out, nullptr, t, slots, data, len);
}

extern "C" int cryptoC_ASN_RecodeOrKeep(ITEM *out, int *kept, const ASN_TEMPLATE *t,
                                        void **slots, const unsigned char *data,
                                        unsigned int len) {
  // Recode takes a null kept as a request for a copy, so it is refused here.
  if (!kept) return ASN_E_BAD_ARGUMENT;
  return Recode(out, kept, t, slots, data, len);
}
