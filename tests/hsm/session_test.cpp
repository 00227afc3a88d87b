// HSM handles against the SoftHSM2 token: opening, model and HA checks,
// login and logout, closing, the call trace.
#include <thread>

#include "hsmtest.h"

namespace thkq::test {
namespace {

// A whole line, or (a vendor call's) the name before its arguments.
bool Has(const std::string &text, const std::string &line) {
  // The added newline lets the first line match like the others, and both ends of a line are
  // compared: "C_OpenSession flags=0x8" does not match "C_OpenSession flags=0x8006". A C_ call
  // must be given with its arguments, a CA_ call may be given by name.
  std::string all = "\n" + text;
  return all.find("\n" + line + "\n") != std::string::npos ||
         (line.rfind("CA_", 0) == 0 && all.find("\n" + line + " ") != std::string::npos);
}

// Each test opens its own handles on the one shared token, usually scripts what the library
// answers, and reads the trace for the calls made. The fixture logs nobody in, so a test that
// needs the private key calls LunaLogin itself.
class SessionTest : public ::testing::Test {
 protected:
  // The library is chosen before LunaInitialize loads it. The trace is removed last, so that the
  // tests comparing it as a whole don't see calls made by this set-up.
  void SetUp() override {
    ASSERT_TRUE(token_.ready());
    token_.UseStub();
    ASSERT_EQ(LunaInitialize(), CKR_OK);
    slot_ = token_.Slot();
    std::filesystem::remove(token_.trace());
  }
  // Sessions left open by a failed test are closed while the library is still loaded. In PKCS #11
  // closing an application's last session also logs it out, so no login reaches the next test.
  void TearDown() override {
    C_CloseAllSessions(slot_, 0);
    LunaFinalize();
  }
  // The record returned is the handle's own memory, not a copy; the caller frees it through Raw
  // and one of the closing functions. Failure is only an EXPECT here, because ASSERT can't be used
  // in a function that returns a value.
  LUNA_HANDLE *Open(unsigned int so, CryptoDevice device = 0) {
    unsigned char *h = nullptr;
    EXPECT_EQ(LunaDefaultCSUInitAlloc(&h, slot_, nullptr, nullptr, device, so), CKR_OK);
    return LunaRecord(h);
  }
  // The way back from LunaRecord: both pointers name the same memory.
  static unsigned char *Raw(LUNA_HANDLE *h) { return reinterpret_cast<unsigned char *>(h); }

