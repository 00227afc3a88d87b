// The filter's decoding rules stated plainly, apart from the tool's code:
// the differential tests hold the tool's decoder to this model.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace b64model {

struct Result {
  int status = 0;        // 0, -1 (more bytes than room) or -2 (not Base64)
  std::string bytes;     // decoded, when status is 0
  std::string messages;  // what the decoder prints, when status is not 0
};

inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// room: the bytes the output has room for.
inline Result Decode(std::string_view text, size_t room) {
  static const std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  // Past the end a text reads as NUL, which is not in the alphabet.
  auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
  Result r;
  size_t pos = 0;
  while (pos < text.size()) {
    // At most four line ends between two groups.
    for (int skipped = 0; skipped < 4 && pos < text.size() && IsLineEnd(text[pos]); ++skipped) ++pos;
    if (pos == text.size()) break;
    // "=" third: one byte; "=" fourth: two; else three.
    const int count = at(pos + 2) == '=' ? 1 : at(pos + 3) == '=' ? 2 : 3;
    unsigned long v = 0;
    for (int j = 0; j <= count; ++j) {
      const unsigned char c = at(pos + j);
      const size_t d = kAlphabet.find(static_cast<char>(c));
      if (d == std::string_view::npos) {
        // The byte as a signed char widened to int, printed in hex.
        std::ostringstream m;
        m << "DecodeBase64: " << pos + j << "th character 0x" << std::hex
          << (c < 0x80 ? c : 0xFFFFFF00u | c) << " is not a valid base64 encoded character.\n";
        return {-2, "", m.str()};
      }
      v += static_cast<unsigned long>(d) << (18 - 6 * j);  // "=" counts 64
    }
    for (int j = 0; j < count; ++j) r.bytes += static_cast<char>((v >> (16 - 8 * j)) & 0xFF);
    pos += 4;
    if (count < 3) break;  // a padded group ends the text
  }
  if (r.bytes.size() > room) {
    std::ostringstream m;
    m << "DecodeBase64: size of decoded data (" << r.bytes.size()
      << ") is larger than buffer allocated (" << room << ")\n";
    return {-1, "", m.str()};
  }
  return r;
}

// The room b64tool gives its output: three bytes for every four characters,
// and nine more.
inline size_t ToolRoom(size_t textLength) { return textLength / 4 * 3 + 9; }

}  // namespace b64model
