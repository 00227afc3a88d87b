// Hex converters on outside text and bytes: no read past a text's NUL;
// bytes to hex is two lower-case digits a byte and reads back to the same
// bytes (both pairs of converters); a pair of hex digits reads as its value;
// the token scrambler gives a text back with the same key.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/hex.h"
#include "common/tmem.h"
#include "fuzz/fuzzcheck.h"

namespace {

using fuzzcheck::Check;

std::string Expected(const uint8_t *data, size_t size) {
  std::string out;
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", data[i]);
    out += pair;
  }
  return out;
}

bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }

void RoundTrip(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  ITEM item{reinterpret_cast<unsigned char *>(bytes.data()), static_cast<unsigned>(size)};
  const std::string expected = Expected(data, size);
  for (auto toHex : {Bin2HascAlloc, CGIBin2HascAlloc}) {
    char *hex = nullptr;
    Check(toHex(&hex, &item) == 0, "bytes to hex failed");
    Check((hex ? std::string(hex) : std::string()) == expected, "hex text differs");
    ITEM back{};
    if (toHex == Bin2HascAlloc) {
      Check(Hasc2BinAlloc(&back, hex) == 0, "own hex refused");
    } else {
      Check(CGIHasc2BinAlloc(&back, hex) == 0, "own hex refused (CGI)");
    }
    Check(back.len == size && (size == 0 || std::memcmp(back.data, data, size) == 0),
          "hex does not read back");
    T_free(back.data);
    T_free(reinterpret_cast<POINTER>(hex));
  }
}

// Any text: the readers stay within it; pairs of digits read as their value.
void Read(const std::string &text) {
  ITEM out{};
  const int status = Hasc2BinAlloc(&out, text.c_str());
  Check(status == 0 || status == RT_BAD_NUMBER, "hex reader code");
  Check(out.len == (text.size() + 1) / 2, "hex reader length");
  bool allDigits = true;
  for (char c : text) allDigits = allDigits && IsHexDigit(c);
  if (allDigits) {
    Check(status == 0, "hex digits refused");
    for (size_t i = 0; i + 1 < text.size(); i += 2)
      Check(out.data[i / 2] == HexDigitValue(text[i]) * 16 + HexDigitValue(text[i + 1]),
            "a pair read wrong");
  }
  T_free(out.data);
  Check(CGIHasc2BinAlloc(&out, text.c_str()) == 0, "CGI hex reader failed");
  Check(out.len == text.size() / 2, "CGI hex reader length");
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    if (IsHexDigit(text[i]) && IsHexDigit(text[i + 1]))
      Check(out.data[i / 2] == HexDigitValue(text[i]) * 16 + HexDigitValue(text[i + 1]),
            "a CGI pair read wrong");
  T_free(out.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  RoundTrip(data, size);
  // Up to the first NUL, as the readers see it.
  const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
  Read(text);
  // Key: the first ten bytes (padded), text: the rest up to a NUL.
  if (text.size() > 10) {
    const std::string key = text.substr(0, 10), plain = text.substr(10);
    char *scrambled = EncryptToken(plain.c_str(), key.c_str());
    Check(scrambled != nullptr, "scrambling failed");
    char *back = DecryptToken(scrambled, key.c_str());
    Check(back != nullptr && plain == back, "scrambled token does not come back");
    T_free(reinterpret_cast<POINTER>(back));
    T_free(reinterpret_cast<POINTER>(scrambled));
  }
  return 0;
}
