// Printable names: the toolkit's text syntax for names in both directions.
// AVAs appear in reverse DER order as a keyword or "OID." and a dotted OID,
// a string-type annotation, and a plain, quoted, escaped or hexadecimal value:
//   CN = Bob + OU = "a, b", O =<0C> Caf\C3\A9, OID.1.2.3.4 =<0C> #78
// A value that is not a string is kept as its DER and written as the hex of
// the whole element after its identifier octet: OID.2.5.4.45 =<03> #03020780
#pragma once

#include <string>

#include "toolkit/names/name.h"

// The keywords: C, ST, L, O, OU, CN, T, SA, PC, AC, AST, AL, AO, AOU, ACN,
// AT, ASA, APC, DC and "PD-A" with a line number 1-6 for postalAddress.
struct AT_KEYWORD {
  const char *keyword;
  const unsigned char *oid;
  unsigned int oidLen;
};
enum { AT_KEYWORD_COUNT = 20 };
extern const AT_KEYWORD AT_KEYWORD_MAP[AT_KEYWORD_COUNT];

extern const unsigned char AT_APPLE_COUNTRY[9], AT_APPLE_STATE[9], AT_APPLE_LOCALITY[9],
    AT_APPLE_ORGANIZATION[9], AT_APPLE_ORG_UNIT[9], AT_APPLE_COMMON_NAME[9], AT_APPLE_TITLE[9],
    AT_APPLE_STREET_ADDRESS[9], AT_APPLE_POSTAL_CODE[9];

// The name's text (NUL-terminated, owned by the name), made once and cached
// as a name format until the name changes. A BMPString or UniversalString
// value that is not valid Unicode has no text: 274 (as does an OID the text
// cannot carry: 262).
int GetNamePrintableInfo(const char **text, NameObject name, ERROR_CTX *ctx);
int NameToPrintable(const char **text, NameObject name, ERROR_CTX *ctx);
// The printable format's DER function: always 300.
int PrintableToDER(ITEM *der, void *formatData, NameObject name, ERROR_CTX *ctx);
// Parses the text and replaces the name's AVAs. A text that does not parse
// (262 bad keyword or OID, 261 bad annotation or string type, 263 bad value
// or separator) leaves the name as it was. Once it has parsed, the name is
// reset and rebuilt AVA by AVA, from the last AVA read to the first: the
// first AVA the name refuses (264 too long, and the other AddNameAVA codes)
// ends the rebuilding, and the name keeps the AVAs added before it.
int SetNamePrintableInfo(NameObject name, const char *text, ERROR_CTX *ctx);
// Appends the dotted form of OID contents (X.690 8.19); 262 for contents
// that are no OID or carry an arc above 32 bits.
int AppendOID(std::string *text, const unsigned char *oid, unsigned int len);

// The keyword of an OID, or null.
const char *FindKeyword(const unsigned char *oid, unsigned int oidLen);
// 0 when the type is printed as text without a keyword, else 298.
int RecognizedAttributeType(const unsigned char *oid, unsigned int oidLen);
