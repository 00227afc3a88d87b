/*
 * Checks the pair of functions that pack a null-terminated name/value list into one byte buffer
 * and unpack it again. The buffer holds a two-byte entry count, then for each entry a two-byte
 * length and the name, and a two-byte length and the value, low byte first and without
 * terminators. Flatten and Resurrect wrap the two calls, copy the result into C++ containers and
 * free the C blocks, so the tests compare plain values.
 */
#include "source/flatname.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/tmem.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::Bytes;
using thkq::test::FromHex;
using thkq::test::ToHex;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A caller's list over the strings of pairs.
std::vector<THKQ_NAME> ListOf(Pairs &pairs) {
  // The entries point into pairs, which must outlive the list and stay unchanged while it is used.
  std::vector<THKQ_NAME> list;
  for (auto &p : pairs) list.push_back({p.first.data(), p.second.data()});
  list.push_back({nullptr, nullptr});
  return list;
}

Bytes Flatten(const THKQ_NAME *list, bool *ok) {
  // Starts at a junk value, so a call that leaves the length unset cannot pass for a right one.
  unsigned len = 12345;
  unsigned char *flat = THKQ_FlattenNamesAlloc(list, &len);
  *ok = flat != nullptr;
  Bytes out;
  if (flat) out.assign(flat, flat + len);
  T_free(flat);
  return out;
}

// The list resurrected from bytes, or nullopt when refused.
std::optional<Pairs> Resurrect(const Bytes &flat) {
  THKQ_NAME *list = THKQ_ResurrectNamesAlloc(flat.data(), static_cast<unsigned>(flat.size()));
  if (!list) return std::nullopt;
  Pairs out;
  // Only a null name ends the list; an empty one is an ordinary entry.
  for (THKQ_NAME *e = list; e->name; ++e) out.emplace_back(e->name, e->value);
  THKQ_FreeName(&list);
  return out;
}

TEST(FlatNames, KnownEncodings) {
  struct Case {
    const char *name;
    // In the last case, 0200 is the count, 0100 6b and 0000 are "k" with its empty value, and 0000
    // and 0100 76 are the empty name with "v".
    Pairs pairs;
    const char *hex;
  } cases[] = {
      {"empty list", {}, "0000"},
      {"one entry", {{"a", "bc"}}, "01 00 01 00 61 02 00 62 63"},
      {"empty value", {{"k", ""}, {"", "v"}}, "0200 0100 6b 0000 0000 0100 76"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto list = ListOf(c.pairs);
    bool ok;
    EXPECT_EQ(ToHex(Flatten(list.data(), &ok)), ToHex(FromHex(c.hex)));
    EXPECT_TRUE(ok);
    auto back = Resurrect(FromHex(c.hex));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.pairs);
  }
}

TEST(FlatNames, RoundTripKeepsNamesValuesAndOrder) {
  Pairs pairs = {{"csr", std::string(65535, 'Q')},
                 {"csr", "second"},
                 {"subject", "CN=M\xC3\xBCller,O=\xE2\x82\xAC"},
                 {"nonce", "00ff"}};
  auto list = ListOf(pairs);
  bool ok;
  Bytes flat = Flatten(list.data(), &ok);
  ASSERT_TRUE(ok);
  // 2 bytes of count, 4 bytes of lengths for each of the 4 entries, then the texts: 65597 in all.
  // The first value has the greatest length two bytes can state.
  EXPECT_EQ(flat.size(), 2u + 4 * 4 + 3 + 65535 + 3 + 6 + 7 + pairs[2].second.size() + 5 + 4);
  auto back = Resurrect(flat);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, pairs);
}

TEST(FlatNames, NullListFlattensAsEmpty) {
  bool ok;
  EXPECT_EQ(ToHex(Flatten(nullptr, &ok)), "0000");
}

TEST(FlatNames, FlatteningRefusesWhatTheFormatCannotCarry) {
  Pairs tooLongValue = {{"a", std::string(65536, 'x')}};
  Pairs tooLongName = {{std::string(65536, 'n'), "v"}};
  auto a = ListOf(tooLongValue), b = ListOf(tooLongName);
  char name[] = "k";
  THKQ_NAME nullValue[] = {{name, nullptr}, {nullptr, nullptr}};
  std::vector<THKQ_NAME> tooMany(65536, THKQ_NAME{name, name});
  tooMany.push_back({nullptr, nullptr});
  // Skipping the first element leaves 65535 entries and the terminator, the largest count that
  // fits.
  std::vector<THKQ_NAME> justEnough(tooMany.begin() + 1, tooMany.end());
  // 2 + 32768 * (4 + 2 * 65535) bytes: just past what an unsigned length holds.
  std::string longest(65535, 'L');
  // The entries share one string, so the test itself needs little memory. The total is 4295032834,
  // which would wrap to 65538 in 32 bits and lead to a buffer far too small.
  std::vector<THKQ_NAME> overFourGiB(32768, THKQ_NAME{longest.data(), longest.data()});
  overFourGiB.push_back({nullptr, nullptr});
  struct Case {
    const char *name;
    const THKQ_NAME *list;
    bool ok;
  } cases[] = {{"value over 65535 bytes", a.data(), false},
               {"name over 65535 bytes", b.data(), false},
               {"null value", nullValue, false},
               {"65536 entries", tooMany.data(), false},
               {"65535 entries", justEnough.data(), true},
               {"a total of 4 GiB or more", overFourGiB.data(), false}};
  for (const auto &c : cases) {
    bool ok;
    Flatten(c.list, &ok);
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

TEST(FlatNames, EveryTruncationIsRefused) {
  Pairs pairs = {{"operation", "x"}, {"encryptedText", "TWFu\r\n"}};
  auto list = ListOf(pairs);
  bool ok;
  Bytes flat = Flatten(list.data(), &ok);
  ASSERT_TRUE(ok);
  // Starts at 0, so the empty buffer, which lacks even the count, is covered.
  for (size_t n = 0; n < flat.size(); ++n) {
    // A copy of exactly n bytes, so the sanitizer sees any read beyond it.
    Bytes cut(flat.begin(), flat.begin() + static_cast<long>(n));
    EXPECT_FALSE(Resurrect(cut).has_value()) << n << " bytes";
  }
}

// The lengths must use up the buffer exactly, hence the refused trailing byte. An embedded NUL is
// refused because the resurrected C string would end there and lose its tail.
TEST(FlatNames, MalformedBuffersAreRefused) {
  struct Case {
    const char *name;
    const char *hex;
  } cases[] = {
      {"trailing byte", "01 00 01 00 61 02 00 62 63 00"},
      {"count beyond the entries", "02 00 01 00 61 02 00 62 63"},
      {"huge count", "ff ff 00 00 00 00"},
      {"name length past the end", "01 00 ff ff 61 00 00"},
      {"value length past the end", "01 00 01 00 61 05 00 62 63"},
      {"NUL inside a name", "01 00 02 00 61 00 00 00"},
      {"NUL inside a value", "01 00 01 00 61 02 00 00 63"},
      {"one byte", "00"},
  };
  for (const auto &c : cases) EXPECT_FALSE(Resurrect(FromHex(c.hex)).has_value()) << c.name;
  // A null buffer is refused even though the length given claims 4 bytes.
  EXPECT_EQ(THKQ_ResurrectNamesAlloc(nullptr, 4), nullptr);
}

}  // namespace
