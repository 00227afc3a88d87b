// The web-form helpers on outside text. The input is split at "|" into up
// to four fields (the first is also the whole text where one text is read).
// No read or write outside a buffer; HTML neutralising leaves no quote
// (ConvertDoubleQuote), no special character (EncodeSpecialChars) and no
// script tag to neutralise a second time (RemoveEmbededScript); a token
// fits its buffer; a valid month/day/year is that day's midnight, as the C
// library's calendar has it; file names fit their 13 bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "common/webform.h"
#include "common/wfdict.h"
#include "fuzz/fuzzcheck.h"

namespace {

using fuzzcheck::Check;

// At most three cuts are made, so "a|b|c|d|e" gives "a", "b", "c" and "d|e": later bars stay in
// the fourth field. Missing fields are padded with empty strings, so callers may index 0 to 3
// without a size check.
std::vector<std::string> Fields(const std::string &text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (out.size() < 3) {
    const size_t bar = text.find('|', from);
    if (bar == std::string::npos) break;
    out.push_back(text.substr(from, bar - from));
    from = bar + 1;
  }
  out.push_back(text.substr(from));
  while (out.size() < 4) out.emplace_back();
  return out;
}

// The caller frees the block with T_free. The copy runs to the NUL, and it is writable, as the
// helpers that edit in place need.
char *Copy(const std::string &s) {
  char *p = reinterpret_cast<char *>(T_malloc(static_cast<unsigned>(s.size() + 1)));
  Check(p != nullptr, "no memory");
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

void Html(const std::string &text) {
  const int n = static_cast<int>(text.size());
  // Six output characters for each input one, plus the NUL: a text of 10 gets 61 bytes. The length
  // checks below use the same bound, so 6 * n is the last valid index.
  std::vector<char> out(6 * text.size() + 1);
  int o = ConvertDoubleQuote(out.data(), text.data(), n);
  // The range of o is tested first, since out[o] may be read only once o is known to lie inside
  // the buffer.
  Check(o >= 0 && o <= 6 * n && out[static_cast<size_t>(o)] == '\0', "quote output length");
  for (int i = 0; i < o; ++i) Check(out[i] != '"' && out[i] != '\'', "a quote left");
  o = EncodeSpecialChars(out.data(), text.data(), n, "<>\"'", 0);
  Check(o >= 0 && o <= 6 * n && out[static_cast<size_t>(o)] == '\0', "encoded output length");
  for (int i = 0; i < o; ++i)
    Check(out[i] != '<' && out[i] != '>' && out[i] != '"' && out[i] != '\'', "a special left");
  // With "&<" and a last argument of 1 only the length is checked, not which characters remain.
  o = EncodeSpecialChars(out.data(), text.data(), n, "&<", 1);
  Check(o >= 0 && o <= 6 * n, "trusted output length");

  char *script = Copy(text);
  RemoveEmbededScript(script);
  // A copy of the first result is needed because the second call edits the same block.
  const std::string once = script;
  RemoveEmbededScript(script);
  Check(once == script, "a script tag survived");
  static const char *allowed[] = {"b", "i", nullptr};
  const int suspicious = CheckSuspiciousPatterns(text.data(), n, allowed);
  Check(suspicious == 0 || suspicious == 1, "not a yes or no");
  T_free(reinterpret_cast<POINTER>(script));
}

// The month/day/year of a text, as sscanf reads it and the C library's
// calendar checks it; false when it is no date of 1970..2106-02-07.
bool CalendarDate(const char *text, unsigned *seconds) {
  int m = 0, d = 0, y = 0;
  if (std::sscanf(text, "%d/%d/%d", &m, &d, &y) != 3) return false;
  // Two-digit years turn at 70: 69 becomes 2069 and 70 becomes 1970.
  if (y >= 0 && y < 100) y += y < 70 ? 2000 : 1900;
  if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1970 || y > 2106) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // timegm normalises a day the month lacks instead of failing: 2/30/2021 comes back as 2 March.
  // Comparing month and day afterwards is what rejects it. The upper limit on s lets 2/7/2106
  // through and refuses 2/8/2106, whose midnight no longer fits 32 bits.
  const long long s = timegm(&tm);
  if (tm.tm_mon != m - 1 || tm.tm_mday != d || s < 0 || s > 0xFFFFFFFFLL) return false;
  *seconds = static_cast<unsigned>(s);
  return true;
}

void Dates(const std::string &from, const std::string &to) {
  unsigned got = 0, expected = 0;
  const int valid = IsValidDate(from.c_str(), &got);
  Check(valid == (CalendarDate(from.c_str(), &expected) ? 1 : 0), "date validity differs");
  if (valid) Check(got == expected, "date seconds differ");
  unsigned f = 0, t = 0;
  // The last argument follows the parity of the first field's length, so the input itself selects
  // both settings: "1/1/2020" (8) gives 0, "1/10/2020" (9) gives 1.
  const int range = GetDateRange(from.c_str(), to.c_str(), &f, &t, from.size() % 2);
  Check(range == 0 || range == WF_E_DATE || range == WF_E_DATE_ORDER, "not a range code");
  if (range == 0) Check(f < t, "a range out of order");
  THString text;
  const int gmt = ConvertGMTToDate(THString(from.c_str()), text);
  Check(gmt == 0 || gmt == WF_E_NUMBER, "not a seconds code");
}

void Tokens(const std::string &text, const std::string &delimiters) {
  // Deliberately small: a token of 8 or more characters already meets the limit.
  char token[8];
  for (auto next : {GetToken, GetTokenIgnoreQuotes}) {
    const char *p = text.c_str();
    // Each call continues from the cursor the last one returned, and null ends the walk. The cap
    // of 64 bounds it even if a cursor stops advancing. The cursor may rest on the terminating
    // NUL, but not beyond it.
    for (int i = 0; i < 64 && (p = next(p, token, sizeof token, delimiters.c_str())); ++i) {
      Check(std::strlen(token) < sizeof token, "a token past its buffer");
      Check(p >= text.c_str() && p <= text.c_str() + text.size(), "a token cursor outside");
    }
  }
  char *values[4] = {};
  int count = 0;
  Check(GetMultiPartValue(text.c_str(), delimiters.c_str(), values, 4, &count) == 0,
        "multi-part failed");
  // Must precede the loop, which indexes the four-element array by count.
  Check(count >= 0 && count <= 4, "too many parts");
  for (int i = 0; i < count; ++i) T_free(reinterpret_cast<POINTER>(values[i]));

  THString *parts = nullptr;
  Check(ParseStringAlloc(&parts, &count, THString(delimiters.c_str()), THString(text.c_str())) == 0,
        "split failed");
  delete[] parts;

  // The cursor moves with each line, while buffer keeps the start of the block for the bounds
  // check and for T_free.
  char *buffer = Copy(text), *cursor = buffer;
  char line[16];
  for (int i = 0; i < 256 && ReadLineFromBuffer(&cursor, line, sizeof line); ++i)
    Check(std::strlen(line) < sizeof line && cursor >= buffer && cursor <= buffer + text.size(),
          "a line outside");
  T_free(reinterpret_cast<POINTER>(buffer));

  if (FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r")) {
    while (ReadLine(f, line, sizeof line)) Check(std::strlen(line) < sizeof line, "a long line");
    // The loop has read the stream to its end or to a refusal, so getvalue needs it back at the
    // start.
    std::rewind(f);
    char *value = getvalue(f, delimiters.empty() ? '&' : delimiters[0]);
    T_free(reinterpret_cast<POINTER>(value));
    std::fclose(f);
  }
  char *rest = Copy(text);
  char *name = getname(rest, delimiters.empty() ? '=' : delimiters[0]);
  T_free(reinterpret_cast<POINTER>(name));
  T_free(reinterpret_cast<POINTER>(rest));
}

void Texts(const std::vector<std::string> &f) {
  // The three helpers share one copy, each working on what the one before left.
  char *copy = Copy(f[0]);
  Capitalize(copy);
  ToLower(copy);
  EliminateTrailingBlanks(copy);
  T_free(reinterpret_cast<POINTER>(copy));
  char *full = nullptr;
  Check(CreateFullName(f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), &full) == 0,
        "full name failed");
  T_free(reinterpret_cast<POINTER>(full));
  char name[13];
  MakeFileNameFromStringAndExtension(name, f[0].c_str(), f[1].c_str());
  Check(std::strlen(name) <= 12, "a file name past 12 characters");
  char *extension = nullptr;
  GetFileExtension(&extension, name);
  int number = 0;
  unsigned unsignedNumber = 0;
  // The results here are not compared with anything; the calls only exercise the readers on the
  // text.
  GetValidNumber(f[0].c_str(), &number);
  GetValidUnsignedNumber(f[0].c_str(), &unsignedNumber);
  const int country = IsValidCountryAttr(f[0].c_str());
  Check(country == 0 || country == WF_E_COUNTRY, "not a country code");
  IsValidPassword(f[0].c_str());
  ContainsAlpha(f[0].c_str(), static_cast<int>(f[0].size()));
  ContainsDigit(f[0].c_str(), static_cast<int>(f[0].size()));
  // Form entries: values from T_malloc, names that may be blocked.
  ENTRY entries[2] = {{const_cast<char *>(f[0].c_str()), Copy(f[1]), nullptr},
                      {const_cast<char *>(f[2].c_str()), Copy(f[3]), nullptr}};
  cleanEmbededScript(entries, 2);
  for (ENTRY &e : entries) {
    if (inBlockedNamesList(e.name, blockInputList)) Check(*e.value == '\0', "a blocked value kept");
    // Frees the pointer the entry holds now, after cleaning, rather than one remembered from
    // before.
    T_free(reinterpret_cast<POINTER>(e.value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 14) return 0;
  // Cut at the first NUL, so helpers that take a length and those that stop at a NUL see the same
  // text.
  const std::string text(reinterpret_cast<const char *>(data),
                         strnlen(reinterpret_cast<const char *>(data), size));
  const std::vector<std::string> f = Fields(text);
  // Html and Tokens take the whole text, bars included, with the second field as delimiters:
  // "a;b|;" is split at ";".
  Html(text);
  Dates(f[0], f[1]);
  Tokens(text, f[1]);
  Texts(f);
  return 0;
}
