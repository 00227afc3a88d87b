// Serial numbers: the exact two's-complement contents octets of the INTEGER,
// in their shortest form, so that serial -1 (FF) and serial 255 (00 FF) stay
// two numbers wherever serials are compared, keyed or looked up.
#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tkerrors.h"

int ProcessSerialNumber(unsigned char **data, unsigned int *len) {
  if (!data || !len || !*data || *len == 0) return TK_BAD_ARGUMENT;
  unsigned char *p = *data;
  unsigned int n = *len;
  // A leading 00 before a byte below 80, or FF before one of 80 and up,
  // repeats the sign and goes.
  while (n > 1 && ((p[0] == 0x00 && !(p[1] & 0x80)) || (p[0] == 0xFF && (p[1] & 0x80)))) {
    ++p;
    --n;
  }
  *data = p;
  *len = n;
  return 0;
}

int T_BERGetSerialNumber(ASN_DECODE_RECORD *record, void *item) {
  if (!record || !item) return TK_BAD_ARGUMENT;
  ITEM serial = record->contents;
  int status = ProcessSerialNumber(&serial.data, &serial.len);
  if (status) return status;
  *static_cast<ITEM *>(item) = serial;
  return 0;
}

int T_BERGetCanonicalInteger(ASN_DECODE_RECORD *record, void *item) {
  return T_BERGetSerialNumber(record, item);
}

int T_BERSetSerialNumber(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *item) {
  const auto *serial = static_cast<const ITEM *>(item);
  if (!serial) return TK_BAD_ARGUMENT;
  // A record made without a serial (a request's stand-in certificate) has 0.
  static const unsigned char kZero = 0;
  if (!serial->len) return cryptoC_ASN_AddElement(ctx, tag, &kZero, 1);
  if (!serial->data) return TK_BAD_ARGUMENT;
  unsigned char *data = serial->data;
  unsigned int len = serial->len;
  int status = ProcessSerialNumber(&data, &len);
  if (status) return status;
  return cryptoC_ASN_AddElement(ctx, tag, data, len);
}

int SerialNumberToHexAlloc(char **text, const ITEM *serial) {
  if (!text) return TK_NULL_ARGUMENT;
  *text = nullptr;
  if (!serial || !serial->data || !serial->len) return TK_BAD_ARGUMENT;
  unsigned char *data = serial->data;
  unsigned int len = serial->len;
  ProcessSerialNumber(&data, &len);
  const bool negative = (data[0] & 0x80) != 0;
  // The magnitude: a negative number's two's complement, then without the
  // leading zero bytes (zero itself keeps one).
  unsigned char *magnitude = T_malloc(len);
  if (!magnitude) return TK_NO_MEMORY;
  unsigned int carry = 1;
  for (unsigned int i = len; i-- > 0;) {
    unsigned int b = data[i];
    if (negative) {
      b = (~b & 0xFF) + carry;
      carry = b >> 8;
    }
    magnitude[i] = static_cast<unsigned char>(b);
  }
  unsigned int skip = 0;
  while (skip + 1 < len && magnitude[skip] == 0) ++skip;
  const unsigned int size = (negative ? 1 : 0) + 2 * (len - skip) + 1;
  auto *out = reinterpret_cast<char *>(T_malloc(size));
  if (!out) {
    T_free(magnitude);
    return TK_NO_MEMORY;
  }
  static const char kHex[] = "0123456789abcdef";
  unsigned int at = 0;
  if (negative) out[at++] = '-';
  for (unsigned int i = skip; i < len; ++i) {
    out[at++] = kHex[magnitude[i] >> 4];
    out[at++] = kHex[magnitude[i] & 15];
  }
  out[at] = 0;
  T_free(magnitude);
  *text = out;
  return 0;
}
