// Hex converters. Their reading goes through the C library's "%2x" on
// purpose: callers rely on its rules (white space before a pair is skipped).
// HexDigitValue is for readers that take exactly the digits.
#include "common/hex.h"

#include <cstdio>
#include <cstring>

#include "common/tmem.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// out must have room for 2n + 1 bytes; the high half of a byte comes first, so 0xA7 becomes "a7".
void ToHex(char *out, const unsigned char *bytes, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 15];
  }
  *out = '\0';
}

// One step: the next one or two hex digits at text, as "%2x" reads them.
bool ReadPair(const char *text, unsigned char *byte) {
  unsigned v = 0;
  if (std::sscanf(text, "%2x", &v) != 1) return false;
  *byte = static_cast<unsigned char>(v);
  return true;
}

constexpr unsigned kTokenKeyBytes = 10;

}  // namespace

extern "C" {

int Bin2HascAlloc(char **result, ITEM *bytes) {
  *result = nullptr;
  if (!bytes || !bytes->len) return 0;
  // The largest length allowed gives 2 * 0x7FFFFFFE + 1 = 0xFFFFFFFD, which still fits the
  // unsigned size.
  if (bytes->len > 0x7FFFFFFEu) return RT_TK_NO_MEMORY;
  auto *text = reinterpret_cast<char *>(T_malloc(2 * bytes->len + 1));
  if (!text) return RT_TK_NO_MEMORY;
  ToHex(text, bytes->data, bytes->len);
  *result = text;
  return 0;
}

int Hasc2BinAlloc(ITEM *result, const char *hex) {
  result->data = nullptr;
  result->len = 0;
  const size_t len = hex ? std::strlen(hex) : 0;
  if (!len) return 0;
  // Rounded up so that an odd last digit gets its own byte: "abc" has n = 2 and gives ab, 0c.
  const size_t n = (len + 1) / 2;
  if (n > 0xFFFFFFFFu) return RT_TK_NO_MEMORY;
  unsigned char *buf = T_malloc(static_cast<unsigned int>(n));
  if (!buf) return RT_TK_NO_MEMORY;
  // The result owns the buffer before any digit is read, so a caller can free it after
  // RT_BAD_NUMBER.
  result->data = buf;
  result->len = static_cast<unsigned int>(n);
  // Each step sees the whole rest of the text, so skipped white space can draw in a digit of the
  // next pair: " 1ab" gives 1a, then ab.
  for (size_t i = 0; i < len; i += 2)
    if (!ReadPair(hex + i, &buf[i / 2])) return RT_BAD_NUMBER;
  return 0;
}

int CGIBin2HascAlloc(char **result, ITEM *bytes) {
  // A null item counts as empty and still gets a one-byte block holding the NUL.
  const unsigned n = bytes ? bytes->len : 0;
  *result = nullptr;
  if (n > 0x7FFFFFFEu) return RT_TK_NO_MEMORY;  // 2n + 1 must fit
  *result = reinterpret_cast<char *>(T_malloc(2 * n + 1));
  if (!*result) return RT_TK_NO_MEMORY;
  ToHex(*result, n ? bytes->data : nullptr, n);
  return 0;
}

int CGIHasc2BinAlloc(ITEM *result, const char *hex) {
  const size_t n = hex ? std::strlen(hex) / 2 : 0;
  result->data = T_malloc(static_cast<unsigned int>(n));
  // The length stays 0 until the pairs are converted, so a failed allocation leaves an empty item.
  result->len = 0;
  if (!result->data) return RT_TK_NO_MEMORY;
  for (size_t i = 0; i < n; ++i) {
    // Only the two characters of the pair may count.
    const char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
    if (!ReadPair(pair, &result->data[i])) result->data[i] = 0;
  }
  result->len = static_cast<unsigned int>(n);
  return 0;
}

char *EncryptToken(const char *text, const char *key) {
  const size_t n = std::strlen(text);
  unsigned char *mixed = T_malloc(static_cast<unsigned int>(n));
  if (!mixed) return nullptr;
  // The key index starts over every ten bytes: character 12 is mixed with key[2]. A character
  // equal to its key byte gives 0, so the length has to travel in the ITEM and not be found with
  // strlen.
  for (size_t i = 0; i < n; ++i)
    mixed[i] = static_cast<unsigned char>(text[i] ^ key[i % kTokenKeyBytes]);
  ITEM item{mixed, static_cast<unsigned int>(n)};
  char *hex = nullptr;
  const int rc = CGIBin2HascAlloc(&hex, &item);
  T_free(mixed);
  return rc ? nullptr : hex;
}

// The same XOR applied a second time restores the text, so the key's first ten bytes must match
// those given to EncryptToken.
char *DecryptToken(const char *hex, const char *key) {
  ITEM bytes{};
  if (CGIHasc2BinAlloc(&bytes, hex)) return nullptr;
  auto *text = reinterpret_cast<char *>(T_malloc(bytes.len + 1));
  if (text) {
    for (unsigned i = 0; i < bytes.len; ++i)
      text[i] = static_cast<char>(bytes.data[i] ^ key[i % kTokenKeyBytes]);
    text[bytes.len] = '\0';
  }
  T_free(bytes.data);
  return text;
}

void DisplayHex(const char *label, const unsigned char *bytes, int count) {
  std::printf("%s (%d) = \n", label, count);
  for (int i = 0; i < count; ++i) {
    std::printf("%02x", bytes[i]);
    // A row holds 32 bytes. With a count of 32 or 64 the closing newline follows the row's own and
    // leaves an empty line.
    if ((i + 1) % 32 == 0) std::printf("\n");
  }
  std::printf("\n");
  std::fflush(stdout);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // extern "C"
