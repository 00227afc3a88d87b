/*
 * Turns a typed month/day/year into a count of seconds and makes a short file name from free text.
 * The date check settles the century and then the ranges before DateToSeconds runs, because the
 * month and the leap flag index DAY_TAB.
 */
#include "common/formcheck.h"

#include <cstdio>
#include <cstring>

#include "common/caldate.h"

namespace {

inline bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

extern "C" {

int IsValidDate(const char *text, unsigned *seconds) {
  int month = 0, day = 0, year = 0;
  if (!text || std::sscanf(text, "%d/%d/%d", &month, &day, &year) != 3) return 0;
  if (year >= 0 && year < 100) year += year < 70 ? 2000 : 1900;
  // Out-of-range fields would index past the month table or wrap the count.
  if (month < 1 || month > 12 || year < 1970 || year > 2106) return 0;
  if (day < 1 || static_cast<UINT4>(day) > DAY_TAB[IsLeap(year)][month]) return 0;
  // February 7, 2106 starts at second 4294944000, and 32 bits run out at 06:28:15 that day, so the
  // 8th would wrap.
  if (year == 2106 && (month > 2 || (month == 2 && day > 7))) return 0;
  CALENDAR_TIME t{static_cast<UINT4>(month), static_cast<UINT4>(day), static_cast<UINT4>(year), 0, 0, 0};
  UINT4 s = 0;
  DateToSeconds(&s, &t);
  *seconds = s;
  return 1;
}

int IsDOSFileNameChar(const char *c) {
  return (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9');
}

char *MakeFileNameFromStringAndExtension(char *name, const char *text, const char *extension) {
  int n = 0;
  // n counts kept characters, not read ones: "My file #1" gives "Myfile1".
  for (const char *p = text; p && *p && n < 8; ++p)
    if (IsDOSFileNameChar(p)) name[n++] = *p;
  if (n == 0) {
    std::memcpy(name, "default", 7);
    n = 7;
  }
  for (int i = 0; extension && i < 4 && extension[i]; ++i) name[n++] = extension[i];
  name[n] = '\0';
  return name;
}

}  // extern "C"
