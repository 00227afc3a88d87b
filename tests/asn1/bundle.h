// The certificates of the machine's CA bundle, read with libcrypto.
#pragma once

#include <openssl/pem.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace bundle {

// Raw DER of each PEM certificate in the folder (the machine's CA bundle by
// default), as the PEM holds it, in the order of the file names, whatever
// order the folder lists them in. THKQ_SHUFFLE_SEED=<number> shuffles the
// list instead, to show that no test depends on its order.
inline std::vector<std::vector<unsigned char>> Certificates(
    const std::string &folder = "/etc/ssl/certs") {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".pem") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  if (const char *seed = std::getenv("THKQ_SHUFFLE_SEED"))
    std::shuffle(paths.begin(), paths.end(), std::mt19937(std::strtoul(seed, nullptr, 10)));
  std::vector<std::vector<unsigned char>> certs;
  for (const auto &path : paths) {
    BIO *bio = BIO_new_file(path.c_str(), "r");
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
