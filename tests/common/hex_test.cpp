/*
 * Checks the conversions between bytes and hex text, the token scrambling built on hex, and the
 * hex dump on stdout. The plain and CGI routines run over similar tables because they differ on
 * empty input, odd digits and bad pairs. Results are compared with fixed text or with a separate
 * calculation, then released with T_free. A further test makes allocations fail and expects an
 * error code instead of an empty success.
 */
#include "common/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/tmem.h"
#include "tests/support/failmalloc.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::Bytes;
using thkq::test::FromHex;
using thkq::test::ToHex;

struct ToHexCase {
  const char *name;
  const char *bytes;  // hex as the test helper reads it
  const char *plain;  // what Bin2HascAlloc gives (null for none)
  const char *cgi;
};

TEST(Hex, BytesToText) {
  const ToHexCase cases[] = {
      {"lower case", "0AFF", "0aff", "0aff"},
      {"every nibble", "0123456789ABCDEF", "0123456789abcdef", "0123456789abcdef"},
      {"empty: null for one, empty text for the other", "", nullptr, ""},
  };
  for (const auto &c : cases) {
    Bytes b = FromHex(c.bytes);
    ITEM item{b.data(), static_cast<unsigned>(b.size())};
    // The two pointers start from opposite values on purpose: plain must be set to null for an
    // empty item, while cgi must be given a buffer even then.
    char *plain = reinterpret_cast<char *>(1), *cgi = nullptr;
    EXPECT_EQ(Bin2HascAlloc(&plain, &item), 0) << c.name;
    EXPECT_EQ(CGIBin2HascAlloc(&cgi, &item), 0) << c.name;
    if (c.plain) {
      ASSERT_NE(plain, nullptr) << c.name;
      EXPECT_STREQ(plain, c.plain) << c.name;
    } else {
      EXPECT_EQ(plain, nullptr) << c.name;
    }
    ASSERT_NE(cgi, nullptr) << c.name;
    EXPECT_STREQ(cgi, c.cgi) << c.name;
    T_free(reinterpret_cast<POINTER>(plain));
    T_free(reinterpret_cast<POINTER>(cgi));
  }
}

// On failure len and bytes may disagree: "41zz42" reports 3 bytes, but only the first, 41, has a
// stated value.
struct FromHexCase {
  const char *name;
  const char *text;
  int rc;
  const char *bytes;  // the result's full contents (up to the failing step)
  unsigned len;
};

TEST(Hex, TextToBytes) {
  const FromHexCase cases[] = {
      {"pairs", "0aFF", 0, "0AFF", 2},
      {"odd last digit is a byte of its own", "abc", 0, "AB0C", 2},
      {"empty", "", 0, "", 0},
      {"not hex", "zz", RT_BAD_NUMBER, "", 1},
      {"bad second pair keeps the buffer", "41zz42", RT_BAD_NUMBER, "41", 3},
  };
  for (const auto &c : cases) {
    ITEM r{};
    EXPECT_EQ(Hasc2BinAlloc(&r, c.text), c.rc) << c.name;
    EXPECT_EQ(r.len, c.len) << c.name;
    // Compares only the bytes the case vouches for. For "41zz42" that is 2 digits / 2 = 1 byte,
    // although r.len is 3.
    std::string prefix = ToHex(r.data, std::string_view(c.bytes).size() / 2);
    EXPECT_EQ(prefix, c.bytes) << c.name;
    if (!c.len) {
      EXPECT_EQ(r.data, nullptr) << c.name;
    }
    // Needed after a failure too, since a bad pair leaves the buffer with the caller.
    T_free(r.data);
  }
}

// Unlike Hasc2BinAlloc, this routine reports success for bad digits, so a caller can't tell a bad
// pair from a real 00. An odd last digit is lost: "abc" gives just AB.
TEST(Hex, CgiTextToBytes) {
  const FromHexCase cases[] = {
      {"pairs", "0aFF", 0, "0AFF", 2},
      {"odd last digit dropped", "abc", 0, "AB", 1},
      {"a bad pair gives 0 and is not reported", "41zz42", 0, "410042", 3},
      {"a pair never borrows from the next one", "4 1F", 0, "041F", 2},
      {"empty", "", 0, "", 0},
  };
  for (const auto &c : cases) {
    ITEM r{};
    EXPECT_EQ(CGIHasc2BinAlloc(&r, c.text), c.rc) << c.name;
    EXPECT_EQ(r.len, c.len) << c.name;
    EXPECT_EQ(ToHex(r.data, r.len), c.bytes) << c.name;
    T_free(r.data);
  }
}

