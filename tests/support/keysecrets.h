// A private key's secrets as libcrypto reads them: its private values, and
// the key a password-protected package's password derives (from the
// package's own parameters). What must never stay in freed memory.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "tests/support/secretsearch.h"
#include "tests/support/testsupport.h"

namespace thkq::test {

// The private values as numbers (most significant byte first): an RSA key's
// d, p, q, d mod (p-1), d mod (q-1) and q^-1 mod p; another key's private
// value.
inline std::vector<Secret> PrivateValues(EVP_PKEY *key) {
  static const char *const rsa[] = {OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                                    OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  static const char *const other[] = {OSSL_PKEY_PARAM_PRIV_KEY};
  std::vector<const char *> params(std::begin(other), std::end(other));
  if (EVP_PKEY_is_a(key, "RSA")) params.assign(std::begin(rsa), std::end(rsa));
  std::vector<Secret> out;
  for (const char *param : params) {
    BIGNUM *b = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, param, &b), 1) << param;
    if (!b) continue;
    Bytes value(static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, value.data());
    BN_clear_free(b);
    out.push_back({param, std::move(value), true});
  }
  return out;
}

// An EncryptedPrivateKeyInfo's key: PBKDF2 with HMAC-SHA256 and a 24-byte
// key (PBES2 with DES-EDE3), or PBKDF1 with MD5 (PBES1: the DES or RC2 key,
// 8 bytes; the IV follows it).
inline Bytes PbeDerivedKey(const Bytes &package, const std::string &password) {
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
      key.assign(h, h + 8);
    }
    PBEPARAM_free(pbe);
  }
  X509_SIG_free(sig);
  return key;
}

}  // namespace thkq::test
