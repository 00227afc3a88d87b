// No key bytes in freed memory: every block released through T_free (or left
// behind by T_realloc) while keys are imported, exported, checked and
// password-protected is kept as it stood at that moment and searched for the
// private key's components (in both byte orders), the password, the key a
// PBE derived from it and unwrapped content keys. The cleansing allocator's
// vectors are released through T_free too, so their buffers are searched as
// well. The secrets come from libcrypto (the keys' components, PBKDF1/PBKDF2
// of the package's salt).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/cleansing.h"
#include "common/tmem.h"
#include "tests/support/keysecrets.h"
#include "tests/support/releasedblocks.h"
#include "tests/toolkit/tkcrypto.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"

using namespace tkcrypto;
using kittest::GetKeyItem;
using kittest::SetKeyItem;
using thkq::test::ExpectNoneFreed;
using thkq::test::FixturePath;
using thkq::test::PbeDerivedKey;
using thkq::test::ReleasedBlocks;
using thkq::test::Secret;

namespace {

struct PrivateKey {
  EVP_PKEY *pkey = nullptr;
  Bytes pkcs8, spki;
  std::vector<Secret> secrets;  // every private value
  explicit PrivateKey(const std::string &fixture) {
    FILE *f = std::fopen(FixturePath(fixture + ".key.pem").c_str(), "r");
    EXPECT_NE(f, nullptr) << fixture;
    if (!f) return;
    pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EXPECT_NE(pkey, nullptr) << fixture;
    if (!pkey) return;
    PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(pkey);
    unsigned char *der = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    pkcs8.assign(der, der + std::max(n, 0));
    OPENSSL_clear_free(der, static_cast<std::size_t>(std::max(n, 0)));
    PKCS8_PRIV_KEY_INFO_free(p8);
    spki = Fixture(fixture + ".pub.der");
    secrets = thkq::test::PrivateValues(pkey);
    for (Secret &s : secrets) s.name = fixture + " " + s.name;
  }
  ~PrivateKey() { EVP_PKEY_free(pkey); }
};

// The spy itself: a block freed with key bytes in it is found, in either
// byte order; one of the cleansing allocator's is released through T_free,
// wiped.
TEST(KeyWipe, SpyFindsAnUnwipedBlock) {
  PrivateKey key("rsa2048");
  ASSERT_EQ(key.secrets.size(), 6u);
  const std::vector<Secret> d = {key.secrets[0]};
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    Bytes image = d[0].bytes;
    if (reversed) std::reverse(image.begin(), image.end());
    ReleasedBlocks blocks;
    POINTER p = T_malloc(static_cast<unsigned int>(image.size() + 40));
    std::memcpy(p + 20, image.data(), image.size());
    T_free(p);
    {
      thkq::SecureBytes wiped(image.begin(), image.end());
      wiped.resize(4096);  // grows: the old block goes too
    }
    EXPECT_EQ(blocks.Count(), 3u);
    const std::string order = reversed ? ", least significant byte first," : "";
    // d's length is the minted key's (255 bytes about once in 256 keys).
    EXPECT_EQ(blocks.Holding(d),
              std::vector<std::string>{"rsa2048 d" + order + " in block 0 (" +
                                       std::to_string(image.size() + 40) + " bytes)"});
  }
}

// Import (PKCS #8, the bare PKCS #1 form, the OIW DSA form the kit rewraps),
// export in every private form, key-pair checks and object teardown.
TEST(KeyWipe, PrivateKeyImportExportAndChecksFreeNoKeyBytes) {
  struct Case {
    const char *fixture;
    B_INFO_TYPE privateForm;
    B_INFO_TYPE otherForm;  // exported, then imported again
    B_INFO_TYPE publicForm;
    int (*check)(B_KEY_OBJ, B_KEY_OBJ, ERROR_CTX *);
  } cases[] = {
      {"rsa2048", KI_PKCS_RSAPrivateBER, KI_PKCS_RSAPrivateBER, KI_RSAPublicBER, VerifyRSAKeypair},
      {"dsa1024", KI_DSAPrivateX957BER, KI_DSAPrivateBER, KI_DSAPublicX957BER, VerifyDSAKeypair},
      {"ec-p256", KI_ECPrivateBER, KI_ECPrivateBER, KI_ECPublicBER, VerifyECKeypair},
      {"ec-p384", KI_ECPrivateBER, KI_ECPrivateBER, KI_ECPublicBER, VerifyECKeypair},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    PrivateKey key(c.fixture);
    ASSERT_FALSE(key.pkcs8.empty());
    ASSERT_FALSE(key.secrets.empty());
    ReleasedBlocks blocks;
    {
      KeyObj priv, pub, again;
      ASSERT_EQ(SetKeyItem(priv, c.privateForm, key.pkcs8), 0);
      ASSERT_EQ(SetKeyItem(pub, c.publicForm, key.spki), 0);
      EXPECT_EQ(GetKeyItem(priv, c.privateForm), key.pkcs8);
      Bytes other = GetKeyItem(priv, c.otherForm);
      ASSERT_FALSE(other.empty());
      ASSERT_EQ(SetKeyItem(again, c.otherForm, other), 0);
      EXPECT_EQ(GetKeyItem(again, c.privateForm), key.pkcs8);
      EXPECT_EQ(c.check(priv, pub, nullptr), 0);
      EXPECT_EQ(c.check(again, pub, nullptr), 0);
      if (EVP_PKEY_is_a(key.pkey, "RSA")) {
        // The bare PKCS #1 form.
        unsigned char *der = nullptr;
        int n = i2d_PrivateKey(key.pkey, &der);
        Bytes pkcs1(der, der + std::max(n, 0));
        OPENSSL_clear_free(der, static_cast<std::size_t>(std::max(n, 0)));
        KeyObj bare;
        ASSERT_EQ(SetKeyItem(bare, KI_PKCS_RSAPrivateBER, pkcs1), 0);
        EXPECT_EQ(GetKeyItem(bare, KI_PKCS_RSAPrivateBER), key.pkcs8);
      }
    }
    // The kit's buffers that held the PKCS #8 went through the hook.
    EXPECT_GE(blocks.Largest(), key.pkcs8.size());
    ExpectNoneFreed(blocks, key.secrets);
  }
}

