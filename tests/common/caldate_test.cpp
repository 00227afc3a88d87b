/*
 * Checks the conversion between a UINT4 count of seconds since 1970 and a CALENDAR_TIME in both
 * directions. Known dates pin single values, a sweep compares the unsigned 32-bit range day by day
 * with the C library, and the rest covers the year 2100 and the helpers that count days by month
 * and year. The tests share no state, so their order does not matter.
 */
#include "common/caldate.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

struct Known {
  const char *name;
  CALENDAR_TIME t;  // month, day, year, hour, minute, second
  UINT4 seconds;
};

TEST(CalDate, KnownValuesBothWays) {
  const Known cases[] = {
      {"epoch", {1, 1, 1970, 0, 0, 0}, 0},
      {"leap day noon", {2, 29, 2000, 12, 0, 0}, 951825600u},
      {"past 2^31", {1, 19, 2038, 3, 14, 8}, 2147483648u},
      {"end of a leap day", {2, 29, 2000, 23, 59, 59}, 951868799u},
      {"after a leap day", {3, 1, 2000, 0, 0, 0}, 951868800u},
      {"last second", {2, 7, 2106, 6, 28, 15}, 4294967295u},
  };
  for (const auto &c : cases) {
    // Starts at 1 so that the epoch case, which expects 0, fails if DateToSeconds leaves its
    // output unwritten.
    UINT4 s = 1;
    DateToSeconds(&s, &c.t);
    EXPECT_EQ(s, c.seconds) << c.name;
    CALENDAR_TIME back{};
    SecondsToDate(&back, c.seconds);
    EXPECT_EQ(back.year, c.t.year) << c.name;
    EXPECT_EQ(back.month, c.t.month) << c.name;
    EXPECT_EQ(back.day, c.t.day) << c.name;
    EXPECT_EQ(back.hour, c.t.hour) << c.name;
    EXPECT_EQ(back.minute, c.t.minute) << c.name;
    EXPECT_EQ(back.second, c.t.second) << c.name;
  }
}

// Every day from 1970-01-01 to the last one of the range, at its first and
// last second, against the C library's timegm and gmtime_r.
TEST(CalDate, EveryDayAgainstTimegm) {
  // The 64-bit type lets start step past last and end the loop; a UINT4 would wrap to a small
  // number and run on.
  const long long last = 4294967295LL;
  int days = 0;
  for (long long start = 0; start <= last; start += 86400, ++days) {
    // The third sample is 12:34:56 (45296 seconds). On the final day, which starts at 4294944000
    // and ends at 06:28:15, it lies past the range and is skipped, while the second sample is cut
    // to last.
    for (long long s : {start, start + 86399 <= last ? start + 86399 : last, start + 45296}) {
      if (s > last) continue;
      time_t tt = static_cast<time_t>(s);
      tm g{};
      ASSERT_NE(gmtime_r(&tt, &g), nullptr);
      CALENDAR_TIME c{};
      SecondsToDate(&c, static_cast<UINT4>(s));
      ASSERT_EQ(c.year, static_cast<UINT4>(g.tm_year + 1900)) << s;
      ASSERT_EQ(c.month, static_cast<UINT4>(g.tm_mon + 1)) << s;
      ASSERT_EQ(c.day, static_cast<UINT4>(g.tm_mday)) << s;
      ASSERT_EQ(c.hour, static_cast<UINT4>(g.tm_hour)) << s;
      ASSERT_EQ(c.minute, static_cast<UINT4>(g.tm_min)) << s;
      ASSERT_EQ(c.second, static_cast<UINT4>(g.tm_sec)) << s;
      UINT4 ours = 0;
      DateToSeconds(&ours, &c);
      ASSERT_EQ(static_cast<long long>(ours), static_cast<long long>(timegm(&g))) << s;
      ASSERT_EQ(static_cast<long long>(ours), s);
    }
  }
  EXPECT_EQ(days, 49711);
}

TEST(CalDate, CenturyRules) {
  // 2100 is a common year, 2000 a leap year.
  CALENDAR_TIME feb28{2, 28, 2100, 0, 0, 0}, mar1{3, 1, 2100, 0, 0, 0};
  UINT4 a = 0, b = 0;
  DateToSeconds(&a, &feb28);
  DateToSeconds(&b, &mar1);
  EXPECT_EQ(b - a, 86400u);
  CALENDAR_TIME t{};
  SecondsToDate(&t, a + 86400);
  EXPECT_EQ(t.month, 3u);
  EXPECT_EQ(t.day, 1u);
}

struct MonthCase {
  UINT4 months, year, days;
};

TEST(CalDate, DaysFromMonthStaysInTheTable) {
  // Month counts above 12 give the whole year's days, so 0xFFFFFFFF yields 366 for 2000.
  const MonthCase cases[] = {
      {0, 2001, 0},   {1, 2000, 31},   {2, 2000, 60},  {2, 2001, 59},
      {12, 2000, 366}, {12, 2100, 365}, {13, 2001, 365}, {0xFFFFFFFFu, 2000, 366},
  };
  for (const auto &c : cases) {
    UINT4 d = 1;
    DaysFromMonth(c.months, c.year, &d);
    EXPECT_EQ(d, c.days) << c.months << " " << c.year;
  }
  UINT4 d = 0;
  Days1970(1970, &d);
  EXPECT_EQ(d, 0u);
  // The extra day is 29 February 1972.
  Days1970(1973, &d);
  EXPECT_EQ(d, 365u * 3 + 1);
}

}  // namespace
