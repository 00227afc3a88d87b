// Printable names: rendering a name as text.
#include "toolkit/names/prtname.h"

#include <string>

#include "common/tmem.h"
#include "toolkit/names/ucs4.h"
#include "toolkit/objects/itemutil.h"

// Turns a name into text and keeps the tables that the parser shares. GetNamePrintableInfo looks
// for a cached text first, and otherwise has NameToPrintable run Render over the AVAs from last to
// first. Render writes a keyword or dotted OID and hands the value to EncodeValueAndTag, which
// adds the string-type annotation and picks text or hexadecimal. Postal addresses take a branch of
// their own, as their value is a structure and not a byte string.
const unsigned char AT_APPLE_COUNTRY[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x63, 0x01, 0x04, 0x06};
const unsigned char AT_APPLE_STATE[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x63, 0x01, 0x04, 0x08};
const unsigned char AT_APPLE_LOCALITY[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x63, 0x01, 0x04, 0x07};
const unsigned char AT_APPLE_ORGANIZATION[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                0x63, 0x01, 0x04, 0x0A};
const unsigned char AT_APPLE_ORG_UNIT[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x63, 0x01, 0x04, 0x0B};
const unsigned char AT_APPLE_COMMON_NAME[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                               0x63, 0x01, 0x04, 0x03};
const unsigned char AT_APPLE_TITLE[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x63, 0x01, 0x04, 0x0C};
const unsigned char AT_APPLE_STREET_ADDRESS[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                  0x63, 0x01, 0x04, 0x09};
const unsigned char AT_APPLE_POSTAL_CODE[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                               0x63, 0x01, 0x04, 0x11};

// Read in both directions, by FindKeyword and by the parser's ReadKeyword. The row count must
// match AT_KEYWORD_COUNT: a missing row would be zero-filled, and its null keyword would reach
// T_strlen. The last row's text is not matched literally; the parser finds that row by its OID
// pointer and checks the line number itself.
const AT_KEYWORD AT_KEYWORD_MAP[AT_KEYWORD_COUNT] = {
    {"C", AT_COUNTRY, 3},
    {"ST", AT_STATE, 3},
    {"L", AT_LOCALITY, 3},
    {"O", AT_ORGANIZATION, 3},
    {"OU", AT_ORG_UNIT, 3},
    {"CN", AT_COMMON_NAME, 3},
    {"T", AT_TITLE, 3},
    {"SA", AT_STREET_ADDRESS, 3},
    {"PC", AT_POSTAL_CODE, 3},
    {"AC", AT_APPLE_COUNTRY, 9},
    {"AST", AT_APPLE_STATE, 9},
    {"AL", AT_APPLE_LOCALITY, 9},
    {"AO", AT_APPLE_ORGANIZATION, 9},
    {"AOU", AT_APPLE_ORG_UNIT, 9},
    {"ACN", AT_APPLE_COMMON_NAME, 9},
    {"AT", AT_APPLE_TITLE, 9},
    {"ASA", AT_APPLE_STREET_ADDRESS, 9},
    {"APC", AT_APPLE_POSTAL_CODE, 9},
    {"DC", AT_DOMAIN_COMPONENT, 10},
    {"PD-A ", AT_POSTAL_ADDRESS, 3},
};

