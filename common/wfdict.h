// Web-form readers over THString and TDictionary values.
#pragma once

#include "common/tdict.h"
#include "common/thstring.h"

// Splits text at any of the delimiter characters when it holds delimiters
// as a substring; otherwise the whole text is the one part. parts is array
// new (delete[] it); null with count 0 when no token is left. 0 or 0x3A01.
int ParseStringAlloc(THString **parts, int *count, const THString &delimiters,
                     const THString &text);
// The text value of name: 0, 0x3A0E absent, 0x3A00 an array, 0x306D no
// memory.
int GetStringFromDictAlloc(TDictionary *dictionary, const THString &name, THString &value);
// 0, 0x306D for a null or empty item, 0x3A00 unless it is text.
int GetStringFromTItemAlloc(TItem *item, THString &value);
// flags from "STATUS_FLAGS" (integer item, or decimal text); 1 when found.
int GetStatusFlags(TDictionary *dictionary, int *flags);
// Appends month/day/year of decimal seconds since 1970: 0, or 0x1013 when
// seconds is not a number.
int ConvertGMTToDate(const THString &seconds, THString &text);
