// Web-form utilities: tokens, lines, field checks, file names, object
// identifiers (against `openssl asn1parse -genstr`) and HTML safety.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ormslog.h"
#include "common/tmem.h"
#include "common/webform.h"
#include "common/wfdict.h"
#include "tests/support/testsupport.h"

using thkq::test::Bytes;
using thkq::test::FromHex;
using thkq::test::ToHex;

namespace {

// Collects tokens by passing each returned pointer back in until null comes back. The buffer has
// exactly the given size, so a cut token cannot spill unnoticed, and `quotes` chooses the variant
// that ignores delimiters inside quotes.
std::vector<std::string> Tokens(const char *text, const char *delimiters, size_t size = 64,
                                bool quotes = false) {
  std::vector<std::string> out;
  std::vector<char> token(size);
  const char *p = text;
  while ((p = quotes ? GetTokenIgnoreQuotes(p, token.data(), size, delimiters)
                     : GetToken(p, token.data(), size, delimiters)) != nullptr) {
    out.emplace_back(token.data());
  }
  return out;
}

TEST(WebFormText, TrailingBlanks) {
  // The byte 0xA0, a no-break space in Latin-1, has to survive, so blanks are judged without
  // treating high bytes as space.
  struct Case {
    const char *in, *out;
  } cases[] = {{"a b \t\n", "a b"}, {"", ""}, {"   ", ""}, {"x\xA0 ", "x\xA0"}, {"\xA0", "\xA0"}};
  for (const auto &c : cases) {
    std::string s = c.in;
    EliminateTrailingBlanks(s.data());
    // Compared as C strings, because trimming moves the NUL inside s while s.size() keeps its old
    // value.
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
}

TEST(WebFormText, GetToken) {
  char token[16];
  const char *text = "a , b";
  const char *p = GetToken(text, token, sizeof token, ",");
  EXPECT_STREQ(token, "a");
  // Offset 4 is the 'b': the returned pointer has passed the comma and the blank after it, and the
  // blank before the comma was trimmed from the token.
  EXPECT_EQ(p, text + 4);
  EXPECT_EQ(GetToken("", token, sizeof token, ","), nullptr);
  EXPECT_EQ(GetToken(nullptr, token, sizeof token, ","), nullptr);

  struct Case {
    const char *text, *delimiters;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"  x ; y;z  ", ";,", {"x", "y", "z"}},
      {"a,b;c", ";,", {"a,b", "c"}},  // only the first delimiter counts
      {"whole text", "", {"whole text"}},
  };
  for (const auto &c : cases) EXPECT_EQ(Tokens(c.text, c.delimiters), c.tokens) << c.text;
}

TEST(WebFormText, GetTokenIgnoreQuotes) {
  // The quotes stay in the token; they only stop the comma between them from splitting it.
  EXPECT_EQ(Tokens("\"a,b\",c", ",", 64, true), (std::vector<std::string>{"\"a,b\"", "c"}));
  EXPECT_EQ(Tokens("x\"1,2\"y,z", ",", 64, true), (std::vector<std::string>{"x\"1,2\"y", "z"}));
}

TEST(WebFormText, LongTokensAreCutToTheBuffer) {
  std::string big(2048, 'q');
  std::string text = big + "," + big + ",end";
  // Exactly sized buffer on the heap: ASan sees a write past it.
  auto toks = Tokens(text.c_str(), ",", 16);
  // Sixteen bytes hold 15 characters and the NUL. The rest of an overlong token is skipped,
  // otherwise the next call would return more of the same 'q' run instead of the text after the
  // comma.
  EXPECT_EQ(toks, (std::vector<std::string>{std::string(15, 'q'), std::string(15, 'q'), "end"}));
  toks = Tokens(text.c_str(), ",", 16, true);
  EXPECT_EQ(toks.size(), 3u);
  char one[1];
  // A one-byte buffer has room for the NUL alone, yet the call still advances and does not report
  // the end.
  EXPECT_NE(GetToken("abc", one, 1, ","), nullptr);
  EXPECT_STREQ(one, "");
}

TEST(WebFormText, MultiPartValue) {
  char *values[4] = {};
  int count = -1;
  ASSERT_EQ(GetMultiPartValue("one; two ;three", ";", values, 4, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(values[0], "one");
  EXPECT_STREQ(values[1], "two");
  EXPECT_STREQ(values[2], "three");
  // Each value is its own allocation that the caller releases, and count tells how many slots were
  // filled.
  for (int i = 0; i < count; ++i) T_free(reinterpret_cast<POINTER>(values[i]));
  // More tokens than slots: only the slots are filled.
  ASSERT_EQ(GetMultiPartValue("a;b;c;d;e;f", ";", values, 2, &count), 0);
  EXPECT_EQ(count, 2);
  for (int i = 0; i < count; ++i) T_free(reinterpret_cast<POINTER>(values[i]));
}

TEST(WebFormText, CopyStringAndFullName) {
  char *copy = reinterpret_cast<char *>(1);
  // A null source is not an error, but the target stays as it was, so a caller has to initialise
  // it before the call.
  EXPECT_EQ(CopyString(nullptr, &copy), 0);
  EXPECT_EQ(copy, reinterpret_cast<char *>(1));
  ASSERT_EQ(CopyString("abc", &copy), 0);
  EXPECT_STREQ(copy, "abc");
  T_free(reinterpret_cast<POINTER>(copy));

  // Each later part that is not empty brings its own leading space, even when the first part is
  // empty: "M" alone in second place gives " M". Null and "" are treated alike within a row.
  struct Case {
    const char *a, *b, *c, *d, *out;
  } cases[] = {
      {"John", "Q", "Public", "Jr", "John Q Public Jr"},
      {"John", "", nullptr, "Jr", "John Jr"},
      {nullptr, "M", nullptr, nullptr, " M"},
      {"", "M", "", "", " M"},
      {"", "", "", "", ""},
      {"Solo", nullptr, nullptr, nullptr, "Solo"},
  };
  for (const auto &c : cases) {
    char *name = nullptr;
    ASSERT_EQ(CreateFullName(c.a, c.b, c.c, c.d, &name), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.out);
    T_free(reinterpret_cast<POINTER>(name));
  }
  char *name = reinterpret_cast<char *>(1);
  // Four nulls succeed with a null name, whereas four empty strings give an allocated "". Callers
  // must be ready for both.
  EXPECT_EQ(CreateFullName(nullptr, nullptr, nullptr, nullptr, &name), 0);
  EXPECT_EQ(name, nullptr);
}

// Rewinds after writing so that reading starts at the first byte. The caller closes the file,
// which also deletes it.
FILE *FileWith(const std::string &bytes) {
  FILE *f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

TEST(WebFormText, ReadLine) {
  FILE *f = FileWith("  first line\n\n\t second\nlast");
  char line[64];
  EXPECT_EQ(ReadLine(f, line, sizeof line), 1);
  EXPECT_STREQ(line, "first line");
  EXPECT_EQ(ReadLine(f, line, sizeof line), 1);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(ReadLine(f, line, sizeof line), 1);
  EXPECT_STREQ(line, "second");
  // The result 0 means that the input ended, not that the line is empty: "last" has no newline and
  // is still delivered. A loop that stops on 0 before using the line would lose it.
  EXPECT_EQ(ReadLine(f, line, sizeof line), 0);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(ReadLine(f, line, sizeof line), 0);
  EXPECT_STREQ(line, "");
  fclose(f);

  // The literal is split because "\xFFcd" would be read as one long hex escape. The byte 0xFF ends
  // the input just as end of file does, so "cd" is not returned.
  f = FileWith("ab\xFF" "cd\n");
  EXPECT_EQ(ReadLine(f, line, sizeof line), 0);
  EXPECT_STREQ(line, "ab");
  fclose(f);

  // A 2 KB line into 8 bytes: cut, and the next line starts clean.
  f = FileWith(std::string(2048, 'z') + "\nnext\n");
  std::vector<char> small(8);
  // Seven characters and the NUL fill the buffer; the other 2041 are dropped with the newline.
  EXPECT_EQ(ReadLine(f, small.data(), small.size()), 1);
  EXPECT_STREQ(small.data(), "zzzzzzz");
  EXPECT_EQ(ReadLine(f, small.data(), small.size()), 1);
  EXPECT_STREQ(small.data(), "next");
  fclose(f);
}

TEST(WebFormText, ReadLineFromBuffer) {
  std::string text = "\n\n  one\n\ntwo";
  char *cursor = text.data();
  char line[32];
  // Unlike ReadLine, this form skips empty lines. It leaves the cursor on the newline that ended
  // the line, and the next call steps over it.
  EXPECT_EQ(ReadLineFromBuffer(&cursor, line, sizeof line), 1);
  EXPECT_STREQ(line, "one");
  EXPECT_EQ(*cursor, '\n');
  EXPECT_EQ(ReadLineFromBuffer(&cursor, line, sizeof line), 0);
  EXPECT_STREQ(line, "two");
  EXPECT_EQ(*cursor, '\0');
  EXPECT_EQ(ReadLineFromBuffer(&cursor, line, sizeof line), 0);
  EXPECT_STREQ(line, "");

  std::string big = std::string(2048, 'y') + "\nz";
  cursor = big.data();
  std::vector<char> small(4);
  EXPECT_EQ(ReadLineFromBuffer(&cursor, small.data(), small.size()), 1);
  EXPECT_STREQ(small.data(), "yyy");
  // The line was cut to three characters, but the cursor has moved over all 2048 and rests on the
  // newline.
  EXPECT_EQ(cursor, big.data() + 2048);
}

TEST(WebFormText, GetValueAndName) {
  // The value is far longer than a small fixed buffer, so the returned block has to grow with the
  // input.
  std::string big(250000, 'v');
  FILE *f = FileWith(big + "&rest");
  char *value = getvalue(f, '&');
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value), big);
  T_free(reinterpret_cast<POINTER>(value));
  // The '&' was consumed by the first call, so this one starts at "rest" and is ended by the end
  // of the file.
  value = getvalue(f, '&');
  EXPECT_STREQ(value, "rest");
  T_free(reinterpret_cast<POINTER>(value));
  fclose(f);

  char text[] = "name=value=more";
  char *name = getname(text, '=');
  EXPECT_STREQ(name, "name");
  // The name is returned in a new block, and what follows the '=' is moved to the front of text,
  // because an array cannot be made to point further on.
  EXPECT_STREQ(text, "value=more");
  T_free(reinterpret_cast<POINTER>(name));
  name = getname(text, '#');
  // Without the delimiter the whole text becomes the name and the source is left empty.
  EXPECT_STREQ(name, "value=more");
  EXPECT_STREQ(text, "");
  T_free(reinterpret_cast<POINTER>(name));
}

TEST(WebFormText, CaseConversions) {
  char text[] = "abc-XYZ \xE9";
  Capitalize(text);
  EXPECT_STREQ(text, "ABC-XYZ \xE9");
  // The result 9 is the length of the text, not the six letters that changed. The byte 0xE9 stays
  // as it is in both directions.
  EXPECT_EQ(ToLower(text), 9);
  EXPECT_STREQ(text, "abc-xyz \xE9");
}

TEST(WebFormChecks, LettersDigitsPasswords) {
  EXPECT_EQ(ContainsAlpha("12a", 3), 1);
  EXPECT_EQ(ContainsAlpha("12a", 2), 0);
  EXPECT_EQ(ContainsDigit("ab1", 3), 1);
  EXPECT_EQ(ContainsDigit("ab", 10), 0) << "stops at the NUL";
  EXPECT_EQ(IsValidPassword("abcdefgh"), 0);
  EXPECT_EQ(IsValidPassword("abcdefg1"), 1);
  // This has a letter and a digit, so its length of 4 is what rules it out; the eight-character
  // rows fail for lack of one of the two kinds.
  EXPECT_EQ(IsValidPassword("abc1"), 0);
  EXPECT_EQ(IsValidPassword("12345678"), 0);
}

TEST(WebFormChecks, Numbers) {
  // Leading blanks and trailing text are accepted, so "-7x" gives -7. A value one step beyond the
  // int range is an error and is not clamped to the limit.
  struct Case {
    const char *text;
    int rc;
    long value;
  } cases[] = {
      {"42", 0, 42},           {"  -7x", 0, -7},          {"", WF_E_NUMBER, 0},
      {"x1", WF_E_NUMBER, 0},  {"2147483647", 0, INT32_MAX}, {"2147483648", WF_E_NUMBER, 0},
      {"-2147483649", WF_E_NUMBER, 0}, {"99999999999999999999999", WF_E_NUMBER, 0},
  };
  for (const auto &c : cases) {
    int v = 12345;
    EXPECT_EQ(GetValidNumber(c.text, &v), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // "-1" needs a refusal of its own, since strtoul would accept it and wrap it to a huge value.
  struct UCase {
    const char *text;
    int rc;
    unsigned value;
  } ucases[] = {
      {"4294967295", 0, 4294967295u}, {"4294967296", WF_E_NUMBER, 0}, {"-1", WF_E_NUMBER, 0},
      {" 17 apples", 0, 17},          {"apples", WF_E_NUMBER, 0},
  };
  for (const auto &c : ucases) {
    unsigned v = 5;
    EXPECT_EQ(GetValidUnsignedNumber(c.text, &v), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // Here 0 means valid, the reverse of IsValidPassword.
  EXPECT_EQ(IsValidCountryAttr("US"), 0);
  EXPECT_EQ(IsValidCountryAttr("USA"), WF_E_COUNTRY);
  EXPECT_EQ(IsValidCountryAttr(""), WF_E_COUNTRY);
}

TEST(WebFormFiles, Names) {
  struct Case {
    const char *text, *ext, *out;
  } cases[] = {
      {"My Cert #2", ".txt", "MyCert2.txt"},
      {"!!!", ".txt", "default.txt"},
      {"abcdefghijkl", ".pem", "abcdefgh.pem"},
      {"x", ".c", "x.c"},  // a short extension: nothing past its NUL
      {"x", ".longer", "x.lon"},
      {"\xC3\xA9t\xC3\xA9", "", "t"},
  };
  for (const auto &c : cases) {
    // Thirteen bytes are eight for the name, four for the extension with its dot, and the NUL.
    // Filling them with 'Z' makes an absent terminator show up in the comparison.
    char name[13];
    std::memset(name, 'Z', sizeof name);
    EXPECT_EQ(MakeFileNameFromStringAndExtension(name, c.text, c.ext), name);
    EXPECT_STREQ(name, c.out) << c.text;
  }
  char path[] = "dir.d/file.tar.gz";
  char *ext = nullptr;
  // 14 is the index of the last dot, not of the first one in "dir.d", and ext points just behind
  // it.
  EXPECT_EQ(GetFileExtension(&ext, path), 14);
  EXPECT_STREQ(ext, "gz");
  char bare[] = "README";
  EXPECT_EQ(GetFileExtension(&ext, bare), -1);
  // With no dot the result is -1 and ext points to the whole name, so the result has to be checked
  // before ext is used as an extension.
  EXPECT_EQ(ext, bare);
  EXPECT_EQ(IsDOSFileNameChar("a"), 1);
  EXPECT_EQ(IsDOSFileNameChar("_"), 0);
}

// Contents octets of `openssl asn1parse -genstr OID:<text>` (tag and a
// short length stripped).
Bytes OpensslOid(const std::string &oid) {
  thkq::test::TempDir dir;
  std::string out = dir.file("oid.der");
  thkq::test::Openssl({"asn1parse", "-genstr", "OID:" + oid, "-noout", "-out", out});
  Bytes der = thkq::test::ReadBytes(out);
  EXPECT_GE(der.size(), 2u);
  EXPECT_EQ(der[0], 0x06);
  // A length byte below 0x80 is the short form, which makes the header exactly two bytes; dropping
  // two would be wrong for a longer header.
  EXPECT_LT(der[1], 0x80);
  return Bytes(der.begin() + 2, der.end());
}

TEST(WebFormOid, AgreesWithOpenssl) {
  // Several values sit on either side of a 7-bit boundary, where the encoding gains a byte.
  // "1.2.128" becomes 2A 81 00: 1 * 40 + 2 is 42, or 0x2A, and 128 needs two groups of seven bits.
  const char *oids[] = {
      "1.2.840.113549",     "1.2.128",          "0.39",          "2.47",
      "1.3.6.1.4.1.311.21.20", "2.5.29.15",     "1.2.16383",     "1.2.16384",
      "1.2.2097151",        "1.2.2097152",      "1.2.2147483647", "0.0",
      "1.2.840.10045.3.1.7", " 1 . 2 . 3 ",
  };
  for (const char *oid : oids) {
    ITEM der{nullptr, 0};
    ASSERT_EQ(OidStr2ItemAlloc(&der, oid), 0) << oid;
    std::string clean;
    for (const char *c = oid; *c; ++c) {
      // The library gets the text with its blanks, while openssl gets it without them.
      if (*c != ' ') clean += *c;
    }
    EXPECT_EQ(ToHex(der.data, der.len), ToHex(OpensslOid(clean))) << oid;
    T_free(der.data);
  }
}

TEST(WebFormOid, OurOwnFirstArcRule) {
  // X.690 (and OpenSSL) refuse "1.45" and "3.7" and write "2.48" and up in
  // several bytes; this library takes any pair that fits one byte.
  struct Case {
    // The first byte is 40 times the first number plus the second: "1.45" gives 85, or 0x55, and
    // "3.7" gives 127, or 0x7F. "2.48" would be 128 and is refused. For "2147483647.1" the product
    // does not fit an int, so it must be refused too. One trailing dot is accepted, but an empty
    // component in the middle is not.
    const char *oid;
    int rc;
    const char *hex;
  } cases[] = {
      {"1.45", 0, "55"},
      {"3.7", 0, "7F"},
      {"2.48", WF_E_OID, ""},
      {"2.999", WF_E_OID, ""},
      {"4.0", WF_E_OID, ""},
      {"1", WF_E_OID, ""},
      {"", WF_E_OID, ""},
      {"1.x", WF_E_NUMBER, ""},
      {"1.2..3", WF_E_NUMBER, ""},
      {"1.2.-3", WF_E_OID, ""},
      {"-1.2", WF_E_OID, ""},
      {"2147483647.1", WF_E_OID, ""},
      {"1.2.99999999999", WF_E_NUMBER, ""},
      {"1.2.", 0, "2A"},
  };
  for (const auto &c : cases) {
    ITEM der{nullptr, 0};
    EXPECT_EQ(OidStr2ItemAlloc(&der, c.oid), c.rc) << c.oid;
    if (c.rc == 0) {
      EXPECT_EQ(ToHex(der.data, der.len), ToHex(FromHex(c.hex))) << c.oid;
    }
    T_free(der.data);
  }
  ITEM der{nullptr, 0};
  EXPECT_EQ(OidStr2ItemAlloc(&der, nullptr), WF_E_OID);
}

TEST(WebFormOid, FailuresAreLogged) {
  thkq::test::TempDir dir;
  std::string path = dir.file("log");
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The log file and the level are global, so both are put back before fclose; otherwise later
  // logging would go to a closed file.
  setLogFP(f);
  int saved = gORMSLogLevel;
  gORMSLogLevel = ORMS_LOG_DEBUG;
  ITEM der{nullptr, 0};
  EXPECT_EQ(OidStr2ItemAlloc(&der, "1"), WF_E_OID);
  EXPECT_EQ(OidStr2ItemAlloc(&der, "2.999"), WF_E_OID);
  EXPECT_EQ(OidStr2ItemAlloc(&der, ""), WF_E_OID);
  gORMSLogLevel = saved;
  setLogFP(nullptr);
  fclose(f);
  // Read after fclose, which flushes what was still buffered.
  std::string log = thkq::test::ReadFile(path);
  for (const char *line : {"Missing second component of OID",
                           "First 2 component of oid not valid (2.999)",
                           "Missing first component of OID",
                           "OidStr2ItemAlloc returns 0x3049 - "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
  }
}

TEST(WebFormOid, LimitOf256Bytes) {
  // 1 byte for "1.2", then 5 bytes per component of 2^31 - 1.
  std::string oid = "1.2";
  // 2^31 - 1 has 31 bits and so takes five groups of seven: 1 + 51 * 5 is exactly 256.
  for (int i = 0; i < 51; ++i) oid += ".2147483647";
  ITEM der{nullptr, 0};
  ASSERT_EQ(OidStr2ItemAlloc(&der, oid.c_str()), 0);
  EXPECT_EQ(der.len, 256u);
  T_free(der.data);
  // One more component of a single byte makes 257, just over the limit.
  oid += ".1";
  EXPECT_EQ(OidStr2ItemAlloc(&der, oid.c_str()), WF_E_OID);
  // Leading zeros in a 2 KB component: no cut, no wrong number.
  std::string zeros = "1.2." + std::string(2048, '0') + "5";
  ASSERT_EQ(OidStr2ItemAlloc(&der, zeros.c_str()), 0);
  EXPECT_EQ(ToHex(der.data, der.len), "2A05");
  T_free(der.data);
}

TEST(WebFormHtml, ConvertDoubleQuote) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"say \"hi\" 'x'", "say &#34;hi&#34; &#39;x&#39;"},
      {"< ScRiPt>", "^ ScRiPt>"},
      {"<b>", "<b>"},
      {"a<", "a<"},
  };
  for (const auto &c : cases) {
    // Six bytes for each input byte are enough, as a quote grows to the five characters of
    // "&#34;".
    std::vector<char> out(6 * std::strlen(c.in) + 1);
    // The result is the length written, without the NUL. A '<' that opens a script tag becomes '^'
    // whatever the case of the name and despite blanks before it.
    int n = ConvertDoubleQuote(out.data(), c.in, static_cast<int>(std::strlen(c.in)));
    EXPECT_STREQ(out.data(), c.out) << c.in;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.out))) << c.in;
  }
}

TEST(WebFormHtml, EncodeSpecialChars) {
  // A numeric reference already in the text is not encoded again, so "&#38;x&" changes only at its
  // last '&'. With the flag at 1 a leading "&#th@;" is dropped and the rest is copied unchanged;
  // with 0 the same marker is ordinary text. Null and "NONE" both mean that nothing is encoded.
  struct Case {
    const char *in, *specials;
    int trusted;
    const char *out;
  } cases[] = {
      {"a<b>&c", "<>&", 0, "a&#60;b&#62;&#38;c"},
      {"&#38;x&", "&", 0, "&#38;x&#38;"},
      {"<script>", "<>", 0, "^script&#62;"},
      {"caf\xE9", "\xE9", 0, "caf&#233;"},
      {"<b>", nullptr, 0, "<b>"},
      {"<b>", "NONE", 0, "<b>"},
      {"&#th@;<b>", "<>", 1, "<b>"},
      {"&#TH#;<b>", "<>", 1, "<b>"},
      {"&#th@;<b>", "<>", 0, "&#th@;&#60;b&#62;"},
      {"&#th", "<", 1, "&#th"},
  };
  for (const auto &c : cases) {
    // The longest replacement here is six characters: 0xE9 is 233 as an unsigned byte and becomes
    // "&#233;".
    std::vector<char> out(6 * std::strlen(c.in) + 1);
    int n = EncodeSpecialChars(out.data(), c.in, static_cast<int>(std::strlen(c.in)), c.specials,
                               c.trusted);
    EXPECT_STREQ(out.data(), c.out) << c.in;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.out))) << c.in;
  }
}

