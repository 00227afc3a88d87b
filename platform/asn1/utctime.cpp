// UTCTime <-> 32-bit seconds since 1970 (X.680 47.3; RFC 5280 4.1.2.5.1 for
// the century).
#include <cstdint>

#include "platform/asn1/asn1.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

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

constexpr int64_t kLast = 2524607999;  // 2049-12-31 23:59:59 UTC

}  // namespace

// YYMMDDhhmm[ss] then Z or +hhmm/-hhmm.
extern "C" int OldBERGetUTCTime(ASN_DECODE_RECORD *rec, void *seconds) {
  const unsigned char *p = rec->contents.data;
  const unsigned n = rec->contents.len;
  if ((rec->identifier & 0x20) || n < 11) return ASN_E_BAD_ENCODING;
  unsigned f[6] = {0, 0, 0, 0, 0, 0};
  unsigned pos = 0, count = 0;
  while (count < 6 && pos + 1 < n && p[pos] >= '0' && p[pos] <= '9') {
    if (!TwoDigits(p + pos, &f[count])) return ASN_E_BAD_ENCODING;
    pos += 2;
    count++;
  }
  if (count < 5) return ASN_E_BAD_ENCODING;
  int64_t offset = 0;
  if (pos < n && p[pos] == 'Z') {
    pos++;
  } else if (pos + 5 <= n && (p[pos] == '+' || p[pos] == '-')) {
    unsigned oh, om;
    if (!TwoDigits(p + pos + 1, &oh) || !TwoDigits(p + pos + 3, &om) || oh > 23 || om > 59)
      return ASN_E_BAD_ENCODING;
    offset = static_cast<int64_t>(oh * 60 + om) * 60 * (p[pos] == '+' ? 1 : -1);
    pos += 5;
  } else {
    return ASN_E_BAD_ENCODING;
  }
  if (pos != n) return ASN_E_BAD_ENCODING;
  const int64_t year = f[0] >= 50 ? 1900 + f[0] : 2000 + f[0];
  if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > DaysInMonth(year, f[1]) || f[3] > 23 ||
      f[4] > 59 || f[5] > 59)
    return ASN_E_BAD_ENCODING;
  const int64_t t =
      DaysFromCivil(year, f[1], f[2]) * 86400 + f[3] * 3600 + f[4] * 60 + f[5] - offset;
  if (t < 0 || t > kLast) return ASN_E_BAD_ENCODING;
  *static_cast<UINT4 *>(seconds) = static_cast<UINT4>(t);
  return 0;
}

extern "C" int OldBERSetUTCTime(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *seconds) {
  const int64_t t = *static_cast<const UINT4 *>(seconds);
  if (t > kLast) return ASN_E_BAD_ARGUMENT;
  int64_t y;
  unsigned m, d;
  CivilFromDays(t / 86400, &y, &m, &d);
  const unsigned secs = static_cast<unsigned>(t % 86400);
  const unsigned v[6] = {
      static_cast<unsigned>(y % 100), m, d, secs / 3600, secs / 60 % 60, secs % 60};
  unsigned char text[13];
  for (int i = 0; i < 6; i++) {
    text[2 * i] = static_cast<unsigned char>('0' + v[i] / 10);
    text[2 * i + 1] = static_cast<unsigned char>('0' + v[i] % 10);
  }
  text[12] = 'Z';
  return cryptoC_ASN_AddElement(ctx, tag, text, sizeof text);
}
