#include "source/names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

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

  list = static_cast<THKQ_NAME *>(calloc(3, sizeof(THKQ_NAME)));
  list[0] = {strdup("a"), strdup("1")};
  list[1] = {strdup("b"), nullptr};  // null values are allowed
  THKQ_FreeName(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(Names, MakeReturnBuildsTheEncoderAnswer) {
  THKQ_NAME *answer = nullptr;
  ASSERT_EQ(MakeReturn(&answer, strdup("MIIB"), strdup("0a0b"), strdup("ff")), 0);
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
  EXPECT_EQ(MakeReturn(&answer, strdup("MIIB"), nullptr, strdup("ff")), THKQ_E_INTERNAL);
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

}  // namespace
