// Attribute-certificate objects and names over one input.
// seeds: asn1parse
// genconf-seeds: tests/fixtures/ac
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "tests/trust/acexercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzcheck::ToolkitCode(acexercise::Certificate(data, size));
  acexercise::Name(data, size);
  return 0;
}