  Token &token_ = Token::Get();
  CK_SLOT_ID slot_ = 0;
  ITEM pin_ = PinItem(kUserPin);
};

TEST_F(SessionTest, SigningRoadWithRightAndWrongPin) {
  token_.Script("CA_GetContainerPolicySetting 0 1\n");
  unsigned char *h = nullptr;
  ASSERT_EQ(LunaDefaultCSUInitAlloc(&h, slot_, nullptr, nullptr, 0, 1), CKR_OK);
  LUNA_HANDLE *rec = LunaRecord(h);
  EXPECT_NE(rec->session, 0u);
  EXPECT_EQ(GetSlotFromHandle(h), slot_);
  EXPECT_EQ(GetDeviceFromHandle(h), 0u);
  EXPECT_EQ(rec->model, unsigned(LUNA_MODEL_OTHER));  // "SoftHSM v2"
  EXPECT_EQ(rec->sessionUserType, CKU_SO);
  // The 7 proves that the flag is written; the scripted container policy makes it 1.
  unsigned int ha = 7;
  EXPECT_EQ(IsHARecoverSupported(&ha, h), CKR_OK);
  EXPECT_EQ(ha, 1u);

  ITEM wrong = PinItem("not-the-pin");
  EXPECT_EQ(LunaLogin(CKU_USER, &wrong, h), CKR_PIN_INCORRECT);
  CK_RV rv;
  // A private key is hidden from a session without a login, so an empty result shows that the
  // wrong PIN opened nothing. The same search finds one key after the right PIN and none after
  // logout.
  EXPECT_TRUE(FindKeysBySubject(rec->session, token_.subject(), &rv).empty());
  ASSERT_EQ(LunaLogin(CKU_USER, &pin_, h), CKR_OK);
  auto keys = FindKeysBySubject(rec->session, token_.subject(), &rv);
  ASSERT_EQ(rv, CKR_OK);
  ASSERT_EQ(keys.size(), 1u);
  // Lengths first, then the values.
  CK_ATTRIBUTE attr = {CKA_SUBJECT, nullptr, 0};
  ASSERT_EQ(C_GetAttributeValue(rec->session, keys[0], &attr, 1, 0), CKR_OK);
  ASSERT_EQ(attr.ulValueLen, token_.subject().size());
  Bytes subject(attr.ulValueLen);
  attr.pValue = subject.data();
  ASSERT_EQ(C_GetAttributeValue(rec->session, keys[0], &attr, 1, 0), CKR_OK);
  EXPECT_EQ(subject, token_.subject());
  Bytes sig = SignPkcs1(rec->session, keys[0], Sha256DigestInfo(ToBytes("road")), &rv);
  EXPECT_EQ(rv, CKR_OK);
  // A PKCS #1 signature is as long as the modulus: 256 bytes for a 2048-bit key.
  EXPECT_EQ(sig.size(), 256u);

  EXPECT_EQ(LunaLogout(h), CKR_OK);
  EXPECT_TRUE(FindKeysBySubject(rec->session, token_.subject(), &rv).empty());
  LunaCloseASessionFree(&h);
  EXPECT_EQ(h, nullptr);

  std::string trace = token_.TraceText();
  EXPECT_TRUE(Has(trace, "C_GetTokenInfo")) << trace;
  // 0x6 is CKF_RW_SESSION, 0x2, with CKF_SERIAL_SESSION, 0x4.
  EXPECT_TRUE(Has(trace, "C_OpenSession flags=0x6")) << trace;
  EXPECT_TRUE(Has(trace, "CA_GetContainerPolicySetting")) << trace;
  EXPECT_TRUE(Has(trace, "C_CloseSession")) << trace;
}

// The model field is 16 characters padded with spaces, and the whole of it has to match, including
// case: "G4Base" with an X as the 16th character is model 1, as is "lunasa". Model 1 is also the
// answer for a blank field.
TEST(LunaModel, FromTheModelField) {
  struct Case {
    const char *field;
    unsigned int model;
  } cases[] = {
      {"LunaSA          ", 2}, {"K3Base          ", 2}, {"K3/G3 Device    ", 2},
      {"G4Base          ", 3}, {"G4 Base         ", 3}, {"SoftHSM v2      ", 1},
      {"lunasa          ", 1}, {"G4Base         X", 1}, {"                ", 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(LunaModelFromField(reinterpret_cast<const CK_UTF8CHAR *>(c.field)), c.model)
        << c.field;
}

TEST_F(SessionTest, ModelThreeOpensSoSessionsAndReopensForTheUser) {
  token_.Script("model G4 Base\n");
  unsigned int model = 0;
  ASSERT_EQ(GetLunaModel(slot_, &model), CKR_OK);
  EXPECT_EQ(model, 3u);

  // On model 3 a session opened with so set carries the extra flag 0x8000, hence 0x8006 in the
  // trace.
  LUNA_HANDLE *rec = Open(1);
  unsigned char *h = Raw(rec);
  EXPECT_EQ(IsLunaCA4(h), 1);
  EXPECT_EQ(IsLunaSA(h), 0);
  EXPECT_EQ(rec->haRecover, 1u);  // without asking the HSM
  EXPECT_EQ(rec->sessionUserType, CKU_SO);
  std::string trace = token_.TraceText();
  EXPECT_TRUE(Has(trace, "C_OpenSession flags=0x8006")) << trace;
  EXPECT_EQ(trace.find("CA_"), std::string::npos) << trace;

  std::filesystem::remove(token_.trace());
  ASSERT_EQ(LunaLogin(CKU_USER, &pin_, h), CKR_OK);
  // A user login on such a session closes it and opens an ordinary one first. The session number
  // in the record may change with that, so read rec->session again after the login and keep no
  // earlier copy.
  EXPECT_EQ(token_.TraceText(), "C_CloseSession\nC_OpenSession flags=0x6\nC_Login\n");
  EXPECT_EQ(rec->sessionUserType, CKU_USER);
  CK_RV rv;
  EXPECT_EQ(FindKeysBySubject(rec->session, token_.subject(), &rv).size(), 1u);
  EXPECT_EQ(LunaLogout(h), CKR_OK);
  LunaCloseASessionFree(&h);

  // A user session on the same token: no reopening.
  rec = Open(0);
  h = Raw(rec);
  EXPECT_EQ(rec->sessionUserType, CKU_USER);
  std::filesystem::remove(token_.trace());
  ASSERT_EQ(LunaLogin(CKU_USER, &pin_, h), CKR_OK);
  EXPECT_EQ(token_.TraceText(), "C_Login\n");
  EXPECT_EQ(LunaLogout(h), CKR_OK);
  LunaCloseASessionFree(&h);
}

TEST_F(SessionTest, ModelTwoIsLunaSa) {
  token_.Script("model K3Base\nCA_GetContainerPolicySetting 0 0\n");
  LUNA_HANDLE *rec = Open(1);
  unsigned char *h = Raw(rec);
  EXPECT_EQ(IsLunaSA(h), 1);
  EXPECT_EQ(IsLunaCA4(h), 0);
  EXPECT_EQ(rec->haRecover, 0u);
  // Here so is 1 as well, but without the 0x8000 of model 3.
  EXPECT_TRUE(Has(token_.TraceText(), "C_OpenSession flags=0x6"));
  LunaCloseASessionFree(&h);
}

TEST_F(SessionTest, OtherDeviceSkipsModelAndHaCheck) {
  token_.Script("model G4 Base\n");
  // The second argument is the device. With 1 the scripted model is not read: the model stays 0,
  // and the trace has the opening alone, with no token info or HA query before it.
  LUNA_HANDLE *rec = Open(1, 1);
  unsigned char *h = Raw(rec);
  EXPECT_EQ(rec->model, 0u);
  EXPECT_EQ(rec->haRecover, 0u);
  EXPECT_EQ(rec->device, 1u);
  EXPECT_EQ(token_.TraceText(), "C_OpenSession flags=0x6\n");
  LunaCloseASessionFree(&h);
}

TEST_F(SessionTest, FailedOpeningLeavesTheHandleToFree) {
  unsigned char *h = nullptr;
  EXPECT_EQ(LunaDefaultCSUInitAlloc(&h, slot_ + 1000, nullptr, nullptr, 0, 1),
            CKR_SLOT_ID_INVALID);
  // The handle is allocated even though the opening failed, so the caller has to free it after an
  // error too.
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LunaRecord(h)->session, 0u);
  unsigned int model = 9;
  EXPECT_EQ(GetLunaModel(slot_ + 1000, &model), CKR_SLOT_ID_INVALID);
  // A failed read sets the model to 0 instead of leaving the caller's 9.
  EXPECT_EQ(model, 0u);
  std::filesystem::remove(token_.trace());
  LunaCloseASessionFree(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(token_.TraceText(), "");  // no session to close

  // Device 1 skips the model read; the session itself fails.
  EXPECT_EQ(LunaDefaultCSUInitAlloc(&h, slot_ + 1000, nullptr, nullptr, 1, 0),
            CKR_SLOT_ID_INVALID);
  LunaCloseASessionFree(&h);
  EXPECT_EQ(LunaDefaultCSUInitAlloc(nullptr, slot_, nullptr, nullptr, 0, 0), 304u);
}

// Both forms of null are tried on the closing functions: a pointer to a null handle, and a null
// pointer. Login and logout answer 283 where the HA checks answer 304, and none of the calls shows
// in the trace.
TEST_F(SessionTest, NullHandlesCallNothing) {
  std::filesystem::remove(token_.trace());
  EXPECT_EQ(LunaLogin(CKU_USER, &pin_, nullptr), 283u);
  EXPECT_EQ(LunaLogout(nullptr), 283u);
  unsigned int flag = 5;
  EXPECT_EQ(IsHARecoverSupported(&flag, nullptr), 304u);
  EXPECT_EQ(CheckHARecoverSupport(&flag, nullptr), 304u);
  EXPECT_EQ(IsLunaSA(nullptr), 0);
  EXPECT_EQ(IsLunaCA4(nullptr), 0);
  unsigned char *none = nullptr;
  LunaCloseASessionFree(&none);
  LunaCSUFinalAllFree(&none);
  LunaDefaultCSUFinalFree(&none);
  LunaCloseASessionFree(nullptr);
  LunaCSUFinalAllFree(nullptr);
  LunaDefaultCSUFinalFree(nullptr);
  EXPECT_EQ(token_.TraceText(), "");
  // The library is still bound: the last closing did not unload it.
  CK_ULONG count = 0;
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count, 0), CKR_OK);
}

TEST_F(SessionTest, HaCheckAsksTheContainerThenThePolicyVectors) {
  // The container policy answers alone if it can. 0x54 (function not supported) and 0xB3 (session
  // handle invalid) move on to the FPV, where bit 0x8000 says that an extended TPV exists; 0x7fff
  // lacks it, so the flag is 0. In the extended TPV, bit 0x10 of the second word decides: the pair
  // 0x10, 0xef gives 0, since the bit is set in the first word alone.
  struct Case {
    const char *name, *script;
    CK_RV rv;
    unsigned int flag;
  } cases[] = {
      {"container says on", "CA_GetContainerPolicySetting 0 1\n", 0, 1},
      {"container says off", "CA_GetContainerPolicySetting 0 0\n", 0, 0},
      {"no container policy, FPV without extended TPV",
       "CA_GetContainerPolicySetting 0x54\nCA_GetFPV 0 0x7fff\n", 0, 0},
      {"no container policy, extended TPV with HA",
       "CA_GetContainerPolicySetting 0x54\nCA_GetFPV 0 0x8000\nCA_GetExtendedTPV 0 0 0x10\n", 0,
       1},
      {"session refused, extended TPV with HA",
       "CA_GetContainerPolicySetting 0xB3\nCA_GetFPV 0 0x8000\nCA_GetExtendedTPV 0 0x10 0xef\n",
       0, 0},
      {"container fails otherwise", "CA_GetContainerPolicySetting 0x30\n", 0x30, 0},
      {"FPV fails", "CA_GetContainerPolicySetting 0x54\nCA_GetFPV 0x5\n", 0x5, 0},
      {"extended TPV fails",
       "CA_GetContainerPolicySetting 0x54\nCA_GetFPV 0 0x8000\nCA_GetExtendedTPV 0x6 0 0x10\n",
       0x6, 0},
  };
  // The check gets by with a record on the stack that has a slot and no open session. It is not a
  // handle from the library, so it must not go to the closing functions.
  LUNA_HANDLE rec = {};
  rec.slot = slot_;
  for (const auto &c : cases) {
    token_.Script(c.script);
    // The flag must become 0 on failures too, which a start value of 0 would not show.
    unsigned int flag = 9;
    EXPECT_EQ(CheckHARecoverSupport(&flag, Raw(&rec)), c.rv) << c.name;
    EXPECT_EQ(flag, c.flag) << c.name;
  }
  // The same answer through a new handle, and its failure ends the opening.
  token_.Script("CA_GetContainerPolicySetting 0x54\nCA_GetFPV 0x5\n");
  unsigned char *h = nullptr;
  EXPECT_EQ(LunaDefaultCSUInitAlloc(&h, slot_, nullptr, nullptr, 0, 1), 0x5u);
  ASSERT_NE(h, nullptr);
  // The HA check comes after the session is opened, so its failure leaves a live session in the
  // handle, and closing the handle still matters.
  EXPECT_NE(LunaRecord(h)->session, 0u);
  LunaCloseASessionFree(&h);
}

TEST_F(SessionTest, FinalAllClosesEverySessionOfTheSlot) {
  LUNA_HANDLE *a = Open(1), *b = Open(1);
  unsigned char *ha = Raw(a), *hb = Raw(b);
  // The number is copied before the closing, to show afterwards that the session of b is gone
  // although the call was given a.
  CK_SESSION_HANDLE bs = b->session;
  LunaCSUFinalAllFree(&ha);
  EXPECT_EQ(ha, nullptr);
  CK_RV rv;
  FindKeysBySubject(bs, token_.subject(), &rv);
  EXPECT_EQ(rv, CKR_SESSION_HANDLE_INVALID);
  // The slot-wide closing ended the session of b but did not free its record, which is still this
  // test's to free.
  LunaCloseASessionFree(&hb);
}

TEST_F(SessionTest, DefaultFinalFreeDropsOnlyItsOwnConnection) {
  ASSERT_EQ(CrystokiConnect(), 1);  // the handle's user; the fixture holds another
  unsigned char *h = Raw(Open(1));
  CK_SESSION_HANDLE s = LunaRecord(h)->session;
  std::filesystem::remove(token_.trace());
  LunaDefaultCSUFinalFree(&h);
  EXPECT_EQ(h, nullptr);
  // One session closing is all the trace may hold: nothing slot-wide, since other sessions may be
  // in use.
  EXPECT_EQ(token_.TraceText(), "C_CloseSession\n");
  // Still bound for the fixture's connection; the session is gone.
  CK_RV rv;
  FindKeysBySubject(s, token_.subject(), &rv);
  // This answer comes from the library itself. Had it been unloaded, the call could not have
  // reported an invalid session.
  EXPECT_EQ(rv, CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SessionTest, ReadOnlyHandle) {
  unsigned char *h = nullptr;
  ASSERT_EQ(LunaReadOnlyCSUInitAlloc(&h, slot_, nullptr, nullptr), CKR_OK);
  EXPECT_EQ(LunaRecord(h)->model, 0u);
  // 0x4 is CKF_SERIAL_SESSION without CKF_RW_SESSION. The single line also shows that the model is
  // not read. A user can still log in on such a session and find the private key.
  EXPECT_EQ(token_.TraceText(), "C_OpenSession flags=0x4\n");
  ASSERT_EQ(LunaLogin(CKU_USER, &pin_, h), CKR_OK);
  CK_RV rv;
  EXPECT_EQ(FindKeysBySubject(LunaRecord(h)->session, token_.subject(), &rv).size(), 1u);
  EXPECT_EQ(LunaLogout(h), CKR_OK);
  LunaCloseASessionFree(&h);
}

TEST_F(SessionTest, TraceFileRecordsTheCalls) {
  unsigned char *h = Raw(Open(1));
  std::string path = token_.dir() + "/calls.log";
  // The directory does not exist, so the log can't be opened; the handle must stay with logging
  // off and remain usable for the next attempt.
  EXPECT_EQ(LunaStartLogging((token_.dir() + "/no/such/dir/calls.log").c_str(), h), 288u);
  EXPECT_EQ(LunaRecord(h)->loggingOn, 0u);
  ASSERT_EQ(LunaStartLogging(path.c_str(), h), CKR_OK);
  ASSERT_EQ(LunaLogin(CKU_USER, &pin_, h), CKR_OK);
  ASSERT_EQ(LunaLogout(h), CKR_OK);
  // LogFunction writes the name it is given; no signing takes place.
  LogFunction("C_Sign", h);
  ASSERT_EQ(LunaStartLogging(path.c_str(), h), CKR_OK);  // restarts, appending
  LunaCSUFinalAllFree(&h);                                // stops the trace
  // Starting again while a trace runs ends the first one and appends a second to the same file.
  // The final closing writes its own call before "End Logging.", so the log has to be open until
  // then.
  EXPECT_EQ(ReadFile(path),
            "Begin Logging:\nC_Login\nC_Logout\nC_Sign\nEnd Logging.\n"
            "Begin Logging:\nC_CloseAllSessions\nEnd Logging.\n");
  // A null handle is accepted and has no log to write to.
  LogFunction("C_Login", nullptr);
}

TEST_F(SessionTest, TokenLoginIsSharedBySessions) {
  // Each thread signs on its own handle while one login serves them all.
  // Threads need a library started for them.
  LunaFinalize();
  // This connection replaces the one SetUp made, and TearDown's LunaFinalize releases it.
  // C_Initialize is called directly because the locking flag has to be passed in its arguments.
  ASSERT_EQ(CrystokiConnect(), 1);
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  ASSERT_EQ(C_Initialize(&args, 0), CKR_OK);
  unsigned char *main = Raw(Open(0));
  ASSERT_EQ(LunaLogin(CKU_USER, &pin_, main), CKR_OK);
  CK_RV rv;
  auto keys = FindKeysBySubject(LunaRecord(main)->session, token_.subject(), &rv);
  ASSERT_EQ(keys.size(), 1u);
  const Bytes info = Sha256DigestInfo(ToBytes("threads"));
  // PKCS #1 v1.5 signatures have no random part, so every signature of the same digest by this key
  // must equal this one.
  const Bytes want = SignPkcs1(LunaRecord(main)->session, keys[0], info, &rv);
  ASSERT_EQ(rv, CKR_OK);

  // Sized before the threads start, and each thread writes its own element alone, so no lock is
  // needed. The results are read after both joins.
  std::vector<CK_RV> logins(2);
  std::vector<int> bad(2);
  // In bad, 100 means the opening failed and 200 that the key was not found once; a smaller number
  // counts wrong signatures out of 20.
  auto worker = [&](int i) {
    unsigned char *h = nullptr;
    if (LunaDefaultCSUInitAlloc(&h, slot_, nullptr, nullptr, 0, 0) != CKR_OK) {
      bad[i] = 100;
      LunaCloseASessionFree(&h);
      return;
    }
    logins[i] = LunaLogin(CKU_USER, &pin_, h);
    CK_RV r;
    auto k = FindKeysBySubject(LunaRecord(h)->session, token_.subject(), &r);
    // The size is tested before k[0] is used, so a failed search skips the signing and is reported
    // below.
    for (int n = 0; n < 20 && k.size() == 1; ++n)
      if (SignPkcs1(LunaRecord(h)->session, k[0], info, &r) != want) ++bad[i];
    if (k.size() != 1) bad[i] = 200;
    // Closing this session does not log the token out for the other thread, because main keeps a
    // session open until the end.
    LunaCloseASessionFree(&h);
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(bad, (std::vector<int>{0, 0}));
  // The token is logged in already: a further login is refused, which is why
  // the caller logs in once for all its sessions.
  EXPECT_EQ(logins, (std::vector<CK_RV>{CKR_USER_ALREADY_LOGGED_IN, CKR_USER_ALREADY_LOGGED_IN}));
  EXPECT_EQ(LunaLogout(main), CKR_OK);
  LunaCloseASessionFree(&main);
}

TEST(LunaInitialize, UnloadableLibraryAnswers283) {
  TempDir dir;
  WriteChrystokiConf(dir.path().string(), BraceConf(dir.file("nothere.so")));
  EXPECT_EQ(LunaInitialize(), 283u);
  // After the failed load no library function is bound, so the call answers 0x54,
  // CKR_FUNCTION_NOT_SUPPORTED, instead of going through a null pointer. This is a plain TEST
  // because the fixture would have loaded a library already.
  EXPECT_EQ(C_Finalize(nullptr, 0), 0x54u);
}

}  // namespace
}  // namespace thkq::test
