// The configuration-file reader over arbitrary file contents.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/conftab.h"

namespace {
char path[] = "/tmp/conftab_fuzz.XXXXXX";
void RemoveFile() { unlink(path); }
}  // namespace

// The reader takes a path: each input goes through one scratch file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int fd = [] {
    int f = mkstemp(path);
    if (f < 0) abort();
    atexit(RemoveFile);
    return f;
  }();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  CONFIG_ENTRY *table = nullptr;
  ReadConfigFileAlloc(&table, path);
  for (CONFIG_ENTRY *e = table; e; e = e->next) GetConfigValFromTable(e->key, nullptr, table);
  FreeConfigFileTable(table);
  char buffer[8];
  GetSingleConfigValue(buffer, sizeof buffer, path, "key", "default");
  return 0;
}
