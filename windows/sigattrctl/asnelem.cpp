/*
 * Builds DER octets from the inside out. An element stores its content, fixes the size of its
 * header and encodes at once; a CAsnBuffer gathers finished encodings, which a CAsnSequence then
 * wraps as its own content. Integers and object identifiers must set the reversed flag before
 * SetContent, because the encoding happens inside that call. An element that could not be built
 * has no encoding, and a buffer adds nothing for it.
 */
#include "asnelem.h"

#include <algorithm>
#include <limits>
#include <new>

void (*AsnWipeHook)(unsigned long length, unsigned char *bytes) = [](unsigned long, unsigned char *) {};

namespace {

// Either part may be null, as Encoding() is for an element that was not built; it then contributes
// no octets.
std::vector<std::uint8_t> Concatenated(const CAsnBytes *first, const CAsnBytes *second) {
  std::vector<std::uint8_t> out;
  for (const CAsnBytes *part : {first, second}) {
    if (part) out.insert(out.end(), part->bytes().begin(), part->bytes().end());
  }
  return out;
}

}  // namespace

CAsnBytes &CAsnBytes::operator=(const CAsnBytes &other) {
  if (this != &other) {
    // The copy is made before the hook sees the old octets, so a failed allocation throws with
    // this object unchanged.
    std::vector<std::uint8_t> copy = other.bytes_;
    AsnWipeHook(static_cast<unsigned long>(bytes_.size()), bytes_.data());
    bytes_.swap(copy);
  }
  return *this;
}

CAsnBytes &CAsnBytes::operator=(CAsnBytes &&other) noexcept {
  if (this != &other) {
    AsnWipeHook(static_cast<unsigned long>(bytes_.size()), bytes_.data());
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

CAsnBytes::~CAsnBytes() { AsnWipeHook(static_cast<unsigned long>(bytes_.size()), bytes_.data()); }

CAsnElement::~CAsnElement() = default;

void CAsnElement::SetContent(std::uint8_t tag, const std::uint8_t *bytes, std::uint32_t length) {
  try {
    content_ = CAsnBytes(std::vector<std::uint8_t>(bytes, bytes + length));
  } catch (const std::bad_alloc &) {
    content_ = CAsnBytes();
    encoding_ = CAsnBytes();
    has_encoding_ = false;
    tag_ = 0;
    length_octets_ = 0;
    return;
  }
  tag_ = tag;
  // The count includes the leading octet, so a content of 128 to 255 octets needs two.
  if (length < 128)
    length_octets_ = 1;
  else if (length <= 0xFF)
    length_octets_ = 2;
  else if (length <= 0xFFFF)
    length_octets_ = 3;
  else if (length <= 0xFFFFFF)
    length_octets_ = 4;
  else
    length_octets_ = 5;
  Encode();
}

void CAsnElement::Encode() {
  const std::vector<std::uint8_t> &content = content_.bytes();
  auto length = static_cast<std::uint32_t>(content.size());
  std::vector<std::uint8_t> out;
  out.push_back(tag_);
  if (length_octets_ == 1) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    // The leading octet tells how many length octets follow, most significant first. For 300
    // (0x012C) length_octets_ is 3 and the output is 82 01 2C.
    out.push_back(static_cast<std::uint8_t>(0x80 | (length_octets_ - 1)));
    for (unsigned i = length_octets_ - 1; i > 0; --i) {
      out.push_back(static_cast<std::uint8_t>(length >> (8 * (i - 1))));
    }
  }
  if (reversed_)
    out.insert(out.end(), content.rbegin(), content.rend());
  else
    out.insert(out.end(), content.begin(), content.end());
  encoding_ = CAsnBytes(std::move(out));
  has_encoding_ = true;
}

CAsnInteger::CAsnInteger(std::uint32_t value, unsigned width) {
  SetReversed(true);
  std::vector<std::uint8_t> content;
  // Shifting a 32-bit value by 32 or more is undefined, so octets past the fourth are plain zeros.
  // Value 40 at width 2 is stored as 28 00 and encoded as 02 02 00 28.
  for (unsigned i = 0; i < width; ++i) content.push_back(i < 4 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
  SetContent(0x02, content.data(), static_cast<std::uint32_t>(content.size()));
}

CAsnObjectId::CAsnObjectId(std::string_view text) {
  SetReversed(true);
  constexpr std::size_t kMaxArcs = 100, kMaxDigits = 99;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> arcs;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = std::min(text.find('.', start), text.size());
    std::string_view digits = text.substr(start, dot - start);
    // The empty test also catches an empty text and leading, trailing or doubled dots.
    if (digits.empty() || digits.size() > kMaxDigits || arcs.size() == kMaxArcs) return;
    std::uint64_t arc = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return;
      unsigned d = static_cast<unsigned>(c - '0');
      // Compares before multiplying, so arc * 10 + d cannot wrap.
      if (arc > (kMax - d) / 10) return;  // whole arcs or none: no silent truncation
      arc = arc * 10 + d;
    }
    arcs.push_back(arc);
    if (dot == text.size()) break;
    start = dot + 1;
  }
  // X.690 8.19.4: the first two arcs share one value; a lone arc stands as 40 x arc.
  std::vector<std::uint64_t> values;
  std::uint64_t second = arcs.size() > 1 ? arcs[1] : 0;
  if (arcs[0] > (kMax - second) / 40) return;
  values.push_back(40 * arcs[0] + second);
  // The min keeps the iterator in range when there is only one arc.
  values.insert(values.end(), arcs.begin() + std::min<std::size_t>(2, arcs.size()), arcs.end());
  // Base 128, most significant group first; built reversed like the rest.
  std::vector<std::uint8_t> content;
  // Goes from the last value to the first and from the low seven bits up, the exact reverse of the
  // encoded order. The lowest group has no continuation bit: 840 is pushed as 48, 86 and reads 86
  // 48 once encoded.
  for (auto v = values.rbegin(); v != values.rend(); ++v) {
    std::uint64_t value = *v;
    content.push_back(static_cast<std::uint8_t>(value & 0x7F));
    for (value >>= 7; value; value >>= 7) content.push_back(static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
  }
  SetContent(0x06, content.data(), static_cast<std::uint32_t>(content.size()));
}

CAsnSequence::CAsnSequence(const CAsnBuffer &content) {
  SetContent(0x30, content.bytes().data(), static_cast<std::uint32_t>(content.bytes().size()));
}

void CAsnBuffer::Take(const CAsnElement &element) { bytes_ = CAsnBytes(Concatenated(element.Encoding(), nullptr)); }

void CAsnBuffer::Join(const CAsnElement &first, const CAsnElement &second) {
  bytes_ = CAsnBytes(Concatenated(first.Encoding(), second.Encoding()));
}

// bytes_ is both source and target: the joined octets are complete in a new vector before the
// assignment replaces the old ones.
void CAsnBuffer::Append(const CAsnElement &element) { bytes_ = CAsnBytes(Concatenated(&bytes_, element.Encoding())); }
