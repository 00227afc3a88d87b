/*
 * Decodes Base64 in two passes of one routine, first without output to size the buffer and then
 * with it to fill the buffer. Both passes skip characters outside the alphabet, such as line
 * breaks. A separate writer turns octets into hex.
 */
#include "codings.h"

bool Base64CharValue(char c, unsigned *value) {
  if (c >= 'A' && c <= 'Z')
    *value = static_cast<unsigned>(c - 'A');
  else if (c >= 'a' && c <= 'z')
    *value = static_cast<unsigned>(c - 'a') + 26;
  else if (c >= '0' && c <= '9')
    *value = static_cast<unsigned>(c - '0') + 52;
  else if (c == '+')
    *value = 62;
  else if (c == '/')
    *value = 63;
  else if (c == '=')
    *value = 0;
  else
    return false;
  return true;
}

std::size_t Base64Decode(const char *text, std::size_t length, std::uint8_t *output) {
  std::size_t written = 0;
  unsigned group[4];
  char chars[4];
  int filled = 0;
  std::size_t alphabet = 0;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned value;
    if (!Base64CharValue(text[i], &value)) continue;
    ++alphabet;
    if (!output) continue;
    group[filled] = value;
    chars[filled] = text[i];
    if (++filled < 4) continue;
    filled = 0;
    // Four 6-bit values form 24 bits: "TWFu" is 19, 22, 5, 46 and gives 4D 61 6E.
    unsigned long v = group[0] << 18 | group[1] << 12 | group[2] << 6 | group[3];
    output[written++] = static_cast<std::uint8_t>(v >> 16);
    if (chars[2] == '=' && chars[3] == '=') continue;
    output[written++] = static_cast<std::uint8_t>(v >> 8);
    if (chars[3] == '=') continue;
    output[written++] = static_cast<std::uint8_t>(v);
  }
  // The count treats padding as data: "TQ==" counts 3 but decodes to 1.
  return output ? written : alphabet / 4 * 3;
}

std::vector<std::uint8_t> Base64DecodeAll(const std::string &text) {
  // An empty vector may have a null data(), which would turn the decode pass into another count.
  std::vector<std::uint8_t> bytes(Base64Decode(text.data(), text.size(), nullptr) + 1);
  bytes.resize(Base64Decode(text.data(), text.size(), bytes.data()));
  return bytes;
}

std::string HexText(const std::uint8_t *bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}
