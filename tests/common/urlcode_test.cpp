/*
 * Checks three URL encoders and their decoders against fixed tables, then checks the encoders
 * against a slow byte-by-byte reference. The encoders share one signature, as do the two
 * allocating decoders, so one loop can drive them through function pointers. Text and bytes come
 * back in blocks that the tests release with free. Inputs are copied into blocks of their exact
 * size, so that a sanitizer can notice a read beyond the end.
 */
#include "common/urlcode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Encoder = char *(*)(const unsigned char *, unsigned int);
using Decoder = int (*)(const char *, unsigned char **, unsigned int *);

struct EncodeCase {
  const char *name;
  std::string bytes;
  const char *plus;    // URLEncodeAlloc
  const char *hash;    // URLEncodeAlloc2
  const char *pct20;   // URLEncodeAlloc3
};

// Takes over the encoder's block and frees it. A null result is recorded as a failure but becomes
// "", so the remaining cases still run.
std::string EncodeWith(Encoder e, const std::string &bytes) {
  char *t = e(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<unsigned>(bytes.size()));
  EXPECT_NE(t, nullptr);
  std::string s = t ? t : "";
  free(t);
  return s;
}

TEST(UrlCode, Encoders) {
  const EncodeCase cases[] = {
      {"space and the terminator", std::string("a b\0", 4), "a+b%00", "a#20b#00", "a%20b%00"},
      {"high byte is unsigned", "\xE9", "%E9", "#E9", "%E9"},
      {"only letters and digits pass", "~-_.*", "%7E%2D%5F%2E%2A", "#7E#2D#5F#2E#2A", "%7E%2D%5F%2E%2A"},
      {"letters and digits", "Az09", "Az09", "Az09", "Az09"},
      {"escape characters themselves", "%#+", "%25%23%2B", "#25#23#2B", "%25%23%2B"},
      {"empty", "", "", "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(EncodeWith(URLEncodeAlloc, c.bytes), c.plus) << c.name;
    EXPECT_EQ(EncodeWith(URLEncodeAlloc2, c.bytes), c.hash) << c.name;
    EXPECT_EQ(EncodeWith(URLEncodeAlloc3, c.bytes), c.pct20) << c.name;
  }
  // A null input counts as empty even with a length of 5, and still yields a block to free.
  char *t = URLEncodeAlloc(nullptr, 5);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "");
  free(t);
}

// Byte by byte, as the format says: letters and digits as they are, a space
// as `space` when there is one, anything else as escape and two upper-case
// hex digits.
std::string Reference(const std::string &bytes, char escape, const char *space) {
  std::string out;
  for (unsigned char c : bytes) {
    // The 0x80 limit keeps out high bytes that isalnum may accept in some locales.
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space) {
      out += space;
    } else {
      // Four bytes hold the escape, two digits and the NUL: 0xE9 with '%' becomes "%E9".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%c%02X", escape, c);
      out += hex;
    }
  }
  return out;
}

// Inputs of every length around the 16-byte steps the encoders take, with
// nothing, some or everything to escape; each from a block of exactly its
// size, so that ASan sees a read past the input or a write past the text.
TEST(UrlCode, EncodersAgreeWithTheByteRuleOnEveryLength) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 gen(11);
  static const char kPattern[] = "Ab3+/=\r\n x\xE9\x00Zz09";
  // The explicit length keeps the NUL inside the pattern and drops the one that ends the literal.
  const std::string pattern(kPattern, sizeof kPattern - 1);
  std::vector<std::string> inputs;
  for (size_t n = 0; n <= 70; ++n) {
    std::string plain, mixed, noisy, spaces;
    for (size_t i = 0; i < n; ++i) {
      plain += "aZ09"[i % 4];
      // One position in seven, starting at index 3, takes a pattern byte. The long runs of 'q'
      // between them test the switch from plain copying to escaping and back.
      mixed += (i % 7 == 3) ? pattern[gen() % pattern.size()] : 'q';
      noisy += static_cast<char>(gen());
      spaces += (i % 2) ? ' ' : 'b';
    }
    for (auto *s : {&plain, &mixed, &noisy, &spaces}) inputs.push_back(*s);
  }
  std::string big;
  for (int i = 0; i < 5000; ++i) big += pattern[gen() % pattern.size()];
  inputs.push_back(big);
  for (const std::string &in : inputs) {
    auto heap = std::make_unique<unsigned char[]>(in.size() ? in.size() : 1);
    std::memcpy(heap.get(), in.data(), in.size());
    const auto n = static_cast<unsigned>(in.size());
    // A null space means that a blank is escaped like other bytes, giving "#20" or "%20".
    const struct {
      Encoder e;
      char escape;
      const char *space;
    } encoders[] = {{URLEncodeAlloc, '%', "+"}, {URLEncodeAlloc2, '#', nullptr},
                    {URLEncodeAlloc3, '%', nullptr}};
    for (const auto &enc : encoders) {
      char *t = enc.e(heap.get(), n);
      ASSERT_NE(t, nullptr);
      // Building the string up to the first NUL loses nothing, because a zero byte in the input is
      // written as an escape.
      EXPECT_EQ(std::string(t), Reference(in, enc.escape, enc.space)) << n;
      free(t);
    }
  }
}

