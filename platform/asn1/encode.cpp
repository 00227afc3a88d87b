// Template-driven DER encoding, into memory or streamed.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/asn1/derwrite.h"
#include "platform/asn1/tmpl.h"

struct ASN_ENCODE_CTX {
  asn1::Bytes *out;
};

namespace asn1 {

namespace {

int CallEncodeHandler(const ASN_TEMPLATE &e, Bytes *out, void *sv) {
  ASN_ENCODE_CTX ctx{out};
  return e.encode(&ctx, e.tag & 0x1FF, nullptr, sv);
}

// A slot of an entry without handler: a complete encoding; empty = absent.
const ITEM *CompleteEncoding(const ASN_TEMPLATE &e, void *sv) {
  if (!sv || e.encode) return nullptr;
  auto *item = static_cast<const ITEM *>(sv);
  return (item->data && item->len) ? item : nullptr;
}

// A leaf that would add nothing: no value, or an empty complete encoding.
bool LeafWithoutValue(const ASN_TEMPLATE &e, void **slots) {
  const int kind = EntryKind(e.tag);
  if (kind != ASN_KIND_PRIMITIVE && kind != ASN_KIND_ANY) return false;
  void *sv = SlotValue(e, slots);
  return !sv || (!e.encode && !CompleteEncoding(e, sv));
}

// Left out without a look at the children: the marker, or an OPTIONAL entry
// with a handler and no value (alternatives are chosen by filling slots).
bool Omitted(const ASN_TEMPLATE &e, void *sv) {
  return IsNoEncoding(sv) || (!sv && e.encode && IsOptional(e));
}

// Closes the element whose contents were written to out from mark on: its
// identifier and DER length go in front of them, in place (the contents
// move by the header's few bytes instead of being copied into a parent's
// buffer at each level).
int Close(const ASN_TEMPLATE &e, Bytes *out, size_t mark, bool sortable) {
  const size_t len = out->size() - mark;
  if (!len && IsOptional(e)) return 0;
  if (sortable && SortsOnEncode(e) && SortElements(out, mark)) return ASN_E_BAD_ARGUMENT;
  uint8_t header[kHeaderRoom];
  const unsigned n = PutHeader(header, Identifier(e), len);
  out->insert(out->begin() + static_cast<std::ptrdiff_t>(mark), header, header + n);
  return 0;
}

// *end (when given) gets the index past t[i]'s subtree where the walk came to
// know it, else 0.
int EncodeEntry(void **slots, const ASN_TEMPLATE *t, unsigned i, Bytes *out, int depth,
                unsigned *end = nullptr);

// The children of a list or EXPLICIT entry; *end as for EncodeEntry.
int EncodeChildren(void **slots, const ASN_TEMPLATE *t, unsigned i, int kind, Bytes *out,
                   int depth, unsigned *end) {
  if (kind == ASN_KIND_EXPLICIT) return EncodeEntry(slots, t, i + 1, out, depth + 1, end);
  unsigned j = i + 1;
  while (EntryKind(t[j].tag) != ASN_KIND_END) {
    // The next sibling: where the child's own walk ended, else a look.
    unsigned next = 0;
    if (int rc = EncodeEntry(slots, t, j, out, depth + 1, &next)) return rc;
    if (next) {
      j = next;
    } else if (int rc = SubtreeEnd(t, j, &j, 0)) {
      return rc;
    }
  }
  *end = j + 1;
  return 0;
}

int EncodeEntry(void **slots, const ASN_TEMPLATE *t, unsigned i, Bytes *out, int depth,
                unsigned *end) {
  unsigned ignored = 0;
  if (!end) end = &ignored;
  *end = 0;
  const ASN_TEMPLATE &e = t[i];
  const int kind = EntryKind(e.tag);
  if (kind == ASN_KIND_END || kind == ASN_KIND_INVALID || depth > 2 * ASN_MAX_DEPTH)
    return ASN_E_BAD_ARGUMENT;
  if (kind == ASN_KIND_PRIMITIVE || kind == ASN_KIND_ANY) *end = i + 1;
  void *sv = SlotValue(e, slots);
  if (Omitted(e, sv)) return 0;

  const size_t mark = out->size();
  if (e.encode && sv) {
    if (kind == ASN_KIND_OF) {
      for (;;) {
        int rc = CallEncodeHandler(e, out, sv);
        if (rc == ASN_NO_MORE_MEMBERS) break;
        if (rc) return rc;
        if ((rc = EncodeEntry(slots, t, i + 1, out, depth + 1, end))) return rc;
      }
      return Close(e, out, mark, true);
    }
    int rc = CallEncodeHandler(e, out, sv);
    if (rc == ASN_NO_MORE_MEMBERS) {
      out->resize(mark);
      return 0;
    }
    if (rc) return rc;
    // A constructed entry whose handler added nothing is built from its children.
    if (out->size() != mark || kind == ASN_KIND_PRIMITIVE || kind == ASN_KIND_ANY) return 0;
  } else if (const ITEM *item = CompleteEncoding(e, sv)) {
    AppendBytes(out, item->data, item->len);
    return 0;
  }

  switch (kind) {
    case ASN_KIND_PRIMITIVE:
    case ASN_KIND_ANY:
      return IsOptional(e) ? 0 : ASN_E_BAD_ARGUMENT;
    case ASN_KIND_OF:
      return Close(e, out, mark, false);
    default: {
      // An OPTIONAL wrapper around a leaf without value is itself absent.
      if (kind == ASN_KIND_EXPLICIT && IsOptional(e) && LeafWithoutValue(t[i + 1], slots)) return 0;
      if (int rc = EncodeChildren(slots, t, i, kind, out, depth, end)) return rc;
      return Close(e, out, mark, kind == ASN_KIND_LIST);
    }
  }
}

// Streamed output: headers of indefinite-length elements wait in `pending`
// until something is written inside them, so an empty OPTIONAL one can still
// be dropped.
class Sink {
 public:
  explicit Sink(BER_STREAM *s) : s_(s) {}
  int Write(const uint8_t *data, size_t len) {
    if (!len) return 0;
    if (!pending_.empty()) {
      int rc = Raw(pending_.data(), pending_.size());
      pending_.clear();
      if (rc) return rc;
    }
    return Raw(data, len);
  }
  int Write(const Bytes &b) { return Write(b.data(), b.size()); }
  size_t Open(unsigned identifier) {
    size_t mark = pending_.size();
    pending_.push_back(static_cast<uint8_t>(identifier));
    pending_.push_back(0x80);
    return mark;
  }
  int Close(size_t mark, bool optional) {
    if (pending_.size() > mark && optional) {
      pending_.resize(mark);
      return 0;
    }
    static const uint8_t kEndOfContents[2] = {0, 0};
    return Write(kEndOfContents, 2);
  }

