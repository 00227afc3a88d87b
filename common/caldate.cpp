/*
 * Converts between calendar fields and a 32-bit count of seconds, in unsigned arithmetic
 * throughout and with no shared state beyond the constant month table. Going in, DateToSeconds
 * adds the days of the elapsed years and months to the time of day. Going out, SecondsToDate has
 * DayYear find the year first, because MonthDay needs it to choose the row of month lengths.
 */
#include "common/caldate.h"

namespace {

constexpr UINT4 kDay = 86400;
constexpr UINT4 kCommonYear = 365 * kDay;

inline int IsLeap(UINT4 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Leap years from year 1 to y.
inline UINT4 LeapsThrough(UINT4 y) { return y / 4 - y / 100 + y / 400; }

}  // namespace

extern "C" {

const UINT4 DAY_TAB[2][13] = {
    {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

void DaysFromMonth(UINT4 months, UINT4 year, UINT4 *days) {
  // A month of 0 or 13+ upstream must not walk off the table.
  if (months > 12) months = 12;
  UINT4 d = 0;
  for (UINT4 m = 1; m <= months; ++m) d += DAY_TAB[0][m];
  if (IsLeap(year) && months > 1) ++d;
  *days = d;
}

void Days1970(UINT4 year, UINT4 *days) {
  const UINT4 leaps = year > 1971 ? LeapsThrough(year - 1) - LeapsThrough(1970) : 0;
  *days = year * 365 - 719050 + leaps;
}

void DateToSeconds(UINT4 *seconds, const CALENDAR_TIME *t) {
  UINT4 before = 0, since1970 = 0;
  DaysFromMonth(t->month - 1, t->year, &before);
  Days1970(t->year, &since1970);
  *seconds = (t->day - 1) * kDay + t->hour * 3600 + t->minute * 60 + t->second +
             before * kDay + since1970 * kDay;
}

void DayYear(UINT4 *year, UINT4 *dayOfYear, UINT4 seconds) {
  const UINT4 whole = seconds / kCommonYear;
  UINT4 y = 1970, leaps = 0;
  for (; y - 1970 < whole; ++y) leaps += IsLeap(y);
  UINT4 r = seconds % kCommonYear;
  const UINT4 extra = leaps * kDay;
  // The leap days of the years passed exceed the remainder, so the date lies one year back. 1095
  // days after the start give y 1973, r 0 and one leap day; stepping back yields 1972, day 366.
  if (r < extra) {
    --y;
    r = r + kCommonYear - extra + (IsLeap(y) ? kDay : 0);
  } else {
    r -= extra;
  }
  *year = y;
  *dayOfYear = r / kDay + 1;
}

void MonthDay(UINT4 *month, UINT4 *day, UINT4 year, UINT4 dayOfYear) {
  const UINT4 *row = DAY_TAB[IsLeap(year)];
  // Day 60 ends as February 29 in a leap year and as March 1 in a common one.
  UINT4 m = 1;
  while (m < 12 && dayOfYear > row[m]) dayOfYear -= row[m++];
  *month = m;
  *day = dayOfYear;
}

void SecondsToDate(CALENDAR_TIME *t, UINT4 seconds) {
  UINT4 dayOfYear = 0;
  DayYear(&t->year, &dayOfYear, seconds);
  MonthDay(&t->month, &t->day, t->year, dayOfYear);
  t->hour = seconds % kDay / 3600;
  t->minute = seconds % 3600 / 60;
  t->second = seconds % 60;
}

}  // extern "C"
