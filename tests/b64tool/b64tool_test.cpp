// b64tool run as a real process.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/b64tool/b64model.h"
#include "tests/support/testsupport.h"

namespace {



std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(gen());
  return s;
}

std::string LibraryEncode(const std::string &raw) {
  ITEM r{};
  EXPECT_EQ(Base64Alloc(&r, reinterpret_cast<const unsigned char *>(raw.data()),
                        static_cast<unsigned>(raw.size())), 0);
  std::string s(reinterpret_cast<char *>(r.data), r.len);
  free(r.data);
  return s;
}

struct Case {
  const char *name;
  std::string input;
  int status;
  std::string out;  // exact standard output
  const char *err;  // exact standard error
};

TEST(B64Tool, Cases) {
  const std::string badChar = " is not a valid base64 encoded character.\n";
  const Case cases[] = {
      {"empty input", "", 0, "", ""},
      {"one group and CR LF", "TWFu\r\n", 0, "Man", ""},
      {"LF", "TWFu\n", 0, "Man", ""},
      {"line end inside a group", "TW\r\nFu", 254, "DecodeBase64: 2th character 0xd" + badChar, "Error -2\n"},
      {"stops after a padded group", "TQ==TWFu", 0, "M", ""},
      {"padded, junk after it ignored", "TWE=\r\n***", 0, "Ma", ""},
      {"four line ends between groups", "TWFu\r\n\r\nTWFu", 0, "ManMan", ""},
      {"five line ends are one too many", "TWFu\r\n\r\n\nTWFu", 254,
       "DecodeBase64: 8th character 0xa" + badChar, "Error -2\n"},
      {"signed high byte", "TW\xE9u", 254, "DecodeBase64: 2th character 0xffffffe9" + badChar, "Error -2\n"},
      {"cut short", "TWFuT", 254, "DecodeBase64: 5th character 0x0" + badChar, "Error -2\n"},
      {"only line ends", "\r\n", 0, "", ""},
  };
  for (const auto &c : cases) {
    auto r = thkq::test::Run({B64TOOL_PATH}, c.input);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// What the library, `openssl base64` (64 columns) and coreutils `base64` (76
// columns) write decodes completely, also past the first 20,000 bytes.
TEST(B64Tool, DecodesWhatOthersWrite) {
  for (size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 1000u, 100000u}) {
    std::string raw = RandomBytes(n, static_cast<unsigned>(n));
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"library", LibraryEncode(raw)},
        {"openssl", thkq::test::Openssl({"base64"}, raw)},
        {"coreutils", thkq::test::Run({"base64"}, raw).out},
    };
    for (const auto &[who, text] : texts) {
      auto r = thkq::test::Run({B64TOOL_PATH}, text);
      EXPECT_EQ(r.status, 0) << who << " " << n << ": " << r.out.substr(0, 200);
      EXPECT_TRUE(r.out == raw) << who << " " << n;
    }
  }
}

// The program as a whole against the model of its rules (the decoder alone
// meets it on far more texts in b64decode_test.cpp): what it prints where,
// and its exit status.
void ExpectAsModel(const std::string &text) {
  const b64model::Result want = b64model::Decode(text, b64model::ToolRoom(text.size()));
  const auto r = thkq::test::Run({B64TOOL_PATH}, text);
  if (want.status == 0) {
    EXPECT_EQ(r.status, 0) << text;
    EXPECT_TRUE(r.out == want.bytes) << text;
    EXPECT_EQ(r.err, "") << text;
  } else {
    EXPECT_EQ(r.status, 256 + want.status) << text;
    EXPECT_EQ(r.out, want.messages) << text;
    EXPECT_EQ(r.err, "Error " + std::to_string(want.status) + "\n") << text;
  }
}

TEST(B64Tool, AgreesWithTheModel) {
  // A byte in the third place, where "=" ends the text: every eighth byte
  // value and those handled apart.
  std::vector<int> bytes = {'=', '\r', '\n', 'A', 'Z', 'a', 'z', '0', '9', '+', '/', 0x7F, 0x80, 0xFF};
  for (int byte = 0; byte < 256; byte += 8) bytes.push_back(byte);
  for (int byte : bytes) ExpectAsModel("TWFuQU" + std::string(1, static_cast<char>(byte)) + "D\r\n");
  const std::string text = "TWFuTWFuTQ==";
  for (const char *run : {"\r\n", "\r\n\r\n\r", "\n\n\n\n"})
    for (size_t place = 0; place <= text.size(); ++place)
      ExpectAsModel(text.substr(0, place) + run + text.substr(place));
  std::mt19937 gen(11);
  static const std::string kPool = "TWFuQUJDabc+/=\r\n*";
  for (int n = 0; n < 40; ++n) {
    std::string t(gen() % 24, ' ');
    for (auto &c : t) c = kPool[gen() % kPool.size()];
    ExpectAsModel(t);
  }
}

