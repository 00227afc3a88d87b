// Chain status of a leaf under a hierarchy of RSA-2048 certificates (a
// trusted root, CAs, the leaf), every CA publishing a CRL and the leaf's
// issuer one of 1,000 to 100,000 entries, against OpenSSL's
// X509_verify_cert with X509_V_FLAG_CRL_CHECK_ALL on the same certificates
// and CRLs at the same time, by turns in one run on thread CPU time. Tables:
// chain depth 2, 4 and 8 (certificates in the chain, root and leaf counted)
// at 10,000 entries; CRLs of 1,000, 10,000 and 100,000 entries at depth 3.
// - warm: ours answers from what it remembered (a chain tree kept alive
//   holds the node caches; built chains and verified signatures are
//   remembered), OpenSSL verifies in full with its parsed store kept. This
//   compares remembered results with full verification, not like work.
// - cold: both start from DER every round, with nothing kept from an
//   earlier one. Ours gets a fresh store holding the DER, and before it
//   every memo and cache of the process is forgotten (ClearProcessCaches:
//   built chains, node caches, verified signatures, decoded certificates,
//   public keys and the RSA contexts kept with them, the AlgorithmIdentifier
//   and digest memos); no tree is alive. So every certificate and CRL is
//   decoded, every key read and every signature verified again. OpenSSL
//   parses the DER into a fresh X509_STORE and verifies; it keeps nothing
//   between rounds either (both sides keep only the algorithms their
//   library contexts fetched).
// The warm figure stays flat as the CRL grows only where the CRL object
// indexes its entries after the first lookup.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio.h"
#include "tests/trust/libcryptomint.h"
#include "toolkit/chains/chain.h"
#include "toolkit/chains/processcaches.h"

namespace {

using libcryptomint::Bytes;

constexpr UINT4 kTime = 1906502400;  // 2030-06-01
constexpr long kStart = 1577836800;  // 2020-01-01
constexpr long kEnd = 2524607999;    // 2049-12-31 23:59:59
constexpr int kMaxDepth = 8;

// One key per level, made once.
EVP_PKEY *KeyOf(int level) {
  static std::vector<EVP_PKEY *> keys;
  while (static_cast<int>(keys.size()) <= level) keys.push_back(EVP_RSA_gen(2048));
  return keys[static_cast<size_t>(level)];
}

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

// One hierarchy as DER: certs[0] the root, certs.back() the leaf; crls[i]
// the CRL of certs[i] for every CA.
struct Hierarchy {
  std::vector<Bytes> certs, crls;
  Bytes rootName, rootSpki;
};

Hierarchy Mint(int depth, long entries) {
  Hierarchy h;
  std::vector<X509 *> made;
  for (int level = 0; level < depth; ++level) {
    const bool leaf = level == depth - 1;
    const std::string cn = leaf ? "Bench Leaf" : level == 0 ? "Bench Root"
                                                            : "Bench CA " + std::to_string(level);
    X509 *issuer = level ? made.back() : nullptr;
    made.push_back(libcryptomint::Issue(cn.c_str(), level + 1, KeyOf(level), issuer,
                                        KeyOf(level ? level - 1 : 0), !leaf, kStart, kEnd));
    h.certs.push_back(libcryptomint::DerOf(made.back()));
  }
  for (int level = 0; level + 1 < depth; ++level) {
    X509_CRL *crl = libcryptomint::MakeCRL(made[static_cast<size_t>(level)], KeyOf(level),
                                           kTime - 86400, kTime + 86400 * 30,
                                           level == depth - 2 ? entries : 0);
    h.crls.push_back(libcryptomint::DerOf(crl));
    X509_CRL_free(crl);
  }
  h.rootName = libcryptomint::SubjectDer(made[0]);
  h.rootSpki = libcryptomint::SpkiDer(made[0]);
  for (X509 *x : made) X509_free(x);
  return h;
}

// Ours: a store of the DER (the root as the caller's trusted certificate,
// the rest as received) and a chain info trusting the root.
struct OurStore {
  DbaseContext ctx{};
  explicit OurStore(const Hierarchy &h) {
    InitDbaseContext(&ctx);
    DefaultDbaseInit(&ctx.handle, nullptr);
    for (size_t i = 0; i + 1 < h.certs.size(); ++i) {
      CertObject c = nullptr;
      CreateCertObject(&c);
      ITEM der = ItemOf(h.certs[i]);
      if (SetCertDER(c, &der, nullptr) ||
          InsertCertEtc(c, i == 0 ? DBASE_FROM_STORE : 0, &ctx, nullptr))
        ok = false;
      DestroyCertObject(&c);
    }
    for (const Bytes &crlDer : h.crls) {
      CRLObject c = nullptr;
      CreateCRLObject(&c);
      ITEM der = ItemOf(crlDer);
      if (SetCRL_DER(c, &der, nullptr) || InsertCRLEtc(c, 0, &ctx, nullptr)) ok = false;
      DestroyCRLObject(&c);
    }
  }
  ~OurStore() { DefaultDbaseFinal(&ctx.handle); }
  OurStore(const OurStore &) = delete;
  OurStore &operator=(const OurStore &) = delete;
  bool ok = true;
};

// OpenSSL: a store of the root and every CRL, the CAs as untrusted.
struct TheirStore {
  X509_STORE *store = X509_STORE_new();
  STACK_OF(X509) *untrusted = sk_X509_new_null();
  X509 *leaf = nullptr;
  explicit TheirStore(const Hierarchy &h) {
    for (size_t i = 0; i < h.certs.size(); ++i) {
      X509 *x = ReadCert(h.certs[i]);
      if (i == 0) {
        X509_STORE_add_cert(store, x);
        X509_free(x);
      } else if (i + 1 < h.certs.size()) {
        sk_X509_push(untrusted, x);
      } else {
        leaf = x;
      }
    }
    for (const Bytes &crlDer : h.crls) {
      X509_CRL *crl = ReadCRL(crlDer);
      X509_STORE_add_crl(store, crl);
      X509_CRL_free(crl);
    }
  }
  ~TheirStore() {
    sk_X509_pop_free(untrusted, X509_free);
    X509_STORE_free(store);
    X509_free(leaf);
  }
  TheirStore(const TheirStore &) = delete;
  TheirStore &operator=(const TheirStore &) = delete;
  bool Verifies() const {
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, untrusted);
    X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    X509_STORE_CTX_set_time(ctx, 0, kTime);
    const bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    return ok;
  }
};

