// Public keys from SubjectPublicKeyInfo. OpenSSL's decoders cost far more
// than the verification or encryption the key is wanted for, and an RA sees
// the same few keys (its CA's, its administrator's, its own) on every
// message, so each distinct encoding is decoded once and shared: a decoded
// public EVP_PKEY is read-only and safe to use from several threads.
#include <openssl/decoder.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

// Bounded: the oldest encoding goes first. Never destroyed, so no key is
// freed after OpenSSL's own clean-up at exit.
class PublicKeyCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  struct Entry {
    EVP_PKEY *key = nullptr;
    std::shared_ptr<RsaContexts> contexts;  // RSA keys only
    const char *type = nullptr;  // the type it was decoded as and found to be
  };

  // The key (with a reference of the caller's) and its contexts.
  bool Find(std::string_view der, Entry *out) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = keys_.find(der);
    if (it == keys_.end() || !EVP_PKEY_up_ref(it->second.key)) return false;
    *out = it->second;
    return true;
  }

  void Keep(const std::string &der, const Entry &e) {
    std::lock_guard<std::mutex> lock(mu_);
    if (keys_.count(der) || !EVP_PKEY_up_ref(e.key)) return;
    if (order_.size() == kCapacity) {
      auto old = keys_.find(order_.front());
      EVP_PKEY_free(old->second.key);
      keys_.erase(old);
      order_.pop_front();
    }
    keys_.emplace(der, e);
    order_.push_back(der);
  }

 private:
  std::mutex mu_;
  // Looked up by a view of the caller's bytes: no copy of them per call.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> keys_;
  std::deque<std::string> order_;
};

// The cache outlives its callers: it keeps type names of its own.
const char *StaticName(const char *type) {
  for (const char *known : {"RSA", "DSA", "EC"})
    if (std::strcmp(known, type) == 0) return known;
  return nullptr;
}

PublicKeyCache &Cache() {
  static PublicKeyCache *cache = new PublicKeyCache;
  return *cache;
}


}  // namespace

// Naming the structure and key type sets up only the decoder that applies:
// guessing among all of them costs milliseconds a call.
EVP_PKEY *DecodeKey(std::span<const std::uint8_t> der, const char *structure, const char *type,
                    int selection) {
  EVP_PKEY *k = nullptr;
  OSSL_DECODER_CTX *dctx =
      OSSL_DECODER_CTX_new_for_pkey(&k, "DER", structure, type, selection, LibCtx(), nullptr);
  if (!dctx) return nullptr;
  const unsigned char *p = der.data();
  std::size_t left = der.size();
  const bool ok = OSSL_DECODER_from_data(dctx, &p, &left) == 1;
  OSSL_DECODER_CTX_free(dctx);
  if (!ok || left != 0) {
    EVP_PKEY_free(k);
    return nullptr;
  }
  return k;
}

EVP_PKEY *DecodePublic(std::span<const std::uint8_t> der, const char *type,
                       std::shared_ptr<RsaContexts> *contexts) {
  const std::string_view key(reinterpret_cast<const char *>(der.data()), der.size());
  PublicKeyCache::Entry e;
  if (Cache().Find(key, &e)) {
    // A type the entry is known to be needs no asking of OpenSSL.
    if ((!e.type || std::strcmp(e.type, type) != 0) && !EVP_PKEY_is_a(e.key, type)) {
      EVP_PKEY_free(e.key);
      return nullptr;
    }
  } else {
    e.key = DecodeKey(der, "SubjectPublicKeyInfo", type, EVP_PKEY_PUBLIC_KEY);
    if (!e.key) return nullptr;
    if (EVP_PKEY_is_a(e.key, "RSA")) e.contexts = std::make_shared<RsaContexts>();
    if (EVP_PKEY_is_a(e.key, type)) e.type = StaticName(type);
    Cache().Keep(std::string(key), e);
  }
  if (contexts) *contexts = e.contexts;
  return e.key;
}

}  // namespace kit
