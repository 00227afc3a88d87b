// The certificate the benchmarks decode: a fixture minted by
// tests/fixtures/mint.sh into the build folder (an RSA end-entity
// certificate with the usual extensions), so every machine measures the same
// shape of input.
#pragma once

#include <fstream>
#include <iterator>
#include <vector>

namespace bench {

// Its DER, or empty when it cannot be read.
inline std::vector<unsigned char> FixtureCertificate() {
  std::ifstream f(THKQ_BENCH_CERT, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace bench
