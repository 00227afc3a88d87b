// The filter's decoder against the plain model of its rules (b64model.h),
// on every byte at every place of a group, line ends at every place, and
// random texts: status, bytes and messages the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/b64tool/b64model.h"
#include "tools/b64tool/b64decode.h"

namespace {

std::string Shown(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      s += "\\x";
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
  }
  return s;
}

// The decoder over text with room bytes: into a block of its own, or in
// place as b64tool runs it (the text's block, of max(length, room) bytes).
// The text's block is exactly that long, so the sanitizer build sees any
// step past it; a block of its own has guard bytes after the room, which
// must stay as they were.
b64model::Result Decoder(std::string_view text, size_t room, bool inPlace) {
  constexpr size_t kGuard = 16;
  constexpr unsigned char kGuardByte = 0xA5;
  std::vector<unsigned char> in(text.begin(), text.end()), separate(room + kGuard, kGuardByte);
  if (inPlace) in.resize(std::max(text.size(), room));
  unsigned char *out = inPlace ? in.data() : separate.data();
  char *printed = nullptr;
  size_t printedLen = 0;
  FILE *messages = open_memstream(&printed, &printedLen);
  if (!messages) std::abort();
  size_t outLen = room;
  b64model::Result r;
  r.status = DecodeBase64Text(out, &outLen, in.data(), text.size(), messages);
  std::fclose(messages);
  r.messages.assign(printed, printedLen);
  std::free(printed);
  if (r.status == 0) r.bytes.assign(reinterpret_cast<char *>(out), outLen);
  for (size_t k = room; k < room + kGuard; ++k)
    if (separate[k] != kGuardByte) r.messages += "(stored past its room)";
  return r;
}

// Counts the texts tried and reports the first few that differ.
class Differ {
 public:
  void Check(std::string_view text) { Check(text, b64model::ToolRoom(text.size())); }
  void Check(std::string_view text, size_t room) {
    ++tried_;
    const b64model::Result want = b64model::Decode(text, room);
    for (bool inPlace : {false, true}) {
      if (inPlace && room > text.size() + 64) continue;  // in place only with the tool's room
      const b64model::Result got = Decoder(text, room, inPlace);
      if (got.status == want.status && got.bytes == want.bytes && got.messages == want.messages)
        continue;
      if (++differing_ <= 10)
        ADD_FAILURE() << "\"" << Shown(text) << "\" room " << room << (inPlace ? " in place" : "")
                      << ": status " << got.status << " (model " << want.status << "), bytes \""
                      << Shown(got.bytes) << "\" (model \"" << Shown(want.bytes) << "\"), messages \""
                      << got.messages << "\" (model \"" << want.messages << "\")";
    }
  }
  ~Differ() { EXPECT_EQ(differing_, 0u) << "of " << tried_ << " texts"; }

 private:
  size_t tried_ = 0, differing_ = 0;
};

TEST(B64Decode, EveryByteAtEveryPlaceOfAGroup) {
  Differ differ;
  for (const char *before : {"", "TWFu", "TWFu\r\n"})
    for (const char *group : {"QUJD", "QUI=", "QQ==", "Q===", "===="})
      for (const char *after : {"", "TWFu", "\r\nTWFu"})
        for (size_t place = 0; place < 4; ++place)
          for (int byte = 0; byte < 256; ++byte) {
            std::string g = group;
            g[place] = static_cast<char>(byte);
            differ.Check(std::string(before) + g + after);
          }
}

// Groups of four, and groups cut short, made of the characters whose
// handling differs: alphabet ends, "=", line ends, NUL, others, high bytes.
TEST(B64Decode, EveryGroupOfAwkwardCharacters) {
  static const std::string kAwkward("AQ/+z9=\r\n\0*\x80\xff", 13);
  Differ differ;
  std::vector<std::string> groups = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const auto &g : groups)
      for (char c : kAwkward) longer.push_back(g + c);
    groups = longer;
    for (const auto &g : groups) {
      differ.Check(g);
      differ.Check("TWFu" + g);
      if (length == 4) differ.Check("TWFu" + g + "TWFu");
    }
  }
}

TEST(B64Decode, LineEndsAtEveryPlace) {
  Differ differ;
  const std::vector<std::string> runs = {"\r", "\n", "\r\n", "\n\r", "\r\n\r\n", "\r\n\r\n\r",
                                         "\n\n\n\n\n", "\r\r\r\r\r\r"};
  for (const std::string text : {"TWFuTWFuTQ==", "TWFuTWFu", "TWE=", "TWFuTWE=junk", "TWFuTWF"})
    for (const auto &run : runs)
      for (size_t place = 0; place <= text.size(); ++place) {
        differ.Check(text.substr(0, place) + run + text.substr(place));
        // And a CR LF at every later place too.
        for (size_t second = place; second <= text.size(); ++second)
          differ.Check(text.substr(0, place) + run + text.substr(place, second - place) + "\r\n" +
                       text.substr(second));
      }
}

TEST(B64Decode, RandomTexts) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 gen(20240611);
  Differ differ;
  for (int n = 0; n < 40000; ++n) {
    std::string text(gen() % 49, '\0');
    for (auto &c : text) {
      const unsigned pick = gen() % 100;
      c = pick < 70 ? kAlphabet[gen() % 64]
          : pick < 78 ? '='
          : pick < 86 ? '\r'
          : pick < 94 ? '\n'
                      : static_cast<char>(gen());
    }
    differ.Check(text);
  }
}

// Texts the library's encoder writes (lines of 64 with CR LF), whole and
// with one character changed, dropped or doubled.
TEST(B64Decode, EncodedTextsAndNearMisses) {
  std::mt19937 gen(7);
  Differ differ;
  for (size_t size = 0; size < 300; ++size) {
    std::string raw(size, '\0');
    for (auto &c : raw) c = static_cast<char>(gen());
    ITEM r{};
    ASSERT_EQ(Base64Alloc(&r, reinterpret_cast<const unsigned char *>(raw.data()),
                          static_cast<unsigned>(raw.size())), 0);
    const std::string text(reinterpret_cast<char *>(r.data), r.len);
    free(r.data);
    differ.Check(text);
    EXPECT_EQ(b64model::Decode(text, b64model::ToolRoom(text.size())).bytes, raw) << size;
    if (text.empty()) continue;
    const size_t place = gen() % text.size();
    std::string changed = text, dropped = text, doubled = text;
    changed[place] = static_cast<char>(gen());
    dropped.erase(place, 1);
    doubled.insert(place, 1, text[place]);
    for (const auto &t : {changed, dropped, doubled}) differ.Check(t);
  }
}

// The room the tool gives always suffices; with less, -1 and its message.
TEST(B64Decode, LessRoomThanTheBytes) {
  Differ differ;
  for (const std::string text : {"TWFu", "TWFuTWFu", "TWFuTQ==", "TWFuTWE=", "TW\r\nFu", "TWFuTQ"})
    for (size_t room = 0; room <= 8; ++room) differ.Check(text, room);
}

}  // namespace
