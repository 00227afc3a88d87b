// The token bridge: finding and binding the library, unbound and missing
// entry points, counted connections.
#include <atomic>
#include <thread>

#include "hsm/bridge/chrconf.h"
#include "hsmtest.h"

namespace thkq::test {
namespace {

// The bridge's process state must be unbound again after each test.
class BridgeTest : public ::testing::Test {
 protected:
  // C_Finalize answers 0x54 only once no library is bound, so the loop drops one connection a
  // turn. A test that stops at a failed assertion with two connections held is unwound in two
  // turns, and the next test starts unbound.
  void TearDown() override {
    while (C_Finalize(nullptr, 0) != CKR_FUNCTION_NOT_SUPPORTED) CrystokiDisconnect();
  }
  TempDir dir_;
};

// A missing key yields the caller's fallback, here "DEF". The brace case also guards against
// prefix matching: LibUNIX64 follows LibUNIX, and taking it for the same key could give /opt/b.so.
// In the comment case the blank inside the path stays, while the blank, semicolon and carriage
// return after it go.
TEST(ChrystokiConf, ReadsLibUnixOfChrystoki2InEitherForm) {
  struct Case {
    const char *name, *text, *want;
  } cases[] = {
      {"brace", "Chrystoki2 = {\n   LibUNIX = /opt/a.so;\n   LibUNIX64 = /opt/b.so;\n}\n",
       "/opt/a.so"},
      {"ini", "[Misc]\nLibUNIX=/wrong.so\n[Chrystoki2]\nLibUNIX = /opt/c.so\n", "/opt/c.so"},
      {"other section only", "Misc = {\n LibUNIX = /wrong.so;\n}\n", "DEF"},
      {"after the section closed", "Chrystoki2 = {\n}\nLibUNIX = /wrong.so;\n", "DEF"},
      {"comment and blanks", "# LibUNIX = /c.so\n\n[Chrystoki2]\n  LibUNIX =  /opt/d e.so ;\r\n",
       "/opt/d e.so"},
      {"key case matters", "[Chrystoki2]\nlibunix = /x.so\n", "DEF"},
      {"empty", "", "DEF"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(hsm::ChrystokiConfValue(c.text, "Chrystoki2", "LibUNIX", "DEF"), c.want) << c.name;
}

TEST(ChrystokiConf, FoundThroughTheEnvironmentElseEtc) {
  setenv("ChrystokiConfigurationPath", "/some/dir", 1);
  EXPECT_EQ(hsm::ChrystokiConfPath(), "/some/dir/Chrystoki.conf");
  // With or without the trailing slash the path must come out with a single one.
  setenv("ChrystokiConfigurationPath", "/some/dir/", 1);
  EXPECT_EQ(hsm::ChrystokiConfPath(), "/some/dir/Chrystoki.conf");
  unsetenv("ChrystokiConfigurationPath");
  EXPECT_EQ(hsm::ChrystokiConfPath(), "/etc/Chrystoki.conf");
}

TEST_F(BridgeTest, UnboundCallsAnswerFunctionNotSupported) {
  CK_TOKEN_INFO info;
  // The 7 is a marker: it must still be there at the end, which shows that an unbound call leaves
  // its output alone.
  CK_ULONG word = 7, count = 0;
  CK_SESSION_HANDLE s = 0;
  EXPECT_EQ(C_Initialize(nullptr, 0), 0x54u);
  EXPECT_EQ(C_GetTokenInfo(0, &info, 0), 0x54u);
  EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &s, 0), 0x54u);
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count, 0), 0x54u);
  EXPECT_EQ(CA_GetFPV(0, &word, 0), 0x54u);
  EXPECT_EQ(CA_GetContainerPolicySetting(0, 1, 21, &word, 0), 0x54u);
  EXPECT_EQ(word, 7u);
  CrystokiDisconnect();  // nothing bound: no effect
  EXPECT_EQ(C_Finalize(nullptr, 0), 0x54u);
}

TEST_F(BridgeTest, ConfigNamesTheLibraryItLoads) {
  ASSERT_TRUE(Token::Get().ready());
  // The macro is pasted between two literals, so it has to expand to a string literal itself.
  WriteChrystokiConf(dir_.path().string(), "[Chrystoki2]\nLibUNIX = " THKQ_LUNASTUB "\n");
  ASSERT_EQ(CrystokiConnect(), 1);
  ASSERT_EQ(C_Initialize(nullptr, 0), CKR_OK);
  CK_ULONG count = 0;
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count, 0), CKR_OK);
  EXPECT_GE(count, 1u);
  // The stand-in answers the vendor calls: bound, not 0x54.
  CK_ULONG fpv = 99;
  EXPECT_EQ(CA_GetFPV(0, &fpv, 0), CKR_OK);
  // Finalizing ends the library's own state but leaves it bound. It takes the disconnect below to
  // bring back 0x54.
  EXPECT_EQ(C_Finalize(nullptr, 0), CKR_OK);
  CrystokiDisconnect();
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count, 0), 0x54u);
}

