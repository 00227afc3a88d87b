// Web-form text routines: trimming, tokens, lines and form-data reading.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/tmem.h"
#include "common/webform.h"

namespace {

// isspace for ASCII bytes only; 0x80-0xFF are never white space here.
bool IsSpace(unsigned char c) { return c < 0x80 && std::isspace(c); }

// Shared by both token readers: quotes decides whether a delimiter inside
// double quotes still ends the token.
const char *NextToken(const char *text, char *token, size_t size, const char *delimiters,
                      bool quotes) {
  // Null and empty text end a token loop. For "a.b" with "." the first call returns a pointer to
  // "b", the second a pointer to the terminator, and the third nullptr. A delimiter at the very
  // end therefore adds no empty token.
  if (!text || !*text) return nullptr;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (IsSpace(*p)) ++p;
  // Just the first character of the string counts as the delimiter; with a null or empty string
  // the whole text is one token.
  char delimiter = delimiters ? delimiters[0] : '\0';
  size_t n = 0;
  bool inQuotes = false;
  while (*p && !(delimiter && *p == static_cast<unsigned char>(delimiter) && !inQuotes)) {
    if (quotes && *p == '"') inQuotes = !inQuotes;
    // Characters beyond the buffer are dropped while p moves on, so a cut token doesn't shift the
    // start of the next one.
    if (n + 1 < size) token[n++] = static_cast<char>(*p);
    ++p;
  }
  if (size) {
    token[n] = '\0';
    EliminateTrailingBlanks(token);
  }
  if (*p) ++p;  // the delimiter
  while (IsSpace(*p)) ++p;
  return reinterpret_cast<const char *>(p);
}

}  // namespace

// Takes n bytes, which need no terminator, into a T_malloc block the caller owns. The limit keeps
// n + 1 within unsigned int; nullptr means too long or out of memory.
char *CopyText(const char *text, size_t n) {
  if (n >= 0xFFFFFFFFu) return nullptr;
  char *p = reinterpret_cast<char *>(T_malloc(static_cast<unsigned>(n + 1)));
  if (!p) return nullptr;
  if (n) std::memcpy(p, text, n);
  p[n] = '\0';
  return p;
}

void EliminateTrailingBlanks(char *text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && IsSpace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
}

// Quotes are ordinary characters here: a,"b,c" split at "," gives three tokens.
const char *GetToken(const char *text, char *token, size_t tokenSize, const char *delimiters) {
  return NextToken(text, token, tokenSize, delimiters, false);
}

// Here a,"b,c" gives two tokens, and the quotes stay in the second. An unclosed quote runs to the
// end of the text.
const char *GetTokenIgnoreQuotes(const char *text, char *token, size_t tokenSize,
                                 const char *delimiters) {
  return NextToken(text, token, tokenSize, delimiters, true);
}

// Each value is a separate copy for the caller to free. Tokens past maxValues are left unread and
// the result is still 0.
int GetMultiPartValue(const char *text, const char *delimiters, char **values, int maxValues,
                      int *count) {
  char token[1024];
  *count = 0;
  const char *p = text;
  while (*count < maxValues && (p = GetToken(p, token, sizeof token, delimiters)) != nullptr) {
    values[*count] = CopyText(token, std::strlen(token));
    // Counted before the check, so after a failure *count includes the null slot and the earlier
    // copies can still be found and freed.
    ++*count;
    if (!values[*count - 1]) return WF_E_MEMORY;
  }
  return 0;
}

// A null text succeeds without touching *copy, so the caller must have set it beforehand.
int CopyString(const char *text, char **copy) {
  if (!text) return 0;
  char *p = CopyText(text, std::strlen(text));
  if (!p) return WF_E_MEMORY;
  *copy = p;
  return 0;
}

