// Signing a 1 KB to-be-signed DER through LunaSignDERAlloc (key lookup,
// digest, DigestInfo, token signature and its software check, signed-DER
// assembly) against a bare SHA-256 DigestInfo and C_SignInit/C_Sign on the
// same session and key, in one run, with 1 and 8 sessions (one thread
// each). The token is SoftHSM2 behind the stand-in token library of
// tests/peer, started with OS locking. The items_per_second column is
// signatures per second. The ratios to aim at come from the Paired runs,
// which sign both ways by turns on each session: on a shared machine,
// separate runs differ by more than the gap.
// A session remembers its signing key and its public half, and checks
// every RSA signature the token makes with that half in software (the
// DigestInfo the signature opens to must be the one signed) instead of
// reading the key on the token, with the context its key object keeps
// between calls; then it writes the signed DER. The equal-work floor, the
// aim's comparison, does the same bare: the DigestInfo, C_SignInit/C_Sign,
// the check with libcrypto's EVP_PKEY_verify on a context each session
// keeps, and the signed DER (SEQUENCE of the to-be-signed bytes, the
// AlgorithmIdentifier and the signature as a BIT STRING) in a new block.
// The bare C_Sign alone is kept for comparison: unlike work.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio.h"
#include "common/tmem.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/session/lunahandle.h"
#include "hsm/signing/lunasign.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::Bytes;

constexpr int kMaxSessions = 8;
constexpr int kSha256WithRsa = 23;
const char kPin[] = "bench-user-pin";

// SEQUENCE { OCTET STRING of 1016 bytes }: 1024 bytes in all.
Bytes Tbs() {
  Bytes tbs = {0x30, 0x82, 0x03, 0xFC, 0x04, 0x82, 0x03, 0xF8};
  for (int i = 0; i < 1016; ++i) tbs.push_back(static_cast<unsigned char>(i * 7));
  return tbs;
}

// DigestInfo of SHA-256 over the data (RFC 8017, 9.2 note 1).
Bytes Sha256DigestInfo(const Bytes &data) {
  Bytes info = thkq::test::FromHex("3031300d060960864801650304020105000420");
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  info.insert(info.end(), md, md + n);
  return info;
}

// The token, its sessions (one per thread) and the signing key.
struct Bench {
  thkq::test::TempDir dir;
  Bytes subject = thkq::test::FromHex(  // CN=HSM Bench Key
      "3019311730150603550403130e48534d2042656e6368204b6579");
  unsigned char *handles[kMaxSessions] = {};
  NameObject names[kMaxSessions] = {};
  CK_OBJECT_HANDLE key = 0;
  EVP_PKEY *publicKey = nullptr;  // libcrypto's copy of the key's public half
  // Per session: a context set up to check signatures with it, kept.
  EVP_PKEY_CTX *checks[kMaxSessions] = {};
  std::string error;

