// Certificates made by libcrypto for the checks before signing and the
// selection tests: version, names, validity, signing key and extensions
// (written from their DER: OpenSSL's X509v3 header and the toolkit's cannot
// meet in one file).
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace x509mint {

using thkq::test::Bytes;

// keyUsage bits (RFC 5280 4.2.1.3).
enum Usage {
  // The values are bit numbers counted from the top bit of the first octet, and KeyUsage shifts by
  // them, so the order must stay as it is.
  kDigitalSignature, kNonRepudiation, kKeyEncipherment, kDataEncipherment, kKeyAgreement,
  kKeyCertSign, kCRLSign, kEncipherOnly, kDecipherOnly
};

// The value is the complete DER of the extension's own type. Mint adds the OCTET STRING around it,
// so it must not be wrapped here.
struct Extension {
  int nid;
  bool critical;
  Bytes value;
};

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLen INTEGER OPTIONAL }
inline Extension BasicConstraints(bool critical, bool ca, int pathLen = -1) {
  Bytes inner;
  // DER leaves out a field that equals its default, so a false cA writes nothing, and without
  // pathLen the value is the empty SEQUENCE 30 00.
  if (ca) inner = {0x01, 0x01, 0xFF};
  // One content octet holds the INTEGER, so pathLen must stay within 0 to 127; a negative one
  // leaves the field out. CA with pathLen 0 gives 30 06 01 01 FF 02 01 00.
  if (pathLen >= 0) inner.insert(inner.end(), {0x02, 0x01, static_cast<unsigned char>(pathLen)});
  Bytes v = {0x30, static_cast<unsigned char>(inner.size())};
  v.insert(v.end(), inner.begin(), inner.end());
  return {NID_basic_constraints, critical, v};
}

// KeyUsage ::= BIT STRING, DER: no trailing zero bits.
inline Extension KeyUsage(bool critical, std::initializer_list<Usage> bits) {
  // Nine bits need two octets: kDecipherOnly, number 8, is the top bit of the second.
  Bytes octets(2, 0);
  int last = -1;
  for (Usage b : bits) {
    octets[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
    if (static_cast<int>(b) > last) last = b;
  }
  size_t n = last < 0 ? 0 : static_cast<size_t>(last / 8 + 1);
  // The content is the count of unused bits and then the octets in use. kKeyCertSign with kCRLSign
  // makes the octet 06 with last = 6, hence 03 02 01 06; no bits at all give 03 01 00.
  Bytes v = {0x03, static_cast<unsigned char>(n + 1),
             static_cast<unsigned char>(last < 0 ? 0 : 7 - last % 8)};
  v.insert(v.end(), octets.begin(), octets.begin() + static_cast<long>(n));
  return {NID_key_usage, critical, v};
}

struct CertPlan {
  long version = 2;  // 0: v1
  std::string issuer = "Issuer", subject = "Subject";
  std::string notBefore = "20200101000000Z", notAfter = "20491231235959Z";
  std::string signer = "rsa2048";  // fixture key that signs
  const EVP_MD *(*md)() = EVP_sha256;
  std::vector<Extension> extensions;
};

// The caller frees the key. A missing or unreadable file records a test failure and gives null.
inline EVP_PKEY *FixtureKey(const std::string &name) {
  BIO *bio = BIO_new_file(thkq::test::FixturePath(name + ".key.pem").c_str(), "r");
  EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  EXPECT_NE(key, nullptr) << name;
  return key;
}

// The organization is the same for all names, so two of them differ by CN alone. The caller frees
// the result.
inline X509_NAME *Name(const std::string &cn) {
  X509_NAME *n = X509_NAME_new();
  X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Check Org"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn.c_str()),
                             -1, -1, 0);
  return n;
}

// Gives the certificate's DER, or empty bytes when the key does not load or the encoding fails.
inline Bytes Mint(const CertPlan &s) {
  EVP_PKEY *key = FixtureKey(s.signer);
  if (!key) return {};
  X509 *x = X509_new();
  X509_set_version(x, s.version);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_NAME *issuer = Name(s.issuer), *subject = Name(s.subject);
  // The setters copy the names, so both are freed right after.
  X509_set_issuer_name(x, issuer);
  X509_set_subject_name(x, subject);
  X509_NAME_free(issuer);
  X509_NAME_free(subject);
  EXPECT_EQ(ASN1_TIME_set_string_X509(X509_getm_notBefore(x), s.notBefore.c_str()), 1);
  EXPECT_EQ(ASN1_TIME_set_string_X509(X509_getm_notAfter(x), s.notAfter.c_str()), 1);
  // The certified key is the signer's own, whatever the issuer and subject names say.
  X509_set_pubkey(x, key);
  for (const Extension &e : s.extensions) {
    ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(os, e.value.data(), static_cast<int>(e.value.size()));
    X509_EXTENSION *ext = X509_EXTENSION_create_by_NID(nullptr, e.nid, e.critical ? 1 : 0, os);
    // Appends a copy, so the plan's order is kept and a repeated NID appears twice.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(os);
  }
  // Signing comes last because the signature covers every field set above.
  EXPECT_GT(X509_sign(x, key, s.md()), 0);
  unsigned char *der = nullptr;
  int n = i2d_X509(x, &der);
  Bytes out;
  if (n > 0 && der) out.assign(der, der + n);
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace x509mint
