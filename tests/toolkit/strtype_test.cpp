/*
 * Checks string values by ASN.1 tag and converts between UTF-8, two-byte big-endian BMP text and
 * single-byte text. A table drives the checkers, which are looked up by tag and return validity
 * and a character count. Small wrappers turn the converters' allocated buffers into values that
 * can be compared, for fixed cases first and then for random text. The random text goes through
 * iconv, whose output serves both as the expected UTF-8 and as input for the way back.
 */
#include "toolkit/names/strtype.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/tmem.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::Bytes;
using thkq::test::FromHex;

struct CheckCase {
  const char *name;
  int tag;
  std::string hex;
  int valid;
  unsigned count;  // characters when valid
};

TEST(StringTypes, CheckersByTag) {
  // The refused UTF-8 rows rest on the decoded value as well as on the byte pattern. C080 decodes
  // to 0, which fits in one byte, so it is overlong. EDA080 gives D800, a surrogate, and F4908080
  // gives 110000, one past the last code point.
  const CheckCase cases[] = {
      {"printable name", 19, "54657374205573657220283129", 1, 13},
      {"printable all punctuation", 19, "27282B2C2D2E2F3A3D3F", 1, 10},
      {"printable at sign", 19, "6140", 0, 0},
      {"printable asterisk", 19, "2A", 0, 0},
      {"printable ampersand", 19, "26", 0, 0},
      {"printable high byte", 19, "E9", 0, 0},
      {"t61 anything", 20, "00FF80", 1, 3},
      {"ia5 anything", 22, "0041", 1, 2},
      {"visible range", 26, "207E", 1, 2},
      {"visible control", 26, "1F", 0, 0},
      {"visible delete", 26, "7F", 0, 0},
      {"bmp two units", 30, "00410042", 1, 2},
      {"bmp odd length", 30, "004100", 0, 0},
      {"bmp FFFE", 30, "FFFE", 0, 0},
      {"universal four bytes each", 28, "0000004100010000", 1, 2},
      {"universal two bytes", 28, "0041", 0, 0},
      {"universal beyond unicode", 28, "00110000", 0, 0},
      {"utf8 ascii", 12, "616263", 1, 3},
      {"utf8 two bytes", 12, "C3A9", 1, 1},
      {"utf8 four bytes", 12, "F0908080", 1, 1},
      {"utf8 overlong", 12, "C080", 0, 0},
      {"utf8 overlong three", 12, "E08080", 0, 0},
      {"utf8 cut off", 12, "E0A0", 0, 0},
      {"utf8 five bytes", 12, "F888808080", 0, 0},
      {"utf8 continuation as lead", 12, "80", 0, 0},
      {"utf8 F5 lead", 12, "F5808080", 0, 0},
      {"utf8 surrogate", 12, "EDA080", 0, 0},
      {"utf8 FFFF", 12, "EFBFBF", 0, 0},
      {"utf8 FE", 12, "FE", 0, 0},
      {"utf8 beyond 10FFFF", 12, "F4908080", 0, 0},
      {"empty is valid", 12, "", 1, 0},
  };
  for (const auto &c : cases) {
    STRING_CHECKER check =
        FindStringChecker(TAG_STRING_VALIDATING_TABLE, TAG_STRING_VALIDATING_COUNT, c.tag);
    ASSERT_NE(check, nullptr) << c.name;
    Bytes b = FromHex(c.hex);
    // No row expects 999, so a valid case proves that the checker wrote the count, even when it is
    // 0 for the empty string.
    unsigned count = 999;
    EXPECT_EQ(check(&count, b.data(), static_cast<unsigned>(b.size())), c.valid) << c.name;
    // The count is compared for valid strings only; after a refusal the test expects nothing of
    // it.
    if (c.valid) {
      EXPECT_EQ(count, c.count) << c.name;
    }
    // The count is optional: a null pointer must give the same verdict.
    EXPECT_EQ(check(nullptr, b.data(), static_cast<unsigned>(b.size())), c.valid) << c.name;
  }
  // A lookup for a tag that the table lacks returns null, so callers must test the pointer before
  // calling it. IA5String (22) isn't in the directory string table, although the validating table
  // has it.
  EXPECT_EQ(FindStringChecker(VALID_DIRECTORY_STRING_TABLE, VALID_DIRECTORY_STRING_COUNT, 22),
            nullptr);
  EXPECT_EQ(FindStringChecker(VALID_DIRECTORY_STRING_TABLE, VALID_DIRECTORY_STRING_COUNT, 12),
            &T_IsUTF8String);
}

TEST(StringTypes, PromoteList) {
  int *list = nullptr;
  unsigned count = 0;
  ASSERT_EQ(DefaultNamePromoteAlloc(&list, &count, nullptr, 0, 20), 0);
  ASSERT_EQ(count, 3u);
  // Order matters as well as content: PrintableString, then BMPString, then UTF8String.
  EXPECT_EQ(list[0], 19);
  EXPECT_EQ(list[1], 30);
  EXPECT_EQ(list[2], 12);
  T_free(reinterpret_cast<POINTER>(list));
}

