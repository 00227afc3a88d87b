// The signer cycle of the HSM build against SoftHSM2 behind the stand-in
// token library: what a start builds (checked against the fixture
// certificates as libcrypto reads them), the failures of a start with
// their codes and log lines, the three ways to use contexts, a thousand
// cycles without growth, and cycles on eight threads whose logins and
// logouts reach the token once.
#include <dirent.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/tmem.h"
#include "gluelog.h"
#include "hsm/hwsign/lunahw.h"
#include "hsmtest.h"
#include "source/certread.h"
#include "source/kqlog.h"
#include "source/lunaglue.h"
#include "source/signerconf.h"
#include "source/signercycle.h"
#include "source/signerctx.h"
#include "toolkit/sets/meyouaccess.h"

namespace thkq::test {
namespace {

// A null pointer gives an empty value, so a missing name or key shows up as a failed comparison
// instead of a crash.
Bytes Bytes_(const unsigned char *data, unsigned int len) {
  return data ? Bytes(data, data + len) : Bytes();
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds. That
// surplus is the same on each call, so only the comparison of two counts means something. It is 0
// if the directory cannot be opened.
size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// atol starts after the six characters of "VmRSS:", skips the blanks and stops at the unit.
// Without such a line the result is 0.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Each test writes a configuration, starts a signer on the global context (null) or on contexts of
// its own, and reads the outcome from the context, the captured log and the token's call trace.
// The library state, the session count and the token are shared by the whole process, so a test
// must clean up each context it starts; TearDown checks that nothing is left open.
class SignerCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(token_.ready());
    // Selected again for each test because the token object is shared and one test below points it
    // at the plain module.
    token_.UseStub();
    slot_ = TokenSlotNumber();
    ASSERT_GE(slot_, 0);
    ClearLog();
    THKQ_SetDebugLog(nullptr, LockedCapture);
    // Removing the trace makes the call counts start from zero; tests that expect exactly one
    // C_Initialize depend on it.
    std::filesystem::remove(token_.trace());
    conf_ = dir_.file("signer.conf");
    raCert_ = ReadBytes(FixturePath("ra.cert.der"));
    WriteConf({});
  }
  void TearDown() override {
    // Cleans the global context even when a test stopped halfway, so that its session and library
    // do not reach the next test. Contexts owned by a test are not covered; the two checks below
    // expose one left open.
    THKQ_CleanupSigner(nullptr);
    EXPECT_EQ(openSessionCount, 0);
    EXPECT_EQ(isLunaInitialized.load(), 0);
    THKQ_SetDebugLog(nullptr, LOCAL_LOG);
    // A process-wide variable, put back so that the slot of this test does not carry over.
    card_slot = 0;
  }

  // The configuration of the fixture hierarchy and the token, with lines
  // replaced or added by key ("" drops a line).
  void WriteConf(const std::vector<std::pair<std::string, std::string>> &changes) {
    std::vector<std::pair<std::string, std::string>> lines = {
        {"slot", std::to_string(slot_)},
        {"certfile", FixturePath("ra.cert.der")},
        {"encCert", FixturePath("admin.cert.der")},
        {"caCert", FixturePath("ca.cert.der")},
        {"rootCert", FixturePath("root.cert.der")},
        {"password", kUserPin}};
    // A known key has its value replaced in place and an unknown one is appended after the six
    // standard lines. {"slots", "7"} therefore adds a seventh line and leaves "slot" as it was.
    for (const auto &[key, value] : changes) {
      bool found = false;
      for (auto &line : lines)
        if (line.first == key) {
          line.second = value;
          found = true;
        }
      if (!found) lines.emplace_back(key, value);
    }
    std::string text;
    // The empty value is filtered only here, so {"rootCert", ""} removes that line, while an
    // unknown key with an empty value leaves the file as it would be without it.
    for (const auto &[key, value] : lines)
      if (!value.empty()) text += key + " " + value + "\n";
    WriteFile(conf_, text);
  }

