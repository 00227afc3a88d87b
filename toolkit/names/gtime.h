// GeneralizedTime held as a GTIME record: the text codec, the comparison and
// the element handlers of templates that carry a GeneralizedTime.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"

// Seven fields in this order, then the number of fraction digits. fraction
// holds the digits after the point as one integer; fractionDigits says how
// many there were (.05 is {5, 2}, .5 is {5, 1}), so that a decoded time
// formats back to the same text and compares by value. fractionDigits 0 with
// a non-zero fraction means as many digits as the fraction's decimal form
// has. An all-zero record means no time is set.
typedef struct GTIME {
  UINT2 year;
  UINT2 month;
  UINT2 day;
  UINT2 hour;
  UINT2 minute;
  UINT2 second;
  UINT2 fraction;
  UINT2 fractionDigits;
} GTIME;

// Longest text: 14 digits, ".", 5 fraction digits, "Z".
enum { GTIME_TEXT_MAX = 21 };

// Parses GeneralizedTime text ("YYYYMMDDHHMM[SS[.f{1,5}]]Z"); 304 when it
// breaks the rules or a field is out of range.
int GTimeToTime(GTIME *out, const unsigned char *text, unsigned int len);
// Formats into text (at least GTIME_TEXT_MAX bytes, not NUL-terminated);
// 304 for a record whose fields are out of range.
int TimeToGTime(unsigned char *text, unsigned int *len, const GTIME *time);
// 1 when a is later, -1 when earlier, 0 when equal (fractions by value).
int CompareGeneralizedTimes(const GTIME *a, const GTIME *b);
// 1 when no field is set.
int IsEmptyGTime(const GTIME *time);

// GTIME <-> seconds since 1970 (the fraction is dropped, and is 0 on the
// way back). A time outside 1970-01-01 00:00:00 .. 2106-02-07 06:28:15 or a
// field out of range gives 274.
int GeneralizedTimeToTime(UINT4 *seconds, const GTIME *time);
int TimeToGeneralizedTime(GTIME *time, UINT4 seconds);

// Element handlers; the slot value is a GTIME.
int BERGetGeneralizedTime(ASN_DECODE_RECORD *record, void *time);
int BERSetGeneralizedTime(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *time);

// One GeneralizedTime, slot 1 = GTIME.
extern const ASN_TEMPLATE GENERALIZED_TIME_TEMPLATE[];

// GeneralizedTime-valued attributes of an attributes object (any OID).
#include "toolkit/names/attrs.h"

// The single value, decoded once and cached; an all-zero time gives 263
// (*time is still set).
int GetGeneralizedTimeAttribute(GTIME **time, AttributesObject obj, const unsigned char *oid,
                                unsigned int oidLen, ERROR_CTX *ctx);
// Replaces the type's values by the one time; an all-zero time gives 263.
int SetGeneralizedTimeAttribute(AttributesObject obj, const GTIME *time,
                                const unsigned char *oid, unsigned int oidLen, ERROR_CTX *ctx);