TEST(WebFormHtml, RemoveEmbededScript) {
  // A tag name has to match as a whole, so "<code x>" changes and "<codex>" does not. The result
  // does not simply mean that the text changed: "<&#th@;" gives 1 and stays as it was.
  struct Case {
    const char *in, *out;
    int result;
  } cases[] = {
      {"< script>", "^ script>", 1},
      {"<b>", "<b>", 0},
      {"<IMG src=x><iframe>", "^IMG src=x>^iframe>", 1},
      {"<code x><codex>", "^code x><codex>", 1},
      {"<subway>", "<subway>", 0},
      {"<&#th@;", "<&#th@;", 1},
      {"plain < text", "plain < text", 0},
  };
  for (const auto &c : cases) {
    std::string s = c.in;
    // One character replaces another, so the length is constant and the edit can be made in place.
    EXPECT_EQ(RemoveEmbededScript(s.data()), c.result) << c.in;
    EXPECT_EQ(s, c.out);
  }
}

TEST(WebFormHtml, CheckSuspiciousPatterns) {
  // The list has to end with a null pointer, as no count is passed.
  const char *allowed[] = {"b", "i", nullptr};
  // 1 means suspicious. An event name counts in either case and even with letters after it, but
  // not in the middle of a word: "ONMOUSEOVERx=1" is reported and "xonclick=1" is not. A '<'
  // followed by a digit passes, while one with nothing but blanks after it is reported.
  struct Case {
    const char *text;
    int result;
  } cases[] = {
      {"onClick = x", 1},     {"<img src=x>", 1},   {"<b>bold</b>", 0},  // "</" opens no tag name
      {"<b>bold", 0},         {"a <i>b", 0},        {"x<  ", 1},
      {"a<", 1},              {"1 < b and 3", 1}, {"1 < 2 and 3", 0},   {"1 <2", 0},
      {"xonclick=1", 0},      {"ONMOUSEOVERx=1", 1}, {"price=5", 0},
      {"", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CheckSuspiciousPatterns(c.text, static_cast<int>(std::strlen(c.text)), allowed),
              c.result)
        << c.text;
  }
  // With no list even "<b>" is reported.
  EXPECT_EQ(CheckSuspiciousPatterns("<b>", 3, nullptr), 1);
}

