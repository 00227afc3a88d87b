/*
 * Reads DER as spans that point into the caller's buffer and builds it as byte vectors that own
 * their data, so a buffer must outlive the elements read from it. DerReader moves a cursor along
 * one level, and a second reader made from an element descends into its contents. Building runs
 * from the inside out: contents come first, then Der puts identifier and length before them.
 */
#include "tests/peer/testca/der.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <algorithm>

namespace testca {

bool DerReader::Next(Tlv &out) {
  if (p_ >= end_) return false;
  const unsigned char *p = p_;
  long len = 0;
  int tag = 0, cls = 0;
  int r = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(end_ - p_));
  if ((r & 0x80) != 0 || (r & 0x01) != 0) return false;  // bad or indefinite
  // Compares with the bytes left instead of forming p + len first, which could point outside the
  // buffer.
  if (len < 0 || len > end_ - p) return false;
  out.tag = tag;
  out.cls = cls;
  out.constructed = (r & V_ASN1_CONSTRUCTED) != 0;
  out.whole = p_;
  out.body = p;
  out.len = static_cast<std::size_t>(len);
  out.whole_len = static_cast<std::size_t>(p + len - p_);
  p_ = p + len;
  return true;
}

bool DerReader::Take(int tag, Tlv &out, int cls) {
  // Works on a copy, so a mismatch leaves both the cursor and out as they were and the caller can
  // try another tag for an optional element.
  DerReader probe = *this;
  Tlv t;
  if (!probe.Next(t) || t.tag != tag || t.cls != cls) return false;
  out = t;
  *this = probe;
  return true;
}

Bytes Der(std::uint8_t identifier, const Bytes &contents) {
  Bytes out{identifier};
  std::size_t n = contents.size();
  // Below 128 the length is its own byte; above, a count byte and big-endian digits: 300 gives 82
  // 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes len;
    for (; n != 0; n >>= 8) len.insert(len.begin(), static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Oid(const char *dotted) {
  Bytes out;
  ASN1_OBJECT *obj = OBJ_txt2obj(dotted, 1);
  unsigned char *der = nullptr;
  int n = obj != nullptr ? i2d_ASN1_OBJECT(obj, &der) : -1;
  // A text that does not parse leaves the result empty, which adds nothing when concatenated.
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  ASN1_OBJECT_free(obj);
  return out;
}

Bytes Integer(long value) {
  Bytes c;
  for (;;) {
    c.insert(c.begin(), static_cast<std::uint8_t>(value & 0xFF));
    long rest = value >> 8;
    // Stops once the bits left merely repeat the sign: 127 is 7F, 128 needs 00 80, -128 is 80.
    bool sign = (c.front() & 0x80) != 0;
    if ((rest == 0 && !sign) || (rest == -1 && sign)) break;
    value = rest;
  }
  return Der(0x02, c);
}

Bytes SetOf(std::vector<Bytes> members) {
  // Sorts by the complete encodings, identifier and length included.
  std::sort(members.begin(), members.end());
  Bytes all;
  for (const Bytes &m : members) all.insert(all.end(), m.begin(), m.end());
  return Der(0x31, all);
}

std::string OidText(const Tlv &t) {
  const unsigned char *p = t.whole;
  ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(t.whole_len));
  if (obj == nullptr) return {};
  char buf[128];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  ASN1_OBJECT_free(obj);
  // OBJ_obj2txt returns the length the text needs, so a cut-off text is refused here.
  return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf) : std::string();
}

std::string Hex(const Bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

}  // namespace testca
