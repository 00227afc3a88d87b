// Chain status of a three-certificate chain (RSA-2048 root, CA and leaf)
// whose CA publishes a CRL of 100, 10,000 or 100,000 entries, against
// OpenSSL's X509_verify_cert with X509_V_FLAG_CRL_CHECK_ALL on the same
// certificates and CRLs at the same time.
// - warm: ours with a chain tree alive (the node caches and what chain
//   building remembers stay), OpenSSL with its parsed store kept;
// - cold: ours with no tree alive (everything decoded and verified again
//   each time; the certificate store keeps only DER), OpenSSL parsing the
//   DER again each time.
// The warm figure stays flat as the CRL grows only where the CRL object
// indexes its entries after the first lookup; a scan of the revoked list on
// every lookup makes it grow with the CRL.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/ratio.h"
#include "tests/trust/libcryptomint.h"
#include "toolkit/trust/chain.h"

namespace {

using libcryptomint::Bytes;

constexpr UINT4 kTime = 1906502400;  // 2030-06-01
constexpr long kStart = 1577836800;  // 2020-01-01
constexpr long kEnd = 2524607999;    // 2049-12-31 23:59:59

struct Keys {
  EVP_PKEY *root = EVP_RSA_gen(2048), *ca = EVP_RSA_gen(2048), *leaf = EVP_RSA_gen(2048);
};
const Keys &TheKeys() {
  static const Keys keys;
  return keys;
}

// One hierarchy and both sides' view of it, for one CRL size.
struct World {
  Bytes root, ca, leaf, rootCRL, caCRL;
  // Ours: a store of the DER, a chain info trusting the root, the leaf.
  DbaseContext ctx{};
  CHAIN_INFO ci{};
  CertObject leafObject = nullptr;
  // OpenSSL: a store of the root and both CRLs, the CA as untrusted.
  X509_STORE *store = nullptr;
  X509 *leafX = nullptr;
  STACK_OF(X509) *untrusted = nullptr;
};

ITEM ItemOf(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
}

X509 *ReadCert(const Bytes &der) {
  const unsigned char *p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}
X509_CRL *ReadCRL(const Bytes &der) {
  const unsigned char *p = der.data();
  return d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
}

X509_STORE *NewStore(X509 *root, X509_CRL *rootCRL, X509_CRL *caCRL) {
  X509_STORE *store = X509_STORE_new();
  X509_STORE_add_cert(store, root);
  X509_STORE_add_crl(store, rootCRL);
  X509_STORE_add_crl(store, caCRL);
  return store;
}

bool OpenSSLVerifies(X509_STORE *store, X509 *leaf, STACK_OF(X509) *untrusted) {
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, untrusted);
  X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  X509_STORE_CTX_set_time(ctx, 0, kTime);
  const bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  return ok;
}

World &WorldOf(long entries) {
  static std::map<long, std::unique_ptr<World>> worlds;
  std::unique_ptr<World> &slot = worlds[entries];
  if (slot) return *slot;
  slot = std::make_unique<World>();
  World &w = *slot;
  const Keys &k = TheKeys();
  X509 *root = libcryptomint::Issue("Bench Root", 1, k.root, nullptr, k.root, true, kStart, kEnd);
  X509 *ca = libcryptomint::Issue("Bench CA", 2, k.ca, root, k.root, true, kStart, kEnd);
  X509 *leaf = libcryptomint::Issue("Bench Leaf", 3, k.leaf, ca, k.ca, false, kStart, kEnd);
  X509_CRL *rootCRL = libcryptomint::MakeCRL(root, k.root, kTime - 86400, kTime + 86400 * 30);
  X509_CRL *caCRL =
      libcryptomint::MakeCRL(ca, k.ca, kTime - 86400, kTime + 86400 * 30, entries);
  w.root = libcryptomint::DerOf(root);
  w.ca = libcryptomint::DerOf(ca);
  w.leaf = libcryptomint::DerOf(leaf);
  w.rootCRL = libcryptomint::DerOf(rootCRL);
  w.caCRL = libcryptomint::DerOf(caCRL);

  InitDbaseContext(&w.ctx);
  DefaultDbaseInit(&w.ctx.handle, nullptr);
  T_ChainInfoConstructor(&w.ci);
  const Bytes name = libcryptomint::SubjectDer(root), spki = libcryptomint::SpkiDer(root);
  T_ChainInfoAddRoot(nullptr, &w.ci, name.data(), static_cast<unsigned int>(name.size()),
                     spki.data(), static_cast<unsigned int>(spki.size()), nullptr, 0);
  // The root as the caller's trusted certificate; the rest as received.
  const std::pair<const Bytes *, UINT4> certs[] = {{&w.root, DBASE_FROM_STORE}, {&w.ca, 0}};
  for (const auto &[der, flags] : certs) {
    CertObject c = nullptr;
    CreateCertObject(&c);
    ITEM i = ItemOf(*der);
    if (SetCertDER(c, &i, nullptr) || InsertCertEtc(c, flags, &w.ctx, nullptr))
      std::fprintf(stderr, "storing a certificate failed\n");
    DestroyCertObject(&c);
  }
  for (const Bytes *der : {&w.rootCRL, &w.caCRL}) {
    CRLObject c = nullptr;
    CreateCRLObject(&c);
    ITEM i = ItemOf(*der);
    if (SetCRL_DER(c, &i, nullptr) || InsertCRLEtc(c, 0, &w.ctx, nullptr))
      std::fprintf(stderr, "storing a CRL failed\n");
    DestroyCRLObject(&c);
  }
  CreateCertObject(&w.leafObject);
  ITEM i = ItemOf(w.leaf);
  SetCertDER(w.leafObject, &i, nullptr);

  w.store = NewStore(root, rootCRL, caCRL);
  w.leafX = leaf;
  w.untrusted = sk_X509_new_null();
  sk_X509_push(w.untrusted, ca);
  X509_free(root);
  X509_CRL_free(rootCRL);
  X509_CRL_free(caCRL);
  return w;
}

