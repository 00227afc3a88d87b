// Public keys from SubjectPublicKeyInfo. OpenSSL's decoders cost far more
// than the verification or encryption the key is wanted for, and an RA sees
// the same few keys (its CA's, its administrator's, its own) on every
// message, so each distinct encoding is decoded once and shared: a decoded
// public EVP_PKEY is read-only and safe to use from several threads.
#include <openssl/decoder.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

// Bounded: the oldest encoding goes first. Never destroyed, so no key is
// freed after OpenSSL's own clean-up at exit.
class PublicKeyCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  EVP_PKEY *Find(const std::string &der) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = keys_.find(der);
    if (it == keys_.end() || !EVP_PKEY_up_ref(it->second)) return nullptr;
    return it->second;
  }

  void Keep(const std::string &der, EVP_PKEY *k) {
    std::lock_guard<std::mutex> lock(mu_);
    if (keys_.count(der) || !EVP_PKEY_up_ref(k)) return;
    if (order_.size() == kCapacity) {
      auto old = keys_.find(order_.front());
      EVP_PKEY_free(old->second);
      keys_.erase(old);
      order_.pop_front();
    }
    keys_.emplace(der, k);
    order_.push_back(der);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, EVP_PKEY *> keys_;
  std::deque<std::string> order_;
};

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

EVP_PKEY *DecodePublic(std::span<const std::uint8_t> der, const char *type) {
  std::string key(reinterpret_cast<const char *>(der.data()), der.size());
  if (EVP_PKEY *k = Cache().Find(key)) return EVP_PKEY_is_a(k, type) ? k : (EVP_PKEY_free(k), nullptr);
  EVP_PKEY *k = DecodeKey(der, "SubjectPublicKeyInfo", type, EVP_PKEY_PUBLIC_KEY);
  if (k) Cache().Keep(key, k);
  return k;
}

}  // namespace kit
