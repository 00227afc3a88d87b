// The field record of a certificate (load, decode, fields object with names
// and extensions list, the names' DER and the extension count) against
// OpenSSL's d2i_X509 plus the getters that read the same fields, by turns
// in one run, for two certificates: the minted ~1 KB fixture and a 1.5 KB
// one with a longer subject and the usual end-entity extensions
// (subjectAltName, key usages, CRL distribution point, authority
// information access, policies), made with `openssl req` at start.
// - equal work: a certificate not seen before (our certificate memo and
//   public-key cache forgotten before each of our rounds), its field record
//   and its public key read through the kit, against d2i_X509 (which
//   decodes the key), the getters and X509_get0_pubkey. The AlgorithmIdentifier
//   memos stay warm, as in use (one CA's algorithms repeat; OpenSSL's OID
//   table needs no memo);
// - unlike work: the field record alone, the same bytes every round (so
//   set from our certificate memo), against d2i_X509 and the getters;
// - ours against ours: a certificate not seen before against the same one
//   set from the memo, the memo's share. The goal is judged on the
//   certificate not seen before.
#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/fixture.h"
#include "platform/cryptokit/keycaches.h"
#include "tests/support/testsupport.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/x509/certmemo.h"
#include "toolkit/x509/fields.h"

namespace {

std::vector<std::vector<unsigned char>> g_certs;  // the fixture, then the 1.5 KB one

std::vector<unsigned char> MintLarger() {
  thkq::test::TempDir dir;
  const std::string der = dir.file("cert.der");
  thkq::test::CommandResult r = thkq::test::Run(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("key.pem"),
       "-outform", "DER", "-out", der, "-days", "825", "-sha256", "-subj",
       "/C=DE/ST=Hessen/L=Frankfurt am Main/O=Bench Registration Authority GmbH"
       "/OU=Certificate Services/OU=Enrollment/CN=bench-user.example.org",
       "-addext",
       "subjectAltName=DNS:bench-user.example.org,DNS:www.bench-user.example.org,"
       "email:bench-user@example.org,IP:192.0.2.10",
       "-addext", "keyUsage=critical,digitalSignature,keyEncipherment", "-addext",
       "extendedKeyUsage=serverAuth,clientAuth,emailProtection", "-addext",
       "crlDistributionPoints=URI:http://crl.example.org/bench-ca/latest.crl", "-addext",
       "authorityInfoAccess=OCSP;URI:http://ocsp.example.org/bench,"
       "caIssuers;URI:http://ca.example.org/bench-ca.cer",
       "-addext", "certificatePolicies=1.3.6.1.4.1.99999.1.2.3,2.23.140.1.2.2"});
  if (r.status != 0) return {};
  return thkq::test::ReadBytes(der);
}

const std::vector<unsigned char> &Cert(const benchmark::State &state) {
  return g_certs[static_cast<size_t>(state.range(0))];
}

// The certificate's public key read through the kit, as a signature check
// reads it.
bool ReadKey(const ITEM &spki) {
  B_KEY_OBJ k = nullptr;
  const bool ok = B_CreateKeyObject(&k) == 0 && SetPublicKeyBER(k, nullptr, &spki, nullptr) == 0;
  B_DestroyKeyObject(&k);
  return ok;
}

// The field record; with key, the public key read through the kit too.
bool Ours(const std::vector<unsigned char> &cert, bool key = false) {
  CertObject c = nullptr;
  CreateCertObject(&c);
  ITEM in = {const_cast<unsigned char *>(cert.data()), static_cast<unsigned int>(cert.size())};
  CERT_FIELDS f{};
  unsigned char *issuer = nullptr, *subject = nullptr;
  unsigned int issuerLen = 0, subjectLen = 0, extensions = 0;
  const bool ok = !SetCertDER(c, &in, nullptr) && !GetCertFields(&f, c, nullptr) &&
                  !GetNameDER(&issuer, &issuerLen, f.issuer, nullptr) &&
                  !GetNameDER(&subject, &subjectLen, f.subject, nullptr) &&
                  !GetExtensionsListCount(&extensions, f.extensions) &&
                  (!key || ReadKey(f.subjectPublicKeyInfo));
  benchmark::DoNotOptimize(f);
  benchmark::DoNotOptimize(issuerLen + subjectLen + extensions);
  DestroyCertObject(&c);
  return ok;
}

// The same for a certificate not seen before: what our side remembers of
// a certificate's bytes and key forgotten first.
bool OursNotSeenBefore(const std::vector<unsigned char> &cert, bool key) {
  CertMemoClear();
  kit::ClearPublicKeyCache();
  return Ours(cert, key);
}