  // Signs through the context's hardware-signing block with the RA key.
  bool CanSign(const THSignerContext &ctx) {
    Bytes message = ToBytes("signer cycle");
    Bytes info = Sha256DigestInfo(message);
    ITEM out = {nullptr, 0};
    ITEM subject = {const_cast<unsigned char *>(token_.subject().data()),
                    static_cast<unsigned>(token_.subject().size())};
    // An owner's context has the signing function but no device, so both are tested before the
    // call; such a context counts as unable to sign.
    if (!ctx.hwCtx.rsaBlock || !ctx.hwCtx.device) return false;
    int status = ctx.hwCtx.rsaBlock(ctx.hwCtx.device, subject, &out,
                                    ITEM{info.data(), static_cast<unsigned>(info.size())}, 32);
    // The signature begins at the second byte of the output: 257 bytes returned give a 256-byte
    // signature. The length test keeps the range valid for an empty output, and sig is a copy, so
    // the buffer can be freed next.
    Bytes sig = status == 0 && out.len > 1 ? Bytes(out.data + 1, out.data + out.len) : Bytes();
    T_free(out.data);
    return status == 0 && VerifiesWithCert(raCert_, message, sig);
  }

  std::string Trace() { return token_.TraceText(); }

  // Everything a clean-up or init() clears.
  static void ExpectCleared(const THSignerContext &ctx) {
    // This holds for the global context only: a caller's context keeps its configPath through the
    // clean-up. isGlobal is left out because it stays 1.
    EXPECT_EQ(ctx.configPath, nullptr);
    EXPECT_EQ(ctx.session, nullptr);
    EXPECT_EQ(ctx.loggedIn, 0);
    EXPECT_EQ(ctx.hwCtx.rsaBlock, nullptr);
    EXPECT_EQ(ctx.hwCtx.device, nullptr);
    EXPECT_EQ(ctx.signerSet, nullptr);
    EXPECT_EQ(ctx.recipientSet, nullptr);
    // The path is an array inside the context, so cleared means an empty string and not a null
    // pointer.
    EXPECT_EQ(ctx.encCertPath[0], '\0');
    for (CertObject cert : {ctx.raCert, ctx.adminCert, ctx.rootCert, ctx.caCert, ctx.privCaCert,
                            ctx.privRootCert})
      EXPECT_EQ(cert, nullptr);
    for (CERT_FIELDS *fields : {ctx.raFields, ctx.adminFields, ctx.rootFields, ctx.privRootFields,
                                ctx.caFields, ctx.privCaFields})
      EXPECT_EQ(fields, nullptr);
    EXPECT_EQ(ctx.database.handle, nullptr);
    EXPECT_EQ(ctx.rootSubject.data, nullptr);
    EXPECT_EQ(ctx.isPrivate, 0);
  }

  // The set's first root and the certificate of its member, as bytes.
  static void ExpectSet(YouSetObject set, int index, const std::string &root,
                        const std::string &member) {
    unsigned int roots = 0;
    // A fatal assertion leaves only this helper, not the test that called it; the test is marked
    // failed but runs on to its clean-up.
    ASSERT_EQ(GetYouRootCount(&roots, set), 0);
    EXPECT_EQ(roots, 1u);
    unsigned char *name = nullptr, *key = nullptr;
    unsigned int nameLen = 0, keyLen = 0;
    ASSERT_EQ(GetYouRootUsingIndex(&name, &nameLen, &key, &keyLen, set, 0), 0);
    // Name and key are both compared, since a root with the right subject but another public key
    // would not be the same trust anchor.
    EXPECT_EQ(Bytes_(name, nameLen), CertSubjectDer(FixturePath(root + ".cert.pem")));
    EXPECT_EQ(Bytes_(key, keyLen), CertSpkiDer(FixturePath(root + ".cert.pem")));
    unsigned int members = 0;
    ASSERT_EQ(GetYouMemberCount(&members, set), 0);
    EXPECT_EQ(members, 1u);
    unsigned char *der = nullptr;
    unsigned int len = 0;
    ASSERT_EQ(GetYouCertDER(&der, &len, set, static_cast<unsigned>(index), 0, nullptr), 0);
    EXPECT_EQ(Bytes_(der, len), ReadBytes(FixturePath(member + ".cert.der")));
  }

