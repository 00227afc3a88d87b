// The header decoder, DecodeAny, the indefinite-length scanner and generic
// templates of every entry kind.
// seeds: asn1parse x509
#include <cstdio>
#include <cstdlib>

#include "tests/asn1/exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string failure = exercise::Elements(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
