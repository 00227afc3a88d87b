// The one bounded reader of the engine: a non-owning view over outside input
// that fails instead of walking off the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/asn1/asn1.h"

namespace asn1 {

class Reader {
 public:
  Reader() = default;
  Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}

  const uint8_t *data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

  bool ReadU8(uint8_t *out) {
    if (n_ < 1) return false;
    *out = p_[0];
    Skip(1);
    return true;
  }
  // Splits off the next len bytes into out.
  bool ReadBytes(size_t len, Reader *out) {
    if (len > n_) return false;
    *out = Reader(p_, len);
    Skip(len);
    return true;
  }
  bool Skip(size_t len) {
    if (len > n_) return false;
    p_ += len;
    n_ -= len;
    return true;
  }
  // True when the next two bytes are end-of-contents octets.
  bool AtEndOfContents() const { return n_ >= 2 && p_[0] == 0 && p_[1] == 0; }

 private:
  const uint8_t *p_ = nullptr;
  size_t n_ = 0;
};

// Reads a header without consuming it: 0, 524 or 525.
int PeekHeader(const Reader &in, ASN_HEADER *h);

// Splits the whole element at the front of in into element (header through
// end-of-contents octets) and, for definite lengths, its contents.
int ReadElement(Reader *in, Reader *element, ASN_HEADER *h, int depth);

// Contents of an element read by ReadElement: after the header, before the
// end-of-contents octets of an indefinite length.
inline Reader ContentsOf(const Reader &element, const ASN_HEADER &h) {
  size_t tail = h.indefinite ? 2 : 0;
  return Reader(element.data() + h.headerLen, element.size() - h.headerLen - tail);
}

}  // namespace asn1
