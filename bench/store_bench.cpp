// The in-memory certificate store: 10,000 certificates (made with libcrypto,
// ECDSA P-256 under one issuer, one subject each) inserted through the typed
// store calls, then selects by issuer and serial and by subject, at 1,000
// and at 10,000 records. The store is a list: a select walks it, so its time
// grows with the records; the lines at the end say by how much (the two
// sizes by turns on thread CPU time).
#include <benchmark/benchmark.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "toolkit/store/dbase.h"

namespace {

// One certificate in DER together with the lookup values taken from it: issuer and subject as
// encoded names, serial as bare big-endian bytes without tag or length. Holding them ready means
// the select benchmarks encode nothing inside their loops.
struct Made {
  std::vector<unsigned char> der, issuer, serial, subject;
};

// With der null on entry, i2d_X509_NAME allocates the buffer itself, so it is copied and then
// released with OPENSSL_free. A negative length becomes an empty vector.
std::vector<unsigned char> NameDer(const X509_NAME *name) {
  unsigned char *der = nullptr;
  int len = i2d_X509_NAME(name, &der);
  std::vector<unsigned char> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// count certificates of one issuer, serials 1.., subjects "CN=Holder n".
std::vector<Made> MakeCertificates(int count) {
  // One key signs every certificate and is also the public key in each, so key generation is paid
  // once and only the signing repeats.
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509_NAME *issuer = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Bench Org"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Bench CA"), -1, -1, 0);
  std::vector<Made> out;
  for (int i = 1; i <= count; i++) {
    X509 *x = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), i);
    X509_set_issuer_name(x, issuer);
    X509_NAME *subject = X509_NAME_new();
    // The number keeps each subject unique, which is why the subject selects can insist on exactly
    // one match.
    const std::string cn = "Holder " + std::to_string(i);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
    X509_set_subject_name(x, subject);
    ASN1_TIME_set(X509_getm_notBefore(x), 1704067200);  // 2024-01-01
    ASN1_TIME_set(X509_getm_notAfter(x), 2019686400);   // 2034-01-01
    X509_set_pubkey(x, key);
    // Signing comes after every field is set, because the signature covers them all; a field
    // changed later would no longer match it.
    X509_sign(x, key, EVP_sha256());
    Made m;
    unsigned char *der = nullptr;
    int len = i2d_X509(x, &der);
    m.der.assign(der, der + len);
    OPENSSL_free(der);
    m.issuer = NameDer(issuer);
    m.subject = NameDer(subject);
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    // BN_num_bytes gives the shortest length: serial 1 is the single byte 01, serial 10000 is 27
    // 10. Serial 128 is just 80, without the leading zero a DER INTEGER would carry.
    m.serial.resize(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, m.serial.data());
    BN_free(bn);
    out.push_back(std::move(m));
    X509_NAME_free(subject);
    X509_free(x);
  }
  X509_NAME_free(issuer);
  EVP_PKEY_free(key);
  return out;
}

// Built on the first call and shared from then on. The benchmarks reach it before their loops
// start, so minting is not timed.
const std::vector<Made> &Certificates() {
  static const std::vector<Made> made = MakeCertificates(10000);
  return made;
}

// A store holding the first `records` certificates, kept for the run.
DbaseContext *StoreOf(int records) {
  // A std::map never moves its elements, so a pointer handed out earlier stays valid when a store
  // of another size is added. BM_Growth relies on this, holding two at once.
  static std::map<int, DbaseContext> stores;
  auto it = stores.find(records);
  if (it != stores.end()) return &it->second;
  DbaseContext &ctx = stores[records];
  InitDbaseContext(&ctx);
  DefaultDbaseInit(&ctx.handle, nullptr);
  // Insertion follows serial order, so certificate 0 is the first one in, whatever the size of the
  // store.
  for (int i = 0; i < records; i++) {
    const Made &m = Certificates()[static_cast<size_t>(i)];
    CertObject cert = nullptr;
    CreateCertObject(&cert);
    ITEM der = {const_cast<unsigned char *>(m.der.data()), static_cast<unsigned int>(m.der.size())};
    // A nonzero return means failure, and the insert is tried only once the DER has been set. A
    // failure is reported but the loop goes on, leaving the store short of that record.
    if (SetCertDER(cert, &der, nullptr) || InsertCertEtc(cert, 0, &ctx, nullptr))
      std::fprintf(stderr, "insert %d failed\n", i);
    DestroyCertObject(&cert);
  }
  return &ctx;
}

