// The HSM session glue of the HSM build against SoftHSM2 behind the
// stand-in token library, whose call trace counts the logins and logouts
// that reach the token: one login for all sessions, the last logout,
// finalisation only by the starter and never under open sessions, and
// sessions from several threads signing at once.
#include "source/lunaglue.h"

#include <barrier>
#include <cstdarg>
#include <mutex>
#include <thread>

#include "common/tmem.h"
#include "hsm/hwsign/lunahw.h"
#include "gluelog.h"
#include "hsmtest.h"
#include "source/kqlog.h"
#include "source/signerconf.h"

namespace thkq::test {
namespace {

class LunaGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(token_.ready());
    token_.UseStub();
    card_slot = TokenSlotNumber();
    ASSERT_GE(card_slot.load(), 0);
    ClearLog();
    THKQ_SetDebugLog(nullptr, LockedCapture);
    std::filesystem::remove(token_.trace());
  }
  void TearDown() override {
    // Whatever a failed test left behind.
    for (unsigned char *&s : sessions_) lunaLogout_mt(&s);
    FinishTokenLibrary(this);
    EXPECT_EQ(openSessionCount, 0);
    EXPECT_EQ(isLunaInitialized.load(), 0);
    THKQ_SetDebugLog(nullptr, LOCAL_LOG);
    card_slot = 0;
  }

  unsigned char *Login(const char *pin = kUserPin) {
    unsigned char *s = nullptr;
    EXPECT_EQ(lunaLogin_mt(&s, pin), CKR_OK);
    sessions_.push_back(s);
    return s;
  }
  void Logout(unsigned char *s) {
    for (unsigned char *&t : sessions_)
      if (t == s) {
        EXPECT_EQ(lunaLogout_mt(&t), CKR_OK);
        EXPECT_EQ(t, nullptr);
      }
  }
  // The session can use the RA key: logged in.
  bool CanSign(unsigned char *s) {
    Bytes info = Sha256DigestInfo(ToBytes("glue"));
    ITEM out = {nullptr, 0};
    ITEM subject = {const_cast<unsigned char *>(token_.subject().data()),
                    static_cast<unsigned>(token_.subject().size())};
    int status = LunaEncryptBlockAllocBBNCompatible(
        s, subject, &out, ITEM{info.data(), static_cast<unsigned>(info.size())}, 32);
    T_free(out.data);
    return status == 0;
  }
  std::string Trace() { return token_.TraceText(); }

  Token &token_ = Token::Get();
  std::vector<unsigned char *> sessions_;
};

TEST_F(LunaGlue, OneCycleReachesTheTokenOnce) {
  ASSERT_EQ(StartTokenLibrary(this), CKR_OK);
  EXPECT_EQ(isLunaInitialized.load(), 1);
  ASSERT_NE(lunaArgs, nullptr);
  EXPECT_EQ(lunaArgs->flags, CKF_OS_LOCKING_OK);
  EXPECT_EQ(lunaArgs->CreateMutex, nullptr);
  EXPECT_EQ(lunaArgs->LockMutex, nullptr);
  EXPECT_TRUE(Logged(TH_LOG_WARNING, "Conntected to Luna Model: LunaCA, LunaCA3, LunaRA, Luna2, Luna"));

  unsigned char *s = Login();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(openSessionCount, 1);
  EXPECT_EQ(LunaRecord(s)->slot, static_cast<CK_SLOT_ID>(card_slot.load()));
  EXPECT_TRUE(CanSign(s));
  EXPECT_TRUE(Logged(TH_LOG_DEBUG, "[Status: 0x0] Not skipping C_Login.[open session count : 1]"));
  Logout(s);
  EXPECT_EQ(openSessionCount, 0);
  EXPECT_TRUE(Logged(TH_LOG_DEBUG, "Not skipping C_Logout.[pending session count : 0]"));

  ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
  EXPECT_EQ(isLunaInitialized.load(), 0);
  EXPECT_EQ(lunaArgs, nullptr);
  std::string trace = Trace();
  EXPECT_EQ(Count(trace, "C_Initialize"), 1u) << trace;
  EXPECT_EQ(Count(trace, "C_Login"), 1u) << trace;
  EXPECT_EQ(Count(trace, "C_Logout"), 1u) << trace;
  EXPECT_EQ(Count(trace, "C_CloseSession"), 1u) << trace;
  EXPECT_EQ(Count(trace, "C_Finalize"), 1u) << trace;

  // A second cycle starts everything again.
  std::filesystem::remove(token_.trace());
  ASSERT_EQ(StartTokenLibrary(this), CKR_OK);
  Logout(Login());
  ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
  trace = Trace();
  EXPECT_EQ(Count(trace, "C_Initialize"), 1u) << trace;
  EXPECT_EQ(Count(trace, "C_Login"), 1u) << trace;
  EXPECT_EQ(Count(trace, "C_Finalize"), 1u) << trace;
}

