// The stream decoder on hostile input: over every test shape, with a window,
// chunk size and slot mask drawn from the input, it must agree with the engine's
// whole-buffer decode (success, and then every element handed over), never
// read outside its window, and give only its own codes.
// seeds: cms asn1parse
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/messages/streamcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string why = streamcheck::CheckDrawn(data, size);
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
  }
  return 0;
}
