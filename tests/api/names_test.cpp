#include "source/names.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/tmem.h"
#include "common/webform.h"
#include "tests/support/failmalloc.h"

namespace {

// A T_malloc copy, as the library's own texts are.
char *Copy(const char *text) {
  char *c = nullptr;
  EXPECT_EQ(CopyString(text, &c), 0);
  return c;
}

THKQ_NAME Entry(const char *name, const char *value) {
  return {const_cast<char *>(name), const_cast<char *>(value)};
}

TEST(Names, FindEntryTakesTheFirstExactMatch) {
  THKQ_NAME list[] = {Entry("csr", "one"), Entry("CSR", "upper"), Entry("csr", "two"),
                      Entry(nullptr, nullptr)};
  struct Case {
    const char *key;
    int found;
    const char *value;
  } cases[] = {{"csr", 1, "one"}, {"CSR", 1, "upper"}, {"cs", 0, "untouched"}, {"csr ", 0, "untouched"}};
  for (const auto &c : cases) {
    std::string value = "untouched";
    EXPECT_EQ(FindEntry(list, c.key, value), c.found) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
  }
}

TEST(Names, EmptyAndNullListsFindNothing) {
  THKQ_NAME empty[] = {Entry(nullptr, "ignored"), Entry("csr", "after the end")};
  std::string value = "kept";
  EXPECT_EQ(FindEntry(empty, "csr", value), 0);
  EXPECT_EQ(FindEntry(nullptr, "csr", value), 0);
  EXPECT_EQ(value, "kept");
}

TEST(Names, FreeNameNullsTheCallersPointer) {
  THKQ_FreeName(nullptr);
  THKQ_NAME *list = nullptr;
  THKQ_FreeName(&list);
  EXPECT_EQ(list, nullptr);

  list = reinterpret_cast<THKQ_NAME *>(T_malloc(3 * sizeof(THKQ_NAME)));
  list[0] = {Copy("a"), Copy("1")};
  list[1] = {Copy("b"), nullptr};  // null values are allowed
  list[2] = {nullptr, nullptr};
  THKQ_FreeName(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(Names, MakeReturnBuildsTheEncoderAnswer) {
  THKQ_NAME *answer = nullptr;
  ASSERT_EQ(MakeReturn(&answer, Copy("MIIB"), Copy("0a0b"), Copy("ff")), 0);
  ASSERT_NE(answer, nullptr);
  const char *want[3][2] = {{"csr", "MIIB"}, {"transaction_id", "0a0b"}, {"nonce", "ff"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(answer[i].name, want[i][0]);
    EXPECT_STREQ(answer[i].value, want[i][1]);
  }
  EXPECT_EQ(answer[3].name, nullptr);
  EXPECT_EQ(answer[3].value, nullptr);
  THKQ_FreeName(&answer);
}

TEST(Names, MakeReturnWithAFailedValueFreesEverything) {
  THKQ_NAME *answer = reinterpret_cast<THKQ_NAME *>(1);
  // A value whose allocation failed arrives as null; the other two are freed
  // (the sanitizer build would report a leak otherwise).
  EXPECT_EQ(MakeReturn(&answer, Copy("MIIB"), nullptr, Copy("ff")), THKQ_E_INTERNAL);
  EXPECT_EQ(answer, nullptr);
}

TEST(Names, NewNameListCopiesTheTexts) {
  char value[] = "v";
  const char *const pairs[2][2] = {{"operation", "x"}, {"k", value}};
  THKQ_NAME *list = NewNameList(pairs, 2);
  ASSERT_NE(list, nullptr);
  value[0] = 'w';
  EXPECT_STREQ(list[1].value, "v");
  EXPECT_EQ(list[2].name, nullptr);
  THKQ_FreeName(&list);
}

// Lists come from T_malloc: out of memory at any step gives no list and
// leaks nothing (the sanitizer build checks); the texts handed to MakeReturn
// are freed all the same.
TEST(Names, OutOfMemoryAtAnyStepGivesNoList) {
  const char *const pairs[2][2] = {{"operation", "x"}, {"k", "v"}};
  auto built = thkq::test::RunUnderEachMallocFailure([&] {
    THKQ_NAME *list = NewNameList(pairs, 2);
    bool made = list != nullptr;
    THKQ_FreeName(&list);
    return made ? 0 : 1;
  });
  EXPECT_EQ(built.failed, std::vector<int>(5, 1));  // the list and four texts
  EXPECT_EQ(built.completed, 0);

  // A text whose copy failed arrives as null, as the encoders hand it on.
  auto copyOrNull = [](const char *text) {
    char *c = nullptr;
    CopyString(text, &c);
    return c;
  };
  auto returned = thkq::test::RunUnderEachMallocFailure([&] {
    THKQ_NAME *answer = nullptr;
    int rc = MakeReturn(&answer, copyOrNull("MIIB"), copyOrNull("0a0b"), copyOrNull("ff"));
    if (rc == 0 && (!answer || !answer[2].value || std::strcmp(answer[2].value, "ff") != 0)) rc = -1;
    if (rc != 0 && answer) rc = -2;
    THKQ_FreeName(&answer);
    return rc;
  });
  for (int rc : returned.failed) EXPECT_EQ(rc, THKQ_E_INTERNAL);
  EXPECT_EQ(returned.failed.size(), 7u);  // three texts, the list, three names
  EXPECT_EQ(returned.completed, 0);
}

}  // namespace
