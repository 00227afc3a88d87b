/*
 * Checks whether raw string contents fit an ASN.1 string type, and converts between UTF-8,
 * big-endian BMP and Latin-1. Callers pick a check by tag through FindStringChecker on one of two
 * tables, and the checks report a character count through an optional pointer. DecodeUtf8 does the
 * parsing both for the UTF-8 check and for the conversion to BMP. The converters fill a work
 * buffer sized for the worst case, then Finish trims it to the exact size and hands the result to
 * the caller.
 */
#include "toolkit/names/strtype.h"

#include <cstring>

#include "common/tmem.h"

namespace {

constexpr int kMemory = 256;
constexpr int kBadInput = 274;
constexpr int kNullOutput = 304;

// A byte of 0x80 or more is refused before the lookup, which keeps c / 8 within the 16 entries.
// 'A' is 0x41 and tests bit 1 of entry 8; PRINTABLE_STRING_TABLE holds 0xFE there, so it passes.
constexpr bool InMap(const unsigned char map[16], unsigned char c) {
  return c < 0x80 && (map[c / 8] & (1u << (c % 8)));
}

// Decodes one UTF-8 character by RFC 3629 (shortest form, no surrogates,
// at most U+10FFFF). maxBytes limits the sequence length. Returns the bytes
// used, 0 when invalid.
unsigned DecodeUtf8(const unsigned char *p, unsigned left, unsigned maxBytes, UINT4 *cp) {
  unsigned char lead = p[0];
  unsigned n;
  UINT4 v, min;
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, v = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, v = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, v = lead & 0x07, min = 0x10000;
  } else {
    return 0;  // continuation byte as lead, C0/C1, F5..FF
  }
  // This must come before the loop, which would otherwise read past left. The caller passes at
  // least one byte, since the lead is read without a test.
  if (n > maxBytes || n > left) return 0;
  for (unsigned i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    v = v << 6 | (p[i] & 0x3F);
  }
  // min catches overlong forms that the lead byte lets through: E0 80 80 gives 0, below 0x800. F4
  // 90 80 80 gives 0x110000 and fails the upper limit.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  if (!IsValidUnicodeChar(v)) return 0;
  *cp = v;
  return n;
}

void SetCount(unsigned int *count, unsigned int n) {
  if (count) *count = n;
}

// Shrinks a work buffer to an exact-size block.
int Finish(unsigned char *work, unsigned used, unsigned char **data, unsigned int *len) {
  // Finish takes over work and frees it on both paths, so callers must not touch it afterwards.
  // The outputs are set only on success.
  unsigned char *out = T_malloc(used);
  if (!out) {
    T_free(work);
    return kMemory;
  }
  if (used) std::memcpy(out, work, used);
  T_free(work);
  *data = out;
  *len = used;
  return 0;
}

}  // namespace

// A-Z a-z 0-9 space ' ( ) + , - . / : = ?
const unsigned char PRINTABLE_STRING_TABLE[16] = {
    0x00, 0x00, 0x00, 0x00, 0x81, 0xFB, 0xFF, 0xA7,
    0xFE, 0xFF, 0xFF, 0x07, 0xFE, 0xFF, 0xFF, 0x07};
// 0x20..0x7E
const unsigned char VisibleBit[16] = {
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};

// Refuses just these two values. Surrogates pass, so DecodeUtf8 and T_BMPToUTF8Alloc test for them
// on their own.
int IsValidUnicodeChar(UINT4 codePoint) { return codePoint != 0xFFFE && codePoint != 0xFFFF; }

int T_IsPrintableString(unsigned int *count, const unsigned char *contents, unsigned int len) {
  // The count is stored before the contents are checked, so it is set even when the answer is 0.
  SetCount(count, len);
  for (unsigned i = 0; i < len; ++i) {
    if (!InMap(PRINTABLE_STRING_TABLE, contents[i])) return 0;
  }
  return 1;
}

// Makes no repertoire check: the contents are not looked at, and the count is the byte length.
int T_IsT61String(unsigned int *count, const unsigned char *, unsigned int len) {
  SetCount(count, len);
  return 1;
}

int T_IsIA5String(unsigned int *count, const unsigned char *, unsigned int len) {
  SetCount(count, len);
  return 1;
}

// Four bytes a character (X.680), big-endian code points up to U+10FFFF.
int T_IsUniversalString(unsigned int *count, const unsigned char *contents, unsigned int len) {
  if (len % 4) return 0;
  for (unsigned i = 0; i < len; i += 4) {
    UINT4 cp = UINT4(contents[i]) << 24 | UINT4(contents[i + 1]) << 16 |
               UINT4(contents[i + 2]) << 8 | contents[i + 3];
    if (cp > 0x10FFFF || !IsValidUnicodeChar(cp)) return 0;
  }
  SetCount(count, len / 4);
  return 1;
}

int T_IsVisibleString(unsigned int *count, const unsigned char *contents, unsigned int len) {
  for (unsigned i = 0; i < len; ++i) {
    if (!InMap(VisibleBit, contents[i])) return 0;
  }
  SetCount(count, len);
  return 1;
}

// Surrogate units pass and are counted singly, so a pair adds two to the count.
int T_IsBMPString(unsigned int *count, const unsigned char *contents, unsigned int len) {
  if (len % 2) return 0;
  for (unsigned i = 0; i < len; i += 2) {
    if (!IsValidUnicodeChar(UINT4(contents[i]) << 8 | contents[i + 1])) return 0;
  }
  SetCount(count, len / 2);
  return 1;
}

