// Public keys are decoded once per distinct encoding and shared: more keys
// than the cache holds, taken twice over, each verify its own signature and
// no other, and a key object outlives another made from the same bytes.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "tests/cryptokit/kittest.h"

using namespace kittest;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct Signer {
  Pkey key;
  Bytes spki, sig;
};

const Bytes kData = Out("signed by one of many keys");

Signer MakeSigner() {
  Signer s;
  s.key.reset(EVP_EC_gen("P-256"));
  EXPECT_TRUE(s.key);
  unsigned char *der = nullptr;
  int n = i2d_PUBKEY(s.key.get(), &der);
  EXPECT_GT(n, 0);
  s.spki.assign(der, der + n);
  OPENSSL_free(der);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, s.key.get()), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &len, kData.data(), kData.size()), 1);
  s.sig.resize(len);
  EXPECT_EQ(EVP_DigestSign(ctx, s.sig.data(), &len, kData.data(), kData.size()), 1);
  s.sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return s;
}

int VerifyWith(const Bytes &spki, const Bytes &sig) {
  KeyObj pub;
  if (int s = SetKeyItem(pub, KI_ECPublicBER, spki)) return s;
  AlgObj a;
  EXPECT_EQ(B_SetAlgorithmInfo(a, AI_EC_DSAWithDigestSHA256, nullptr), 0);
  return Verify(a, pub, kData, sig);
}

TEST(PublicKeys, ManyMoreKeysThanKeptEachVerifyOnlyTheirOwn) {
  constexpr int kKeys = 150;  // more than twice what is kept
  std::vector<Signer> signers;
  for (int i = 0; i < kKeys; ++i) signers.push_back(MakeSigner());
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kKeys; ++i) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << " key " << i);
      EXPECT_EQ(VerifyWith(signers[i].spki, signers[i].sig), 0);
      EXPECT_EQ(VerifyWith(signers[(i + 1) % kKeys].spki, signers[i].sig), BE_SIGNATURE);
    }
  }
}

TEST(PublicKeys, KeyObjectsOfTheSameBytesAreIndependent) {
  Signer s = MakeSigner();
  auto first = std::make_unique<KeyObj>();
  KeyObj second;
  ASSERT_EQ(SetKeyItem(*first, KI_ECPublicBER, s.spki), 0);
  ASSERT_EQ(SetKeyItem(second, KI_ECPublicBER, s.spki), 0);
  first.reset();
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_EC_DSAWithDigestSHA256, nullptr), 0);
  EXPECT_EQ(Verify(a, second, kData, s.sig), 0);
  EXPECT_EQ(GetKeyItem(second, KI_ECPublicBER), s.spki);
}

TEST(PublicKeys, AKeyOfAnotherTypeUnderTheSameBytesIsRefused) {
  // The same encoding asked for as RSA after it was decoded as EC.
  Signer s = MakeSigner();
  EXPECT_EQ(VerifyWith(s.spki, s.sig), 0);
  KeyObj rsa;
  EXPECT_NE(SetKeyItem(rsa, KI_RSAPublicBER, s.spki), 0);
}

}  // namespace