  Token &token_ = Token::Get();
  TempDir dir_;
  std::string conf_;
  Bytes raCert_;
  // The invalid start value fails the check in SetUp unless a slot is really found.
  int slot_ = -1;
};

TEST_F(SignerCycle, GlobalCycleBuildsTheContextAndClearsIt) {
  // The second round runs on what the first clean-up left behind, which shows that the global
  // context can be started again.
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    std::filesystem::remove(token_.trace());
    ASSERT_EQ(THKQ_InitSigner(conf_.c_str(), nullptr), 0) << LogText();
    const THSignerContext &ctx = glibContext;
    EXPECT_EQ(ctx.isGlobal, 1);
    EXPECT_EQ(ctx.ownsLibrary, 0);
    // This compares pointers, not text: the context keeps the caller's pointer, so the string must
    // outlive the cycle.
    EXPECT_EQ(ctx.configPath, conf_.c_str());
    EXPECT_EQ(isLunaInitialized.load(), 1);
    EXPECT_EQ(ctx.loggedIn, 1);
    ASSERT_NE(ctx.session, nullptr);
    // The session doubles as the device handed to the signing function, so signing is possible
    // only between login and clean-up.
    EXPECT_EQ(ctx.hwCtx.device, ctx.session);
    EXPECT_EQ(ctx.hwCtx.keyNamingFlag, 1u);
    EXPECT_EQ(ctx.hwCtx.keyAlgorithm, static_cast<UINT4>(HW_KEY_RSA));
    EXPECT_EQ(ctx.hwCtx.rsaBlock, &LunaEncryptBlockAllocBBNCompatible);
    EXPECT_TRUE(CanSign(ctx));

    EXPECT_EQ(ctx.isPrivate, 0);
    EXPECT_STREQ(ctx.encCertPath, FixturePath("admin.cert.der").c_str());
    EXPECT_STREQ(ctx.caCertPath, FixturePath("ca.cert.der").c_str());
    const struct {
      CERT_FIELDS *fields;
      const char *serial;
    } serials[] = {{ctx.raFields, "1002"}, {ctx.adminFields, "1001"}, {ctx.caFields, "02"},
                   {ctx.rootFields, "01"}};
    // Serial numbers are compared as text, so the leading zero of "02" counts. The returned string
    // belongs to the caller and is released with T_free.
    for (const auto &s : serials) {
      char *text = ReturnCertSerialNumber(s.fields);
      EXPECT_STREQ(text, s.serial);
      T_free(reinterpret_cast<POINTER>(text));
    }
    EXPECT_EQ(ctx.privCaFields, nullptr);
    EXPECT_EQ(Bytes_(ctx.rootSubject.data, ctx.rootSubject.len),
              CertSubjectDer(FixturePath("root.cert.pem")));
    // Without a private CA both sets rest on the same root; they differ only in the member, the RA
    // for signing and the administrator for receiving.
    ExpectSet(ctx.signerSet, ctx.raIndex, "root", "ra");
    ExpectSet(ctx.recipientSet, ctx.adminIndex, "root", "admin");

    EXPECT_EQ(THKQ_CleanupSigner(nullptr), 0);
    ExpectCleared(glibContext);
    EXPECT_EQ(glibContext.isGlobal, 1);
    EXPECT_EQ(isLunaInitialized.load(), 0);
    EXPECT_EQ(openSessionCount, 0);
    // Each cycle on the global context starts, logs in, out and finalises.
    std::string trace = Trace();
    for (const char *call : {"C_Initialize", "C_Login", "C_Logout", "C_Finalize"})
      EXPECT_EQ(Count(trace, call), 1u) << call << "\n" << trace;
  }
  // The HSM build's password export changes nothing.
  EXPECT_EQ(THKQ_SetPassword(), 0);
}