bool OpenSSL(const std::vector<unsigned char> &cert, bool key = false) {
  const unsigned char *p = cert.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  if (!x) return false;
  long version = X509_get_version(x);
  const ASN1_INTEGER *serial = X509_get0_serialNumber(x);
  int nid = X509_get_signature_nid(x);
  const unsigned char *der = nullptr;
  size_t issuerLen = 0, subjectLen = 0;
  X509_NAME_get0_der(X509_get_issuer_name(x), &der, &issuerLen);
  X509_NAME_get0_der(X509_get_subject_name(x), &der, &subjectLen);
  struct tm before = {}, after = {};
  ASN1_TIME_to_tm(X509_get0_notBefore(x), &before);
  ASN1_TIME_to_tm(X509_get0_notAfter(x), &after);
  X509_PUBKEY *spki = X509_get_X509_PUBKEY(x);
  // d2i_X509 decoded the key already: this only hands it out.
  EVP_PKEY *pkey = key ? X509_get0_pubkey(x) : nullptr;
  int extensions = X509_get_ext_count(x);
  benchmark::DoNotOptimize(version + nid + extensions);
  benchmark::DoNotOptimize(serial);
  benchmark::DoNotOptimize(issuerLen + subjectLen);
  benchmark::DoNotOptimize(timegm(&before) + timegm(&after));
  benchmark::DoNotOptimize(spki);
  benchmark::DoNotOptimize(pkey);
  X509_free(x);
  return !key || pkey != nullptr;
}

void BM_CertFields(benchmark::State &state) {
  const auto &cert = Cert(state);
  for (auto _ : state) {
    if (!Ours(cert)) state.SkipWithError("field record failed");
  }
}

void BM_OpensslD2iX509Getters(benchmark::State &state) {
  const auto &cert = Cert(state);
  for (auto _ : state) {
    if (!OpenSSL(cert)) state.SkipWithError("d2i_X509 failed");
  }
}

void BM_ByTurns(benchmark::State &state) {
  const auto &cert = Cert(state);
  bench::ByTurns(state, [&] { return Ours(cert); }, [&] { return OpenSSL(cert); }, 64);
}

void BM_EqualWork(benchmark::State &state) {
  const auto &cert = Cert(state);
  bench::ByTurns(state, [&] { return OursNotSeenBefore(cert, true); },
                 [&] { return OpenSSL(cert, true); }, 64);
}

// A certificate not seen before against the same one set from the memo
// (its bytes set by ours the turn before, whichever turn came first).
void BM_NotSeenBefore(benchmark::State &state) {
  const auto &cert = Cert(state);
  bench::ByTurns(state, [&] { return OursNotSeenBefore(cert, false); },
                 [&] { return Ours(cert); }, 64);
}

void Cases(benchmark::internal::Benchmark *b) { b->Arg(0)->Arg(1); }
BENCHMARK(BM_CertFields)->Apply(Cases);
BENCHMARK(BM_OpensslD2iX509Getters)->Apply(Cases);
BENCHMARK(BM_ByTurns)->Apply(Cases);
BENCHMARK(BM_EqualWork)->Apply(Cases);
BENCHMARK(BM_NotSeenBefore)->Apply(Cases);

}  // namespace

int main(int argc, char **argv) {
  g_certs.push_back(bench::FixtureCertificate());
  g_certs.push_back(MintLarger());
  if (g_certs[0].empty() || g_certs[1].empty()) {
    std::printf("cannot read %s (build the fixtures first) or mint a certificate with openssl\n",
                THKQ_BENCH_CERT);
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> lines;
  for (size_t i = 0; i < g_certs.size(); ++i) {
    const std::string arg = "/" + std::to_string(i);
    const std::string cert = "certificate of " + std::to_string(g_certs[i].size()) + " bytes";
    lines.push_back({"BM_EqualWork" + arg,
                     cert + " not seen before, field record + public key read through the kit "
                            "/ d2i_X509 (key decoded) + getters + X509_get0_pubkey (equal work)"});
    lines.push_back(
        {"BM_ByTurns" + arg,
         bench::Unlike(cert + ", field record / (d2i_X509 + getters)",
                       "ours leaves the public key undecoded and sets the same bytes from its "
                       "certificate memo every round; d2i_X509 decodes the key, every round")});
    lines.push_back({"BM_NotSeenBefore" + arg,
                     cert + ", field record: not seen before / set from the certificate memo "
                            "(ours both)"});
  }
  return bench::RunWithRatios(argc, argv, lines, [](const bench::RatioReporter &r) {
    const double fresh = r.Counter("BM_NotSeenBefore/1", "ours_cpu_us"),
                 memo = r.Counter("BM_NotSeenBefore/1", "floor_cpu_us");
    if (fresh >= 0)
      std::printf("certificate of %zu bytes not seen before: %.3f us CPU a field record (goal: "
                  "at most 3.0)\n",
                  g_certs[1].size(), fresh);
    if (memo >= 0)
      std::printf("certificate of %zu bytes set from the certificate memo: %.3f us CPU a field "
                  "record\n",
                  g_certs[1].size(), memo);
  });
}
