// Template structure, derived from the tag words on every call (callers may
// rewrite a template between calls, so nothing is cached).
#include "platform/asn1/tmpl.h"

#include "platform/asn1/derwrite.h"

// A marker known by its address alone: slots are compared with &cryptoC_ASN_NoEncoding, so a copy
// with equal fields does not count.
ITEM cryptoC_ASN_NoEncoding = {nullptr, 0};

// The index counts single entries, not subtrees: a list's members and its end entry each take a
// place.
extern "C" ASN_TEMPLATE *ASN_GetSubTemplate(const ASN_TEMPLATE *t, unsigned int index) {
  return const_cast<ASN_TEMPLATE *>(t + index);
}

extern "C" int cryptoC_ASN_EntryKind(unsigned int tag) { return asn1::EntryKind(tag); }

namespace asn1 {

int SubtreeEnd(const ASN_TEMPLATE *t, unsigned i, unsigned *end, int depth, const StopAt *stop) {
  // Bounds the recursion, since each wrapper or list level adds one to depth.
  if (depth > 2 * ASN_MAX_DEPTH) return ASN_E_BAD_ARGUMENT;
  // Asked before the kind is looked at, so a parent is offered before its members. The end entry
  // of a list is not offered.
  if (stop && stop->test(t[i], stop->context)) return kStopped;
  switch (EntryKind(t[i].tag)) {
    case ASN_KIND_ANY:
    case ASN_KIND_PRIMITIVE:
      *end = i + 1;
      return 0;
    case ASN_KIND_OF:
    // Both kinds wrap exactly one following subtree and have no end entry of their own.
    case ASN_KIND_EXPLICIT:
      return SubtreeEnd(t, i + 1, end, depth + 1, stop);
    case ASN_KIND_LIST: {
      unsigned j = i + 1;
      // Each member's end is the next member's start, and the end entry is counted in: a list of
      // two primitives at 0 to 3 ends at 4.
      while (EntryKind(t[j].tag) != ASN_KIND_END) {
        if (int rc = SubtreeEnd(t, j, &j, depth + 1, stop)) return rc;
      }
      *end = j + 1;
      return 0;
    }
    // An end entry outside a list lands here too.
    default:
      return ASN_E_BAD_ARGUMENT;
  }
}

int MatchEntry(const ASN_TEMPLATE &e, int kind, const ASN_HEADER &h) {
  if (kind == ASN_KIND_ANY) return ASN_MATCH_TAG;
  if (kind == ASN_KIND_END || kind == ASN_KIND_INVALID || h.idLen != 1) return ASN_MATCH_NONE;
  const unsigned id = Identifier(e);
  if (h.identifier == id) return ASN_MATCH_TAG;
  // BER may send a string constructed (X.690 8.6.3, 8.23).
  if (kind == ASN_KIND_PRIMITIVE && h.identifier == (id | 0x20) && IsStringType(id))
    return ASN_MATCH_TAG;
  // The entry expects the constructed form, but the element came primitive, as 0x80 for 0xA0; the
  // separate answer lets the caller tell the two apart.
  if (kind == ASN_KIND_OF && (e.tag & ASN_STREAMABLE) && (id & 0x20) &&
      h.identifier == (id & ~0x20u))
    return ASN_MATCH_PRIMITIVE_MEMBER;
  return ASN_MATCH_NONE;
}

bool HasLiveEntry(const ASN_TEMPLATE *t, unsigned i, unsigned end, void **slots) {
  // A flat scan: entries nested at any level of the range count as well.
  for (unsigned j = i; j < end; j++) {
    if (!(t[j].tag & ASN_STREAMABLE)) continue;
    void *v = SlotValue(t[j], slots);
    if (v && v != &cryptoC_ASN_NoEncoding) return true;
  }
  return false;
}

}  // namespace asn1

extern "C" int cryptoC_ASN_MatchEntry(const ASN_TEMPLATE *entry, const ASN_HEADER *h) {
  if (!entry || !h) return ASN_MATCH_NONE;
  return asn1::MatchEntry(*entry, cryptoC_ASN_EntryKind(entry->tag), *h);
}

extern "C" int cryptoC_ASN_SubtreeEnd(unsigned int *end, const ASN_TEMPLATE *t,
                                      unsigned int index) {
  if (!end || !t) return ASN_E_BAD_ARGUMENT;
  return asn1::SubtreeEnd(t, index, end, 0);
}
