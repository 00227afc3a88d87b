// Extension decoding: subjectAltName, issuerAltName and cRLDistributionPoints
// values (implicitly tagged GeneralNames, otherNames, a relative name) into
// the toolkit's records, against libcrypto's d2i of the same values, with
// the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/extdecode_floor.h"
#include "bench/ratio.h"
#include "toolkit/extensions/cdp.h"
#include "toolkit/names/gname.h"

namespace {

// Filled once by main before the benchmarks run and only read after that, so both decoders work on
// the same bytes.
extbench::Values g_values;

ITEM AsItem(const extbench::Bytes &b) {
  // ITEM takes a non-const pointer, hence the cast. The bytes are borrowed, not copied, so b must
  // outlive the ITEM.
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
}

bool DecodeNames(const extbench::Bytes &der) {
  GENERAL_NAME *names = nullptr;
  unsigned int count = 0;
  ITEM in = AsItem(der);
  int rc = GetGeneralNamesStructAlloc(&names, &count, &in);
  // Freed before rc is looked at, on failure as well; names and count start as null and 0, so the
  // call has defined arguments even when the decoder set neither.
  FreeGeneralNameStruct(&names, count);
  return rc == 0;
}

bool ToolkitExtensions() {
  CRL_DISTRIBUTION_POINTS cdps{};
  ITEM cdp = AsItem(g_values.cdp);
  // The && stops at the first value that fails. If san fails, cdps is still all zero when it
  // reaches the free below.
  bool ok = DecodeNames(g_values.san) && DecodeNames(g_values.ian) &&
            GetCDPStructFromDER(&cdps, &cdp) == 0;
  FreeCRLDistributionPoints(&cdps);
  return ok;
}

bool OpensslExtensions() { return extbench::OpensslDecode(g_values); }

void BM_ToolkitExtensions(benchmark::State &state) {
  for (auto _ : state) {
    if (!ToolkitExtensions()) state.SkipWithError("extension decoding failed");
  }
}
BENCHMARK(BM_ToolkitExtensions);

void BM_OpensslExtensions(benchmark::State &state) {
  for (auto _ : state) {
    if (!OpensslExtensions()) state.SkipWithError("d2i failed");
  }
}
BENCHMARK(BM_OpensslExtensions);

void BM_ByTurns(benchmark::State &state) {
  bench::ByTurns(state, ToolkitExtensions, OpensslExtensions, 64);
}
BENCHMARK(BM_ByTurns);

}  // namespace

int main(int argc, char **argv) {
  // Must come before the benchmarks run, since they read g_values; an empty value ends the program
  // with status 1.
  if (!extbench::Mint(&g_values)) {
    std::printf("libcrypto could not mint the extension values\n");
    return 1;
  }
  return bench::RunWithRatios(argc, argv,
                              {{"BM_ByTurns",
                                "subjectAltName, issuerAltName and cRLDistributionPoints values "
                                "into the toolkit's records / d2i_GENERAL_NAMES (twice) and "
                                "d2i_CRL_DIST_POINTS (which also build the directory "
                                "names' canonical forms)"}});
}
