// b64tool run as a real process.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.h"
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
