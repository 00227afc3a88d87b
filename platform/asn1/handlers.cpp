// The engine's standard element handlers: small integers, contents, integer
// magnitudes and bit strings.
#include <cstdint>

#include "common/tmem.h"
#include "platform/asn1/asn1.h"

namespace {

// The BER constructed form of a string entry carries segments, not the value;
// these handlers want the value itself.
bool IsSegmented(const ASN_DECODE_RECORD *rec) {
  // Bit 0x20 of the identifier marks the constructed form. It counts as segmented only when the
  // template entry is a primitive that did not ask for that bit: an entry for 0x04 that arrives as
  // 0x24 is refused.
  return (rec->identifier & 0x20) && cryptoC_ASN_EntryKind(rec->tagWord) == ASN_KIND_PRIMITIVE &&
         !(rec->tagWord & 0x20);
}

// Non-negative INTEGER contents to a value of at most `max`.
int ReadUnsigned(const ASN_DECODE_RECORD *rec, uint32_t max, uint32_t *value) {
  if (IsSegmented(rec)) return ASN_E_BAD_ENCODING;
  const ITEM &c = rec->contents;
  // The length test comes first so that data[0] is not read from empty contents. A set top bit
  // means a negative INTEGER.
  if (c.len == 0 || (c.data[0] & 0x80)) return ASN_E_BAD_ENCODING;
  uint64_t v = 0;
  // The limit is tested after every octet, so v is at most 32 bits before each shift and cannot
  // overflow 64. Leading zeros pass at any length: with max 0xFFFF, 00 01 00 gives 256, while 01
  // 00 00 fails on its third octet.
  for (unsigned i = 0; i < c.len; i++) {
    v = (v << 8) | c.data[i];
    if (v > max) return ASN_E_BAD_ENCODING;
  }
  *value = static_cast<uint32_t>(v);
  return 0;
}

int WriteUnsigned(ASN_ENCODE_CTX *ctx, unsigned tag, uint32_t v) {
  // Four value octets at most, plus one sign octet.
  unsigned char buf[5];
  unsigned n = 0;
  unsigned char tmp[4];
  unsigned k = 0;
  // Octets come out least significant first and are reversed below. The body runs once even for
  // zero, which must still be written as a single 00.
  do {
    tmp[k++] = static_cast<unsigned char>(v);
    v >>= 8;
  } while (v);
  // A leading octet with its top bit set would read back as negative, so 128 is written as 00 80.
  if (tmp[k - 1] & 0x80) buf[n++] = 0;
  while (k) buf[n++] = tmp[--k];
  return cryptoC_ASN_AddElement(ctx, tag, buf, n);
}

int AddNonNegative(ASN_ENCODE_CTX *ctx, unsigned tag, const unsigned char *p, unsigned len) {
  while (len && p[0] == 0) {
    p++;
    len--;
  }
  // Nothing but zeros, or no octets at all: zero still needs one contents octet. p is not read
  // here, so it may be null when len is 0.
  if (!len) {
    static const unsigned char kZero = 0;
    return cryptoC_ASN_AddElement(ctx, tag, &kZero, 1);
  }
  if (!(p[0] & 0x80)) return cryptoC_ASN_AddElement(ctx, tag, p, len);
  // len + 1 would wrap to 0 and the block would be too small for the copy.
  if (len == 0xFFFFFFFFu) return ASN_E_BAD_ARGUMENT;
  // The magnitude may be a private key's: wiped before it goes.
  unsigned char *buf = T_malloc(len + 1u);
  if (!buf) return ASN_E_NO_MEMORY;
  buf[0] = 0;
  T_memcpy(buf + 1, p, len);
  int rc = cryptoC_ASN_AddElement(ctx, tag, buf, len + 1);
  T_SafeFree(buf, len + 1u);
  return rc;
}

}  // namespace

extern "C" int cryptoC_ASN_GetUINT2(ASN_DECODE_RECORD *rec, void *value) {
  uint32_t v;
  if (int rc = ReadUnsigned(rec, 0xFFFF, &v)) return rc;
  *static_cast<UINT2 *>(value) = static_cast<UINT2>(v);
  return 0;
}

