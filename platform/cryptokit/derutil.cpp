/*
 * Reads and writes the small DER structures the kit's codecs share. Reading moves a cursor over
 * the caller's bytes and hands out readers that point into them, so the input must outlive the
 * results. ReadTlv and ReadUint32 build on ReadAnyTlv, and ParseAlgorithmId uses them to split an
 * AlgorithmIdentifier. Writing goes the other way: contents are built first, then wrapped by Tlv,
 * because the length precedes them.
 */
#include "platform/cryptokit/derutil.h"

#include <algorithm>
#include <cstring>

#include "platform/cryptokit/cryptokit.h"

namespace kit {

bool DerReader::ReadBytes(std::size_t len, DerReader *out) {
  asn1::Reader part;
  if (!r_.ReadBytes(len, &part)) return false;
  if (out) *out = DerReader(part.data(), part.size());
  return true;
}

bool DerReader::PeekTag(std::uint8_t *tag) const {
  ASN_HEADER h;
  if (asn1::PeekHeader(r_, &h, asn1::Form::kDer)) return false;
  *tag = static_cast<std::uint8_t>(h.identifier);
  return true;
}

bool DerReader::ReadAnyTlv(std::uint8_t *tag, DerReader *contents, DerReader *whole) {
  asn1::Reader rest = r_, element;
  ASN_HEADER h;
  // Works on a copy of the cursor, so a malformed or oversized element leaves this reader where it
  // was.
  if (asn1::ReadElement(&rest, &element, &h, 0, asn1::Form::kDer)) return false;
  if (h.contentsLen > kMaxElement) return false;
  *tag = static_cast<std::uint8_t>(h.identifier);
  if (contents) *contents = DerReader(element.data() + h.headerLen, h.contentsLen);
  if (whole) *whole = DerReader(element.data(), element.size());
  r_ = rest;
  return true;
}

bool DerReader::ReadTlv(std::uint8_t tag, DerReader *contents, DerReader *whole) {
  DerReader rest = *this, c, w;
  std::uint8_t t;
  // A different tag consumes nothing, so the caller can test the same element for another tag.
  if (!rest.ReadAnyTlv(&t, &c, &w) || t != tag) return false;
  if (contents) *contents = c;
  if (whole) *whole = w;
  *this = rest;
  return true;
}

// The element is consumed once its tag matches, even when the value is then refused.
bool DerReader::ReadUint32(std::uint32_t *out) {
  DerReader c;
  if (!ReadTlv(kTagInteger, &c) || c.empty()) return false;
  const std::uint8_t *d = c.data();
  std::size_t n = c.size();
  if (d[0] & 0x80) return false;  // negative
  // A leading 00 is allowed only to keep the sign bit clear: 00 80 reads as 128, 00 7F is refused.
  if (n > 1 && d[0] == 0 && !(d[1] & 0x80)) return false;  // not minimal
  if (d[0] == 0) {
    ++d;
    --n;
  }
  // Checked after the sign octet is dropped, so 00 FF FF FF FF still fits.
  if (n > 4) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | d[i];
  *out = v;
  return true;
}

void AppendBytes(Der &out, std::span<const std::uint8_t> bytes) {
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (bytes.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

Der CopyOf(std::span<const std::uint8_t> bytes) {
  Der out;
  AppendBytes(out, bytes);
  return out;
}

void AppendLength(Der &out, std::size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<std::uint8_t>(len));
    return;
  }
  std::uint8_t buf[8];
  int n = 0;
  // Collects octets lowest first and emits them reversed: 300 becomes 82 01 2C.
  while (len) {
    buf[n++] = static_cast<std::uint8_t>(len & 0xFF);
    len >>= 8;
  }
  out.push_back(static_cast<std::uint8_t>(0x80 | n));
  while (n) out.push_back(buf[--n]);
}

void AppendTlv(Der &out, std::uint8_t tag, std::span<const std::uint8_t> contents) {
  out.push_back(tag);
  AppendLength(out, contents.size());
  AppendBytes(out, contents);
}

Der Tlv(std::uint8_t tag, std::span<const std::uint8_t> contents) {
  Der out;
  // Room for the tag and up to five length octets.
  out.reserve(contents.size() + 6);
  AppendTlv(out, tag, contents);
  return out;
}

Der UnsignedInteger(std::span<const std::uint8_t> magnitude) {
  std::size_t i = 0;
  while (i < magnitude.size() && magnitude[i] == 0) ++i;
  Der c;
  // Zero keeps one octet (02 01 00), and magnitude 80 becomes 02 02 00 80.
  if (i == magnitude.size() || (magnitude[i] & 0x80)) c.push_back(0);
  c.insert(c.end(), magnitude.begin() + static_cast<std::ptrdiff_t>(i), magnitude.end());
  return Tlv(kTagInteger, c);
}

Der Uint32Integer(std::uint32_t value) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                       static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return UnsignedInteger(b);
}

int ParseAlgorithmId(std::span<const std::uint8_t> der, AlgorithmId *out) {
  DerReader in(der), seq;
  if (!in.ReadTlv(kTagSequence, &seq) || !in.empty()) return BE_WRONG_ENCODING;
  AlgorithmId id;
  if (!seq.ReadTlv(kTagOid, &id.oid) || id.oid.empty()) return BE_WRONG_ENCODING;
  if (!seq.empty()) {
    std::uint8_t tag;
    DerReader whole;
    if (!seq.ReadAnyTlv(&tag, nullptr, &whole) || !seq.empty()) return BE_WRONG_ENCODING;
    id.params = whole;
  }
  *out = id;
  return 0;
}

Der AlgorithmIdDer(std::span<const std::uint8_t> oid, std::span<const std::uint8_t> params) {
  // Every algorithm object's encoding comes here: the body grows once.
  Der body;
  body.reserve(oid.size() + params.size() + 6);
  AppendTlv(body, kTagOid, oid);
  // The parameters are already a whole element; an empty span omits the field.
  AppendBytes(body, params);
  return Tlv(kTagSequence, body);
}

bool Equal(const DerReader &a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

}  // namespace kit
