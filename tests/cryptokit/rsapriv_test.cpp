// RSA private keys in each form the kit takes: two-prime keys are built
// from their parsed parts, anything else (more primes) still goes through
// OpenSSL's decoder. Each key signs byte for byte as libcrypto does with
// the same key, and exports the PKCS #8 libcrypto writes. A key read again
// from the same bytes is the one kept from before.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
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

const Bytes kData = Out("signed with a key read from its parts");

Pkey FixtureKey(const std::string &name) {
  FILE *f = std::fopen(thkq::test::FixturePath(name + ".key.pem").c_str(), "r");
  EVP_PKEY *k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  return Pkey(k);
}

Pkey ThreePrimeKey() {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY *k = nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1 &&
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx, 3) == 1)
    EVP_PKEY_keygen(ctx, &k);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(k);
}

Bytes Pkcs8Of(EVP_PKEY *k) {
  PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(k);
  unsigned char *der = nullptr;
  int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8, &der) : 0;
  Bytes out(der, der + std::max(n, 0));
  OPENSSL_clear_free(der, static_cast<std::size_t>(std::max(n, 0)));
  PKCS8_PRIV_KEY_INFO_free(p8);
  return out;
}

// What one of libcrypto's i2d functions writes for the key, wiped when
// freed (it may be private).
Bytes DerOf(int (*i2d)(const EVP_PKEY *, unsigned char **), EVP_PKEY *k) {
  unsigned char *der = nullptr;
  int n = i2d(k, &der);
  Bytes out(der, der + std::max(n, 0));
  OPENSSL_clear_free(der, static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// The bare RSAPrivateKey (PKCS #1).
Bytes Pkcs1Of(EVP_PKEY *k) { return DerOf(i2d_PrivateKey, k); }

// A DER SEQUENCE with more contents appended (short or two-octet lengths).
Bytes Append(const Bytes &sequence, const Bytes &more) {
  std::size_t head = sequence[1] < 0x80 ? 2 : 2 + (sequence[1] & 0x7F);
  Bytes body(sequence.begin() + static_cast<long>(head), sequence.end());
  body.insert(body.end(), more.begin(), more.end());
  Bytes out(4 + body.size());
  out[0] = 0x30;
  out[1] = 0x82;
  out[2] = static_cast<std::uint8_t>(body.size() >> 8);
  out[3] = static_cast<std::uint8_t>(body.size());
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

Bytes LibcryptoSignature(EVP_PKEY *k) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  Bytes sig;
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, k) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, kData.data(), kData.size()) == 1) {
    sig.resize(len);
    if (EVP_DigestSign(ctx, sig.data(), &len, kData.data(), kData.size()) != 1) sig.clear();
  }
  EVP_MD_CTX_free(ctx);
  return sig;
}

TEST(RsaPrivateKeys, EachFormSignsAsLibcryptoDoes) {
  Pkey two = FixtureKey("rsa2048"), three = ThreePrimeKey();
  ASSERT_TRUE(two);
  ASSERT_TRUE(three);
  const Bytes pkcs8 = Pkcs8Of(two.get());
  // attributes [0] IMPLICIT SET OF Attribute: one commonName "AB".
  const Bytes attributes = thkq::test::FromHex("A00D 300B 0603550403 3104 0C024142");
  const struct Case {
    const char *name;
    Bytes der;
    EVP_PKEY *key;
  } cases[] = {
      {"PrivateKeyInfo", pkcs8, two.get()},
      {"RSAPrivateKey", Pkcs1Of(two.get()), two.get()},
      {"PrivateKeyInfoWithAttributes", Append(pkcs8, attributes), two.get()},
      {"ThreePrimesThroughTheDecoder", Pkcs8Of(three.get()), three.get()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KeyObj k;
    ASSERT_EQ(SetKeyItem(k, KI_PKCS_RSAPrivateBER, c.der), 0);
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, AI_SHA256WithRSAEncryption, nullptr), 0);
    Bytes sig;
    ASSERT_EQ(Sign(a, k, kData, &sig), 0);
    EXPECT_EQ(Hex(sig), Hex(LibcryptoSignature(c.key)));
    EXPECT_EQ(Hex(GetKeyItem(k, KI_PKCS_RSAPrivateBER)), Hex(Pkcs8Of(c.key)));
  }
}

Bytes Bn(EVP_PKEY *k, const char *name) {
  BIGNUM *b = nullptr;
  if (!EVP_PKEY_get_bn_param(k, name, &b)) return {};
  Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  BN_free(b);
  return out;
}

Bytes SpkiOf(EVP_PKEY *k) { return DerOf(i2d_PUBKEY, k); }

