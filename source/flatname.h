// A whole name/value list as one flat buffer and back, for byte channels.
// Format, numbers 16-bit little-endian: count, then per entry the name's
// length and bytes, the value's length and bytes (no NULs).
#pragma once

#include "include/thkq.h"

// A new T_malloc'd buffer and its length, or null when memory runs out or the
// list does not fit the format (a null value, more than 65535 entries, a
// name or value over 65535 bytes) or an unsigned length (4 GiB and more
// in all). A null list is empty.
unsigned char *THKQ_FlattenNamesAlloc(const THKQ_NAME *list, unsigned int *flatLen);

// A new list (array and texts from T_malloc, freed by THKQ_FreeName), or null
// when memory runs out or the buffer is not exactly one well-formed list:
// every length is checked against the bytes left, trailing bytes and NULs
// inside a text are refused.
THKQ_NAME *THKQ_ResurrectNamesAlloc(const unsigned char *buffer, unsigned int len);
