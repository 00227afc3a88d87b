// A root, CA and leaf with their CRLs made by libcrypto alone, for the
// chain fuzz harness and benchmark. Extensions are written from their DER
// (OpenSSL's X509v3 header and the toolkit's cannot meet in one file).
// Header-only; nothing of the toolkit.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace libcryptomint {

using Bytes = std::vector<unsigned char>;

inline void AddExtension(X509 *x, int nid, bool critical, const Bytes &value) {
  ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, value.data(), static_cast<int>(value.size()));
  X509_EXTENSION *ext = X509_EXTENSION_create_by_NID(nullptr, nid, critical ? 1 : 0, os);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(os);
}

// basicConstraints with cA TRUE in the encoding Issue writes.
inline bool IsCA(X509 *x) {
  const int at = X509_get_ext_by_NID(x, NID_basic_constraints, -1);
  if (at < 0) return false;
  const ASN1_OCTET_STRING *v = X509_EXTENSION_get_data(X509_get_ext(x, at));
  return v->length >= 5 && v->data[0] == 0x30 && v->data[2] == 0x01 && v->data[3] == 0x01 &&
         v->data[4] != 0;
}

// A certificate valid from start to end; a CA gets basicConstraints cA and
// keyCertSign with cRLSign, others digitalSignature. issuer null: self-signed.
inline X509 *Issue(const char *cn, long serial, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey,
                   bool ca, long start, long end) {
  X509 *x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_NAME *subject = X509_NAME_new();
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
  X509_set_subject_name(x, subject);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : subject);
  X509_NAME_free(subject);
  ASN1_TIME_set(X509_getm_notBefore(x), start);
  ASN1_TIME_set(X509_getm_notAfter(x), end);
  X509_set_pubkey(x, key);
  AddExtension(x, NID_basic_constraints, ca,
               ca ? Bytes{0x30, 0x03, 0x01, 0x01, 0xFF} : Bytes{0x30, 0x00});
  AddExtension(x, NID_key_usage, true,
               ca ? Bytes{0x03, 0x02, 0x01, 0x06} : Bytes{0x03, 0x02, 0x07, 0x80});
  X509_sign(x, issuerKey, EVP_sha256());
  return x;
}

// A CRL of the issuer listing `revoked` serials from `firstSerial` on (each
// a 16-byte number, as CAs hand out), revoked at thisUpdate - 1 day.
inline X509_CRL *MakeCRL(X509 *issuer, EVP_PKEY *key, long thisUpdate, long nextUpdate,
                         long revoked = 0, unsigned long firstSerial = 0x10000000) {
  X509_CRL *crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
  ASN1_TIME *t = ASN1_TIME_set(nullptr, thisUpdate);
  X509_CRL_set1_lastUpdate(crl, t);
  ASN1_TIME_set(t, nextUpdate);
  X509_CRL_set1_nextUpdate(crl, t);
  ASN1_TIME_set(t, thisUpdate - 86400);
  BIGNUM *bn = BN_new();
  for (long i = 0; i < revoked; i++) {
    X509_REVOKED *r = X509_REVOKED_new();
    BN_set_word(bn, firstSerial + static_cast<unsigned long>(i));
    BN_lshift(bn, bn, 96);  // 16 bytes, like random serials
    ASN1_INTEGER *serial = BN_to_ASN1_INTEGER(bn, nullptr);
    X509_REVOKED_set_serialNumber(r, serial);
    X509_REVOKED_set_revocationDate(r, t);
    X509_CRL_add0_revoked(crl, r);
    ASN1_INTEGER_free(serial);
  }
  BN_free(bn);
  ASN1_TIME_free(t);
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, key, EVP_sha256());
  return crl;
}

// The DER of anything libcrypto has an i2d function for.
template <typename T>
Bytes I2D(int (*i2d)(const T *, unsigned char **), const T *value) {
  unsigned char *der = nullptr;
  int len = i2d(value, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

inline Bytes DerOf(X509 *x) { return I2D(i2d_X509, x); }
inline Bytes DerOf(X509_CRL *crl) { return I2D(i2d_X509_CRL, crl); }
inline Bytes SubjectDer(X509 *x) { return I2D(i2d_X509_NAME, X509_get_subject_name(x)); }
inline Bytes SpkiDer(X509 *x) { return I2D(i2d_X509_PUBKEY, X509_get_X509_PUBKEY(x)); }

}  // namespace libcryptomint
