// Password-based key derivation (RFC 8018): PBKDF1 for the PKCS #5 v1.5
// schemes (ours: MD2 is not in OpenSSL) and PBKDF2 for PBES2.
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>

#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

int Pbkdf1(Alg digest, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
           unsigned iterations, std::uint8_t dk[16]) {
  Secure t(password.begin(), password.end());
  t.insert(t.end(), salt.begin(), salt.end());
  std::uint8_t buf[64];
  unsigned n = 0;
  if (int s = DigestBytes(digest, t, buf, &n)) return s;
  for (unsigned i = 1; i < iterations; ++i) {
    std::uint8_t next[64];
    unsigned m = 0;
    int s = DigestBytes(digest, {buf, n}, next, &m);
    std::memcpy(buf, next, m);
    OPENSSL_cleanse(next, sizeof next);
    if (s) {
      OPENSSL_cleanse(buf, sizeof buf);
      return s;
    }
    n = m;
  }
  std::memcpy(dk, buf, 16);
  OPENSSL_cleanse(buf, sizeof buf);
  return 0;
}

int Pbkdf2(Alg digest, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
           unsigned iterations, std::uint8_t *out, std::size_t outLen) {
  OSSL_LIB_CTX *ctx = LibCtx();
  if (!ctx) return BE_INIT_FAILED;
  EVP_KDF *kdf = EVP_KDF_fetch(ctx, "PBKDF2", nullptr);
  if (!kdf) return OsslFailure(BE_INIT_FAILED);
  EVP_KDF_CTX *kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!kctx) return BE_ALLOC;
  char md[8];
  std::strcpy(md, digest == Alg::SHA1 ? "SHA1" : "SHA256");
  static const std::uint8_t none = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_PASSWORD, const_cast<std::uint8_t *>(password.empty() ? &none : password.data()),
          password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t *>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, md, 0),
      OSSL_PARAM_construct_end()};
  int ok = EVP_KDF_derive(kctx, out, outLen, params);
  EVP_KDF_CTX_free(kctx);
  return ok > 0 ? 0 : OsslFailure(BE_DATA);
}

}  // namespace

int PbeDerive(const AlgObject *a, std::span<const std::uint8_t> password, Secure *key, Secure *iv,
              Alg *cipher) {
  if (a->alg == Alg::Pbes2) {
    key->assign(a->keyLength, 0);
    if (int s = Pbkdf2(a->digest, password, a->salt, a->iterations, key->data(), key->size())) return s;
    *iv = a->iv;
    *cipher = Alg::Des3Cbc;
    return 0;
  }
  if (a->digest == Alg::MD5 && !Md(Alg::MD5)) return BE_INIT_FAILED;
  // PBKDF1 is only offered where the legacy ciphers run.
  if (!LegacyLoaded()) return BE_INIT_FAILED;
  std::uint8_t dk[16];
  int s = Pbkdf1(a->digest, password, a->salt, a->iterations, dk);
  if (s == 0) {
    key->assign(dk, dk + 8);
    iv->assign(dk + 8, dk + 16);
    *cipher = a->alg == Alg::PbeMD2Des || a->alg == Alg::PbeMD5Des ? Alg::DesCbc : Alg::Rc2Cbc;
  }
  OPENSSL_cleanse(dk, sizeof dk);
  return s;
}

}  // namespace kit
