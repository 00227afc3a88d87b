// Decoding one CA answer (an RSA-2048 signature by the administrator over
// an envelope of a 1.5 KB body for the RA's RSA-2048 key, DES-EDE3) on a
// started software-key signer, against its floor done directly with EVP:
// SHA-256 over the signed content (the envelope), one RSA-2048 signature
// check, one RSA-2048 private-key decryption and DES-EDE3 over the body; by
// turns on thread CPU time, for the decoder on a started signer and for the
// whole THKQ_DecodeCertRep call (signer start and clean-up included). The
// answer is written by the test CA's own libcrypto message code; the signer
// uses the minted fixtures.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <string>

#include "bench/ratio.h"
#include "bench/signercycle.h"
#include "common/base64.h"
#include "common/tmem.h"
#include "source/certrep.h"
#include "source/signerctx.h"
#include "tests/peer/testca/crsmsg.h"
#include "tests/support/namelist.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::FixturePath;

X509 *LoadCert(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  X509 *x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  return x;
}

EVP_PKEY *LoadKey(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  EVP_PKEY *k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  return k;
}

struct World {
  thkq::test::TempDir dir;
  std::string conf;
  THSignerContext ctx;
  std::string answer;  // Base64
  X509 *admin = LoadCert(FixturePath("admin.cert.pem"));
  X509 *ca = LoadCert(FixturePath("ca.cert.pem"));
  X509 *ra = LoadCert(FixturePath("ra.cert.pem"));
  EVP_PKEY *adminKey = LoadKey(FixturePath("admin.key.pem"));
  EVP_PKEY *raKey = LoadKey(FixturePath("ra.key.pem"));
  testca::Bytes body;
  testca::Bytes signedContent;  // the envelope's contents octets, which the signature covers
  bool ready = false;

  static World &Get() {
    static World *w = new World();
    return *w;
  }

  World() {
    conf = dir.file("ra.conf");
    thkq::test::WriteFile(
        conf, "certfile " + FixturePath("ra.cert.der") + "\nencCert " +
                  FixturePath("admin.cert.der") + "\ncaCert " + FixturePath("ca.cert.der") +
                  "\nrootCert " + FixturePath("root.cert.der") + "\nkeyfile " +
                  FixturePath("ra.key.p8.der") + "\npassword " +
                  thkq::test::ReadFile(FixturePath("ra.key.pass")) + "\n");
    // A context of our own reads the path it holds.
    ctx.configPath = conf.c_str();
    if (THKQ_InitSigner(conf.c_str(), &ctx) != 0) return;
    // A CertRep body of the size an issued certificate gives.
    std::string regInfo = "note=" + std::string(1495, 'x');
    body = testca::Der(0x30, testca::Der(0x04, testca::Bytes(regInfo.begin(), regInfo.end())));
    testca::Answer a;
    a.trans_id = testca::Bytes(16, 0x42);
    a.recipient_nonce = testca::Bytes(20, 0x24);
    a.body = body;
    testca::Bytes der = testca::WriteAnswer(a, admin, adminKey, {admin, ca}, ra);
    signedContent = SignedContent(der);
    char *text = nullptr;
    if (der.empty() || Base64StringAlloc(&text, der.data(), static_cast<unsigned>(der.size())))
      return;
    answer = text;
    T_free(reinterpret_cast<POINTER>(text));
    ready = !signedContent.empty();
  }

  static testca::Bytes SignedContent(const testca::Bytes &der) {
    const unsigned char *p = der.data();
    PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    testca::Bytes out;
    unsigned char *env = nullptr;
    const int len = p7 && PKCS7_type_is_signed(p7) && p7->d.sign->contents &&
                            PKCS7_type_is_enveloped(p7->d.sign->contents)
                        ? i2d_PKCS7_ENVELOPE(p7->d.sign->contents->d.enveloped, &env)
                        : 0;
    if (len > 0) {
      const unsigned char *q = env;
      long contentsLen = 0;
      int tag = 0, cls = 0;
      ASN1_get_object(&q, &contentsLen, &tag, &cls, len);
      out.assign(q, q + contentsLen);
    }
    OPENSSL_free(env);
    PKCS7_free(p7);
    return out;
  }
};

// One decoding; false when it fails.
bool Ours(World &w) {
  THKQ_NAME *list = nullptr;
  bool ok = DecodeCertRep(&w.ctx, w.answer.c_str(), &list) == 0;
  THKQ_FreeName(&list);
  return ok;
}

void BM_DecodeCertRep(benchmark::State &state) {
  World &w = World::Get();
  if (!w.ready) {
    state.SkipWithError("no signer or answer");
    return;
  }
  for (auto _ : state) {
    if (!Ours(w)) state.SkipWithError("decode failed");
  }
}
BENCHMARK(BM_DecodeCertRep)->Unit(benchmark::kMicrosecond);

// The floor: what an answer cannot avoid, with EVP, on inputs made once:
// the digest over the signed content, the wrapped key, the encrypted body,
// a signature over signed attributes of the usual size.
struct Floor {
  World &w;
  unsigned char key[24], iv[8] = {};
  unsigned char wrapped[256], sig[256], attrs[300];
  size_t wlen = sizeof wrapped, slen = sizeof sig;
  testca::Bytes cipher;

