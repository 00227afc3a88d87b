// PKCS#10 requests as an RA receives them: each with a key of its own.
// Minted once with libcrypto (RSA-2048, SHA-256, the subject of the
// fixture request req-rsa, so that every request is as long as it), their
// DER in Base64 lines as `openssl base64` writes them.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// One request with a new RSA-2048 key, or an empty text when a step fails.
inline std::string MintRequestText() {
  EVP_PKEY *key = EVP_RSA_gen(2048);
  X509_REQ *req = X509_REQ_new();
  X509_NAME *name = X509_NAME_new();
  bool ok = key && req && name;
  for (const auto &[field, value] :
       {std::pair{"C", "US"}, std::pair{"O", "Fixture Org"}, std::pair{"CN", "RSA Request"}})
    ok = ok && X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char *>(value), -1, -1,
                                          0) == 1;
  ok = ok && X509_REQ_set_version(req, 0) == 1 && X509_REQ_set_subject_name(req, name) == 1 &&
       X509_REQ_set_pubkey(req, key) == 1 && X509_REQ_sign(req, key, EVP_sha256()) > 0;
  unsigned char *der = nullptr;
  const int len = ok ? i2d_X509_REQ(req, &der) : 0;
  std::string text;
  if (len > 0) {
    text.resize(static_cast<size_t>(len) * 2 + 80);
    EVP_ENCODE_CTX *b64 = EVP_ENCODE_CTX_new();
    int n = 0, m = 0;
    EVP_EncodeInit(b64);
    ok = b64 && EVP_EncodeUpdate(b64, reinterpret_cast<unsigned char *>(text.data()), &n, der, len) == 1;
    if (ok) EVP_EncodeFinal(b64, reinterpret_cast<unsigned char *>(text.data()) + n, &m);
    EVP_ENCODE_CTX_free(b64);
    text.resize(ok ? static_cast<size_t>(n + m) : 0);
  }
  OPENSSL_free(der);
  X509_NAME_free(name);
  X509_REQ_free(req);
  EVP_PKEY_free(key);
  return text;
}

// count requests, minted on a few threads (key generation takes tens of
// milliseconds a key); empty when any failed.
inline std::vector<std::string> MintRequestTexts(int count) {
  std::vector<std::string> texts(static_cast<size_t>(count));
  const int threads = std::max(1, std::min(4, count));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&texts, t, threads, count] {
      for (int i = t; i < count; i += threads) texts[static_cast<size_t>(i)] = MintRequestText();
    });
  for (auto &w : workers) w.join();
  for (const auto &t : texts)
    if (t.empty()) return {};
  return texts;
}

}  // namespace bench
