// Base64 codec. Table-driven: the encoder turns 12 bits into two characters
// with one lookup (whole lines go 24 bytes a step where AVX2 is there), the
// decoder turns a whole group into 24 bits with four pre-shifted lookups and
// leaves padding, line ends and errors to a slow path.
#include "common/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/rtlog.h"
#include "common/tmem.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define THKQ_BASE64_WIDE 1
#include <immintrin.h>
#endif

namespace {

// "=" stands at position 64 and decodes as 64, as the format's decoders
// always did.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr int kGroupsPerLine = 16;
constexpr uint8_t kNotBase64 = 0xFF;
constexpr uint32_t kSlowPath = 0x80000000u;

constexpr std::array<uint16_t, 4096> MakePairTable() {
  std::array<uint16_t, 4096> t{};
  for (unsigned v = 0; v < 4096; ++v) {
    // Stored in memory order: first character in the first byte.
    const unsigned char hi = static_cast<unsigned char>(kAlphabet[v >> 6]);
    const unsigned char lo = static_cast<unsigned char>(kAlphabet[v & 63]);
    if constexpr (std::endian::native == std::endian::little)
      t[v] = static_cast<uint16_t>(hi | (lo << 8));
    else
      t[v] = static_cast<uint16_t>((hi << 8) | lo);
  }
  return t;
}

constexpr std::array<uint8_t, 256> MakeValueTable() {
  std::array<uint8_t, 256> t{};
  for (auto &v : t) v = kNotBase64;
  for (int i = 0; i < 65; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}

constexpr std::array<uint16_t, 4096> kPairs = MakePairTable();
constexpr std::array<uint8_t, 256> kValue = MakeValueTable();

// Fast-path tables: a character's value shifted into place, or kSlowPath for
// anything the group loop must look at closely ("=", CR, LF, NUL, junk).
constexpr std::array<uint32_t, 256> MakeShifted(int shift) {
  std::array<uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const uint8_t v = MakeValueTable()[c];
    t[c] = (v < 64) ? (static_cast<uint32_t>(v) << shift) : kSlowPath;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kD0 = MakeShifted(18);
constexpr std::array<uint32_t, 256> kD1 = MakeShifted(12);
constexpr std::array<uint32_t, 256> kD2 = MakeShifted(6);
constexpr std::array<uint32_t, 256> kD3 = MakeShifted(0);

inline void PutGroup(unsigned char *o, uint32_t v) {
  std::memcpy(o, &kPairs[v >> 12], 2);
  std::memcpy(o + 2, &kPairs[v & 0xFFF], 2);
}

inline uint32_t Take3(const unsigned char *p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

// Characters EncodeBase64 writes for n bytes, CR LF included.
uint64_t EncodedSize(uint64_t n) {
  const uint64_t groups = (n + 2) / 3;
  const uint64_t breaks = groups ? (groups - 1) / kGroupsPerLine : 0;
  return 4 * groups + 2 * breaks + 2;
}

// The group's three bytes, most significant first, plus one spare byte.
inline void Store4(unsigned char *o, uint32_t v) {
  v <<= 8;
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(o, &v, 4);
}

inline bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

#if THKQ_BASE64_WIDE
// 32 characters to 24 bytes a step (the AVX2 method of Mula and Lemire):
// each character's value comes from its two nibbles, and a character
// outside the alphabet ("=" and line ends too) shows in the same step.
// Answers the blocks decoded before the first block holding such a
// character; each block stores 32 bytes, so out needs 8 spare bytes past
// the last one's 24.
__attribute__((target("avx2"))) size_t DecodeBlocksWide(const unsigned char *in, size_t blocks,
                                                         unsigned char *out) {
  const __m256i lutLo = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask2F = _mm256_set1_epi8(0x2F);
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t b = 0;
  for (; b < blocks; ++b, in += 32, out += 24) {
    __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2F);
    const __m256i loNibbles = _mm256_and_si256(text, mask2F);
    const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i isSlash = _mm256_cmpeq_epi8(text, mask2F);
    const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(isSlash, hiNibbles));
    const __m256i values = _mm256_add_epi8(text, roll);
    const __m256i twelve = _mm256_maddubs_epi16(values, pairs);
    const __m256i bits = _mm256_madd_epi16(twelve, quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bits, order), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), bytes);
  }
  return b;
}

