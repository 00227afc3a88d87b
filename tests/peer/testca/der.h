// Minimal DER reading and writing: enough to walk and build PKCS#7 1.5
// messages byte for byte, where OpenSSL's own types would re-encode or refuse
// values (a transaction identifier is an INTEGER whose contents are raw bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testca {

using Bytes = std::vector<std::uint8_t>;

struct Tlv {
  int tag = -1;
  int cls = 0;  // V_ASN1_UNIVERSAL, V_ASN1_CONTEXT_SPECIFIC...
  bool constructed = false;
  const std::uint8_t *whole = nullptr;  // identifier, length and contents
  std::size_t whole_len = 0;
  const std::uint8_t *body = nullptr;  // contents only
  std::size_t len = 0;

  Bytes Whole() const { return Bytes(whole, whole + whole_len); }
  Bytes Contents() const { return Bytes(body, body + len); }
};

// Reads the elements of one level in order; definite lengths only.
class DerReader {
 public:
  DerReader(const std::uint8_t *data, std::size_t len) : p_(data), end_(data + len) {}
  explicit DerReader(const Tlv &t) : p_(t.body), end_(t.body + t.len) {}
  bool More() const { return p_ < end_; }
  bool Next(Tlv &out);
  // Next element when it has the universal tag (or the context tag with
  // cls set); false and nothing consumed otherwise.
  bool Take(int tag, Tlv &out, int cls = 0);

 private:
  const std::uint8_t *p_;
  const std::uint8_t *end_;
};

// One element with a single-byte identifier.
Bytes Der(std::uint8_t identifier, const Bytes &contents);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Oid(const char *dotted);
Bytes Integer(long value);
// SET OF with its members sorted as DER asks.
Bytes SetOf(std::vector<Bytes> members);

// Text of an OID element's contents ("1.2.3"), empty when malformed.
std::string OidText(const Tlv &t);
std::string Hex(const Bytes &b);

}  // namespace testca
