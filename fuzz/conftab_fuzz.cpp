// The configuration-file reader over arbitrary file contents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/conftab.h"

// The reader takes a path: each input goes through one in-memory file, made
// once per process (a file on disk costs a device round trip a truncation).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int fd = memfd_create("conftab_fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  CONFIG_ENTRY *table = nullptr;
  ReadConfigFileAlloc(&table, path.c_str());
  for (CONFIG_ENTRY *e = table; e; e = e->next) GetConfigValFromTable(e->key, nullptr, table);
  FreeConfigFileTable(table);
  char buffer[8];
  GetSingleConfigValue(buffer, sizeof buffer, path.c_str(), "key", "default");
  return 0;
}
