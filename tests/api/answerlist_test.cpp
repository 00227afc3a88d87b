// The answer list of a decoded CA answer: its fixed entries in order, the
// failure code as hex, and the regInfo text split into URL-decoded pairs.
#include "source/answerlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/webform.h"
#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/support/failmalloc.h"

namespace thkq::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries Read(const THKQ_NAME *list) {
  Entries out;
  for (; list && list->name; ++list) out.emplace_back(list->name, list->value);
  return out;
}

class AnswerList : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
  }
  void TearDown() override { THKQ_SetDebugLog(nullptr, LOCAL_LOG); }

  // inBlock: the text lies in a T_malloc block (bytes before and after it)
  // that the list may take; *taken says whether it did.
  int Build(int pkiStatus, UINT4 failInfo, const char *certOrCRL, const std::string &regInfo,
            Entries *out, bool inBlock = false, bool *tookBlock = nullptr, size_t after = 16) {
    static const char *const kStatus[] = {"Response_Success", "Response_Pending",
                                          "Response_Failure"};
    CERTREP_ATTRIBUTES attrs{};
    attrs.operation = "CertRep";
    attrs.messageStatus = kStatus[pkiStatus];
    attrs.pkiStatus = pkiStatus;
    attrs.failInfo = failInfo;
    std::string bytes = regInfo;  // exactly the text's bytes: no NUL after it
    char *taken = nullptr;        // the list takes its certOrCRL text
    if (certOrCRL && CopyString(certOrCRL, &taken) != 0) return -1;
    CERTREP_TEXTS texts{&attrs, "8a0b", "0102", taken,
                        {reinterpret_cast<unsigned char *>(bytes.data()),
                         static_cast<unsigned>(bytes.size())},
                        nullptr};
    ITEM block = {};
    if (inBlock) {
      const size_t size = 8 + bytes.size() + after;
      block = {T_malloc(static_cast<unsigned>(size)), static_cast<unsigned>(size)};
      if (!block.data) {
        T_free(reinterpret_cast<POINTER>(taken));
        return -1;
      }
      std::memset(block.data, '&', size);
      std::memcpy(block.data + 8, bytes.data(), bytes.size());
      texts.regInfo.data = block.data + 8;
      texts.block = &block;
    }
    THKQ_NAME *list = nullptr;
    int status = BuildCertRepList(&list, &texts);
    *out = Read(list);
    THKQ_FreeName(&list);
    if (tookBlock) *tookBlock = inBlock && !block.data;
    T_free(block.data);
    return status;
  }
};

TEST_F(AnswerList, FixedEntriesInOrder) {
  const Entries head{{"operation", "CertRep"},
                     {"messageStatus", "Response_Success"},
                     {"transaction_id", "8a0b"},
                     {"nonce", "0102"}};
  Entries got;
  ASSERT_EQ(Build(0, 0, "MIIB", "", &got), 0);
  Entries want = head;
  want.emplace_back("certOrCRL", "MIIB");
  EXPECT_EQ(got, want);

  ASSERT_EQ(Build(1, 0, nullptr, "", &got), 0);
  want = head;
  want[1].second = "Response_Pending";
  want.emplace_back("error_status", "");  // pending: present and empty
  EXPECT_EQ(got, want);

  ASSERT_EQ(Build(2, 0x19, nullptr, "", &got), 0);
  want[1].second = "Response_Failure";
  want.back().second = "19";
  EXPECT_EQ(got, want);

  ASSERT_EQ(Build(2, 0x7f010203, nullptr, "", &got), 0);
  EXPECT_EQ(got.back(), (std::pair<std::string, std::string>{"error_status", "7f010203"}));
}