// Naming a private CA and root makes the account private. Only the signer set moves to the private
// root; the recipient set keeps the public root and the administrator certificate.
TEST_F(SignerCycle, PrivateAccountTrustsThePrivateRootForTheSigner) {
  WriteConf({{"certfile", FixturePath("pra.cert.der")},
             {"privcaCert", FixturePath("pca.cert.der")},
             {"privRootCert", FixturePath("proot.cert.der")}});
  ASSERT_EQ(THKQ_InitSigner(conf_.c_str(), nullptr), 0) << LogText();
  const THSignerContext &ctx = glibContext;
  EXPECT_EQ(ctx.isPrivate, 1);
  EXPECT_EQ(Bytes_(ctx.privRootSubject.data, ctx.privRootSubject.len),
            CertSubjectDer(FixturePath("proot.cert.pem")));
  char *serial = ReturnCertSerialNumber(ctx.privCaFields);
  // The public CA has the serial "02" as well, so this alone does not tell the two apart; the
  // subject and set checks around it do.
  EXPECT_STREQ(serial, "02");
  T_free(reinterpret_cast<POINTER>(serial));
  ExpectSet(ctx.signerSet, ctx.raIndex, "proot", "pra");
  ExpectSet(ctx.recipientSet, ctx.adminIndex, "root", "admin");
  EXPECT_EQ(THKQ_CleanupSigner(nullptr), 0);
  ExpectCleared(glibContext);
}

