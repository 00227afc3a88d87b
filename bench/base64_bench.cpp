// Our Base64 codec against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock on one
// megabyte. The Ratio benchmarks time both in the same loop and report
// ours / OpenSSL (below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/base64.h"
#include "common/tmem.h"

namespace {

constexpr size_t kSize = 1 << 20;

struct Data {
  std::vector<unsigned char> raw, ours, theirs, out;
  Data() : raw(kSize), out(kSize + 64) {
    std::mt19937 gen(1);
    for (auto &b : raw) b = static_cast<unsigned char>(gen());
    ITEM r{};
    if (Base64Alloc(&r, raw.data(), kSize)) std::abort();
    ours.assign(r.data, r.data + r.len);
    T_free(r.data);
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
  D();
  for (auto _ : state) F();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

template <void (*Ours)(), void (*Theirs)()>
void BM_Ratio(benchmark::State &state) {
  D();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    Ours();
    auto t1 = Clock::now();
    Theirs();
    auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double o = std::chrono::duration<double>(ours).count();
  const double t = std::chrono::duration<double>(theirs).count();
  state.counters["ours_MBps"] = static_cast<double>(state.iterations()) * kSize / o / 1e6;
  state.counters["openssl_MBps"] = static_cast<double>(state.iterations()) * kSize / t / 1e6;
  state.counters["ratio"] = o / t;
}

BENCHMARK(BM_One<OursEncode>)->Name("Base64Encode/Ours");
BENCHMARK(BM_One<OpensslEncode>)->Name("Base64Encode/OpenSSL");
BENCHMARK(BM_Ratio<OursEncode, OpensslEncode>)->Name("Base64Encode/Ratio");
BENCHMARK(BM_One<OursDecode>)->Name("Base64Decode/Ours");
BENCHMARK(BM_One<OpensslDecode>)->Name("Base64Decode/OpenSSL");
BENCHMARK(BM_Ratio<OursDecode, OpensslDecode>)->Name("Base64Decode/Ratio");

}  // namespace

BENCHMARK_MAIN();