int T_IsUTF8String(unsigned int *count, const unsigned char *contents, unsigned int len) {
  unsigned chars = 0;
  for (unsigned i = 0; i < len;) {
    UINT4 cp;
    unsigned n = DecodeUtf8(contents + i, len - i, 4, &cp);
    if (!n) return 0;
    i += n;
    ++chars;
  }
  SetCount(count, chars);
  return 1;
}

// Lookups get the row count separately, so TAG_STRING_VALIDATING_COUNT must change together with
// the rows.
const TAG_STRING_VALIDATOR TAG_STRING_VALIDATING_TABLE[TAG_STRING_VALIDATING_COUNT] = {
    {19, T_IsPrintableString}, {20, T_IsT61String}, {22, T_IsIA5String},
    {28, T_IsUniversalString}, {26, T_IsVisibleString}, {30, T_IsBMPString},
    {12, T_IsUTF8String}};

// Tags 22 and 26 are left out, so a lookup in this table gives null for IA5 and Visible strings.
const TAG_STRING_VALIDATOR VALID_DIRECTORY_STRING_TABLE[VALID_DIRECTORY_STRING_COUNT] = {
    {19, T_IsPrintableString}, {20, T_IsT61String}, {28, T_IsUniversalString},
    {30, T_IsBMPString}, {12, T_IsUTF8String}};

// The order matters because DefaultNamePromoteAlloc keeps it. Tag 28 is not offered, although the
// directory table accepts it.
const int DIRECTORY_STRING_PROMOTE_LIST[DIRECTORY_STRING_PROMOTE_LIST_SIZE] = {19, 20, 30, 12};

STRING_CHECKER FindStringChecker(const TAG_STRING_VALIDATOR *table, unsigned int rows, int tag) {
  for (unsigned i = 0; i < rows; ++i) {
    if (table[i].tag == tag) return table[i].checker;
  }
  return nullptr;
}

int DefaultNamePromoteAlloc(int **list, unsigned int *count, const unsigned char *, unsigned int,
                            int currentTag) {
  // Sized for the whole list because currentTag may not be in it: 19 yields 20, 30, 12, while 28
  // yields all four tags.
  int *out = reinterpret_cast<int *>(T_malloc(sizeof(int) * DIRECTORY_STRING_PROMOTE_LIST_SIZE));
  if (!out) return kMemory;
  unsigned n = 0;
  for (int tag : DIRECTORY_STRING_PROMOTE_LIST) {
    if (tag != currentTag) out[n++] = tag;
  }
  *list = out;
  *count = n;
  return 0;
}

int T_UTF8ToBMPAlloc(unsigned int *count, unsigned char **data, unsigned int *len,
                     const unsigned char *utf8, unsigned int utf8Len) {
  // Keeps utf8Len * 2 within 32 bits. Two output bytes per input byte is the worst case, reached
  // by ASCII.
  if (utf8Len > 0x7FFFFFFFu) return kBadInput;
  unsigned char *work = T_malloc(utf8Len * 2);
  if (!work) return kMemory;
  unsigned used = 0;
  for (unsigned i = 0; i < utf8Len;) {
    UINT4 cp;
    // The limit of 3 bytes refuses characters above U+FFFF, so cp fits the two bytes written
    // below.
    unsigned n = DecodeUtf8(utf8 + i, utf8Len - i, 3, &cp);
    if (!n) {
      T_free(work);
      return kBadInput;
    }
    i += n;
    work[used++] = static_cast<unsigned char>(cp >> 8);
    work[used++] = static_cast<unsigned char>(cp);
  }
  int rc = Finish(work, used, data, len);
  if (rc == 0) SetCount(count, used / 2);
  return rc;
}

// Surrogate units are refused: alone they have no UTF-8 form.
int T_BMPToUTF8Alloc(unsigned int *count, unsigned char **data, unsigned int *len,
                     const unsigned char *bmp, unsigned int bmpLen) {
  // At the limit the work buffer takes 0x78000000 bytes, so the size cannot wrap. A two-byte unit
  // grows to at most three bytes.
  if (bmpLen % 2 || bmpLen > 0x50000000u) return kBadInput;
  unsigned char *work = T_malloc(bmpLen / 2 * 3);
  if (!work) return kMemory;
  unsigned used = 0;
  for (unsigned i = 0; i < bmpLen; i += 2) {
    UINT4 u = UINT4(bmp[i]) << 8 | bmp[i + 1];
    if (!IsValidUnicodeChar(u) || (u >= 0xD800 && u <= 0xDFFF)) {
      T_free(work);
      return kBadInput;
    }
    if (u < 0x80) {
      work[used++] = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      work[used++] = static_cast<unsigned char>(0xC0 | u >> 6);
      work[used++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else {
      work[used++] = static_cast<unsigned char>(0xE0 | u >> 12);
      work[used++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      work[used++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
  }
  int rc = Finish(work, used, data, len);
  if (rc == 0) SetCount(count, bmpLen / 2);
  return rc;
}

int T_StringToUTF8EncodingAlloc(unsigned char **data, unsigned int *len,
                                const unsigned char *latin1, unsigned int latin1Len) {
  if (!data || !len) return kNullOutput;
  if (!latin1Len) return kBadInput;
  if (latin1Len > 0x7FFFFFFFu) return kBadInput;
  unsigned char *work = T_malloc(latin1Len * 2);
  if (!work) return kMemory;
  unsigned used = 0;
  for (unsigned i = 0; i < latin1Len; ++i) {
    unsigned char b = latin1[i];
    if (b < 0x80) {
      work[used++] = b;
    } else {
      // A Latin-1 byte equals its code point, so two bytes are enough: 0xE9 becomes C3 A9.
      work[used++] = static_cast<unsigned char>(0xC0 + (b >> 6));
      work[used++] = static_cast<unsigned char>(0x80 + (b & 0x3F));
    }
  }
  return Finish(work, used, data, len);
}