// Each case breaks one part of the start, checks code, log and token calls, and then runs a full
// good cycle to show that the failure left nothing behind.
TEST_F(SignerCycle, StartFailuresGiveTheirCodeAndLineAndTheNextCycleWorks) {
  // The file has to exist, so that its case fails on the length and not on opening it.
  WriteFile(dir_.file("empty.der"), "");
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> conf;
    int status;
    std::vector<std::string> lines;  // ERROR lines that must be logged
    bool reachesToken;               // the token library was started
  } cases[] = {
      {"no configuration file", {{"missing", ""}}, THKQ_E_CERTIFICATE,
       {"[Status: 0xa006] You didn't specify the KRT5 root cert."}, false},
      {"no root certificate named", {{"rootCert", ""}}, THKQ_E_CERTIFICATE,
       {"[Status: 0xa006] You didn't specify the KRT5 root cert."}, false},
      {"private CA without private root",
       {{"privcaCert", FixturePath("pca.cert.der")}, {"certfile", dir_.file("absent.der")}},
       THKQ_E_CERTIFICATE,
       {"[Status: 0xa006] If this is a private account and its RA is signed by private root, "
        "you need to specify both private Admin CA and private root."},
       false},
      {"configuration read in part", {{"slots", "7"}}, THKQ_E_CONFIG_PARTIAL,
       {"[Status: 0x304b] could not read the slot line correctly.",
        "[Status: 0x304b] after ReadConfigFile() in THKQ_InitSigner()."},
       false},
      {"RA certificate file missing", {{"certfile", dir_.file("absent.der")}},
       THKQ_E_CERTIFICATE,
       {"[Status: 0x2] cannot open the certificate file " + dir_.file("absent.der") +
        ", reason: No such file or directory."},
       false},
      {"empty CA certificate file", {{"caCert", dir_.file("empty.der")}}, THKQ_E_CERTIFICATE,
       {"[Status: 0x0] file length is 0 or negative."}, false},
      {"RA certificate file holds a key", {{"certfile", FixturePath("ra.key.der")}},
       THKQ_E_CERTIFICATE,
       {"[Status: 0xa006] Failed to read fields from RA certificate [serial no:<null>]."}, false},
      {"administrator certificate expired", {{"encCert", FixturePath("ee-expired.cert.der")}},
       THKQ_E_CERT_EXPIRED,
       {"[Status: 0xa027] RA Encryption certificate [serial no:1004] is already expired."}, false},
      {"private root not a certificate",
       {{"privcaCert", FixturePath("pca.cert.der")}, {"privRootCert", FixturePath("ca.key.der")},
        {"certfile", FixturePath("pra.cert.der")}},
       THKQ_E_CERTIFICATE,
       {"[Status: 0xa006] Failed to read fields from Private CA certificate [serial no:<null>]."},
       false},
      {"wrong PIN", {{"password", "not-the-pin"}}, THKQ_E_PIN_INCORRECT,
       {"[Status: 0xa0] LoginUser failed.", "[Status: 0xa0] after LoginUser() in THKQ_InitSigner()."},
       true},
      {"no such slot", {{"slot", std::to_string(slot_ + 1000)}}, THKQ_E_SLOT_ID,
       {"[Status: 0x3] after LoginUser() in THKQ_InitSigner()."}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, or a line logged by an earlier one could satisfy the check; several
    // cases expect the same code.
    ClearLog();
    std::filesystem::remove(token_.trace());
    WriteConf(c.conf);
    // The key "missing" is only a marker: it selects a path that is not written anywhere. The
    // start then has no settings and reports the absent root certificate, the same result as a
    // file without a rootCert line.
    std::string path = c.conf.size() == 1 && c.conf[0].first == "missing" ? dir_.file("none.conf")
                                                                            : conf_;
    EXPECT_EQ(THKQ_InitSigner(path.c_str(), nullptr), c.status);
    for (const auto &line : c.lines) EXPECT_TRUE(Logged(TH_LOG_ERROR, line)) << line << "\n" << LogText();
    EXPECT_EQ(glibContext.loggedIn, 0);
    // The clean-up is called after a failed start too. It has to release whatever part had been
    // built and, for the two cases that get as far as the login, finalise the library.
    EXPECT_EQ(THKQ_CleanupSigner(nullptr), 0);
    ExpectCleared(glibContext);
    EXPECT_EQ(isLunaInitialized.load(), 0);
    EXPECT_EQ(openSessionCount, 0);
    std::string trace = Trace();
    EXPECT_EQ(Count(trace, "C_Initialize"), c.reachesToken ? 1u : 0u) << trace;
    // Certificate and configuration errors are found before the token library starts, so both
    // counts are 0 there; a wrong PIN or slot gives 1 and 1.
    EXPECT_EQ(Count(trace, "C_Finalize"), Count(trace, "C_Initialize")) << trace;

    // The next cycle works.
    WriteConf({});
    // Fatal, because signing through a context that did not start would say nothing about
    // recovery.
    ASSERT_EQ(THKQ_InitSigner(conf_.c_str(), nullptr), 0) << LogText();
    EXPECT_TRUE(CanSign(glibContext));
    EXPECT_EQ(THKQ_CleanupSigner(nullptr), 0);
  }
}

// A plain PKCS#11 module (SoftHSM2 without the stand-in) lacks the vendor's
// high-availability query that opening the session makes
// (CA_GetContainerPolicySetting, then CA_GetFPV): they answer
// CKR_FUNCTION_NOT_SUPPORTED and the start fails as a login does, 0xA009.
TEST_F(SignerCycle, PlainModuleLacksTheVendorQueryOfTheSession) {
  WriteChrystokiConf(token_.dir(), BraceConf(THKQ_SOFTHSM));
  EXPECT_EQ(THKQ_InitSigner(conf_.c_str(), nullptr), THKQ_E_LOGIN);
  // 0x54 is CKR_FUNCTION_NOT_SUPPORTED. It appears in the log only; the caller gets the general
  // login code.
  for (const char *line : {"[Status: 0x54] LunaDefaultCSUInitAlloc failed.",
                           "[Status: 0x54] after LoginUser() in THKQ_InitSigner()."})
    EXPECT_TRUE(Logged(TH_LOG_ERROR, line)) << line << "\n" << LogText();
  EXPECT_EQ(THKQ_CleanupSigner(nullptr), 0);
  EXPECT_EQ(openSessionCount, 0);
  token_.UseStub();
}

