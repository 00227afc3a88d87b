// Subject lines for enrollment pages: "label = value" a line, values made
// safe for HTML.
#include <string.h>

#include <string>

#include "common/hex.h"
#include "common/tmem.h"
#include "common/webform.h"
#include "toolkit/names/ucs4.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/requests/certdisplay.h"

namespace {

// Builds display text from a name object's attributes, one "label = value" line each. AppendLine
// does the work for both public functions: it fetches an attribute by index, converts its value to
// UTF-8 in a temporary string, looks up the label and appends the escaped value. The helpers
// append to a std::string and return 0 or a status code, so a failure can leave a partial string,
// which the public functions drop. Only a finished string is copied into the block the caller
// gets.
struct LineLabel {
  const unsigned char *oid;
  unsigned int oidLen;
  const char *label;
};

// Looked up in this order.
const LineLabel kLabels[] = {
    {AT_COUNTRY, sizeof AT_COUNTRY, "Country"},
    {AT_STATE, sizeof AT_STATE, "State"},
    {AT_ORGANIZATION, sizeof AT_ORGANIZATION, "Organization"},
    {AT_LOCALITY, sizeof AT_LOCALITY, "Locality"},
    {AT_ORG_UNIT, sizeof AT_ORG_UNIT, "Organizational Unit"},
    {AT_STREET_ADDRESS, sizeof AT_STREET_ADDRESS, "Street Address"},
    {AT_POSTAL_CODE, sizeof AT_POSTAL_CODE, "Postal Code"},
    {AT_TITLE, sizeof AT_TITLE, "Title"},
    {AT_COMMON_NAME, sizeof AT_COMMON_NAME, "Common Name"},
    {AT_EMAIL_ADDRESS, sizeof AT_EMAIL_ADDRESS, "Email Address"},
    {AT_UNSTRUCTURED_ADDRESS, sizeof AT_UNSTRUCTURED_ADDRESS, "Unstructured Address"},
};

const char kSeparator[] = " = ";
const char kHtmlSpecials[] = "&<>\"'";
enum { kT61String = 20, kBMPString = 30, kUniversalString = 28 };

// Returns null for a type that is not in the table; AppendLine then starts the line with the
// separator.
const char *FindLabel(const unsigned char *oid, unsigned int oidLen) {
  for (const LineLabel &l : kLabels)
    if (TypesEqual(l.oid, l.oidLen, oid, oidLen)) return l.label;
  return nullptr;
}

// The value as UTF-8 (UTF8String, PrintableString and IA5String values are
// already; the decoder checked them). A value that is no string (kept as its DER element)
// is written as # and the element's hex, as the printable form does.
int AppendValueUTF8(std::string *out, int tag, const unsigned char *value, unsigned int len) {
  if (tag == ASN_ANY) {
    out->push_back('#');
    char *hex = nullptr;
    ITEM element = {const_cast<unsigned char *>(value), len};
    if (int rc = Bin2HascAlloc(&hex, &element)) return rc;
    if (hex) out->append(hex);
    T_free(reinterpret_cast<POINTER>(hex));
    return 0;
  }
  unsigned char *utf8 = nullptr;
  unsigned int utf8Len = 0;
  int rc = 0;
  if (tag == kBMPString) {
    rc = T_BMPToUTF8Alloc(nullptr, &utf8, &utf8Len, value, len);
  } else if (tag == kUniversalString) {
    rc = UniversalToUTF8Alloc(&utf8, &utf8Len, value, len);
  } else if (tag == kT61String && len) {
    // Read as Latin-1, as other readers of certificates do.
    rc = T_StringToUTF8EncodingAlloc(&utf8, &utf8Len, value, len);
  } else {
    // An empty T61String also ends here and appends nothing.
    out->append(reinterpret_cast<const char *>(value), len);
    return 0;
  }
  if (rc) return rc;
  if (utf8) out->append(reinterpret_cast<const char *>(utf8), utf8Len);
  T_free(utf8);
  return 0;
}

// A postal address's lines joined by "$" (the string form of RFC 4517).
int AppendPostalUTF8(std::string *out, const POSTAL_ADDRESS *address) {
  if (!address) return TK_BAD_ARGUMENT;
  for (unsigned int i = 0; i < address->count; ++i) {
    // The separator goes before every line but the first, so lines a, b and c give a$b$c.
    if (i) out->push_back('$');
    const POSTAL_LINE &line = address->lines[i];
    // Each line carries its own tag, so one address may mix string types.
    if (int rc = AppendValueUTF8(out, line.tag, line.data, line.len)) return rc;
  }
  return 0;
}

// The value with & < > " ' as character references; NUL bytes, which would
// end the text, are left out.
int AppendEscaped(std::string *line, const std::string &value) {
  std::string plain;
  plain.reserve(value.size());
  for (char c : value)
    if (c) plain.push_back(c);
  // Keeps the buffer size below within an int: the largest length let through is 357913940, and
  // times 6 plus 1 that is 2147483641.
  if (plain.size() > 0x7FFFFFFFu / 6 - 1) return TK_BAD_ARGUMENT;
  // Six bytes are allowed for each character, enough for a reference as long as &quot;, plus one:
  // three characters get 19 bytes.
  std::string escaped(plain.size() * 6 + 1, '\0');
  int n = EncodeSpecialChars(escaped.data(), plain.c_str(), static_cast<int>(plain.size()),
                             kHtmlSpecials, 0);
  // Only the n bytes written are appended, not the zero padding behind them.
  line->append(escaped.data(), static_cast<size_t>(n));
  return 0;
}

int AppendLine(std::string *out, NameObject name, unsigned int index) {
  const unsigned char *oid = nullptr;
  unsigned int oidLen = 0, valueLen = 0;
  int tag = 0, newRDN = 0;
  void *value = nullptr;
  if (int rc = GetNameAVA(&oid, &oidLen, &tag, &value, &valueLen, &newRDN, name, index, nullptr))
    return rc;
  // Escaping needs the whole value as UTF-8 first: in a BMPString even a plain letter has a zero
  // byte.
  std::string utf8;
  // For this type the value is a POSTAL_ADDRESS structure, not a run of bytes, so the type must be
  // tested before the cast.
  int rc = TypesEqual(oid, oidLen, AT_POSTAL_ADDRESS, sizeof AT_POSTAL_ADDRESS)
               ? AppendPostalUTF8(&utf8, static_cast<const POSTAL_ADDRESS *>(value))
               : AppendValueUTF8(&utf8, tag, static_cast<const unsigned char *>(value), valueLen);
  if (rc) return rc;
  if (const char *label = FindLabel(oid, oidLen)) out->append(label);
  out->append(kSeparator);
  return AppendEscaped(out, utf8);
}

int TextAlloc(char **text, const std::string &s) {
  auto *copy = reinterpret_cast<char *>(T_malloc(static_cast<unsigned int>(s.size() + 1)));
  if (!copy) return TK_NO_MEMORY;
  memcpy(copy, s.c_str(), s.size() + 1);
  *text = copy;
  return 0;
}

}  // namespace