int CreateFullName(const char *first, const char *second, const char *third, const char *fourth,
                   char **name) {
  *name = nullptr;
  if (!first && !second && !third && !fourth) return 0;
  const char *later[] = {second, third, fourth};
  size_t n = first ? std::strlen(first) : 0;
  // Must skip the same parts as the copying loop below, or the block size would not match what is
  // written.
  for (const char *part : later) {
    if (part && *part) n += 1 + std::strlen(part);
  }
  char *out = reinterpret_cast<char *>(T_malloc(static_cast<unsigned>(n + 1)));
  if (!out) return WF_E_MEMORY;
  size_t at = 0;
  if (first) {
    std::memcpy(out, first, std::strlen(first));
    at = std::strlen(first);
  }
  for (const char *part : later) {
    if (!part || !*part) continue;
    out[at++] = ' ';
    std::memcpy(out + at, part, std::strlen(part));
    at += std::strlen(part);
  }
  out[at] = '\0';
  *name = out;
  return 0;
}

int ReadLine(FILE *file, char *line, size_t size) {
  size_t n = 0;
  int c;
  // Stops at a newline, so an empty line is reported as an empty line with result 1.
  do {
    c = std::fgetc(file);
  } while (c != EOF && c != '\n' && IsSpace(static_cast<unsigned char>(c)));
  int result = 0;
  // A 0xFF byte ends the input just as EOF does; a last line without a newline is delivered with
  // result 0.
  for (; c != EOF && c != 0xFF; c = std::fgetc(file)) {
    if (c == '\n') {
      result = 1;
      break;
    }
    if (n + 1 < size) line[n++] = static_cast<char>(c);
  }
  if (size) line[n] = '\0';
  return result;
}

// Leaves the cursor on the newline, which the next call skips as white space. Blank lines thus
// vanish, unlike in ReadLine: "a\n\nb" gives "a" with 1, then "b" with 0.
int ReadLineFromBuffer(char **cursor, char *line, size_t size) {
  char *p = *cursor;
  while (IsSpace(static_cast<unsigned char>(*p))) ++p;
  size_t n = 0;
  for (; *p && *p != '\n'; ++p) {
    if (n + 1 < size) line[n++] = *p;
  }
  if (size) line[n] = '\0';
  *cursor = p;
  return *p == '\n' ? 1 : 0;
}

char *getvalue(FILE *file, char stop) {
  constexpr size_t kStep = 102400;
  size_t size = kStep + 1;
  char *buf = reinterpret_cast<char *>(T_malloc(static_cast<unsigned int>(size)));
  if (!buf) return nullptr;
  size_t n = 0;
  int c;
  // fgetc returns bytes as 0 to 255, so stop is converted the same way; a negative char would not
  // match.
  while ((c = std::fgetc(file)) != EOF && c != static_cast<unsigned char>(stop)) {
    if (n + 1 >= size) {
      if (size + kStep > 0xFFFFFFFFu) {
        T_free(reinterpret_cast<POINTER>(buf));
        return nullptr;
      }
      // T_realloc frees the old block when it fails.
      buf = reinterpret_cast<char *>(
          T_realloc(reinterpret_cast<POINTER>(buf), static_cast<unsigned int>(size + kStep)));
      if (!buf) return nullptr;
      size += kStep;
    }
    buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  return buf;
}

// Splits text in place: "a=1" with '=' returns "a" and leaves "1". Without the stop character the
// whole text is the name and text becomes empty. On nullptr text is unchanged.
char *getname(char *text, char stop) {
  size_t n = 0;
  while (text[n] && text[n] != stop) ++n;
  if (n >= 0xFFFFFFFFu) return nullptr;
  char *name = reinterpret_cast<char *>(T_malloc(static_cast<unsigned int>(n + 1)));
  if (!name) return nullptr;
  std::memcpy(name, text, n);
  name[n] = '\0';
  if (text[n]) {
    // Source and destination overlap, hence memmove; the added 1 carries the terminator along.
    std::memmove(text, text + n + 1, std::strlen(text + n + 1) + 1);
  } else {
    text[0] = '\0';
  }
  return name;
}

void Capitalize(char *text) {
  for (; text && *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

int ToLower(char *text) {
  int n = 0;
  for (; text && text[n]; ++n) {
    // tolower is undefined for negative values, so bytes from 0x80 up need the cast.
    text[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
  }
  return n;
}
