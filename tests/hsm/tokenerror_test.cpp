// Token failures under signing, key generation, import and cloning: a full
// token (the stand-in answers CKR_DEVICE_MEMORY for the call that makes the
// object), a device failing the signature, a wrong PIN, a missing key name
// and a session closed under the call. Each gives its code, leaves the
// certificate or CRL as it was, and leaves the token's objects as they
// were (listed before and after).
#include <functional>

#include "hsm/cloning/lunaclone.h"
#include "hsm/des/lunades.h"
#include "hsm/signing/lunasign.h"
#include "signtest.h"
#include "twotoken.h"

namespace thkq::test {
namespace {

using reqtest::Item;

class TokenError : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    if (HasFatalFailure()) return;
    ra_ = FromPem(FixturePath("ra.key.pem"));
    Pkey other = Throwaway(ra_.key);
    cert_ = MakeCert(token_.subject(), ra_.key, other.key, EVP_sha256());
    crl_ = MakeCrl(token_.subject(), other.key, EVP_sha256());
  }
  void TearDown() override {
    token_.Script("");
    LoggedInTest::TearDown();
  }

  // Signs a fresh certificate and CRL object made of the DER; both must
  // answer the code and keep their DER.
  void ExpectSigningFails(unsigned char *device, NameObject keyName, CK_RV expect) {
    CertObject cert = nullptr;
    CRLObject crl = nullptr;
    ASSERT_EQ(CreateCertObject(&cert), 0);
    ASSERT_EQ(CreateCRLObject(&crl), 0);
    ITEM c = Item(cert_), r = Item(crl_);
    ASSERT_EQ(SetCertBER(cert, &c, nullptr), 0);
    ASSERT_EQ(SetCRL_BER(crl, &r, nullptr), 0);
    EXPECT_EQ(keyName ? LunaSignCertWithDifferentIssuer(cert, keyName, device) : LunaSignCert(cert, device),
              expect);
    EXPECT_EQ(keyName ? LunaSignCRLWithDifferentIssuer(crl, keyName, device) : LunaSignCRL(crl, device),
              expect);
    ITEM der = {nullptr, 0};
    ASSERT_EQ(GetCertDER(&der, cert, nullptr), 0);
    EXPECT_EQ(ToHex(reqtest::ItemBytes(der)), ToHex(cert_));
    ASSERT_EQ(GetCRL_DER(&der, crl, nullptr), 0);
    EXPECT_EQ(ToHex(reqtest::ItemBytes(der)), ToHex(crl_));
    DestroyCertObject(&cert);
    DestroyCRLObject(&crl);
  }

  Pkey ra_;
  Bytes cert_, crl_;
};

TEST_F(TokenError, SigningRefusalsKeepTheObjects) {
  const std::vector<std::string> before = ObjectSummary(session());
  // The device fails the signature.
  for (const char *script : {"C_Sign 0x30\n", "C_SignInit 0x31\n"}) {
    SCOPED_TRACE(script);
    token_.Script(script);
    ExpectSigningFails(h_, nullptr, std::string(script).find("0x30") != std::string::npos ? 0x30 : 0x31);
  }
  token_.Script("");
  // No key of that name.
  reqtest::Name nobody(NameDer("/C=US/O=Token Error/CN=Nobody"));
  ExpectSigningFails(h_, nobody.obj, TK_NOT_FOUND);

  // A wrong PIN: the session is not logged in and sees no private key.
  unsigned char *other = nullptr;
  ASSERT_EQ(LunaLogout(h_), CKR_OK);
  ASSERT_EQ(LunaDefaultCSUInitAlloc(&other, token_.Slot(), nullptr, nullptr, 0, 0), CKR_OK);
  ITEM wrong = PinItem("not-the-pin");
  EXPECT_EQ(LunaLogin(CKU_USER, &wrong, other), CKR_PIN_INCORRECT);
  ExpectSigningFails(other, nullptr, TK_NOT_FOUND);
  // And a session closed under the call.
  ASSERT_EQ(C_CloseSession(LunaRecord(other)->session, 0), CKR_OK);
  ExpectSigningFails(other, nullptr, CKR_SESSION_HANDLE_INVALID);
  LunaRecord(other)->session = 0;  // already closed
  LunaCloseASessionFree(&other);
  ITEM pin = PinItem(kUserPin);
  ASSERT_EQ(LunaLogin(CKU_USER, &pin, h_), CKR_OK);
  EXPECT_EQ(ObjectSummary(session()), before);
}

