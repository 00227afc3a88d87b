// ASN.1 string types: per-type repertoire checks (each also counts the
// characters), the tag tables that select them, and UTF-8/BMP conversions.
#pragma once

#include "common/ttypes.h"

// 1 when the contents are valid for the type (and *count, when given, is the
// number of characters), else 0.
typedef int (*STRING_CHECKER)(unsigned int *count, const unsigned char *contents,
                              unsigned int len);

struct TAG_STRING_VALIDATOR {
  int tag;
  STRING_CHECKER checker;
};

int T_IsPrintableString(unsigned int *count, const unsigned char *contents, unsigned int len);
int T_IsT61String(unsigned int *count, const unsigned char *contents, unsigned int len);
int T_IsIA5String(unsigned int *count, const unsigned char *contents, unsigned int len);
int T_IsUniversalString(unsigned int *count, const unsigned char *contents, unsigned int len);
int T_IsVisibleString(unsigned int *count, const unsigned char *contents, unsigned int len);
int T_IsBMPString(unsigned int *count, const unsigned char *contents, unsigned int len);
int T_IsUTF8String(unsigned int *count, const unsigned char *contents, unsigned int len);
int IsValidUnicodeChar(UINT4 codePoint);

extern const TAG_STRING_VALIDATOR TAG_STRING_VALIDATING_TABLE[];
enum { TAG_STRING_VALIDATING_COUNT = 7 };
extern const TAG_STRING_VALIDATOR VALID_DIRECTORY_STRING_TABLE[];
enum { VALID_DIRECTORY_STRING_COUNT = 5 };
extern const int DIRECTORY_STRING_PROMOTE_LIST[];
enum { DIRECTORY_STRING_PROMOTE_LIST_SIZE = 4 };
extern const unsigned char PRINTABLE_STRING_TABLE[16];
extern const unsigned char VisibleBit[16];

// The checker for a tag in a table, or null.
STRING_CHECKER FindStringChecker(const TAG_STRING_VALIDATOR *table, unsigned int rows, int tag);

// Promote-list tags other than currentTag, in list order (caller frees with
// T_free). The OID is not used. 256 on memory failure.
int DefaultNamePromoteAlloc(int **list, unsigned int *count, const unsigned char *oid,
                            unsigned int oidLen, int currentTag);

// Conversions: 274 invalid input, 256 memory; no block is left on failure.
int T_UTF8ToBMPAlloc(unsigned int *count, unsigned char **data, unsigned int *len,
                     const unsigned char *utf8, unsigned int utf8Len);
int T_BMPToUTF8Alloc(unsigned int *count, unsigned char **data, unsigned int *len,
                     const unsigned char *bmp, unsigned int bmpLen);
// Latin-1 to UTF-8: 274 empty input, 304 null outputs, 256 memory.
int T_StringToUTF8EncodingAlloc(unsigned char **data, unsigned int *len,
                                const unsigned char *latin1, unsigned int latin1Len);