TEST_F(SignerCycle, CleanupOfAContextThatNeverStarted) {
  THSignerContext own;
  own.configPath = conf_.c_str();
  EXPECT_EQ(THKQ_CleanupSigner(&own), 0);
  EXPECT_EQ(own.configPath, conf_.c_str());  // a caller's context is not re-cleared
  EXPECT_EQ(THKQ_CleanupSigner(nullptr), 0);
  ExpectCleared(glibContext);
  // Neither clean-up may call the token, since no library was started.
  EXPECT_EQ(Trace(), "");
}

// Three roles are played: an owner that starts the library without logging in, a user that logs in
// but may not start the library, and the global context, which joins a library already running.
TEST_F(SignerCycle, OwnContextsShareOneLibraryAndOneLogin) {
  THSignerContext owner, user;
  owner.configPath = user.configPath = conf_.c_str();
  owner.ownsLibrary = 1;

  // Without a started library a user's login fails.
  EXPECT_EQ(THKQ_InitSigner(nullptr, &user), THKQ_E_LOGIN);
  EXPECT_EQ(THKQ_CleanupSigner(&user), 0);
  EXPECT_EQ(user.configPath, conf_.c_str());

  // The owner starts the library and does not log in.
  ASSERT_EQ(THKQ_InitSigner("ignored.conf", &owner), 0) << LogText();
  EXPECT_EQ(isLunaInitialized.load(), 1);
  EXPECT_EQ(owner.loggedIn, 0);
  EXPECT_EQ(owner.session, nullptr);
  EXPECT_EQ(owner.hwCtx.device, nullptr);
  EXPECT_NE(owner.hwCtx.rsaBlock, nullptr);

  ASSERT_EQ(THKQ_InitSigner(nullptr, &user), 0) << LogText();
  EXPECT_TRUE(CanSign(user));
  // A global cycle meanwhile logs in without C_Login and leaves the
  // library to its owner.
  ASSERT_EQ(THKQ_InitSigner(conf_.c_str(), nullptr), 0);
  EXPECT_TRUE(CanSign(glibContext));
  EXPECT_EQ(THKQ_CleanupSigner(nullptr), 0);
  EXPECT_EQ(isLunaInitialized.load(), 1);

  // The owner's clean-up leaves the library to the open session; the last
  // logout finalises it.
  EXPECT_EQ(THKQ_CleanupSigner(&owner), 0);
  EXPECT_EQ(isLunaInitialized.load(), 1);
  EXPECT_TRUE(CanSign(user));
  EXPECT_EQ(THKQ_CleanupSigner(&user), 0);
  EXPECT_EQ(isLunaInitialized.load(), 0);
  std::string trace = Trace();
  // One of each, although the user, the owner and the global context were all started and cleaned
  // up in between.
  for (const char *call : {"C_Initialize", "C_Login", "C_Logout", "C_Finalize"})
    EXPECT_EQ(Count(trace, call), 1u) << call << "\n" << trace;
}

