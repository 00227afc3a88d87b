// Hexadecimal converters, the token scrambler built on them, and a debugging
// hex dump.
#pragma once

#include "common/rtcodes.h"
#include "common/ttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lower-case hex of the bytes in a new T_malloc text; an empty input gives
// null and 0. 0 or RT_TK_NO_MEMORY.
int Bin2HascAlloc(char **result, ITEM *bytes);
// Bytes of a hex text, two digits a byte (an odd last digit is a byte of its
// own), in a new T_malloc buffer. 0, RT_TK_NO_MEMORY, or RT_BAD_NUMBER: then
// the result keeps its buffer and full length for the caller to free.
int Hasc2BinAlloc(ITEM *result, const char *hex);

// The same; an empty input gives an empty text.
int CGIBin2HascAlloc(char **result, ITEM *bytes);
// text length / 2 bytes; a pair that is not hex gives 0, an odd last digit is
// dropped. 0 or RT_TK_NO_MEMORY.
int CGIHasc2BinAlloc(ITEM *result, const char *hex);

// XOR with the key's first ten bytes, cyclically, then hex. Not encryption:
// it only keeps a value from being read at a glance. The key must hold at
// least ten bytes. Results come from T_malloc; null when memory runs out.
char *EncryptToken(const char *text, const char *key);
char *DecryptToken(const char *hex, const char *key);

void DisplayHex(const char *label, const unsigned char *bytes, int count);

// Value of one hexadecimal digit of either case, or -1 for any other character.
int HexDigitValue(char c);

#ifdef __cplusplus
}
#endif
