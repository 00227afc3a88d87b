// Helpers of the certificate, CRL, field-record and extension tests: the
// certificates to run over, libcrypto views of them, and owning wrappers.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <ctime>

#include "tests/toolkit/namehelp.h"
#include "tests/toolkit/tkcrypto.h"
#include "tests/toolkit/tksign.h"
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/x509/fields.h"

namespace thkq::test {

inline const std::vector<std::string> &FixtureCertNames() {
  static const std::vector<std::string> names = {
      "root", "ca", "admin", "ra", "ee-valid", "ee-expired", "ee-notyet", "ee-revoked",
      "proot", "pca", "pra"};
  return names;
}

// Every fixture certificate (DER) and every certificate file of the system
// store, each once.
inline std::vector<std::string> AllCertPaths() {
  std::vector<std::string> paths;
  for (const auto &n : FixtureCertNames()) paths.push_back(FixturePath(n + ".cert.der"));
  const std::vector<std::string> system = SystemCertificateFiles();
  paths.insert(paths.end(), system.begin(), system.end());
  return paths;
}

inline Bytes CertDer(X509 *cert) {
  unsigned char *der = nullptr;
  int len = i2d_X509(cert, &der);
  Bytes out;
  if (len > 0) out.assign(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Plain Extensions SEQUENCE of a certificate by libcrypto (empty when none).
inline Bytes ExtensionsDer(X509 *cert) {
  const STACK_OF(X509_EXTENSION) *exts = X509_get0_extensions(cert);
  if (!exts || sk_X509_EXTENSION_num(exts) == 0) return {};
  unsigned char *der = nullptr;
  int len = i2d_X509_EXTENSIONS(const_cast<STACK_OF(X509_EXTENSION) *>(exts), &der);
  Bytes out;
  if (len > 0) out.assign(der, der + len);
  OPENSSL_free(der);
  return out;
}

inline Bytes Asn1Bytes(const ASN1_STRING *s) {
  return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

inline Bytes OidBytes(const ASN1_OBJECT *o) {
  const unsigned char *p = OBJ_get0_data(o);
  return Bytes(p, p + OBJ_length(o));
}

// A serial as libcrypto writes it: the INTEGER's two's-complement contents
// octets (255 is 00 FF, -1 is FF).
inline Bytes SerialBytes(const ASN1_INTEGER *serial) {
  unsigned char *der = nullptr;
  int len = i2d_ASN1_INTEGER(serial, &der);
  Bytes out;
  if (len > 2) {
    // Tag, then a short or long form length.
    size_t header = (der[1] & 0x80) ? 2 + (der[1] & 0x7F) : 2;
    out.assign(der + header, der + len);
  }
  OPENSSL_free(der);
  return out;
}

inline long long Seconds(const ASN1_TIME *t) {
  struct tm tm = {};
  if (!ASN1_TIME_to_tm(t, &tm)) return -1;
  return static_cast<long long>(timegm(&tm));
}

// Seconds since 1970 as the toolkit holds a time: before 1970 as 0, after
// 2106-02-07T06:28:15Z as 0xFFFFFFFF.
inline long long HeldSeconds(const ASN1_TIME *t) {
  long long s = Seconds(t);
  return s < 0 ? 0 : s > 0xFFFFFFFFll ? 0xFFFFFFFFll : s;
}

inline Bytes SpkiDer(X509 *cert) {
  unsigned char *der = nullptr;
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// Our signature number for libcrypto's signature NID (0: not ours).
inline int SignatureNumber(int nid) {
  switch (nid) {
    case NID_md5WithRSAEncryption: return SIG_MD5_RSA;
    case NID_sha1WithRSAEncryption: return SIG_SHA1_RSA;
    case NID_sha256WithRSAEncryption: return SIG_SHA256_RSA;
    case NID_sha384WithRSAEncryption: return SIG_SHA384_RSA;
    case NID_sha512WithRSAEncryption: return SIG_SHA512_RSA;
    case NID_ecdsa_with_SHA1: return SIG_ECDSA_SHA1;
    case NID_ecdsa_with_SHA256: return SIG_ECDSA_SHA256;
    case NID_ecdsa_with_SHA384: return SIG_ECDSA_SHA384;
    default: return 0;
  }
}

inline EVP_PKEY *FixtureKey(const std::string &name) {
  FILE *f = std::fopen(FixturePath(name + ".key.pem").c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return k;
}

inline Bytes CrlDer(X509_CRL *crl) {
  unsigned char *der = nullptr;
  int len = i2d_X509_CRL(crl, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

inline X509_CRL *ReadCrl(const Bytes &der) {
  const unsigned char *p = der.data();
  return d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
}

inline X509 *ReadCert(const Bytes &der) {
  const unsigned char *p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

inline std::string ToPem(const std::string &label, const Bytes &der) {
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, label.c_str(), "", der.data(), static_cast<long>(der.size()));
  char *p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  std::string out(p, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace thkq::test