// The same bytes as `openssl base64 -d` from what `openssl base64` writes, in
// lines of 64 and on one line (-A): every length up to one line's 48 bytes
// and a little over, and larger ones, past the first 20,000 characters and
// past 2 MB.
TEST(B64Tool, SameBytesAsOpenssl) {
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 49; ++n) sizes.push_back(n);
  for (size_t n : {100u, 1000u, 4095u, 20000u, 65536u, 3u << 20}) sizes.push_back(n);
  for (size_t n : sizes) {
    const std::string raw = RandomBytes(n, static_cast<unsigned>(n) + 100);
    for (bool oneLine : {false, true}) {
      std::vector<std::string> encode = {"base64"}, decode = {"base64", "-d"};
      if (oneLine) {
        encode.push_back("-A");
        decode.push_back("-A");
      }
      const std::string text = thkq::test::Openssl(encode, raw);
      const std::string theirs = thkq::test::Openssl(decode, text);
      const auto r = thkq::test::Run({B64TOOL_PATH}, text);
      EXPECT_EQ(r.status, 0) << n << (oneLine ? " -A" : "") << ": " << r.out.substr(0, 200);
      EXPECT_TRUE(r.out == theirs) << n << (oneLine ? " -A" : "");
      EXPECT_TRUE(theirs == raw) << n << (oneLine ? " -A" : "");
    }
  }
}

// Standard input a regular file (its size known beforehand): from its
// start, from where an earlier reader left it, empty, and past 2 MB.
TEST(B64Tool, ReadsARegularFile) {
  thkq::test::TempDir dir;
  const std::string raw = RandomBytes(3u << 20, 5), text = LibraryEncode(raw);
  const std::string file = dir.file("text"), skipped = dir.file("skipped"), empty = dir.file("empty");
  thkq::test::WriteFile(file, text);
  thkq::test::WriteFile(skipped, "a line to skip\n" + text);
  thkq::test::WriteFile(empty, "");
  struct FileCase {
    const char *name, *script, *path;
    const std::string &want;
  };
  const std::string nothing;
  const FileCase cases[] = {
      {"whole file", "exec \"$0\" < \"$1\"", file.c_str(), raw},
      {"after the first line", "{ read -r line; exec \"$0\"; } < \"$1\"", skipped.c_str(), raw},
      {"empty file", "exec \"$0\" < \"$1\"", empty.c_str(), nothing},
  };
  for (const auto &c : cases) {
    const auto r = thkq::test::Run({"sh", "-c", c.script, B64TOOL_PATH, c.path});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out == c.want) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// A read that fails is no end of input: no output, no success.
TEST(B64Tool, ReadErrorIsNoSuccess) {
  thkq::test::TempDir dir;
  const auto r = thkq::test::Run({"sh", "-c", "exec \"$0\" < \"$1\"", B64TOOL_PATH, dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("b64tool: cannot read standard input: "), std::string::npos) << r.err;
}

// Only the C library (and, in the sanitizer build, the sanitizer runtimes).
TEST(B64Tool, LinksOnlyTheCLibrary) {
  auto r = thkq::test::Run({"readelf", "-d", B64TOOL_PATH});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> needed;
  while (std::getline(lines, line)) {
    auto at = line.find("(NEEDED)");
    if (at == std::string::npos) continue;
    auto open = line.find('[', at), close = line.find(']', at);
    ASSERT_NE(open, std::string::npos);
    needed.push_back(line.substr(open + 1, close - open - 1));
  }
  ASSERT_FALSE(needed.empty());
  for (const auto &lib : needed) {
    bool ok = lib.rfind("libc.so", 0) == 0 || lib.rfind("ld-linux", 0) == 0;
#ifdef B64TOOL_SANITIZED
    ok = ok || lib.rfind("libasan.so", 0) == 0 || lib.rfind("libubsan.so", 0) == 0;
#endif
#ifdef B64TOOL_SANITIZED_THREAD
    ok = ok || lib.rfind("libtsan.so", 0) == 0;
#endif
    EXPECT_TRUE(ok) << "b64tool needs " << lib;
  }
}

}  // namespace
