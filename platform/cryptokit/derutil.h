// A small DER reader and writer for the kit's own codecs
// (AlgorithmIdentifiers, DigestInfo, key wrappers). The reader is the ASN.1
// engine's bounded reader in DER mode (definite, minimal lengths) with the
// kit's element size limit; the writer writes DER.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/cleansing.h"

#include "platform/asn1/reader.h"

namespace kit {

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;

// Longest element the kit's codecs take (keys, parameters, DigestInfo).
constexpr std::size_t kMaxElement = 1u << 20;

class DerReader {
 public:
  DerReader() = default;
  DerReader(const std::uint8_t *p, std::size_t n) : r_(p, n) {}
  explicit DerReader(std::span<const std::uint8_t> s) : r_(s.data(), s.size()) {}

  bool empty() const { return r_.empty(); }
  std::size_t size() const { return r_.size(); }
  const std::uint8_t *data() const { return r_.data(); }
  std::span<const std::uint8_t> span() const { return {r_.data(), r_.size()}; }

  bool ReadU8(std::uint8_t *out) { return r_.ReadU8(out); }
  bool ReadBytes(std::size_t len, DerReader *out);
  // Next element: its (first) identifier octet, its contents and
  // (optionally) the whole element.
  bool ReadAnyTlv(std::uint8_t *tag, DerReader *contents, DerReader *whole = nullptr);
  // Next element when its identifier is the one octet tag.
  bool ReadTlv(std::uint8_t tag, DerReader *contents, DerReader *whole = nullptr);
  // First identifier octet of the next element, whose header must read as
  // DER (its contents are not looked at).
  bool PeekTag(std::uint8_t *tag) const;
  // A non-negative INTEGER that fits 32 bits.
  bool ReadUint32(std::uint32_t *out);

 private:
  asn1::Reader r_;
};

// Wiped storage: some of what the kit writes is a private key.
using Der = thkq::SecureBytes;

// Bytes added with one copy: a vector on our allocator copies a range in
// element by element.
void AppendBytes(Der &out, std::span<const std::uint8_t> bytes);
Der CopyOf(std::span<const std::uint8_t> bytes);
void AppendLength(Der &out, std::size_t len);
void AppendTlv(Der &out, std::uint8_t tag, std::span<const std::uint8_t> contents);
Der Tlv(std::uint8_t tag, std::span<const std::uint8_t> contents);
// INTEGER contents for an unsigned magnitude (leading zeros stripped, 00
// added when the top bit is set).
Der UnsignedInteger(std::span<const std::uint8_t> magnitude);
Der Uint32Integer(std::uint32_t value);

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }
struct AlgorithmId {
  DerReader oid;     // contents octets
  DerReader params;  // whole element, empty when absent
};
// 0, or the kit's code for malformed input (524) / short input (525).
int ParseAlgorithmId(std::span<const std::uint8_t> der, AlgorithmId *out);
Der AlgorithmIdDer(std::span<const std::uint8_t> oid, std::span<const std::uint8_t> params);

bool Equal(const DerReader &a, std::span<const std::uint8_t> b);

}  // namespace kit
