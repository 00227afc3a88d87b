// CRLs of 1,000, 10,000, 100,000 and 1,000,000 entries minted with
// `openssl ca -gencrl` at start (nothing committed): decode, decode + entry
// index and repeated revocation lookups (present and absent) on an indexed
// CRL, each by turns with libcrypto on thread CPU time; one lookup on a
// fresh CRL and the entry index alone (per entry too) from separate runs
// (their set-up is left out of the timing, which by turns cannot do); the
// peak memory of decode + index; and how decode + index per entry grows
// from 100,000 to 1,000,000 entries, by turns (one CRL of 1,000,000 against
// ten of 100,000). Each row of the table says whether both sides do the
// same work: decode + index against d2i_X509_CRL and its sort is the
// comparison of like work; decode alone is not (ours leaves the revoked
// list undecoded, d2i_X509_CRL decodes every entry), nor are the first
// lookup and the index alone (ours reads the entries there, OpenSSL read
// them in its untimed d2i_X509_CRL).
#include <benchmark/benchmark.h>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "tests/support/testsupport.h"
#include "toolkit/x509/fields.h"

namespace {

using thkq::test::Bytes;

const int kSizes[] = {1000, 10000, 100000, 1000000};
constexpr size_t kProbes = 1024;  // serials cycled through by repeated lookups

struct Minted {
  Bytes der;
  std::string path;            // the DER file, for the memory runs
  std::vector<Bytes> present;  // serials listed, in random order
  std::vector<Bytes> absent;   // serials not listed
};
std::vector<Minted> g_crls;

std::string Hex(const Bytes &b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

// 16-byte positive serials as CAs draw them (first byte 01..7F).
Bytes Serial(std::mt19937_64 &rng) {
  Bytes s(16);
  for (auto &b : s) b = static_cast<unsigned char>(rng());
  s[0] = static_cast<unsigned char>(1 + s[0] % 0x7F);
  return s;
}

bool RunOpenssl(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  thkq::test::CommandResult r = thkq::test::Run(argv);
  if (r.status != 0) std::fprintf(stderr, "openssl %s: %s\n", args[0].c_str(), r.err.c_str());
  return r.status == 0;
}

// The CA database index is written directly: one revoked line per entry.
bool Mint(const thkq::test::TempDir &dir, int entries, std::mt19937_64 &rng, Minted *out) {
  const std::string db = dir.file("index.txt");
  {
    std::ofstream index(db, std::ios::trunc);
    for (int i = 0; i < entries; ++i) {
      Bytes s = Serial(rng);
      char when[16];
      std::snprintf(when, sizeof when, "2%05d000000Z", 30101 + i % 28);
      index << "R\t491231235959Z\t" << when << "\t" << Hex(s) << "\tunknown\t/CN=Gone " << i
            << "\n";
      out->present.push_back(s);
    }
  }
  thkq::test::WriteFile(dir.file("crlnumber"), "01\n");
  thkq::test::WriteFile(dir.file("ca.cnf"),
                        "[ca]\ndefault_ca = bench\n[bench]\ndatabase = " + db +
                            "\ncrlnumber = " + dir.file("crlnumber") +
                            "\ndefault_md = sha256\ndefault_crl_days = 30\n");
  const std::string pem = dir.file("crl.pem"), der = dir.file("crl.der");
  if (!RunOpenssl({"ca", "-config", dir.file("ca.cnf"), "-batch", "-gencrl", "-cert",
                   dir.file("ca.pem"), "-keyfile", dir.file("ca.key"), "-out", pem}) ||
      !RunOpenssl({"crl", "-in", pem, "-outform", "DER", "-out", der}))
    return false;
  out->der = thkq::test::ReadBytes(der);
  out->path = dir.file("crl" + std::to_string(entries) + ".der");
  std::rename(der.c_str(), out->path.c_str());
  std::shuffle(out->present.begin(), out->present.end(), rng);
  out->present.resize(std::min(out->present.size(), kProbes));
  for (size_t i = 0; i < kProbes; ++i) out->absent.push_back(Serial(rng));
  return !out->der.empty();
}

bool MintAll(const thkq::test::TempDir &dir) {
  if (!RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("ca.key"),
                   "-out", dir.file("ca.pem"), "-subj", "/CN=Bench CRL Issuer", "-days", "3650"}))
    return false;
  std::mt19937_64 rng(20240101);
  for (int n : kSizes) {
    Minted m;
    if (!Mint(dir, n, rng, &m)) return false;
    g_crls.push_back(std::move(m));
  }
  return true;
}

