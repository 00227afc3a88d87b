// RSA-2048 sign and verify through the kit against the same operations
// through EVP directly, by turns on thread CPU time; reports the kit's
// overhead ratio. Both sides keep their key decoded. A kit key object
// keeps the context it verified with for the next verification, so the
// verify aim is judged against EVP with a context kept too (SHA-256, then
// EVP_PKEY_verify); against EVP_DigestVerifyInit each call it is unlike
// work.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "platform/cryptokit/cryptokit.h"

namespace {

// Measures what the kit adds to RSA-2048 signing and verifying over plain EVP. One generated key
// pair serves both sides: EVP uses it directly, while Kit loads its DER encodings into key
// objects. The four plain benchmarks time one side each; the ByTurns ones hand a kit operation and
// its EVP counterpart to bench::ByTurns, kit first, and main labels the resulting ratios.
// Signatures to be verified are made before the timed work, by the functions that the signing
// benchmarks use.
struct Keys {
  EVP_PKEY *pkey = nullptr;
  std::vector<unsigned char> pkcs8, spki;
  Keys() {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
    EVP_PKEY_generate(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
    PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(pkey);
    unsigned char *buf = nullptr;
    // With buf null, OpenSSL allocates the output itself and returns its length, so the bytes are
    // copied out and the buffer is released with OPENSSL_free.
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &buf);
    pkcs8.assign(buf, buf + n);
    OPENSSL_free(buf);
    PKCS8_PRIV_KEY_INFO_free(p8);
    // Must be null again: given a non-null pointer, i2d_PUBKEY would write into that memory, which
    // has just been freed, instead of allocating.
    buf = nullptr;
    n = i2d_PUBKEY(pkey, &buf);
    spki.assign(buf, buf + n);
    OPENSSL_free(buf);
  }
  ~Keys() { EVP_PKEY_free(pkey); }
};

Keys &TheKeys() {
  // Generated on the first call and shared from then on, so all benchmarks in a run work with the
  // same key.
  static Keys k;
  return k;
}

// Both sides pass sizeof kData, which counts the terminating zero byte; the two must stay the same
// for their signatures and timings to compare.
const unsigned char kData[] = "a to-be-signed block of moderate length, as a request would carry";

// Holds the kit's objects for a whole benchmark, so key import stays out of the loops. Pass it by
// reference: a copy would hold the same handles and destroy them a second time.
struct Kit {
  B_KEY_OBJ priv = nullptr, pub = nullptr;
  B_ALGORITHM_OBJ alg = nullptr;
  Kit() {
    Keys &k = TheKeys();
    // These items point into the vectors of the static Keys, which outlive any Kit made inside a
    // benchmark.
    ITEM p8 = {k.pkcs8.data(), static_cast<unsigned int>(k.pkcs8.size())};
    ITEM spki = {k.spki.data(), static_cast<unsigned int>(k.spki.size())};
    B_CreateKeyObject(&priv);
    B_SetKeyInfo(priv, KI_PKCS_RSAPrivateBER, reinterpret_cast<POINTER>(&p8));
    B_CreateKeyObject(&pub);
    B_SetKeyInfo(pub, KI_RSAPublicBER, reinterpret_cast<POINTER>(&spki));
    B_CreateAlgorithmObject(&alg);
    B_SetAlgorithmInfo(alg, AI_SHA256WithRSAEncryption, nullptr);
  }
  ~Kit() {
    B_DestroyAlgorithmObject(&alg);
    B_DestroyKeyObject(&priv);
    B_DestroyKeyObject(&pub);
  }
};

std::vector<unsigned char> KitSign(Kit &kit) {
  std::vector<unsigned char> sig(512);
  // Starts at 0, so if the final call sets no length the result is empty, which BM_SignByTurns
  // takes as failure. An RSA-2048 signature sets it to 256, and the 512-byte buffer shrinks to
  // that.
  unsigned int n = 0;
  B_SignInit(kit.alg, kit.priv, nullptr, nullptr);
  B_SignUpdate(kit.alg, kData, sizeof kData, nullptr);
  B_SignFinal(kit.alg, sig.data(), &n, 512, nullptr, nullptr);
  sig.resize(n);
  return sig;
}

std::vector<unsigned char> EvpSign() {
  std::vector<unsigned char> sig(512);
  // Goes in as the buffer's capacity, 512, and comes out as the signature's length, 256 for this
  // key.
  size_t n = sig.size();
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, TheKeys().pkey);
  EVP_DigestSign(ctx, sig.data(), &n, kData, sizeof kData);
  EVP_MD_CTX_free(ctx);
  sig.resize(n);
  return sig;
}

void BM_KitSign(benchmark::State &state) {
  Kit kit;
  for (auto _ : state) benchmark::DoNotOptimize(KitSign(kit));
}

void BM_EvpSign(benchmark::State &state) {
  // Forces key generation before the loop; otherwise the first timed signature would include it.
  TheKeys();
  for (auto _ : state) benchmark::DoNotOptimize(EvpSign());
}

void BM_KitVerify(benchmark::State &state) {
  Kit kit;
  std::vector<unsigned char> sig = KitSign(kit);
  for (auto _ : state) {
    // The same public key object is used in each pass, so whatever the kit keeps with it from one
    // verification can serve the next.
    B_VerifyInit(kit.alg, kit.pub, nullptr, nullptr);
    B_VerifyUpdate(kit.alg, kData, sizeof kData, nullptr);
    int s = B_VerifyFinal(kit.alg, sig.data(), static_cast<unsigned int>(sig.size()), nullptr, nullptr);
    if (s != 0) state.SkipWithError("kit verify failed");
    benchmark::DoNotOptimize(s);
  }
}

