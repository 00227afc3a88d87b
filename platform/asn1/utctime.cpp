// UTCTime and the X.509 Time choice <-> 32-bit seconds since 1970 (X.680
// 46, 47.3; RFC 5280 4.1.2.5 for the century and the choice).
#include <cstdint>

#include "platform/asn1/asn1.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the year's end.
  y -= m <= 2;
  // Floor division into 400-year eras; the - 399 makes negative years round down instead of toward
  // zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 0, 31, 61
  // and so on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
  // 1970-01-01, era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same eras and March-based years.
void CivilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On an era's last day, 146096, this is 145999 /
  // 365 = 399, where a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp is 0 for March, so 10 and 11 are January and February, which belong to the next civil year.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// m must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return (m == 2 && leap) ? 29 : kDays[m - 1];
}

bool TwoDigits(const unsigned char *p, unsigned *v) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
  *v = (p[0] - '0') * 10u + (p[1] - '0');
  return true;
}

// The last second that a two-digit year can express under the 50 to 99 rule.
constexpr int64_t kLast = 2524607999;  // 2049-12-31 23:59:59 UTC
// The largest value a UINT4 holds.
constexpr int64_t kLastHeld = 0xFFFFFFFF;  // 2106-02-07 06:28:15 UTC

// UTCTime (YYMMDDhhmm[ss], years 50..99 are 19YY) or GeneralizedTime
// (YYYYMMDDhhmm[ss[.fraction]]), then Z or +hhmm/-hhmm: seconds since 1970,
// which may lie before it or past 32 bits. A fraction is dropped.
int ParseTime(const unsigned char *p, unsigned n, bool generalized, int64_t *out) {
  unsigned pos = 0;
  int64_t year;
  unsigned century = 0, yy = 0;
  if (generalized) {
    if (n < 4 || !TwoDigits(p, &century) || !TwoDigits(p + 2, &yy)) return ASN_E_BAD_ENCODING;
    year = century * 100 + yy;
    pos = 4;
  } else {
    if (n < 2 || !TwoDigits(p, &yy)) return ASN_E_BAD_ENCODING;
    year = yy >= 50 ? 1900 + yy : 2000 + yy;
    pos = 2;
  }
  unsigned f[5] = {0, 0, 0, 0, 0};  // month, day, hour, minute, second
  unsigned count = 0;
  // Takes digit pairs until the zone, a fraction mark or five fields. "9912312359Z" stops after
  // four, so the seconds stay 0.
  while (count < 5 && pos + 1 < n && p[pos] >= '0' && p[pos] <= '9') {
    if (!TwoDigits(p + pos, &f[count])) return ASN_E_BAD_ENCODING;
    pos += 2;
    count++;
  }
  // Only the seconds may be left out.
  if (count < 4) return ASN_E_BAD_ENCODING;
  // A fraction is accepted only after seconds and needs at least one digit.
  if (generalized && count == 5 && pos < n && (p[pos] == '.' || p[pos] == ',')) {
    const unsigned start = ++pos;
    while (pos < n && p[pos] >= '0' && p[pos] <= '9') pos++;
    if (pos == start) return ASN_E_BAD_ENCODING;
  }
  int64_t offset = 0;
  if (pos < n && p[pos] == 'Z') {
    pos++;
  } else if (pos + 5 <= n && (p[pos] == '+' || p[pos] == '-')) {
    unsigned oh, om;
    if (!TwoDigits(p + pos + 1, &oh) || !TwoDigits(p + pos + 3, &om) || oh > 23 || om > 59)
      return ASN_E_BAD_ENCODING;
    // The offset is how far local time runs ahead of UTC, so it is subtracted below: 12:00 at
    // +0100 is 11:00 UTC.
    offset = static_cast<int64_t>(oh * 60 + om) * 60 * (p[pos] == '+' ? 1 : -1);
    pos += 5;
  } else {
    return ASN_E_BAD_ENCODING;
  }
  if (pos != n) return ASN_E_BAD_ENCODING;
  // The month is checked before DaysInMonth uses it as an index. Second 60 is refused.
  if (f[0] < 1 || f[0] > 12 || f[1] < 1 || f[1] > DaysInMonth(year, f[0]) || f[2] > 23 ||
      f[3] > 59 || f[4] > 59)
    return ASN_E_BAD_ENCODING;
  *out = DaysFromCivil(year, f[0], f[1]) * 86400 + f[2] * 3600 + f[3] * 60 + f[4] - offset;
  return 0;
}

