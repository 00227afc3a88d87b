// Helpers of the HSM signing tests, on libcrypto without x509v3.h (whose
// GeneralName types clash with the toolkit's AC headers): keys, throwaway
// keys of the same kind, and certificates and CRLs made and first signed by
// libcrypto so that the token's signature has to replace theirs.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/peer/testca/ossl.h"
#include "tests/support/testsupport.h"

namespace thkq::test {

struct Pkey {
  EVP_PKEY *key = nullptr;
  Pkey() = default;
  explicit Pkey(EVP_PKEY *k) : key(k) {}
  Pkey(Pkey &&o) noexcept : key(o.key) { o.key = nullptr; }
  Pkey &operator=(Pkey &&o) noexcept {
    std::swap(key, o.key);
    return *this;
  }
  ~Pkey() { EVP_PKEY_free(key); }
};

inline Pkey FromPem(const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return Pkey();
  EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  return Pkey(k);
}

inline Pkey FromSpki(const Bytes &spki) {
  const unsigned char *p = spki.data();
  return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
}

// A fresh key on the same domain (RSA: 2048 bits).
inline Pkey Throwaway(EVP_PKEY *like) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_get_base_id(like) == EVP_PKEY_RSA
                          ? EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr)
                          : EVP_PKEY_CTX_new(like, nullptr);
  EVP_PKEY *out = nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &out);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(out);
}

inline X509_NAME *ToName(const Bytes &der) {
  const unsigned char *p = der.data();
  return d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
}

// A v1 certificate of the key under the name, issued by itself.
inline Bytes MakeCert(const Bytes &name, EVP_PKEY *pub, EVP_PKEY *signer, const EVP_MD *md) {
  X509 *x = X509_new();
  X509_NAME *n = ToName(name);
  X509_set_version(x, 0);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 4711);
  X509_set_subject_name(x, n);
  X509_set_issuer_name(x, n);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
  X509_set_pubkey(x, pub);
  X509_sign(x, signer, md);
  X509_NAME_free(n);
  return testca::ToDer<X509, i2d_X509>(testca::X509Ptr(x).get());
}

// A v2 CRL of the name with one revoked serial.
inline Bytes MakeCrl(const Bytes &name, EVP_PKEY *signer, const EVP_MD *md) {
  X509_CRL *c = X509_CRL_new();
  X509_NAME *n = ToName(name);
  X509_CRL_set_version(c, 1);
  X509_CRL_set_issuer_name(c, n);
  ASN1_TIME *t = X509_gmtime_adj(nullptr, -3600);
  X509_CRL_set1_lastUpdate(c, t);
  X509_gmtime_adj(t, 7L * 86400);
  X509_CRL_set1_nextUpdate(c, t);
  X509_REVOKED *r = X509_REVOKED_new();
  ASN1_INTEGER *serial = ASN1_INTEGER_new();
  ASN1_INTEGER_set(serial, 815);
  X509_REVOKED_set_serialNumber(r, serial);
  X509_gmtime_adj(t, -60);
  X509_REVOKED_set_revocationDate(r, t);
  X509_CRL_add0_revoked(c, r);
  X509_CRL_sign(c, signer, md);
  ASN1_INTEGER_free(serial);
  ASN1_TIME_free(t);
  X509_NAME_free(n);
  return testca::ToDer<X509_CRL, i2d_X509_CRL>(testca::CrlPtr(c).get());
}

inline Bytes PublicKeyDer(EVP_PKEY *key) { return testca::ToDer<EVP_PKEY, i2d_PUBKEY>(key); }

inline ITEM ItemOf(Bytes &b) { return ITEM{b.data(), static_cast<unsigned int>(b.size())}; }

}  // namespace thkq::test
