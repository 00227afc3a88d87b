/*
 * Exercises the configuration file reader through real files in a temporary directory. A file's
 * lines become a linked list of key and value entries, held either by the caller
 * (ReadConfigFileAlloc) or in one table for the process (ReadConfigFile), and lookups and walks
 * then work on that list. GetSingleConfigValue instead goes from a file name straight to a
 * caller's buffer. The process table outlives a call, so the test that fills it also empties it.
 */
#include "common/conftab.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

using thkq::test::TempDir;
using thkq::test::WriteFile;

// Owns a list and frees it at the end of the scope, also when a failed ASSERT returns early from
// the test.
struct Table {
  CONFIG_ENTRY *head = nullptr;
  ~Table() { FreeConfigFileTable(head); }
};

TEST(ConfigTable, LineSyntax) {
  struct Case {
    const char *name;
    std::string file;
    const char *key;
    const char *want;  // null: the default comes back
  } cases[] = {
      {"plain", "key value\n", "key", "value"},
      {"leading blanks and control bytes", " \t\x01 key value\n", "key", "value"},
      {"leading high bytes", "\xC2\xA0key value\n", "key", "value"},
      {"many blanks before the value", "key \t  value\n", "key", "value"},
      {"trailing blanks", "key value \t \n", "key", "value"},
      {"crlf line end", "key value\r\n", "key", "value"},
      {"no final line end", "key value", "key", "value"},
      {"inner blanks kept", "key a b  c\n", "key", "a b  c"},
      {"semicolon ends the value", "key a;b\n", "key", "a"},
      {"hash ends the value", "key a # note\n", "key", "a"},
      {"quoted value keeps comment signs", "key \"a;b\"\n", "key", "a;b"},
      {"quoted value trailing blanks dropped", "key \" a b \"  ; c\n", "key", " a b"},
      {"unclosed quote stays", "key \"a;b\n", "key", "\"a"},
      {"key without value", "key\n", "key", ""},
      {"key with blanks only", "key   \n", "key", ""},
      {"key then comment", "key ;note\n", "key", ""},
      {"hash comment line", "# key value\n", "key", nullptr},
      {"semicolon comment line", "  ; key value\n", "key", nullptr},
      {"blank lines", "\n\n   \n", "key", nullptr},
      {"empty file", "", "key", nullptr},
      {"key ends only at white space", "key;x value\n", "key;x", "value"},
      {"lookup ignores case", "Name one\n", "nAME", "one"},
      {"last of equal keys wins", "Name one\nNAME two\n", "name", "two"},
      {"other keys", "a 1\nb 2\nc 3\n", "b", "2"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    const std::string path = dir.file("conf");
    WriteFile(path, c.file);
    // Each case needs a fresh table, because entries left from the case before would keep the new
    // file from being read.
    Table t;
    ASSERT_EQ(ReadConfigFileAlloc(&t.head, path.c_str()), 0) << c.name;
    const char *got = GetConfigValFromTable(c.key, "default", t.head);
    EXPECT_STREQ(got, c.want ? c.want : "default") << c.name;
  }
}

// Lines are read 1,023 characters at a time: the rest of a longer line is a
// line of its own.
TEST(ConfigTable, LongLines) {
  TempDir dir;
  const std::string path = dir.file("conf");
  const std::string tail(600, 't');
  // "long " and the 1,018 v's make exactly 1,023 characters, so the first piece ends with the last
  // v. The second piece starts with the 600 t's, which therefore become a key with the value
  // "rest".
  WriteFile(path, "long " + std::string(1018, 'v') + tail + " rest\nnext value\n");
  Table t;
  ASSERT_EQ(ReadConfigFileAlloc(&t.head, path.c_str()), 0);
  EXPECT_EQ(std::string(GetConfigValFromTable("long", "", t.head)), std::string(1018, 'v'));
  EXPECT_STREQ(GetConfigValFromTable(tail.c_str(), nullptr, t.head), "rest");
  EXPECT_STREQ(GetConfigValFromTable("next", nullptr, t.head), "value");
}

TEST(ConfigTable, ReadRules) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  WriteFile(a, "k a\n");
  WriteFile(b, "k b\n");
  Table t;
  // The failed read returns the errno value and leaves head null, so the same table can take the
  // next read.
  EXPECT_EQ(ReadConfigFileAlloc(&t.head, dir.file("missing").c_str()), ENOENT);
  EXPECT_EQ(t.head, nullptr);
  ASSERT_EQ(ReadConfigFileAlloc(&t.head, a.c_str()), 0);
  // A table with entries is not read again.
  EXPECT_EQ(ReadConfigFileAlloc(&t.head, b.c_str()), 0);
  EXPECT_STREQ(GetConfigValFromTable("k", nullptr, t.head), "a");
  EXPECT_EQ(t.head->next, nullptr);
  EXPECT_EQ(GetConfigValFromTable("x", nullptr, t.head), nullptr);
}