// YYMMDDhhmmssZ (UTCTime) or YYYYMMDDhhmmssZ into text; its length.
unsigned FormatTime(unsigned char *text, int64_t t, bool generalized) {
  // t must not be negative, because / and % round toward zero; both callers pass a widened UINT4.
  int64_t y;
  unsigned m, d;
  CivilFromDays(t / 86400, &y, &m, &d);
  const unsigned secs = static_cast<unsigned>(t % 86400);
  const unsigned v[7] = {static_cast<unsigned>(y / 100), static_cast<unsigned>(y % 100), m, d,
                         secs / 3600, secs / 60 % 60, secs % 60};
  unsigned len = 0;
  // UTCTime skips the century pair. The text is 13 or 15 octets long, which fits the callers' 16.
  for (unsigned i = generalized ? 0 : 1; i < 7; i++) {
    text[len++] = static_cast<unsigned char>('0' + v[i] / 10);
    text[len++] = static_cast<unsigned char>('0' + v[i] % 10);
  }
  text[len++] = 'Z';
  return len;
}

}  // namespace

extern "C" int OldBERGetUTCTime(ASN_DECODE_RECORD *rec, void *seconds) {
  if (rec->identifier & 0x20) return ASN_E_BAD_ENCODING;
  int64_t t = 0;
  if (int rc = ParseTime(rec->contents.data, rec->contents.len, false, &t)) return rc;
  // UTCTime reaches back to 1950, but the result is unsigned, so times before 1970 are an error
  // here.
  if (t < 0 || t > kLast) return ASN_E_BAD_ENCODING;
  *static_cast<UINT4 *>(seconds) = static_cast<UINT4>(t);
  return 0;
}

extern "C" int OldBERSetUTCTime(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *seconds) {
  const int64_t t = *static_cast<const UINT4 *>(seconds);
  if (t > kLast) return ASN_E_BAD_ARGUMENT;
  unsigned char text[16];
  return cryptoC_ASN_AddElement(ctx, tag, text, FormatTime(text, t, false));
}

// Takes either form of the choice. Unlike OldBERGetUTCTime it clamps what a UINT4 cannot hold:
// 1960 becomes 0, and 99991231235959Z becomes 0xFFFFFFFF.
extern "C" int cryptoC_ASN_GetTime(ASN_DECODE_RECORD *rec, void *seconds) {
  const unsigned id = rec->identifier;
  if (id != 0x17 && id != 0x18) return ASN_E_BAD_ENCODING;
  int64_t t = 0;
  if (int rc = ParseTime(rec->contents.data, rec->contents.len, id == 0x18, &t)) return rc;
  *static_cast<UINT4 *>(seconds) =
      static_cast<UINT4>(t < 0 ? 0 : t > kLastHeld ? kLastHeld : t);
  return 0;
}

// The value and not the template's tag picks the form: UTCTime through 2049, GeneralizedTime from
// 2050 on.
extern "C" int cryptoC_ASN_SetTime(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *seconds) {
  const int64_t t = *static_cast<const UINT4 *>(seconds);
  const bool generalized = t > kLast;
  unsigned char text[16];
  return cryptoC_ASN_AddElement(ctx, generalized ? 0x18 : 0x17, text,
                                FormatTime(text, t, generalized));
}
