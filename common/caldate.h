// Calendar dates to and from unsigned 32-bit seconds since 1970-01-01
// 00:00:00 UTC (Gregorian rules, no time zone), good to 2106-02-07 06:28:15.
#pragma once

#include "common/ttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  UINT4 month;   // 1-12
  UINT4 day;     // 1-31
  UINT4 year;    // 1970 or later
  UINT4 hour;    // 0-23
  UINT4 minute;  // 0-59
  UINT4 second;  // 0-59
} CALENDAR_TIME;

// Month lengths, common year then leap year; entry 0 of each row is 0.
extern const UINT4 DAY_TAB[2][13];

void DateToSeconds(UINT4 *seconds, const CALENDAR_TIME *time);
void SecondsToDate(CALENDAR_TIME *time, UINT4 seconds);
// Days in the first `months` months of the year (more than 12 counts as 12).
void DaysFromMonth(UINT4 months, UINT4 year, UINT4 *days);
// Days from 1970-01-01 to January 1st of the year.
void Days1970(UINT4 year, UINT4 *days);
void DayYear(UINT4 *year, UINT4 *dayOfYear, UINT4 seconds);
void MonthDay(UINT4 *month, UINT4 *day, UINT4 year, UINT4 dayOfYear);

#ifdef __cplusplus
}
#endif
