// THKQ_EncodePKCSReq of the software-key build with a PKCS#10 request,
// against its floor done directly with EVP over the same body: one RSA-2048
// signature (RA key), one RSA-2048 public-key encryption (administrator
// certificate) and DES-EDE3 over the body. The encoder runs on a started
// signer (warm); the signer cycle's start and clean-up, which every export
// call adds, is measured on its own and reported as its share of a call.
// Keys and certificates are the minted fixtures.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "bench/signercycle.h"
#include "include/thkq.h"
#include "source/enroll.h"
#include "source/signerctx.h"
#include "tests/support/namelist.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::FixturePath;

struct World {
  thkq::test::TempDir dir;
  std::string conf;
  std::string key;  // the request in Base64
  thkq::test::Fields fields;
  EVP_PKEY *raKey = nullptr, *adminKey = nullptr;
  std::vector<unsigned char> body;  // a PKCSReq body of the same size

  static World &Get() {
    static World *w = new World();
    return *w;
  }

 private:
  World() {
    conf = dir.file("sw.conf");
    thkq::test::WriteFile(
        conf, "certfile " + FixturePath("ra.cert.der") + "\nencCert " +
                  FixturePath("admin.cert.der") + "\ncaCert " + FixturePath("ca.cert.der") +
                  "\nrootCert " + FixturePath("root.cert.der") + "\nkeyfile " +
                  FixturePath("ra.key.p8.der") + "\npassword " +
                  thkq::test::ReadFile(FixturePath("ra.key.pass")) + "\n");
    std::vector<unsigned char> der = thkq::test::ReadBytes(FixturePath("req-rsa.der"));
    key = thkq::test::Base64Of(der);
    fields = {{"public_key", key}, {"corp_company", "Bench Org"}, {"common_name", "Bench"}};
    body.assign(der.size() + 3 * key.size() + 64, 0x5A);
    raKey = Load(FixturePath("ra.key.pem"), true);
    FILE *f = std::fopen(FixturePath("admin.cert.pem").c_str(), "r");
    X509 *admin = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    adminKey = admin ? EVP_PKEY_dup(X509_get0_pubkey(admin)) : nullptr;
    X509_free(admin);
  }
  static EVP_PKEY *Load(const std::string &path, bool) {
    FILE *f = std::fopen(path.c_str(), "r");
    EVP_PKEY *k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return k;
  }
};

// The encoder on a started signer.
void BM_EncodePKCSReqWarm(benchmark::State &state) {
  World &w = World::Get();
  if (THKQ_InitSigner(w.conf.c_str(), nullptr) != 0) {
    state.SkipWithError("signer start failed");
    return;
  }
  thkq::test::NameList request(w.fields);
  for (auto _ : state) {
    THKQ_NAME *answer = nullptr;
    if (EncodePKCSReq(&glibContext, request.get(), &answer) != 0) state.SkipWithError("encode");
    THKQ_FreeName(&answer);
  }
  THKQ_CleanupSigner(nullptr);
}
BENCHMARK(BM_EncodePKCSReqWarm)->Unit(benchmark::kMicrosecond);

// The export as an application calls it: a whole signer cycle per call.
void BM_EncodePKCSReqCall(benchmark::State &state) {
  World &w = World::Get();
  thkq::test::NameList request(w.fields);
  for (auto _ : state) {
    THKQ_NAME *answer = nullptr;
    if (THKQ_EncodePKCSReq(request.get(), &answer, nullptr, w.conf.c_str(), nullptr) != 0)
      state.SkipWithError("encode");
    THKQ_FreeName(&answer);
  }
}
BENCHMARK(BM_EncodePKCSReqCall)->Unit(benchmark::kMicrosecond);

void BM_SignerCycle(benchmark::State &state) { bench::TimeSignerCycle(state, World::Get().conf); }
BENCHMARK(BM_SignerCycle)->Unit(benchmark::kMicrosecond);

void BM_Floor(benchmark::State &state) {
  World &w = World::Get();
  unsigned char key[24], iv[8] = {}, digest[20];
  for (unsigned i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i * 3);
  std::vector<unsigned char> out(w.body.size() + 16);
  for (auto _ : state) {
    int n = 0, m = 0;
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_des_ede3_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(c, out.data(), &n, w.body.data(), static_cast<int>(w.body.size()));
    EVP_EncryptFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_free(c);
    unsigned char wrapped[256];
    size_t wlen = sizeof wrapped;
    EVP_PKEY_CTX *e = EVP_PKEY_CTX_new(w.adminKey, nullptr);
    EVP_PKEY_encrypt_init(e);
    EVP_PKEY_CTX_set_rsa_padding(e, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(e, wrapped, &wlen, key, sizeof key);
    EVP_PKEY_CTX_free(e);
    unsigned char sig[256];
    size_t slen = sizeof sig;
    unsigned int dlen = 0;
    EVP_Digest(out.data(), static_cast<size_t>(n + m), digest, &dlen, EVP_sha1(), nullptr);
    EVP_PKEY_CTX *s = EVP_PKEY_CTX_new(w.raKey, nullptr);
    EVP_PKEY_sign_init(s);
    EVP_PKEY_CTX_set_rsa_padding(s, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(s, EVP_sha1());
    EVP_PKEY_sign(s, sig, &slen, digest, sizeof digest);
    EVP_PKEY_CTX_free(s);
    benchmark::DoNotOptimize(sig[0] + wrapped[0]);
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double warm = reporter.Ratio("BM_EncodePKCSReqWarm", "BM_Floor");
  double call = reporter.Time("BM_EncodePKCSReqCall");
  double cycle = reporter.Time("BM_SignerCycle");
  if (warm >= 0)
    std::printf("EncodePKCSReq (warm signer) / floor (RSA-2048 sign + RSA-2048 encrypt + "
                "DES-EDE3 over the body): %.2fx\n", warm);
  if (call > 0 && cycle >= 0)
    std::printf("signer cycle start and clean-up: %.0f%% of a THKQ_EncodePKCSReq call\n",
                100.0 * cycle / call);
  benchmark::Shutdown();
  return 0;
}
