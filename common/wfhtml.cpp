// Neutralising HTML and script typed into form fields.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/tmem.h"
#include "common/webform.h"

// SuspiciousHandler walks this list until the empty name, so that entry must stay last.
const char *const eventList[] = {
    "onClick",   "onDblClick", "onMouseOver", "onMouseMove", "onMouseOut", "onMouseUp",
    "onLoad",    "onUnload",   "onFocus",     "onBlur",      "onSubmit",   "onReset",
    "onSelect",  "onChange",   "onKeyPress",  "onKeyUp",     "onKeydown",  ""};

// inBlockedNamesList stops at the null and compares exactly, case included.
const char *blockInputList[] = {"pkcs7_blob", "pkcs8_blob", "p12_blob", nullptr};

namespace {

// Both markers are six characters long, the length EncodeSpecialChars skips; the constant below
// must change with them.
const char *const kPassThrough[] = {"&#th@;", "&#th#;"};
constexpr size_t kPassThroughLength = 6;

// Tag names neutralised by RemoveEmbededScript, each compared over its own
// length ("code ", "sub " and "sup " with their spaces).
const char *const kScriptTags[] = {"applet", "embed", "form",  "iframe", "frame", "frameset",
                                   "img",    "html",  "style", "layer",  "ilayer", "base",
                                   "body",   "link",  "code ", "sub ",   "sup ",  "head",
                                   "meta",   "object", "script"};

// Bytes from 0x80 up are neither space nor letter, whatever the locale says.
bool IsSpace(unsigned char c) { return c < 0x80 && std::isspace(c); }
bool IsLetter(unsigned char c) { return c < 0x80 && std::isalpha(c); }

// text[at..length) begins with word, ignoring case.
bool StartsWith(const char *text, size_t length, size_t at, const char *word) {
  size_t n = std::strlen(word);
  // Checking at <= length first keeps length - at from wrapping; a word longer than the rest is no
  // match, so nothing past length is read.
  return at <= length && n <= length - at && strncasecmp(text + at, word, n) == 0;
}

bool StartsWithPassThrough(const char *text, size_t length, size_t at) {
  for (const char *m : kPassThrough) {
    if (StartsWith(text, length, at, m)) return true;
  }
  return false;
}

size_t SkipSpace(const char *text, size_t length, size_t at) {
  while (at < length && IsSpace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// Writes at most six characters, as in "&#255;", and a NUL, which is why out needs 6 * length + 1
// bytes. The result leaves out the NUL, so the next write covers it.
int WriteCode(char *out, unsigned char c) { return std::sprintf(out, "&#%d;", c); }

}  // namespace

int ConvertDoubleQuote(char *out, const char *in, int length) {
  int o = 0;
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c == '"' || c == '\'') {
      o += WriteCode(out + o, c);
    } else if (c == '<' && StartsWith(in, n, SkipSpace(in, n, i + 1), "script")) {
      // Only the "<" is replaced; white space and the word follow unchanged, so "< script" becomes
      // "^ script".
      out[o++] = '^';
    } else {
      out[o++] = static_cast<char>(c);
    }
  }
  out[o] = '\0';
  return o;
}

int EncodeSpecialChars(char *out, const char *in, int length, const char *specials, int trusted) {
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  int o = 0;
  if (trusted && StartsWithPassThrough(in, n, 0)) {
    // The marker itself is dropped and the rest copied unescaped. A match means n is at least 6,
    // so the subtraction cannot wrap.
    std::memcpy(out, in + kPassThroughLength, n - kPassThroughLength);
    o = static_cast<int>(n - kPassThroughLength);
    out[o] = '\0';
    return o;
  }
  if (!specials || strncasecmp(specials, "none", 4) == 0) {
    std::memcpy(out, in, n);
    out[n] = '\0';
    return static_cast<int>(n);
  }
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    // The word must follow directly here; unlike in ConvertDoubleQuote, no white space is skipped.
    if (c == '<' && StartsWith(in, n, i + 1, "script")) {
      out[o++] = '^';
    } else if (c && std::strchr(specials, c) && !(c == '&' && StartsWith(in, n, i, "&#38"))) {
      // A zero byte is kept out by the test on c, since strchr would find the NUL that ends
      // specials. An "&" that begins "&#38" is copied as it is, so an escaped ampersand is not
      // escaped twice.
      o += WriteCode(out + o, c);
    } else {
      out[o++] = static_cast<char>(c);
    }
  }
  out[o] = '\0';
  return o;
}

// Works in place and keeps the length, as one "^" replaces one "<": "<iframe" becomes "^iframe".
int RemoveEmbededScript(char *text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  int result = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '<') continue;
    size_t at = SkipSpace(text, n, i + 1);
    if (StartsWithPassThrough(text, n, at)) {
      // The text stays unchanged, but the marker is still reported in the result.
      result = 1;
      continue;
    }
    for (const char *tag : kScriptTags) {
      // A matching beginning is enough: "<format" matches "form". The space in "sub " keeps
      // "<subject" from matching.
      if (StartsWith(text, n, at, tag)) {
        text[i] = '^';
        result = 1;
        break;
      }
    }
  }
  return result;
}

