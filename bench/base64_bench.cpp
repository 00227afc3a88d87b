// Our Base64 codec against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock on one
// megabyte. The Ratio benchmarks run both by turns on thread CPU time and
// report ours / OpenSSL (below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "bench/ratio.h"
#include "common/base64.h"
#include "common/tmem.h"

namespace {

constexpr size_t kSize = 1 << 20;

// Built once and shared by all the benchmarks. Each encoder's own text is kept, so each decoder
// later reads what its own library wrote.
struct Data {
  std::vector<unsigned char> raw, ours, theirs, out;
  Data() : raw(kSize), out(kSize + 64) {
    // The fixed seed gives the same input on every run.
    std::mt19937 gen(1);
    for (auto &b : raw) b = static_cast<unsigned char>(gen());
    ITEM r{};
    if (Base64Alloc(&r, raw.data(), kSize)) std::abort();
    ours.assign(r.data, r.data + r.len);
    T_free(r.data);
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends: 1048576 bytes make 349526 groups, so 1398104 characters and one more. The returned
    // length leaves the NUL out, so the second resize drops it.
    theirs.resize(4 * ((kSize + 2) / 3) + 1);
    theirs.resize(static_cast<size_t>(EVP_EncodeBlock(theirs.data(), raw.data(), kSize)));
  }
};

const Data &D() {
  static const Data d;
  return d;
}

std::vector<unsigned char> g_text(2 * kSize);

void OursEncode() {
  ITEM out{g_text.data(), static_cast<unsigned>(g_text.size())};
  if (EncodeBase64(&out, ITEM{const_cast<unsigned char *>(D().raw.data()), kSize})) std::abort();
  benchmark::DoNotOptimize(out.len);
}

void OpensslEncode() {
  benchmark::DoNotOptimize(EVP_EncodeBlock(g_text.data(), D().raw.data(), kSize));
}

// The slack is needed: EVP_DecodeBlock counts padding as data and writes three bytes for every
// four characters, here 1048578, two more than kSize.
std::vector<unsigned char> g_bytes(kSize + 64);

void OursDecode() {
  const auto &t = D().ours;
  ITEM out{g_bytes.data(), static_cast<unsigned>(g_bytes.size())};
  if (DecodeBase64(&out, ITEM{const_cast<unsigned char *>(t.data()), static_cast<unsigned>(t.size())}))
    std::abort();
  benchmark::DoNotOptimize(out.len);
}

void OpensslDecode() {
  const auto &t = D().theirs;
  benchmark::DoNotOptimize(EVP_DecodeBlock(g_bytes.data(), t.data(), static_cast<int>(t.size())));
}

template <void (*F)()>
void BM_One(benchmark::State &state) {
  // Builds the data before the timed loop, which would otherwise pay for it in its first pass.
  D();
  for (auto _ : state) F();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

template <void (*Ours)(), void (*Theirs)()>
void BM_Ratio(benchmark::State &state) {
  D();
  bench::ByTurns(state, [] { Ours(); return true; }, [] { Theirs(); return true; });
  const double ours = state.counters["ours_cpu_us"], theirs = state.counters["floor_cpu_us"];
  // A counter that was never set reads as 0 and must not become a divisor.
  if (ours > 0 && theirs > 0) {
    // Bytes per microsecond equal 10^6 bytes per second: 1048576 bytes in 500 us give about 2097.
    state.counters["ours_MBps"] = kSize / ours;
    state.counters["openssl_MBps"] = kSize / theirs;
  }
}

BENCHMARK(BM_One<OursEncode>)->Name("Base64Encode/Ours");
BENCHMARK(BM_One<OpensslEncode>)->Name("Base64Encode/OpenSSL");
BENCHMARK(BM_Ratio<OursEncode, OpensslEncode>)->Name("Base64Encode/Ratio");
BENCHMARK(BM_One<OursDecode>)->Name("Base64Decode/Ours");
BENCHMARK(BM_One<OpensslDecode>)->Name("Base64Decode/OpenSSL");
BENCHMARK(BM_Ratio<OursDecode, OpensslDecode>)->Name("Base64Decode/Ratio");

}  // namespace

int main(int argc, char **argv) {
  // The keys must match the names registered above with Name().
  return bench::RunWithRatios(argc, argv,
                              {{"Base64Encode/Ratio", "Base64 encode 1 MB / EVP_EncodeBlock"},
                               {"Base64Decode/Ratio", "Base64 decode 1 MB / EVP_DecodeBlock"}});
}
