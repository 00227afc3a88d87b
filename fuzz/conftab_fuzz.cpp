// The configuration-file reader over arbitrary file contents.
#include <cstddef>
#include <cstdint>

#include "common/conftab.h"
#include "fuzz/fuzzcheck.h"

// The reader takes a path: each input goes through one in-memory file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzcheck::ScratchFile(data, size);
  if (!path) return 0;
  CONFIG_ENTRY *table = nullptr;
  ReadConfigFileAlloc(&table, path);
  for (CONFIG_ENTRY *e = table; e; e = e->next) GetConfigValFromTable(e->key, nullptr, table);
  FreeConfigFileTable(table);
  char buffer[8];
  GetSingleConfigValue(buffer, sizeof buffer, path, "key", "default");
  return 0;
}