  Bench() {
    std::string conf = dir.file("softhsm2.conf");
    std::filesystem::create_directory(dir.path() / "tokens");
    thkq::test::WriteFile(conf, "directories.tokendir = " + dir.file("tokens") +
                                    "\nobjectstore.backend = file\nlog.level = ERROR\n");
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    thkq::test::WriteFile(dir.file("Chrystoki.conf"),
                          std::string("Chrystoki2 = {\n  LibUNIX = ") + THKQ_LUNASTUB + ";\n}\n");
    setenv("ChrystokiConfigurationPath", dir.path().c_str(), 1);
    auto init = thkq::test::Run({"softhsm2-util", "--init-token", "--free", "--label", "bench",
                                 "--so-pin", "bench-so-pin", "--pin", kPin});
    if (init.status != 0) {
      error = "softhsm2-util: " + init.err;
      return;
    }
    CK_C_INITIALIZE_ARGS args;
    memset(&args, 0, sizeof args);
    args.flags = CKF_OS_LOCKING_OK;  // the sessions sign from threads of their own
    if (CrystokiConnect() != 1 || C_Initialize(&args, 0) != CKR_OK) {
      error = "token library did not start";
      return;
    }
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    CK_SLOT_ID slot = ~0UL;
    C_GetSlotList(CK_TRUE, slots, &count, 0);
    for (CK_ULONG i = 0; i < count; ++i) {
      CK_TOKEN_INFO info;
      if (C_GetTokenInfo(slots[i], &info, 0) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED))
        slot = slots[i];
    }
    ITEM pin = {reinterpret_cast<unsigned char *>(const_cast<char *>(kPin)), sizeof kPin - 1};
    for (int i = 0; i < kMaxSessions; ++i) {
      if (LunaDefaultCSUInitAlloc(&handles[i], slot, nullptr, nullptr, 0, 0) != CKR_OK) {
        error = "no session";
        return;
      }
      ITEM der = {subject.data(), static_cast<unsigned int>(subject.size())};
      if (CreateNameFromDER(&names[i], &der, nullptr) != 0) {
        error = "no name";
        return;
      }
    }
    if (LunaLogin(CKU_USER, &pin, handles[0]) != CKR_OK) {  // one login serves all sessions
      error = "no login";
      return;
    }
    error = MakeKey();
  }

  std::string MakeKey() {
    CK_ULONG bits = 2048;
    CK_BYTE exponent[] = {1, 0, 1};
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1}, {CKA_VERIFY, &yes, 1},
                          {CKA_MODULUS_BITS, &bits, sizeof bits},
                          {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                          {CKA_SUBJECT, subject.data(), subject.size()}};
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1},
                           {CKA_SENSITIVE, &yes, 1},
                           {CKA_SUBJECT, subject.data(), subject.size()}};
    CK_MECHANISM mech = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE p = 0;
    if (C_GenerateKeyPair(LunaRecord(handles[0])->session, &mech, pub, 5, priv, 5, &p, &key, 0) !=
        CKR_OK)
      return "no key pair";
    ITEM spki = {nullptr, 0};
    if (GetRSAPublicKeyFromObjectHandleAlloc(&spki, p, handles[0]) != CKR_OK) return "no public key";
    const unsigned char *in = spki.data;
    publicKey = d2i_PUBKEY(nullptr, &in, static_cast<long>(spki.len));
    T_free(spki.data);
    if (!publicKey) return "public key not decoded";
    for (EVP_PKEY_CTX *&check : checks) {
      check = EVP_PKEY_CTX_new(publicKey, nullptr);
      if (!check || EVP_PKEY_verify_init(check) <= 0 ||
          EVP_PKEY_CTX_set_rsa_padding(check, RSA_PKCS1_PADDING) <= 0)
        return "no check context";
    }
    return "";
  }

  ~Bench() {
    for (int i = 0; i < kMaxSessions; ++i) {
      DestroyNameObject(&names[i]);
      LunaCloseASessionFree(&handles[i]);
    }
    for (EVP_PKEY_CTX *check : checks) EVP_PKEY_CTX_free(check);
    EVP_PKEY_free(publicKey);
    C_Finalize(nullptr, 0);
    CrystokiDisconnect();
  }
};

Bench &TheBench() {
  static Bench *bench = new Bench();
  return *bench;
}

const Bytes &TheTbs() {
  static const Bytes tbs = Tbs();
  return tbs;
}

// One signature each; false when a call fails. t: the thread's session.
bool Ours(Bench &b, int t) {
  const Bytes &tbs = TheTbs();
  ITEM in = {const_cast<unsigned char *>(tbs.data()), static_cast<unsigned int>(tbs.size())};
  ITEM out = {nullptr, 0};
  if (LunaSignDERAlloc(&out, &in, b.names[t], kSha256WithRsa, b.handles[t]) != CKR_OK) return false;
  T_free(out.data);
  return true;
}

// The floor: the DigestInfo made in software, as the function does, and
// signed by the key; the signature into sig.
bool SignBare(Bench &b, int t, const Bytes &info, unsigned char (&sig)[256], CK_ULONG *len) {
  CK_SESSION_HANDLE session = LunaRecord(b.handles[t])->session;
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  *len = sizeof sig;
  return C_SignInit(session, &mech, b.key, 0) == CKR_OK &&
         C_Sign(session, const_cast<unsigned char *>(info.data()), info.size(), sig, len, 0) ==
             CKR_OK;
}

bool Bare(Bench &b, int t) {
  unsigned char sig[256];
  CK_ULONG len = 0;
  bool ok = SignBare(b, t, Sha256DigestInfo(TheTbs()), sig, &len);
  benchmark::DoNotOptimize(sig);
  return ok;
}

// A DER length field for len.
void PutLength(Bytes *out, size_t len) {
  if (len < 0x80) {
    out->push_back(static_cast<unsigned char>(len));
    return;
  }
  unsigned char bytes[sizeof len];
  int n = 0;
  for (size_t v = len; v; v >>= 8) bytes[n++] = static_cast<unsigned char>(v);
  out->push_back(static_cast<unsigned char>(0x80 | n));
  while (n) out->push_back(bytes[--n]);
}