// Runs in a temporary working folder holding the given .filter.conf.
struct FilterFolder {
  thkq::test::TempDir dir;
  // Taken while the members are initialised, before the constructor body changes the folder.
  std::filesystem::path old = std::filesystem::current_path();
  explicit FilterFolder(const std::string &conf) {
    thkq::test::WriteFile(dir.file(".filter.conf"), conf);
    std::filesystem::current_path(dir.path());
  }
  // The destructor body runs before the members are destroyed, so the process has left the
  // temporary folder by the time dir goes away.
  ~FilterFolder() { std::filesystem::current_path(old); }
};

TEST(WebFormHtml, FilterFile) {
  EXPECT_EQ(CheckSuspiciousFilePatterns("anything", 8), 0) << "no file";
  // Case is ignored and a blank in a pattern matches a run of blanks, so "expression (" finds
  // "expression   (1)". Both words are needed: "select" alone passes.
  FilterFolder f("javascript:\nexpression (\nselect  from\n");
  struct Case {
    const char *text;
    int result;
  } cases[] = {
      {"href=JavaScript:x", 1}, {"expression   (1)", 1}, {"expression", 0},
      {"SELECT FROM t", 1},     {"select", 0},           {"harmless", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CheckSuspiciousFilePatterns(c.text, static_cast<int>(std::strlen(c.text))),
              c.result)
        << c.text;
    // The general check consults the same file, so it must agree on texts that hold no tag or
    // event name.
    EXPECT_EQ(CheckSuspiciousPatterns(c.text, static_cast<int>(std::strlen(c.text)), nullptr),
              c.result)
        << c.text;
  }
}