// One line of 48 bytes to its 64 characters, 24 bytes a step (the AVX2
// method of Mula and Lemire): each lane takes 12 bytes, spreads every 6 bits
// into a byte and adds the alphabet's offset for the range the value is in.
// Reads 4 bytes past the line's 48, so the caller leaves them in the input.
__attribute__((target("avx2"))) void EncodeLineWide(const unsigned char *in, unsigned char *out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A',
      0, 0);
  for (int half = 0; half < 2; ++half, in += 24, out += 32) {
    const __m256i raw = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 12)), 1);
    const __m256i v = _mm256_shuffle_epi8(raw, spread);
    const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(hi, lo);
    // 0..25 to 13, 26..51 to 0, 52..63 to 1..12: the offset table's index.
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), text);
  }
}

bool WideCodec() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}
#endif

// Decoded bytes go to the caller's buffer only while they fit; the count
// goes on so the error can say how much was needed.
struct Sink {
  unsigned char *data;
  uint64_t cap;
  uint64_t produced = 0;
  void Put(uint32_t v, int count) {
    if (produced + 3 <= cap && count == 3) {
      data[produced] = static_cast<unsigned char>(v >> 16);
      data[produced + 1] = static_cast<unsigned char>(v >> 8);
      data[produced + 2] = static_cast<unsigned char>(v);
      produced += 3;
      return;
    }
    for (int k = 0; k < count; ++k, ++produced)
      if (produced < cap) data[produced] = static_cast<unsigned char>(v >> (16 - 8 * k));
  }
};

}  // namespace