 private:
  int Raw(const uint8_t *data, size_t len) {
    while (len) {
      unsigned n = len > 0x40000000 ? 0x40000000u : static_cast<unsigned>(len);
      if (int rc = s_->vtable->Write(s_, data, n)) return rc;
      data += n;
      len -= n;
    }
    return 0;
  }
  BER_STREAM *s_;
  Bytes pending_;
};

int StreamEntry(void **slots, const ASN_TEMPLATE *t, unsigned i, Sink *sink, int depth) {
  const ASN_TEMPLATE &e = t[i];
  const int kind = EntryKind(e.tag);
  if (kind == ASN_KIND_END || kind == ASN_KIND_INVALID || depth > 2 * ASN_MAX_DEPTH)
    return ASN_E_BAD_ARGUMENT;
  unsigned end;
  if (int rc = SubtreeEnd(t, i, &end, 0)) return rc;
  void *sv = SlotValue(e, slots);
  const bool constructed =
      kind == ASN_KIND_OF || kind == ASN_KIND_LIST || kind == ASN_KIND_EXPLICIT;
  if (Omitted(e, sv)) return 0;
  if (!constructed || !HasLiveEntry(t, i, end, slots) || CompleteEncoding(e, sv) ||
      (kind == ASN_KIND_OF && !(e.encode && sv))) {
    Bytes der;
    if (int rc = EncodeEntry(slots, t, i, &der, depth)) return rc;
    return sink->Write(der);
  }
  if (kind == ASN_KIND_OF) {
    // Each member goes out as soon as its handler produced it.
    size_t mark = sink->Open(Identifier(e));
    for (;;) {
      Bytes added;
      int rc = CallEncodeHandler(e, &added, sv);
      if (rc && rc != ASN_NO_MORE_MEMBERS) return rc;
      if (int wc = sink->Write(added)) return wc;
      if (rc == ASN_NO_MORE_MEMBERS) break;
      if ((rc = StreamEntry(slots, t, i + 1, sink, depth + 1))) return rc;
    }
    return sink->Close(mark, IsOptional(e));
  }
  if (e.encode && sv) {
    Bytes added;
    int rc = CallEncodeHandler(e, &added, sv);
    if (rc == ASN_NO_MORE_MEMBERS) return 0;
    if (rc) return rc;
    if (!added.empty()) return sink->Write(added);
  }
  size_t mark = sink->Open(Identifier(e));
  if (kind == ASN_KIND_EXPLICIT) {
    if (int rc = StreamEntry(slots, t, i + 1, sink, depth + 1)) return rc;
  } else {
    unsigned j = i + 1;
    while (EntryKind(t[j].tag) != ASN_KIND_END) {
      if (int rc = StreamEntry(slots, t, j, sink, depth + 1)) return rc;
      if (int rc = SubtreeEnd(t, j, &j, 0)) return rc;
    }
  }
  return sink->Close(mark, IsOptional(e));
}

}  // namespace

}  // namespace asn1

