/*
 * Checks the form helpers against tables of typed text. Accepted dates must give the same seconds
 * as timegm for the expected day, and refused ones must leave the output as it was. File names
 * must come out cleaned, cut to length and terminated inside a 13-byte buffer.
 */
#include "common/formcheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// timegm reads the fields as UTC, so the machine's time zone can't shift the expected value.
long long Timegm(int y, int m, int d) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  return static_cast<long long>(timegm(&t));
}

struct DateCase {
  const char *text;
  int valid;
  int y, m, d;  // expected date when valid
};

TEST(FormCheck, IsValidDate) {
  // Two-digit years turn at 70: 69 means 2069, 70 means 1970. 2/7/2106 is the last day whose
  // midnight fits 32 unsigned bits.
  const DateCase cases[] = {
      {"2/29/00", 1, 2000, 2, 29},   {"1/1/69", 1, 2069, 1, 1},     {"1/1/70", 1, 1970, 1, 1},
      {"12/31/99", 1, 1999, 12, 31}, {"2/7/2106", 1, 2106, 2, 7},   {"3/1/2100", 1, 2100, 3, 1},
      {"2/29/01", 0, 0, 0, 0},       {"2/29/2100", 0, 0, 0, 0},     {"0/1/2000", 0, 0, 0, 0},
      {"13/1/2000", 0, 0, 0, 0},     {"4/31/2000", 0, 0, 0, 0},     {"1/0/2000", 0, 0, 0, 0},
      {"1/1/1969", 0, 0, 0, 0},      {"2/8/2106", 0, 0, 0, 0},      {"1/1/2107", 0, 0, 0, 0},
      {"-1/1/2000", 0, 0, 0, 0},     {"1/1", 0, 0, 0, 0},           {"", 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    unsigned s = 12345;
    EXPECT_EQ(IsValidDate(c.text, &s), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(static_cast<long long>(s), Timegm(c.y, c.m, c.d)) << c.text;
    } else {
      EXPECT_EQ(s, 12345u) << c.text;
    }
  }
}

struct NameCase {
  const char *text;
  const char *extension;
  const char *want;
};

TEST(FormCheck, FileNameFromText) {
  const NameCase cases[] = {
      {"My Cert #2", ".txt", "MyCert2.txt"},
      {"!!!", ".txt", "default.txt"},
      {"abcdefghijkl", ".pem", "abcdefgh.pem"},
      {"abc", ".c", "abc.c"},
      {"abc", "", "abc"},
      {"abc", ".longer", "abc.lon"},
      {"", nullptr, "default"},
  };
  for (const auto &c : cases) {
    // An extension that ends early is never read past its NUL (ASan checks
    // the exact-size copy).
    std::vector<char> ext;
    if (c.extension) ext.assign(c.extension, c.extension + std::strlen(c.extension) + 1);
    // Room for 8 name characters, 4 of extension and the NUL, as in "abcdefgh.pem".
    char name[13];
    std::memset(name, 'X', sizeof name);
    EXPECT_EQ(MakeFileNameFromStringAndExtension(name, c.text, c.extension ? ext.data() : nullptr), name);
    EXPECT_STREQ(name, c.want) << c.text;
  }
}

}  // namespace
