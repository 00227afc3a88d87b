// Printable names: the text of a table of names, parsing it back, and the
// parser's errors.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/tmem.h"
#include "tests/toolkit/namehelp.h"

namespace thkq::test {
namespace {

// DER of a Name built from RDNs of AVAs given as {OID hex, tag, value hex}.
struct Ava {
  const char *oid;
  // The identifier octet as it goes into the DER, so a constructed value such as a postal address
  // passes 0x30, not 16.
  int tag;
  // Borrowed pointer. The tables pass Hex(...).c_str() of a temporary, which lives until the end
  // of the full expression, long enough for MakeName to copy the bytes. Don't keep an Ava beyond
  // that.
  const char *value;
};

// Puts a DER tag and length before the contents. Contents must be shorter than 256 bytes, since at
// most one length octet follows 0x81.
Bytes Wrap(uint8_t tag, const Bytes &contents) {
  Bytes out = {tag};
  if (contents.size() < 128) {
    out.push_back(static_cast<uint8_t>(contents.size()));
  } else {
    // Long form: 0x81 announces one length octet, so 200 bytes of contents get 81 C8.
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(contents.size()));
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// Encodes from the inside out: OID and value, SEQUENCE, SET, then the outer SEQUENCE. A single CN
// of tag 19 and value "62" gives 30 0C 31 0A 30 08 06 03 55 04 03 13 01 62.
Bytes MakeName(const std::vector<std::vector<Ava>> &rdns) {
  Bytes name;
  for (const auto &rdn : rdns) {
    Bytes set;
    for (const Ava &a : rdn) {
      Bytes seq = Wrap(0x06, FromHex(a.oid));
      Bytes v = Wrap(static_cast<uint8_t>(a.tag), FromHex(a.value));
      seq.insert(seq.end(), v.begin(), v.end());
      Bytes s = Wrap(0x30, seq);
      // AVAs keep the order given, without the sorting DER asks of a SET. A row can therefore hold
      // an unsorted RDN, and must then set sortedDer to false.
      set.insert(set.end(), s.begin(), s.end());
    }
    Bytes s = Wrap(0x31, set);
    name.insert(name.end(), s.begin(), s.end());
  }
  return Wrap(0x30, name);
}

// Lets a row write its value as plain text where Ava wants hex: "a,b" becomes 612C62.
std::string Hex(const std::string &s) { return ToHex(ToBytes(s)); }

const char *CN = "550403", *O = "55040A", *OU = "55040B", *C = "550406", *DC = "0992268993F22C640119",
           *EMAIL = "2A864886F70D010901", *POSTAL = "550410";

// Owns its DER and text, so the rows stay valid after the temporaries they were built from are
// gone.
struct RenderCase {
  const char *what;
  Bytes der;
  std::string text;
  bool sortedDer;  // the DER is DER-sorted, so parsing gives it back byte for byte
};

// The text runs from the last RDN to the first. Tag 19 prints as a bare "=", tag 20 as "=<>", and
// others as "=<hex tag>". OID arcs are base 128: 88 37 is 8 * 128 + 55 = 1079, and less 80 for a
// first arc of 2 that leaves 999, so 883701 prints as OID.2.999.1.
std::vector<RenderCase> RenderCases() {
  return {
      {"three RDNs in reverse", MakeName({{{C, 19, "5553"}}, {{O, 19, "41636D65"}}, {{CN, 19, "426F62"}}}),
       "CN = Bob, O = Acme, C = US", true},
      {"multi-valued RDN", MakeName({{{OU, 19, "61"}, {CN, 19, "62"}}}), "CN = b + OU = a", false},
      {"comma quoted", MakeName({{{CN, 19, Hex("a,b").c_str()}}}), "CN = \"a,b\"", true},
      {"leading space quoted", MakeName({{{CN, 19, Hex(" ab").c_str()}}}), "CN = \" ab\"", true},
      {"trailing space quoted", MakeName({{{CN, 12, Hex("ab ").c_str()}}}), "CN =<0C> \"ab \"", true},
      {"quote and backslash escaped", MakeName({{{CN, 12, Hex("a\"b\\c").c_str()}}}),
       "CN =<0C> \"a\\\"b\\\\c\"", true},
      {"backslash alone", MakeName({{{CN, 12, Hex("a\\b").c_str()}}}), "CN =<0C> a\\\\b", true},
      {"UTF-8 bytes escaped", MakeName({{{CN, 12, "C3A9"}}}), "CN =<0C> \\C3\\A9", true},
      {"control escaped", MakeName({{{CN, 12, "610962"}}}), "CN =<0C> a\\09b", true},
      {"BMPString as UTF-8", MakeName({{{CN, 30, "00E9"}}}), "CN =<1E> \\C3\\A9", true},
      {"UniversalString as UTF-8", MakeName({{{CN, 28, "000000E90001F600"}}}),
       "CN =<1C> \\C3\\A9\\F0\\9F\\98\\80", true},
      {"T61String ASCII", MakeName({{{CN, 20, Hex("Bob").c_str()}}}), "CN =<> Bob", true},
      {"T61String byte in hex", MakeName({{{CN, 20, "E9"}}}), "CN =<> #E9", true},
      {"unknown type in hex", MakeName({{{"2A0304", 12, "78"}}}), "OID.1.2.3.4 =<0C> #78", true},
      {"first arc 2 past 47", MakeName({{{"883701", 12, "78"}}}), "OID.2.999.1 =<0C> #78", true},
      {"large arc", MakeName({{{"2A8FFFFFFF7F", 12, "78"}}}), "OID.1.2.4294967295 =<0C> #78", true},
      {"email without keyword", MakeName({{{EMAIL, 22, Hex("a@b").c_str()}}}),
       "OID.1.2.840.113549.1.9.1 =<16> a@b", true},
      {"domain component", MakeName({{{DC, 22, Hex("com").c_str()}}, {{DC, 22, Hex("example").c_str()}}}),
       "DC =<16> example, DC =<16> com", true},
      {"special characters quoted", MakeName({{{CN, 19, Hex("a=b").c_str()}}}), "CN = \"a=b\"", true},
      {"hash quoted", MakeName({{{CN, 12, Hex("#1").c_str()}}}), "CN =<0C> \"#1\"", true},
      {"postal address", MakeName({{{POSTAL, 0x30, ("1301" + Hex("x") + "1301" + Hex("y")).c_str()}}}),
       "PD-A1 = x + PD-A2 = y", true},
      {"postal address in an RDN", MakeName({{{CN, 19, "62"}, {POSTAL, 0x30, "130161"}}}),
       "PD-A1 = a + CN = b", true},
      {"unknown type BMPString in hex", MakeName({{{"2A0304", 30, "00E9"}}}), "OID.1.2.3.4 =<1E> #00E9", true},
      {"two postal addresses in one RDN",
       MakeName({{{POSTAL, 0x30, "130161"}, {POSTAL, 0x30, "130162"}}}), "PD-A1 = b + PD-A1 = a", true},
      {"empty name", FromHex("3000"), "", true},
  };
}

TEST(PrintableNames, RenderTableAndParseBack) {
  for (const RenderCase &c : RenderCases()) {
    SCOPED_TRACE(c.what);
    Name n(c.der);
    EXPECT_EQ(n.Text(), c.text);
    Name parsed;
    // The empty-name row needs "" to parse as a name without RDNs, although a text of spaces alone
    // is a syntax error. ASSERT leaves the test, so a failure here also skips the rows after it.
    ASSERT_EQ(SetNamePrintableInfo(parsed.get(), c.text.c_str(), nullptr), 0);
    if (c.sortedDer) {
      EXPECT_EQ(ToHex(parsed.Der()), ToHex(c.der));
    } else {
      // The multi-valued row encodes OU before CN, an order the parsed name does not reproduce, so
      // the AVAs are compared instead of the bytes.
      EXPECT_EQ(CompareNameAVAs(parsed.get(), n.get(), nullptr), 0);
    }
    // The text is cached until the name changes.
    const char *t1 = nullptr, *t2 = nullptr;
    ASSERT_EQ(GetNamePrintableInfo(&t1, n.get(), nullptr), 0);
    ASSERT_EQ(GetNamePrintableInfo(&t2, n.get(), nullptr), 0);
    // Compares the pointers, not the characters: the second call must hand out the same string.
    EXPECT_EQ(t1, t2);
  }
}

// Covers spellings the printer does not choose: ";" as separator, missing or extra spaces, "\,"
// and "\2C" for a comma, lower-case hex, and a dotted OID for a known keyword. Unescaped trailing
// spaces are dropped while "\20" is kept, and "@" moves an untyped CN from tag 19 to tag 20.
TEST(PrintableNames, ParsedValues) {
  struct Case {
    const char *text;
    Bytes der;
  } cases[] = {
      {"CN = ab\\2Ccd", MakeName({{{CN, 19, Hex("ab,cd").c_str()}}})},
      {"CN = ab\\,cd", MakeName({{{CN, 19, Hex("ab,cd").c_str()}}})},
      {"  CN=Bob  ,O=Acme;C=US ", MakeName({{{C, 19, "5553"}}, {{O, 19, "41636D65"}}, {{CN, 19, "426F62"}}})},
      {"CN = a b  ", MakeName({{{CN, 19, Hex("a b").c_str()}}})},
      {"CN = a\\20", MakeName({{{CN, 19, Hex("a ").c_str()}}})},
      {"CN = a@b", MakeName({{{CN, 20, Hex("a@b").c_str()}}})},
      {"CN =<1E> \\C3\\A9", MakeName({{{CN, 30, "00E9"}}})},
      {"CN =<0c> #c3a9", MakeName({{{CN, 12, "C3A9"}}})},
      {"OID.2.5.4.3 = Bob", MakeName({{{CN, 19, "426F62"}}})},
      {"OID.1.2.840.113549.1.9.1 =<16> a@b", MakeName({{{EMAIL, 22, Hex("a@b").c_str()}}})},
      {"PD-A1 = x + PD-A2 =<> y + CN = b",
       MakeName({{{CN, 19, "62"}, {POSTAL, 0x30, ("1301" + Hex("x") + "1401" + Hex("y")).c_str()}}})},
  };
  for (const Case &c : cases) {
    Name n;
    ASSERT_EQ(SetNamePrintableInfo(n.get(), c.text, nullptr), 0) << c.text;
    EXPECT_EQ(ToHex(n.Der()), ToHex(c.der)) << c.text;
  }
}

// The code tells which part failed: the attribute type, the "=" with its string type, the
// characters of the value, or its length. 4294967296 is one past the largest arc the render table
// accepts. An empty quoted value gets the same code as one that is too long. Postal lines must
// start at PD-A1 and leave no gap.
TEST(PrintableNames, ParseErrorsLeaveTheNameAlone) {
  struct Case {
    const char *text;
    int expected;
  } cases[] = {
      {"   ", TK_BAD_NAME_SYNTAX},
      {"XX = a", TK_BAD_NAME_SYNTAX},
      {"cn = a", TK_BAD_NAME_SYNTAX},
      {"OID.3.1 = #00", TK_BAD_NAME_SYNTAX},
      {"OID.1.40 = x", TK_BAD_NAME_SYNTAX},
      {"OID.1 = x", TK_BAD_NAME_SYNTAX},
      {"OID.1.2. = x", TK_BAD_NAME_SYNTAX},
      {"OID.1.2.4294967296 = x", TK_BAD_NAME_SYNTAX},
      {"OID.1.2.99999999999999999999 = x", TK_BAD_NAME_SYNTAX},
      {"CN a", TK_NO_STRING_TYPE},
      {"CN =<0G> a", TK_NO_STRING_TYPE},
      {"CN =<0C a", TK_NO_STRING_TYPE},
      {"C =<0C> US", TK_NO_STRING_TYPE},
      {"OID.1.2.840.113549.1.9.1 = a@b", TK_NO_STRING_TYPE},
      {"DC = com", TK_NO_STRING_TYPE},
      {"CN = ", TK_BAD_STRING_CHARS},
      {"CN = \"abc", TK_BAD_STRING_CHARS},
      {"CN = #ABC", TK_BAD_STRING_CHARS},
      {"CN = a\\zz", TK_BAD_STRING_CHARS},
      {"CN = a\\", TK_BAD_STRING_CHARS},
      {"CN = \"a\" b", TK_BAD_STRING_CHARS},
      {"PD-A2 = x", TK_BAD_STRING_CHARS},
      {"PD-A1 = x + PD-A3 = y", TK_BAD_STRING_CHARS},
      {"OID.1.2.3 = a@b", TK_BAD_STRING_CHARS},
      {"C = a@", TK_BAD_STRING_CHARS},
      {"CN =<1E> \\FF", TK_BAD_STRING_CHARS},
      {"C = USA", TK_STRING_TOO_LONG},
      {"CN = \"\"", TK_STRING_TOO_LONG},
  };
  // A name with content, so that a parser clearing it before failing would be noticed.
  const Bytes before = MakeName({{{CN, 19, "426F62"}}});
  for (const Case &c : cases) {
    Name n(before);
    EXPECT_EQ(SetNamePrintableInfo(n.get(), c.text, nullptr), c.expected) << c.text;
    // The length error is found while AVAs are being added, after the old ones have been dropped,
    // so the name does change. RefusedAVAEndsTheRebuilding checks what is left.
    if (c.expected != TK_STRING_TOO_LONG) {
      EXPECT_EQ(ToHex(n.Der()), ToHex(before)) << c.text;
    }
  }
}

// A BMPString or UniversalString value that is not valid Unicode has no
// text: the name cannot be printed (274), nothing is cached, and a name
// holding it beside good AVAs fails the same way.
TEST(PrintableNames, UnconvertibleWideValuesHaveNoText) {
  struct Case {
    const char *what;
    int tag;
    const char *value;
  } cases[] = {
      {"lone high surrogate", 30, "D800"},
      {"lone low surrogate", 30, "DC00"},
      {"UniversalString surrogate", 28, "0000D800"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The bad value is tried alone and then behind a good C, so one printable AVA must not yield a
    // partial text.
    for (const Bytes &der : {MakeName({{{CN, c.tag, c.value}}}),
                             MakeName({{{C, 19, "5553"}}, {{CN, c.tag, c.value}}})}) {
      Name n(der);
      unsigned int count = 0;
      // Decoding has to succeed first; otherwise the errors below could come from the DER and not
      // from the conversion to text.
      ASSERT_EQ(GetNameAVACount(&count, n.get(), nullptr), 0) << "the name itself decodes";
      const char *text = nullptr;
      EXPECT_EQ(GetNamePrintableInfo(&text, n.get(), nullptr), TK_BAD_ARGUMENT);
      EXPECT_EQ(NameToPrintable(&text, n.get(), nullptr), TK_BAD_ARGUMENT);
      void *cached = nullptr;
      // Asks for the text under its own format key: a result of 0 would mean that the failed calls
      // had left an entry behind.
      EXPECT_NE(GetNameFormat(&cached, n.get(), PrintableToDER, nullptr), 0);
    }
  }
}

// Once the text has parsed, the name is rebuilt from the last AVA read to
// the first; an AVA the name refuses ends the rebuilding, and the AVAs added
// before it stay.
TEST(PrintableNames, RefusedAVAEndsTheRebuilding) {
  Name n(MakeName({{{O, 19, "41636D65"}}}));
  // OU = x is added first, then CN = Bob, and then C = USA is refused for having three characters.
  // The old O is already gone.
  EXPECT_EQ(SetNamePrintableInfo(n.get(), "C = USA, CN = Bob, OU = x", nullptr),
            TK_STRING_TOO_LONG);
  EXPECT_EQ(ToHex(n.Der()), ToHex(MakeName({{{OU, 19, "78"}}, {{CN, 19, "426F62"}}})));
  // Refused first: nothing is added, and the old AVAs are gone.
  Name first(MakeName({{{O, 19, "41636D65"}}}));
  EXPECT_EQ(SetNamePrintableInfo(first.get(), "CN = Bob, C = USA", nullptr), TK_STRING_TOO_LONG);
  // Starts at a wrong value, so the 0 expected below must have been written by the call.
  unsigned int count = 9;
  ASSERT_EQ(GetNameAVACount(&count, first.get(), nullptr), 0);
  EXPECT_EQ(count, 0u);
}

// Values without escapes are not copied while parsing: a long plain value
// costs no scratch block of its size, where the same value with one escape,
// or in hexadecimal, costs exactly one more.
TEST(PrintableNames, PlainValuesAreNotCopiedWhileParsing) {
  // Serves as both the value's length and the threshold of the hook, so a block that can hold the
  // whole value is counted and small ones are not.
  static constexpr size_t kLen = 20000;
  // Static because the hook is a lambda without captures and cannot reach a local counter.
  static int large;
  const std::string plain(kLen, 'a');
  std::string hex = "#";
  for (size_t i = 0; i < kLen; ++i) hex += "61";
  auto largeBlocks = [](const std::string &text) {
    large = 0;
    memhooks::SetMalloc([](size_t n) {
      if (n >= kLen) ++large;
      return std::malloc(n);
    });
    Name n;
    const int rc = SetNamePrintableInfo(n.get(), text.c_str(), nullptr);
    // Taken out before the checks, so that their own allocations are not counted.
    memhooks::SetMalloc(nullptr);
    EXPECT_EQ(rc, 0) << text.substr(0, 40);
    return large;
  };
  // An attribute without a length limit.
  const int unquoted = largeBlocks("OID.1.2.3.4 =<0C> " + plain);
  // Counts are compared with the unquoted run, not with a fixed number, because storing the value
  // may itself take large blocks.
  EXPECT_EQ(largeBlocks("OID.1.2.3.4 =<0C> \"" + plain + "\""), unquoted);
  // Trailing spaces are cut off without needing a copy of the value.
  EXPECT_EQ(largeBlocks("OID.1.2.3.4 =<0C> " + plain + "   "), unquoted);
  EXPECT_EQ(largeBlocks("OID.1.2.3.4 =<0C> " + plain + "\\61"), unquoted + 1);
  EXPECT_EQ(largeBlocks("OID.1.2.3.4 =<0C> \"" + plain + "\\,\""), unquoted + 1);
  // The 40000 digits decode to 20000 bytes, which just reaches the threshold.
  EXPECT_EQ(largeBlocks("OID.1.2.3.4 =<0C> " + hex), unquoted + 1);
}

// Six lines are the limit. The same Name is used for both calls, so the refused text must not
// spoil the one that follows.
TEST(PrintableNames, SevenPostalLinesAreRefused) {
  Name n;
  EXPECT_EQ(SetNamePrintableInfo(
                n.get(), "PD-A1 = a + PD-A2 = b + PD-A3 = c + PD-A4 = d + PD-A5 = e + PD-A6 = f + PD-A7 = g",
                nullptr),
            TK_BAD_STRING_CHARS);
  EXPECT_EQ(SetNamePrintableInfo(
                n.get(), "PD-A1 = a + PD-A2 = b + PD-A3 = c + PD-A4 = d + PD-A5 = e + PD-A6 = f", nullptr),
            0);
}

TEST(PrintableNames, MalformedOIDsDoNotPrint) {
  // Padding octet, a last octet with the continuation bit, an arc past 32 bits.
  for (const char *oid : {"2A8003", "2A83", "2A9080808000"}) {
    // MakeName does not check the OID, so the malformed octets reach the printer. In the last one,
    // 90 80 80 80 00 is 16 * 2^28 = 2^32, one more than 32 bits hold.
    Name n(MakeName({{{oid, 12, "78"}}}));
    const char *t = nullptr;
    EXPECT_EQ(GetNamePrintableInfo(&t, n.get(), nullptr), TK_BAD_NAME_SYNTAX) << oid;
  }
}

}  // namespace
}  // namespace thkq::test