using asn1::Bytes;

namespace {
// Room an encoding starts with: most fit, and the rest skip the first
// doublings (each a fresh block, a copy and a wipe).
constexpr size_t kFirstRoom = 256;
}  // namespace

extern "C" int cryptoC_ASN_AddElement(ASN_ENCODE_CTX *ctx, unsigned int tag,
                                      const unsigned char *data, unsigned int len) {
  if (!ctx || !ctx->out || (!data && len)) return ASN_E_BAD_ARGUMENT;
  try {
    if ((tag & 0x1FF) == ASN_ANY) {
      asn1::AppendBytes(ctx->out, data, len);
    } else {
      asn1::AppendElement(ctx->out, tag & 0xFF, data, len);
    }
    return 0;
  } catch (const std::bad_alloc &) {
    return ASN_E_NO_MEMORY;
  }
}

extern "C" int cryptoC_ASN_AddElementPointer(ASN_ENCODE_CTX *ctx, unsigned int tag,
                                             const unsigned char *data, unsigned int len) {
  return cryptoC_ASN_AddElement(ctx, tag, data, len);
}

extern "C" int cryptoC_ASN_EncodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots) {
  return cryptoC_ASN_EncodeAllocRoom(out, t, slots, kFirstRoom);
}

extern "C" int cryptoC_ASN_EncodeAllocRoom(ITEM *out, const ASN_TEMPLATE *t, void **slots,
                                           unsigned int room) {
  if (!out || !t) return ASN_E_BAD_ARGUMENT;
  try {
    Bytes der;
    der.reserve(room > kFirstRoom ? room : kFirstRoom);
    if (int rc = asn1::EncodeEntry(slots, t, 0, &der, 0)) return rc;
    return der.Release(out);
  } catch (const std::bad_alloc &) {
    return ASN_E_NO_MEMORY;
  }
}

extern "C" int cryptoC_ASN_Encode(unsigned char *out, unsigned int *outLen, unsigned int maxLen,
                                  const ASN_TEMPLATE *t, void **slots) {
  if (!outLen || !t || (!out && maxLen)) return ASN_E_BAD_ARGUMENT;
  try {
    Bytes der;
    der.reserve(kFirstRoom);
    if (int rc = asn1::EncodeEntry(slots, t, 0, &der, 0)) return rc;
    if (der.size() > 0xFFFFFFFFu) return ASN_E_BAD_ARGUMENT;
    *outLen = static_cast<unsigned int>(der.size());
    if (der.size() > maxLen) return ASN_E_BUFFER_TOO_SMALL;
    if (!der.empty()) std::memcpy(out, der.data(), der.size());
    return 0;
  } catch (const std::bad_alloc &) {
    return ASN_E_NO_MEMORY;
  }
}

extern "C" int cryptoC_ASN_EncodeAnyAlloc(ITEM *out, const unsigned char *contents,
                                          unsigned int len, unsigned int tag) {
  if (!out || (!contents && len)) return ASN_E_BAD_ARGUMENT;
  try {
    Bytes der;
    asn1::AppendElement(&der, tag & 0xFF, contents, len);
    return der.Release(out);
  } catch (const std::bad_alloc &) {
    return ASN_E_NO_MEMORY;
  }
}

extern "C" int cryptoC_ASN_EncodeToStream(BER_STREAM *stream, const ASN_TEMPLATE *t, void **slots) {
  if (!stream || !stream->vtable || !stream->vtable->Write || !t) return ASN_E_BAD_ARGUMENT;
  try {
    asn1::Sink sink(stream);
    return asn1::StreamEntry(slots, t, 0, &sink, 0);
  } catch (const std::bad_alloc &) {
    return ASN_E_NO_MEMORY;
  }
}
