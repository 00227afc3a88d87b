#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/ormslog.h"
#include "tests/common/child.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::BuildDir;
using thkq::test::InChild;
using thkq::test::ReadFile;
using thkq::test::TempDir;

// (set, message) -> text, read from the message source gencat compiled.
std::map<std::pair<int, int>, std::string> SourceTexts() {
  std::map<std::pair<int, int>, std::string> texts;
  std::istringstream in(ReadFile(THKQ_ERRMSG_SOURCE));
  std::string line;
  int set = 0;
  while (std::getline(in, line)) {
    if (line.rfind("$set ", 0) == 0) {
      set = std::stoi(line.substr(5));
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      size_t space = line.find(' ');
      texts[{set, std::stoi(line.substr(0, space))}] = line.substr(space + 1);
    }
  }
  return texts;
}

// Texts of the codes, one a line, from a child with the given ORMSINSTALL
// (null: unset). The child then unsets the variable and asks again: the
// catalogue opened (or not) at the first call stays as it was.
std::vector<std::string> Texts(const std::string *install, const std::vector<int> &codes) {
  auto r = InChild([&] {
    if (install) setenv("ORMSINSTALL", install->c_str(), 1);
    else unsetenv("ORMSINSTALL");
    for (int code : codes) printf("%s\n", ORMSStrError(code));
    if (install) setenv("ORMSINSTALL", BuildDir().c_str(), 1);
    else unsetenv("ORMSINSTALL");
    for (int code : codes) printf("%s\n", ORMSStrError(code));
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_EQ(lines.size(), codes.size() * 2);
  lines.resize(codes.size() * 2);
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(lines[i], lines[i + codes.size()]);
  lines.resize(codes.size());
  return lines;
}

TEST(ORMSStrError, EveryCatalogueText) {
  auto texts = SourceTexts();
  ASSERT_GT(texts.size(), 300u);
  std::vector<int> codes;
  std::vector<std::string> want;
  for (const auto &[key, text] : texts) {
    codes.push_back((key.first - 1) * 4096 + key.second - 1);
    want.push_back(text);
  }
  const std::string install = BuildDir();
  EXPECT_EQ(Texts(&install, codes), want);
}

TEST(ORMSStrError, CodeRangesCovered) {
  auto texts = SourceTexts();
  auto has = [&](int code) { return texts.count({code / 4096 + 1, code % 4096 + 1}) == 1; };
  for (int code = 256; code <= 511; ++code) EXPECT_TRUE(has(code)) << code;
  for (int code = 0x900; code <= 0x90D; ++code) EXPECT_TRUE(has(code)) << code;
  for (int code : {0x1013, 0x3049, 0x3A00, 0x3A01, 0x3A03, 0x3A05, 0x3A11, 0x3A12, 12533, 0x9500,
                   0xA005, 0xA00B, 0xA014, 0xA028, 0xA067, 0xA06D}) {
    EXPECT_TRUE(has(code)) << std::hex << code;
  }
  EXPECT_EQ(texts[std::make_pair(4, 2579)], "Character is not Base64");
}

TEST(ORMSStrError, Fallbacks) {
  const std::string build = BuildDir();
  TempDir empty;
  const std::string noCatalog = empty.path().string();
  struct Case {
    const char *name;
    const std::string *install;
    int code;
    std::string want;
  } cases[] = {
      {"unknown code", &build, 0x7FF0, "Unknown error code (0x7ff0)"},
      {"code in no set", &build, 0x5123, "Unknown error code (0x5123)"},
      {"negative code", &build, -1, "Unknown error code (0xffffffff)"},
      {"no catalogue file", &noCatalog, 256, "No error message catalog"},
  };
  for (const Case &c : cases) EXPECT_EQ(Texts(c.install, {c.code})[0], c.want) << c.name;
}

// Without ORMSINSTALL the catalogue is the installed one, at the path fixed
// when the library was built: its texts where it is installed on this
// machine, else none.
TEST(ORMSStrError, InstalledCatalogueWithoutORMSINSTALL) {
  const bool installed = std::filesystem::exists(THKQ_CATALOGUE_PATH);
  EXPECT_EQ(Texts(nullptr, {256})[0], installed ? "Out of memory" : "No error message catalog");
}

// The path buffer holds ORMSINSTALL of up to 73 characters; a longer one
// means no catalogue, never a write past the buffer.
TEST(ORMSStrError, LongInstallPath) {
  TempDir dir;
  auto makeInstall = [&](size_t length) {
    std::string base = dir.path().string() + "/";
    std::string path = base + std::string(length - base.size(), 'p');
    std::filesystem::create_directories(path);
    std::filesystem::create_directory_symlink(BuildDir() + "/locale", path + "/locale");
    return path;
  };
  const std::string fits = makeInstall(73);
  const std::string tooLong = makeInstall(74);
  EXPECT_EQ(Texts(&fits, {256})[0], "Out of memory");
  EXPECT_EQ(Texts(&tooLong, {256})[0], "No error message catalog");
  const std::string huge = "/" + std::string(5000, 'x');
  EXPECT_EQ(Texts(&huge, {256})[0], "No error message catalog");
}

}  // namespace
