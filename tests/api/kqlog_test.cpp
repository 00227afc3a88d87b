/*
 * Checks how log lines are formed and routed, from direct LOCAL_LOG calls to KQ_LOG and the
 * toolkit's error reports. THKQ_SetDebugLog chooses the stream and, if one is given, the function
 * that KQ_LOG reaches through TH_KQ_LOG; the tests then read the text back from memory or from
 * CapturedLog. Toolkit reports take another path, through logCtx and LogError, straight to the
 * stream. The logging globals outlive each test, so the fixture puts them back afterwards.
 */
#include "source/kqlog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <cstdio>

#include "tests/api/logcapture.h"

namespace {

using thkq::test::CapturedLog;
using thkq::test::CaptureLog;
using thkq::test::MemStream;

class KqLog : public ::testing::Test {
 protected:
  void SetUp() override { CapturedLog().clear(); }
  void TearDown() override {
    // Assigned directly because THKQ_SetDebugLog keeps the current function when passed null, so
    // the call below resets only the stream.
    TH_KQ_LOG = LOCAL_LOG;
    THKQ_SetDebugLog(nullptr, nullptr);
    lastMorlaError = 0;
  }
};

TEST_F(KqLog, DefaultLineFormatAtEachLevel) {
  struct Case {
    int level;
    const char *name;  // null: nothing written
  } cases[] = {{0, "EMERGENCY"}, {1, "ALERT"},  {2, "CRITICAL"}, {3, "ERROR"},
               {4, "WARNING"},   {5, "NOTICE"}, {6, "INFO"},     {7, nullptr},
               {9, "DEBUG"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.level);
    MemStream out;
    THKQ_SetDebugLog(out.get(), nullptr);
    time_t before = time(nullptr);
    LOCAL_LOG(static_cast<TH_LOG_TYPE>(c.level), 42, "source/x.cpp", nullptr,
              "[Status: 0x%x] after %s() in %s().", 0xA005, "Step", "Routine");
    time_t after = time(nullptr);
    std::string text = out.Text();
    if (!c.name) {
      EXPECT_EQ(text, "");
      continue;
    }
    // [NAME][mm/dd/yyyy hh:mm:ss][pid/tid][path:line] message
    char name[16] = "", date[32] = "";
    unsigned pid = 0, tid = 0;
    int used = 0;
    // %n is not counted in the result, hence 4 conversions. It is stored only once the closing
    // bracket has matched, so used then marks where the path field starts.
    ASSERT_EQ(sscanf(text.c_str(), "[%15[A-Z]][%31[0-9/: ]][%u/%u]%n", name, date, &pid, &tid,
                     &used),
              4)
        << text;
    EXPECT_EQ(text.substr(static_cast<size_t>(used)),
              "[source/x.cpp:42] [Status: 0xa005] after Step() in Routine().\n");
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(pid, static_cast<unsigned>(getpid()));
    EXPECT_EQ(tid, static_cast<unsigned>(gettid()));
    struct tm parts = {};
    const char *end = strptime(date, "%m/%d/%Y %H:%M:%S", &parts);
    ASSERT_TRUE(end && *end == '\0') << date;
    // strptime also accepts single digits such as 1/2/2024; the length of 19 proves the zero
    // padding.
    EXPECT_EQ(strlen(date), 19u);
    // -1 lets mktime work out daylight saving time itself; the zero from the initialiser would
    // claim standard time and could move the result by an hour.
    parts.tm_isdst = -1;
    // Stamped between the two readings of the clock (whole seconds).
    const time_t stamped = mktime(&parts);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
  }
}

TEST_F(KqLog, NoStreamWritesNothingAnywhere) {
  MemStream out;
  THKQ_SetDebugLog(out.get(), nullptr);
  // The first stream stays open after being replaced, so a write that still went to it would show
  // up in out.
  THKQ_SetDebugLog(nullptr, nullptr);
  LOCAL_LOG(TH_LOG_ERROR, 1, "f", nullptr, "lost");
  EXPECT_EQ(LogError("decoding", 0, 266, logFile), 0);
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(lastMorlaError, 266) << "the code is kept even when nothing is written";
}

TEST_F(KqLog, SetDebugLogWithNullFunctionKeepsTheFunction) {
  THKQ_SetDebugLog(nullptr, CaptureLog);
  EXPECT_EQ(TH_KQ_LOG, CaptureLog);
  MemStream out;
  THKQ_SetDebugLog(out.get(), nullptr);
  EXPECT_EQ(TH_KQ_LOG, CaptureLog);
  EXPECT_EQ(logFile, out.get());
  // KQ_LOG must stay on the very next line: even a comment put between the two makes the line
  // check fail.
  int here = __LINE__ + 1;
  KQ_LOG(TH_LOG_NOTICE, "n=%d", 5);
  ASSERT_EQ(CapturedLog().size(), 1u);
  const auto &got = CapturedLog()[0];
  EXPECT_EQ(got.level, TH_LOG_NOTICE);
  EXPECT_EQ(got.line, here);
  EXPECT_NE(got.path.find("kqlog_test.cpp"), std::string::npos);
  EXPECT_TRUE(got.reservedNull);
  EXPECT_EQ(got.text, "n=5");
  EXPECT_EQ(out.Text(), "") << "a replaced function leaves the stream to the caller";
}

TEST_F(KqLog, LongMessageIsCutAtTheBufferEndOnACharacterBoundary) {
  // The shifts move the cut through each position within a three-byte character. With a 49-byte
  // prefix, shift 0 leaves 2047 - 2039 = 8 bytes, room for two whole characters and a total of
  // 2045; shift 2 leaves 6 and fills all 2047.
  for (size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    MemStream out;
    THKQ_SetDebugLog(out.get(), nullptr);
    // ASCII padding, then three-byte characters (U+20AC) past the end.
    std::string message(1990 + shift, 'a');
    for (int i = 0; i < 100; ++i) message += "\xE2\x82\xAC";
    LOCAL_LOG(TH_LOG_ERROR, 7, "p.cpp", nullptr, "%s", message.c_str());
    std::string text = out.Text();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();
    EXPECT_LE(text.size(), 2047u);
    EXPECT_GE(text.size(), 2045u);
    size_t euros = text.size() - text.find("\xE2\x82\xAC");
    EXPECT_EQ(euros % 3, 0u) << "no half character at the end";
    // The first "] " ends the prefix, as its earlier brackets touch one another and the date has
    // no bracket.
    EXPECT_TRUE(message.starts_with(text.substr(text.find("] ") + 2)));
  }
}

TEST_F(KqLog, ToolkitPromotionReportsThroughTheLogStream) {
  MemStream out;
  THKQ_SetDebugLog(out.get(), CaptureLog);
  EXPECT_EQ(logCtx.userData, out.get());
  EXPECT_EQ(logCtx.ReportError, LogError);
  // The first code, 266 (0x10A), is what gets logged and kept in lastMorlaError; the caller
  // receives the second, 296.
  EXPECT_EQ(PromoteError("reading certificate", 266, 296, &logCtx), 296);
  // A warning in this context writes nothing, while the same code under "checking CRL" does.
  EXPECT_EQ(WarningIgnoreError("selecting CRL", 298, &logCtx), 0);
  EXPECT_EQ(WarningIgnoreError("checking CRL", 298, &logCtx), 0);
  EXPECT_EQ(out.Text(), "ERROR: 010A while reading certificate\nWARNING: 012A while checking CRL\n");
  EXPECT_EQ(lastMorlaError, 266);
  EXPECT_TRUE(CapturedLog().empty()) << "toolkit reports bypass the log function";

  THKQ_SetDebugLog(nullptr, nullptr);
  EXPECT_EQ(logCtx.userData, nullptr);
  EXPECT_EQ(PromoteError("decoding", 274, 296, &logCtx), 296);
  EXPECT_EQ(out.Text(), "ERROR: 010A while reading certificate\nWARNING: 012A while checking CRL\n");
  EXPECT_EQ(lastMorlaError, 274);
}

TEST_F(KqLog, ToolkitErrorReports) {
  struct Case {
    const char *context;
    int warning, status;
    const char *line;  // what the stream receives
    int lastError;     // lastMorlaError afterwards (starts at 11)
  } cases[] = {
      {"selecting CRL", 1, 298, "", 11},
      {"selecting CRL", 0, 298, "ERROR: 012A while selecting CRL\n", 298},
      {"verifying chain", 1, 300, "WARNING: 012C while verifying chain\n", 11},
      {"decoding", 0, 0xA, "ERROR: 000A while decoding\n", 0xA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.context);
    // Reset for each row, since warnings leave the old value and an earlier row's error would
    // otherwise carry over.
    lastMorlaError = 11;
    MemStream out;
    LogError(c.context, c.warning, c.status, out.get());
    EXPECT_EQ(out.Text(), c.line);
    EXPECT_EQ(lastMorlaError, c.lastError);
  }
}

}  // namespace