const Minted &Crl(const benchmark::State &state) { return g_crls[state.range(0)]; }

// ---- ours -----------------------------------------------------------------------

struct Ours {
  CRLObject h = nullptr;
  explicit Ours(const Bytes &der) {
    CreateCRLObject(&h);
    ITEM in = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
    ok = SetCRL_DER(h, &in, nullptr) == 0;
  }
  ~Ours() { DestroyCRLObject(&h); }
  bool Index() {
    CRL_FIELDS f{};
    return GetCRLFields(&f, h, nullptr) == 0;
  }
  // Drops the field record (and with it the entry set) the index built.
  void DropIndex() {
    MemoryObject *slot = nullptr;
    if (GetCRLFieldsObject(&slot, h, nullptr) == 0) DestroyMemoryChild(slot, h);
  }
  int Lookup(const Bytes &serial) const {
    UINT4 t = 0;
    return GetCRLRevocationTime(&t, h, serial.data(), static_cast<unsigned int>(serial.size()),
                                nullptr);
  }
  bool ok = false;
};

void BM_OursDecode(benchmark::State &state) {
  const Minted &m = Crl(state);
  for (auto _ : state) {
    Ours c(m.der);
    if (!c.ok) state.SkipWithError("decode failed");
  }
}

void BM_OursDecodeIndex(benchmark::State &state) {
  const Minted &m = Crl(state);
  for (auto _ : state) {
    Ours c(m.der);
    if (!c.ok || !c.Index()) state.SkipWithError("index failed");
  }
}

// The CRL is decoded once; each round times building its entry index only.
void BM_OursIndex(benchmark::State &state) {
  const Minted &m = Crl(state);
  Ours c(m.der);
  CRL_INFO *info = nullptr;
  if (!c.ok || GetCRLInfo(&info, c.h, nullptr)) state.SkipWithError("decode failed");
  for (auto _ : state) {
    bool ok = c.Index();
    state.PauseTiming();
    if (!ok) state.SkipWithError("index failed");
    c.DropIndex();
    state.ResumeTiming();
  }
}

template <bool kPresent>
void BM_OursFirstLookup(benchmark::State &state) {
  const Minted &m = Crl(state);
  const auto &probes = kPresent ? m.present : m.absent;
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto *c = new Ours(m.der);
    state.ResumeTiming();
    int rc = c->Lookup(probes[i++ % probes.size()]);
    state.PauseTiming();
    if (rc != (kPresent ? 0 : TK_NOT_FOUND)) state.SkipWithError("wrong answer");
    delete c;
    state.ResumeTiming();
  }
}

template <bool kPresent>
void BM_OursRepeatedLookup(benchmark::State &state) {
  const Minted &m = Crl(state);
  const auto &probes = kPresent ? m.present : m.absent;
  Ours c(m.der);
  // Two lookups: the second builds the index.
  c.Lookup(m.present[0]);
  c.Lookup(m.present[0]);
  size_t i = 0;
  for (auto _ : state) {
    if (c.Lookup(probes[i++ % probes.size()]) != (kPresent ? 0 : TK_NOT_FOUND))
      state.SkipWithError("wrong answer");
  }
}

// ---- libcrypto --------------------------------------------------------------------

X509_CRL *D2i(const Bytes &der) {
  const unsigned char *p = der.data();
  return d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
}

struct Serials {
  std::vector<ASN1_INTEGER *> items;
  explicit Serials(const std::vector<Bytes> &in) {
    for (const Bytes &s : in) {
      BIGNUM *bn = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
      items.push_back(BN_to_ASN1_INTEGER(bn, nullptr));
      BN_free(bn);
    }
  }
  ~Serials() {
    for (auto *i : items) ASN1_INTEGER_free(i);
  }
};

bool Listed(X509_CRL *crl, ASN1_INTEGER *serial) {
  X509_REVOKED *r = nullptr;
  return X509_CRL_get0_by_serial(crl, &r, serial) == 1;
}