namespace {

const char HEX_CHARACTER[] = "0123456789ABCDEF";

struct NoKeyword {
  const unsigned char *oid;
  unsigned int oidLen;
};
// Types that print as "OID." plus numbers but still show their value as text. A type found neither
// here nor in the keyword table gets a hexadecimal value.
const NoKeyword NO_KEY_WORD_RECOGNIZED_TYPE[] = {
    {AT_TELEPHONE_NUMBER, 3}, {AT_SERIAL_NUMBER, 3}, {AT_POSTAL_CODE, 3},
    {AT_PO_BOX, 3},           {AT_GIVEN_NAME, 3},    {AT_SURNAME, 3},
    {AT_EMAIL_ADDRESS, 9},    {AT_PSEUDONYM, 3},     {AT_DN_QUALIFIER, 3},
};

// Characters that force quotes around a value. The parser has the same set for its escapes, and an
// unquoted '+', ',' or ';' would end the value there, so the two sets must stay in step.
bool IsSpecial(unsigned char c) {
  return c == '"' || c == '#' || c == '+' || c == ',' || c == ';' || c == '<' || c == '=' ||
         c == '>';
}

bool IsPrintableASCII(const unsigned char *p, unsigned int len) {
  for (unsigned int i = 0; i < len; i++) {
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  }
  return true;
}

void SetHexByte(std::string *text, unsigned char b) {
  text->push_back(HEX_CHARACTER[b >> 4]);
  text->push_back(HEX_CHARACTER[b & 0x0F]);
}

void AppendHexValue(std::string *text, const unsigned char *p, unsigned int len) {
  text->push_back('#');
  for (unsigned int i = 0; i < len; i++) SetHexByte(text, p[i]);
}

// Bytes of 0x80 and up, and controls, as \XX: each is handled on its own, so
// a cut-off multi-byte sequence never reads past the value.
void AppendUnicodeString(std::string *text, const unsigned char *p, unsigned int len) {
  // The parser skips blanks before a value and trims them after an unquoted one, so a space at
  // either end needs quotes. The test on len also keeps p[len - 1] inside the value when it is
  // empty.
  bool quote = len && (p[0] == ' ' || p[len - 1] == ' ');
  for (unsigned int i = 0; i < len && !quote; i++) quote = IsSpecial(p[i]);
  if (quote) text->push_back('"');
  for (unsigned int i = 0; i < len; i++) {
    const unsigned char c = p[i];
    // Escaped with or without surrounding quotes: a\b becomes a\\b unquoted, while a"b becomes
    // "a\"b" because the quote character also forces quoting.
    if (c == '"' || c == '\\') {
      text->push_back('\\');
      text->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c > 0x7E) {
      text->push_back('\\');
      SetHexByte(text, c);
    } else {
      text->push_back(static_cast<char>(c));
    }
  }
  if (quote) text->push_back('"');
}

int EncodeValueAndTag(std::string *text, const unsigned char *value, unsigned int len, int tag,
                      const char *keyword, const unsigned char *oid, unsigned int oidLen) {
  if (tag == ASN_ANY) {
    // A value kept as its DER: its identifier octet, then the whole element.
    if (!len) return TK_BAD_ARGUMENT;
    *text += " =<";
    SetHexByte(text, value[0]);
    *text += "> ";
    AppendHexValue(text, value, len);
    return 0;
  }
  // PrintableString (19) is the parser's default and needs no annotation, and 20 is written as an
  // empty one. Other tags appear in hex, so 12 gives " =<0C> ".
  if (tag == 19) {
    *text += " = ";
  } else if (tag == 20) {
    *text += " =<> ";
  } else {
    *text += " =<";
    SetHexByte(text, static_cast<unsigned char>(tag));
    *text += "> ";
  }
  // Decided before any conversion, so the hex shows the value's own bytes, even for the wide
  // types; the parser likewise does not convert a hexadecimal value.
  if ((!keyword && RecognizedAttributeType(oid, oidLen) != 0) ||
      (tag == 20 && !IsPrintableASCII(value, len))) {
    AppendHexValue(text, value, len);
    return 0;
  }
  // Stays null for tags other than 30 and 28, whose bytes are then written as they are.
  unsigned char *utf8 = nullptr;
  unsigned int utf8Len = 0;
  int rc = 0;
  if (tag == 30) {
    rc = T_BMPToUTF8Alloc(nullptr, &utf8, &utf8Len, value, len);
  } else if (tag == 28) {
    rc = UniversalToUTF8Alloc(&utf8, &utf8Len, value, len);
  }
  if (rc) return rc;  // not convertible (274): the name has no text
  if (utf8) {
    AppendUnicodeString(text, utf8, utf8Len);
    T_free(utf8);
  } else {
    AppendUnicodeString(text, value, len);
  }
  return 0;
}

int GetPrintablePostalAddress(std::string *text, const POSTAL_ADDRESS *lines) {
  if (!lines) return TK_BAD_ARGUMENT;
  for (unsigned int i = 0; i < lines->count; i++) {
    // Lines are joined like AVAs of one RDN; the parser tells them apart by their numbering, as in
    // "PD-A1 = Box 7 + PD-A2 = Anytown".
    if (i) *text += " + ";
    *text += "PD-A";
    text->push_back(static_cast<char>('1' + i));
    // The keyword passed here is not printed. Being non-null, it keeps the lines from being turned
    // into hex as an unknown type.
    if (int rc = EncodeValueAndTag(text, lines->lines[i].data, lines->lines[i].len,
                                   lines->lines[i].tag, "PD-A ", AT_POSTAL_ADDRESS, 3))
      return rc;
  }
  return 0;
}

int Render(std::string *text, NameObject name, ERROR_CTX *ctx) {
  unsigned int count = 0;
  if (int rc = GetNameAVACount(&count, name, ctx)) return rc;
  // The decrement happens in the test, so the unsigned index covers count - 1 down to 0, and a
  // name without AVAs gives an empty text.
  for (unsigned int n = count; n-- > 0;) {
    const unsigned char *oid;
    unsigned int oidLen, valueLen;
    int tag, newRDN;
    void *value;
    if (int rc = GetNameAVA(&oid, &oidLen, &tag, &value, &valueLen, &newRDN, name, n, ctx))
      return rc;
    // Must come before the general branch: for this type the value pointer leads to a
    // POSTAL_ADDRESS, not to string bytes.
    if (SameBytes({oid, oidLen}, {AT_POSTAL_ADDRESS, 3})) {
      // A postal address that cannot be written ends the text there.
      if (GetPrintablePostalAddress(text, static_cast<const POSTAL_ADDRESS *>(value))) return 0;
    } else {
      const char *keyword = FindKeyword(oid, oidLen);
      if (keyword) {
        *text += keyword;
      } else {
        *text += "OID.";
        if (int rc = AppendOID(text, oid, oidLen)) return rc;
      }
      if (int rc = EncodeValueAndTag(text, static_cast<const unsigned char *>(value), valueLen,
                                     tag, keyword, oid, oidLen))
        return rc;
    }
    // The flag belongs to the AVA just written, which in reverse order precedes its RDN's earlier
    // members. With C (new), O (new) and CN (not new) stored in that order, the text is "CN = x +
    // O = y, C = z".
    if (n > 0) *text += newRDN ? ", " : " + ";
  }
  return 0;
}

}  // namespace

