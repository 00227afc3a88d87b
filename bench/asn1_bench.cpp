// Certificate decoding: our template engine (nothing copied) against
// OpenSSL's d2i_X509 on the same minted ~1 KB certificate, with the ratio.
#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/fixture.h"
#include "common/tmem.h"
#include "tests/asn1/certtemplate.h"

namespace {

std::vector<unsigned char> g_cert;

bool TemplateDecode() {
  certtmpl::CertView v{};
  void *slots[certtmpl::kSlotCount];
  certtmpl::BindDecode(&v, slots);
  int rc = cryptoC_ASN_Decode(nullptr, certtmpl::kCertificate, slots, g_cert.data(),
                              static_cast<unsigned>(g_cert.size()));
  benchmark::DoNotOptimize(v);
  return rc == 0;
}

bool OpensslD2iX509() {
  const unsigned char *p = g_cert.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(g_cert.size()));
  benchmark::DoNotOptimize(x);
  X509_free(x);
  return x != nullptr;
}

void BM_TemplateDecode(benchmark::State &state) {
  for (auto _ : state) {
    if (!TemplateDecode()) state.SkipWithError("template decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_cert.size()));
}
BENCHMARK(BM_TemplateDecode);

void BM_OpensslD2iX509(benchmark::State &state) {
  for (auto _ : state) {
    if (!OpensslD2iX509()) state.SkipWithError("d2i_X509 failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_cert.size()));
}
BENCHMARK(BM_OpensslD2iX509);

void BM_ByTurns(benchmark::State &state) {
  bench::ByTurns(state, TemplateDecode, OpensslD2iX509, 64);
}
BENCHMARK(BM_ByTurns);

void BM_TemplateRecode(benchmark::State &state) {
  for (auto _ : state) {
    ITEM def, out{};
    void *slots[certtmpl::kSlotCount];
    certtmpl::BindRecode(&def, slots);
    int rc = cryptoC_ASN_RecodeAlloc(&out, certtmpl::kCertificate, slots, g_cert.data(),
                                     static_cast<unsigned>(g_cert.size()));
    if (rc) state.SkipWithError("recode failed");
    T_free(out.data);
  }
}
BENCHMARK(BM_TemplateRecode);

}  // namespace

int main(int argc, char **argv) {
  g_cert = bench::FixtureCertificate();
  if (g_cert.empty()) {
    std::printf("cannot read %s: build the fixtures first\n", THKQ_BENCH_CERT);
    return 1;
  }
  return bench::RunWithRatios(
      argc, argv,
      {{"BM_ByTurns", "certificate of " + std::to_string(g_cert.size()) +
                          " bytes, template decode / d2i_X509 (goal: at most 0.5)"}});
}
