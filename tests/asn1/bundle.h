// The certificates of the machine's CA bundle, read with libcrypto.
#pragma once

#include <openssl/pem.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bundle {

// Raw DER of each PEM certificate in the folder (the machine's CA bundle by
// default), as the PEM holds it.
inline std::vector<std::vector<unsigned char>> Certificates(
    const std::string &folder = "/etc/ssl/certs") {
  std::vector<std::vector<unsigned char>> certs;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".pem") continue;
    BIO *bio = BIO_new_file(entry.path().c_str(), "r");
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
