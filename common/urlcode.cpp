#include "common/urlcode.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/hex.h"
#include "common/tmem.h"

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Letters and digits pass as they are: a table, as every byte of a form's
// values (the request's Base64 among them) is asked.
constexpr struct AsIsTable {
  bool pass[256] = {};
  constexpr AsIsTable() {
    for (int c = 0; c < 256; ++c)
      pass[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
} kAsIs;

inline bool PassesAsIs(unsigned char c) { return kAsIs.pass[c]; }

#if defined(__SSE2__)
constexpr unsigned kStep = 16;

// 0xFF in each byte of c that is not a letter or digit, else 0.
inline __m128i EscapedBytes(__m128i c) {
  const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter);
  return _mm_andnot_si128(_mm_or_si128(isDigit, isLetter), _mm_set1_epi8(-1));
}

inline __m128i Load16(const unsigned char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Sum of the 16 byte counters.
inline size_t SumBytes(__m128i counts) {
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  return static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#endif

// Characters the bytes become, NUL included.
size_t EncodedSize(const unsigned char *bytes, unsigned int count, size_t spaceLen,
                   bool spaceAsIs) {
  size_t size = 1 + count;
  size_t escaped = 0, spaces = 0;  // escaped counts spaces too
  unsigned i = 0;
#if defined(__SSE2__)
  // Byte counters, emptied before any can pass 255.
  while (i + kStep <= count) {
    __m128i esc = _mm_setzero_si128(), spc = _mm_setzero_si128();
    for (unsigned round = 0; round < 255 && i + kStep <= count; ++round, i += kStep) {
      const __m128i c = Load16(bytes + i);
      esc = _mm_sub_epi8(esc, EscapedBytes(c));
      spc = _mm_sub_epi8(spc, _mm_cmpeq_epi8(c, _mm_set1_epi8(' ')));
    }
    escaped += SumBytes(esc);
    spaces += SumBytes(spc);
  }
#endif
  for (; i < count; ++i) {
    escaped += !PassesAsIs(bytes[i]);
    spaces += bytes[i] == ' ';
  }
  size += 2 * escaped;
  if (spaceAsIs) {
    // Counted at 3 above; a space gives spaceLen instead.
    size += spaces * spaceLen;
    size -= spaces * 3;
  }
  return size;
}

// space: what a space becomes (null: escaped like any other byte).
char *Encode(const unsigned char *bytes, unsigned int count, char escape, const char *space) {
  if (!bytes) count = 0;
  // Sized up front so no write can pass the end.
  const size_t spaceLen = space ? std::strlen(space) : 3;
  const size_t size = EncodedSize(bytes, count, spaceLen, space != nullptr);
  if (size > 0xFFFFFFFFu) return nullptr;
  auto *out = reinterpret_cast<char *>(T_malloc(static_cast<unsigned int>(size)));
  if (!out) return nullptr;
  char *o = out;
  auto put = [&](unsigned char c) {
    if (c == ' ' && space) {
      for (const char *s = space; *s; ++s) *o++ = *s;
    } else {
      *o++ = escape;
      *o++ = kHexUpper[c >> 4];
      *o++ = kHexUpper[c & 15];
    }
  };
  unsigned i = 0;
#if defined(__SSE2__)
  // Sixteen bytes are stored at once even when fewer pass: each byte left
  // gives at least one character, so the sixteen still fit in the block.
  while (spaceLen && i + kStep <= count) {
    const __m128i c = Load16(bytes + i);
    const auto escaped = static_cast<unsigned>(_mm_movemask_epi8(EscapedBytes(c)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), c);
    if (!escaped) {
      o += kStep;
      i += kStep;
      continue;
    }
    const unsigned plain = static_cast<unsigned>(__builtin_ctz(escaped));
    o += plain;
    i += plain;
    put(bytes[i++]);
  }
#endif
  for (; i < count; ++i) {
    const unsigned char c = bytes[i];
    if (PassesAsIs(c))
      *o++ = static_cast<char>(c);
    else
      put(c);
  }
  *o = '\0';  // every byte before it was written: the size was exact
  return out;
}

// Decodes text into out (which may be text itself: the output never runs
// ahead of the input). Answers the characters consumed, NUL included, and
// sets *count, or URL_DECODE_BAD_ESCAPE.
int DecodeInto(const char *text, unsigned char *out, unsigned int *count, char escape) {
  size_t o = 0, i = 0;
  const char special[] = {escape, '+', '\0'};
  for (;;) {
    // Plain runs are copied whole (the per-byte loop cost more than the
    // rest of reading an answer's body).
    const size_t run = std::strcspn(text + i, special);
    if (out + o != reinterpret_cast<const unsigned char *>(text + i))
      std::memmove(out + o, text + i, run);
    o += run;
    i += run;
    const char c = text[i];
    if (c == escape && text[i + 1] == escape) {
      out[o++] = static_cast<unsigned char>(escape);
      i += 2;
    } else if (c == escape) {
      // Exactly two hex digits (scanf's "%x" would also take a sign, a space
      // or a single digit). The first check stops at the NUL, so the second
      // never reads past it.
      const int high = HexDigitValue(text[i + 1]);
      const int low = high < 0 ? -1 : HexDigitValue(text[i + 2]);
      if (low < 0) return URL_DECODE_BAD_ESCAPE;
      out[o++] = static_cast<unsigned char>(high << 4 | low);
      i += 3;
    } else {
      out[o++] = static_cast<unsigned char>(c == '+' ? ' ' : c);
      ++i;
      if (c == '\0') break;
    }
  }
  *count = static_cast<unsigned int>(o);
  return static_cast<int>(i);
}

int Decode(const char *text, unsigned char **bytes, unsigned int *count, char escape) {
  const size_t len = std::strlen(text);
  if (len + 2 > 0xFFFFFFFFu) return URL_DECODE_NO_MEMORY;
  unsigned char *out = T_malloc(static_cast<unsigned int>(len + 2));
  if (!out) return URL_DECODE_NO_MEMORY;
  T_memset(out, 0, static_cast<unsigned int>(len + 2));
  unsigned int o = 0;
  const int consumed = DecodeInto(text, out, &o, escape);
  if (consumed < 0) {
    T_SafeFree(out, static_cast<unsigned int>(len + 2));  // what was decoded before the bad escape
    return consumed;
  }
  *bytes = out;
  *count = o;
  return consumed;
}

}  // namespace

extern "C" {

char *URLEncodeAlloc(const unsigned char *bytes, unsigned int count) {
  return Encode(bytes, count, '%', "+");
}

char *URLEncodeAlloc2(const unsigned char *bytes, unsigned int count) {
  return Encode(bytes, count, '#', nullptr);
}

char *URLEncodeAlloc3(const unsigned char *bytes, unsigned int count) {
  return Encode(bytes, count, '%', nullptr);
}

int URLDecodeAlloc(const char *text, unsigned char **bytes, unsigned int *count) {
  return Decode(text, bytes, count, '%');
}

int URLDecodeAlloc2(const char *text, unsigned char **bytes, unsigned int *count) {
  return Decode(text, bytes, count, '#');
}

int URLDecodeInPlace(char *text, unsigned int *count) {
  return DecodeInto(text, reinterpret_cast<unsigned char *>(text), count, '%');
}

}  // extern "C"
