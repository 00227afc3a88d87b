// The signing key a session remembers between signatures: a key replaced,
// renamed or refused by the token is looked up afresh, and the signature
// verifies (libcrypto) with the key that carries the name at that moment.
// The stand-in's call trace shows which calls reached the token.
#include <openssl/rsa.h>

#include <sstream>

#include "hsm/lunasign.h"
#include "keytest.h"
#include "signtest.h"
#include "twotoken.h"

namespace thkq::test {
namespace {

class SignKey : public LoggedInTest {
 protected:
  void TearDown() override {
    for (const Bytes &name : {name_, other_}) DestroyNamed(name);
    LoggedInTest::TearDown();
  }

  // Every object whose CKA_SUBJECT is the name, destroyed.
  void DestroyNamed(const Bytes &name) {
    CK_ATTRIBUTE tmpl[] = {{CKA_SUBJECT, (void *)name.data(), name.size()}};
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    ASSERT_EQ(C_FindObjectsInit(session(), tmpl, 1, 0), CKR_OK);
    C_FindObjects(session(), found, 8, &n, 0);
    C_FindObjectsFinal(session(), 0);
    for (CK_ULONG i = 0; i < n; ++i) EXPECT_EQ(C_DestroyObject(session(), found[i], 0), CKR_OK);
  }

  // A libcrypto RSA key put on the token under the name; its private half.
  CK_OBJECT_HANDLE Put(const Pkey &key, const Bytes &name) {
    return CreateRsaPair(h_, key.key, name, {0x51});
  }

  // The raw signature LunaSignDERAlloc gives under the name, empty on failure.
  Bytes Sign(const Bytes &name, CK_RV expect = CKR_OK) {
    reqtest::Name keyName(name);
    ITEM in = reqtest::Item(tbs_);
    OutItem out;
    EXPECT_EQ(LunaSignDERAlloc(&out.item, &in, keyName.obj, SIG_SHA256_RSA, h_), expect);
    if (!out.item.data) return {};
    auto parts = reqtest::Children(out.bytes());
    if (parts.size() != 3) return {};
    Bytes bits = reqtest::Value(parts[2]);
    return Bytes(bits.begin() + 1, bits.end());
  }

  bool SignsWith(const Bytes &name, const Pkey &key) {
    Bytes sig = Sign(name);
    return !sig.empty() && reqtest::VerifyWith(key.key, tbs_, sig);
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

TEST_F(SignKey, SecondSignatureReadsTheKeyOnceInsteadOfFindingIt) {
  Pkey a = Rsa(2048);
  Put(a, name_);
  token_.Restart("");
  EXPECT_TRUE(SignsWith(name_, a));
  EXPECT_EQ(Calls("C_FindObjectsInit"), 1);

  token_.Restart("");
  EXPECT_TRUE(SignsWith(name_, a));
  EXPECT_EQ(Calls("C_FindObjectsInit"), 0);
  EXPECT_EQ(Calls("C_GetAttributeValue"), 1);
  EXPECT_EQ(Calls("C_SignInit"), 1);
  EXPECT_EQ(Calls("C_Sign"), 1);

  // The length query answers from the same key.
  reqtest::Name keyName(name_);
  unsigned int len = 0;
  EXPECT_EQ(GetPrivateKeyModulusBitsLen(&len, keyName.obj, CKK_RSA, h_), CKR_OK);
  EXPECT_EQ(len, 256u);
}

TEST_F(SignKey, KeyReplacedOrRenamedBetweenSignaturesSignsWithTheKeyOfTheName) {
  Pkey a = Rsa(2048), b = Rsa(1024), c = Rsa(2048);
  Put(a, name_);
  EXPECT_TRUE(SignsWith(name_, a));

  // Deleted and made again under the same name, of another length.
  DestroyNamed(name_);
  CK_OBJECT_HANDLE bPrivate = Put(b, name_);
  Bytes sig = Sign(name_);
  EXPECT_EQ(sig.size(), 128u);
  EXPECT_TRUE(reqtest::VerifyWith(b.key, tbs_, sig));
  EXPECT_FALSE(reqtest::VerifyWith(a.key, tbs_, sig));

  // The remembered handle still exists but now carries another name, as a
  // handle the token gave to another key would; the name's key is c.
  CK_ATTRIBUTE rename[] = {{CKA_SUBJECT, (void *)other_.data(), other_.size()}};
  ASSERT_EQ(C_SetAttributeValue(session(), bPrivate, rename, 1, 0), CKR_OK);
  Put(c, name_);
  EXPECT_TRUE(SignsWith(name_, c));
  EXPECT_TRUE(SignsWith(other_, b));
  EXPECT_TRUE(SignsWith(name_, c));

  // Gone altogether: the answer of a first lookup.
  DestroyNamed(name_);
  EXPECT_TRUE(Sign(name_, TK_NOT_FOUND).empty());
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
      // A failing read: the check gives way to a lookup, whose read fails.
      {"C_GetAttributeValue 0xB3\n", 0xB3, 1, 0},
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
