// Element headers: identifier and length octets (X.690 8.1.2, 8.1.3), and
// the length of indefinite-length elements.
#include "platform/asn1/reader.h"

namespace asn1 {

namespace {

int ParseHeader(Reader in, ASN_HEADER *h, Form form) {
  uint8_t b;
  if (!in.ReadU8(&b)) return ASN_E_TRUNCATED;
  // Identifier 00 is the end-of-contents marker, never an element.
  if (b == 0) return ASN_E_BAD_ENCODING;
  h->identifier = b;
  h->idLen = 1;
  h->tagNumber = b & 0x1F;
  if ((b & 0x1F) == 0x1F) {
    uint32_t number = 0;
    for (;;) {
      uint8_t t;
      if (!in.ReadU8(&t)) return ASN_E_TRUNCATED;
      // X.690 8.1.2.4.2: no leading 0x80 octet; four octets hold 28 bits.
      if ((h->idLen == 1 && t == 0x80) || h->idLen == 5) return ASN_E_BAD_ENCODING;
      h->idLen++;
      number = (number << 7) | (t & 0x7F);
      if (!(t & 0x80)) break;
    }
    // Tag numbers below 31 have the one-octet form (X.690 8.1.2.2).
    if (number < 31) return ASN_E_BAD_ENCODING;
    h->tagNumber = number;
  }
  uint8_t l;
  if (!in.ReadU8(&l)) return ASN_E_TRUNCATED;
  h->headerLen = h->idLen + 1;
  h->indefinite = 0;
  h->contentsLen = 0;
  if (l < 0x80) {
    h->contentsLen = l;
  } else if (l == 0x80) {
    // Indefinite lengths belong to constructed elements only (X.690 8.1.3.2);
    // DER has none (X.690 10.1).
    if (!(h->identifier & 0x20) || form == Form::kDer) return ASN_E_BAD_ENCODING;
    h->indefinite = 1;
  } else {
    // Four length octets cover every length an ITEM can hold; 0xFF is
    // reserved (X.690 8.1.3.5 c).
    unsigned n = l & 0x7F;
    if (n > 4) return ASN_E_BAD_ENCODING;
    uint32_t value = 0;
    for (unsigned i = 0; i < n; i++) {
      uint8_t o;
      if (!in.ReadU8(&o)) return ASN_E_TRUNCATED;
      // DER: no leading zero octet, and the long form only from 128 on.
      if (form == Form::kDer && i == 0 && o == 0) return ASN_E_BAD_ENCODING;
      value = (value << 8) | o;
    }
    if (form == Form::kDer && value < 0x80) return ASN_E_BAD_ENCODING;
    h->headerLen += n;
    h->contentsLen = value;
  }
  return 0;
}

// Contents of an indefinite element up to and including its end-of-contents
// octets.
int MeasureIndefinite(Reader in, int depth, size_t *len) {
  if (depth > ASN_MAX_DEPTH) return ASN_E_BAD_ENCODING;
  const size_t start = in.size();
  for (;;) {
    if (in.AtEndOfContents()) {
      *len = start - in.size() + 2;
      return 0;
    }
    Reader element;
    ASN_HEADER h;
    if (int rc = ReadElement(&in, &element, &h, depth + 1)) return rc;
  }
}

}  // namespace

int PeekHeader(const Reader &in, ASN_HEADER *h, Form form) {
  // Most headers are one identifier octet and a short length, in DER too.
  const uint8_t *p = in.data();
  if (in.size() >= 2 && p[0] != 0 && (p[0] & 0x1F) != 0x1F && p[1] < 0x80) {
    h->identifier = p[0];
    h->tagNumber = p[0] & 0x1F;
    h->idLen = 1;
    h->headerLen = 2;
    h->indefinite = 0;
    h->contentsLen = p[1];
    return 0;
  }
  return ParseHeader(in, h, form);
}

int ReadElement(Reader *in, Reader *element, ASN_HEADER *h, int depth, Form form) {
  if (int rc = PeekHeader(*in, h, form)) return rc;
  return ReadPeekedElement(in, element, *h, depth);
}

int ReadPeekedElement(Reader *in, Reader *element, const ASN_HEADER &h, int depth) {
  size_t total;
  if (h.indefinite) {
    Reader rest = *in;
    rest.Skip(h.headerLen);
    size_t contents;
    if (int rc = MeasureIndefinite(rest, depth, &contents)) return rc;
    total = h.headerLen + contents;
  } else {
    total = size_t{h.headerLen} + h.contentsLen;
  }
  if (!in->ReadBytes(total, element)) return ASN_E_TRUNCATED;
  return 0;
}

}  // namespace asn1

using asn1::Reader;

extern "C" int cryptoC_ASN_ReadHeader(ASN_HEADER *h, const unsigned char *data, unsigned int len) {
  if (!h || (!data && len)) return ASN_E_BAD_ARGUMENT;
  return asn1::PeekHeader(Reader(data, len), h);
}

extern "C" int cryptoC_ASN_DecodeType(unsigned int *totalLen, unsigned int *identifier,
                                      unsigned int *extraIdOctets, ITEM *contents,
                                      const unsigned char *data, unsigned int len) {
  if (!data) return ASN_E_BAD_ARGUMENT;
  ASN_HEADER h;
  if (asn1::PeekHeader(Reader(data, len), &h)) return ASN_E_BAD_ARGUMENT;
  unsigned int total = 0, clen;
  if (h.indefinite) {
    clen = len - h.headerLen;
  } else {
    if (h.contentsLen > len - h.headerLen) return ASN_E_BAD_ARGUMENT;
    clen = h.contentsLen;
    total = h.headerLen + clen;
  }
  if (totalLen) *totalLen = total;
  if (identifier) *identifier = h.identifier;
  if (extraIdOctets) *extraIdOctets = h.idLen - 1;
  if (contents) {
    contents->data = const_cast<unsigned char *>(data) + h.headerLen;
    contents->len = clen;
  }
  return 0;
}

extern "C" int cryptoC__A_GetIndefiniteElementLen(unsigned int *elementLen,
                                                  const unsigned char *data, unsigned int len) {
  if (!elementLen || (!data && len)) return ASN_E_BAD_ARGUMENT;
  Reader in(data, len), element;
  ASN_HEADER h;
  if (int rc = asn1::ReadElement(&in, &element, &h, 0)) return rc;
  *elementLen = static_cast<unsigned int>(element.size());
  return 0;
}

extern "C" int cryptoC_ASN_DecodeAny(ITEM *contents, unsigned int tag, const ITEM *element) {
  if (!contents || !element || (!element->data && element->len)) return ASN_E_BAD_ARGUMENT;
  Reader in(element->data, element->len), whole;
  ASN_HEADER h;
  if (int rc = asn1::PeekHeader(in, &h)) return rc;
  if (h.idLen != 1 || h.identifier != (tag & 0xFF) || h.indefinite) return ASN_E_BAD_ENCODING;
  if (int rc = asn1::ReadElement(&in, &whole, &h, 0)) return rc;
  if (!in.empty()) return ASN_E_BAD_ENCODING;
  contents->data = element->data + h.headerLen;
  contents->len = h.contentsLen;
  return 0;
}
