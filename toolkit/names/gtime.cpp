// GeneralizedTime text <-> GTIME (X.690 11.7: "Z" always, no trailing zeros
// in the fraction).
#include "toolkit/names/gtime.h"

#include "common/caldate.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// Converts GTIME records to and from GeneralizedTime text and 32-bit seconds, compares them, and
// plugs the text codec into ASN.1 templates. Parsing and formatting both go through FieldsInRange,
// so a record with an impossible date is neither produced nor written. The element handlers are
// thin wrappers around GTimeToTime and TimeToGTime. A refused input returns before the output is
// written, and no state is kept between calls.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Works on raw bytes, so both must already be known to be digits; GTimeToTime checks the whole
// text before its first call here.
unsigned TwoDigits(const unsigned char *p) { return (p[0] - '0') * 10u + (p[1] - '0'); }

bool IsLeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month indexes the table and must be 1 to 12. FieldsInRange tests it before asking for the day
// limit, and that order has to stay.
unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29u : kDays[month - 1];
}

bool FieldsInRange(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second) {
  if (year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  return hour <= 23 && minute <= 59 && second <= 59;
}

unsigned DecimalDigits(unsigned v) {
  unsigned n = 1;
  while (v >= 10) {
    v /= 10;
    n++;
  }
  return n;
}

// Width of the fraction as written: {5, 0} counts as one digit and {5, 2} as two. A zero fraction
// with no digit count has width 0.
unsigned Digits(const GTIME *t) {
  return t->fractionDigits ? t->fractionDigits : (t->fraction ? DecimalDigits(t->fraction) : 0);
}

// The fraction scaled to five digits, so .5 and .50000 compare equal.
unsigned long ScaledFraction(const GTIME *t) {
  // .05 is {5, 2}, and three multiplications give 5000; .5 is {5, 1}, and four give 50000.
  unsigned long v = t->fraction;
  for (unsigned d = Digits(t); d < 5; d++) v *= 10;
  return v;
}

// Within what 32-bit seconds since 1970 hold.
bool InSecondsRange(const GTIME *t) {
  if (t->year < 1970 || t->year > 2106) return false;
  if (t->year < 2106) return true;
  // The moment in 2106 at which the seconds reach 4294967295. The first field that differs
  // decides: 2106-02-06 23:59:59 passes on its day, although its hour is above 6.
  const unsigned last[5] = {2, 7, 6, 28, 15};
  const unsigned fields[5] = {t->month, t->day, t->hour, t->minute, t->second};
  for (unsigned i = 0; i < 5; i++) {
    if (fields[i] != last[i]) return fields[i] < last[i];
  }
  return true;
}

}  // namespace

int GeneralizedTimeToTime(UINT4 *seconds, const GTIME *time) {
  if (!seconds || !time) return TK_NULL_ARGUMENT;
  if (!FieldsInRange(time->year, time->month, time->day, time->hour, time->minute, time->second) ||
      !InSecondsRange(time)) {
    return TK_BAD_ARGUMENT;
  }
  const CALENDAR_TIME date = {time->month, time->day,    time->year,
                              time->hour,  time->minute, time->second};
  DateToSeconds(seconds, &date);
  return 0;
}

int TimeToGeneralizedTime(GTIME *time, UINT4 seconds) {
  if (!time) return TK_NULL_ARGUMENT;
  CALENDAR_TIME date;
  SecondsToDate(&date, seconds);
  *time = GTIME{static_cast<UINT2>(date.year), static_cast<UINT2>(date.month),
                static_cast<UINT2>(date.day),  static_cast<UINT2>(date.hour),
                static_cast<UINT2>(date.minute), static_cast<UINT2>(date.second), 0, 0};
  return 0;
}

