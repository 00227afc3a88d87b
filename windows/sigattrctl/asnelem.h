// Small DER element classes that build the S/MIME capability list. An
// element holds its content and, once built, its encoding (tag, length
// octets, content). INTEGER and OBJECT IDENTIFIER contents are built least
// significant octet first and reversed when encoded.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// Called with (length, bytes) before element content and encodings are freed;
// does nothing by default. Set once, before any element exists.
extern void (*AsnWipeHook)(unsigned long length, unsigned char *bytes);

// One finished encoding.
class CAsnBytes {
 public:
  CAsnBytes() = default;
  explicit CAsnBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  CAsnBytes(const CAsnBytes &) = default;
  CAsnBytes(CAsnBytes &&other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  CAsnBytes &operator=(const CAsnBytes &other);
  CAsnBytes &operator=(CAsnBytes &&other) noexcept;
  virtual ~CAsnBytes();
  const std::vector<std::uint8_t> &bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// One TLV element.
class CAsnElement {
 public:
  CAsnElement() = default;
  CAsnElement(const CAsnElement &) = default;
  CAsnElement &operator=(const CAsnElement &) = default;
  virtual ~CAsnElement();

  // Copies the content and fixes the count of length octets. Memory
  // exhaustion leaves the element cleared (no content, no tag).
  void SetContent(std::uint8_t tag, const std::uint8_t *bytes, std::uint32_t length);
  // The element's encoding; null when it has none.
  const CAsnBytes *Encoding() const { return has_encoding_ ? &encoding_ : nullptr; }

 protected:
  void SetReversed(bool reversed) { reversed_ = reversed; }
  void Encode();

 private:
  CAsnBytes content_;
  CAsnBytes encoding_;
  bool has_encoding_ = false;
  bool reversed_ = false;  // content kept least significant octet first
  std::uint8_t tag_ = 0;
  unsigned length_octets_ = 0;
};

// INTEGER of value in exactly width octets (no minimal-length trimming).
class CAsnInteger : public CAsnElement {
 public:
  CAsnInteger(std::uint32_t value, unsigned width);
};

// OBJECT IDENTIFIER from dotted-decimal text; without an encoding when the text
// is not 1 to 100 arcs of 1 to 99 digits, or an arc does not fit 64 bits.
class CAsnObjectId : public CAsnElement {
 public:
  explicit CAsnObjectId(std::string_view text);
};

class CAsnBuffer;

// SEQUENCE over the encodings collected in a buffer.
class CAsnSequence : public CAsnElement {
 public:
  explicit CAsnSequence(const CAsnBuffer &content);
};

// Collects encodings.
class CAsnBuffer {
 public:
  // The buffer becomes the element's encoding.
  void Take(const CAsnElement &element);
  // The buffer becomes both encodings, one after the other.
  void Join(const CAsnElement &first, const CAsnElement &second);
  // The element's encoding goes after what the buffer holds.
  void Append(const CAsnElement &element);
  const std::vector<std::uint8_t> &bytes() const { return bytes_.bytes(); }

 private:
  CAsnBytes bytes_;
};