TEST_F(TokenError, FullTokenMakesNoHalfObjects) {
  reqtest::Name name(NameDer("/C=US/O=Token Error/CN=Full"));
  DsaDomain dsa;
  ITEM p = Item(dsa.p), q = Item(dsa.q), g = Item(dsa.g);
  // The fixture key, wrapped under a readable triple-DES key for the import.
  const Bytes des3Value = FromHex("0123456789abcdeffedcba987654321089abcdef01234567");
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE des3 = CKK_DES3;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &des3, sizeof des3},
                         {CKA_VALUE, (void *)des3Value.data(), des3Value.size()}, {CKA_TOKEN, &no, 1},
                         {CKA_SENSITIVE, &no, 1}, {CKA_EXTRACTABLE, &yes, 1},
                         {CKA_UNWRAP, &yes, 1}};
  CK_OBJECT_HANDLE unwrapping = 0;
  ASSERT_EQ(C_CreateObject(session(), tmpl, 7, &unwrapping, 0), CKR_OK);
  Bytes pkcs8 = ToBytes(Openssl({"pkcs8", "-topk8", "-nocrypt", "-outform", "DER", "-in",
                                 FixturePath("ra.key.pem")}));
  unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string wrappedText = Openssl({"enc", "-des-ede3-cbc", "-K", ToHex(des3Value), "-iv",
                                     "0102030405060708"},
                                    std::string_view(reinterpret_cast<const char *>(pkcs8.data()), pkcs8.size()));
  Bytes wrapped = ToBytes(wrappedText), subject = token_.subject();
  ITEM w = Item(wrapped), s = Item(subject);

  const std::vector<CK_OBJECT_HANDLE> before = TokenObjects(session());
  const struct {
    const char *what;
    const char *script;
    std::function<CK_RV()> call;
  } cases[] = {
      {"RSA pair", "C_GenerateKeyPair 0x31\n",
       [&] { return GenerateRSAKeyPair(nullptr, nullptr, name.obj, 1024, FERMAT_F4, h_, 1); }},
      {"RSA pair with its request", "C_GenerateKeyPair 0x31\n",
       [&] {
         OutItem request;
         return LunaGenerateRSAKeyPairAlloc(&request.item, name.obj, 1024, 1, h_, 1);
       }},
      {"DSA pair", "C_GenerateKeyPair 0x31\n",
       [&] { return GenerateDSAKeyPair(nullptr, nullptr, name.obj, &p, &q, &g, h_, 1); }},
      {"EC pair", "C_GenerateKeyPair 0x31\n",
       [&] { return GenerateECKeyPair(nullptr, nullptr, name.obj, EC_CURVE_P_256, h_, 1); }},
      {"login pair", "C_GenerateKeyPair 0x31\n", [&] { return GenerateRSALoginKey(name.obj, 1024, 1, h_); }},
      {"triple-DES key", "C_GenerateKey 0x31\n",
       [&] { return LunaGenerate3DESKeyAlloc(nullptr, h_, name.obj, 1, CKK_DES3); }},
      {"unwrapped private key", "C_UnwrapKey 0x31\n",
       [&] {
         CK_OBJECT_HANDLE a = 0, b = 0;
         return LunaUnwrapRSAKey(&a, &b, unwrapping, iv, &w, &s, h_);
       }},
      {"unwrapped key, its public half", "C_CreateObject 0x31\n",
       [&] {
         CK_OBJECT_HANDLE a = 0, b = 0;
         return LunaUnwrapRSAKey(&a, &b, unwrapping, iv, &w, &s, h_);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    token_.Script(c.script);
    EXPECT_EQ(c.call(), CKR_DEVICE_MEMORY);
    token_.Script("");
    EXPECT_EQ(TokenObjects(session()), before);
  }
  // With room again the same import works.
  CK_OBJECT_HANDLE a = 0, b = 0;
  EXPECT_EQ(LunaUnwrapRSAKey(&a, &b, unwrapping, iv, &w, &s, h_), CKR_OK);
}

class CloneError : public TwoTokenTest {};

TEST_F(CloneError, PublicHalfThatCannotFollowTakesThePrivateCopyBack) {
  reqtest::Name name(NameDer("/C=US/O=Token Error/CN=Clone"));
  ASSERT_EQ(GenerateRSAKeyPair(nullptr, nullptr, name.obj, 1024, FERMAT_F4, a_, 0), CKR_OK);
  const std::vector<CK_OBJECT_HANDLE> before = TokenObjects(S(b_));
  token_.Script("C_CreateObject 0x31\n");
  EXPECT_EQ(LunaCloneKey(name.obj, b_, a_, CKK_RSA, 1, nullptr), CKR_DEVICE_MEMORY);
  token_.Script("");
  EXPECT_EQ(TokenObjects(S(b_)), before);
  EXPECT_EQ(LunaCloneKey(name.obj, b_, a_, CKK_RSA, 1, nullptr), CKR_OK);
}

}  // namespace
}  // namespace thkq::test