int TypesEqual(const unsigned char *a, unsigned int aLen, const unsigned char *b,
               unsigned int bLen) {
  // A null pointer with a nonzero aLen compares as unequal and never reaches SameBytes.
  if (aLen && (!a || !b)) return 0;
  return SameBytes({a, aLen}, {b, bLen}) ? 1 : 0;
}

int GetPrintableStringLineAlloc(char **text, NameObject name, unsigned int index) {
  if (!text) return TK_NULL_ARGUMENT;
  *text = nullptr;
  try {
    std::string line;
    if (int rc = AppendLine(&line, name, index)) return rc;
    return TextAlloc(text, line);
  } catch (const std::bad_alloc &) {
    return TK_NO_MEMORY;
  }
}

int GetHTMLPrintableNameAlloc(char **text, NameObject name) {
  if (!text) return TK_NULL_ARGUMENT;
  *text = nullptr;
  unsigned int count = 0;
  if (int rc = GetNameAVACount(&count, name, nullptr)) return rc;
  // A name without attributes is a success with *text left null, so callers must expect null.
  if (!count) return 0;
  try {
    std::string html;
    for (unsigned int i = 0; i < count; ++i) {
      if (int rc = AppendLine(&html, name, i)) return rc;
      // Added after the escaping so that it stays markup. It follows the last line too, and lines
      // keep the name's own order, not that of kLabels.
      html.append("<br>");
    }
    return TextAlloc(text, html);
  } catch (const std::bad_alloc &) {
    return TK_NO_MEMORY;
  }
}