// The certificate objects are prepared ahead of the loop and reused by every iteration, so the
// time covers setting up a store, 10,000 inserts and closing the store.
void BM_Insert10000(benchmark::State &state) {
  std::vector<CertObject> certs;
  for (const Made &m : Certificates()) {
    CertObject cert = nullptr;
    CreateCertObject(&cert);
    ITEM der = {const_cast<unsigned char *>(m.der.data()), static_cast<unsigned int>(m.der.size())};
    SetCertDER(cert, &der, nullptr);
    certs.push_back(cert);
  }
  for (auto _ : state) {
    DbaseContext ctx;
    InitDbaseContext(&ctx);
    DefaultDbaseInit(&ctx.handle, nullptr);
    for (CertObject c : certs)
      if (InsertCertEtc(c, 0, &ctx, nullptr)) state.SkipWithError("insert failed");
    DefaultDbaseFinal(&ctx.handle);
  }
  for (CertObject &c : certs) DestroyCertObject(&c);
}
// The count is fixed at three passes instead of being chosen by the library; the reported time is
// for a whole pass, not for one insert.
BENCHMARK(BM_Insert10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The oldest record: the one a select finds last.
void BM_SelectByIssuerSerial(benchmark::State &state) {
  // Fetching the store here keeps its filling, on first use of a size, out of the timed loop.
  DbaseContext *ctx = StoreOf(static_cast<int>(state.range(0)));
  // Certificate 0 is in both the 1,000 and the 10,000 record store, so both sizes look up the same
  // key.
  const Made &m = Certificates()[0];
  const ITEM issuer = {const_cast<unsigned char *>(m.issuer.data()),
                       static_cast<unsigned int>(m.issuer.size())};
  for (auto _ : state) {
    // A fresh object receives each result, so its creation and destruction are part of the
    // measured time.
    CertObject cert = nullptr;
    CreateCertObject(&cert);
    if (SelectCertEtcByIS(cert, nullptr, &issuer, m.serial.data(),
                          static_cast<unsigned int>(m.serial.size()), ctx, nullptr))
      state.SkipWithError("select failed");
    DestroyCertObject(&cert);
  }
}
BENCHMARK(BM_SelectByIssuerSerial)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SelectBySubject(benchmark::State &state) {
  DbaseContext *ctx = StoreOf(static_cast<int>(state.range(0)));
  const Made &m = Certificates()[0];
  const ITEM subject = {const_cast<unsigned char *>(m.subject.data()),
                        static_cast<unsigned int>(m.subject.size())};
  for (auto _ : state) {
    CertListObject list = nullptr;
    CreateCertListObject(&list);
    unsigned int count = 0;
    // The count is looked at only after both calls have returned 0; anything but one match counts
    // as a failed select.
    if (SelectCertsEtcBySubject(list, &subject, ctx, nullptr) || GetCertListCount(&count, list) ||
        count != 1)
      state.SkipWithError("select failed");
    DestroyCertListObject(&list);
  }
}
BENCHMARK(BM_SelectBySubject)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same select over 10,000 records and over 1,000, by turns.
template <bool kBySubject>
void BM_Growth(benchmark::State &state) {
  // Both stores are complete before the timing begins, so neither side of the comparison includes
  // inserts.
  DbaseContext *large = StoreOf(10000), *small = StoreOf(1000);
  const Made &m = Certificates()[0];
  const ITEM issuer = {const_cast<unsigned char *>(m.issuer.data()),
                       static_cast<unsigned int>(m.issuer.size())};
  const ITEM subject = {const_cast<unsigned char *>(m.subject.data()),
                        static_cast<unsigned int>(m.subject.size())};
  // Does one select on the given store and answers true on success. kBySubject is fixed at compile
  // time, so each instantiation takes one branch throughout; both branches free their result
  // object before returning.
  auto select = [&](DbaseContext *ctx) {
    if (kBySubject) {
      CertListObject list = nullptr;
      CreateCertListObject(&list);
      unsigned int count = 0;
      const bool ok = !SelectCertsEtcBySubject(list, &subject, ctx, nullptr) &&
                      !GetCertListCount(&count, list) && count == 1;
      DestroyCertListObject(&list);
      return ok;
    }
    CertObject cert = nullptr;
    CreateCertObject(&cert);
    const bool ok = !SelectCertEtcByIS(cert, nullptr, &issuer, m.serial.data(),
                                       static_cast<unsigned int>(m.serial.size()), ctx, nullptr);
    DestroyCertObject(&cert);
    return ok;
  };
  // The large store goes first and the small one second, matching the "10,000 records / 1,000"
  // order of the labels in main.
  bench::ByTurns(state, [&] { return select(large); }, [&] { return select(small); });
}
BENCHMARK(BM_Growth<false>)->Name("GrowthByIssuerSerial")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Growth<true>)->Name("GrowthBySubject")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  // The first string of each pair repeats a Name given at registration above, so renaming a
  // benchmark means changing it in both places.
  return bench::RunWithRatios(
      argc, argv,
      {{"GrowthByIssuerSerial", "select by issuer and serial, 10,000 records / 1,000"},
       {"GrowthBySubject", "select by subject, 10,000 records / 1,000"}});
}
