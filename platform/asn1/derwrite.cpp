// DER output: lengths, SET ordering and BER-to-DER conversion.
#include "platform/asn1/derwrite.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace asn1 {

unsigned PutHeader(uint8_t (&out)[kHeaderRoom], unsigned identifier, size_t len) {
  unsigned n = 0;
  out[n++] = static_cast<uint8_t>(identifier);
  if (len < 0x80) {
    out[n++] = static_cast<uint8_t>(len);
    return n;
  }
  uint8_t tmp[8];
  unsigned count = 0;
  for (size_t v = len; v; v >>= 8) tmp[count++] = static_cast<uint8_t>(v);
  out[n++] = static_cast<uint8_t>(0x80 | count);
  while (count) out[n++] = tmp[--count];
  return n;
}

Bytes::~Bytes() {
  if (!p_) return;
  thkq::Cleanse(p_, touched_);
  T_free(p_);
}

void Bytes::Grow(size_t cap) {
  // T_malloc counts in 32 bits, as every ITEM does.
  if (cap > 0xFFFFFFFFu) throw std::bad_alloc();
  auto *grown = static_cast<uint8_t *>(T_malloc(static_cast<unsigned int>(cap)));
  if (!grown) throw std::bad_alloc();
  if (p_) {
    if (size_) std::memcpy(grown, p_, size_);
    thkq::Cleanse(p_, touched_);
    T_free(p_);
  }
  p_ = grown;
  cap_ = cap;
  touched_ = size_;
}

void Bytes::resize(size_t n) {
  if (n > size_) {
    reserveMore(n - size_);
    std::memset(p_ + size_, 0, n - size_);
  }
  size_ = n;
  Touch();
}

void Bytes::insert(uint8_t *pos, const uint8_t *first, const uint8_t *last) {
  const size_t at = static_cast<size_t>(pos - p_);
  const size_t len = static_cast<size_t>(last - first);
  if (!len) return;
  reserveMore(len);
  std::memmove(p_ + at + len, p_ + at, size_ - at);
  std::memcpy(p_ + at, first, len);
  size_ += len;
  Touch();
}

int Bytes::Release(ITEM *out) {
  if (size_ > 0xFFFFFFFFu) return ASN_E_BAD_ARGUMENT;
  if (!p_) {
    p_ = static_cast<uint8_t *>(T_malloc(0));
    if (!p_) return ASN_E_NO_MEMORY;
  }
  // What was written past the end (a member taken back) goes no further.
  if (touched_ > size_) thkq::Cleanse(p_ + size_, touched_ - size_);
  out->data = p_;
  out->len = static_cast<unsigned int>(size_);
  p_ = nullptr;
  size_ = cap_ = touched_ = 0;
  return 0;
}

void AppendBytes(Bytes *out, const uint8_t *data, size_t len) { out->append(data, len); }

void AppendLength(Bytes *out, size_t len) {
  uint8_t header[kHeaderRoom];
  const unsigned n = PutHeader(header, 0, len);
  out->append(header + 1, n - 1);
}

void AppendElement(Bytes *out, unsigned identifier, const uint8_t *contents, size_t len) {
  uint8_t header[kHeaderRoom];
  const unsigned n = PutHeader(header, identifier, len);
  out->reserveMore(n + len);
  out->append(header, n);
  out->append(contents, len);
}

namespace {

// X.690 11.6: compared as octet strings, the shorter padded with zeros at
// its end; equal prefixes put the shorter first.
bool DerSetLess(const uint8_t *a, size_t aLen, const uint8_t *b, size_t bLen) {
  int c = std::memcmp(a, b, std::min(aLen, bLen));
  return c ? c < 0 : aLen < bLen;
}

}  // namespace

