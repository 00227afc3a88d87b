// The field record of a minted ~1 KB certificate (load, decode, fields object
// with names and extensions list) against OpenSSL's d2i_X509 plus the getters
// that read the same fields, in the same run, with the ratio.
#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "bench/fixture.h"
#include "toolkit/x509/fields.h"

namespace {

std::vector<unsigned char> g_cert;

void BM_CertFields(benchmark::State &state) {
  for (auto _ : state) {
    CertObject c = nullptr;
    CreateCertObject(&c);
    ITEM in = {g_cert.data(), static_cast<unsigned int>(g_cert.size())};
    CERT_FIELDS f{};
    unsigned char *issuer = nullptr, *subject = nullptr;
    unsigned int issuerLen = 0, subjectLen = 0, extensions = 0;
    if (SetCertDER(c, &in, nullptr) || GetCertFields(&f, c, nullptr) ||
        GetNameDER(&issuer, &issuerLen, f.issuer, nullptr) ||
        GetNameDER(&subject, &subjectLen, f.subject, nullptr) ||
        GetExtensionsListCount(&extensions, f.extensions))
      state.SkipWithError("field record failed");
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(issuerLen + subjectLen + extensions);
    DestroyCertObject(&c);
  }
}
BENCHMARK(BM_CertFields);

void BM_OpensslD2iX509Getters(benchmark::State &state) {
  for (auto _ : state) {
    const unsigned char *p = g_cert.data();
    X509 *x = d2i_X509(nullptr, &p, static_cast<long>(g_cert.size()));
    if (!x) {
      state.SkipWithError("d2i_X509 failed");
      break;
    }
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
    X509_PUBKEY *key = X509_get_X509_PUBKEY(x);
    int extensions = X509_get_ext_count(x);
    benchmark::DoNotOptimize(version + nid + extensions);
    benchmark::DoNotOptimize(serial);
    benchmark::DoNotOptimize(issuerLen + subjectLen);
    benchmark::DoNotOptimize(timegm(&before) + timegm(&after));
    benchmark::DoNotOptimize(key);
    X509_free(x);
  }
}
BENCHMARK(BM_OpensslD2iX509Getters);

}  // namespace

int main(int argc, char **argv) {
  g_cert = bench::FixtureCertificate();
  if (g_cert.empty()) {
    std::printf("cannot read %s: build the fixtures first\n", THKQ_BENCH_CERT);
    return 1;
  }
  char label[128];
  std::snprintf(label, sizeof label,
                "certificate of %zu bytes: field record / (d2i_X509 + getters) = %%.3f\n",
                g_cert.size());
  return bench::RunWithRatio(argc, argv, "BM_CertFields", "BM_OpensslD2iX509Getters", label);
}