void BM_OsslDecode(benchmark::State &state) {
  const Minted &m = Crl(state);
  for (auto _ : state) {
    X509_CRL *x = D2i(m.der);
    if (!x) state.SkipWithError("d2i_X509_CRL failed");
    X509_CRL_free(x);
  }
}

// libcrypto's index is the revoked list sorted on the first lookup.
void BM_OsslDecodeIndex(benchmark::State &state) {
  const Minted &m = Crl(state);
  Serials probe({m.present[0]});
  for (auto _ : state) {
    X509_CRL *x = D2i(m.der);
    if (!x || !Listed(x, probe.items[0])) state.SkipWithError("lookup failed");
    X509_CRL_free(x);
  }
}

template <bool kPresent>
void BM_OsslFirstLookup(benchmark::State &state) {
  const Minted &m = Crl(state);
  Serials probes(kPresent ? m.present : m.absent);
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    X509_CRL *x = D2i(m.der);
    state.ResumeTiming();
    bool listed = Listed(x, probes.items[i++ % probes.items.size()]);
    state.PauseTiming();
    if (listed != kPresent) state.SkipWithError("wrong answer");
    X509_CRL_free(x);
    state.ResumeTiming();
  }
}

template <bool kPresent>
void BM_OsslRepeatedLookup(benchmark::State &state) {
  const Minted &m = Crl(state);
  Serials probes(kPresent ? m.present : m.absent);
  X509_CRL *x = D2i(m.der);
  Listed(x, probes.items[0]);
  size_t i = 0;
  for (auto _ : state) {
    if (Listed(x, probes.items[i++ % probes.items.size()]) != kPresent)
      state.SkipWithError("wrong answer");
  }
  X509_CRL_free(x);
}

// ---- by turns ----------------------------------------------------------------------

bool OursDecodeOnce(const Minted &m) { return Ours(m.der).ok; }
bool OursDecodeIndexOnce(const Minted &m) {
  Ours c(m.der);
  return c.ok && c.Index();
}
bool OsslDecodeOnce(const Minted &m) {
  X509_CRL *x = D2i(m.der);
  X509_CRL_free(x);
  return x != nullptr;
}
bool OsslDecodeIndexOnce(const Minted &m, ASN1_INTEGER *probe) {
  X509_CRL *x = D2i(m.der);
  const bool ok = x && Listed(x, probe);
  X509_CRL_free(x);
  return ok;
}

void BM_TurnsDecode(benchmark::State &state) {
  const Minted &m = Crl(state);
  bench::ByTurns(state, [&] { return OursDecodeOnce(m); }, [&] { return OsslDecodeOnce(m); });
}

void BM_TurnsDecodeIndex(benchmark::State &state) {
  const Minted &m = Crl(state);
  Serials probe({m.present[0]});
  bench::ByTurns(state, [&] { return OursDecodeIndexOnce(m); },
                 [&] { return OsslDecodeIndexOnce(m, probe.items[0]); });
}

template <bool kPresent>
void BM_TurnsRepeated(benchmark::State &state) {
  const Minted &m = Crl(state);
  const auto &probes = kPresent ? m.present : m.absent;
  Serials theirProbes(probes);
  Ours c(m.der);
  c.Lookup(m.present[0]);
  c.Lookup(m.present[0]);
  X509_CRL *x = D2i(m.der);
  Listed(x, theirProbes.items[0]);
  size_t i = 0, j = 0;
  bench::ByTurns(
      state,
      [&] { return c.Lookup(probes[i++ % probes.size()]) == (kPresent ? 0 : TK_NOT_FOUND); },
      [&] { return Listed(x, theirProbes.items[j++ % probes.size()]) == kPresent; }, 256);
  X509_CRL_free(x);
}

// Decode + index of the 1,000,000-entry CRL against ten of the
// 100,000-entry one: the ratio is the growth per entry.
void BM_TurnsScale(benchmark::State &state) {
  const Minted &large = g_crls[3], &small = g_crls[2];
  bench::ByTurns(state, [&] { return OursDecodeIndexOnce(large); },
                 [&] {
                   bool ok = true;
                   for (int i = 0; i < 10; ++i) ok = OursDecodeIndexOnce(small) && ok;
                   return ok;
                 });
}