int GTimeToTime(GTIME *out, const unsigned char *text, unsigned int len) {
  if (!out || !text) return TK_NULL_ARGUMENT;
  // Twelve digits and Z make 13 bytes, and seconds bring it to 15. A length of 14 would leave half
  // a seconds field.
  if (len < 13 || len > GTIME_TEXT_MAX || len == 14 || text[len - 1] != 'Z')
    return TK_NULL_ARGUMENT;
  if (len > 15) {
    // The byte before Z may not be 0, which refuses trailing zeros, nor the point itself, which
    // refuses an empty fraction as in 20240101120000.Z.
    if (text[14] != '.' || text[len - 2] == '0' || text[len - 2] == '.') return TK_NULL_ARGUMENT;
  }
  for (unsigned i = 0; i + 1 < len; i++) {
    // Offset 14 is the point, checked above. A text without a fraction ends before the loop gets
    // there.
    if (i == 14) continue;
    if (!IsDigit(text[i])) return TK_NULL_ARGUMENT;
  }
  GTIME t{};
  t.year = static_cast<UINT2>(TwoDigits(text) * 100 + TwoDigits(text + 2));
  t.month = static_cast<UINT2>(TwoDigits(text + 4));
  t.day = static_cast<UINT2>(TwoDigits(text + 6));
  t.hour = static_cast<UINT2>(TwoDigits(text + 8));
  t.minute = static_cast<UINT2>(TwoDigits(text + 10));
  if (len > 13) t.second = static_cast<UINT2>(TwoDigits(text + 12));
  if (!FieldsInRange(t.year, t.month, t.day, t.hour, t.minute, t.second)) return TK_NULL_ARGUMENT;
  unsigned long fraction = 0;
  for (unsigned i = 15; i + 1 < len; i++) fraction = fraction * 10 + (text[i] - '0');
  // Five digits may exceed the 16-bit field: refused rather than truncated.
  if (fraction > 0xFFFF) return TK_NULL_ARGUMENT;
  t.fraction = static_cast<UINT2>(fraction);
  // The 14 digits, the point and Z take 16 bytes, so a 19-byte text has three fraction digits:
  // .005 is stored as {5, 3}.
  t.fractionDigits = static_cast<UINT2>(len > 15 ? len - 16 : 0);
  *out = t;
  return 0;
}

int TimeToGTime(unsigned char *text, unsigned int *len, const GTIME *time) {
  if (!text || !len || !time) return TK_NULL_ARGUMENT;
  if (!FieldsInRange(time->year, time->month, time->day, time->hour, time->minute, time->second))
    return TK_NULL_ARGUMENT;
  unsigned digits = Digits(time);
  // The fraction must fit its stated width: {50, 1} is refused, since 50 needs two digits.
  if (digits > 5 || (time->fraction && DecimalDigits(time->fraction) > digits))
    return TK_NULL_ARGUMENT;
  const unsigned fields[6] = {time->year, time->month, time->day,
                              time->hour, time->minute, time->second};
  unsigned n = 0;
  text[n++] = static_cast<unsigned char>('0' + fields[0] / 1000);
  text[n++] = static_cast<unsigned char>('0' + fields[0] / 100 % 10);
  // The first two digits of the year are already out, so each pass writes exactly two digits, the
  // first one finishing the year.
  for (unsigned i = 0; i < 6; i++) {
    unsigned v = i == 0 ? fields[0] % 100 : fields[i];
    text[n++] = static_cast<unsigned char>('0' + v / 10);
    text[n++] = static_cast<unsigned char>('0' + v % 10);
  }
  if (time->fraction) {
    unsigned char buf[5];
    unsigned v = time->fraction;
    // Filled from the right, so a short number gets its leading zeros: {5, 2} becomes 05.
    for (unsigned i = digits; i-- > 0;) {
      buf[i] = static_cast<unsigned char>('0' + v % 10);
      v /= 10;
    }
    while (digits > 0 && buf[digits - 1] == '0') digits--;  // DER: no trailing zeros
    text[n++] = '.';
    for (unsigned i = 0; i < digits; i++) text[n++] = buf[i];
  }
  text[n++] = 'Z';
  *len = n;
  return 0;
}

// The fields run from most to least significant, so the first difference decides. Ranges are not
// checked, and both pointers must be valid.
int CompareGeneralizedTimes(const GTIME *a, const GTIME *b) {
  const unsigned long fa[7] = {a->year, a->month, a->day, a->hour, a->minute, a->second,
                               ScaledFraction(a)};
  const unsigned long fb[7] = {b->year, b->month, b->day, b->hour, b->minute, b->second,
                               ScaledFraction(b)};
  for (unsigned i = 0; i < 7; i++) {
    if (fa[i] != fb[i]) return fa[i] > fb[i] ? 1 : -1;
  }
  return 0;
}

int IsEmptyGTime(const GTIME *t) {
  return !(t->year | t->month | t->day | t->hour | t->minute | t->second | t->fraction);
}

int BERGetGeneralizedTime(ASN_DECODE_RECORD *record, void *time) {
  if (record->identifier & 0x20) return TK_BAD_ENCODING;  // segmented BER string
  return GTimeToTime(static_cast<GTIME *>(time), record->contents.data, record->contents.len);
}

int BERSetGeneralizedTime(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *time) {
  unsigned char text[GTIME_TEXT_MAX];
  unsigned int len = 0;
  if (int rc = TimeToGTime(text, &len, static_cast<const GTIME *>(time))) return rc;
  return cryptoC_ASN_AddElement(ctx, tag, text, len);
}

const ASN_TEMPLATE GENERALIZED_TIME_TEMPLATE[] = {
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, 1,
     nullptr},                                                         // GeneralizedTime
};