extern "C" {

int EncodeBase64(ITEM *out, ITEM in) {
  const uint64_t needed = EncodedSize(in.len);
  if (needed > out->len) {
    RT_LOG_ERROR("EncodeBase64: size of encoded data (%d) is larger than buffer allocated (%d)\n",
                 static_cast<int>(needed), static_cast<int>(out->len));
    return RT_BUFFER_TOO_SMALL;
  }
  const unsigned char *p = in.data;
  unsigned char *o = out->data;
  size_t left = in.len;
  // Every group but the last goes through the loop; a line break follows
  // each 16th of them.
#if THKQ_BASE64_WIDE
  if (left >= 3 * kGroupsPerLine + 4 && WideCodec()) {
    for (; left >= 3 * kGroupsPerLine + 4; left -= 3 * kGroupsPerLine) {
      EncodeLineWide(p, o);
      p += 3 * kGroupsPerLine;
      o += 4 * kGroupsPerLine;
      *o++ = '\r';
      *o++ = '\n';
    }
  }
#endif
  while (left > 3 * kGroupsPerLine) {
    for (int g = 0; g < kGroupsPerLine; ++g, p += 3, o += 4) PutGroup(o, Take3(p));
    *o++ = '\r';
    *o++ = '\n';
    left -= 3 * kGroupsPerLine;
  }
  while (left > 3) {
    PutGroup(o, Take3(p));
    p += 3;
    o += 4;
    left -= 3;
  }
  if (left == 3) {
    PutGroup(o, Take3(p));
    o += 4;
  } else if (left) {
    const uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (left == 2 ? p[1] << 8 : 0);
    *o++ = static_cast<unsigned char>(kAlphabet[v >> 18]);
    *o++ = static_cast<unsigned char>(kAlphabet[(v >> 12) & 63]);
    *o++ = left == 2 ? static_cast<unsigned char>(kAlphabet[(v >> 6) & 63]) : '=';
    *o++ = '=';
  }
  *o++ = '\r';
  *o++ = '\n';
  out->len = static_cast<unsigned int>(o - out->data);
  return 0;
}

int DecodeBase64(ITEM *out, ITEM in) {
  const unsigned char *s = in.data;
  size_t n = in.len;
  if (n) {
    // The text ends at its first NUL.
    if (const void *nul = std::memchr(s, 0, n)) n = static_cast<const unsigned char *>(nul) - s;
  }
  Sink sink{out->data, out->len};
  size_t i = 0;
  uint64_t pos = 0;  // position in the text without its line ends
  for (;;) {
    // Hot loop: whole groups of plain characters with room for their bytes,
    // two at a time; anything else drops to the careful path below.
    if (sink.produced <= sink.cap) {
      // Each group is stored as four bytes (the fourth overwritten by the
      // next group), so one spare byte must stay free.
      const uint64_t spare = sink.cap - sink.produced;
      const size_t room = spare ? static_cast<size_t>((spare - 1) / 3) : 0;
      const size_t groups = std::min((n - i) / 4, room);
      const unsigned char *p = s + i;
      unsigned char *o = sink.data + sink.produced;
      size_t g = 0;
#if THKQ_BASE64_WIDE
      // Eight groups a block; three groups of room stay behind the last
      // block for the 8 bytes it stores past its own.
      if (groups >= 8 + 3 && WideCodec()) {
        const size_t done = DecodeBlocksWide(p, (groups - 3) / 8, o);
        g = 8 * done;
        p += 32 * done;
        o += 24 * done;
      }
#endif
      for (; g + 2 <= groups; g += 2, p += 8, o += 6) {
        const uint32_t a = kD0[p[0]] | kD1[p[1]] | kD2[p[2]] | kD3[p[3]];
        const uint32_t b = kD0[p[4]] | kD1[p[5]] | kD2[p[6]] | kD3[p[7]];
        if ((a | b) & kSlowPath) break;
        Store4(o, a);
        Store4(o + 3, b);
      }
      for (; g < groups; ++g, p += 4, o += 3) {
        const uint32_t a = kD0[p[0]] | kD1[p[1]] | kD2[p[2]] | kD3[p[3]];
        if (a & kSlowPath) break;
        Store4(o, a);
      }
      i += 4 * g;
      pos += 4 * g;
      sink.produced += 3 * g;
    }
    while (i < n && IsLineEnd(s[i])) ++i;
    if (i >= n) break;
    if (n - i >= 4) {
      const uint32_t v = kD0[s[i]] | kD1[s[i + 1]] | kD2[s[i + 2]] | kD3[s[i + 3]];
      if (!(v & kSlowPath)) {
        // A plain group after line ends: the hot loop goes on from here
        // while there is room for it.
        if (sink.produced + 4 <= sink.cap) continue;
        sink.Put(v, 3);
        i += 4;
        pos += 4;
        continue;
      }
    }
    // A group split by line ends, padded, cut short or holding junk. Places
    // past the end of the text read as NUL, which is not Base64.
    unsigned char g[4] = {0, 0, 0, 0};
    int k = 0;
    while (k < 4 && i < n) {
      if (!IsLineEnd(s[i])) g[k++] = s[i];
      ++i;
    }
    const int count = g[2] == '=' ? 1 : (g[3] == '=' ? 2 : 3);
    uint32_t v = 0;
    for (int j = 0; j <= count; ++j) {
      const uint8_t d = kValue[g[j]];
      if (d == kNotBase64) {
        RT_LOG_ERROR("DecodeBase64: %dth character 0x%x is not a valid base64 encoded character.\n",
                     static_cast<int>(pos + j), static_cast<int>(static_cast<signed char>(g[j])));
        return RT_BAD_BASE64;
      }
      v += static_cast<uint32_t>(d) << (18 - 6 * j);
    }
    sink.Put(v & 0xFFFFFF, count);
    pos += k;
    if (count < 3) break;
  }
  if (sink.produced > sink.cap) {
    RT_LOG_ERROR("DecodeBase64: size of decoded data (%d) is larger than buffer allocated (%d)\n",
                 static_cast<int>(sink.produced), static_cast<int>(out->len));
    return RT_BUFFER_TOO_SMALL;
  }
  out->len = static_cast<unsigned int>(sink.produced);
  return 0;
}

int Base64Alloc(ITEM *result, const unsigned char *bytes, unsigned int count) {
  result->data = nullptr;
  result->len = 0;
  const uint64_t c = 4 * (static_cast<uint64_t>(count) / 3);
  const uint64_t size = c + 2 * ((c + 4) / 64) + 9;
  if (size > 0xFFFFFFFFu) return RT_NO_MEMORY;
  unsigned char *buf = T_malloc(static_cast<unsigned int>(size));
  if (!buf) return RT_NO_MEMORY;
  ITEM out{buf, static_cast<unsigned int>(size)};
  const int rc = EncodeBase64(&out, ITEM{const_cast<unsigned char *>(bytes), count});
  if (rc) {
    T_free(buf);
    return rc;
  }
  *result = out;
  return 0;
}

int Base64StringAlloc(char **result, const unsigned char *bytes, unsigned int count) {
  *result = nullptr;
  const uint64_t c = 4 * (static_cast<uint64_t>(count) / 3);
  const uint64_t size = c + 2 * ((c + 4) / 64) + 9;
  if (size + 2 > 0xFFFFFFFFu) return RT_NO_MEMORY;
  unsigned char *buf = T_malloc(static_cast<unsigned int>(size + 2));
  if (!buf) return RT_NO_MEMORY;
  ITEM out{buf, static_cast<unsigned int>(size)};
  const int rc = EncodeBase64(&out, ITEM{const_cast<unsigned char *>(bytes), count});
  if (rc) {
    T_free(buf);
    return rc;
  }
  // Only the tail past the text is zeroed: the text ends at its first NUL.
  T_memset(buf + out.len, 0, static_cast<unsigned int>(size + 2) - out.len);
  *result = reinterpret_cast<char *>(buf);
  return 0;
}

int Base64StringOverBlock(unsigned char **block, unsigned int size, unsigned int at,
                          unsigned int count) {
  const uint64_t text = EncodedSize(count);
  if (!*block || uint64_t{at} + count > size || at + text + 1 > 0xFFFFFFFFu) {
    T_free(*block);
    *block = nullptr;
    return RT_NO_MEMORY;
  }
  const auto grown = static_cast<unsigned int>(std::max<uint64_t>(at + text + 1, size));
  if (grown > size) {
    *block = T_realloc(*block, grown);  // frees the block when it fails
    if (!*block) return RT_NO_MEMORY;
  }
  unsigned char *in = *block + at;
  unsigned char *out = in;
  // Group g's characters go at 66 (g / 16) + 4 (g % 16), never before its
  // bytes at 3 g: from the last group back, each group is read before
  // anything is written over it, and writes only what was read already.
  const uint64_t groups = (uint64_t{count} + 2) / 3;
  auto place = [](uint64_t g) { return 66 * (g / kGroupsPerLine) + 4 * (g % kGroupsPerLine); };
  out[text] = '\0';
  out[text - 2] = '\r';
  out[text - 1] = '\n';
  if (groups) {
    const uint64_t last = groups - 1;
    const unsigned left = static_cast<unsigned>(count - 3 * last);
    const unsigned char *p = in + 3 * last;
    unsigned char *o = out + place(last);
    if (left == 3) {
      PutGroup(o, Take3(p));
    } else {
      const uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (left == 2 ? p[1] << 8 : 0);
      o[0] = static_cast<unsigned char>(kAlphabet[v >> 18]);
      o[1] = static_cast<unsigned char>(kAlphabet[(v >> 12) & 63]);
      o[2] = left == 2 ? static_cast<unsigned char>(kAlphabet[(v >> 6) & 63]) : '=';
      o[3] = '=';
    }
    for (uint64_t g = last; g-- > 0;) {
      unsigned char *at4 = out + place(g);
      PutGroup(at4, Take3(in + 3 * g));
      if (g % kGroupsPerLine == kGroupsPerLine - 1) {
        at4[4] = '\r';
        at4[5] = '\n';
      }
    }
  }
  T_memmove(*block, out, static_cast<unsigned int>(text + 1));
  if (grown == text + 1) return 0;
  *block = T_realloc(*block, static_cast<unsigned int>(text + 1));  // frees it when it fails
  return *block ? 0 : RT_NO_MEMORY;
}

int UnBase64Alloc(ITEM *result, const char *text, unsigned int length) {
  result->data = nullptr;
  result->len = 0;
  const uint64_t size = (static_cast<uint64_t>(length) / 4) * 3 + 9;
  unsigned char *buf = T_malloc(static_cast<unsigned int>(size));
  if (!buf) return RT_NO_MEMORY;
  ITEM out{buf, static_cast<unsigned int>(size)};
  const int rc = DecodeBase64(
      &out, ITEM{reinterpret_cast<unsigned char *>(const_cast<char *>(text)), length});
  if (rc) {
    T_free(buf);
    return rc;
  }
  *result = out;
  return 0;
}

}  // extern "C"

