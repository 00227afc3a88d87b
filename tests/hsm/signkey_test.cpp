// The signing key a session remembers between signatures: a key replaced,
// renamed or refused by the token, or whose signature does not verify with
// its public half, is looked up afresh, and the signature verifies
// (libcrypto) with the key that carries the name at that moment. A faulty
// signature (the stand-in's "corrupt" line) never leaves. The stand-in's
// call trace shows which calls reached the token.
#include <openssl/rsa.h>

#include <sstream>

#include "hsm/keys/lunakeys.h"
#include "hsm/signing/lunasign.h"
#include "keytest.h"
#include "signtest.h"
#include "tests/support/logcapture.h"
#include "twotoken.h"

namespace thkq::test {
namespace {

class SignKey : public LoggedInTest {
 protected:
  void TearDown() override {
    for (const Bytes &name : {name_, other_}) DestroyNamed(name);
    LoggedInTest::TearDown();
  }

  // Every object whose CKA_SUBJECT is the name (a few at most).
  std::vector<CK_OBJECT_HANDLE> Named(const Bytes &name) {
    CK_ATTRIBUTE tmpl[] = {{CKA_SUBJECT, (void *)name.data(), name.size()}};
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    EXPECT_EQ(C_FindObjectsInit(session(), tmpl, 1, 0), CKR_OK);
    C_FindObjects(session(), found, 8, &n, 0);
    C_FindObjectsFinal(session(), 0);
    return std::vector<CK_OBJECT_HANDLE>(found, found + n);
  }

  void DestroyNamed(const Bytes &name) {
    for (CK_OBJECT_HANDLE o : Named(name)) EXPECT_EQ(C_DestroyObject(session(), o, 0), CKR_OK);
  }

  // A libcrypto RSA key put on the token under the name; its private half.
  CK_OBJECT_HANDLE Put(const Pkey &key, const Bytes &name) {
    return CreateRsaPair(h_, key.key, name, {0x51});
  }

  // The raw signature LunaSignDERAlloc gives under the name (ECDSA: its
  // DER), empty on failure.
  Bytes Sign(const Bytes &name, CK_RV expect = CKR_OK, int number = SIG_SHA256_RSA) {
    reqtest::Name keyName(name);
    ITEM in = reqtest::Item(tbs_);
    OutItem out;
    EXPECT_EQ(LunaSignDERAlloc(&out.item, &in, keyName.obj, number, h_), expect);
    if (expect != CKR_OK) {
      EXPECT_EQ(out.item.data, nullptr);
    }
    if (!out.item.data) return {};
    auto parts = reqtest::Children(out.bytes());
    if (parts.size() != 3) return {};
    Bytes bits = reqtest::Value(parts[2]);
    return Bytes(bits.begin() + 1, bits.end());
  }

  bool SignsWith(const Bytes &name, const Pkey &key, int number = SIG_SHA256_RSA) {
    Bytes sig = Sign(name, CKR_OK, number);
    return !sig.empty() && reqtest::VerifyWith(key.key, tbs_, sig);
  }

  // A P-256 pair made on the token under the name; its public half.
  Pkey PutEc(const Bytes &name) {
    reqtest::Name subject(name);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    EXPECT_EQ(GenerateECKeyPair(&pub, &priv, subject.obj, EC_CURVE_P_256, h_, 0), CKR_OK);
    OutItem spki;
    EXPECT_EQ(GetPublicKeyFromObjectHandleAlloc(&spki.item, pub, h_), CKR_OK);
    return FromSpki(spki.bytes());
  }

  // Every object of the name now carries the other name.
  void Rename(const Bytes &name, const Bytes &to) {
    CK_ATTRIBUTE rename[] = {{CKA_SUBJECT, (void *)to.data(), to.size()}};
    for (CK_OBJECT_HANDLE o : Named(name))
      EXPECT_EQ(C_SetAttributeValue(session(), o, rename, 1, 0), CKR_OK);
  }

