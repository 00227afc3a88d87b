// Engine-internal helpers over templates and slots.
#pragma once

#include "platform/asn1/asn1.h"

namespace asn1 {

inline void *SlotValue(const ASN_TEMPLATE &e, void **slots) {
  return (e.slot && slots) ? slots[e.slot] : nullptr;
}
inline bool IsNoEncoding(const void *v) { return v == &cryptoC_ASN_NoEncoding; }
inline bool IsOptional(const ASN_TEMPLATE &e) { return (e.tag & ASN_OPTIONAL) != 0; }
inline unsigned Identifier(const ASN_TEMPLATE &e) { return e.tag & 0xFF; }

// cryptoC_ASN_EntryKind, inline for the engine's walks (asked several
// times for every entry of every element).
inline int EntryKind(unsigned int tag) {
  const unsigned low = tag & 0x1FF;
  if (tag & ASN_SPECIAL) {
    if (low == ASN_ANY) return ASN_KIND_ANY;
    if (low == ASN_END) return ASN_KIND_END;
    return ASN_KIND_INVALID;
  }
  const unsigned id = tag & 0xFF;
  if ((id & 0x1F) == 0x1F) return ASN_KIND_INVALID;  // templates use one-octet tags
  if (tag & ASN_OF) return ASN_KIND_OF;
  if (id == 0x30 || id == 0x31) return ASN_KIND_LIST;
  if (tag & ASN_IMPLICIT_CONSTRUCTED) return (id & 0x20) ? ASN_KIND_LIST : ASN_KIND_INVALID;
  if ((id & 0x20) && (id & 0xC0)) return ASN_KIND_EXPLICIT;
  return ASN_KIND_PRIMITIVE;
}
// SET members are sorted on fresh encodes; recode sorts only under ASN_SORTED.
inline bool SortsOnEncode(const ASN_TEMPLATE &e) {
  return (e.tag & ASN_SORTED) || Identifier(e) == 0x31;
}

// Index past the subtree at t[i]: 0, or ASN_E_BAD_ARGUMENT for a malformed
// template. With stop, the walk ends at the first entry stop answers true
// for, answering kStopped.
struct StopAt {
  bool (*test)(const ASN_TEMPLATE &entry, void *context);
  void *context;
};
enum { kStopped = -1 };
int SubtreeEnd(const ASN_TEMPLATE *t, unsigned i, unsigned *end, int depth,
               const StopAt *stop = nullptr);

// How the element with header h matches entry e of the given kind:
// ASN_MATCH_*.
int MatchEntry(const ASN_TEMPLATE &e, int kind, const ASN_HEADER &h);

// True when an entry in t[i, end) carries ASN_STREAMABLE and a slot value
// that is neither null nor the no-encoding marker.
bool HasLiveEntry(const ASN_TEMPLATE *t, unsigned i, unsigned end, void **slots);

}  // namespace asn1
