// Signatures made on the token through a logged-in handle, checked by the
// OpenSSL command line against the RA certificate.
#include "hsmtest.h"

namespace thkq::test {
namespace {

// Each test signs with the private key that SetUp finds by the token's subject, over the session
// the base class opens. key_ stays 0 until that lookup succeeds.
class SignTest : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    if (HasFatalFailure()) return;
    CK_RV rv;
    auto keys = FindKeysBySubject(session(), token_.subject(), &rv);
    // Exactly one match is required, otherwise keys[0] might be missing or be a different key from
    // the one the RA certificate carries. A fatal failure here keeps the test body from running.
    ASSERT_EQ(keys.size(), 1u);
    key_ = keys[0];
  }

  CK_OBJECT_HANDLE key_ = 0;
};

TEST_F(SignTest, PkcsSignatureOverDigestInfoVerifiesWithOpenssl) {
  TempDir dir;
  const Bytes message = ToBytes("certificate request body to be signed by the RA");
  CK_RV rv;
  Bytes sig = SignPkcs1(session(), key_, Sha256DigestInfo(message), &rv);
  ASSERT_EQ(rv, CKR_OK);
  WriteBytes(dir.file("msg"), message);
  WriteBytes(dir.file("sig"), sig);
  WriteFile(dir.file("pub.pem"),
            Openssl({"x509", "-in", FixturePath("ra.cert.pem"), "-pubkey", "-noout"}));
  EXPECT_NE(Openssl({"dgst", "-sha256", "-verify", dir.file("pub.pem"), "-signature",
                     dir.file("sig"), dir.file("msg")})
                .find("Verified OK"),
            std::string::npos);

  // Another message does not verify under this signature.
  WriteBytes(dir.file("msg"), ToBytes("another body"));
  // The refusal is the expected outcome, so the exit status is examined instead of the output.
  auto other = thkq::test::Run({"openssl", "dgst", "-sha256", "-verify", dir.file("pub.pem"), "-signature",
                    dir.file("sig"), dir.file("msg")});
  EXPECT_NE(other.status, 0);
}

TEST_F(SignTest, RawTransformMatchesTheSignature) {
  // PKCS#1 type-1 block of the DigestInfo through CKM_RSA_X_509 gives the
  // same bytes as CKM_RSA_PKCS over the DigestInfo.
  const Bytes info = Sha256DigestInfo(ToBytes("raw"));
  CK_RV rv;
  Bytes sig = SignPkcs1(session(), key_, info, &rv);
  ASSERT_EQ(rv, CKR_OK);
  // The block is as long as the modulus and reads 00 01 FF..FF 00 DigestInfo. With a 256-byte
  // signature and a 51-byte DigestInfo the separator lands at index 256 - 51 - 1 = 204 and the
  // DigestInfo fills 205 to 255.
  Bytes block(sig.size(), 0xff);
  block[0] = 0x00;
  block[1] = 0x01;
  block[block.size() - info.size() - 1] = 0x00;
  std::copy(info.begin(), info.end(), block.end() - info.size());
  CK_MECHANISM mech = {CKM_RSA_X_509, nullptr, 0};
  // Raw RSA decryption is the same private-key exponentiation as signing and strips no padding, so
  // the hand-built block must come out as the signature.
  ASSERT_EQ(C_DecryptInit(session(), &mech, key_, 0), CKR_OK);
  Bytes out(block.size());
  CK_ULONG len = out.size();
  ASSERT_EQ(C_Decrypt(session(), block.data(), block.size(), out.data(), &len, 0), CKR_OK);
  out.resize(len);
  EXPECT_EQ(ToHex(out), ToHex(sig));
}

TEST_F(SignTest, ShortBufferReportsTheLengthNeeded) {
  const Bytes info = Sha256DigestInfo(ToBytes("short"));
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(C_SignInit(session(), &mech, key_, 0), CKR_OK);
  // Sixteen bytes cannot hold the signature, and C_Sign must then put the needed size in len.
  Bytes sig(16);
  CK_ULONG len = sig.size();
  EXPECT_EQ(C_Sign(session(), const_cast<CK_BYTE_PTR>(info.data()), info.size(), sig.data(), &len,
                   0),
            CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 256u);
}

}  // namespace
}  // namespace thkq::test