  explicit Floor(World &world) : w(world) {
    for (unsigned i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i * 5 + 1);
    for (unsigned i = 0; i < sizeof attrs; ++i) attrs[i] = static_cast<unsigned char>(i);
    EVP_PKEY_CTX *e = EVP_PKEY_CTX_new(w.raKey, nullptr);
    EVP_PKEY_encrypt_init(e);
    EVP_PKEY_CTX_set_rsa_padding(e, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(e, wrapped, &wlen, key, sizeof key);
    EVP_PKEY_CTX_free(e);
    EVP_MD_CTX *m = EVP_MD_CTX_new();
    EVP_DigestSignInit(m, nullptr, EVP_sha256(), nullptr, w.adminKey);
    EVP_DigestSign(m, sig, &slen, attrs, sizeof attrs);
    EVP_MD_CTX_free(m);
    cipher.resize(w.body.size() + 16);
    int n = 0, f = 0;
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_des_ede3_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(c, cipher.data(), &n, w.body.data(), static_cast<int>(w.body.size()));
    EVP_EncryptFinal_ex(c, cipher.data() + n, &f);
    EVP_CIPHER_CTX_free(c);
    cipher.resize(static_cast<size_t>(n + f));
  }

  // One round; false when any step fails.
  bool Once() {
    unsigned char digest[32];
    bool digested = EVP_Digest(w.signedContent.data(), w.signedContent.size(), digest, nullptr,
                               EVP_sha256(), nullptr) == 1;
    benchmark::DoNotOptimize(digest[0]);
    EVP_MD_CTX *v = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(v, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(w.admin));
    int good = EVP_DigestVerify(v, sig, slen, attrs, sizeof attrs);
    EVP_MD_CTX_free(v);
    unsigned char unwrapped[256];
    size_t ulen = sizeof unwrapped;
    EVP_PKEY_CTX *d = EVP_PKEY_CTX_new(w.raKey, nullptr);
    EVP_PKEY_decrypt_init(d);
    EVP_PKEY_CTX_set_rsa_padding(d, RSA_PKCS1_PADDING);
    EVP_PKEY_decrypt(d, unwrapped, &ulen, wrapped, wlen);
    EVP_PKEY_CTX_free(d);
    testca::Bytes plain(cipher.size() + 8);
    int p = 0, q = 0;
    EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(x, EVP_des_ede3_cbc(), nullptr, unwrapped, iv);
    EVP_DecryptUpdate(x, plain.data(), &p, cipher.data(), static_cast<int>(cipher.size()));
    EVP_DecryptFinal_ex(x, plain.data() + p, &q);
    EVP_CIPHER_CTX_free(x);
    benchmark::DoNotOptimize(plain[0]);
    return digested && good == 1 && static_cast<size_t>(p + q) == w.body.size();
  }
};

void BM_Floor(benchmark::State &state) {
  Floor floor(World::Get());
  for (auto _ : state) {
    if (!floor.Once()) state.SkipWithError("floor failed");
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

// The whole export: each call starts the signer from its configuration,
// decodes and cleans up again (and so builds the signer's chains afresh).
void BM_DecodeCertRepCall(benchmark::State &state) {
  World &w = World::Get();
  if (!w.ready) {
    state.SkipWithError("no signer or answer");
    return;
  }
  const thkq::test::Fields fields = {{"encryptedText", w.answer}};
  thkq::test::NameList request(fields);
  for (auto _ : state) {
    THKQ_NAME *answer = nullptr;
    if (THKQ_DecodeCertRep(request.get(), &answer, nullptr, w.conf.c_str(), nullptr) != 0)
      state.SkipWithError("decode failed");
    THKQ_FreeName(&answer);
  }
}
BENCHMARK(BM_DecodeCertRepCall)->Unit(benchmark::kMicrosecond);

void BM_SignerCycle(benchmark::State &state) { bench::TimeSignerCycle(state, World::Get().conf); }
BENCHMARK(BM_SignerCycle)->Unit(benchmark::kMicrosecond);

bool Call(World &w, const thkq::test::NameList &request) {
  THKQ_NAME *answer = nullptr;
  const bool ok =
      THKQ_DecodeCertRep(request.get(), &answer, nullptr, w.conf.c_str(), nullptr) == 0;
  THKQ_FreeName(&answer);
  return ok;
}

// 0: the decoder on a started signer; 1: the whole call.
void BM_ByTurns(benchmark::State &state) {
  World &w = World::Get();
  if (!w.ready) {
    state.SkipWithError("no signer or answer");
    return;
  }
  Floor floor(w);
  const thkq::test::Fields fields = {{"encryptedText", w.answer}};
  thkq::test::NameList request(fields);
  if (state.range(0) == 0)
    bench::ByTurns(state, [&] { return Ours(w); }, [&] { return floor.Once(); });
  else
    bench::ByTurns(state, [&] { return Call(w, request); }, [&] { return floor.Once(); });
}
BENCHMARK(BM_ByTurns)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"BM_ByTurns/0",
        bench::Unlike("DecodeCertRep (started signer) / floor (SHA-256 over the envelope, "
                      "RSA-2048 verify + decrypt, DES-EDE3 1.5 KB)",
                      "the floor is the bare cryptography; ours also reads the Base64 and DER, "
                      "checks the attributes and the signer's chain (remembered from the round "
                      "before) and writes the answer list")},
       {"BM_ByTurns/1",
        bench::Budget("<= 2.5x",
                      "THKQ_DecodeCertRep call (signer start and clean-up included) / floor",
                      "ours also starts and cleans up the signer and decodes the whole answer; "
                      "the floor is the bare cryptography")}},
      [](const bench::RatioReporter &r) {
        const double call = r.CpuTime("BM_DecodeCertRepCall"), cycle = r.CpuTime("BM_SignerCycle");
        if (call > 0 && cycle >= 0)
          std::printf("a THKQ_DecodeCertRep call: %.0f us CPU, of which the signer cycle (start "
                      "and clean-up) %.0f us (separate runs)\n",
                      call, cycle);
      });
}