// Out of memory is a failure, not an empty success, for every allocating
// routine; what they hand out comes from T_malloc.
TEST(Hex, OutOfMemoryIsReported) {
  unsigned char bytes[] = {0x01, 0xAB};
  ITEM in{bytes, 2};
  struct Case {
    const char *name;
    int (*run)(ITEM *);
  } cases[] = {
      {"Hasc2BinAlloc", [](ITEM *) {
         // The item starts with a bogus pointer and length. If they are still there after
         // RT_TK_NO_MEMORY, the lambda returns -1, because a caller might free or read them.
         ITEM r{reinterpret_cast<unsigned char *>(1), 1};
         int rc = Hasc2BinAlloc(&r, "01ab");
         if (rc == 0) T_free(r.data);
         return rc == RT_TK_NO_MEMORY && (r.data || r.len) ? -1 : rc;
       }},
      {"CGIHasc2BinAlloc", [](ITEM *) {
         ITEM r{};
         int rc = CGIHasc2BinAlloc(&r, "01ab");
         if (rc == 0) T_free(r.data);
         return rc;
       }},
      {"Bin2HascAlloc", [](ITEM *i) {
         char *text = reinterpret_cast<char *>(1);
         int rc = Bin2HascAlloc(&text, i);
         if (rc == 0) T_free(reinterpret_cast<POINTER>(text));
         return rc == RT_TK_NO_MEMORY && text ? -1 : rc;
       }},
      {"CGIBin2HascAlloc", [](ITEM *i) {
         char *text = nullptr;
         int rc = CGIBin2HascAlloc(&text, i);
         if (rc == 0) T_free(reinterpret_cast<POINTER>(text));
         return rc;
       }},
  };
  for (const auto &c : cases) {
    auto runs = thkq::test::RunUnderEachMallocFailure([&] { return c.run(&in); });
    // The list must hold exactly the no-memory code, so a -1 from a lambda above fails the test.
    // The completed run must return 0.
    EXPECT_EQ(runs.failed, std::vector<int>{RT_TK_NO_MEMORY}) << c.name;
    EXPECT_EQ(runs.completed, 0) << c.name;
  }
}

TEST(Hex, TokensRoundTrip) {
  const char key[] = "0123456789ABC";  // only the first ten bytes count
  // The 36-character text makes the ten-byte key repeat. Its first ten characters equal the key
  // and scramble to zero bytes, which can travel in a C string only as hex "00".
  const char *texts[] = {"", "a", "hello world", "0123456789abcdefghijklmnopqrstuvwxyz",
                         "\x01\x7f\x80\xff"};
  for (const char *t : texts) {
    char *hex = EncryptToken(t, key);
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(std::strlen(hex), 2 * std::strlen(t));
    // Independent check of the scrambling: hex of text XOR key.
    std::string want;
    for (size_t i = 0; t[i]; ++i) {
      char b[3];
      // For "a" the first byte is 0x61 ^ 0x30 = 0x51, written "51". The cast stops bytes from 0x80
      // up being sign-extended and printed as more than two digits.
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(t[i] ^ key[i % 10]));
      want += b;
    }
    EXPECT_EQ(hex, want);
    char *back = DecryptToken(hex, key);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, t);
    T_free(reinterpret_cast<POINTER>(hex));
    T_free(reinterpret_cast<POINTER>(back));
  }
  char *hex = EncryptToken("secret", key);
  // Another key still yields text, only the wrong one: the first byte 's' becomes 0x73 ^ 0x30 ^
  // 0x39 = 0x7A, 'z'.
  char *other = DecryptToken(hex, "9999999999");
  EXPECT_STRNE(other, "secret");
  T_free(reinterpret_cast<POINTER>(hex));
  T_free(reinterpret_cast<POINTER>(other));
}

TEST(Hex, DisplayHexLayout) {
  // One byte more than a full row of 32, so the last value, 32 or hex 20, must land on a row of
  // its own.
  Bytes b(33);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  testing::internal::CaptureStdout();
  DisplayHex("label", b.data(), static_cast<int>(b.size()));
  std::string out = testing::internal::GetCapturedStdout();
  std::string want = "label (33) = \n";
  for (size_t i = 0; i < 32; ++i) {
    char x[3];
    std::snprintf(x, sizeof x, "%02x", b[i]);
    want += x;
  }
  want += "\n20\n";
  EXPECT_EQ(out, want);
}

}  // namespace