  // How often the call reached the stand-in since the trace was cleared.
  int Calls(const std::string &call) const {
    std::istringstream in(token_.TraceText());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == call;
    return n;
  }

  static Pkey Rsa(unsigned int bits) { return Pkey(EVP_RSA_gen(bits)); }

  Bytes name_ = NameDer("/C=US/O=Sign Test/CN=Remembered Key");
  Bytes other_ = NameDer("/C=US/O=Sign Test/CN=Renamed Key");
  Bytes tbs_ = FromHex("300a020105040548534d2d31");
};

TEST_F(SignKey, RememberedRsaKeySignsWithNoTokenRead) {
  Pkey a = Rsa(2048);
  Put(a, name_);
  token_.Restart("");
  EXPECT_TRUE(SignsWith(name_, a));
  EXPECT_EQ(Calls("C_FindObjectsInit"), 1);

  // Only the signature reaches the token; the software check of the
  // signature with the public half stands in for the attribute read.
  token_.Restart("");
  EXPECT_TRUE(SignsWith(name_, a));
  EXPECT_EQ(Calls("C_FindObjectsInit"), 0);
  EXPECT_EQ(Calls("C_GetAttributeValue"), 0);
  EXPECT_EQ(Calls("C_SignInit"), 1);
  EXPECT_EQ(Calls("C_Sign"), 1);

  // The length query signs nothing, so it reads the key once to trust it.
  token_.Restart("");
  reqtest::Name keyName(name_);
  unsigned int len = 0;
  EXPECT_EQ(GetPrivateKeyModulusBitsLen(&len, keyName.obj, CKK_RSA, h_), CKR_OK);
  EXPECT_EQ(len, 256u);
  EXPECT_EQ(Calls("C_FindObjectsInit"), 0);
  EXPECT_EQ(Calls("C_GetAttributeValue"), 1);
}

TEST_F(SignKey, RememberedEcKeyIsReadOnceBeforeEachSignature) {
  Pkey a = PutEc(name_);
  ASSERT_NE(a.key, nullptr);
  EXPECT_TRUE(SignsWith(name_, a, SIG_ECDSA_SHA256));
  token_.Restart("");
  EXPECT_TRUE(SignsWith(name_, a, SIG_ECDSA_SHA256));
  EXPECT_EQ(Calls("C_FindObjectsInit"), 0);
  EXPECT_EQ(Calls("C_GetAttributeValue"), 1);
  EXPECT_EQ(Calls("C_SignInit"), 1);
}

TEST_F(SignKey, KeyReplacedBetweenSignaturesSignsWithTheKeyOfTheName) {
  Pkey a = Rsa(2048), b = Rsa(2048), c = Rsa(1024);
  Put(a, name_);
  EXPECT_TRUE(SignsWith(name_, a));

  // Deleted and made again under the same name, of the same length, then
  // of another length: the token refuses the old handle.
  for (const Pkey *next : {&b, &c}) {
    DestroyNamed(name_);
    Put(*next, name_);
    token_.Restart("");
    Bytes sig = Sign(name_);
    EXPECT_EQ(sig.size(), next == &b ? 256u : 128u);
    EXPECT_TRUE(reqtest::VerifyWith(next->key, tbs_, sig));
    EXPECT_FALSE(reqtest::VerifyWith(a.key, tbs_, sig));
    EXPECT_EQ(Calls("C_FindObjectsInit"), 1);
  }

  // Gone altogether: the answer of a first lookup.
  DestroyNamed(name_);
  EXPECT_TRUE(Sign(name_, TK_NOT_FOUND).empty());
}

TEST_F(SignKey, RenamedEcKeyGivesWayToTheKeyOfTheName) {
  // The remembered handle still exists but now carries another name, as a
  // handle the token gave to another key would; the name's key is b. (An
  // RSA key's handle given to another key fails the signature check
  // instead; see FaultySignatureIsNeverReturned.)
  Pkey a = PutEc(name_);
  EXPECT_TRUE(SignsWith(name_, a, SIG_ECDSA_SHA256));
  Rename(name_, other_);
  Pkey b = PutEc(name_);
  EXPECT_TRUE(SignsWith(name_, b, SIG_ECDSA_SHA256));
  EXPECT_TRUE(SignsWith(other_, a, SIG_ECDSA_SHA256));
  EXPECT_TRUE(SignsWith(name_, b, SIG_ECDSA_SHA256));
}

TEST_F(SignKey, FaultySignatureIsNeverReturned) {
  Pkey a = Rsa(2048);
  Put(a, name_);
  reqtest::Name ra(token_.subject());
  const struct {
    const char *what;
    bool remembered;  // else the last signature was by another key
    int corrupt;      // signatures the token spoils
    CK_RV expect;
    int finds, signInits;
    const char *logged;
  } cases[] = {
      {"remembered, spoilt once: signed again after a lookup", true, 1, CKR_OK, 1, 2,
       "looking the key up again"},
      {"remembered, spoilt twice", true, 2, TK_SIGNATURE_NOT_VERIFIED, 1, 2,
       "no signature returned"},
      {"found afresh, spoilt once", false, 1, TK_SIGNATURE_NOT_VERIFIED, 1, 1,
       "no signature returned"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.remembered) {
      EXPECT_TRUE(SignsWith(name_, a));
    } else {
      ITEM in = reqtest::Item(tbs_);
      OutItem out;
      EXPECT_EQ(LunaSignDERAlloc(&out.item, &in, ra.obj, SIG_SHA256_RSA, h_), CKR_OK);
    }
    token_.Restart("corrupt " + std::to_string(c.corrupt) + "\n");
    LogCapture log;
    Bytes sig = Sign(name_, c.expect);
    if (c.expect == CKR_OK) {
      EXPECT_TRUE(reqtest::VerifyWith(a.key, tbs_, sig));
    }
    EXPECT_EQ(Calls("C_FindObjectsInit"), c.finds);
    EXPECT_EQ(Calls("C_SignInit"), c.signInits);
    EXPECT_EQ(ReadFile(token_.script()), "corrupt 0\n");  // every spoilt one was made
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();

    // A key whose signature failed is forgotten: the next one finds it.
    token_.Restart("");
    EXPECT_TRUE(SignsWith(name_, a));
    EXPECT_EQ(Calls("C_FindObjectsInit"), c.expect == CKR_OK ? 0 : 1);
  }
}

TEST_F(SignKey, RememberedKeyTheTokenRefusesIsLookedUpAfresh) {
  Pkey a = Rsa(2048);
  Put(a, name_);
  EXPECT_TRUE(SignsWith(name_, a));

  const struct {
    const char *script;
    CK_RV expect;
    int finds, signInits;
  } cases[] = {
      // Refused twice: the fresh lookup's answer.
      {"C_SignInit 0x68\n", 0x68, 1, 2},
      {"C_Sign 0x30\n", 0x30, 1, 2},
      // A failing read: the remembered key signs unread, refused by the
      // token then; the lookup's read fails.
      {"C_GetAttributeValue 0xB3\nC_SignInit 0x82\n", 0xB3, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    token_.Restart(c.script);
    EXPECT_TRUE(Sign(name_, c.expect).empty());
    EXPECT_EQ(Calls("C_FindObjectsInit"), c.finds);
    EXPECT_EQ(Calls("C_SignInit"), c.signInits);
    token_.Restart("");
    EXPECT_TRUE(SignsWith(name_, a));
  }

  // Logged out, the key is not found, as for a first signature.
  ASSERT_EQ(LunaLogout(h_), CKR_OK);
  EXPECT_TRUE(Sign(name_, TK_NOT_FOUND).empty());
  ITEM pin = PinItem(kUserPin);
  ASSERT_EQ(LunaLogin(CKU_USER, &pin, h_), CKR_OK);
  EXPECT_TRUE(SignsWith(name_, a));
}

}  // namespace
}  // namespace thkq::test