TEST(ConfigTable, ProcessTableAndWalk) {
  TempDir dir;
  const std::string path = dir.file("conf");
  WriteFile(path, "a 1\n# c\nb 2\nc 3\n");
  ASSERT_EQ(ReadConfigFile(path.c_str()), 0);
  EXPECT_STREQ(GetConfigVal("B", "none"), "2");
  EXPECT_STREQ(GetConfigVal("d", "none"), "none");

  // Entries come in reverse file order.
  std::vector<std::string> seen;
  char *key = nullptr, *value = nullptr;
  // The first argument has three forms: null starts at the process table, an entry continues after
  // it, and, further down, the address of a table pointer starts at that table.
  CONFIG_ENTRY *e = GetConfigNext(nullptr, &key, &value);
  while (e) {
    seen.push_back(std::string(key) + "=" + value);
    e = GetConfigNext(e, &key, &value);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"c=3", "b=2", "a=1"}));
  // At the end the outputs are left as they were.
  EXPECT_STREQ(key, "a");
  EXPECT_STREQ(value, "1");

  // A table pointer's address starts a walk of that table.
  Table own;
  WriteFile(path, "x 9\n");
  ASSERT_EQ(ReadConfigFileAlloc(&own.head, path.c_str()), 0);
  ASSERT_EQ(GetConfigNext(&own.head, &key, &value), own.head);
  EXPECT_STREQ(key, "x");

  FreeConfigFile();
  EXPECT_EQ(GetConfigNext(nullptr, &key, &value), nullptr);
  EXPECT_STREQ(GetConfigVal("a", "gone"), "gone");
  // The process table can be filled again.
  ASSERT_EQ(ReadConfigFile(path.c_str()), 0);
  // The file was overwritten with "x 9" above, so finding x shows that the refill read the file
  // again.
  EXPECT_STREQ(GetConfigVal("x", nullptr), "9");
  FreeConfigFile();
}

TEST(ConfigTable, SingleValueAlwaysTerminated) {
  TempDir dir;
  const std::string path = dir.file("conf");
  WriteFile(path, "key abcdef\nempty\n");
  const std::string missing = dir.file("missing");
  // size counts the closing NUL, so "abcdef" with size 6 comes back as "abcde"; the default is cut
  // by the same rule.
  struct Case {
    const char *name;
    const std::string *file;
    const char *key;
    const char *def;
    int size;
    const char *want;
  } cases[] = {
      {"fits", &path, "key", "d", 16, "abcdef"},
      {"exactly size characters is cut", &path, "key", "d", 6, "abcde"},
      {"cut to size - 1", &path, "KEY", "d", 4, "abc"},
      {"size 1 gives empty", &path, "key", "d", 1, ""},
      {"absent key gives default", &path, "nope", "dflt", 16, "dflt"},
      {"empty value", &path, "empty", "d", 16, ""},
      {"missing file gives default", &missing, "key", "dflt", 16, "dflt"},
      {"default cut too", &missing, "key", "defaultvalue", 4, "def"},
      {"neither gives empty", &missing, "key", nullptr, 16, ""},
  };
  for (const Case &c : cases) {
    char buf[32];
    // A known filling shows both a missing terminator and a byte written past size.
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(GetSingleConfigValue(buf, c.size, c.file->c_str(), c.key, c.def), 0) << c.name;
    EXPECT_STREQ(buf, c.want) << c.name;
    // Nothing is written past the given size.
    for (int i = c.size; i < static_cast<int>(sizeof buf); ++i) ASSERT_EQ(buf[i], 'X') << c.name;
  }
  char untouched = 'X';
  // With size 0 there is no room even for the NUL, so nothing is written and the call still
  // returns 0.
  EXPECT_EQ(GetSingleConfigValue(&untouched, 0, path.c_str(), "key", nullptr), 0);
  EXPECT_EQ(untouched, 'X');
}

TEST(ConfigTable, SkipBlank) {
  // The literal is split because a hex escape takes every hex digit that follows, so \xff directly
  // before the a would read as one longer escape. The bytes skipped here are control characters,
  // blanks and values from 0x80 up.
  char text[] = "\x01 \t\x1f\x20\x80\xff" "a b";
  EXPECT_STREQ(SkipBlank(text), "a b");
  char none[] = "!x";
  EXPECT_EQ(SkipBlank(none), none);
  // The NUL must end the skipping although its value is below the space, or the scan would leave
  // the string.
  char blank[] = " \t";
  EXPECT_EQ(*SkipBlank(blank), '\0');
}

}  // namespace