// A thousand cycles (under ASan two hundred) on a caller's context while
// others hold the library and the token login (so that each cycle costs
// what it builds), then fifty on the global context, each starting and
// finalising the library.
TEST_F(SignerCycle, AThousandCyclesKeepMemoryAndDescriptors) {
  THKQ_SetDebugLog(nullptr, LOCAL_LOG);  // no log stream: nothing is kept
  THSignerContext owner, holder, ctx;
  owner.configPath = holder.configPath = ctx.configPath = conf_.c_str();
  owner.ownsLibrary = 1;
  ASSERT_EQ(THKQ_InitSigner(nullptr, &owner), 0);
  ASSERT_EQ(THKQ_InitSigner(nullptr, &holder), 0);
  // Failures are counted instead of asserted so that each start is followed by its clean-up. A
  // null context runs the global one, which needs the path passed here; ctx uses its own.
  auto run = [&](THSignerContext *context, int cycles) {
    int failures = 0;
    for (int i = 0; i < cycles; ++i) {
      failures += THKQ_InitSigner(conf_.c_str(), context) != 0;
      THKQ_CleanupSigner(context);
    }
    return failures;
  };
  // Twenty cycles first, so that one-time allocations are made before the baseline is taken.
  ASSERT_EQ(run(&ctx, 20), 0);
  size_t fds = OpenDescriptors();
  long rss = ResidentKiB();
#if defined(__SANITIZE_ADDRESS__)
  // ASan holds freed blocks in quarantine, so RSS says nothing here; its
  // leak check stands in, over fewer cycles.
  EXPECT_EQ(run(&ctx, 200), 0);
  (void)rss;
#else
  EXPECT_EQ(run(&ctx, 1000), 0);
  // The bound is 4096 KiB over 1000 cycles, about 4 KiB each: a leak of 5 KiB a cycle would add
  // some 5000 KiB and fail, while ordinary heap noise passes.
  EXPECT_LE(ResidentKiB() - rss, 4 * 1024);
#endif
  // Descriptors allow no slack; a single one left open is a failure.
  EXPECT_EQ(OpenDescriptors(), fds);
  EXPECT_EQ(THKQ_CleanupSigner(&holder), 0);
  EXPECT_EQ(THKQ_CleanupSigner(&owner), 0);

  // A second warm-up and baseline, because these cycles also load and finalise the library, which
  // the earlier ones did not.
  ASSERT_EQ(run(nullptr, 5), 0);
  fds = OpenDescriptors();
  EXPECT_EQ(run(nullptr, 50), 0);
  EXPECT_EQ(OpenDescriptors(), fds);
  EXPECT_EQ(isLunaInitialized.load(), 0);
}