// A content key unwrapped with the private key leaves no copy behind.
TEST(KeyWipe, UnwrappedContentKeyIsNotFreedUnwiped) {
  PrivateKey key("rsa2048");
  Bytes cek(24);
  ASSERT_EQ(RAND_bytes(cek.data(), static_cast<int>(cek.size())), 1);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.pkey, nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
  std::size_t len = 0;
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, nullptr, &len, cek.data(), cek.size()), 1);
  Bytes wrapped(len);
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, wrapped.data(), &len, cek.data(), cek.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  wrapped.resize(len);

  std::vector<Secret> patterns = key.secrets;
  patterns.push_back({"content key", cek});
  ReleasedBlocks blocks;
  {
    KeyObj priv;
    AlgObj rsa;
    ASSERT_EQ(SetKeyItem(priv, KI_PKCS_RSAPrivateBER, key.pkcs8), 0);
    ASSERT_EQ(B_SetAlgorithmInfo(rsa, AI_PKCS_RSAPrivate, nullptr), 0);
    Bytes out;
    ASSERT_EQ(kittest::Crypt(rsa, priv, false, wrapped, &out), 0);
    EXPECT_EQ(out, cek);
    std::fill(out.begin(), out.end(), 0);
  }
  EXPECT_GT(blocks.Count(), 0u);
  ExpectNoneFreed(blocks, patterns);
}

// A private key protected with a password and opened again: neither the
// key, nor the password, nor the key derived from it stays in freed memory.
TEST(KeyWipe, PasswordPackagesFreeNoKeyPasswordOrDerivedKeyBytes) {
  PrivateKey key("rsa2048");
  ASSERT_FALSE(key.pkcs8.empty());
  const std::string password = "wipe-me: 7Qz!passphrase";
  const UINT4 types[] = {PBE_MD5_DES, RC2TypeBits(64) | PBE_MD5_RC2, PBE_PKCS5_V2_SHA256_3DES};
  for (UINT4 type : types) {
    SCOPED_TRACE(type);
    Bytes package(key.pkcs8.size() + 512), opened(key.pkcs8.size() + 512);
    unsigned packageLen = 0, openedLen = 0;
    const auto *pw = reinterpret_cast<const unsigned char *>(password.data());
    const auto pwLen = static_cast<unsigned>(password.size());
    ReleasedBlocks blocks;
    ASSERT_EQ(PasswordProtect(package.data(), &packageLen, static_cast<unsigned>(package.size()),
                              key.pkcs8.data(), static_cast<unsigned>(key.pkcs8.size()), pw, pwLen, type,
                              nullptr, nullptr),
              0);
    package.resize(packageLen);
    ASSERT_EQ(PasswordUnprotect(opened.data(), &openedLen, static_cast<unsigned>(opened.size()),
                                package.data(), packageLen, pw, pwLen, nullptr, nullptr),
              0);
    opened.resize(openedLen);
    EXPECT_EQ(opened, key.pkcs8);
    std::vector<Secret> patterns = key.secrets;
    patterns.push_back({"password", Bytes(password.begin(), password.end())});
    patterns.push_back({"derived key", PbeDerivedKey(package, password)});
    ASSERT_FALSE(patterns.back().bytes.empty());
    EXPECT_GE(blocks.Largest(), key.pkcs8.size());
    ExpectNoneFreed(blocks, patterns);
  }
}

}  // namespace