Base64Writer::~Base64Writer() { T_free(text_); }

// Room for more characters past the text. The block doubles, so that a text
// growing a line at a time is copied a few times only and all the blocks it
// ever had add up to twice the last (an allocator that keeps freed blocks
// for a while, as the sanitizers' does, holds them all).
bool Base64Writer::Room(uint64_t more) {
  if (failed_) return false;
  const uint64_t needed = used_ + more;
  if (needed <= capacity_) return true;
  const uint64_t size = std::max(needed, static_cast<uint64_t>(capacity_) * 2);
  if (needed > 0xFFFFFFFFu) {
    failed_ = true;
  } else {
    const auto fits = static_cast<unsigned int>(std::min<uint64_t>(size, 0xFFFFFFFFu));
    // A failed T_realloc has freed the old block.
    text_ = T_realloc(text_, fits);
    failed_ = text_ == nullptr;
    capacity_ = failed_ ? 0 : fits;
  }
  if (failed_) {
    T_free(text_);
    text_ = nullptr;
    used_ = capacity_ = 0;
  }
  return !failed_;
}

bool Base64Writer::Reserve(uint64_t count) {
  // The text of everything still to come, the last line and the NUL
  // included.
  return Room(EncodedSize(pendingCount_ + count) + 1);
}

// count is a whole number of lines: EncodeBase64 then writes each line with
// its CR LF and nothing more, as the one-piece text has them.
bool Base64Writer::EncodeLines(const unsigned char *bytes, size_t count) {
  constexpr size_t kStep = kLineBytes << 16;  // keeps each call within ITEM's lengths
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(count - done, kStep);
    if (!Room(EncodedSize(n))) return false;
    ITEM out{text_ + used_, static_cast<unsigned int>(capacity_ - used_)};
    if (EncodeBase64(&out, ITEM{const_cast<unsigned char *>(bytes + done),
                                static_cast<unsigned int>(n)}) != 0)
      return false;
    used_ += out.len;
    done += n;
  }
  return true;
}