TEST_F(AnswerList, SplitsRegInfo) {
  struct Case {
    const char *name;
    std::string regInfo;
    int status;
    Entries pairs;
  } cases[] = {
      {"as the RA writes it", "common_name=Jo+Doe%00&mail_email=jo%40x.test%00&",
       0, {{"common_name", "Jo Doe"}, {"mail_email", "jo@x.test"}}},
      {"two ampersands between pairs", "a=1&&b=2", 0, {{"a", "1"}, {"b", "2"}}},
      {"escaped names and values", "x%26y=%3D%26%2B&", 0, {{"x&y", "=&+"}}},
      {"empty value", "empty=%00&", 0, {{"empty", ""}}},
      {"equals sign in the value", "k=a=b", 0, {{"k", "a=b"}}},
      {"plain pairs beside escaped ones", "plain=text&b=x%41y%00z&c=+", 0,
       {{"plain", "text"}, {"b", "xAy"}, {"c", " "}}},
      {"text ends at its NUL", std::string("a=1&\0b=2&", 9), 0, {{"a", "1"}}},
      {"second piece without equals sign", "a=1&broken&c=3", THKQ_E_ANSWER_ATTRIBUTE,
       {{"a", "1"}}},
      {"escape cut short", "a=1&b=%4", THKQ_E_ANSWER_ATTRIBUTE, {{"a", "1"}}},
      {"only ampersands", "&&&", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    Entries got;
    EXPECT_EQ(Build(0, 0, nullptr, c.regInfo, &got), c.status);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(Entries(got.begin() + 4, got.end()), c.pairs);
    bool logged = !CapturedLog().empty() &&
                  CapturedLog().back().text ==
                      "[Status: 0xa00d] Error while parsing regInfo data in response";
    EXPECT_EQ(logged, c.status != 0);
  }
}

// A large value decoded where it lies and taking the text's block gives the
// list the copies give, its pairs in order, escapes and all; a value whose
// NUL would fall past the block is copied.
TEST_F(AnswerList, LargeValueTakesTheBlock) {
  const std::string x(70000, 'x'), y(80000, 'y');
  std::string escaped;
  for (int i = 0; i < 30000; ++i) escaped += "%41+";
  struct Case {
    const char *name;
    std::string regInfo;
    int status;
    bool taken;
    size_t after = 16;
  } cases[] = {
      {"plain value last", "a=1&big=" + x, 0, true},
      {"escaped value in the middle", "a=1&big=" + escaped + "&c=3", 0, true},
      {"the larger of two taken", "p=" + x + "&q=" + y + "&r=1", 0, true},
      {"decoded NUL ends it", "big=" + x + "%00rest&c=3", 0, true},
      {"bad escape in it", "a=1&big=" + x + "%4g&c=3", THKQ_E_ANSWER_ATTRIBUTE, false},
      {"bad escape before it", "a=%4g&big=" + x, THKQ_E_ANSWER_ATTRIBUTE, false},
      {"broken piece after it", "a=1&big=" + x + "&broken&c=3", THKQ_E_ANSWER_ATTRIBUTE, true},
      {"bad escape in its name", "a=1&b%4g=" + x, THKQ_E_ANSWER_ATTRIBUTE, false},
      {"value ending at the block's end", "a=1&big=" + x, 0, false, 0},
      {"small values", "a=1&b=2", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Entries copied, inBlock;
    const int copiedStatus = Build(0, 0, "MIIB", c.regInfo, &copied);
    bool taken = false;
    EXPECT_EQ(Build(0, 0, "MIIB", c.regInfo, &inBlock, true, &taken, c.after), c.status);
    EXPECT_EQ(copiedStatus, c.status);
    EXPECT_EQ(inBlock, copied);
    EXPECT_EQ(taken, c.taken);
  }
}

// Out of memory at any step gives no list at all, never a list cut short as
// if a piece had been malformed; nothing leaks (the sanitizer build checks),
// the certOrCRL text handed over included.
TEST_F(AnswerList, OutOfMemoryGivesNoListAtAnyStep) {
  const std::string regInfo = "common_name=Jo+Doe%00&plain=text&x%26y=%3D";
  Entries whole;
  ASSERT_EQ(Build(2, 0x19, "MIIB", regInfo, &whole), 0);
  ASSERT_EQ(whole.size(), 9u);
  int run = 0;
  MallocFailureRuns runs = RunUnderEachMallocFailure([&] {
    ++run;
    Entries got;
    int status = Build(2, 0x19, "MIIB", regInfo, &got);
    if (status == 0) {
      EXPECT_EQ(got, whole) << "allocation " << run;
    } else {
      EXPECT_TRUE(got.empty()) << "allocation " << run;
    }
    return status;
  });
  for (int status : runs.failed) EXPECT_TRUE(status == THKQ_E_INTERNAL || status == -1) << status;
  EXPECT_EQ(runs.completed, 0);
  EXPECT_GT(runs.failed.size(), 15u);

  // The same with a large value taking the block.
  const std::string large = regInfo + "&big=" + std::string(70000, 'v') + "%21&z=1";
  ASSERT_EQ(Build(2, 0x19, "MIIB", large, &whole, true), 0);
  ASSERT_EQ(whole.size(), 11u);
  runs = RunUnderEachMallocFailure([&] {
    Entries got;
    int status = Build(2, 0x19, "MIIB", large, &got, true);
    if (status == 0) {
      EXPECT_EQ(got, whole);
    } else {
      EXPECT_TRUE(got.empty());
    }
    return status;
  });
  for (int status : runs.failed) EXPECT_TRUE(status == THKQ_E_INTERNAL || status == -1) << status;
  EXPECT_EQ(runs.completed, 0);
}

}  // namespace
}  // namespace thkq::test
