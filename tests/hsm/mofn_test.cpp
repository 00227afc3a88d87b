// The cloning domain, the M-of-N secret and high-availability recovery.
// These are the vendor's CA_ calls, which the stand-in token library
// answers from its script and writes, with their arguments, to its trace:
// the tests check the calls sent, in order and with their arguments, and
// how each scripted answer is handled, not the vendor's device. The login
// key pair lives on the SoftHSM2 token.
#include "hsm/cloning/lunaclone.h"
#include "hsm/hwsign/lunaerrors.h"
#include <functional>
#include <sstream>

#include "keytest.h"

namespace thkq::test {
namespace {

// Numbers are decimal in the expected trace lines, even where a script gives them in hex: 0x111 is
// expected as "273".
std::string N(CK_ULONG v) { return std::to_string(v); }

// The tests here give the token library a script with Fresh, make one call on the logged-in handle
// h_, then compare the whole of VendorCalls with the expected text. An extra, missing or reordered
// vendor call therefore fails a test just as a wrong argument does.
class MofN : public LoggedInTest {
 protected:
  // The trace is removed after the base set-up, so whatever that traced does not count.
  // LoginKeyPairForHighAvailability relies on this: it expects an empty trace before its first
  // Fresh.
  void SetUp() override {
    LoggedInTest::SetUp();
    std::filesystem::remove(token_.trace());
  }
  // The vendor calls of the trace, in order.
  std::string VendorCalls() { return token_.VendorCalls(); }
  // Call this before each scripted case. The exact comparisons need a trace without the previous
  // case's calls, and answers read from the start of the new script.
  void Fresh(const std::string &script) { token_.Restart(script); }
};

TEST_F(MofN, CallsAndTheirArguments) {
  const std::string s = N(session());
  // The generate and modify cases all pass N = 3, so their trace lines end in the same three
  // records, one for each share.
  const std::string all3 = "records=1/null/0,1/null/0,1/null/0";
  unsigned char *other = nullptr;
  // A second session, for CloneMofN to name beside h_. Its number is part of an expected line and
  // the lambdas hold it by reference, so it must stay open until the loop is done.
  ASSERT_EQ(LunaDefaultCSUInitAlloc(&other, token_.Slot(), nullptr, nullptr, 0, 1), CKR_OK);
  const std::string o = N(LunaRecord(other)->session);
  Bytes domain = ToBytes("our domain");
  ITEM d = reqtest::Item(domain);
  const struct {
    const char *what;
    std::function<CK_RV()> call;
    std::string expect;
  } cases[] = {
      {"cloning domain", [&] { return LunaSetCloningDomain(&d, h_); },
       "CA_SetCloningDomain * 10 domain=" + ToHex(domain)},
      {"M-of-N on", [&] { return LunaSetMofN(1, 0); }, "CA_SetMofN 1"},
      {"M-of-N off", [&] { return LunaSetMofN(0, 0); }, "CA_SetMofN 0"},
      {"M-of-N off for any other flag", [&] { return LunaSetMofN(2, 0); }, "CA_SetMofN 0"},
      {"generate", [&] { return LunaGenerateMofN(2, 3, h_, 0); },
       "CA_GenerateMofN " + s + " 2 * 3 1 null " + all3},
      {"generate cloneable", [&] { return LunaGenerateMofN(2, 3, h_, 1); },
       "CA_GenerateCloneableMofN " + s + " 2 * 3 1 null " + all3},
      {"modify", [&] { return LunaModifyMofN(1, 3, h_, 1); },
       "CA_ModifyMofN " + s + " 1 * 3 1 null " + all3},
      {"activate", [&] { return LunaActivateMofN(h_); }, "CA_ActivateMofN " + s + " null 0"},
      {"clone the secret", [&] { return CloneMofN(h_, other); }, "CA_CloneMofN " + s + " " + o + " null"},
      {"HA login", [&] { return InitHAWithRSALoginKey(77, h_); }, "CA_HAInit " + s + " 77"},
      {"extended policy", [&] { return LunaSetExtendedTPV(5, 6, h_); }, "CA_SetExtendedTPV " + s + " 5 6"},
  };
  // Each call runs twice: with an empty script it must succeed and leave exactly one trace line,
  // and with a scripted error it must return that error unchanged.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh("");
    EXPECT_EQ(c.call(), CKR_OK);
    EXPECT_EQ(VendorCalls(), c.expect + "\n");
    // Whatever the HSM answers is the result.
    std::string name = c.expect.substr(0, c.expect.find(' '));
    // The script needs the bare function name, which is the expected line up to its first space:
    // "CA_SetMofN 1" gives "CA_SetMofN 0x30".
    Fresh(name + " 0x30\n");
    EXPECT_EQ(c.call(), CK_RV(0x30));
  }
  LunaCloseASessionFree(&other);
  // The domain and cloning are the HSM's alone; no device, no call.
  Fresh("");
  // A device other than 0 is refused before the vendor call. The record belongs to the fixture's
  // own handle, so the device goes back to 0 right after the check.
  LunaRecord(h_)->device = 1;
  EXPECT_EQ(LunaSetCloningDomain(&d, h_), CKR_FUNCTION_NOT_SUPPORTED);
  LunaRecord(h_)->device = 0;
  EXPECT_EQ(LunaSetCloningDomain(&d, nullptr), CK_RV(TK_KIT_INIT));
  EXPECT_EQ(LunaGenerateMofN(2, 3, nullptr, 0), CK_RV(TK_KIT_INIT));
  EXPECT_EQ(LunaActivateMofN(nullptr), CK_RV(TK_KIT_INIT));
  // One look at the trace covers the four refusals above: none of them reached the token library.
  EXPECT_EQ(VendorCalls(), "");
}

TEST_F(MofN, StatusAndSecureCloning) {
  const std::string slot = N(token_.Slot());
  // A scripted answer is the return value followed by the outputs, here id 7, m 2, n 3, secret
  // size 32 and flags 0xf.
  Fresh("CA_GetMofNStatus 0 7 2 3 32 0xf\n");
  CA_M_OF_N_STATUS status = {};
  ASSERT_EQ(GetMofNStatus(&status, h_), CKR_OK);
  EXPECT_EQ(VendorCalls(), "CA_GetMofNStatus " + slot + " *\n");
  EXPECT_EQ(status.id, 7u);
  EXPECT_EQ(status.m, 2u);
  EXPECT_EQ(status.n, 3u);
  EXPECT_EQ(status.secretSize, 32u);
  EXPECT_EQ(status.flags, 0xfu);

  // By these cases 0x1 is on, 0x2 cloneable, 0x4 active and 0x8 secure. 0x7 is thus on, cloneable
  // and active but not secure, and is refused; 0xa has cloneable and secure and passes, even
  // without the on bit. 0x4 alone still counts as off.
  const struct {
    const char *what;
    const char *flags;
    CK_RV expect;
  } cases[] = {
      {"not cloneable, on and active", "0x5", LUNA_MOFN_ACTIVATED},
      {"not cloneable, on, not active", "0x1", LUNA_MOFN_NOT_ACTIVATED},
      {"not cloneable, off", "0x4", LUNA_MOFN_OFF},
      {"nothing set", "0", LUNA_MOFN_OFF},
      {"cloneable, not secure", "0x7", LUNA_MOFN_NOT_CLONEABLE},
      {"cloneable and secure", "0xa", CKR_OK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(std::string("CA_GetMofNStatus 0 1 2 3 16 ") + c.flags + "\n");
    // The 99s show whether the outputs were written: they become the scripted 2 and 3 on CKR_OK
    // and must stay 99 on a refusal.
    CK_ULONG m = 99, n = 99;
    EXPECT_EQ(IsSecureMofNCloneAble(&m, &n, h_), c.expect);
    EXPECT_EQ(m, c.expect == CKR_OK ? 2u : 99u);
    EXPECT_EQ(n, c.expect == CKR_OK ? 3u : 99u);
  }
  // When the status itself can't be read, the HSM's error comes back instead of one of the
  // LUNA_MOFN_ results.
  Fresh("CA_GetMofNStatus 0x30\n");
  CK_ULONG m = 0, n = 0;
  EXPECT_EQ(IsSecureMofNCloneAble(&m, &n, h_), CK_RV(0x30));
}

TEST_F(MofN, RequiredByPolicyOrByTheFixedVector) {
  const std::string slot = N(token_.Slot());
  const std::string policy3 = "CA_GetHSMPolicySetting " + slot + " 3 *\n";
  const std::string policy1 = "CA_GetHSMPolicySetting " + slot + " 1 *\n";
  const std::string fpv = "CA_GetFPV " + slot + " *\n";
  // Policy 3 is asked first, then policy 1, and one script line answers both. An answer of 0x54,
  // CKR_FUNCTION_NOT_SUPPORTED, to the first leads to the fixed vector instead, where bit 0x100000
  // decides: 0xfffff sets every bit below it and still means no. Another error, such as 0x30, ends
  // the check without reading the vector.
  const struct {
    const char *what;
    const char *script;
    CK_RV expect;
    CK_ULONG flag;
    std::string calls;
  } cases[] = {
      {"policies say yes", "CA_GetHSMPolicySetting 0 1\n", CKR_OK, 1, policy3 + policy1},
      {"policies say no", "CA_GetHSMPolicySetting 0 0\n", CKR_OK, 0, policy3 + policy1},
      {"no policies, vector says yes", "CA_GetHSMPolicySetting 0x54\nCA_GetFPV 0 0x100000\n", CKR_OK,
       1, policy3 + fpv},
      {"no policies, vector says no", "CA_GetHSMPolicySetting 0x54\nCA_GetFPV 0 0xfffff\n", CKR_OK, 0,
       policy3 + fpv},
      {"vector unreadable", "CA_GetHSMPolicySetting 0x54\nCA_GetFPV 0x30\n", 0x30, 0, policy3 + fpv},
      {"policy read fails", "CA_GetHSMPolicySetting 0x30\n", 0x30, 0, policy3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(c.script);
    CK_ULONG flag = 99;
    EXPECT_EQ(IsSecureMofNRequired(&flag, h_), c.expect);
    // The flag is compared on success alone; the test fixes no value for it after a failure.
    if (c.expect == CKR_OK) {
      EXPECT_EQ(flag, c.flag);
    }
    EXPECT_EQ(VendorCalls(), c.calls);
  }
}

TEST_F(MofN, HighAvailabilityRecoveryBit) {
  const std::string slot = N(token_.Slot()), s = N(session());
  const std::string read = "CA_GetExtendedTPV " + slot + " * *\n";
  // The switch reads both words, changes bit 0x10 of the second and writes both back, the first
  // untouched. On: 0x101 becomes 0x111, traced as 273. Off: 0xff becomes 0xef, traced as 239. A
  // read answer of 32 counts as success with nothing to write, while 0x30 is returned as it is.
  const struct {
    const char *what;
    const char *script;
    int on;
    CK_RV expect;
    std::string calls;
  } cases[] = {
      {"switch on", "CA_GetExtendedTPV 0 3 0x101\n", 1, CKR_OK,
       read + "CA_SetExtendedTPV " + s + " 3 273\n"},
      {"switch off", "CA_GetExtendedTPV 0 3 0xff\n", 0, CKR_OK,
       read + "CA_SetExtendedTPV " + s + " 3 239\n"},
      {"no extended vector: nothing written", "CA_GetExtendedTPV 32\n", 1, CKR_OK, read},
      {"read fails", "CA_GetExtendedTPV 0x30\n", 1, 0x30, read},
      {"write fails", "CA_GetExtendedTPV 0 0 0\nCA_SetExtendedTPV 0x31\n", 1, 0x31,
       read + "CA_SetExtendedTPV " + s + " 0 16\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(c.script);
    EXPECT_EQ(LunaEnableHARecovery(h_, c.on), c.expect);
    EXPECT_EQ(VendorCalls(), c.calls);
  }
}

TEST_F(MofN, LoginKeyPairForHighAvailability) {
  CK_OBJECT_HANDLE key = 0;
  EXPECT_EQ(GetRSALoginKeyHandle(&key, h_, CKO_PRIVATE_KEY), CK_RV(TK_NOT_FOUND));
  EXPECT_EQ(InitHA(h_), CK_RV(TK_NOT_FOUND));
  EXPECT_EQ(VendorCalls(), "");  // no key, no call
  Bytes subject = NameDer("/C=US/O=HA Test/CN=Login");
  reqtest::Name name(subject);
  ASSERT_EQ(GenerateRSALoginKey(name.obj, 1024, 1, h_), CKR_OK);
  CK_OBJECT_HANDLE priv = 0, pub = 0;
  ASSERT_EQ(GetRSALoginKeyHandle(&priv, h_, CKO_PRIVATE_KEY), CKR_OK);
  ASSERT_EQ(GetRSALoginKeyHandle(&pub, h_, CKO_PUBLIC_KEY), CKR_OK);
  EXPECT_EQ(TextAttribute(session(), priv, CKA_LABEL), "RSA Private Log In Key");
  EXPECT_EQ(TextAttribute(session(), pub, CKA_LABEL), "RSA Public Log In Key");
  // The RA's own keys are no login keys.
  EXPECT_NE(priv, 0u);

  // The object starts with another name, so the comparison below proves that the subject was read
  // back from the token's login key.
  reqtest::Name read(NameDer("/CN=placeholder"));
  ASSERT_EQ(GetRSALoginKeyName(read.obj, h_), CKR_OK);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(GetNameDER(&der, &len, read.obj, nullptr), 0);
  EXPECT_EQ(ToHex(Bytes(der, der + len)), ToHex(subject));
  EXPECT_EQ(GetRSALoginKeyName(nullptr, h_), CK_RV(TK_NULL_ARGUMENT));

  // This clears the trace of the key generation and searches. The handle found before the restart
  // must still be the one InitHA sends.
  Fresh("");
  ASSERT_EQ(InitHA(h_), CKR_OK);
  EXPECT_EQ(VendorCalls(), "CA_HAInit " + N(session()) + " " + N(priv) + "\n");

  // A second pair makes the key ambiguous.
  ASSERT_EQ(GenerateRSALoginKey(name.obj, 1024, 1, h_), CKR_OK);
  // There are now two private and two public login keys, so the search fails for either class
  // rather than picking one of them.
  EXPECT_EQ(GetRSALoginKeyHandle(&key, h_, CKO_PRIVATE_KEY), CK_RV(LUNA_LOGIN_KEY_NOT_UNIQUE));
  EXPECT_EQ(GetRSALoginKeyHandle(&key, h_, CKO_PUBLIC_KEY), CK_RV(LUNA_LOGIN_KEY_NOT_UNIQUE));
  EXPECT_EQ(GetRSALoginKeyHandle(&key, nullptr, CKO_PUBLIC_KEY), CK_RV(TK_KIT_INIT));
}

}  // namespace
}  // namespace thkq::test