// DER of one element with a short or two-octet length.
Bytes Tlv(std::uint8_t tag, const Bytes &body) {
  Bytes out{tag};
  if (body.size() >= 0x80) {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  }
  out.push_back(static_cast<std::uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An RSAPrivateKey whose modulus and public exponent carry two more zero
// octets in front than DER allows (the kit's reader takes them).
Bytes PaddedPkcs1Of(EVP_PKEY *k) {
  const char *names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                         OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  Bytes body = Tlv(0x02, Bytes{0});
  for (int i = 0; i < 8; ++i) {
    Bytes value = Bn(k, names[i]);
    value.insert(value.begin(), i < 2 ? 3 : 1, 0);
    const Bytes integer = Tlv(0x02, value);
    body.insert(body.end(), integer.begin(), integer.end());
  }
  return Tlv(0x30, body);
}

// A key's modulus, exponent and SubjectPublicKeyInfo as the kit hands them
// out are libcrypto's, for keys read from their parts (taken from the
// DER), through OpenSSL's decoder (asked of OpenSSL), and from a public key.
TEST(RsaPrivateKeys, PublicPartsAreLibcryptos) {
  Pkey two = FixtureKey("rsa2048"), three = ThreePrimeKey();
  ASSERT_TRUE(two);
  ASSERT_TRUE(three);
  const struct Case {
    const char *name;
    Bytes der;
    B_INFO_TYPE type;
    EVP_PKEY *key;
  } cases[] = {
      {"PrivateKeyInfo", Pkcs8Of(two.get()), KI_PKCS_RSAPrivateBER, two.get()},
      {"RSAPrivateKeyWithZeroOctetsInFront", PaddedPkcs1Of(two.get()), KI_PKCS_RSAPrivateBER,
       two.get()},
      {"ThreePrimesThroughTheDecoder", Pkcs8Of(three.get()), KI_PKCS_RSAPrivateBER, three.get()},
      {"SubjectPublicKeyInfo", SpkiOf(two.get()), KI_RSAPublicBER, two.get()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KeyObj k;
    ASSERT_EQ(SetKeyItem(k, c.type, c.der), 0);
    POINTER info = nullptr;
    ASSERT_EQ(B_GetKeyInfo(&info, k, KI_RSAPublic), 0);
    const auto *parts = reinterpret_cast<A_RSA_KEY *>(info);
    EXPECT_EQ(Hex(FromItem(&parts->modulus)), Hex(Bn(c.key, OSSL_PKEY_PARAM_RSA_N)));
    EXPECT_EQ(Hex(FromItem(&parts->exponent)), Hex(Bn(c.key, OSSL_PKEY_PARAM_RSA_E)));
    EXPECT_EQ(Hex(GetKeyItem(k, KI_RSAPublicBER)), Hex(SpkiOf(c.key)));
  }
}

TEST(RsaPrivateKeys, BrokenOnesAreRefused) {
  Pkey two = FixtureKey("rsa2048");
  ASSERT_TRUE(two);
  const Bytes pkcs8 = Pkcs8Of(two.get());
  Bytes truncated(pkcs8.begin(), pkcs8.end() - 1);
  Bytes trailing = pkcs8;
  trailing.push_back(0);
  const struct Case {
    const char *name;
    Bytes der;
    int status;
  } cases[] = {
      {"Truncated", truncated, BE_WRONG_ENCODING},
      {"ByteAfterTheEnd", trailing, BE_WRONG_ENCODING},
      {"NotAKey", thkq::test::FromHex("300602010002010A"), BE_WRONG_ENCODING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KeyObj k;
    EXPECT_EQ(SetKeyItem(k, KI_PKCS_RSAPrivateBER, c.der), c.status);
  }
}

// Every object of a key read from the same bytes signs as libcrypto does
// with it, outlives the others and the clearing of what is kept, and the
// bytes of another key never find it; more keys than are kept, in turn,
// each sign with their own.
TEST(RsaPrivateKeys, TheSameBytesReadAgainShareOneKey) {
  std::vector<Pkey> keys;
  for (const char *name : {"rsa2048", "ra", "admin", "ca", "root", "ee-valid"})
    keys.push_back(FixtureKey(name));
  for (const Pkey &k : keys) ASSERT_TRUE(k);
  auto signsAs = [](KeyObj &k, EVP_PKEY *key) {
    AlgObj a;
    EXPECT_EQ(B_SetAlgorithmInfo(a, AI_SHA256WithRSAEncryption, nullptr), 0);
    Bytes sig;
    EXPECT_EQ(Sign(a, k, kData, &sig), 0);
    EXPECT_EQ(Hex(sig), Hex(LibcryptoSignature(key)));
  };
  const Bytes der = Pkcs8Of(keys[0].get());
  auto first = std::make_unique<KeyObj>();
  KeyObj second, other;
  ASSERT_EQ(SetKeyItem(*first, KI_PKCS_RSAPrivateBER, der), 0);
  ASSERT_EQ(SetKeyItem(second, KI_PKCS_RSAPrivateBER, der), 0);
  ASSERT_EQ(SetKeyItem(other, KI_PKCS_RSAPrivateBER, Pkcs8Of(keys[1].get())), 0);
  signsAs(*first, keys[0].get());
  signsAs(other, keys[1].get());
  first.reset();
  signsAs(second, keys[0].get());
  kit::ClearPrivateKeyCache();
  signsAs(second, keys[0].get());
  for (int pass = 0; pass < 2; ++pass) {
    for (const Pkey &k : keys) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << " key " << (&k - keys.data()));
      KeyObj each;
      ASSERT_EQ(SetKeyItem(each, KI_PKCS_RSAPrivateBER, Pkcs8Of(k.get())), 0);
      signsAs(each, k.get());
      EXPECT_EQ(Hex(GetKeyItem(each, KI_PKCS_RSAPrivateBER)), Hex(Pkcs8Of(k.get())));
    }
  }
}

}  // namespace
