// Public keys are decoded once per distinct encoding and shared: more keys
// than the cache holds, taken twice over, each verify its own signature and
// no other, and a key object outlives another made from the same bytes.
// Keys used again stay kept however many keys are seen once.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "platform/cryptokit/keycaches.h"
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

namespace {

// A SubjectPublicKeyInfo of an RSA key with a made-up odd modulus of 1024
// bits: a request key seen once (the cache does not care whether the
// modulus has factors).
Bytes OneShotRsaSpki(unsigned seed) {
  Bytes n(128);
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<unsigned char>(i * 31 + 7);
  n[0] = 0xC5;
  for (int i = 0; i < 4; ++i) n[1 + i] = static_cast<unsigned char>(seed >> (8 * i));  // its own
  n.back() |= 1;
  n.insert(n.begin(), 0);
  using thkq::test::Tlv;
  const Bytes algId = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                       0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  Bytes key = Tlv(0x30, [&] {
    Bytes ints = Tlv(0x02, n);
    const Bytes e = Tlv(0x02, {0x01, 0x00, 0x01});
    ints.insert(ints.end(), e.begin(), e.end());
    return ints;
  }());
  key.insert(key.begin(), 0x00);
  Bytes body = algId;
  const Bytes bits = Tlv(0x03, key);
  body.insert(body.end(), bits.begin(), bits.end());
  return Tlv(0x30, body);
}

// The SubjectPublicKeyInfo of a fixture certificate, as it stands in it.
Bytes CertificateSpki(const std::string &fixture) {
  const Bytes cert = thkq::test::ReadBytes(thkq::test::FixturePath(fixture));
  const unsigned char *p = cert.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  EXPECT_TRUE(x) << fixture;
  unsigned char *der = nullptr;
  const int n = x ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &der) : 0;
  Bytes out(der, der + std::max(n, 0));
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

bool SetRsa(const Bytes &spki) {
  KeyObj k;
  return SetKeyItem(k, KI_RSAPublicBER, spki) == 0;
}

TEST(PublicKeys, OneShotKeysNeverPushOutTheKeysUsedOnEveryMessage) {
  // The RA's own keys, its administrator's, its CA's and root's: used on
  // every message, so seen twice before the stream of request keys starts.
  std::vector<Bytes> own;
  for (const char *cert : {"ra.cert.der", "admin.cert.der", "ca.cert.der", "root.cert.der"})
    own.push_back(CertificateSpki(cert));
  for (int use = 0; use < 2; ++use)
    for (const Bytes &spki : own) ASSERT_TRUE(SetRsa(spki));
  // Far more one-shot request keys than the cache holds.
  constexpr unsigned kOneShot = 300;
  std::vector<Bytes> requests;
  for (unsigned i = 0; i < kOneShot; ++i) {
    requests.push_back(OneShotRsaSpki(i));
    ASSERT_TRUE(SetRsa(requests.back())) << i;
  }
  for (const Bytes &spki : own) EXPECT_TRUE(kit::PublicKeyIsCached(spki));
  // The stream itself is not all kept: the earliest went, the latest is there.
  EXPECT_FALSE(kit::PublicKeyIsCached(requests.front()));
  EXPECT_TRUE(kit::PublicKeyIsCached(requests.back()));
  // A request key used again joins the keys kept for good.
  ASSERT_TRUE(SetRsa(requests.back()));
  for (unsigned i = 0; i < kOneShot; ++i) ASSERT_TRUE(SetRsa(OneShotRsaSpki(kOneShot + i)));
  EXPECT_TRUE(kit::PublicKeyIsCached(requests.back()));
  for (const Bytes &spki : own) EXPECT_TRUE(kit::PublicKeyIsCached(spki));
}

TEST(PublicKeys, ClearingTheCacheLeavesLiveKeyObjectsWorking) {
  Signer s = MakeSigner();
  KeyObj live;
  ASSERT_EQ(SetKeyItem(live, KI_ECPublicBER, s.spki), 0);
  const Bytes rsa = CertificateSpki("ca.cert.der");
  ASSERT_TRUE(SetRsa(rsa));
  ASSERT_TRUE(kit::PublicKeyIsCached(s.spki));
  kit::ClearPublicKeyCache();
  EXPECT_FALSE(kit::PublicKeyIsCached(s.spki));
  EXPECT_FALSE(kit::PublicKeyIsCached(rsa));
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_EC_DSAWithDigestSHA256, nullptr), 0);
  EXPECT_EQ(Verify(a, live, kData, s.sig), 0);
  // Read again afresh, and kept again.
  EXPECT_EQ(VerifyWith(s.spki, s.sig), 0);
  EXPECT_TRUE(kit::PublicKeyIsCached(s.spki));
}

}  // namespace
