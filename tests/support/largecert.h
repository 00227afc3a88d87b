// Certificates that carry a large payload, minted by libcrypto alone: for
// the tests and benchmarks of answers and stores that hold megabytes.
#pragma once

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

namespace thkq::test {

// The private extension that carries the payload.
inline constexpr const char *kPaddingOid = "1.3.6.1.4.1.55555.1";

// A certificate for keyOwner's public key, issued and signed (SHA-256) by
// issuer, valid while the issuer is, whose non-critical extension
// kPaddingOid holds `padding` bytes 'p': its DER is that much larger. The
// DER, or nothing when libcrypto fails.
inline std::vector<std::uint8_t> LargeCertDer(size_t padding, X509 *issuer, EVP_PKEY *issuerKey,
                                              X509 *keyOwner, const std::string &commonName,
                                              long serial) {
  X509 *x = X509_new();
  X509_NAME *subject = X509_NAME_new();
  ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
  ASN1_OBJECT *oid = OBJ_txt2obj(kPaddingOid, 1);
  X509_EXTENSION *ext = nullptr;
  const std::vector<std::uint8_t> bytes(padding, 'p');
  const bool good =
      x && subject && value && oid && issuer && issuerKey && keyOwner &&
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char *>(commonName.c_str()), -1,
                                 -1, 0) &&
      X509_set_version(x, 2) && ASN1_INTEGER_set(X509_get_serialNumber(x), serial) &&
      X509_set_issuer_name(x, X509_get_subject_name(issuer)) &&
      X509_set_subject_name(x, subject) &&
      X509_set1_notBefore(x, X509_get0_notBefore(issuer)) &&
      X509_set1_notAfter(x, X509_get0_notAfter(issuer)) &&
      X509_set_pubkey(x, X509_get0_pubkey(keyOwner)) &&
      ASN1_OCTET_STRING_set(value, bytes.data(), static_cast<int>(bytes.size())) &&
      (ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value)) != nullptr &&
      X509_add_ext(x, ext, -1) && X509_sign(x, issuerKey, EVP_sha256()) > 0;
  std::vector<std::uint8_t> out;
  unsigned char *der = nullptr;
  const int len = good ? i2d_X509(x, &der) : 0;
  if (len > 0) out.assign(der, der + len);
  OPENSSL_free(der);
  X509_EXTENSION_free(ext);
  ASN1_OBJECT_free(oid);
  ASN1_OCTET_STRING_free(value);
  X509_NAME_free(subject);
  X509_free(x);
  return out;
}

}  // namespace thkq::test