void OursOnce(benchmark::State &state, World &w) {
  CertStatusCode status = 0;
  UINT4 time = 0;
  if (SelectChainStatusByCert(&status, &time, w.leafObject, kTime, &w.ci, &w.ctx, nullptr,
                              nullptr) ||
      status != CERT_STATUS_GOOD)
    state.SkipWithError("our chain status is not good");
}

void BM_OursWarm(benchmark::State &state) {
  World &w = WorldOf(state.range(0));
  // A member's chain that lives as long as the loop keeps the caches.
  CertChainTreeObject alive = nullptr;
  CreateCertChainTreeObject(&alive);
  SelectCertChainByCert(alive, 0, w.leafObject, 0, kTime, &w.ci, &w.ctx, nullptr, nullptr);
  for (auto _ : state) OursOnce(state, w);
  DestroyCertChainTreeObject(&alive);
}

void BM_OursCold(benchmark::State &state) {
  World &w = WorldOf(state.range(0));
  for (auto _ : state) OursOnce(state, w);
}

void BM_OpenSSLWarm(benchmark::State &state) {
  World &w = WorldOf(state.range(0));
  for (auto _ : state)
    if (!OpenSSLVerifies(w.store, w.leafX, w.untrusted)) state.SkipWithError("OpenSSL refused");
}

void BM_OpenSSLCold(benchmark::State &state) {
  World &w = WorldOf(state.range(0));
  for (auto _ : state) {
    X509 *root = ReadCert(w.root), *ca = ReadCert(w.ca), *leaf = ReadCert(w.leaf);
    X509_CRL *rootCRL = ReadCRL(w.rootCRL), *caCRL = ReadCRL(w.caCRL);
    X509_STORE *store = NewStore(root, rootCRL, caCRL);
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, ca);
    if (!OpenSSLVerifies(store, leaf, untrusted)) state.SkipWithError("OpenSSL refused");
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    X509_CRL_free(rootCRL);
    X509_CRL_free(caCRL);
    X509_free(root);
    X509_free(ca);
    X509_free(leaf);
  }
}

void Sizes(benchmark::internal::Benchmark *b) {
  b->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_OursWarm)->Apply(Sizes);
BENCHMARK(BM_OpenSSLWarm)->Apply(Sizes);
BENCHMARK(BM_OursCold)->Apply(Sizes);
BENCHMARK(BM_OpenSSLCold)->Apply(Sizes);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *kind : {"Warm", "Cold"}) {
    for (const char *n : {"100", "10000", "100000"}) {
      const std::string ours = std::string("BM_Ours") + kind + "/" + n;
      const std::string theirs = std::string("BM_OpenSSL") + kind + "/" + n;
      const double r = reporter.Ratio(ours, theirs);
      if (r >= 0) std::printf("%s, %s CRL entries: ours / X509_verify_cert = %.3f\n", kind, n, r);
    }
  }
  const double warm = reporter.Time("BM_OursWarm/10000");
  if (warm >= 0)
    std::printf("Warm, 10000 CRL entries: %.1f us per status (goal: at most 200 us)\n", warm);
  benchmark::Shutdown();
  return 0;
}
