// Flat name-list buffers from a byte channel: resurrection must refuse
// anything malformed without reading past the buffer, and whatever it
// accepts must flatten back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/tmem.h"
#include "source/flatname.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // A copy of exactly size bytes, so any read beyond it is caught.
  auto *copy = static_cast<unsigned char *>(malloc(size ? size : 1));
  if (size) memcpy(copy, data, size);
  THKQ_NAME *list = THKQ_ResurrectNamesAlloc(copy, static_cast<unsigned>(size));
  if (list) {
    unsigned len = 0;
    unsigned char *flat = THKQ_FlattenNamesAlloc(list, &len);
    if (!flat || len != size || memcmp(flat, copy, size) != 0) abort();
    T_free(flat);
    THKQ_FreeName(&list);
  }
  free(copy);
  return 0;
}
