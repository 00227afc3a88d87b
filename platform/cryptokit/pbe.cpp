// Password-based key derivation (RFC 8018): PBKDF1 for the PKCS #5 v1.5
// schemes (ours: MD2 is not in OpenSSL) and PBKDF2 for PBES2.
// PBKDF2 is OpenSSL's KDF, whose iterations are the key protection's cost.
// The signer opens the same key file with the same password at every
// start: the few keys last derived are kept, known by a keyed digest of
// everything the derivation reads (never the password itself), so that
// the same exact inputs give the same key without deriving it again.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/cryptokit/kitint.h"
#include "platform/cryptokit/keycaches.h"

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

// The derived keys last made, most recently used first.
class DerivedKeyCache {
 public:
  static constexpr std::size_t kCapacity = 4;
  using Digest = std::array<std::uint8_t, 32>;

  // What a derivation is known by: SHA-256 over a random secret of the
  // process and every input, so that the digest kept says nothing of the
  // password to anyone without the secret. False when it cannot be made.
  bool DigestOf(Alg digest, std::span<const std::uint8_t> password,
                std::span<const std::uint8_t> salt, unsigned iterations, std::size_t outLen,
                Digest *out) {
    std::call_once(secretOnce_, [this] {
      secretReady_ = RAND_priv_bytes_ex(LibCtx(), secret_.data(), secret_.size(), 0) == 1;
    });
    const EVP_MD *md = Md(Alg::SHA256);
    if (!secretReady_ || !md) return false;
    const std::uint32_t sizes[] = {static_cast<std::uint32_t>(digest),
                                   static_cast<std::uint32_t>(iterations),
                                   static_cast<std::uint32_t>(outLen),
                                   static_cast<std::uint32_t>(salt.size()),
                                   static_cast<std::uint32_t>(password.size())};
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();  // cleansed when freed
    unsigned len = 0;
    const bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, secret_.data(), secret_.size()) == 1 &&
                    EVP_DigestUpdate(ctx, sizes, sizeof sizes) == 1 &&
                    EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
                    EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, out->data(), &len) == 1 && len == out->size();
    EVP_MD_CTX_free(ctx);
    return ok;
  }

  bool Find(const Digest &digest, std::uint8_t *out, std::size_t outLen) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (CRYPTO_memcmp(it->digest.data(), digest.data(), digest.size()) != 0 ||
          it->key.size() != outLen)
        continue;
      std::memcpy(out, it->key.data(), outLen);
      entries_.splice(entries_.begin(), entries_, it);
      return true;
    }
    return false;
  }

  void Keep(const Digest &digest, const std::uint8_t *key, std::size_t len) {
    std::list<Entry> fresh;  // made before the lock
    fresh.push_back({digest, Secure(key, key + len)});
    std::lock_guard<std::mutex> lock(mu_);
    for (const Entry &kept : entries_)
      if (kept.digest == digest) return;
    entries_.splice(entries_.begin(), fresh);
    if (entries_.size() > kCapacity) entries_.pop_back();
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
  }

 private:
  struct Entry {
    Digest digest;
    Secure key;  // wiped when it goes
  };
  std::once_flag secretOnce_;
  bool secretReady_ = false;
  std::array<std::uint8_t, 32> secret_{};
  std::mutex mu_;
  std::list<Entry> entries_;
};

// Never destroyed: no derived key is wiped after the process's own exit.
DerivedKeyCache &Derived() {
  static DerivedKeyCache *cache = new DerivedKeyCache;
  return *cache;
}

// PBKDF2 once per distinct input.
int KeptPbkdf2(Alg digest, std::span<const std::uint8_t> password,
               std::span<const std::uint8_t> salt, unsigned iterations, std::uint8_t *out,
               std::size_t outLen) {
  DerivedKeyCache::Digest known{};
  const bool named = Derived().DigestOf(digest, password, salt, iterations, outLen, &known);
  if (named && Derived().Find(known, out, outLen)) return 0;
  if (int s = Pbkdf2(digest, password, salt, iterations, out, outLen)) return s;
  if (named) Derived().Keep(known, out, outLen);
  return 0;
}

}  // namespace

void ClearDerivedKeyCache() { Derived().Clear(); }

int PbeDerive(const AlgObject *a, std::span<const std::uint8_t> password, Secure *key, Secure *iv,
              Alg *cipher) {
  if (a->alg == Alg::Pbes2) {
    key->assign(a->keyLength, 0);
    if (int s = KeptPbkdf2(a->digest, password, a->salt, a->iterations, key->data(), key->size()))
      return s;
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