void BM_EvpVerify(benchmark::State &state) {
  std::vector<unsigned char> sig = EvpSign();
  for (auto _ : state) {
    // Context creation, setup and release belong to the measured work here, unlike in
    // KeptVerifier.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, TheKeys().pkey);
    int ok = EVP_DigestVerify(ctx, sig.data(), sig.size(), kData, sizeof kData);
    EVP_MD_CTX_free(ctx);
    if (ok != 1) state.SkipWithError("EVP verify failed");
    benchmark::DoNotOptimize(ok);
  }
}

BENCHMARK(BM_KitSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvpSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KitVerify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvpVerify)->Unit(benchmark::kMicrosecond);

bool KitVerifies(Kit &kit, const std::vector<unsigned char> &sig) {
  B_VerifyInit(kit.alg, kit.pub, nullptr, nullptr);
  B_VerifyUpdate(kit.alg, kData, sizeof kData, nullptr);
  return B_VerifyFinal(kit.alg, sig.data(), static_cast<unsigned int>(sig.size()), nullptr,
                       nullptr) == 0;
}

bool EvpVerifies(const std::vector<unsigned char> &sig) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, TheKeys().pkey);
  const int ok = EVP_DigestVerify(ctx, sig.data(), sig.size(), kData, sizeof kData);
  EVP_MD_CTX_free(ctx);
  // EVP_DigestVerify returns 1 for a good signature, 0 for a mismatch and may return a negative
  // value for other errors, so a plain truth test would accept an error.
  return ok == 1;
}

// A verify context set up once (PKCS #1 v1.5, SHA-256) and kept, as the
// kit keeps one with its key: SHA-256 over the data, then the verification.
struct KeptVerifier {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(TheKeys().pkey, nullptr);
  // Relies on ctx being declared first, since members are initialised in declaration order. The
  // setters can return negative values, hence the tests for more than 0; a failure at any step
  // leaves ready false and makes Verifies return false.
  bool ready = ctx && EVP_PKEY_verify_init(ctx) > 0 &&
               EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
               EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) > 0;
  KeptVerifier() = default;
  // The destructor frees ctx, so a copy would free it twice.
  KeptVerifier(const KeptVerifier &) = delete;
  KeptVerifier &operator=(const KeptVerifier &) = delete;
  ~KeptVerifier() { EVP_PKEY_CTX_free(ctx); }
  bool Verifies(const std::vector<unsigned char> &sig) const {
    // 32 bytes is the SHA-256 digest length. EVP_PKEY_verify takes the digest, not the data, so
    // hashing is done here to match the work of a full verification; one initialised context may
    // verify repeatedly.
    unsigned char md[32];
    unsigned int len = 0;
    return ready && EVP_Digest(kData, sizeof kData, md, &len, EVP_sha256(), nullptr) == 1 &&
           EVP_PKEY_verify(ctx, sig.data(), sig.size(), md, len) == 1;
  }
};

void BM_SignByTurns(benchmark::State &state) {
  Kit kit;
  bench::ByTurns(state, [&] { return !KitSign(kit).empty(); }, [] { return !EvpSign().empty(); });
}
BENCHMARK(BM_SignByTurns)->Unit(benchmark::kMicrosecond);

void BM_VerifyByTurns(benchmark::State &state) {
  Kit kit;
  const std::vector<unsigned char> sig = KitSign(kit);
  // Same kit side as BM_VerifyKeptByTurns; just the EVP side differs, so the gap between the two
  // ratios shows the cost of setting up an EVP context.
  bench::ByTurns(state, [&] { return KitVerifies(kit, sig); }, [&] { return EvpVerifies(sig); },
                 8);
}
BENCHMARK(BM_VerifyByTurns)->Unit(benchmark::kMicrosecond);

void BM_VerifyKeptByTurns(benchmark::State &state) {
  Kit kit;
  // Built before the turns begin, so its setup is not part of what is compared.
  const KeptVerifier floor;
  const std::vector<unsigned char> sig = KitSign(kit);
  bench::ByTurns(state, [&] { return KitVerifies(kit, sig); }, [&] { return floor.Verifies(sig); },
                 8);
}
BENCHMARK(BM_VerifyKeptByTurns)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  // The first string of each entry repeats the name of a benchmark registered above, so rename
  // both together. As a ratio, 105 microseconds for the kit against 100 for EVP is 1.05, just at
  // the aim.
  return bench::RunWithRatios(
      argc, argv,
      {{"BM_SignByTurns",
        "kit RSA-2048 sign / EVP_DigestSignInit + EVP_DigestSign, both with a context set up "
        "each call (aim: within 1.05)"},
       {"BM_VerifyKeptByTurns",
        "kit RSA-2048 verify / SHA-256 + EVP_PKEY_verify, both with a context kept (aim: within "
        "1.05)"},
       {"BM_VerifyByTurns",
        bench::Unlike("kit RSA-2048 verify / EVP_DigestVerifyInit + EVP_DigestVerify",
                      "the kit keeps its verify context with the key, EVP sets one up each "
                      "call")}});
}