struct Converted {
  int rc;
  Bytes out;
  unsigned count;
};

Converted ToBMP(const Bytes &in) {
  unsigned char *data = nullptr;
  unsigned len = 0, count = 0;
  int rc = T_UTF8ToBMPAlloc(&count, &data, &len, in.data(), static_cast<unsigned>(in.size()));
  // The buffer is read only on success. On failure the output stays empty and rc tells why.
  Converted c{rc, rc ? Bytes{} : Bytes(data, data + len), count};
  T_free(data);
  return c;
}

Converted ToUTF8(const Bytes &in) {
  unsigned char *data = nullptr;
  unsigned len = 0, count = 0;
  int rc = T_BMPToUTF8Alloc(&count, &data, &len, in.data(), static_cast<unsigned>(in.size()));
  Converted c{rc, rc ? Bytes{} : Bytes(data, data + len), count};
  T_free(data);
  return c;
}

TEST(StringTypes, ConversionCases) {
  // E2 82 AC carries the bits 2, 02 and 2C, which join as 2000 + 80 + 2C = 20AC.
  EXPECT_EQ(ToBMP(FromHex("E282AC")).out, FromHex("20AC"));
  // This is U+10000, the first code point that doesn't fit in two bytes. It is refused and not
  // split into a surrogate pair.
  EXPECT_EQ(ToBMP(FromHex("F0908080")).rc, 274);
  EXPECT_EQ(ToBMP(FromHex("EDA080")).rc, 274);
  EXPECT_EQ(ToBMP(FromHex("C0AF")).rc, 274);
  EXPECT_EQ(ToUTF8(FromHex("00E9")).out, FromHex("C3A9"));
  EXPECT_EQ(ToUTF8(FromHex("00E9")).count, 1u);
  EXPECT_EQ(ToUTF8(FromHex("00E900")).rc, 274);  // odd length
  EXPECT_EQ(ToUTF8(FromHex("FFFF")).rc, 274);
  EXPECT_EQ(ToUTF8(FromHex("D800")).rc, 274);
  EXPECT_EQ(ToUTF8(Bytes{}).out, Bytes{});

  unsigned char *data = nullptr;
  unsigned len = 0;
  // Each byte is taken as the code point of the same value, as in Latin-1: 61 stays one byte, E9
  // becomes C3 A9 and FF becomes C3 BF.
  const unsigned char latin[] = {'a', 0xE9, 0xFF};
  ASSERT_EQ(T_StringToUTF8EncodingAlloc(&data, &len, latin, 3), 0);
  EXPECT_EQ(Bytes(data, data + len), FromHex("61C3A9C3BF"));
  T_free(data);
  // Empty input is an error for this converter, although the UTF-8 checker accepts an empty
  // string.
  EXPECT_EQ(T_StringToUTF8EncodingAlloc(&data, &len, latin, 0), 274);
  EXPECT_EQ(T_StringToUTF8EncodingAlloc(nullptr, &len, latin, 3), 304);
}

// iconv is the oracle for random BMP text (surrogates and FFFE/FFFF left out).
TEST(StringTypes, ConversionsAgreeWithIconv) {
  // A fixed seed gives the same text on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  Bytes bmp;
  for (int i = 0; i < 3000; ++i) {
    unsigned u;
    // Draws again until the unit is a character by itself; zero is skipped too. Without
    // surrogates, UTF-16BE and plain two-byte BMP text are the same bytes, which is what lets
    // iconv judge the result.
    do {
      u = rng() % 0x10000;
    } while ((u >= 0xD800 && u <= 0xDFFF) || u >= 0xFFFE || u == 0);
    bmp.push_back(static_cast<unsigned char>(u >> 8));
    bmp.push_back(static_cast<unsigned char>(u));
  }
  std::string bmp_text(bmp.begin(), bmp.end());
  auto r = thkq::test::Run({"iconv", "-f", "UTF-16BE", "-t", "UTF-8"}, bmp_text);
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes want(r.out.begin(), r.out.end());
  Converted utf8 = ToUTF8(bmp);
  ASSERT_EQ(utf8.rc, 0);
  EXPECT_EQ(utf8.out, want);
  // Counts are in characters, not bytes: the input has 6000 bytes.
  EXPECT_EQ(utf8.count, 3000u);
  unsigned chars = 0;
  EXPECT_EQ(T_IsUTF8String(&chars, want.data(), static_cast<unsigned>(want.size())), 1);
  EXPECT_EQ(chars, 3000u);
  Converted back = ToBMP(want);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.out, bmp);
  EXPECT_EQ(back.count, 3000u);
}

}  // namespace
