// Browser key requests against `openssl spkac`: its blocks verify and give
// their public key and digest; a changed challenge or bit fails with the
// signature check's code and a log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/base64.h"
#include "common/ormslog.h"
#include "tests/requests/reqtest.h"
#include "tests/support/logcapture.h"
#include "toolkit/requests/netpubky.h"

using namespace reqtest;
using thkq::test::LogCapture;
using thkq::test::Openssl;
using thkq::test::TempDir;

namespace {

// The Base64 of an `openssl spkac` line.
std::string SpkacText(const std::string &out) {
  // The cut is at the first equals sign, so Base64 padding at the end of the text stays. With no
  // equals sign, find gives npos, npos + 1 wraps to 0 and the whole output is kept.
  std::string text = out.substr(out.find('=') + 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string Base64(const Bytes &der) {
  char *text = nullptr;
  EXPECT_EQ(Base64StringAlloc(&text, der.data(), static_cast<unsigned>(der.size())), 0);
  // A failed encode may leave the pointer null, and a std::string must not be built from null.
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

Bytes Unbase64(const std::string &text) {
  ITEM out = {nullptr, 0};
  EXPECT_EQ(UnBase64Alloc(&out, text.c_str(), static_cast<unsigned>(text.size())), 0);
  return Take(&out);
}

// Returns the decoder's status unchanged and fills key and digest only on success; either may be
// null. Each failing call also checks that no key block was handed out, so tests that expect an
// error need not repeat that.
int Decompose(const std::string &text, Bytes *key = nullptr, Bytes *digest = nullptr) {
  ITEM out = {nullptr, 0};
  unsigned char d[64];
  unsigned int dLen = 0;
  int status = DecomposeNetscapeBase64PublicKeyBlockAlloc(&out, d, &dLen, text.c_str(), nullptr,
                                                          nullptr);
  if (status) {
    EXPECT_EQ(out.data, nullptr) << "no block on failure";
    return status;
  }
  Bytes k = Take(&out);
  if (key) *key = k;
  if (digest) *digest = Bytes(d, d + dLen);
  return 0;
}

TEST(NetscapeKeyRequest, OpensslSpkacBlocksGiveTheirKeyAndDigest) {
  const struct {
    const char *what;
    std::string text;
    const char *key;
    const EVP_MD *md;
  } kCases[] = {
      {"fixture (MD5)", SpkacText(thkq::test::ReadFile(FixturePath("spkac.txt"))),
       "rsa2048", EVP_md5()},
      {"RSA SHA-256",
       SpkacText(Openssl({"spkac", "-key", FixturePath("rsa2048.key.pem"), "-digest", "sha256",
                          "-challenge", "browser"})),
       "rsa2048", EVP_sha256()},
      {"EC P-256 SHA-256, empty challenge",
       SpkacText(Openssl({"spkac", "-key", FixturePath("ec-p256.key.pem"), "-digest", "sha256",
                          "-challenge", ""})),
       "ec-p256", EVP_sha256()},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes key, digest;
    ASSERT_EQ(Decompose(c.text, &key, &digest), 0);
    EVP_PKEY *pkey = FixtureKey(c.key);
    EXPECT_EQ(ToHex(key), ToHex(PublicDer(pkey)));
    EVP_PKEY_free(pkey);
    Bytes der = Unbase64(c.text);
    // The expected digest is taken over the first child of the outer SEQUENCE, the signed key and
    // challenge, and not over the whole block.
    EXPECT_EQ(ToHex(digest), ToHex(Digest(c.md, Children(der)[0])));
  }
}

TEST(NetscapeKeyRequest, ChangedChallengeOrBitFailsWithALogLine) {
  const Bytes der = Fixture("spkac.der");
  const std::string challenge = "fixture-spkac";
  auto at = std::search(der.begin(), der.end(), challenge.begin(), challenge.end());
  ASSERT_NE(at, der.end());
  Bytes otherChallenge = der, otherBit = der, otherKey = der;
  // Replaces 'f' with 'F', so every length stays right and the block still parses; only the
  // signature can give the change away.
  otherChallenge[at - der.begin()] = 'F';
  // The signature BIT STRING comes last in the block, so this flips a bit of the signature itself.
  otherBit[der.size() - 1] ^= 0x01;
  otherKey[40] ^= 0x10;  // inside the modulus
  for (const Bytes *bad : {&otherChallenge, &otherBit, &otherKey}) {
    // A new capture for each case keeps the text of one failure from satisfying the checks of the
    // next.
    LogCapture log(ORMS_LOG_DEBUG);
    EXPECT_EQ(Decompose(Base64(*bad)), TK_SIGNATURE_NOT_VERIFIED);
    std::string text = log.Text();
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(text.rfind("DEBUG ", 0), 0u) << text;
    EXPECT_NE(text.find("netpubky.cpp("), std::string::npos) << text;
    EXPECT_NE(text.find("DecomposeNetscapeBase64PublicKeyBlockAlloc returns 0x101 - "),
              std::string::npos)
        << text;
  }
}

TEST(NetscapeKeyRequest, SignatureCoversThePartAsReceived) {
  EVP_PKEY *key = FixtureKey("rsa2048");
  Bytes pkac = Tlv(0x30, Cat({PublicDer(key), Tlv(0x16, thkq::test::ToBytes("ber"))}));
  // The same contents with an indefinite outer length: 30 80 opens it and two zero bytes close it.
  Bytes ber = Cat({Bytes{0x30, 0x80}, ContentsOf(pkac), Bytes{0x00, 0x00}});
  Bytes sha256rsa = thkq::test::FromHex("300D06092A864886F70D01010B0500");
  // What is sent and what is signed are passed apart, so a block can carry one encoding and a
  // signature over the other.
  auto block = [&](const Bytes &sent, const Bytes &signedBytes) {
    return Base64(Tlv(0x30, Cat({sent, sha256rsa,
                                 Tlv(0x03, Cat({Bytes{0x00}, Sign(key, signedBytes)}))})));
  };
  Bytes spki;
  EXPECT_EQ(Decompose(block(ber, ber), &spki), 0) << "signed over the BER it sends";
  EXPECT_EQ(ToHex(spki), ToHex(PublicDer(key)));
  // Fails because the signature is over the DER form while the BER form was sent. A decoder that
  // re-encoded before checking would wrongly accept it.
  EXPECT_EQ(Decompose(block(ber, pkac)), TK_SIGNATURE_NOT_VERIFIED);
  EXPECT_EQ(Decompose(block(pkac, pkac)), 0);
  EVP_PKEY_free(key);
}

TEST(NetscapeKeyRequest, BadInput) {
  ITEM out = {nullptr, 0};
  EXPECT_EQ(DecomposeNetscapeBase64PublicKeyBlockAlloc(&out, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr),
            TK_IO_FAILURE);
  EXPECT_EQ(Decompose("MII*notbase64"), RT_BAD_BASE64);
  Bytes der = Fixture("spkac.der");
  // With seven bytes cut off, the outer length promises more than is there, which is reported as
  // short input and not as a bad signature.
  EXPECT_EQ(Decompose(Base64(Bytes(der.begin(), der.end() - 7))), TK_KIT_INPUT_SHORT);
  EXPECT_EQ(Decompose(Base64(Fixture("req-rsa.der"))), TK_BAD_ENCODING) << "a PKCS#10 request";
  EXPECT_EQ(Decompose(""), TK_KIT_INPUT_SHORT);
}

TEST(GetKeySize, ModulusBytesOrTheKitsCodeLogged) {
  Bytes rsa = Fixture("rsa2048.pub.der"), ec = Fixture("ec-p256.pub.der");
  ITEM r = Item(rsa), e = Item(ec);
  unsigned int len = 0;
  EXPECT_EQ(GetKeySize(&len, &r), 0);
  // A 2048-bit modulus takes 2048 / 8 = 256 bytes.
  EXPECT_EQ(len, 256u);
  // The length pointer may be null; the call still succeeds.
  EXPECT_EQ(GetKeySize(nullptr, &r), 0);
  LogCapture log(ORMS_LOG_DEBUG);
  // An EC key has no RSA modulus to measure. The exact code is left open, and only its range and
  // the log line are checked.
  EXPECT_GE(GetKeySize(&len, &e), 512);
  EXPECT_NE(log.Text().find("GetKeySize: B_SetKeyInfo returned status 0x"), std::string::npos);
}

}  // namespace
