// Name/value configuration files: "key value" a line, ";" and "#" comments,
// double-quoted values that may hold them.
#include "common/conftab.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/tmem.h"

namespace {

// The process-wide table behind ReadConfigFile, GetConfigVal and GetConfigNext; null means nothing
// is loaded.
CONFIG_ENTRY *SVTab = nullptr;

// Lines are read in pieces of at most this many characters.
constexpr int kLineSize = 1024;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Record and both texts share one allocation, so a single T_free releases the entry. The lengths
// exclude the NULs, which are added here because key and value are slices of a line buffer that
// the next read overwrites.
CONFIG_ENTRY *NewEntry(const char *key, size_t keyLen, const char *value, size_t valueLen) {
  size_t size = sizeof(CONFIG_ENTRY) + keyLen + 1 + valueLen + 1;
  auto *e = reinterpret_cast<CONFIG_ENTRY *>(T_malloc(static_cast<unsigned>(size)));
  if (!e) return nullptr;
  char *bytes = reinterpret_cast<char *>(e + 1);
  std::memcpy(bytes, key, keyLen);
  bytes[keyLen] = '\0';
  std::memcpy(bytes + keyLen + 1, value, valueLen);
  bytes[keyLen + 1 + valueLen] = '\0';
  e->next = nullptr;
  e->key = bytes;
  e->value = bytes + keyLen + 1;
  return e;
}

// Splits one line; false for a comment or blank line.
bool ParseLine(char *line, const char **key, size_t *keyLen, const char **value,
               size_t *valueLen) {
  char *p = SkipBlank(line);
  if (*p == '\0' || *p == ';' || *p == '#' || *p == '\n' || *p == '\r') return false;
  *key = p;
  while (*p && !IsSpace(*p)) ++p;
  *keyLen = static_cast<size_t>(p - *key);
  while (*p && IsSpace(*p)) ++p;
  const char *start = p;
  const char *end = nullptr;
  // Quotes let a value hold comment signs: the line name "a;b" ; note gives a;b, while name a b ;
  // note gives a b. Blanks at the value's end are trimmed in both cases, and a key alone gets an
  // empty value.
  if (*p == '"') {
    const char *close = std::strchr(p + 1, '"');
    if (close) {
      start = p + 1;
      end = close;
    }
  }
  // Without a closing quote the opening one stays part of the value.
  if (!end) end = start + std::strcspn(start, ";#\r\n");
  while (end > start && IsSpace(end[-1])) --end;
  *value = start;
  *valueLen = static_cast<size_t>(end - start);
  return true;
}

}  // namespace

extern "C" {

char *SkipBlank(char *text) {
  // Read as unsigned so that bytes from 128 up compare as such even where char is signed. The NUL
  // is outside both ranges and ends the loop.
  auto *p = reinterpret_cast<unsigned char *>(text);
  while ((*p >= 1 && *p <= 32) || *p >= 128) ++p;
  return reinterpret_cast<char *>(p);
}

int ReadConfigFileAlloc(CONFIG_ENTRY **table, const char *path) {
  if (*table) return 0;
  FILE *f = std::fopen(path, "r");
  if (!f) return errno ? errno : ENOENT;
  char line[kLineSize];
  int rc = 0;
  while (std::fgets(line, sizeof line, f)) {
    const char *key, *value;
    size_t keyLen, valueLen;
    if (!ParseLine(line, &key, &keyLen, &value, &valueLen)) continue;
    CONFIG_ENTRY *e = NewEntry(key, keyLen, value, valueLen);
    if (!e) {
      rc = -1;
      break;
    }
    // Adding at the front makes a later line hide an earlier one with the same key, since the
    // lookup stops at its first match.
    e->next = *table;
    *table = e;
  }
  std::fclose(f);
  return rc;
}

const char *GetConfigValFromTable(const char *key, const char *def, const CONFIG_ENTRY *table) {
  for (const CONFIG_ENTRY *e = table; e; e = e->next) {
    if (strcasecmp(e->key, key) == 0) return e->value;
  }
  return def;
}

void FreeConfigFileTable(CONFIG_ENTRY *table) {
  // Forgetting the process-wide table before its entries go keeps GetConfigVal off freed memory
  // and lets ReadConfigFile load again, which it does only while SVTab is null.
  if (table == SVTab) SVTab = nullptr;
  while (table) {
    CONFIG_ENTRY *next = table->next;
    T_free(reinterpret_cast<POINTER>(table));
    table = next;
  }
}

int ReadConfigFile(const char *path) { return ReadConfigFileAlloc(&SVTab, path); }

const char *GetConfigVal(const char *key, const char *def) {
  return GetConfigValFromTable(key, def, SVTab);
}

void FreeConfigFile(void) { FreeConfigFileTable(SVTab); }

CONFIG_ENTRY *GetConfigNext(void *position, char **key, char **value) {
  // Both kinds of position are read as the address of a CONFIG_ENTRY pointer: an entry begins with
  // its next field, so one dereference yields the entry after it.
  CONFIG_ENTRY *e = position ? *static_cast<CONFIG_ENTRY **>(position) : SVTab;
  if (!e) return nullptr;
  *key = e->key;
  *value = e->value;
  return e;
}

int GetSingleConfigValue(char *buffer, int size, const char *path, const char *key,
                         const char *def) {
  CONFIG_ENTRY *table = nullptr;
  // The result is not needed: a file that cannot be opened leaves the table null, and the lookup
  // then falls back to def.
  ReadConfigFileAlloc(&table, path);
  const char *value = GetConfigValFromTable(key, def, table);
  if (!value) value = "";
  // Unlike strncpy, the copy always ends in a NUL.
  if (size > 0) {
    size_t n = std::strlen(value);
    if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
    std::memcpy(buffer, value, n);
    buffer[n] = '\0';
  }
  // The table owns the value's bytes, so it may be freed only after the copy into buffer.
  FreeConfigFileTable(table);
  return 0;
}

}  // extern "C"
