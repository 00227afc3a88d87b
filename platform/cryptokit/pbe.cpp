// Password-based key derivation (RFC 8018): PBKDF1 for the PKCS #5 v1.5
// schemes (ours: MD2 is not in OpenSSL) and PBKDF2 for PBES2.

// PBKDF2 runs over OpenSSL's plain digest functions (see Pbkdf2Plain), which
// OpenSSL 3 marks deprecated; where they are left out, OpenSSL's own KDF.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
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

#ifndef OPENSSL_NO_DEPRECATED_3_0
// RFC 8018 5.2 with HMAC (RFC 2104) over a digest's plain functions. The
// work is the standard's, every iteration's two digests included; what
// goes is the cost around it: OpenSSL 3's PBKDF2 copies three digest
// contexts an iteration, each copy a fresh allocation freed with a wipe,
// which is most of a derivation's time. Here HMAC's two keyed states are
// values, copied on the stack, and every byte of them is wiped at the end.
template <typename Ctx, int (*Init)(Ctx *), int (*Update)(Ctx *, const void *, std::size_t),
          int (*Final)(unsigned char *, Ctx *), std::size_t kSize>
int Pbkdf2Plain(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                unsigned iterations, std::uint8_t *out, std::size_t outLen) {
  constexpr std::size_t kBlock = 64;  // SHA-1's and SHA-256's block
  struct State {
    Ctx inner, outer, work;
    std::uint8_t key[kBlock], pad[kBlock], u[kSize], t[kSize];
  } s{};
  bool ok = true;
  // A key longer than a block is its digest (RFC 2104, 2).
  if (password.size() > kBlock) {
    ok = Init(&s.work) && Update(&s.work, password.data(), password.size()) && Final(s.key, &s.work);
  } else if (!password.empty()) {
    std::memcpy(s.key, password.data(), password.size());
  }
  for (std::size_t i = 0; i < kBlock; ++i) s.pad[i] = s.key[i] ^ 0x36;
  ok = ok && Init(&s.inner) && Update(&s.inner, s.pad, kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) s.pad[i] = s.key[i] ^ 0x5C;
  ok = ok && Init(&s.outer) && Update(&s.outer, s.pad, kBlock);
  // u = HMAC(password, u): the keyed states copied, the message added.
  auto mac = [&s](const std::uint8_t *first, std::size_t firstLen, const std::uint8_t *second,
                  std::size_t secondLen) {
    s.work = s.inner;
    bool done = Update(&s.work, first, firstLen) &&
                (secondLen == 0 || Update(&s.work, second, secondLen)) && Final(s.u, &s.work);
    s.work = s.outer;
    return done && Update(&s.work, s.u, kSize) && Final(s.u, &s.work);
  };
  std::uint32_t block = 1;
  for (std::size_t done = 0; ok && done < outLen; done += kSize, ++block) {
    const std::uint8_t index[4] = {static_cast<std::uint8_t>(block >> 24),
                                   static_cast<std::uint8_t>(block >> 16),
                                   static_cast<std::uint8_t>(block >> 8),
                                   static_cast<std::uint8_t>(block)};
    ok = mac(salt.data(), salt.size(), index, sizeof index);
    std::memcpy(s.t, s.u, kSize);
    for (unsigned j = 1; ok && j < iterations; ++j) {
      ok = mac(s.u, kSize, nullptr, 0);
      for (std::size_t i = 0; i < kSize; ++i) s.t[i] ^= s.u[i];
    }
    std::memcpy(out + done, s.t, std::min(kSize, outLen - done));
  }
  OPENSSL_cleanse(&s, sizeof s);
  if (!ok) OPENSSL_cleanse(out, outLen);
  return ok ? 0 : BE_DATA;
}
#endif

int Pbkdf2(Alg digest, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
           unsigned iterations, std::uint8_t *out, std::size_t outLen) {
  // OpenSSL's KDF refuses a count of zero; so does this.
  if (iterations == 0) return BE_DATA;
#ifndef OPENSSL_NO_DEPRECATED_3_0
  if (digest == Alg::SHA1)
    return Pbkdf2Plain<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, SHA_DIGEST_LENGTH>(
        password, salt, iterations, out, outLen);
  return Pbkdf2Plain<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, SHA256_DIGEST_LENGTH>(
      password, salt, iterations, out, outLen);
#else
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
#endif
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
