// The one bounded reader of outside bytes (BoringSSL's CBS): a non-owning
// view that fails instead of walking off the end, and the one parser of
// identifier and length octets. Every other byte walker of the project (the
// engine's decode, CDER, the stream decoder, the kit's DER codecs, the flat
// name lists) reads through it, so that one verdict holds everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/asn1/asn1.h"

namespace asn1 {

class Reader {
 public:
  Reader() = default;
  Reader(const uint8_t *p, size_t n) : p_(p), n_(p ? n : 0) {}

  const uint8_t *data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

  bool ReadU8(uint8_t *out) {
    if (n_ < 1) return false;
    *out = p_[0];
    Skip(1);
    return true;
  }
  // Two octets, least significant first.
  bool ReadU16LE(uint16_t *out) {
    if (n_ < 2) return false;
    *out = static_cast<uint16_t>(p_[0] | p_[1] << 8);
    Skip(2);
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

// What a header must be. kBer: X.690 8.1 (definite lengths of one to four
// length octets in any form, indefinite lengths on constructed elements).
// kDer: X.690 10.1 as well (definite lengths only, in the fewest octets).
// Tag numbers are minimal and below 2^28 in both.
enum class Form { kBer, kDer };

// Reads a header without consuming it: 0, 524 (malformed) or 525 (cut short).
int PeekHeader(const Reader &in, ASN_HEADER *h, Form form = Form::kBer);

// Splits the whole element at the front of in into element (header through
// end-of-contents octets); the nesting of indefinite lengths is bounded by
// ASN_MAX_DEPTH counted from depth. 0, 524 or 525.
int ReadElement(Reader *in, Reader *element, ASN_HEADER *h, int depth, Form form = Form::kBer);
// The same for a header PeekHeader has just read from in (not read again).
int ReadPeekedElement(Reader *in, Reader *element, const ASN_HEADER &h, int depth);

// Contents of an element read by ReadElement: after the header, before the
// end-of-contents octets of an indefinite length.
inline Reader ContentsOf(const Reader &element, const ASN_HEADER &h) {
  size_t tail = h.indefinite ? 2 : 0;
  return Reader(element.data() + h.headerLen, element.size() - h.headerLen - tail);
}

}  // namespace asn1
