// No key bytes in freed memory: every block released through T_free (or left
// behind by T_realloc) while keys are imported, exported, checked and
// password-protected is kept as it stood at that moment and searched for the
// private key's components, the password, the key a PBE derived from it and
// unwrapped content keys. The cleansing allocator's vectors are released
// through T_free too, so their buffers are searched as well. The patterns come
// from libcrypto (the keys' components, PBKDF1/PBKDF2 of the package's salt).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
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
#include "tests/support/releasedblocks.h"
#include "tests/toolkit/tkcrypto.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"

using namespace tkcrypto;
using kittest::GetKeyItem;
using kittest::SetKeyItem;
using thkq::test::BytePattern;
using thkq::test::ExpectNoneFreed;
using thkq::test::FixturePath;
using thkq::test::ReleasedBlocks;

namespace {

// 16-byte windows (start, middle, end) of a secret value: any of them found
// in freed memory is a leak.
void AddWindows(std::vector<BytePattern> *out, const std::string &name, const Bytes &value) {
  if (value.size() < 16) {
    out->push_back({name, value});
    return;
  }
  for (std::size_t at : {std::size_t{0}, (value.size() - 16) / 2, value.size() - 16}) {
    out->push_back({name + "[" + std::to_string(at) + "]", Bytes(value.begin() + at, value.begin() + at + 16)});
  }
}

struct PrivateKey {
  EVP_PKEY *pkey = nullptr;
  Bytes pkcs8, spki;
  std::vector<BytePattern> secrets;  // windows of every private component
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
    const char *rsa[] = {OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                         OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                         OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    const char *other[] = {OSSL_PKEY_PARAM_PRIV_KEY};
    bool isRsa = EVP_PKEY_is_a(pkey, "RSA");
    for (const char *param : isRsa ? std::vector<const char *>(std::begin(rsa), std::end(rsa))
                                   : std::vector<const char *>(std::begin(other), std::end(other))) {
      BIGNUM *b = nullptr;
      EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, param, &b), 1) << param;
      Bytes value(static_cast<std::size_t>(BN_num_bytes(b)));
      BN_bn2bin(b, value.data());
      BN_clear_free(b);
      AddWindows(&secrets, fixture + " " + param, value);
    }
  }
  ~PrivateKey() { EVP_PKEY_free(pkey); }
};

// The key a PBE package's password derives, from the package's own
// parameters: PBKDF2 (PBES2, HMAC-SHA256) or PBKDF1 with MD5 (PBES1).
Bytes DerivedKey(const Bytes &package, const std::string &password) {
  const unsigned char *p = package.data();
  X509_SIG *sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(package.size()));
  EXPECT_NE(sig, nullptr);
  if (!sig) return {};
  const X509_ALGOR *alg = nullptr;
  const ASN1_OCTET_STRING *data = nullptr;
  X509_SIG_get0(sig, &alg, &data);
  Bytes key;
  if (OBJ_obj2nid(alg->algorithm) == NID_pbes2) {
    auto *pbe2 = static_cast<PBE2PARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
    auto *kdf = pbe2 ? static_cast<PBKDF2PARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM),
                                                                             pbe2->keyfunc->parameter))
                     : nullptr;
    EXPECT_NE(kdf, nullptr);
    if (kdf) {
      const ASN1_OCTET_STRING *salt = kdf->salt->value.octet_string;
      key.resize(24);
      EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt->data, salt->length,
                                  static_cast<int>(ASN1_INTEGER_get(kdf->iter)), EVP_sha256(), 24, key.data()),
                1);
    }
    PBKDF2PARAM_free(kdf);
    PBE2PARAM_free(pbe2);
  } else {
    auto *pbe = static_cast<PBEPARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter));
    EXPECT_NE(pbe, nullptr);
    if (pbe) {
      Bytes t(password.begin(), password.end());
      t.insert(t.end(), pbe->salt->data, pbe->salt->data + pbe->salt->length);
      unsigned char h[EVP_MAX_MD_SIZE];
      unsigned n = 0;
      EVP_Digest(t.data(), t.size(), h, &n, EVP_md5(), nullptr);
      for (long i = 1; i < ASN1_INTEGER_get(pbe->iter); ++i) EVP_Digest(h, n, h, &n, EVP_md5(), nullptr);
      key.assign(h, h + 8);  // the DES or RC2 key; the IV follows
    }
    PBEPARAM_free(pbe);
  }
  X509_SIG_free(sig);
  return key;
}

// The spy itself: a block freed with key bytes in it is found; one of the
// cleansing allocator's is released through T_free, wiped.
TEST(KeyWipe, SpyFindsAnUnwipedBlock) {
  const BytePattern secret{"secret", Bytes(24, 0xC3)};
  ReleasedBlocks blocks;
  POINTER p = T_malloc(64);
  std::memcpy(p + 20, secret.bytes.data(), secret.bytes.size());
  T_free(p);
  {
    thkq::SecureBytes wiped(secret.bytes.begin(), secret.bytes.end());
    wiped.resize(4096);  // grows: the old block goes too
  }
  EXPECT_EQ(blocks.Count(), 3u);
  ASSERT_EQ(blocks.Holding({secret}).size(), 1u);
  EXPECT_EQ(blocks.Holding({secret})[0], "secret in block 0 (64 bytes)");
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

  std::vector<BytePattern> patterns = key.secrets;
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
    std::vector<BytePattern> patterns = key.secrets;
    patterns.push_back({"password", Bytes(password.begin(), password.end())});
    patterns.push_back({"derived key", DerivedKey(package, password)});
    ASSERT_FALSE(patterns.back().bytes.empty());
    EXPECT_GE(blocks.Largest(), key.pkcs8.size());
    ExpectNoneFreed(blocks, patterns);
  }
}

}  // namespace