// ---- peak memory -------------------------------------------------------------------

long StatusKB(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

// In a fresh process (this program again): reads the CRL, resets the peak
// to the current size (clear_refs 5), decodes and indexes it the one way or
// the other, and prints the growth of the peak in KB.
int MeasurePeak(const std::string &who, const std::string &path, const std::string &serialHex) {
  Bytes der = thkq::test::ReadBytes(path);
  Bytes serial = thkq::test::FromHex(serialHex);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKB("VmRSS:");
  bool ok;
  if (who == "ours") {
    auto *c = new Ours(der);  // kept: what is held counts
    ok = c->ok && c->Index() && c->Lookup(serial) == 0;
  } else {
    X509_CRL *x = D2i(der);
    Serials probe({serial});
    ok = x && Listed(x, probe.items[0]);
  }
  std::printf("%ld\n", ok ? StatusKB("VmHWM:") - before : -1L);
  return ok ? 0 : 1;
}

long PeakGrowthKB(const std::string &who, const std::string &path, const Bytes &serial) {
  thkq::test::CommandResult r =
      thkq::test::Run({"/proc/self/exe", "--peak", who, path, Hex(serial)});
  return r.status == 0 ? std::atol(r.out.c_str()) : -1;
}

void Register() {
  auto sizes = [](benchmark::internal::Benchmark *b) {
    for (size_t i = 0; i < g_crls.size(); ++i) b->Arg(static_cast<int64_t>(i));
    b->Unit(benchmark::kMicrosecond);
  };
  benchmark::RegisterBenchmark("OursDecode", BM_OursDecode)->Apply(sizes);
  benchmark::RegisterBenchmark("OsslDecode", BM_OsslDecode)->Apply(sizes);
  benchmark::RegisterBenchmark("OursDecodeIndex", BM_OursDecodeIndex)->Apply(sizes);
  benchmark::RegisterBenchmark("OsslDecodeIndex", BM_OsslDecodeIndex)->Apply(sizes);
  benchmark::RegisterBenchmark("OursIndex", BM_OursIndex)->Apply(sizes);
  benchmark::RegisterBenchmark("OursFirstPresent", BM_OursFirstLookup<true>)->Apply(sizes);
  benchmark::RegisterBenchmark("OsslFirstPresent", BM_OsslFirstLookup<true>)->Apply(sizes);
  benchmark::RegisterBenchmark("OursFirstAbsent", BM_OursFirstLookup<false>)->Apply(sizes);
  benchmark::RegisterBenchmark("OsslFirstAbsent", BM_OsslFirstLookup<false>)->Apply(sizes);
  auto fine = [](benchmark::internal::Benchmark *b) {
    for (size_t i = 0; i < g_crls.size(); ++i) b->Arg(static_cast<int64_t>(i));
    b->Unit(benchmark::kNanosecond);
  };
  benchmark::RegisterBenchmark("OursRepeatedPresent", BM_OursRepeatedLookup<true>)->Apply(fine);
  benchmark::RegisterBenchmark("OsslRepeatedPresent", BM_OsslRepeatedLookup<true>)->Apply(fine);
  benchmark::RegisterBenchmark("OursRepeatedAbsent", BM_OursRepeatedLookup<false>)->Apply(fine);
  benchmark::RegisterBenchmark("OsslRepeatedAbsent", BM_OsslRepeatedLookup<false>)->Apply(fine);
  benchmark::RegisterBenchmark("TurnsDecode", BM_TurnsDecode)->Apply(sizes);
  benchmark::RegisterBenchmark("TurnsDecodeIndex", BM_TurnsDecodeIndex)->Apply(sizes);
  benchmark::RegisterBenchmark("TurnsRepeatedPresent", BM_TurnsRepeated<true>)->Apply(fine);
  benchmark::RegisterBenchmark("TurnsRepeatedAbsent", BM_TurnsRepeated<false>)->Apply(fine);
  // Four rounds, two in each order.
  benchmark::RegisterBenchmark("TurnsScale", BM_TurnsScale)
      ->Iterations(4)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::string(argv[1]) == "--peak") return MeasurePeak(argv[2], argv[3], argv[4]);
  thkq::test::TempDir dir;
  if (!MintAll(dir)) {
    std::printf("minting the CRLs with openssl failed: nothing to measure\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Register();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // By turns on thread CPU time where the run allows it; the first-lookup
  // and index-alone rows come from separate runs (thread CPU time too).
  // Each row says whether both sides do the same work.
  const std::string equal = "equal work";
  const std::string undecoded =
      "unlike work: ours keeps the revoked list undecoded, d2i_X509_CRL decodes every entry";
  const std::string indexed =
      "equal work: ours reads and indexes every entry / d2i_X509_CRL decodes every entry (and "
      "takes the CRL's SHA-1 fingerprint, about 2% of it), its first lookup sorts them";
  const std::string readHere =
      "unlike work: ours reads every entry here, OpenSSL decoded them in d2i_X509_CRL (not "
      "timed) and only sorts them";
  std::printf("\n%-8s %-22s %14s %14s %10s  %s\n", "entries", "measure", "ours cpu",
              "OpenSSL cpu", "ratio", "how");
  auto turns = [&](int entries, const char *what, const std::string &run, double per,
                   const std::string &work) {
    const double o = reporter.Counter(run, "ours_cpu_us"), f = reporter.Counter(run, "floor_cpu_us");
    if (o < 0) return;
    std::printf("%-8d %-22s %11.4g us %11.4g us %10.4f  by turns; %s\n", entries, what, o / per,
                f / per, reporter.ByTurns(run), work.c_str());
  };
  auto separate = [&](int entries, const char *what, const std::string &ours,
                      const std::string &theirs, const char *unit, double per,
                      const std::string &work) {
    const double a = reporter.CpuTime(ours) / per, b = reporter.CpuTime(theirs) / per;
    if (a < 0 || b <= 0) return;
    std::printf("%-8d %-22s %11.4g %s %11.4g %s %10.4f  separate runs; %s\n", entries, what, a,
                unit, b, unit, a / b, work.c_str());
  };
  for (size_t i = 0; i < g_crls.size(); ++i) {
    const std::string arg = "/" + std::to_string(i);
    turns(kSizes[i], "decode", "TurnsDecode" + arg, 1, undecoded);
    turns(kSizes[i], "decode + index", "TurnsDecodeIndex" + arg, 1, indexed);
    turns(kSizes[i], "decode + index/entry", "TurnsDecodeIndex" + arg, kSizes[i], indexed);
    separate(kSizes[i], "first lookup, listed", "OursFirstPresent" + arg, "OsslFirstPresent" + arg,
             "us", 1, readHere);
    separate(kSizes[i], "first lookup, absent", "OursFirstAbsent" + arg, "OsslFirstAbsent" + arg,
             "us", 1, readHere);
    turns(kSizes[i], "lookup, listed", "TurnsRepeatedPresent" + arg, 1, equal);
    turns(kSizes[i], "lookup, absent", "TurnsRepeatedAbsent" + arg, 1, equal);
    // libcrypto sorts its list on the first lookup: that is its index.
    separate(kSizes[i], "index alone", "OursIndex" + arg, "OsslFirstPresent" + arg, "us", 1,
             readHere);
    separate(kSizes[i], "index per entry", "OursIndex" + arg, "OsslFirstPresent" + arg, "us",
             kSizes[i], readHere);
    const Minted &m = g_crls[i];
    long ours = PeakGrowthKB("ours", m.path, m.present[0]);
    long theirs = PeakGrowthKB("openssl", m.path, m.present[0]);
    std::printf("%-8d %-22s %11ld KB %11ld KB %10.4f  decode + index + one lookup; %s\n",
                kSizes[i], "peak memory", ours, theirs,
                theirs > 0 ? static_cast<double>(ours) / static_cast<double>(theirs) : -1.0,
                equal.c_str());
  }
  const double growth = reporter.ByTurns("TurnsScale/iterations:4");
  if (growth >= 0)
    std::printf("\ndecode + index per entry, ours at 1,000,000 entries / ours at 10 x 100,000 "
                "entries: %.3fx by turns on thread CPU time (goal: at most 1.2)\n",
                growth);
  benchmark::Shutdown();
  return 0;
}
