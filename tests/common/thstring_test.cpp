/*
 * Tests a string class that keeps a byte buffer and a separate length, covering comparison, buffer
 * access, joining, searching, in-place edits and copying. The global array new and delete are
 * replaced with malloc and free, so that setting one flag makes the next array allocation throw.
 * The last test uses this to check that a failed operation leaves the string unchanged. Most
 * contents are compared through the stored length, so bytes after an embedded NUL count too.
 */
#include "common/thstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {
// Set to make the next array new fail, as it does when memory runs out.
bool g_failNextArrayNew = false;
}  // namespace

// Replaces array new for the whole program, so any array allocation made while the flag is set
// takes the failure. The flag is cleared before the throw, which limits it to one allocation. A
// size of zero asks malloc for one byte, because malloc(0) may return null, which would be taken
// for a lack of memory.
void *operator new[](std::size_t n) {
  if (g_failNextArrayNew) {
    g_failNextArrayNew = false;
    throw std::bad_alloc();
  }
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too: the sanitizers replace them on their own, and their
// blocks would then reach the free() above.
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
  // Goes through the throwing form, so the flag works here as well; the exception must become null
  // because this function is noexcept.
  try {
    return operator new[](n);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// Takes len bytes instead of stopping at the first NUL.
std::string Text(const THString &s) { return std::string(s.data, static_cast<size_t>(s.len)); }

TEST(THString, NullAndEmptyCompare) {
  struct Case {
    const char *name;
    const char *init;
    const char *other;
    bool equal;
  } cases[] = {
      {"null string, null pointer", nullptr, nullptr, true},
      {"null string, empty text", nullptr, "", true},
      {"a, null pointer", "a", nullptr, false},
      {"a, a", "a", "a", true},
      {"a, ab", "a", "ab", false},
      {"ab, a", "ab", "a", false},
  };
  for (const auto &c : cases) {
    THString s(c.init);
    EXPECT_EQ(s == c.other, c.equal) << c.name;
    EXPECT_EQ(s != c.other, !c.equal) << c.name;
  }
  // Even a string built from nothing converts to a readable, NUL-terminated pointer.
  THString empty;
  EXPECT_EQ(empty.len, 0);
  ASSERT_NE(static_cast<const char *>(empty), nullptr);
  EXPECT_EQ(static_cast<const char *>(empty)[0], '\0');
}

TEST(THString, BufferProtocol) {
  THString s("abc");
  char *b = s.GetBuffer(10);
  // GetBuffer makes room but keeps both the length and the old text.
  EXPECT_EQ(s.len, 3);
  EXPECT_EQ(std::string(b, 3), "abc");
  std::strcpy(b, "xy");
  // With -1 the length is taken from the text up to its NUL: "xy" gives 2.
  s.ReleaseBuffer(-1);
  EXPECT_EQ(s.len, 2);
  EXPECT_EQ(Text(s), "xy");
  // A caller that forgets the NUL still cannot make the length run off.
  b = s.GetBuffer(4);
  std::memset(b, 'z', 4);
  s.ReleaseBuffer(-1);
  EXPECT_EQ(Text(s), "zzzz");

  // An explicit length can only grow the string: on "abc", 5 gives length 5, while 2 and -2 leave
  // it at 3. The NUL has to follow the new length.
  struct Case {
    const char *name;
    int n;
    int len;
  } cases[] = {{"longer", 5, 5}, {"shorter", 2, 3}, {"same", 3, 3}, {"other negative", -2, 3}};
  for (const auto &c : cases) {
    THString t("abc");
    t.ReleaseBuffer(c.n);
    EXPECT_EQ(t.len, c.len) << c.name;
    EXPECT_EQ(t.data[t.len], '\0') << c.name;
    EXPECT_EQ(std::string(t.data, 3), "abc") << c.name;
  }
  // Bytes written through GetBuffer survive a release with an explicit length.
  THString u("ab");
  // The length is still 2 while six bytes are written, so a release that copied only the old
  // length would lose "cdef".
  std::memcpy(u.GetBuffer(6), "abcdef", 6);
  u.ReleaseBuffer(6);
  EXPECT_EQ(Text(u), "abcdef");
}

TEST(THString, Concatenation) {
  THString s("ab"), t("cd");
  // The sum is a new heap object that the caller must delete.
  THString *st = s + t;
  EXPECT_EQ(Text(*st), "abcd");
  delete st;
  // Adding null or empty text still yields a separate object, so deleting the result never touches
  // s.
  for (const char *none : {static_cast<const char *>(nullptr), ""}) {
    THString *copy = s + none;
    EXPECT_NE(copy, &s);
    EXPECT_EQ(Text(*copy), "ab");
    delete copy;
    s += none;
    EXPECT_EQ(Text(s), "ab");
  }
  s += "x";
  s += 'y';
  EXPECT_EQ(Text(s), "abxy");
  // A NUL is appended like any other byte, taking the length from 4 to 5.
  s += '\0';
  EXPECT_EQ(s.len, 5);
  EXPECT_EQ(Text(s), std::string("abxy\0", 5));
}

TEST(THString, SearchAndSlices) {
  THString abc("abcab"), empty;
  EXPECT_EQ(abc.Find('b'), 1);
  EXPECT_EQ(abc.FindLast('b'), 4);
  EXPECT_EQ(abc.Find('z'), -1);
  EXPECT_EQ(empty.Find('a'), -1);
  EXPECT_EQ(empty.FindLast('a'), -1);
  EXPECT_EQ(empty.FindString(""), nullptr);
  EXPECT_EQ(abc.FindString(nullptr), nullptr);
  // The result points into the string's own buffer, here at offset 2.
  EXPECT_EQ(abc.FindString("ca"), abc.data + 2);

  // Counts are clamped to the text: -1 gives nothing and 99 gives all five bytes.
  struct Case {
    int n;
    const char *left, *right;
  } cases[] = {{-1, "", ""}, {0, "", ""}, {2, "ab", "ab"}, {5, "abcab", "abcab"}, {99, "abcab", "abcab"}};
  for (const auto &c : cases) {
    EXPECT_EQ(Text(abc.Left(c.n)), c.left) << c.n;
    EXPECT_EQ(Text(abc.Right(c.n)), c.right) << c.n;
  }
}

TEST(THString, InPlaceEdits) {
  // The range includes start and excludes end, so 1..3 turns "abcde" into "a**de". An end equal to
  // the length (1..4 on "abcd"), a negative start or an empty range changes nothing.
  struct MaskCase {
    const char *text;
    int start, end;
    const char *want;
  } masks[] = {
      {"abcde", 1, 3, "a**de"},  {"abcd", 1, 4, "abcd"}, {"abcd", -1, 2, "abcd"},
      {"abcd", 2, 2, "abcd"},    {"abcd", 0, 3, "***d"},  {"", 0, 1, ""},
  };
  for (const auto &m : masks) {
    THString s(m.text);
    s.Mask(m.start, m.end, '*');
    EXPECT_EQ(Text(s), m.want) << m.text << " " << m.start << ".." << m.end;
  }
  // The result is the length afterwards; a position past the end or below zero leaves the text
  // whole.
  struct TruncCase {
    int pos, result;
    const char *want;
  } truncs[] = {{2, 2, "ab"}, {9, 5, "abcde"}, {0, 0, ""}, {-1, 5, "abcde"}};
  for (const auto &t : truncs) {
    THString s("abcde");
    EXPECT_EQ(s.TruncateString(t.pos), t.result) << t.pos;
    EXPECT_EQ(Text(s), t.want) << t.pos;
  }
  THString s("aB1-b");
  EXPECT_EQ(Text(s.MakeUpper()), "AB1-B");
  EXPECT_EQ(Text(s.MakeLower()), "ab1-b");
  EXPECT_EQ(Text(s.ToUpperCase()), "AB1-B");
  s.Replace('B', 'x');
  EXPECT_EQ(Text(s), "Ax1-x");
  s.UIntToString(4294967295u);
  EXPECT_EQ(Text(s), "4294967295");
  // The smallest int is written as a subtraction because 2147483648 does not fit in an int.
  s.IntToString(-2147483647 - 1);
  EXPECT_EQ(Text(s), "-2147483648");
}

TEST(THString, CopiesAndItems) {
  THString a("abc");
  THString b(a);
  EXPECT_EQ(Text(b), "abc");
  EXPECT_NE(b.data, a.data);
  THString &self = b;
  // Assigning a string to itself must not free the buffer before its bytes are copied.
  b = self;
  EXPECT_EQ(Text(b), "abc");
  THString empty;
  b = empty;
  EXPECT_EQ(b.len, 0);
  EXPECT_EQ(b.data[0], '\0');
  unsigned char bytes[] = {'x', 0, 'y'};
  ITEM item{bytes, 3};
  a.CopyItem(&item);
  EXPECT_EQ(a.len, 3);
  EXPECT_EQ(Text(a), std::string("x\0y", 3));
  EXPECT_EQ(a.data[3], '\0');
}

// A failed allocation leaves every string as it was (and its buffer alive,
// which ASan would report otherwise).
TEST(THString, FailedAllocationKeepsTheOldContents) {
  THString other("replacement");
  unsigned char bytes[] = {'i', 't'};
  ITEM item{bytes, 2};
  // Every operation here has to request a new array, even IntToString(5), whose single digit would
  // fit the old buffer; otherwise nothing throws and the case fails. ReleaseBuffer(10) qualifies
  // because 10 exceeds the 8 bytes of "original".
  struct Case {
    const char *name;
    void (*op)(THString &, const THString &, const ITEM *);
  } cases[] = {
      {"assignment", [](THString &s, const THString &o, const ITEM *) { s = o; }},
      {"CopyItem", [](THString &s, const THString &, const ITEM *i) { s.CopyItem(i); }},
      {"append text", [](THString &s, const THString &, const ITEM *) { s += "more"; }},
      {"append byte", [](THString &s, const THString &, const ITEM *) { s += 'm'; }},
      {"GetBuffer", [](THString &s, const THString &, const ITEM *) { s.GetBuffer(100); }},
      {"ReleaseBuffer", [](THString &s, const THString &, const ITEM *) { s.ReleaseBuffer(10); }},
      {"IntToString", [](THString &s, const THString &, const ITEM *) { s.IntToString(5); }},
  };
  for (const auto &c : cases) {
    THString s("original");
    // Set only after s is built, so that the failure hits the operation and not the constructor.
    g_failNextArrayNew = true;
    EXPECT_THROW(c.op(s, other, &item), std::bad_alloc) << c.name;
    // Cleared again in case the operation allocated nothing, or the failure would strike a later
    // allocation.
    g_failNextArrayNew = false;
    EXPECT_EQ(Text(s), "original") << c.name;
    EXPECT_EQ(s.data[s.len], '\0') << c.name;
  }
}

}  // namespace
