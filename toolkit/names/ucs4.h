// UniversalString (UCS-4, big-endian) <-> UTF-8, for printable names.
#pragma once

#include "common/ttypes.h"

// Both give a T_malloc block the caller frees; 274 for input that is not
// whole, valid Unicode scalar values; 256 memory.
int UniversalToUTF8Alloc(unsigned char **data, unsigned int *len, const unsigned char *ucs4,
                         unsigned int ucs4Len);
int UTF8ToUniversalAlloc(unsigned char **data, unsigned int *len, const unsigned char *utf8,
                         unsigned int utf8Len);
