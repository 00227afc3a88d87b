// Independent oracles for the exchange tests: OpenSSL's Base64 and the
// request layout of HTTP/1.0 POST as the CA receives it.
#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>

namespace thkq::test {

// Base64 by OpenSSL, broken into lines of 64 with CR LF and a lone LF, as a
// caller's "csr" may be.
inline std::string OpensslBase64(const std::string &bytes) {
  std::string flat(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(flat.data()),
                          reinterpret_cast<const unsigned char *>(bytes.data()),
                          static_cast<int>(bytes.size()));
  flat.resize(static_cast<size_t>(n));
  std::string lines;
  for (size_t i = 0; i < flat.size(); i += 64) {
    lines += flat.substr(i, 64);
    lines += (i / 64) % 2 ? "\n" : "\r\n";
  }
  return lines;
}

// OpenSSL's reading of a Base64 text with line breaks; nullopt when invalid.
inline std::optional<std::string> OpensslUnBase64(const std::string &text) {
  EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
  std::string out(text.size(), '\0');
  int n = 0, last = 0;
  EVP_DecodeInit(ctx);
  int rc = EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                            reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<int>(text.size()));
  int fin = EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &last);
  EVP_ENCODE_CTX_free(ctx);
  if (rc < 0 || fin < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n + last));
  return out;
}

inline std::string Der(size_t n) {
  std::string der = "\x30\x82";
  for (size_t i = 0; der.size() < n; ++i) der += static_cast<char>((i * 37 + 11) & 0xFF);
  return der;
}

inline std::string RequestBytes(const std::string &target, const std::string &body) {
  return "POST " + target + " HTTP/1.0\r\nContent-Type: application/octet-stream\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace thkq::test