TEST(WebFormHtml, FilterFileReadsAtMost100Lines) {
  std::string conf;
  for (int i = 0; i < 100; ++i) conf += "nomatch" + std::to_string(i) + "\n";
  conf += "target\n";
  FilterFolder f(conf);
  EXPECT_EQ(CheckSuspiciousFilePatterns("target", 6), 0);
}

TEST(WebFormHtml, CleanEmbededScriptReportsAnyBlockedField) {
  // The values must be heap copies, since the function changes them and string literals may not be
  // written. EXPECT is used because gtest's ASSERT cannot return from a function that yields a
  // value.
  auto copy = [](const char *text) {
    char *c = nullptr;
    EXPECT_EQ(CopyString(text, &c), 0);
    return c;
  };
  ENTRY entries[] = {
      {copy("p12_blob"), copy("MIIsecret"), nullptr},
      {copy("comment"), copy("<script>x"), nullptr},
      {copy("last"), copy("ok"), nullptr},
  };
  EXPECT_NE(cleanEmbededScript(entries, 3), 0) << "the blocked field was not the last";
  // The value of a blocked name is emptied, whereas a script in another field is defused and kept.
  EXPECT_STREQ(entries[0].value, "");
  EXPECT_STREQ(entries[1].value, "^script>x");
  EXPECT_STREQ(entries[2].value, "ok");
  EXPECT_EQ(cleanEmbededScript(entries + 1, 2), 0);
  for (auto &e : entries) {
    T_free(reinterpret_cast<POINTER>(e.name));
    T_free(reinterpret_cast<POINTER>(e.value));
  }
  const char *list[] = {"a", nullptr};
  EXPECT_EQ(inBlockedNamesList("a", list), 1);
  EXPECT_EQ(inBlockedNamesList("b", list), 0);
  EXPECT_EQ(inBlockedNamesList(nullptr, list), 0);
  EXPECT_EQ(inBlockedNamesList("a", nullptr), 0);
}

