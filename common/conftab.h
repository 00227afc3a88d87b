// Name/value configuration files read into linked tables.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// One block per entry: the record, then the key's and the value's bytes,
// each NUL-terminated. next must stay the first field (GetConfigNext).
typedef struct CONFIG_ENTRY {
  struct CONFIG_ENTRY *next;
  char *key;
  char *value;
} CONFIG_ENTRY;

// Reads the file into an empty table, each line's entry added at the front
// (so the table holds the lines in reverse order). A table that already has
// entries is left alone. 0, errno when the file cannot be opened, -1 when
// memory runs out (what was read stays in the table).
int ReadConfigFileAlloc(CONFIG_ENTRY **table, const char *path);
// Value of the first entry whose key equals key ignoring case (the file's
// last such line), else def. Owned by the table.
const char *GetConfigValFromTable(const char *key, const char *def, const CONFIG_ENTRY *table);
void FreeConfigFileTable(CONFIG_ENTRY *table);

// The same on the process-wide table; for one thread at a time.
int ReadConfigFile(const char *path);
const char *GetConfigVal(const char *key, const char *def);
void FreeConfigFile(void);
// position: null for the first entry of the process-wide table, else the
// address of a table pointer or an entry returned before. Returns that
// entry with its key and value, or null at the end (outputs untouched).
CONFIG_ENTRY *GetConfigNext(void *position, char **key, char **value);

// Copies the key's value from the file (or def, or "") into buffer,
// truncated to size - 1 characters and always terminated. Always 0.
int GetSingleConfigValue(char *buffer, int size, const char *path, const char *key,
                         const char *def);

// First byte that is not 1..32 or 128..255.
char *SkipBlank(char *text);

#ifdef __cplusplus
}
#endif
