// Routines for programs that serve enrollment web forms: reading form data,
// tokens, field checks, file names, object identifiers and neutralising the
// HTML and script users type into form fields. Plain C-callable functions;
// the ones over THString and TDictionary are in wfdict.h.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "common/formentry.h"
#include "common/ttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  WF_E_DATE = 0x1008,         // invalid date
  WF_E_DATE_ORDER = 0x1009,   // date range out of order
  WF_E_COUNTRY = 0x1010,      // country code not two characters
  WF_E_NUMBER = 0x1013,       // not a number
  WF_E_OID = 0x3049,          // invalid object identifier
  WF_E_TYPE = 0x3A00,         // wrong item type
  WF_E_MEMORY = 0x3A01,       // no memory
  WF_E_NOT_FOUND = 0x3A0E,    // name not in the dictionary
  WF_E_NO_VALUE = 0x306D,     // no value (or no memory while copying one)
  WF_E_TK_MEMORY = 256,       // no memory (toolkit code)
};

// Event-handler attribute names, ended by an empty name.
extern const char *const eventList[];
// Form fields whose values are never kept, ended by null.
extern const char *blockInputList[];

// --- Text and tokens. Buffers take their size; longer text is cut to fit.
void EliminateTrailingBlanks(char *text);
// Skips white space, copies up to the first delimiters[0] (or the end) into
// token (at most tokenSize - 1 bytes, then a NUL), trims it, steps over the
// delimiter and following white space. Null for a null or empty text.
const char *GetToken(const char *text, char *token, size_t tokenSize, const char *delimiters);
// As GetToken, but a delimiter inside double quotes does not end the token.
const char *GetTokenIgnoreQuotes(const char *text, char *token, size_t tokenSize,
                                 const char *delimiters);
// T_malloc copies of at most maxValues tokens of 1,023 bytes at most.
// 0, or 0x3A01 when a copy fails (count then includes that token).
int GetMultiPartValue(const char *text, const char *delimiters, char **values, int maxValues,
                      int *count);
int CopyString(const char *text, char **copy);
// A T_malloc copy of the first n bytes of text and a NUL; null without memory.
char *CopyText(const char *text, size_t n);
int CreateFullName(const char *first, const char *second, const char *third, const char *fourth,
                   char **name);
// One line without its newline into line (size bytes with the NUL). 1 when
// a newline ended it, else 0 (end of file, or a 0xFF byte).
int ReadLine(FILE *file, char *line, size_t size);
// One non-empty line from *cursor; the cursor stays on its newline. 1, or 0
// when the text ended first (cursor on the NUL).
int ReadLineFromBuffer(char **cursor, char *line, size_t size);
// Bytes up to stop or end of file, in a T_malloc buffer; null without memory.
char *getvalue(FILE *file, char stop);
// A T_malloc copy of text up to the first stop; the rest after it moves to
// the start of text. Null without memory.
char *getname(char *text, char stop);
void Capitalize(char *text);
int ToLower(char *text);

// --- Validation.
int ContainsAlpha(const char *text, int n);
int ContainsDigit(const char *text, int n);
int IsValidPassword(const char *password);
// 0, or 0x1013 when no digit was read or the value does not fit.
int GetValidNumber(const char *text, int *value);
int GetValidUnsignedNumber(const char *text, unsigned *value);
// month/day/year; two-digit years below 70 are 20xx. 1 with the seconds of
// that day's midnight UTC, 0 for a text or date that is not valid.
int IsValidDate(const char *text, unsigned *seconds);
int IsValidCountryAttr(const char *text);
int GetDateRange(const char *from, const char *to, unsigned *fromSeconds, unsigned *toSeconds,
                 int allowEmpty);

// --- File names.
int IsDOSFileNameChar(const char *c);
// name must hold 13 bytes: 8 name characters, 4 of extension and a NUL.
char *MakeFileNameFromStringAndExtension(char *name, const char *text, const char *extension);
int GetFileExtension(char **extension, char *name);

// --- Object identifiers. DER contents octets (no tag, no length) of a
// dotted OID in a T_malloc buffer: 0, 0x1013, 0x3049 or 256.
int OidStr2ItemAlloc(ITEM *der, const char *text);
// Base-128 groups of value, most significant first, high bit on all but
// the last; returns how many bytes (1 to 5) went to out.
int ConvertBigOidComponent(unsigned value, unsigned char *out);

// --- HTML safety. out must hold 6 * length + 1 bytes; each returns the
// output length and ends the output with a NUL.
int ConvertDoubleQuote(char *out, const char *in, int length);
// A pass-through marker at the start of in switches escaping off only when
// the caller vouches for the text with trusted non-zero.
int EncodeSpecialChars(char *out, const char *in, int length, const char *specials, int trusted);
int RemoveEmbededScript(char *text);
int CheckSuspiciousPatterns(const char *text, int length, const char **allowedTags);
int CheckSuspiciousFilePatterns(const char *text, int length);
int inBlockedNamesList(const char *name, const char **list);
// Neutralises every value; blocked fields get a new empty value (their old
// value, which must be a T_malloc block, is wiped and freed). Non-zero when
// any field was blocked.
int cleanEmbededScript(ENTRY *entries, int count);

#ifdef __cplusplus
}
#endif
