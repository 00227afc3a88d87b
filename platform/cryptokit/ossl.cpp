// The kit's private OpenSSL library context (the RA application's own
// OpenSSL state is never touched), fetched methods, and the mapping of
// OpenSSL failures to kit codes.
#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>
#include <string>

#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

struct Context {
  OSSL_LIB_CTX *ctx = nullptr;
  bool legacy = false;
  const EVP_MD *md[8] = {};
};

Context &Ctx() {
  static Context c;
  static std::once_flag once;
  std::call_once(once, [] {
    OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
    if (!ctx) return;
    if (!OSSL_PROVIDER_load(ctx, "default")) {
      OSSL_LIB_CTX_free(ctx);
      ERR_clear_error();
      return;
    }
    // Without legacy, DES, RC2 and PBKDF1 answer 523; nothing else suffers.
    c.legacy = OSSL_PROVIDER_load(ctx, "legacy") != nullptr;
    ERR_clear_error();
    c.ctx = ctx;
    const char *names[] = {nullptr, "MD5", "SHA1", "SHA256", "SHA384", "SHA512"};
    for (int i = 1; i < 6; ++i) c.md[i] = EVP_MD_fetch(ctx, names[i], nullptr);
    ERR_clear_error();
  });
  return c;
}

}  // namespace

OSSL_LIB_CTX *LibCtx() { return Ctx().ctx; }
bool LegacyLoaded() { return Ctx().legacy; }

const EVP_MD *Md(Alg digest) {
  Context &c = Ctx();
  switch (digest) {
    case Alg::MD5: return c.md[1];
    case Alg::SHA1: return c.md[2];
    case Alg::SHA256: return c.md[3];
    case Alg::SHA384: return c.md[4];
    case Alg::SHA512: return c.md[5];
    default: return nullptr;
  }
}

const EVP_CIPHER *Cipher(const char *name) {
  static std::mutex mu;
  static std::map<std::string, const EVP_CIPHER *> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  OSSL_LIB_CTX *ctx = LibCtx();
  const EVP_CIPHER *c = ctx ? EVP_CIPHER_fetch(ctx, name, nullptr) : nullptr;
  ERR_clear_error();
  if (c) cache[name] = c;  // failures are retried: they cost nothing to ask again
  return c;
}

int OsslFailure(int otherwise) {
  int code = otherwise;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    if (ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE) code = BE_ALLOC;
  }
  return code;
}

// Clearing an empty queue still frees each of its slots' strings: look first.
void ClearErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

int Poll(A_SURRENDER_CTX *surrender) {
  if (surrender && surrender->Surrender && surrender->Surrender(surrender->handle) != 0) {
    return BE_CANCEL;
  }
  return 0;
}

}  // namespace kit