int SortElements(Bytes *buf, size_t start) {
  struct Span {
    size_t off, len;
  };
  // Sets are small: their members' spans go on the stack, and in one walk,
  // which also finds most of them in order already (a single member, or
  // members added sorted).
  constexpr size_t kFew = 16;
  Span few[kFew];
  std::vector<Span> many;
  size_t count = 0;
  bool sorted = true;
  const uint8_t *base = buf->data();
  Reader in(base + start, buf->size() - start);
  while (!in.empty()) {
    Reader element;
    ASN_HEADER h;
    if (int rc = ReadElement(&in, &element, &h, 0)) return rc;
    const Span span{static_cast<size_t>(element.data() - base), element.size()};
    if (count) {
      const Span &last = count <= kFew ? few[count - 1] : many.back();
      if (DerSetLess(base + span.off, span.len, base + last.off, last.len)) sorted = false;
    }
    if (count < kFew) {
      few[count] = span;
    } else {
      if (count == kFew) many.assign(few, few + kFew);
      many.push_back(span);
    }
    count++;
  }
  if (sorted) return 0;
  const auto less = [base](const Span &a, const Span &b) {
    return DerSetLess(base + a.off, a.len, base + b.off, b.len);
  };
  Span *spans = count <= kFew ? few : many.data();
  if (count <= kFew) {
    // Insertion sort: stable, and no buffer to allocate.
    for (size_t i = 1; i < count; i++) {
      const Span s = spans[i];
      size_t j = i;
      for (; j && less(s, spans[j - 1]); j--) spans[j] = spans[j - 1];
      spans[j] = s;
    }
  } else {
    std::stable_sort(spans, spans + count, less);
  }
  Bytes ordered;
  ordered.reserve(buf->size() - start);
  for (size_t i = 0; i < count; i++) ordered.append(base + spans[i].off, spans[i].len);
  std::memcpy(buf->data() + start, ordered.data(), ordered.size());
  return 0;
}

// Universal types that BER lets a sender split into constructed segments
// (X.690 8.6, 8.7, 8.23; the time types are VisibleStrings).
bool IsStringType(unsigned tagNumber) {
  constexpr uint32_t kStrings = 1u << 3 | 1u << 4 | 1u << 7 | 1u << 12 | 0x7FFu << 18 | 1u << 30;
  return tagNumber < 32 && ((kStrings >> tagNumber) & 1);
}

int ToAllocated(const uint8_t *data, size_t len, ITEM *out) {
  if (len > 0xFFFFFFFFu) return ASN_E_BAD_ARGUMENT;
  unsigned char *block = T_malloc(static_cast<unsigned int>(len));
  if (!block) return ASN_E_NO_MEMORY;
  if (len) std::memcpy(block, data, len);
  out->data = block;
  out->len = static_cast<unsigned int>(len);
  return 0;
}

namespace {

// Whether a segment of a constructed string of the given universal type may
// carry this tag number. BIT STRING segments are BIT STRINGs (X.690 8.6.4).
// Every other string type is encoded as an IMPLICIT OCTET STRING (X.690
// 8.23.3; the time types and ObjectDescriptor are such strings by X.680's
// useful-type definitions), so its segments are OCTET STRINGs. Leniency, as
// OpenSSL's: segments under the string's own tag are accepted as well.
bool SegmentTagOk(unsigned segmentTag, unsigned tagNumber) {
  if (tagNumber == 3) return segmentTag == 3;
  return segmentTag == 4 || segmentTag == tagNumber;
}

// Joins the segments of a constructed string.
int FlattenSegments(Reader contents, unsigned tagNumber, Bytes *data, int *lastUnused, int depth) {
  if (depth > ASN_MAX_DEPTH) return ASN_E_BAD_ENCODING;
  while (!contents.empty()) {
    Reader seg;
    ASN_HEADER h;
    if (int rc = ReadElement(&contents, &seg, &h, depth)) return rc;
    if (h.idLen != 1 || (h.identifier & 0xC0) || !SegmentTagOk(h.tagNumber, tagNumber))
      return ASN_E_BAD_ENCODING;
    Reader body = ContentsOf(seg, h);
    if (h.identifier & 0x20) {
      if (int rc = FlattenSegments(body, tagNumber, data, lastUnused, depth + 1)) return rc;
      continue;
    }
    if (tagNumber == 3) {
      uint8_t unused;
      // Only the last segment may leave bits unused.
      if (*lastUnused > 0 || !body.ReadU8(&unused) || unused > 7) return ASN_E_BAD_ENCODING;
      if (unused && body.empty()) return ASN_E_BAD_ENCODING;
      *lastUnused = unused;
    }
    AppendBytes(data, body.data(), body.size());
  }
  return 0;
}

}  // namespace

bool IsDer(Reader in, int depth) {
  if (depth > ASN_MAX_DEPTH) return false;
  while (!in.empty()) {
    Reader element;
    ASN_HEADER h;
    if (ReadElement(&in, &element, &h, depth, Form::kDer)) return false;
    if (!(h.identifier & 0x20)) continue;
    if ((h.identifier & 0xC0) == 0 && h.idLen == 1 && IsStringType(h.tagNumber)) return false;
    if (!IsDer(ContentsOf(element, h), depth + 1)) return false;
  }
  return true;
}

