// The template decoder and recoder over a certificate template.
// seeds: x509 asn1parse
#include <cstdio>
#include <cstdlib>

#include "tests/asn1/exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string failure = exercise::Certificate(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