// SEQUENCE { toBeSigned, sha256WithRSAEncryption, BIT STRING signature }
// in a new block, as LunaSignDERAlloc hands it out.
bool WriteSignedDer(const Bytes &tbs, const unsigned char *sig, size_t sigLen) {
  static const unsigned char kAlgorithm[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                             0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00};
  Bytes bits = {0x03};
  PutLength(&bits, sigLen + 1);
  bits.push_back(0x00);
  const size_t inner = tbs.size() + sizeof kAlgorithm + bits.size() + sigLen;
  Bytes head = {0x30};
  PutLength(&head, inner);
  const size_t total = head.size() + inner;
  auto *block = static_cast<unsigned char *>(T_malloc(static_cast<unsigned int>(total)));
  if (!block) return false;
  unsigned char *at = block;
  using Part = std::pair<const unsigned char *, size_t>;
  for (const auto &[p, n] : {Part{head.data(), head.size()}, Part{tbs.data(), tbs.size()},
                             Part{kAlgorithm, sizeof kAlgorithm}, Part{bits.data(), bits.size()},
                             Part{sig, sigLen}}) {
    std::memcpy(at, p, n);
    at += n;
  }
  benchmark::DoNotOptimize(block[total - 1]);
  T_free(block);
  return true;
}

// What LunaSignDERAlloc does once the session remembers the key, bare: the
// DigestInfo signed, the signature checked with the public half (PKCS #1
// v1.5 padding, the recovered block against the DigestInfo) on the
// session's kept context, the signed DER written. Against this the ratio
// is our own code's share.
bool BareEqualWork(Bench &b, int t) {
  unsigned char sig[256];
  CK_ULONG len = 0;
  const Bytes &tbs = TheTbs();
  Bytes info = Sha256DigestInfo(tbs);
  if (!SignBare(b, t, info, sig, &len)) return false;
  return EVP_PKEY_verify(b.checks[t], sig, len, info.data(), info.size()) == 1 &&
         WriteSignedDer(tbs, sig, len);
}

using Step = bool (*)(Bench &, int);

// Signatures per second of one way of signing.
template <Step F>
void BM_Sign(benchmark::State &state) {
  Bench &b = TheBench();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!F(b, state.thread_index())) {
      state.SkipWithError("signing failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Both ways by turns on each session, each timed on its own on the
// thread's CPU time (wall time beside it): the machine's other load then
// falls on both alike. Counters "cpu_ratio" and "ratio": ours over theirs.
template <Step F, Step G>
void BM_Paired(benchmark::State &state) {
  Bench &b = TheBench();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  bench::Spent ours, theirs;
  bool first = true;
  const int t = state.thread_index();
  auto f = [&] { return F(b, t); };
  auto g = [&] { return G(b, t); };
  for (auto _ : state) {
    // Neither always runs warm.
    const bool ok = first ? bench::Timed(&ours, f, 1) && bench::Timed(&theirs, g, 1)
                          : bench::Timed(&theirs, g, 1) && bench::Timed(&ours, f, 1);
    if (!ok) {
      state.SkipWithError("signing failed");
      break;
    }
    first = !first;
  }
  if (ours.wall > 0 && theirs.wall > 0)
    state.counters["ratio"] =
        benchmark::Counter(ours.wall / theirs.wall, benchmark::Counter::kAvgThreads);
  if (ours.cpu > 0 && theirs.cpu > 0)
    state.counters["cpu_ratio"] =
        benchmark::Counter(ours.cpu / theirs.cpu, benchmark::Counter::kAvgThreads);
}

void Sessions(benchmark::internal::Benchmark *b) {
  b->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Sign<Ours>)->Name("LunaSignDERAlloc")->Apply(Sessions);
BENCHMARK(BM_Sign<Bare>)->Name("BareSign")->Apply(Sessions);
BENCHMARK(BM_Sign<BareEqualWork>)->Name("BareEqualWork")->Apply(Sessions);
BENCHMARK(BM_Paired<Ours, Bare>)->Name("Paired/BareSign")->Apply(Sessions);
BENCHMARK(BM_Paired<Ours, BareEqualWork>)->Name("Paired/BareEqualWork")->Apply(Sessions);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *threads : {"1", "8"}) {
    const std::string suffix = std::string("/real_time/threads:") + threads;
    reporter.PrintByTurns("Paired/BareEqualWork" + suffix,
                          std::string("LunaSignDERAlloc / C_Sign, libcrypto check on a kept "
                                      "context and the signed DER written (equal work), ") +
                              threads + " session(s) (aim: at most 1.05)");
    reporter.PrintByTurns(
        "Paired/BareSign" + suffix,
        bench::Unlike(std::string("LunaSignDERAlloc / bare C_Sign, ") + threads + " session(s)",
                      "ours also checks the signature in software and writes the signed DER, "
                      "the floor only signs"));
  }
  benchmark::Shutdown();
  return 0;
}
