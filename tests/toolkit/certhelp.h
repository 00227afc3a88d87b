// Helpers of the certificate, CRL, field-record and extension tests: the
// certificates to run over, libcrypto views of them, and owning wrappers.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/toolkit/namehelp.h"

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
  std::error_code ec;
  std::vector<std::string> system;
  for (const auto &e : std::filesystem::directory_iterator("/etc/ssl/certs", ec)) {
    if (e.path().extension() != ".pem") continue;
    std::string real = std::filesystem::canonical(e.path(), ec).string();
    if (!ec && std::find(system.begin(), system.end(), real) == system.end())
      system.push_back(real);
  }
  std::sort(system.begin(), system.end());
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

}  // namespace thkq::test