// X.690 8.19: base-128 sub-identifiers without 0x80 padding; the first one
// is arc1 * 40 + arc2 with arc1 at most 2. Arcs above 32 bits are refused
// (262), as the parser could not read them back.
int AppendOID(std::string *text, const unsigned char *oid, unsigned int len) {
  // Arcs are appended as they are read, so on an error the text may already hold part of the OID
  // and the caller must discard it.
  if (!oid || !len) return TK_BAD_NAME_SYNTAX;
  bool first = true;
  unsigned int i = 0;
  while (i < len) {
    if (oid[i] == 0x80) return TK_BAD_NAME_SYNTAX;
    unsigned long long v = 0;
    for (;;) {
      if (i >= len) return TK_BAD_NAME_SYNTAX;  // last group has its top bit set
      const unsigned char b = oid[i++];
      v = v << 7 | (b & 0x7F);
      // Allows 80 above 32 bits because the first sub-identifier may carry 2 * 40 on top of its
      // second arc. Testing after each octet also keeps the shift from overflowing 64 bits.
      if (v > 0xFFFFFFFFull + 80) return TK_BAD_NAME_SYNTAX;
      if (!(b & 0x80)) break;
    }
    if (first) {
      // For example 0x2A is 42, giving 1.2, and 0x88 0x37 is 8 * 128 + 55 = 1079, giving 2.999.
      // From 80 up the first arc is 2, whatever the size of the second.
      const unsigned long long arc1 = v < 40 ? 0 : v < 80 ? 1 : 2;
      const unsigned long long arc2 = v - arc1 * 40;
      if (arc2 > 0xFFFFFFFFull) return TK_BAD_NAME_SYNTAX;
      *text += std::to_string(arc1) + "." + std::to_string(arc2);
      first = false;
    } else {
      if (v > 0xFFFFFFFFull) return TK_BAD_NAME_SYNTAX;
      *text += "." + std::to_string(v);
    }
  }
  return 0;
}

const char *FindKeyword(const unsigned char *oid, unsigned int oidLen) {
  for (const AT_KEYWORD &k : AT_KEYWORD_MAP) {
    if (SameBytes({oid, oidLen}, {k.oid, k.oidLen})) return k.keyword;
  }
  return nullptr;
}

int RecognizedAttributeType(const unsigned char *oid, unsigned int oidLen) {
  for (const NoKeyword &t : NO_KEY_WORD_RECOGNIZED_TYPE) {
    if (SameBytes({oid, oidLen}, {t.oid, t.oidLen})) return 0;
  }
  return TK_NOT_FOUND;
}

// Its address also serves as the key under which GetNamePrintableInfo stores and finds the cached
// text.
int PrintableToDER(ITEM *, void *, NameObject, ERROR_CTX *) { return TK_NOT_SUPPORTED; }

int NameToPrintable(const char **text, NameObject name, ERROR_CTX *ctx) {
  if (!text) return TK_NULL_ARGUMENT;
  try {
    std::string out;
    if (int rc = Render(&out, name, ctx)) return rc;
    POINTER block;
    // The size includes the terminating NUL. The block is allocated with the name as its owner, so
    // it outlives the local string and the caller does not free it.
    if (int rc = MemoryAllocAndCopy(&block, out.c_str(), static_cast<unsigned int>(out.size() + 1),
                                    name))
      return rc;
    *text = reinterpret_cast<const char *>(block);
    return 0;
  } catch (const std::bad_alloc &) {
    return TK_NO_MEMORY;
  }
}

int GetNamePrintableInfo(const char **text, NameObject name, ERROR_CTX *ctx) {
  void *cached = nullptr;
  // A nonzero result of whatever kind is taken as "no cached text" and leads to a fresh rendering,
  // whose own checks then report a bad name.
  if (GetNameFormat(&cached, name, PrintableToDER, ctx) == 0) {
    *text = static_cast<const char *>(cached);
    return 0;
  }
  if (int rc = NameToPrintable(text, name, ctx)) return rc;
  return AddNameFormat(name, PrintableToDER, const_cast<char *>(*text));
}
