// Printable names: parsing text back into a name's AVAs.
#include <climits>
#include <cstring>
#include <list>
#include <new>
#include <vector>

#include "common/tmem.h"
#include "toolkit/names/prtname.h"
#include "toolkit/names/ucs4.h"
#include "toolkit/objects/itemutil.h"

namespace {

// Scratch bytes come from T_malloc, as every block of the toolkit does.
template <class T>
struct ScratchAllocator {
  using value_type = T;
  ScratchAllocator() = default;
  // Containers may rebind an allocator to another element type and convert between the two; there
  // is no state to carry over.
  template <class U>
  ScratchAllocator(const ScratchAllocator<U> &) {}
  T *allocate(std::size_t n) {
    // T_malloc takes an unsigned int, so a larger product would be cut down by the cast and yield
    // a block that is too small.
    if (n > UINT_MAX / sizeof(T)) throw std::bad_alloc();
    void *p = T_malloc(static_cast<unsigned int>(n * sizeof(T)));
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, std::size_t) { T_free(p); }
  // With no state, a block from one instance can be freed by another, as the containers require of
  // equal allocators.
  friend bool operator==(const ScratchAllocator &, const ScratchAllocator &) { return true; }
};

using Buffer = std::vector<unsigned char, ScratchAllocator<unsigned char>>;

// One parsed AVA, owning none of its bytes: the OID lies in the keyword tables or in
// Scratch::oids, the value in the text or in Scratch::buffers. It is therefore valid just as long
// as both the text and the Scratch.
struct Record {
  const unsigned char *oid = nullptr;
  unsigned int oidLen = 0;
  int tag = 0;  // 0: postalAddress, value in `postal`
  ITEM value{};
  int newRDN = 1;
  POSTAL_ADDRESS postal{};
};

// Everything parsed values point into that is not the text itself: values
// with escapes, hexadecimal and wide-type values. Plain values point into
// the text.
struct Scratch {
  // A list does not move its elements when it grows, so references to a Buffer and pointers into
  // it stay good while later values are added.
  std::list<Buffer> buffers;
  std::list<Buffer> oids;
  std::vector<Record> records;
};

// NUL is not a space, which is what stops SkipSpace at the end of the text.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsSpecial(char c) {
  return c == '"' || c == '#' || c == '+' || c == ',' || c == ';' || c == '<' || c == '=' ||
         c == '>';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits as one byte.
bool ReadHexByte(const char *p, unsigned char *out) {
  const int hi = HexDigit(p[0]);
  // Checked before p[1] is read, so a string that ends at p[0] is not read past its terminator.
  if (hi < 0) return false;
  const int lo = HexDigit(p[1]);
  if (lo < 0) return false;
  *out = static_cast<unsigned char>(hi << 4 | lo);
  return true;
}

void SkipSpace(const char **p) {
  while (IsSpace(**p)) ++*p;
}

// Types accepted as PrintableString alone: ReadAVATagAndValue refuses another annotation for them,
// and also the fallback to tag 20.
bool NeedsPrintable(const unsigned char *oid, unsigned int len) {
  return SameBytes({oid, len}, {AT_COUNTRY, 3}) || SameBytes({oid, len}, {AT_TELEPHONE_NUMBER, 3}) ||
         SameBytes({oid, len}, {AT_SERIAL_NUMBER, 3}) || SameBytes({oid, len}, {AT_DN_QUALIFIER, 3});
}

bool NeedsIA5(const unsigned char *oid, unsigned int len) {
  return SameBytes({oid, len}, {AT_EMAIL_ADDRESS, 9}) || SameBytes({oid, len}, {AT_DOMAIN_COMPONENT, 10});
}

// At least one digit; a value past 32 bits is 262.
int ReadDecimalUINT4(const char **p, const char *end, UINT4 *value) {
  if (*p >= end || **p < '0' || **p > '9') return TK_BAD_NAME_SYNTAX;
  unsigned long long v = 0;
  while (*p < end && **p >= '0' && **p <= '9') {
    v = v * 10 + static_cast<unsigned>(**p - '0');
    // Tested after each digit, so the 64-bit accumulator cannot wrap however many digits follow.
    if (v > 0xFFFFFFFFull) return TK_BAD_NAME_SYNTAX;
    ++*p;
  }
  *value = static_cast<UINT4>(v);
  return 0;
}

// Collects 7-bit groups from the low end and writes them from the high end, with the top bit on
// all but the last. 1079 gives groups 0x37 and 0x08, written as 88 37; zero still gives one octet,
// as the loop body runs before its test.
void AppendBase128(Buffer *out, unsigned long long v) {
  unsigned char groups[10];
  unsigned int n = 0;
  do {
    groups[n++] = static_cast<unsigned char>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n-- > 0) out->push_back(static_cast<unsigned char>(groups[n] | (n ? 0x80 : 0)));
}

// X.690 8.19: arc1 0..2, arc2 below 40 unless arc1 is 2; the first
// sub-identifier arc1 * 40 + arc2 may take several octets.
int ReadOID(Buffer *oid, const char *p, const char *end) {
  UINT4 arc1, arc2;
  if (int rc = ReadDecimalUINT4(&p, end, &arc1)) return rc;
  if (p >= end || *p != '.') return TK_BAD_NAME_SYNTAX;
  ++p;
  if (int rc = ReadDecimalUINT4(&p, end, &arc2)) return rc;
  if (arc1 > 2 || (arc1 < 2 && arc2 >= 40)) return TK_BAD_NAME_SYNTAX;
  // Widened before the sum, since arc2 may be as large as 32 bits allow and adding 80 would wrap.
  AppendBase128(oid, static_cast<unsigned long long>(arc1) * 40 + arc2);
  while (p < end) {
    if (*p != '.') return TK_BAD_NAME_SYNTAX;
    // A dot must be followed by a digit, so "1.2." fails in the next read.
    ++p;
    UINT4 arc;
    if (int rc = ReadDecimalUINT4(&p, end, &arc)) return rc;
    AppendBase128(oid, arc);
  }
  return 0;
}

// Postal keyword: the line number 1-6, else 0.
int PostalLineNumber(const char *token, size_t len) {
  // The length test means that "PD-A" alone or "PD-A12" is no postal keyword; "PD-A3" gives 3 and
  // "PD-A7" gives 0.
  if (len != 5 || T_memcmp(reinterpret_cast<CPOINTER>(token),
                           reinterpret_cast<CPOINTER>("PD-A"), 4) != 0)
    return 0;
  return token[4] >= '1' && token[4] <= '6' ? token[4] - '0' : 0;
}

int ReadKeyword(const AT_KEYWORD **row, int *line, const char *token, size_t len) {
  for (const AT_KEYWORD &k : AT_KEYWORD_MAP) {
    // Compares pointers, which works because the table row holds this very array.
    if (k.oid == AT_POSTAL_ADDRESS) {
      if ((*line = PostalLineNumber(token, len)) != 0) {
        *row = &k;
        return 0;
      }
      continue;
    }
    // Equal lengths are required first, so "O" does not match "OU". Case matters too: "cn" is
    // refused.
    if (T_strlen(k.keyword) == len &&
        T_memcmp(reinterpret_cast<CPOINTER>(k.keyword), reinterpret_cast<CPOINTER>(token),
                 static_cast<unsigned int>(len)) == 0) {
      *row = &k;
      return 0;
    }
  }
  return TK_BAD_NAME_SYNTAX;
}

// Backslash escapes: a special character or a backslash stands for itself,
// anything else must be two hex digits.
int ReadEscape(const char **p, unsigned char *out) {
  const char c = (*p)[1];
  if (IsSpecial(c) || c == '\\') {
    *out = static_cast<unsigned char>(c);
    *p += 2;
    return 0;
  }
  if (!c || !ReadHexByte(*p + 1, out)) return TK_BAD_STRING_CHARS;
  *p += 3;
  return 0;
}

// The text of a value runs from `from` to `to`, its escapes already checked.
// Without escapes the value is that stretch of the text itself; with them it
// is unescaped into the scratch object.
ITEM TextValue(const char *from, const char *to, Scratch *scratch) {
  const auto len = static_cast<size_t>(to - from);
  if (!std::memchr(from, '\\', len)) {
    return ITEM{reinterpret_cast<unsigned char *>(const_cast<char *>(from)),
                static_cast<unsigned int>(len)};
  }
  Buffer &out = scratch->buffers.emplace_back();
  // Escapes only shrink the text, so len is enough room: the five characters a\2Cb become the
  // three bytes of "a,b".
  out.reserve(len);
  for (const char *q = from; q < to;) {
    unsigned char b = static_cast<unsigned char>(*q);
    if (*q == '\\') {
      // The result can be ignored because the scan that found the end of the value has already
      // accepted these escapes.
      ReadEscape(&q, &b);
    } else {
      ++q;
    }
    out.push_back(b);
  }
  return ITEM{out.data(), static_cast<unsigned int>(out.size())};
}

int ReadQuotedValue(const char **p, ITEM *value, Scratch *scratch) {
  const char *from = ++*p;  // past the opening quote
  for (;;) {
    const char c = **p;
    if (!c) return TK_BAD_STRING_CHARS;
    if (c == '"') break;
    if (c == '\\') {
      // The byte is dropped; this pass checks the escape and steps over it, so that an escaped
      // quote does not end the value. TextValue unescapes later.
      unsigned char b = 0;
      if (int rc = ReadEscape(p, &b)) return rc;
    } else {
      ++*p;
    }
  }
  *value = TextValue(from, *p, scratch);
  ++*p;  // the closing quote
  return 0;
}

int ReadHexValue(const char **p, ITEM *value, Scratch *scratch) {
  ++*p;  // '#'
  const char *start = *p;
  while (HexDigit(**p) >= 0) ++*p;
  // Each byte needs two digits. A lone '#' passes as zero digits and gives an empty value.
  if ((*p - start) % 2) return TK_BAD_STRING_CHARS;
  Buffer &out = scratch->buffers.emplace_back();
  out.reserve(static_cast<size_t>(*p - start) / 2);
  for (const char *q = start; q < *p; q += 2) {
    unsigned char b = 0;
    ReadHexByte(q, &b);
    out.push_back(b);
  }
  *value = ITEM{out.data(), static_cast<unsigned int>(out.size())};
  return 0;
}

int ReadUnquotedValue(const char **p, ITEM *value, Scratch *scratch) {
  const char *from = *p;
  const char *keep = from;  // escaped bytes are never trimmed
  for (;;) {
    const char c = **p;
    // Stops on the separator without consuming it, so the caller can tell '+' from ',' and ';'.
    // Other special characters are accepted inside the value.
    if (!c || c == '+' || c == ',' || c == ';') break;
    if (c == '\\') {
      unsigned char b = 0;
      if (int rc = ReadEscape(p, &b)) return rc;
      keep = *p;
    } else {
      ++*p;
    }
  }
  const char *to = *p;
  while (to > keep && IsSpace(to[-1])) --to;
  *value = TextValue(from, to, scratch);
  return 0;
}

// UTF-8 text as a BMPString (30) or UniversalString (28) value.
int ToWide(ITEM *value, int tag, Scratch *scratch) {
  unsigned char *data = nullptr;
  unsigned int len = 0;
  int rc = tag == 30 ? T_UTF8ToBMPAlloc(nullptr, &data, &len, value->data, value->len)
                     : UTF8ToUniversalAlloc(&data, &len, value->data, value->len);
  // Memory failure keeps its own code; other conversion errors are reported as bad characters of
  // the text.
  if (rc) return rc == TK_NO_MEMORY ? rc : TK_BAD_STRING_CHARS;
  // Moves the result into scratch storage, so the converter's block can be freed at once and the
  // record's pointer lasts until the AVA is added.
  Buffer &out = scratch->buffers.emplace_back(data, data + len);
  T_free(data);
  *value = ITEM{out.data(), static_cast<unsigned int>(out.size())};
  return 0;
}

// Reads "= value" with its optional annotation and settles the tag in steps: the annotation gives
// a first tag, the attribute type may refuse it, and the value's characters may still change it.
// On success *p is on a separator or the end of the text.
int ReadAVATagAndValue(const char **p, const unsigned char *oid, unsigned int oidLen,
                       bool keyword, int *tag, ITEM *value, Scratch *scratch) {
  SkipSpace(p);
  if (**p != '=') return TK_NO_STRING_TYPE;
  ++*p;
  SkipSpace(p);
  bool annotated = false;
  *tag = 19;
  if (**p == '<') {
    annotated = true;
    if ((*p)[1] == '>') {
      *tag = 20;
      *p += 2;
    } else {
      unsigned char t;
      // The order matters: two valid hex digits prove that the text reaches at least to (*p)[3],
      // so that character can be read.
      if (!(*p)[1] || !ReadHexByte(*p + 1, &t) || (*p)[3] != '>') return TK_NO_STRING_TYPE;
      *tag = t;
      *p += 4;
    }
  }
  if (NeedsPrintable(oid, oidLen) && *tag != 19) return TK_NO_STRING_TYPE;
  // The default of 19 fails here too, so these types need their annotation written out: "DC =<16>
  // example" passes and "DC = example" does not.
  if (NeedsIA5(oid, oidLen) && *tag != 22) return TK_NO_STRING_TYPE;
  SkipSpace(p);
  // Remembered now because reading the value moves *p away from the '#'.
  const bool hex = **p == '#';
  int rc;
  switch (**p) {
    case 0:
      return TK_BAD_STRING_CHARS;
    case '"':
      rc = ReadQuotedValue(p, value, scratch);
      break;
    case '#':
      rc = ReadHexValue(p, value, scratch);
      break;
    default:
      rc = ReadUnquotedValue(p, value, scratch);
  }
  if (rc) return rc;
  // An annotation that names no string type: the hex is the value's whole
  // DER element, which must carry that identifier octet.
  if (annotated &&
      !FindStringChecker(TAG_STRING_VALIDATING_TABLE, TAG_STRING_VALIDATING_COUNT, *tag)) {
    // With "<03> #03020780" the first byte equals the annotation, so all four bytes are kept as
    // the element under ASN_ANY.
    if (!hex || !value->len || value->data[0] != *tag) return TK_BAD_STRING_CHARS;
    *tag = ASN_ANY;
  } else if (!annotated && !T_IsPrintableString(nullptr, value->data, value->len)) {
    // An unannotated value such as "CN = a@b" is not a PrintableString and falls back to tag 20.
    // That is open to keyword types only; after "OID." the annotation has to be given.
    if (!keyword || NeedsPrintable(oid, oidLen)) return TK_BAD_STRING_CHARS;
    *tag = 20;
  }
  // Hexadecimal gives the value's own bytes; text is UTF-8 for the wide types.
  if (!hex && (*tag == 30 || *tag == 28)) {
    if ((rc = ToWide(value, *tag, scratch))) return rc;
  }
  SkipSpace(p);
  const char c = **p;
  // Catches leftovers after a closing quote or hex digits, as in "a" b.
  if (c && c != '+' && c != ',' && c != ';') return TK_BAD_STRING_CHARS;
  return 0;
}

int ReadPostalAddressAva(const char **p, int firstLine, Record *rec, Scratch *scratch) {
  // Lines must start at 1 and rise by one, so an AVA opening with PD-A2 is refused.
  if (firstLine != 1) return TK_BAD_STRING_CHARS;
  rec->tag = 0;
  for (;;) {
    POSTAL_LINE &line = rec->postal.lines[rec->postal.count];
    ITEM v{};
    if (int rc = ReadAVATagAndValue(p, AT_POSTAL_ADDRESS, 3, true, &line.tag, &v, scratch))
      return rc;
    line.data = v.data;
    line.len = v.len;
    rec->postal.count++;
    if (**p != '+') return 0;
    // Looks ahead with a separate pointer. Unless the next token continues this address, *p stays
    // on the '+', from which ReadAVA learns that the next AVA shares the RDN.
    const char *q = *p + 1;
    SkipSpace(&q);
    const char *t = q;
    while (*t && !IsSpace(*t) && *t != '=') ++t;
    if (t - q != 5 || T_memcmp(reinterpret_cast<CPOINTER>(q), reinterpret_cast<CPOINTER>("PD-A"),
                               4) != 0)
      return 0;  // the next AVA of the same RDN
    if (PostalLineNumber(q, 5) == 1) return 0;  // another address in the same RDN
    // This also bounds the index into lines[]: after the sixth line the number wanted is 7, which
    // PostalLineNumber cannot return.
    if (PostalLineNumber(q, 5) != static_cast<int>(rec->postal.count) + 1)
      return TK_BAD_STRING_CHARS;
    *p = t;
  }
}

int ReadAVA(const char **p, Scratch *scratch) {
  SkipSpace(p);
  const char *token = *p;
  while (**p && !IsSpace(**p) && **p != '=') ++*p;
  const size_t len = static_cast<size_t>(*p - token);
  // Also reached by a text of blanks alone, or by blanks after a last separator.
  if (!len) return TK_BAD_NAME_SYNTAX;
  Record rec;
  bool keyword = false;
  int line = 0;
  if (len > 4 && T_memcmp(reinterpret_cast<CPOINTER>(token), reinterpret_cast<CPOINTER>("OID."),
                          4) == 0) {
    Buffer &oid = scratch->oids.emplace_back();
    if (int rc = ReadOID(&oid, token + 4, token + len)) return rc;
    rec.oid = oid.data();
    rec.oidLen = static_cast<unsigned int>(oid.size());
  } else {
    const AT_KEYWORD *row = nullptr;
    if (int rc = ReadKeyword(&row, &line, token, len)) return rc;
    rec.oid = row->oid;
    rec.oidLen = row->oidLen;
    keyword = true;
  }
  if (line || SameBytes({rec.oid, rec.oidLen}, {AT_POSTAL_ADDRESS, 3})) {
    if (!line) return TK_BAD_NAME_SYNTAX;  // lines need the PD-A keywords
    if (int rc = ReadPostalAddressAva(p, line, &rec, scratch)) return rc;
  } else {
    if (int rc = ReadAVATagAndValue(p, rec.oid, rec.oidLen, keyword, &rec.tag, &rec.value,
                                    scratch))
      return rc;
  }
  // AVAs are added in reverse, so the one after a '+' goes in first and opens the RDN, and this
  // one joins it. "CN = x + O = y, C = z" gives the flags 0, 1, 1 and is added as C, O, CN,
  // mirroring Render.
  rec.newRDN = **p == '+' ? 0 : 1;
  if (**p) ++*p;
  scratch->records.push_back(rec);
  return 0;
}

// Works in two phases: the whole text is first read into records, then the name is rebuilt from
// them. An empty text gives no records, so the name is reset and no AVA is added.
int Parse(NameObject name, const char *text, ERROR_CTX *ctx) {
  Scratch scratch;
  const char *p = text;
  while (*p) {
    if (int rc = ReadAVA(&p, &scratch)) return rc;
  }
  // Must stay after the parsing loop; resetting earlier would lose the old AVAs on a syntax error.
  if (int rc = ResetNameObject(name)) return rc;
  if (int rc = GetNameAVAList(nullptr, name, 1, ctx)) return rc;
  for (size_t i = scratch.records.size(); i-- > 0;) {
    // A reference, not a copy: for a postal address the value passed on is the structure inside
    // this record.
    const Record &r = scratch.records[i];
    const void *value = r.tag == 0 ? static_cast<const void *>(&r.postal) : r.value.data;
    const unsigned int len = r.tag == 0 ? static_cast<unsigned int>(sizeof r.postal) : r.value.len;
    if (int rc = AddNameAVA(nullptr, name, r.oid, r.oidLen, r.tag, value, len, r.newRDN, ctx))
      return rc;
  }
  return 0;
}

}  // namespace

int SetNamePrintableInfo(NameObject name, const char *text, ERROR_CTX *ctx) {
  if (!text) return TK_NULL_ARGUMENT;
  NAME_BODY *body;
  // Confirms that the handle is a name before any parsing; the body it fetches is not used
  // further.
  if (GetMemoryValue(reinterpret_cast<POINTER *>(&body), name, FinalizeNameObject))
    return TK_BAD_NAME_OBJECT;
  try {
    // The scratch containers report lack of memory by throwing; it becomes a return code here,
    // like the other errors.
    return Parse(name, text, ctx);
  } catch (const std::bad_alloc &) {
    return TK_NO_MEMORY;
  }
}