TEST(WebFormHtml, Tables) {
  // eventList ends with an empty string but blockInputList ends with a null pointer, so loops over
  // them need different end tests.
  int n = 0;
  while (eventList[n][0]) ++n;
  EXPECT_EQ(n, 17);
  EXPECT_STREQ(eventList[0], "onClick");
  EXPECT_STREQ(eventList[16], "onKeydown");
  EXPECT_STREQ(blockInputList[2], "p12_blob");
  EXPECT_EQ(blockInputList[3], nullptr);
}

}  // namespace


namespace {

// Works in UTC, so expected values do not depend on the machine's time zone. tm counts years from
// 1900 and months from 0.
unsigned Timegm(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  return static_cast<unsigned>(timegm(&t));
}

TEST(WebFormDates, IsValidDate) {
  // Two-digit years from 70 belong to the 1900s and lower ones to the 2000s, as 69 and 70 show.
  // The last accepted day is 2/7/2106: its midnight is 4294944000, and one day more exceeds the
  // 32-bit maximum of 4294967295.
  struct Case {
    const char *text;
    int valid;
    int year, month, day;
  } cases[] = {
      {"2/29/00", 1, 2000, 2, 29},  {"1/1/69", 1, 2069, 1, 1},   {"1/1/70", 1, 1970, 1, 1},
      {"12/31/99", 1, 1999, 12, 31}, {"7/4/1976", 1, 1976, 7, 4}, {"2/7/2106", 1, 2106, 2, 7},
      {"2/29/2024", 1, 2024, 2, 29},
      {"2/29/1900", 0, 0, 0, 0},  // not a leap year
      {"2/29/2100", 0, 0, 0, 0},  {"2/30/2000", 0, 0, 0, 0},  {"0/10/2000", 0, 0, 0, 0},
      {"13/1/2000", 0, 0, 0, 0},  {"4/31/2000", 0, 0, 0, 0},  {"4/0/2000", 0, 0, 0, 0},
      {"12/31/1969", 0, 0, 0, 0}, {"2/8/2106", 0, 0, 0, 0},   {"1/1/2107", 0, 0, 0, 0},
      {"1/1/-5", 0, 0, 0, 0},     {"1/1", 0, 0, 0, 0},        {"today", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    unsigned seconds = 12345;
    EXPECT_EQ(IsValidDate(c.text, &seconds), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(seconds, Timegm(c.year, c.month, c.day)) << c.text;
    } else {
      EXPECT_EQ(seconds, 12345u) << c.text;
    }
  }
  unsigned s;
  EXPECT_EQ(IsValidDate(nullptr, &s), 0);
}

TEST(WebFormDates, GetDateRange) {
  unsigned from = 1, to = 1;
  // Two blank dates with the last argument 1 select the widest range. A single blank date is an
  // error even then.
  EXPECT_EQ(GetDateRange("", "", &from, &to, 1), 0);
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(to, 0xFFFFFFFFu);
  EXPECT_EQ(GetDateRange("", "", &from, &to, 0), WF_E_DATE);
  EXPECT_EQ(GetDateRange("1/1/2000", "", &from, &to, 1), WF_E_DATE);
  // Equal dates are refused, so the start has to be strictly earlier than the end.
  EXPECT_EQ(GetDateRange("3/3/2003", "3/3/2003", &from, &to, 0), WF_E_DATE_ORDER);
  EXPECT_EQ(GetDateRange("3/4/2003", "3/3/2003", &from, &to, 0), WF_E_DATE_ORDER);
  EXPECT_EQ(GetDateRange("13/4/2003", "3/3/2004", &from, &to, 0), WF_E_DATE);
  ASSERT_EQ(GetDateRange("3/3/2003", "3/4/2003", &from, &to, 0), 0);
  EXPECT_EQ(from, Timegm(2003, 3, 3));
  // The end is the midnight that begins 3/4, so that day itself adds no seconds to the range.
  EXPECT_EQ(to - from, 86400u);
}

TEST(WebFormDates, ConvertGMTToDate) {
  struct Case {
    const char *seconds, *text;
  } cases[] = {
      {"0", "1/1/1970"},
      {"951868799", "2/29/2000"},
      {"951868800", "3/1/2000"},
      {"4294967295", "2/7/2106"},
  };
  for (const auto &c : cases) {
    // The date is appended to what the string already holds, so a caller wanting the date alone
    // must start with an empty string.
    THString text("on ");
    ASSERT_EQ(ConvertGMTToDate(THString(c.seconds), text), 0) << c.seconds;
    EXPECT_TRUE(text == (std::string("on ") + c.text).c_str()) << c.seconds << " " << text;
  }
  THString text("kept");
  EXPECT_EQ(ConvertGMTToDate(THString("soon"), text), WF_E_NUMBER);
  EXPECT_TRUE(text == "kept");
}

TEST(WebFormDict, Readers) {
  TDictionary d(13, 0.75f);
  d.Put("name", "Alice");
  // The explicit length of 3 stores the NUL and the 'b' as well, but reading the item as a string
  // stops at the NUL and gives "a".
  d.Put("nul", TItem(3, reinterpret_cast<const unsigned char *>("a\0b"), TItem::eText));
  TArrayOfItems a(2, TItem::eText);
  a.Add("x");
  d.Put("list", a);
  int seven = 7;
  d.Put("num", TItem(4, reinterpret_cast<unsigned char *>(&seven), TItem::eInteger));

  THString value("old");
  EXPECT_EQ(GetStringFromDictAlloc(&d, THString("name"), value), 0);
  EXPECT_TRUE(value == "Alice");
  EXPECT_EQ(GetStringFromDictAlloc(&d, THString("nul"), value), 0);
  EXPECT_TRUE(value == "a");
  EXPECT_EQ(GetStringFromDictAlloc(&d, THString("absent"), value), WF_E_NOT_FOUND);
  EXPECT_EQ(GetStringFromDictAlloc(&d, THString("list"), value), WF_E_TYPE);
  // Neither failure touched the value, which still holds the previous result.
  EXPECT_TRUE(value == "a");

  unsigned char found;
  EXPECT_EQ(GetStringFromTItemAlloc(d.Get("name", &found), value), 0);
  EXPECT_TRUE(value == "Alice");
  EXPECT_EQ(GetStringFromTItemAlloc(d.Get("num", &found), value), WF_E_TYPE);
  EXPECT_EQ(GetStringFromTItemAlloc(nullptr, value), WF_E_NO_VALUE);
  TItem empty(0ul, nullptr, TItem::eText);
  // An item of length zero is reported exactly like a null item, not as an empty string.
  EXPECT_EQ(GetStringFromTItemAlloc(&empty, value), WF_E_NO_VALUE);
}

TEST(WebFormDict, StatusFlags) {
  int flags = -1;
  TDictionary d(13, 0.75f);
  // An absent key is no error: the result is 0 and the -1 is overwritten with 0. A result of 1
  // means that the key was found.
  EXPECT_EQ(GetStatusFlags(&d, &flags), 0);
  EXPECT_EQ(flags, 0);
  int bits = 0x105;
  d.Put("STATUS_FLAGS", TItem(4, reinterpret_cast<unsigned char *>(&bits), TItem::eInteger));
  EXPECT_EQ(GetStatusFlags(&d, &flags), 1);
  EXPECT_EQ(flags, 0x105);
  // The flags may also be stored as text, which is read as a decimal number.
  d.Put("STATUS_FLAGS", "42");
  EXPECT_EQ(GetStatusFlags(&d, &flags), 1);
  EXPECT_EQ(flags, 42);
  // Only 75 characters are read: the digit after them does not count.
  std::string longText = std::string(74, '0') + "12";
  // The 74 zeros and the '1' fill the 75 characters, so the value is 1; reading the '2' as well
  // would give 12.
  d.Put("STATUS_FLAGS", longText.c_str());
  EXPECT_EQ(GetStatusFlags(&d, &flags), 1);
  EXPECT_EQ(flags, 1);
}

TEST(WebFormDict, ParseStringAlloc) {
  // The delimiter string must occur as a whole before anything is split, but then each of its
  // characters splits: "x--y-z" is also cut at the single '-'. Empty pieces are dropped.
  struct Case {
    const char *delimiters, *text;
    std::vector<std::string> parts;
  } cases[] = {
      {", ", "a, b, c", {"a", "b", "c"}},
      {", ", "a,b c", {"a,b c"}},  // no ", " in it: the whole text
      {", ", ", , ", {}},
      {"--", "x--y-z", {"x", "y", "z"}},
  };
  for (const auto &c : cases) {
    THString *parts = reinterpret_cast<THString *>(1);
    int count = -1;
    ASSERT_EQ(ParseStringAlloc(&parts, &count, THString(c.delimiters), THString(c.text)), 0);
    ASSERT_EQ(count, static_cast<int>(c.parts.size())) << c.text;
    if (c.parts.empty()) {
      // With no pieces the marker pointer must be replaced by null, or the delete[] below would
      // act on an invalid address.
      EXPECT_EQ(parts, nullptr);
    }
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(parts[i] == c.parts[i].c_str()) << c.text;
    }
    delete[] parts;
  }
}

}  // namespace
