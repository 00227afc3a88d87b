// Keeping a large CRL current with the issuing tools: a CRL of 10,000 and
// of 100,000 entries (the fixture CA's), whose last 1,000 entries belong to
// stored certificates that have expired. One run prunes them, adds 1,000
// new entries and signs again; each step is timed on its own so that the
// growth from 10,000 to 100,000 entries shows per step.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "toolkit/issuing/issuetools.h"
#include "toolkit/issuing/swsign.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/x509/fields.h"

namespace {

// Times one round of CRL upkeep on a scene built from fixture files. World registers one CA key
// for both signing and checking, fills a CRL and a certificate database, and makes the
// certificates still to be added. BM_KeepCRLCurrent then takes that World's CRL object through
// pruning, adding and signing, in that order, so the signature covers the final list. The toolkit
// calls used here return 0 on success, which is why chains joined by || stop at the first failure.
// The signing key reaches the toolkit through GiveKey, which reads the global g_key that World
// fills first.
constexpr unsigned int kExpired = 1000, kAdded = 1000;

std::string FixtureDir() {
  std::string cert = THKQ_BENCH_CERT;
  // Keeps what stands before the last slash, so "/a/b/ca.der" gives "/a/b"; a path with no slash
  // comes back whole.
  return cert.substr(0, cert.find_last_of('/'));
}

// A file that cannot be opened yields an empty vector rather than an error, so the failure has to
// surface in the call that parses the bytes.
std::vector<unsigned char> ReadFile(const std::string &name) {
  std::ifstream f(FixtureDir() + "/" + name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// The ITEM points into the vector and owns nothing: the vector must outlive it and must not be
// resized meanwhile.
ITEM ItemOf(std::vector<unsigned char> &b) {
  return ITEM{b.data(), static_cast<unsigned int>(b.size())};
}

std::vector<unsigned char> g_key;
int GiveKey(unsigned char *buffer, unsigned int *len, const unsigned char *, unsigned int,
            void *) {
  std::copy(g_key.begin(), g_key.end(), buffer);
  *len = static_cast<unsigned int>(g_key.size());
  return 0;
}

// A certificate like the template with another serial (unsigned).
int WithSerial(CertObject *out, CertObject templ, unsigned int serial) {
  CERT_FIELDS fields;
  if (int rc = GetCertFields(&fields, templ, nullptr)) return rc;
  // Big-endian and always four bytes: 10,000 becomes 00 00 27 10. World encodes the CRL entries'
  // serials the same way, so certificate and entry match byte for byte.
  unsigned char s[4] = {static_cast<unsigned char>(serial >> 24),
                        static_cast<unsigned char>(serial >> 16),
                        static_cast<unsigned char>(serial >> 8), static_cast<unsigned char>(serial)};
  fields.serialNumber = ITEM{s, 4};
  if (int rc = CreateCertObject(out)) return rc;
  return SetCertFields(*out, &fields, nullptr);
}

struct World {
  DbaseContext ctx{};
  MeSetObject me = nullptr;
  YouSetObject you = nullptr;
  CRLObject crl = nullptr;
  std::vector<CertObject> added;
  unsigned int youIndex = 0;
  // Stays false until the constructor's last statement, so an early return anywhere reads as a
  // failed setup.
  bool ok = false;

  explicit World(unsigned int entries) {
    InitDbaseContext(&ctx);
    if (DefaultDbaseInit(&ctx.handle, nullptr) || CreateNewMeSet(&me) || CreateNewYouSet(&you))
      return;
    std::vector<unsigned char> caDer = ReadFile("ca.cert.der"), expiredDer =
        ReadFile("ee-expired.cert.der"), validDer = ReadFile("ee-valid.cert.der");
    g_key = ReadFile("ca.key.der");
    CertObject ca = nullptr, expired = nullptr, valid = nullptr;
    ITEM a = ItemOf(caDer), e = ItemOf(expiredDer), v = ItemOf(validDer);
    if (CreateCertObject(&ca) || SetCertBER(ca, &a, nullptr) || CreateCertObject(&expired) ||
        SetCertBER(expired, &e, nullptr) || CreateCertObject(&valid) ||
        SetCertBER(valid, &v, nullptr))
      return;
    CERT_INFO *caInfo = nullptr;
    if (GetCertInfo(&caInfo, ca, nullptr)) return;
    ME_KEY_CALLBACK callback{&GiveKey, nullptr};
    unsigned int meIndex = 0;
    NameObject issuer = nullptr;
    if (CreateNameFromDER(&issuer, &caInfo->subject, nullptr)) return;
    // The same subject and public key go into both sets: the private side signs, the public side
    // is what pruning and adding are given through youIndex.
    const bool members =
        !AddMeByPublicKey(&meIndex, me, caInfo->subject.data, caInfo->subject.len,
                          caInfo->subjectPublicKeyInfo.data, caInfo->subjectPublicKeyInfo.len,
                          nullptr, 0, &callback, nullptr, nullptr) &&
        !AddYouByPublicKey(&youIndex, you, &caInfo->subjectPublicKeyInfo, issuer, nullptr);
    // The CRL: entries 1..n revoked in 2020; the last kExpired of them stored
    // as expired certificates (the store vouches for them).
    const bool prepared = members && !CreateCRLObject(&crl) &&
                          !PrepareUnsignedCRLForIssuer(crl, issuer, nullptr);
    // The issuer name serves both the member and the CRL preparation, so it is released after both
    // and before the check, on success and failure alike.
    DestroyNameObject(&issuer);
    if (!prepared) return;
    CRL_FIELDS fields{};
    if (GetCRLFields(&fields, crl, nullptr)) return;
    for (unsigned int i = 1; i <= entries; i++) {
      unsigned char s[4] = {static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
                            static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
      CRL_ENTRY entry{};
      entry.serialNumber = ITEM{s, 4};
      entry.revocationTime = 1577836800;
      if (AddCRLEntry(nullptr, &entry, fields.entries)) return;
    }
    // The loop above worked on the entry list held in fields; this call hands the filled list back
    // to the CRL.
    if (SetCRLFields(crl, &fields, nullptr)) return;
    // Needs entries to be at least kExpired, since the subtraction is unsigned. For 10,000 entries
    // it runs over serials 9,001 to 10,000, all of which are already in the CRL.
    for (unsigned int i = entries - kExpired + 1; i <= entries; i++) {
      CertObject c = nullptr;
      if (WithSerial(&c, expired, i) || SoftwareSignCert(c, me, nullptr, nullptr, nullptr, nullptr) ||
          InsertCertEtc(c, DBASE_FROM_STORE, &ctx, nullptr))
        return;
      DestroyCertObject(&c);
    }
    for (unsigned int i = 0; i < kAdded; i++) {
      CertObject c = nullptr;
      // Serials continue after the last CRL entry, 10,001 to 11,000 for the small case, so no
      // added certificate repeats a listed one.
      if (WithSerial(&c, valid, entries + 1 + i)) return;
      added.push_back(c);
    }
    DestroyCertObject(&ca);
    DestroyCertObject(&expired);
    DestroyCertObject(&valid);
    ok = true;
  }
  // Runs after an early return too, because the constructor still ended normally; handles not
  // reached by then are still null.
  ~World() {
    for (CertObject &c : added) DestroyCertObject(&c);
    DestroyCRLObject(&crl);
    DestroyMeSet(&me);
    DestroyYouSet(&you);
    DefaultDbaseFinal(&ctx.handle);
  }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_KeepCRLCurrent(benchmark::State &state) {
  const auto entries = static_cast<unsigned int>(state.range(0));
  double prune = 0, add = 0, sign = 0;
  for (auto _ : state) {
    // Pruning and adding change the CRL, so a World serves for one iteration. Building it falls
    // outside the timed steps.
    World w(entries);
    if (!w.ok) {
      state.SkipWithError("setting up the CRL failed");
      return;
    }
    // The three sums run on across iterations, so the earlier total is subtracted below: with 3 s
    // before and 7 s after, this iteration reports 4 s.
    const double before = prune + add + sign;
    auto t = std::chrono::steady_clock::now();
    if (PruneCRL(w.crl, w.you, w.youIndex, &w.ctx, nullptr, nullptr)) {
      state.SkipWithError("pruning failed");
      return;
    }
    prune += Seconds(t);
    t = std::chrono::steady_clock::now();
    for (CertObject c : w.added) {
      CRL_ENTRY entry{};
      entry.revocationTime = T_time(nullptr);
      // The certificates in added were never signed, hence the flag to skip the signature check.
      if (AddCRLEntryByCert(nullptr, w.crl, c, &entry, w.you, w.youIndex, CRL_ADD_SKIP_SIGNATURE,
                            nullptr, nullptr)) {
        state.SkipWithError("adding failed");
        return;
      }
    }
    add += Seconds(t);
    t = std::chrono::steady_clock::now();
    if (SoftwareSignCRL(w.crl, w.me, 0, nullptr, nullptr, nullptr)) {
      state.SkipWithError("signing failed");
      return;
    }
    sign += Seconds(t);
    state.SetIterationTime(prune + add + sign - before);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["prune_s"] = prune / n;
  state.counters["add1000_s"] = add / n;
  state.counters["sign_s"] = sign / n;
}
// Manual time makes the reported figure the three steps alone, without the far longer list
// building around them.
BENCHMARK(BM_KeepCRLCurrent)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
