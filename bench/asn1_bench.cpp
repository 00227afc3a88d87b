// Certificate decoding: our template engine (nothing copied) on the minted
// ~1 KB certificate, by turns on thread CPU time against
// - libcrypto's template decoder over the same structure (bench/asn1_floor.h:
//   every element down to each name's attributes and each extension, the
//   key left a BIT STRING on both sides): equal work, the goal's comparison;
// - d2i_X509, which also decodes the public key (most of its time), builds
//   each name's canonical form and caches: unlike work.
#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/asn1_floor.h"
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

bool OpensslSameStructure() { return asn1bench::OpensslTemplateDecode(g_cert.data(), g_cert.size()); }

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

void BM_OpensslSameStructure(benchmark::State &state) {
  for (auto _ : state) {
    if (!OpensslSameStructure()) state.SkipWithError("ASN1_item_d2i failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_cert.size()));
}
BENCHMARK(BM_OpensslSameStructure);

void BM_ByTurns(benchmark::State &state) {
  bench::ByTurns(state, TemplateDecode, OpensslD2iX509, 64);
}
BENCHMARK(BM_ByTurns);

void BM_EqualWork(benchmark::State &state) {
  bench::ByTurns(state, TemplateDecode, OpensslSameStructure, 64);
}
BENCHMARK(BM_EqualWork);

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
  const std::string cert = "certificate of " + std::to_string(g_cert.size()) + " bytes, ";
  return bench::RunWithRatios(
      argc, argv,
      {{"BM_EqualWork", cert + "template decode / ASN1_item_d2i over the same structure, key "
                               "left a BIT STRING (equal work; goal: at most 0.5)"},
       {"BM_ByTurns",
        bench::Unlike(cert + "template decode / d2i_X509",
                      "d2i_X509 also decodes the public key, builds the names' canonical "
                      "forms and caches; ours leaves the key a BIT STRING")}});
}
