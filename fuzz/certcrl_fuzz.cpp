// Certificate and CRL objects and their field records over one input.
// seeds: x509 crl
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "tests/toolkit/certcrlexercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (int status : {certcrl::Certificate(data, size), certcrl::Revocations(data, size)}) {
    if (status != 0 && (status < 256 || status > 511)) {
      std::fprintf(stderr, "answered %d, not a toolkit code\n", status);
      std::abort();
    }
  }
  return 0;
}
