// Signing a 1 KB to-be-signed DER through LunaSignDERAlloc (key lookups,
// digest, DigestInfo, token signature, signed-DER assembly) against a bare
// C_SignInit/C_Sign of the same DigestInfo on the same session and key, in
// one run, with 1 and 8 sessions (one thread each). The token is SoftHSM2
// behind the stand-in token library of tests/peer, started with OS locking.
// Prints the ratios; the items_per_second column is signatures per second.
// The key lookups the signing needs (find by subject, attribute reads) cost
// SoftHSM2 more than our code does: it locks and decrypts a private
// object's attributes on every access. The third floor makes those calls
// bare, to show our code's own share.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "common/tmem.h"
#include "hsm/lunahandle.h"
#include "hsm/lunasign.h"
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
    return "";
  }

  ~Bench() {
    for (int i = 0; i < kMaxSessions; ++i) {
      DestroyNameObject(&names[i]);
      LunaCloseASessionFree(&handles[i]);
    }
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

void BM_LunaSignDERAlloc(benchmark::State &state) {
  Bench &b = TheBench();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  unsigned char *h = b.handles[state.thread_index()];
  NameObject name = b.names[state.thread_index()];
  Bytes tbs = TheTbs();
  ITEM in = {tbs.data(), static_cast<unsigned int>(tbs.size())};
  for (auto _ : state) {
    ITEM out = {nullptr, 0};
    if (LunaSignDERAlloc(&out, &in, name, kSha256WithRsa, h) != CKR_OK) {
      state.SkipWithError("LunaSignDERAlloc failed");
      break;
    }
    T_free(out.data);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareSign(benchmark::State &state) {
  Bench &b = TheBench();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  CK_SESSION_HANDLE session = LunaRecord(b.handles[state.thread_index()])->session;
  Bytes info = Sha256DigestInfo(TheTbs());
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  unsigned char sig[256];
  for (auto _ : state) {
    CK_ULONG len = sizeof sig;
    if (C_SignInit(session, &mech, b.key, 0) != CKR_OK ||
        C_Sign(session, info.data(), info.size(), sig, &len, 0) != CKR_OK) {
      state.SkipWithError("C_Sign failed");
      break;
    }
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}

// The token calls LunaSignDERAlloc must make, bare: the key found by its
// subject, its type and modulus read, the DigestInfo signed. Against this
// floor the ratio is our own code's share.
void BM_BareLookupAndSign(benchmark::State &state) {
  Bench &b = TheBench();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  CK_SESSION_HANDLE session = LunaRecord(b.handles[state.thread_index()])->session;
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_ATTRIBUTE find[] = {{CKA_KEY_TYPE, &rsa, sizeof rsa}, {CKA_CLASS, &cls, sizeof cls},
                         {CKA_SUBJECT, b.subject.data(), b.subject.size()}};
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  unsigned char sig[256], modulus[256];
  for (auto _ : state) {
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG n = 0, type = 0, len = sizeof sig;
    CK_ATTRIBUTE read[] = {{CKA_KEY_TYPE, nullptr, 0}, {CKA_MODULUS, nullptr, 0}};
    bool ok = C_FindObjectsInit(session, find, 3, 0) == CKR_OK &&
              C_FindObjects(session, &key, 1, &n, 0) == CKR_OK &&
              C_FindObjectsFinal(session, 0) == CKR_OK && n == 1 &&
              C_GetAttributeValue(session, key, read, 2, 0) == CKR_OK;
    read[0].pValue = &type;
    read[1].pValue = modulus;
    Bytes info = Sha256DigestInfo(TheTbs());
    ok = ok && C_GetAttributeValue(session, key, read, 2, 0) == CKR_OK &&
         C_SignInit(session, &mech, key, 0) == CKR_OK &&
         C_Sign(session, info.data(), info.size(), sig, &len, 0) == CKR_OK;
    if (!ok) {
      state.SkipWithError("token calls failed");
      break;
    }
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LunaSignDERAlloc)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSign)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLookupAndSign)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *threads : {"1", "8"}) {
    std::string suffix = std::string("/real_time/threads:") + threads;
    double r = reporter.Ratio("BM_LunaSignDERAlloc" + suffix, "BM_BareSign" + suffix);
    if (r >= 0)
      std::printf("LunaSignDERAlloc / bare C_Sign, %s session(s) = %.3f (aim: at most 1.05)\n",
                  threads, r);
    r = reporter.Ratio("BM_LunaSignDERAlloc" + suffix, "BM_BareLookupAndSign" + suffix);
    if (r >= 0)
      std::printf("LunaSignDERAlloc / the same token calls bare, %s session(s) = %.3f\n", threads,
                  r);
  }
  benchmark::Shutdown();
  return 0;
}