TEST_F(SignerCycle, EightThreadsCycleOnTheirOwnContexts) {
  THKQ_SetDebugLog(nullptr, LOCAL_LOG);  // quiet: nothing logged from the threads is read
  constexpr int kThreads = 8, kCycles = 10;
  THSignerContext owner, holder;
  owner.configPath = holder.configPath = conf_.c_str();
  owner.ownsLibrary = 1;
  ASSERT_EQ(THKQ_InitSigner(nullptr, &owner), 0);
  // Without this session the login count could fall to zero between two threads' cycles, and the
  // token would see more than one C_Login and C_Logout.
  ASSERT_EQ(THKQ_InitSigner(nullptr, &holder), 0);  // keeps the token logged in

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // The context is created anew inside the loop, so each cycle begins with default values and
      // no two threads share one. Only the library, the login and the session count are shared.
      for (int i = 0; i < kCycles; ++i) {
        THSignerContext ctx;
        ctx.configPath = conf_.c_str();
        if (THKQ_InitSigner(nullptr, &ctx) != 0 || !CanSign(ctx)) ++failures;
        THKQ_CleanupSigner(&ctx);
        // Looks for leftovers after the clean-up. Threads report through the atomic counter, which
        // is read once they have all been joined.
        if (ctx.session || ctx.signerSet || ctx.raCert) ++failures;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Only the holder's session remains; the owner does not open one.
  EXPECT_EQ(openSessionCount, 1);
  EXPECT_EQ(THKQ_CleanupSigner(&holder), 0);
  EXPECT_EQ(THKQ_CleanupSigner(&owner), 0);
  std::string trace = Trace();
  for (const char *call : {"C_Initialize", "C_Login", "C_Logout", "C_Finalize"})
    EXPECT_EQ(Count(trace, call), 1u) << call;
  // 8 threads times 10 cycles plus the holder's session make 81 closes, each session being closed
  // exactly once.
  EXPECT_EQ(Count(trace, "C_CloseSession"), size_t{kThreads * kCycles + 1});
}

// What the operation of a cycle was given.
struct Seen {
  THSignerContext *ctx = nullptr;
  const THKQ_NAME *request = nullptr;
  bool started = false;
  int calls = 0;
};
// Operation is passed as a plain function without user data, so it leaves its findings in this
// variable. Each run resets it first, otherwise values of the run before would pass the checks.
Seen gSeen;

int Operation(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer) {
  ++gSeen.calls;
  gSeen.ctx = ctx;
  gSeen.request = request;
  // Ownership is accepted in place of a login because an owning context starts the library without
  // logging in; the second run below is of that kind.
  gSeen.started = ctx->signerSet && ctx->raFields && (ctx->loggedIn || ctx->ownsLibrary);
  EXPECT_EQ(*answer, nullptr);
  // Differs from the start failures tested here, so a caller that receives it knows the operation
  // ran and its result was passed on unchanged.
  return 0x1234;
}

TEST_F(SignerCycle, FrameOfTheCycleExports) {
  // A null pair ends a list, so the second list is empty; the tests tell the two apart by address.
  THKQ_NAME request[] = {{const_cast<char *>("a"), const_cast<char *>("1")}, {nullptr, nullptr}};
  THKQ_NAME other[] = {{nullptr, nullptr}};
  THKQ_NAME *answer = request;  // cleared first

  // The global context carries the path and the request.
  gSeen = {};
  // With a null context the request and path arguments are used, and the frame does start,
  // operation and clean-up in one call.
  EXPECT_EQ(RunSignerCycle(request, &answer, conf_.c_str(), nullptr, Operation, false), 0x1234);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(gSeen.ctx, &glibContext);
  EXPECT_EQ(gSeen.request, request);
  EXPECT_TRUE(gSeen.started);
  ExpectCleared(glibContext);  // cleaned up
  EXPECT_EQ(isLunaInitialized.load(), 0);

  // A caller's context keeps its own path and lists; the override wins.
  THSignerContext own;
  own.configPath = conf_.c_str();
  own.ownsLibrary = 1;
  own.request = request;
  own.requestOverride = other;
  gSeen = {};
  // Both the null request and the path are passed over in favour of the context's own fields, and
  // requestOverride is preferred to request.
  EXPECT_EQ(RunSignerCycle(nullptr, &answer, "ignored.conf", &own, Operation, false), 0x1234);
  EXPECT_EQ(gSeen.ctx, &own);
  EXPECT_EQ(gSeen.request, other);
  EXPECT_EQ(own.configPath, conf_.c_str());
  EXPECT_TRUE(gSeen.started);
  EXPECT_EQ(own.signerSet, nullptr);
  EXPECT_EQ(isLunaInitialized.load(), 0);

  // A failed start is the result, the operation never runs, and the
  // clean-up still clears the global context.
  gSeen = {};
  ClearLog();
  // The last argument decides whether a failed start gets an extra error line from the frame. The
  // result is the same either way, as the second call with false shows.
  EXPECT_EQ(RunSignerCycle(request, &answer, dir_.file("none.conf").c_str(), nullptr, Operation,
                           true),
            THKQ_E_CERTIFICATE);
  EXPECT_EQ(gSeen.calls, 0);
  EXPECT_TRUE(Logged(TH_LOG_ERROR, "[Status: 0xa006] THKQ_InitSigner_orig failed."));
  ExpectCleared(glibContext);
  // Checked separately because ExpectCleared does not look at the request, which would otherwise
  // point at a list of the finished call.
  EXPECT_EQ(glibContext.request, nullptr);
  // Drops the line of the previous run, which would make the check for its absence fail.
  ClearLog();
  EXPECT_EQ(RunSignerCycle(request, &answer, dir_.file("none.conf").c_str(), nullptr, Operation,
                           false),
            THKQ_E_CERTIFICATE);
  EXPECT_FALSE(Logged(TH_LOG_ERROR, "[Status: 0xa006] THKQ_InitSigner_orig failed."));
}

}  // namespace
}  // namespace thkq::test