TEST_F(LunaGlue, TokenModelsAtStart) {
  struct Case {
    const char *script;
    const char *text;
    unsigned char pcm;
    const char *openFlags;  // of the login's session
  } cases[] = {
      {"model G4 Base\n", "Luna CA4 tokens, Luna PCM", 1, "C_OpenSession flags=0x6"},
      {"model K3Base\nCA_GetContainerPolicySetting 0 0\n",
       "Luna HSM types such as LunaSA, LunaPCI 1, LunaPCI 2", 0, "C_OpenSession flags=0x6"},
      {"", "LunaCA, LunaCA3, LunaRA, Luna2, Luna", 0, "C_OpenSession flags=0x6"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    token_.Script(c.script);
    std::filesystem::remove(token_.trace());
    ASSERT_EQ(StartTokenLibrary(this), CKR_OK);
    EXPECT_TRUE(Logged(TH_LOG_WARNING, std::string("Conntected to Luna Model: ") + c.text));
    EXPECT_EQ(g_isLunaPCM.load(), c.pcm);
    unsigned char *s = Login();
    // A PCM opens the user's session directly; the others open it for the
    // SO, and the login needs no reopening on either.
    EXPECT_EQ(LunaRecord(s)->sessionUserType, c.pcm ? CKU_USER : CKU_SO);
    std::string trace = Trace();
    EXPECT_EQ(Count(trace, c.openFlags), 1u) << trace;
    EXPECT_EQ(Count(trace, "C_CloseSession"), 0u) << trace;
    EXPECT_TRUE(CanSign(s));
    Logout(s);
    ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
  }
  token_.Script("");
}

TEST_F(LunaGlue, SecondSessionSkipsLoginFirstLogoutSkipsLogout) {
  ASSERT_EQ(StartTokenLibrary(this), CKR_OK);
  unsigned char *a = Login();
  unsigned char *b = Login();
  EXPECT_EQ(openSessionCount, 2);
  EXPECT_TRUE(Logged(TH_LOG_DEBUG, "[Status: 0x0] Skipping C_Login.[open session count : 2]"));
  EXPECT_EQ(Count(Trace(), "C_Login"), 1u);
  EXPECT_EQ(Count(Trace(), "C_OpenSession flags=0x6"), 2u);

  Logout(a);
  EXPECT_EQ(openSessionCount, 1);
  EXPECT_TRUE(Logged(TH_LOG_DEBUG, "Skipping C_Logout.[pending session count : 1]"));
  EXPECT_EQ(Count(Trace(), "C_Logout"), 0u);
  EXPECT_TRUE(CanSign(b));  // still logged in

  Logout(b);
  EXPECT_EQ(Count(Trace(), "C_Logout"), 1u);
  EXPECT_EQ(openSessionCount, 0);
  ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
}

TEST_F(LunaGlue, WrongPinLeavesTheCountAlone) {
  ASSERT_EQ(StartTokenLibrary(this), CKR_OK);
  unsigned char *s = reinterpret_cast<unsigned char *>(1);
  EXPECT_EQ(lunaLogin_mt(&s, "not the pin"), CKR_PIN_INCORRECT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(openSessionCount, 0);
  EXPECT_TRUE(Logged(TH_LOG_ERROR, "[Status: 0xa0] LoginUser failed."));
  EXPECT_EQ(Count(Trace(), "C_CloseSession"), 1u);  // its session is closed
  EXPECT_EQ(lunaLogin_mt(&s, nullptr), CKR_PIN_INCORRECT);
  EXPECT_EQ(openSessionCount, 0);

  // The right PIN then logs in; a logout without a session changes nothing.
  unsigned char *good = Login();
  EXPECT_EQ(openSessionCount, 1);
  unsigned char *none = nullptr;
  EXPECT_EQ(lunaLogout_mt(&none), 283u);
  EXPECT_EQ(lunaLogout_mt(nullptr), 283u);
  EXPECT_EQ(openSessionCount, 1);
  Logout(good);
  ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
}

TEST_F(LunaGlue, LoginOnAMissingSlotFails) {
  ASSERT_EQ(StartTokenLibrary(this), CKR_OK);
  card_slot = card_slot + 1000;
  unsigned char *s = nullptr;
  EXPECT_EQ(lunaLogin_mt(&s, kUserPin), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(openSessionCount, 0);
  EXPECT_TRUE(Logged(TH_LOG_ERROR, "[Status: 0x3] LunaDefaultCSUInitAlloc failed."));
  ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
}

TEST_F(LunaGlue, LibraryStartedByAnotherUserIsStartedAgain) {
  ASSERT_EQ(CrystokiConnect(), 1);
  ASSERT_EQ(C_Initialize(nullptr, 0), CKR_OK);
  std::filesystem::remove(token_.trace());
  ASSERT_EQ(StartTokenLibrary(this), CKR_OK);
  EXPECT_TRUE(Logged(TH_LOG_NOTICE,
                     "[Status: 0x191] Some magic, C_Initialize failed with already initialized error."));
  EXPECT_EQ(Trace().rfind("C_Initialize\nC_Finalize\nC_Initialize\n", 0), 0u) << Trace();
  Logout(Login());
  ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
  CrystokiDisconnect();
}

TEST_F(LunaGlue, FailedStartsLeaveNothingStarted) {
  // No library where Chrystoki.conf points.
  WriteChrystokiConf(token_.dir(), BraceConf(token_.dir() + "/missing.so"));
  EXPECT_EQ(StartTokenLibrary(this), 283u);
  EXPECT_TRUE(Logged(TH_LOG_ERROR, "[Status: 0x11b] CrystokiConnect failed."));
  EXPECT_EQ(isLunaInitialized.load(), 0);
  EXPECT_EQ(lunaArgs, nullptr);

  // A token library whose start fails (SoftHSM2 without its configuration).
  token_.UseStub();
  std::string conf = getenv("SOFTHSM2_CONF");
  setenv("SOFTHSM2_CONF", (token_.dir() + "/absent.conf").c_str(), 1);
  CK_RV rv = StartTokenLibrary(this);
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  EXPECT_NE(rv, CKR_OK);
  EXPECT_TRUE(Logged(TH_LOG_ERROR, "[Status: 0x" + [&] {
                char hex[16];
                snprintf(hex, sizeof hex, "%lx", rv);
                return std::string(hex);
              }() + "] C_Initialize failed."));
  EXPECT_EQ(isLunaInitialized.load(), 0);
  EXPECT_EQ(lunaArgs, nullptr);

  // The next start tries again and works.
  ASSERT_EQ(StartTokenLibrary(this), CKR_OK);
  Logout(Login());
  ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
}

TEST_F(LunaGlue, OnlyTheStarterFinalisesAndNeverUnderOpenSessions) {
  int other = 0;
  ASSERT_EQ(StartTokenLibrary(this), CKR_OK);
  // A start while it runs changes nothing; a finish by another does nothing.
  EXPECT_EQ(StartTokenLibrary(&other), CKR_OK);
  EXPECT_EQ(FinishTokenLibrary(&other), CKR_OK);
  EXPECT_EQ(isLunaInitialized.load(), 1);
  EXPECT_EQ(Count(Trace(), "C_Initialize"), 1u);

  // The starter's finish waits for the last open session.
  unsigned char *s = Login();
  EXPECT_EQ(lunaFinal_mt(&lunaArgs), CKR_SESSION_EXISTS);
  EXPECT_NE(lunaArgs, nullptr);
  ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
  EXPECT_EQ(isLunaInitialized.load(), 1);
  EXPECT_EQ(Count(Trace(), "C_Finalize"), 0u);
  EXPECT_TRUE(CanSign(s));
  Logout(s);
  EXPECT_EQ(Count(Trace(), "C_Finalize"), 1u) << Trace();
  EXPECT_EQ(isLunaInitialized.load(), 0);
  EXPECT_EQ(lunaArgs, nullptr);

  // A start while a finish waits takes the library over from the starter.
  ASSERT_EQ(StartTokenLibrary(this), CKR_OK);
  s = Login();
  ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
  ASSERT_EQ(StartTokenLibrary(&other), CKR_OK);
  Logout(s);
  EXPECT_EQ(isLunaInitialized.load(), 1);
  EXPECT_EQ(FinishTokenLibrary(this), CKR_OK);
  EXPECT_EQ(isLunaInitialized.load(), 1);
  EXPECT_EQ(FinishTokenLibrary(&other), CKR_OK);
  EXPECT_EQ(isLunaInitialized.load(), 0);

  // The mutex outlives every finalisation.
  ASSERT_EQ(pthread_mutex_trylock(&syncLunaCalls), 0);
  pthread_mutex_unlock(&syncLunaCalls);
}

TEST_F(LunaGlue, PlainStartAndFinaliseTouchOnlyTheirOwnLibrary) {
  CK_C_INITIALIZE_ARGS *args = nullptr;
  EXPECT_EQ(lunaFinal_mt(&args), CKR_OK);  // nothing started: nothing finalised
  EXPECT_EQ(Count(Trace(), "C_Finalize"), 0u);
  ASSERT_EQ(lunaInit_mt(&args), CKR_OK);
  ASSERT_NE(args, nullptr);
  CK_C_INITIALIZE_ARGS *first = args;
  EXPECT_EQ(lunaInit_mt(&args), CKR_OK);  // runs already
  EXPECT_EQ(args, first);
  EXPECT_EQ(Count(Trace(), "C_Initialize"), 1u);
  EXPECT_EQ(lunaFinal_mt(&args), CKR_OK);
  EXPECT_EQ(args, nullptr);
  EXPECT_EQ(Count(Trace(), "C_Finalize"), 1u);
  EXPECT_EQ(lunaFinal_mt(nullptr), 304u);
  EXPECT_EQ(lunaInit_mt(nullptr), 304u);
}

TEST_F(LunaGlue, SessionsFromEightThreads) {
  THKQ_SetDebugLog(nullptr, LOCAL_LOG);  // quiet: nothing logged from the threads is read
  constexpr int kThreads = 8;
  ASSERT_EQ(StartTokenLibrary(this), CKR_OK);

  // All logged in at once, signing at once, then all out: one login and
  // one logout reach the token.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(token_.trace());
    std::barrier sync(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        unsigned char *s = nullptr;
        if (lunaLogin_mt(&s, kUserPin) != CKR_OK) ++failures;
        sync.arrive_and_wait();
        for (int i = 0; i < 3; ++i)
          if (!s || !CanSign(s)) ++failures;
        sync.arrive_and_wait();
        if (lunaLogout_mt(&s) != CKR_OK || s) ++failures;
      });
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(openSessionCount, 0);
    std::string trace = Trace();
    EXPECT_EQ(Count(trace, "C_Login"), 1u);
    EXPECT_EQ(Count(trace, "C_Logout"), 1u);
    EXPECT_EQ(Count(trace, "C_CloseSession"), size_t{kThreads});
  }

  // Unsynchronised cycles: every signature made while some session is
  // open, and logins and logouts reach the token in pairs.
  std::filesystem::remove(token_.trace());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        unsigned char *s = nullptr;
        if (lunaLogin_mt(&s, kUserPin) != CKR_OK || !CanSign(s)) ++failures;
        if (lunaLogout_mt(&s) != CKR_OK) ++failures;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(openSessionCount, 0);
  std::string trace = Trace();
  EXPECT_GE(Count(trace, "C_Login"), 1u);
  EXPECT_EQ(Count(trace, "C_Login"), Count(trace, "C_Logout"));
  EXPECT_EQ(Count(trace, "C_CloseSession"), size_t{kThreads * 10});
  ASSERT_EQ(FinishTokenLibrary(this), CKR_OK);
}

}  // namespace
}  // namespace thkq::test

namespace thkq::test {
namespace {

TEST(HsmBuildConfig, KeyFileIsNotReadButThePinAndSlotAre) {
  TempDir dir;
  WriteFile(dir.file("c.conf"), "slot 7\nkeyfile\npassword user-pin\nrootCert root.der\n");
  SignerConfig config;
  ASSERT_EQ(ReadSignerConfig(dir.file("c.conf").c_str(), &config), 0);
  EXPECT_STREQ(config.keyfile, "");  // its empty line is not even looked at
  EXPECT_STREQ(config.password, "user-pin");
  EXPECT_STREQ(config.rootCert, "root.der");
  EXPECT_EQ(card_slot.load(), 7);
  card_slot = 0;
}

}  // namespace
}  // namespace thkq::test