extern "C" int cryptoC_ASN_SetUINT2(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *value) {
  return WriteUnsigned(ctx, tag, *static_cast<const UINT2 *>(value));
}

extern "C" int cryptoC_ASN_GetUINT4(ASN_DECODE_RECORD *rec, void *value) {
  uint32_t v;
  if (int rc = ReadUnsigned(rec, 0xFFFFFFFFu, &v)) return rc;
  *static_cast<UINT4 *>(value) = v;
  return 0;
}

extern "C" int cryptoC_ASN_SetUINT4(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *value) {
  return WriteUnsigned(ctx, tag, *static_cast<const UINT4 *>(value));
}

extern "C" int cryptoC_ASN_GetContents(ASN_DECODE_RECORD *rec, void *item) {
  // The item shares the record's bytes, so it is valid only as long as they are.
  if (IsSegmented(rec)) return ASN_E_BAD_ENCODING;
  *static_cast<ITEM *>(item) = rec->contents;
  return 0;
}

extern "C" int cryptoC_ASN_SetContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *item) {
  const ITEM *it = static_cast<const ITEM *>(item);
  // A null data pointer means the element is absent and nothing is written; a non-null pointer
  // with length 0 still adds an empty element.
  if (!it->data) return 0;
  return cryptoC_ASN_AddElement(ctx, tag, it->data, it->len);
}

extern "C" int cryptoC_ASN_GetCanonicalInteger(ASN_DECODE_RECORD *rec, void *item) {
  if (IsSegmented(rec)) return ASN_E_BAD_ENCODING;
  ITEM c = rec->contents;
  if (c.len == 0 || (c.data[0] & 0x80)) return ASN_E_BAD_ENCODING;
  // Works on a copy, so the record keeps its full contents. The last octet stays, so zero is 00
  // and never empty; 00 80 becomes the bare magnitude 80, to which
  // cryptoC_ASN_SetNonNegativeInteger gives its sign octet back.
  while (c.len > 1 && c.data[0] == 0) {
    c.data++;
    c.len--;
  }
  *static_cast<ITEM *>(item) = c;
  return 0;
}

extern "C" int cryptoC_ASN_SetNonNegativeInteger(ASN_ENCODE_CTX *ctx, unsigned int tag, void *,
                                                 void *item) {
  const ITEM *it = static_cast<const ITEM *>(item);
  // A null pointer with length 0 is let through and encodes as zero.
  if (!it->data && it->len) return ASN_E_BAD_ARGUMENT;
  return AddNonNegative(ctx, tag, it->data, it->len);
}

extern "C" int cryptoC_ASN_GetBitString(ASN_DECODE_RECORD *rec, void *bits) {
  if (IsSegmented(rec)) return ASN_E_BAD_ENCODING;
  const ITEM &c = rec->contents;
  // X.690 8.6.2: the unused-bits octet, at most 7, and 0 when there is no data.
  if (c.len == 0 || c.data[0] > 7 || (c.len == 1 && c.data[0] != 0)) return ASN_E_BAD_ENCODING;
  // Contents 04 F0 give one data octet F0 with 4 unused bits. The data pointer lies inside the
  // record's contents.
  auto *out = static_cast<ASN_BIT_STRING *>(bits);
  out->data = c.data + 1;
  out->len = c.len - 1;
  out->unusedBits = c.data[0];
  return 0;
}

extern "C" int cryptoC_ASN_SetBitString(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *bits) {
  const auto *b = static_cast<const ASN_BIT_STRING *>(bits);
  // The same limits the getter enforces, plus a length whose + 1 would wrap.
  if (b->unusedBits > 7 || (b->unusedBits && !b->len) || (!b->data && b->len) ||
      b->len == 0xFFFFFFFFu)
    return ASN_E_BAD_ARGUMENT;
  unsigned char *buf = T_malloc(b->len + 1u);
  if (!buf) return ASN_E_NO_MEMORY;
  buf[0] = static_cast<unsigned char>(b->unusedBits);
  T_memcpy(buf + 1, b->data, b->len);
  int rc = cryptoC_ASN_AddElement(ctx, tag, buf, b->len + 1);
  T_SafeFree(buf, b->len + 1u);
  return rc;
}