namespace {

// A "<" at i that is not an allowed tag and opens something that looks
// like one.
bool SuspiciousTag(const char *text, size_t n, size_t i, const char **allowedTags) {
  for (const char **t = allowedTags; t && *t; ++t) {
    size_t len = std::strlen(*t);
    // An allowed name must be followed at once by ">": with "b" allowed, "<b>" passes here, while
    // "<b >" goes on to the checks below.
    if (i + 1 + len < n && strncasecmp(text + i + 1, *t, len) == 0 && text[i + 1 + len] == '>') {
      return false;
    }
  }
  size_t at = SkipSpace(text, n, i + 1);
  if (at == n) return true;
  size_t end = at;
  while (end < n && IsLetter(static_cast<unsigned char>(text[end]))) ++end;
  // No letter follows, as in "< 5" or "</b>".
  if (end == at) return false;
  // The word must end at white space, ">" or the end of the text, so "<b+c" is not taken for a
  // tag.
  return end == n || IsSpace(static_cast<unsigned char>(text[end])) || text[end] == '>';
}

// An "=" at i after a word that begins with an event-handler name.
bool SuspiciousHandler(const char *text, size_t i) {
  // Walks back from the "=" over white space, then over letters, to find the word before it.
  size_t end = i;
  while (end > 0 && IsSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  size_t start = end;
  while (start > 0 && IsLetter(static_cast<unsigned char>(text[start - 1]))) --start;
  if (start == end) return false;
  // The word must start the text or follow white space: "data-onclick=" does not count.
  if (start > 0 && !IsSpace(static_cast<unsigned char>(text[start - 1]))) return false;
  for (const char *const *e = eventList; **e; ++e) {
    size_t len = std::strlen(*e);
    if (end - start >= len && strncasecmp(text + start, *e, len) == 0) return true;
  }
  return false;
}

}  // namespace

int CheckSuspiciousPatterns(const char *text, int length, const char **allowedTags) {
  if (length < 1 || !text) return 0;
  auto n = static_cast<size_t>(length);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '<' && SuspiciousTag(text, n, i, allowedTags)) return 1;
    if (text[i] == '=' && SuspiciousHandler(text, i)) return 1;
  }
  return CheckSuspiciousFilePatterns(text, length);
}

int CheckSuspiciousFilePatterns(const char *text, int length) {
  // The name is relative to the working directory; without the file there are no patterns and the
  // answer is 0.
  FILE *f = std::fopen(".filter.conf", "r");
  if (!f) return 0;
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  int found = 0;
  char line[256];
  for (int lines = 0; lines < 100 && !found; ++lines) {
    // The result is tested only at the end of the loop, so a last line without a newline is still
    // used.
    int more = ReadLine(f, line, sizeof line);
    // First pattern, then an optional second, split at white space.
    char *first = line;
    char *p = first;
    while (*p && !IsSpace(static_cast<unsigned char>(*p))) ++p;
    std::string second;
    if (*p) {
      *p++ = '\0';
      while (IsSpace(static_cast<unsigned char>(*p))) ++p;
      char *s = p;
      while (*p && !IsSpace(static_cast<unsigned char>(*p))) ++p;
      second.assign(s, p);
    }
    // An empty line, or one that starts with white space, gives no first pattern and is skipped.
    if (*first) {
      for (size_t i = 0; i < n; ++i) {
        if (!StartsWith(text, n, i, first)) continue;
        if (second.empty()) {
          found = 1;
          break;
        }
        // White space between the two patterns is optional: the line "java script" matches both
        // "javascript" and "java  script".
        size_t at = SkipSpace(text, n, i + std::strlen(first));
        // A later match leaves even less text, so no further position can hold the second pattern.
        if (second.size() > n - at) break;
        if (StartsWith(text, n, at, second.c_str())) {
          found = 1;
          break;
        }
      }
    }
    if (!more) break;
  }
  std::fclose(f);
  return found;
}

int inBlockedNamesList(const char *name, const char **list) {
  if (!name || !list) return 0;
  for (; *list; ++list) {
    if (std::strcmp(*list, name) == 0) return 1;
  }
  return 0;
}

int cleanEmbededScript(ENTRY *entries, int count) {
  int blocked = 0;
  for (int i = 0; entries && i < count; ++i) {
    ENTRY &e = entries[i];
    // Runs before the name test, so fields that are not blocked are neutralised too.
    if (e.value) RemoveEmbededScript(e.value);
    if (!inBlockedNamesList(e.name, blockInputList)) continue;
    blocked = 1;
    // The blob may hold a private key: wipe it whatever happens next.
    if (e.value) explicit_bzero(e.value, std::strlen(e.value));
    char *empty = reinterpret_cast<char *>(T_malloc(1));
    // The entry keeps its old block, so e.value still points at valid memory.
    if (!empty) continue;  // left wiped, so empty all the same
    *empty = '\0';
    T_free(reinterpret_cast<POINTER>(e.value));
    e.value = empty;
  }
  return blocked;
}