TEST(UrlCode, LongInputGrowsTheOutput) {
  std::string in(100, '\x01');
  std::string want;
  for (int i = 0; i < 100; ++i) want += "%01";
  EXPECT_EQ(EncodeWith(URLEncodeAlloc, in), want);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string enc = EncodeWith(URLEncodeAlloc, all);
  // Every byte value survives the round trip.
  unsigned char *out = nullptr;
  unsigned n = 0;
  // The result counts the text characters consumed, including the NUL, while n counts the bytes
  // produced, also with a NUL: 256 values make 257.
  ASSERT_EQ(URLDecodeAlloc(enc.c_str(), &out, &n), static_cast<int>(enc.size() + 1));
  ASSERT_EQ(n, 257u);
  // The explicit length is needed because the first decoded byte is 0.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 256), all);
  free(out);
}

struct DecodeCase {
  const char *name;
  Decoder decode;
  const char *text;
  int result;
  std::string bytes;  // NUL included
};

TEST(UrlCode, Decoders) {
  // The result is the text length plus one: "100%%" has 5 characters and gives 6, while its bytes
  // are "100%" and a NUL, also 5. An escape takes exactly two digits, so "%414" is "A4".
  const DecodeCase cases[] = {
      {"plus, escape", URLDecodeAlloc, "a+b%21", 7, std::string("a b!\0", 5)},
      {"doubled escape", URLDecodeAlloc, "100%%", 6, std::string("100%\0", 5)},
      {"lower-case digits", URLDecodeAlloc, "%e9", 4, std::string("\xE9\0", 2)},
      {"not hex", URLDecodeAlloc, "%G1", -1, ""},
      {"second digit not hex", URLDecodeAlloc, "%4z", -1, ""},
      {"space before the digit", URLDecodeAlloc, "% 4", -1, ""},
      {"sign before the digit", URLDecodeAlloc, "%-1", -1, ""},
      {"plus sign before the digit", URLDecodeAlloc, "%+1", -1, ""},
      {"hex prefix", URLDecodeAlloc, "%0x41", -1, ""},
      {"one digit then text", URLDecodeAlloc, "%4 ab", -1, ""},
      {"upper- and lower-case digits", URLDecodeAlloc, "%aB%C0", 7, std::string("\xAB\xC0\0", 3)},
      {"escape followed by more digits", URLDecodeAlloc, "%414", 5, std::string("A4\0", 3)},
      {"escape at the very end", URLDecodeAlloc, "abc%", -1, ""},
      {"escape cut short after one digit", URLDecodeAlloc, "abc%4", -1, ""},
      {"lone escape", URLDecodeAlloc, "%", -1, ""},
      {"empty text", URLDecodeAlloc, "", 1, std::string("\0", 1)},
      {"plain runs between escapes", URLDecodeAlloc, "note=ab+cd%26ef%%gh", 20,
       std::string("note=ab cd&ef%gh\0", 17)},
      {"hash variant, plain runs", URLDecodeAlloc2, "a%b#41c+d", 10, std::string("a%bAc d\0", 8)},
      {"hash variant", URLDecodeAlloc2, "#41##", 6, std::string("A#\0", 3)},
      {"hash variant leaves percent alone", URLDecodeAlloc2, "%41+", 5, std::string("%41 \0", 5)},
      {"hash variant, cut short", URLDecodeAlloc2, "#4", -1, ""},
      {"hash variant, lone escape", URLDecodeAlloc2, "#", -1, ""},
      {"hash variant, sign before the digit", URLDecodeAlloc2, "#-1", -1, ""},
  };
  for (const auto &c : cases) {
    // Exactly the text's bytes on the heap, so ASan sees a read past the NUL.
    std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
    // The pointer value 1 is a marker that is never dereferenced. Together with 12345 it shows
    // whether a failed decode wrote to its outputs.
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    unsigned n = 12345;
    const int r = c.decode(text.data(), &out, &n);
    EXPECT_EQ(r, c.result) << c.name;
    if (r < 0) {
      EXPECT_EQ(out, reinterpret_cast<unsigned char *>(1)) << c.name << ": outputs touched";
      EXPECT_EQ(n, 12345u) << c.name;
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.bytes) << c.name;
    free(out);
    // The in-place decoder is compared with the '%' variant, so the '#' rows stop here.
    if (c.decode != URLDecodeAlloc) continue;
    // Decoded over the text itself: the same answer, bytes and count.
    std::vector<char> over(text);
    unsigned m = 0;
    // Writing over the text works because decoding never lengthens it: three characters of an
    // escape become one byte.
    EXPECT_EQ(URLDecodeInPlace(over.data(), &m), r) << c.name;
    EXPECT_EQ(m, n) << c.name;
    EXPECT_EQ(std::string(over.data(), m), c.bytes) << c.name;
  }
  std::vector<char> bad = {'a', '%', '4', 'z', '\0'};
  unsigned m = 7;
  EXPECT_EQ(URLDecodeInPlace(bad.data(), &m), URL_DECODE_BAD_ESCAPE);
  // A bad escape also leaves the count alone in the in-place form.
  EXPECT_EQ(m, 7u);
}

}  // namespace