bool Base64Writer::Append(const unsigned char *bytes, size_t count) {
  if (failed_) return false;
  total_ += count;
  if (pendingCount_) {
    const size_t take = std::min(count, kLineBytes - pendingCount_);
    std::memcpy(pending_ + pendingCount_, bytes, take);
    pendingCount_ += take;
    bytes += take;
    count -= take;
    if (pendingCount_ < kLineBytes) return true;
    if (!EncodeLines(pending_, kLineBytes)) return false;
    pendingCount_ = 0;
  }
  const size_t whole = count - count % kLineBytes;
  if (whole && !EncodeLines(bytes, whole)) return false;
  pendingCount_ = count - whole;
  if (pendingCount_) std::memcpy(pending_, bytes + whole, pendingCount_);
  return true;
}

char *Base64Writer::Finish(unsigned int *length) {
  if (length) *length = 0;
  // The last, shorter line (or the lone CR LF of no bytes at all).
  if (pendingCount_ || total_ == 0) {
    if (!Room(EncodedSize(pendingCount_) + 1)) return nullptr;
    ITEM out{text_ + used_, static_cast<unsigned int>(capacity_ - used_)};
    if (EncodeBase64(&out, ITEM{pending_, static_cast<unsigned int>(pendingCount_)}) != 0)
      return nullptr;
    used_ += out.len;
    pendingCount_ = 0;
  }
  if (!Room(1)) return nullptr;
  text_[used_] = 0;
  // Give back what was reserved and not used.
  if (capacity_ > used_ + 1) {
    text_ = T_realloc(text_, static_cast<unsigned int>(used_ + 1));
    if (!text_) {
      failed_ = true;
      used_ = capacity_ = 0;
      return nullptr;
    }
  }
  char *text = reinterpret_cast<char *>(text_);
  if (length) *length = static_cast<unsigned int>(used_);
  text_ = nullptr;
  used_ = capacity_ = 0;
  total_ = 0;
  return text;
}
