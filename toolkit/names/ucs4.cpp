/*
 * Converts whole strings between big-endian four-byte characters and UTF-8, refusing the entire
 * input at the first bad character. Both directions clear the outputs, check the length, fill one
 * block sized for the worst case and publish it at the end. A failure after the null check
 * therefore leaves a null pointer and zero length. The block is not trimmed, so it can be larger
 * than the reported length.
 */
#include "toolkit/names/ucs4.h"

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// Both directions share this test, so a value refused one way is refused the other way too.
bool IsScalar(UINT4 cp) {
  return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

int UniversalToUTF8Alloc(unsigned char **data, unsigned int *len, const unsigned char *ucs4,
                         unsigned int ucs4Len) {
  if (!data || !len) return TK_NULL_ARGUMENT;
  *data = nullptr;
  *len = 0;
  if (ucs4Len % 4 || ucs4Len > 0x40000000u || (!ucs4 && ucs4Len)) return TK_BAD_ARGUMENT;
  // Asking for at least one byte gives empty input a real block with length 0.
  unsigned char *out = T_malloc(ucs4Len ? ucs4Len : 1);  // never longer than the input
  if (!out) return TK_NO_MEMORY;
  unsigned int n = 0;
  for (unsigned int i = 0; i < ucs4Len; i += 4) {
    UINT4 cp = UINT4(ucs4[i]) << 24 | UINT4(ucs4[i + 1]) << 16 | UINT4(ucs4[i + 2]) << 8 |
               ucs4[i + 3];
    if (!IsScalar(cp)) {
      T_free(out);
      return TK_BAD_ARGUMENT;
    }
    if (cp < 0x80) {
      out[n++] = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
      out[n++] = static_cast<unsigned char>(0xC0 | cp >> 6);
      out[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[n++] = static_cast<unsigned char>(0xE0 | cp >> 12);
      out[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      out[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      // U+1F600 becomes F0 9F 98 80: the shifts by 18, 12, 6 and 0 give 0, 1F, 18 and 0.
      out[n++] = static_cast<unsigned char>(0xF0 | cp >> 18);
      out[n++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      out[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      out[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
  }
  *data = out;
  *len = n;
  return 0;
}

int UTF8ToUniversalAlloc(unsigned char **data, unsigned int *len, const unsigned char *utf8,
                         unsigned int utf8Len) {
  if (!data || !len) return TK_NULL_ARGUMENT;
  *data = nullptr;
  *len = 0;
  // A UTF-8 byte yields at most four output bytes, so the largest result is 0x40000000 bytes,
  // exactly what UniversalToUTF8Alloc still accepts.
  if (utf8Len > 0x10000000u || (!utf8 && utf8Len)) return TK_BAD_ARGUMENT;
  unsigned char *out = T_malloc(utf8Len ? utf8Len * 4 : 1);
  if (!out) return TK_NO_MEMORY;
  unsigned int n = 0;
  for (unsigned int i = 0; i < utf8Len;) {
    const unsigned char lead = utf8[i];
    unsigned int extra;
    UINT4 cp, min;
    if (lead < 0x80) {
      extra = 0, cp = lead, min = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      T_free(out);
      return TK_BAD_ARGUMENT;
    }
    // i is below utf8Len, so the subtraction cannot wrap. A lead of C3 in the last position needs
    // 1 more byte with 0 left and is refused.
    if (extra > utf8Len - i - 1) {
      T_free(out);
      return TK_BAD_ARGUMENT;
    }
    for (unsigned int k = 1; k <= extra; k++) {
      if ((utf8[i + k] & 0xC0) != 0x80) {
        T_free(out);
        return TK_BAD_ARGUMENT;
      }
      cp = cp << 6 | (utf8[i + k] & 0x3F);
    }
    // min rejects overlong forms such as F0 80 80 80, and IsScalar rejects surrogates and values
    // past U+10FFFF.
    if (cp < min || !IsScalar(cp)) {
      T_free(out);
      return TK_BAD_ARGUMENT;
    }
    out[n++] = static_cast<unsigned char>(cp >> 24);
    out[n++] = static_cast<unsigned char>(cp >> 16);
    out[n++] = static_cast<unsigned char>(cp >> 8);
    out[n++] = static_cast<unsigned char>(cp);
    i += extra + 1;
  }
  *data = out;
  *len = n;
  return 0;
}
