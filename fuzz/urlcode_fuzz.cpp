// URL decoding of outside text: no read past its NUL, and decode(encode(x))
// gives x back for every encoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/urlcode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  unsigned char *out = nullptr;
  unsigned n = 0;
  for (auto decode : {URLDecodeAlloc, URLDecodeAlloc2}) {
    if (decode(text.c_str(), &out, &n) >= 0) std::free(out);
  }
  struct Pair {
    char *(*encode)(const unsigned char *, unsigned int);
    int (*decode)(const char *, unsigned char **, unsigned int *);
  };
  for (Pair p : {Pair{URLEncodeAlloc, URLDecodeAlloc}, Pair{URLEncodeAlloc2, URLDecodeAlloc2},
                 Pair{URLEncodeAlloc3, URLDecodeAlloc}}) {
    char *enc = p.encode(data, static_cast<unsigned>(size));
    if (!enc) std::abort();
    if (p.decode(enc, &out, &n) < 0) std::abort();
    // The decoder adds the text's own NUL.
    if (n != size + 1 || (size && std::memcmp(out, data, size) != 0)) std::abort();
    std::free(out);
    std::free(enc);
  }
  return 0;
}
