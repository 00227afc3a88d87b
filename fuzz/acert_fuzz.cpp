// Attribute-certificate objects and names over one input.
// seeds: asn1parse
// genconf-seeds: tests/fixtures/ac
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/trust/acexercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int status = acexercise::Certificate(data, size);
  if (status != 0 && (status < 256 || status > 511)) {
    std::fprintf(stderr, "answered %d, not a toolkit code\n", status);
    std::abort();
  }
  acexercise::Name(data, size);
  return 0;
}
