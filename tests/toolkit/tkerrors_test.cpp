/*
 * Tests how error codes are reported to a callback and turned into the code a caller returns.
 * Collect records each report in a global list, which the fixture clears before each test and
 * passes on through its ERROR_CTX. The tests check two things separately: the code that is
 * returned, and the reports made on the way. The last test runs the conversion from kit codes to
 * toolkit codes alone, through a table.
 */
#include "toolkit/objects/tkerrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Report {
  std::string context;
  int warning;
  int code;
  void *user;
  // Needed for EXPECT_EQ on whole vectors, which checks the number and order of the reports as
  // well as their fields.
  bool operator==(const Report &o) const {
    return context == o.context && warning == o.warning && code == o.code && user == o.user;
  }
};

std::vector<Report> g_reports;

int Collect(const char *context, int warning, int code, void *user) {
  g_reports.push_back({context, warning, code, user});
  // A value that no test expects, so it would be noticed if the callback's result reached the
  // caller.
  return 12345;  // ignored
}

class Errors : public ::testing::Test {
 protected:
  void SetUp() override { g_reports.clear(); }
  int user_ = 0;
  ERROR_CTX ctx_ = {Collect, &user_, 0};
};

TEST_F(Errors, PromoteReportsContextAndAnswersCallerCode) {
  // The report carries the original code, 266, while the caller gets the replacement, 296. With 0
  // as the original code, the report shows 0.
  EXPECT_EQ(PromoteError("decoding name", 266, 296, &ctx_), 296);
  EXPECT_EQ(PromoteError("fresh error", 0, 274, &ctx_), 274);
  EXPECT_EQ(g_reports, (std::vector<Report>{{"decoding name", 0, 266, &user_},
                                            {"fresh error", 0, 0, &user_}}));
}

TEST_F(Errors, PromotePassesUnpromotableCodesSilently) {
  // These codes come back unchanged whatever replacement is asked for, so a caller still sees, for
  // instance, out of memory (256) or cancel (267).
  for (int code : {256, 267, 275, 283, 348})
    EXPECT_EQ(PromoteError("ctx", code, 274, &ctx_), code) << code;
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(Errors, PromoteSameCodeIsNotReportedTwice) {
  EXPECT_EQ(PromoteError("ctx", 269, 269, &ctx_), 269);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(Errors, NullContextOrCallbackStillGivesCodes) {
  EXPECT_EQ(PromoteError("ctx", 266, 269, nullptr), 269);
  ERROR_CTX silent = {nullptr, &user_, 0};
  EXPECT_EQ(PromoteError("ctx", 266, 269, &silent), 269);
  // Ignoring the error doesn't depend on having someone to report it to.
  EXPECT_EQ(WarningIgnoreError("ctx", 298, nullptr), 0);
  EXPECT_EQ(PromoteBSAFE2Error("ctx", 524, 269, nullptr), 269);
}

TEST_F(Errors, WarningIgnoreGoesOnWithAWarning) {
  EXPECT_EQ(WarningIgnoreError("looking up root", 298, &ctx_), 0);
  EXPECT_EQ(g_reports, (std::vector<Report>{{"looking up root", 1, 298, &user_}}));
  // Cleared by hand because SetUp runs only once per test, and the loop must be shown to add
  // nothing.
  g_reports.clear();
  for (int code : {256, 267, 275, 283, 348}) EXPECT_EQ(WarningIgnoreError("x", code, &ctx_), code);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(Errors, PromoteKitCodesConvertsFirst) {
  // The kit code 540 is converted to 291 first and reported as such; the caller then gets 257.
  // Conversion must come before the pass-through test, since 518 is recognised only once it has
  // become 256.
  EXPECT_EQ(PromoteBSAFE2Error("signing", 540, 257, &ctx_), 257);
  EXPECT_EQ(PromoteBSAFE2Error("signing", 518, 257, &ctx_), 256) << "memory passes through";
  EXPECT_EQ(PromoteBSAFE2Error("signing", 519, 257, &ctx_), 267) << "cancel passes through";
  EXPECT_EQ(g_reports, (std::vector<Report>{{"signing", 0, 291, &user_}}));
}

TEST(ConvertKitCodes, Table) {
  const struct {
    int kit, toolkit;
  } table[] = {
      {514, 290}, {515, 290}, {516, 290}, {517, 290}, {530, 290}, {532, 290}, {518, 256},
      {519, 267}, {520, 274}, {521, 281}, {522, 282}, {523, 283}, {524, 266}, {525, 286},
      {529, 455}, {533, 295}, {535, 300}, {536, 301}, {537, 303}, {538, 315}, {539, 315},
      {540, 291}, {546, 419}, {766, 435},
      // Toolkit codes stay; anything else is an unexpected failure.
      {256, 256}, {300, 300}, {511, 511}, {0, 274}, {541, 274}, {542, 274}, {255, 274},
      {512, 274}, {764, 274}, {-1, 274}, {1281, 274},
  };
  // The rows include both edges of the toolkit's own range: 256 and 511 stay, while 255 and 512
  // become 274. Success isn't passed through either: 0 becomes 274, so this should be called only
  // after a failure.
  for (const auto &row : table) EXPECT_EQ(ConvertBSAFE2Error(row.kit), row.toolkit) << row.kit;
}

}  // namespace