namespace {

size_t LengthOctets(size_t len) {
  size_t n = 1;
  if (len >= 0x80) {
    for (size_t v = len; v; v >>= 8) ++n;
  }
  return n;
}

bool IsConstructedString(const ASN_HEADER &h) {
  return (h.identifier & 0xC0) == 0 && h.idLen == 1 && IsStringType(h.tagNumber);
}

// First pass: the DER contents length of every constructed element, in the
// order the second pass meets them, and the DER size of the whole element.
// Two passes write each byte once, where building each level in a buffer of
// its own copied the contents once per level.
int MeasureDer(Reader element, std::vector<size_t> *sizes, size_t *whole, int depth) {
  if (depth > ASN_MAX_DEPTH) return ASN_E_BAD_ENCODING;
  ASN_HEADER h;
  if (int rc = PeekHeader(element, &h)) return rc;
  Reader contents = ContentsOf(element, h);
  size_t size = 0;
  if (!(h.identifier & 0x20)) {
    size = contents.size();
  } else if (IsConstructedString(h)) {
    Bytes inner;
    int lastUnused = -1;
    if (int rc = FlattenSegments(contents, h.tagNumber, &inner, &lastUnused, depth + 1)) return rc;
    size = inner.size() + (h.tagNumber == 3 ? 1 : 0);
    sizes->push_back(size);
  } else {
    size_t slot = sizes->size();
    sizes->push_back(0);
    while (!contents.empty()) {
      Reader child;
      ASN_HEADER ch;
      size_t childSize = 0;
      if (int rc = ReadElement(&contents, &child, &ch, depth + 1)) return rc;
      if (int rc = MeasureDer(child, sizes, &childSize, depth + 1)) return rc;
      size += childSize;
    }
    (*sizes)[slot] = size;
  }
  *whole = h.idLen + LengthOctets(size) + size;
  return 0;
}

// Second pass: the element written with the lengths the first found.
int WriteDer(Reader element, const std::vector<size_t> &sizes, size_t *next, Bytes *out, int depth) {
  ASN_HEADER h;
  if (int rc = PeekHeader(element, &h)) return rc;
  Reader contents = ContentsOf(element, h);
  const uint8_t *id = element.data();
  if (!(h.identifier & 0x20)) {
    AppendBytes(out, id, h.idLen);
    AppendLength(out, contents.size());
    AppendBytes(out, contents.data(), contents.size());
    return 0;
  }
  if (IsConstructedString(h)) {
    // DER writes strings primitive (X.690 10.2).
    out->push_back(static_cast<uint8_t>(h.tagNumber));
    AppendLength(out, sizes[(*next)++]);
    size_t unusedAt = out->size();
    if (h.tagNumber == 3) out->push_back(0);
    int lastUnused = -1;
    if (int rc = FlattenSegments(contents, h.tagNumber, out, &lastUnused, depth + 1)) return rc;
    if (h.tagNumber == 3 && lastUnused > 0) (*out)[unusedAt] = static_cast<uint8_t>(lastUnused);
    return 0;
  }
  AppendBytes(out, id, h.idLen);
  AppendLength(out, sizes[(*next)++]);
  while (!contents.empty()) {
    Reader child;
    ASN_HEADER ch;
    if (int rc = ReadElement(&contents, &child, &ch, depth + 1)) return rc;
    if (int rc = WriteDer(child, sizes, next, out, depth + 1)) return rc;
  }
  return 0;
}

}  // namespace

int ElementToDer(Reader element, Bytes *out, int depth) {
  std::vector<size_t> sizes;
  size_t whole = 0;
  if (int rc = MeasureDer(element, &sizes, &whole, depth)) return rc;
  out->reserve(out->size() + whole);
  size_t next = 0;
  return WriteDer(element, sizes, &next, out, depth);
}

bool IsSorted(Reader in) {
  Reader previous;
  bool first = true;
  while (!in.empty()) {
    Reader element;
    ASN_HEADER h;
    if (ReadElement(&in, &element, &h, 0)) return false;
    if (!first && DerSetLess(element.data(), element.size(), previous.data(), previous.size()))
      return false;
    previous = element;
    first = false;
  }
  return true;
}

}  // namespace asn1

extern "C" int cryptoC_ASN_IsSortedSet(const unsigned char *contents, unsigned int len) {
  if (!contents && len) return 0;
  return asn1::IsSorted(asn1::Reader(contents, len)) ? 1 : 0;
}

extern "C" int cryptoC_ASN_IsDER(const unsigned char *data, unsigned int len) {
  if (!data) return 0;
  asn1::Reader in(data, len), element;
  ASN_HEADER h;
  // One element, and that in DER.
  if (asn1::ReadElement(&in, &element, &h, 0) || !in.empty()) return 0;
  return asn1::IsDer(asn1::Reader(data, len), 0) ? 1 : 0;
}
