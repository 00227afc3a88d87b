// Web-form dates: month/day/year texts to seconds since 1970 and back.
#include <cstdio>

#include "common/caldate.h"
#include "common/webform.h"
#include "common/wfdict.h"

namespace {

// Reads the answer off DaysFromMonth's count for month 12 instead of repeating the leap-year rule.
bool IsLeapYear(int year) {
  UINT4 days = 0;
  DaysFromMonth(12, static_cast<UINT4>(year), &days);
  return days == 366;
}

// Dates whose midnight has a 32-bit second count: 1970-01-01 to 2106-02-07.
bool InRange(int month, int day, int year) {
  // The month must be checked before the next line uses it as an index into DAY_TAB.
  if (month < 1 || month > 12 || year < 1970 || year > 2106) return false;
  if (day < 1 || static_cast<UINT4>(day) > DAY_TAB[IsLeapYear(year) ? 1 : 0][month]) return false;
  // The largest 32-bit second count falls during 2106-02-07, so that day's midnight is the last
  // one that fits.
  return year < 2106 || month == 1 || (month == 2 && day <= 7);
}

}  // namespace

int IsValidDate(const char *text, unsigned *seconds) {
  int month = 0;
  int day = 0;
  int year = 0;
  if (!text || std::sscanf(text, "%d/%d/%d", &month, &day, &year) != 3) return 0;
  // 69 becomes 2069 and 70 becomes 1970; a three-digit year stays as it is and fails InRange.
  if (year >= 0 && year < 100) year += year < 70 ? 2000 : 1900;
  if (!InRange(month, day, year)) return 0;
  CALENDAR_TIME t = {static_cast<UINT4>(month), static_cast<UINT4>(day), static_cast<UINT4>(year),
                     0, 0, 0};
  UINT4 s = 0;
  DateToSeconds(&s, &t);
  *seconds = s;
  return 1;
}

int GetDateRange(const char *from, const char *to, unsigned *fromSeconds, unsigned *toSeconds,
                 int allowEmpty) {
  bool noFrom = !from || !*from;
  bool noTo = !to || !*to;
  // Only two empty ends mean the whole 32-bit range; a single empty end fails IsValidDate below.
  if (allowEmpty && noFrom && noTo) {
    *fromSeconds = 0;
    *toSeconds = 0xFFFFFFFFu;
    return 0;
  }
  unsigned f = 0;
  unsigned t = 0;
  if (!IsValidDate(from, &f) || !IsValidDate(to, &t)) return WF_E_DATE;
  // Equal dates are refused too. The outputs are set after both checks, so an error leaves them
  // untouched.
  if (f >= t) return WF_E_DATE_ORDER;
  *fromSeconds = f;
  *toSeconds = t;
  return 0;
}

int ConvertGMTToDate(const THString &seconds, THString &text) {
  unsigned value = 0;
  // An error returns before text is touched.
  if (int rc = GetValidUnsignedNumber(seconds, &value)) return rc;
  CALENDAR_TIME t;
  SecondsToDate(&t, value);
  char date[40];
  std::snprintf(date, sizeof date, "%u/%u/%u", t.month, t.day, t.year);
  text += date;
  return 0;
}