TEST_F(BridgeTest, NoConfigMeansTheDefaultLibrary) {
  // Pointing the variable at the empty directory keeps a real /etc/Chrystoki.conf on the machine
  // from deciding the result.
  setenv("ChrystokiConfigurationPath", dir_.path().c_str(), 1);  // no Chrystoki.conf there
  EXPECT_EQ(hsm::ChrystokiLibraryPath(), "/usr/lib/libcrystoki2.so");
  if (std::filesystem::exists("/usr/lib/libcrystoki2.so"))
    GTEST_SKIP() << "a token library is installed at the default place";
  EXPECT_EQ(CrystokiConnect(), 0);
  EXPECT_EQ(C_Initialize(nullptr, 0), 0x54u);
}

TEST_F(BridgeTest, MissingLibraryIsNotBound) {
  WriteChrystokiConf(dir_.path().string(), BraceConf(dir_.file("nothere.so")));
  EXPECT_EQ(CrystokiConnect(), 0);
  EXPECT_EQ(C_Initialize(nullptr, 0), 0x54u);
  // Not a shared library at all.
  WriteFile(dir_.file("junk.so"), "not an ELF file");
  // The file exists this time, so the failure comes from loading it and not from finding it.
  WriteChrystokiConf(dir_.path().string(), BraceConf(dir_.file("junk.so")));
  EXPECT_EQ(CrystokiConnect(), 0);
  EXPECT_EQ(C_Initialize(nullptr, 0), 0x54u);
  // An empty name must not bind the program itself.
  WriteChrystokiConf(dir_.path().string(), "[Chrystoki2]\nLibUNIX =\n");
  EXPECT_EQ(CrystokiConnect(), 0);
  EXPECT_EQ(C_Initialize(nullptr, 0), 0x54u);
}

TEST_F(BridgeTest, EntryPointTheLibraryLacksAnswersFunctionNotSupported) {
  ASSERT_TRUE(Token::Get().ready());
  // SoftHSM2 itself: every standard call, none of the vendor's.
  WriteChrystokiConf(dir_.path().string(), BraceConf(THKQ_SOFTHSM));
  ASSERT_EQ(CrystokiConnect(), 1);
  ASSERT_EQ(C_Initialize(nullptr, 0), CKR_OK);
  CK_ULONG fpv = 0, first = 0, second = 0;
  EXPECT_EQ(CA_GetFPV(0, &fpv, 0), 0x54u);
  EXPECT_EQ(CA_GetExtendedTPV(0, &first, &second, 0), 0x54u);
  EXPECT_EQ(CA_FactoryReset(0, 0, 0), 0x54u);
  CK_TOKEN_INFO info;
  EXPECT_EQ(C_GetTokenInfo(Token::Get().Slot(), &info, 0), CKR_OK);
  // The connection is still held here. TearDown's first C_Finalize reaches the finalized library
  // and gets some answer other than 0x54, so it disconnects once; the next one answers 0x54 and
  // the loop ends.
  EXPECT_EQ(C_Finalize(nullptr, 0), CKR_OK);
}

TEST_F(BridgeTest, LibraryStaysBoundUntilTheLastDisconnect) {
  ASSERT_TRUE(Token::Get().ready());
  WriteChrystokiConf(dir_.path().string(), BraceConf(THKQ_LUNASTUB));
  ASSERT_EQ(CrystokiConnect(), 1);
  ASSERT_EQ(CrystokiConnect(), 1);
  ASSERT_EQ(C_Initialize(nullptr, 0), CKR_OK);
  // Two connects less one disconnect leave one user, so the call below must still reach the
  // library. The second disconnect brings the count to zero and unbinds it.
  CrystokiDisconnect();
  CK_ULONG count = 0;
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count, 0), CKR_OK) << "unloaded under a user";
  EXPECT_EQ(C_Finalize(nullptr, 0), CKR_OK);
  CrystokiDisconnect();
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count, 0), 0x54u);
}

TEST_F(BridgeTest, ThreadsConnectingAndCallingShareOneBinding) {
  ASSERT_TRUE(Token::Get().ready());
  WriteChrystokiConf(dir_.path().string(), BraceConf(THKQ_LUNASTUB));
  ASSERT_EQ(CrystokiConnect(), 1);  // keeps the library for the whole test
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;  // without it the library may assume one thread
  ASSERT_EQ(C_Initialize(&args, 0), CKR_OK);
  std::atomic<int> failures{0};
  auto worker = [&] {
    // The two workers make 400 rounds in all. The outer connection keeps the count between 1 and
    // 3, so no worker's disconnect may unload the library while the other is calling it.
    for (int i = 0; i < 200; ++i) {
      if (CrystokiConnect() != 1) ++failures;
      CK_ULONG count = 0;
      if (C_GetSlotList(CK_TRUE, nullptr, &count, 0) != CKR_OK) ++failures;
      CrystokiDisconnect();
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(C_Finalize(nullptr, 0), CKR_OK);
  CrystokiDisconnect();
  CK_ULONG count = 0;
  // Being unbound here shows that the count came out even: one decrement lost between the threads
  // would leave the library bound.
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count, 0), 0x54u);
}

}  // namespace
}  // namespace thkq::test