struct World {
  Hierarchy h;
  CHAIN_INFO ci{};
  std::unique_ptr<OurStore> ours;      // the warm store
  std::unique_ptr<TheirStore> theirs;  // the warm store
  CertObject leaf = nullptr;
};

World &WorldOf(int depth, long entries) {
  static std::map<std::pair<int, long>, std::unique_ptr<World>> worlds;
  std::unique_ptr<World> &slot = worlds[{depth, entries}];
  if (slot) return *slot;
  slot = std::make_unique<World>();
  World &w = *slot;
  w.h = Mint(depth, entries);
  T_ChainInfoConstructor(&w.ci);
  T_ChainInfoAddRoot(nullptr, &w.ci, w.h.rootName.data(),
                     static_cast<unsigned int>(w.h.rootName.size()), w.h.rootSpki.data(),
                     static_cast<unsigned int>(w.h.rootSpki.size()), nullptr, 0);
  w.ours = std::make_unique<OurStore>(w.h);
  w.theirs = std::make_unique<TheirStore>(w.h);
  CreateCertObject(&w.leaf);
  ITEM der = ItemOf(w.h.certs.back());
  SetCertDER(w.leaf, &der, nullptr);
  return w;
}

bool Good(World &w, CertObject leaf, DbaseContext *ctx) {
  CertStatusCode status = 0;
  UINT4 time = 0;
  return SelectChainStatusByCert(&status, &time, leaf, kTime, &w.ci, ctx, nullptr, nullptr) == 0 &&
         status == CERT_STATUS_GOOD;
}

// Everything from DER: nothing remembered, a fresh store, a fresh leaf.
bool OursCold(World &w) {
  if (!ClearProcessCaches()) return false;  // a tree alive would keep its nodes
  OurStore store(w.h);
  CertObject leaf = nullptr;
  CreateCertObject(&leaf);
  ITEM der = ItemOf(w.h.certs.back());
  const bool ok = store.ok && SetCertDER(leaf, &der, nullptr) == 0 && Good(w, leaf, &store.ctx);
  DestroyCertObject(&leaf);
  return ok;
}

bool TheirsCold(World &w) {
  TheirStore store(w.h);
  return store.Verifies();
}

void BM_Warm(benchmark::State &state) {
  World &w = WorldOf(static_cast<int>(state.range(0)), state.range(1));
  if (!w.ours->ok) {
    state.SkipWithError("storing the hierarchy failed");
    return;
  }
  // A member's chain that lives as long as the loop keeps the caches.
  CertChainTreeObject alive = nullptr;
  CreateCertChainTreeObject(&alive);
  SelectCertChainByCert(alive, 0, w.leaf, 0, kTime, &w.ci, &w.ours->ctx, nullptr, nullptr);
  bench::ByTurns(
      state, [&] { return Good(w, w.leaf, &w.ours->ctx); },
      [&] { return w.theirs->Verifies(); });
  DestroyCertChainTreeObject(&alive);
}

void BM_Cold(benchmark::State &state) {
  World &w = WorldOf(static_cast<int>(state.range(0)), state.range(1));
  bench::ByTurns(state, [&] { return OursCold(w); }, [&] { return TheirsCold(w); });
}

const std::vector<std::pair<int, long>> kCases = {
    {2, 10000}, {4, 10000}, {8, 10000}, {3, 1000}, {3, 10000}, {3, 100000}};

void Cases(benchmark::internal::Benchmark *b) {
  for (const auto &[depth, entries] : kCases) b->Args({depth, entries});
  b->ArgNames({"depth", "entries"})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Warm)->Apply(Cases);
BENCHMARK(BM_Cold)->Apply(Cases);

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const char *kind : {"Warm", "Cold"}) {
    for (const auto &[depth, entries] : kCases) {
      const std::string run = std::string("BM_") + kind + "/depth:" + std::to_string(depth) +
                              "/entries:" + std::to_string(entries);
      const std::string what = std::string(kind) + ", depth " + std::to_string(depth) + ", " +
                               std::to_string(entries) + " CRL entries: ";
      lines.push_back(
          {run, kind[0] == 'W'
                    ? bench::Unlike(what + "ours remembered / X509_verify_cert in full",
                                    "ours answers from its remembered chain; OpenSSL, its "
                                    "store parsed, verifies every signature and looks each "
                                    "certificate up in its CRL again")
                    : what + "ours from DER, nothing kept / X509_verify_cert from DER, fresh "
                             "X509_STORE"});
    }
  }
  return bench::RunWithRatios(argc, argv, lines, [](const bench::RatioReporter &r) {
    const double warm = r.Counter("BM_Warm/depth:3/entries:10000", "ours_cpu_us");
    if (warm >= 0)
      std::printf("Warm, depth 3, 10000 CRL entries: %.1f us CPU per status (goal: at most "
                  "200 us)\n",
                  warm);
  });
}
