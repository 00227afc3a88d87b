// Certificates of PEM files, read with libcrypto: the machine's CA bundle
// (thkq::test::SystemCertificateFiles) and the minted fixtures.
#pragma once

#include <openssl/pem.h>

#include <string>
#include <vector>

namespace bundle {

// Raw DER of the first PEM certificate of each file, as the PEM holds it;
// files without one are passed over.
inline std::vector<std::vector<unsigned char>> Certificates(const std::vector<std::string> &files) {
  std::vector<std::vector<unsigned char>> certs;
  for (const auto &file : files) {
    BIO *bio = BIO_new_file(file.c_str(), "r");
    if (!bio) continue;
    char *name = nullptr, *header = nullptr;
    unsigned char *data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) == 1 && std::string(name) == "CERTIFICATE")
      certs.emplace_back(data, data + len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    BIO_free(bio);
  }
  return certs;
}

}  // namespace bundle
