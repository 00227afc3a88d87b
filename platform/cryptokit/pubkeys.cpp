// Public keys from SubjectPublicKeyInfo. An RSA key in its one DER form
// (rsaEncryption with NULL, minimal positive INTEGERs) is read with the
// engine's reader and built from its modulus and exponent; every other form
// and key type goes through OpenSSL's decoder, which costs far more than
// the verification or encryption the key is wanted for (hundreds of
// microseconds in OpenSSL 3.0). An RA sees the same few keys (its CA's,
// its administrator's, its own) on every message, and a new request key on
// every enrollment: each distinct encoding is made once and shared (a
// public EVP_PKEY is read-only and safe to use from several threads), and
// the keys seen once are kept apart from those used again, so that a stream
// of request keys never pushes the RA's own keys out.
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/params.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/cryptokit/kitint.h"
#include "platform/cryptokit/oids.h"
#include "platform/cryptokit/keycaches.h"

namespace kit {

namespace {

// A segmented cache (SLRU): a new encoding enters probation; a second use
// moves it to the protected segment; the protected segment's least recently
// used entry goes back to probation when it is full, and only probation's
// least recently used entry ever leaves. Never destroyed, so no key is
// freed after OpenSSL's own clean-up at exit.
class PublicKeyCache {
 public:
  static constexpr std::size_t kProtected = 48;
  static constexpr std::size_t kProbation = 16;

  struct Entry {
    EVP_PKEY *key = nullptr;
    std::shared_ptr<RsaContexts> contexts;  // RSA keys only
    const char *type = nullptr;  // the type it was decoded as and found to be
    bool canonicalRsa = false;   // an RSA key in the one DER form EncodeRsaPublic writes
  };

  // The key (with a reference of the caller's) and its contexts; counts as
  // a use.
  bool Find(std::string_view der, Entry *out) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = index_.find(der);
    if (it == index_.end() || !EVP_PKEY_up_ref(it->second->e.key)) return false;
    const List::iterator node = it->second;
    *out = node->e;
    if (node->isProtected) {
      protected_.splice(protected_.begin(), protected_, node);
      return true;
    }
    node->isProtected = true;
    protected_.splice(protected_.begin(), probation_, node);
    if (protected_.size() > kProtected) {
      const List::iterator last = std::prev(protected_.end());
      last->isProtected = false;
      probation_.splice(probation_.begin(), protected_, last);
    }
    return true;
  }

  void Keep(std::string_view der, const Entry &e) {
    // Made before the lock; nothing is kept when making it throws.
    List fresh;
    fresh.push_front(Node{std::string(der), e, false});
    List leaving;  // freed after the lock is let go
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (index_.count(der)) return;
      index_.emplace(fresh.front().der, fresh.begin());
      if (!EVP_PKEY_up_ref(e.key)) {
        index_.erase(fresh.front().der);
        return;
      }
      probation_.splice(probation_.begin(), fresh);
      if (probation_.size() > kProbation) {
        const List::iterator last = std::prev(probation_.end());
        index_.erase(last->der);
        leaving.splice(leaving.begin(), probation_, last);
      }
    }
    for (Node &n : leaving) EVP_PKEY_free(n.e.key);
  }

  bool Holds(std::string_view der) {
    std::lock_guard<std::mutex> lock(mu_);
    return index_.count(der) != 0;
  }

  void Clear() {
    List leaving;
    {
      std::lock_guard<std::mutex> lock(mu_);
      index_.clear();
      leaving.splice(leaving.end(), protected_);
      leaving.splice(leaving.end(), probation_);
    }
    for (Node &n : leaving) EVP_PKEY_free(n.e.key);
  }

 private:
  struct Node {
    std::string der;
    Entry e;
    bool isProtected = false;
  };
  using List = std::list<Node>;  // most recently used first; nodes stay put

  std::mutex mu_;
  List protected_, probation_;
  // Looked up by a view of the caller's bytes: no copy of them per call.
  // The keys view the nodes' own copies.
  struct Hash {
    std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  };
  std::unordered_map<std::string_view, List::iterator, Hash> index_;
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

// A positive INTEGER in its shortest form.
bool IsMinimalPositive(std::span<const std::uint8_t> b) {
  if (b.empty() || (b[0] & 0x80)) return false;
  // A leading zero octet is there only to keep the next one's top bit off the sign.
  const std::uint8_t next = b.size() > 1 ? b[1] : 0;
  return b[0] != 0 || (next & 0x80) != 0;
}

struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};

std::span<const std::uint8_t> WithoutLeadingZeros(std::span<const std::uint8_t> b) {
  std::size_t skip = 0;
  while (skip < b.size() && b[skip] == 0) ++skip;
  return b.subspan(skip);
}

bool IsOddAboveOne(std::span<const std::uint8_t> magnitude) {
  return !magnitude.empty() && (magnitude.back() & 1) && !(magnitude.size() == 1 && magnitude[0] == 1);
}

// A modulus and exponent no RSA key has: OpenSSL's decoder reads them, but
// no signature or encryption with them means anything (an exponent of one
// leaves the message as it is). Magnitudes without leading zeros.
bool UsableRsaPublic(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e) {
  return IsOddAboveOne(n) && IsOddAboveOne(e);
}

// An RSA key OpenSSL's decoder made: its modulus and exponent looked at.
bool DecodedRsaUsable(EVP_PKEY *k) {
  Secure n, e;
  return BnBytes(k, OSSL_PKEY_PARAM_RSA_N, &n) == 0 && BnBytes(k, OSSL_PKEY_PARAM_RSA_E, &e) == 0 &&
         UsableRsaPublic(WithoutLeadingZeros(n), WithoutLeadingZeros(e));
}

// One context set up to make RSA keys from their numbers, kept for the
// next key (setting one up fetches the key manager anew); taken out while
// in use, so threads never share it. Never freed, as the caches.
class FromDataSlot {
 public:
  EVP_PKEY_CTX *Take() { return slot_.exchange(nullptr); }
  void Give(EVP_PKEY_CTX *ctx) { EVP_PKEY_CTX_free(slot_.exchange(ctx)); }

 private:
  std::atomic<EVP_PKEY_CTX *> slot_{nullptr};
};

FromDataSlot &FromDataContexts() {
  static FromDataSlot *slot = new FromDataSlot;
  return *slot;
}

// The key of an SPKI not yet kept: built, or decoded by OpenSSL. Null with
// *status set when it is refused.
EVP_PKEY *MakePublic(std::span<const std::uint8_t> der, const char *type, bool *canonicalRsa,
                     int *status) {
  const bool rsa = std::strcmp(type, "RSA") == 0;
  DerReader n, e;
  *canonicalRsa = rsa && ReadCanonicalRsaSpki(der, &n, &e);
  EVP_PKEY *k = nullptr;
  if (*canonicalRsa) {
    *status = 0;
    k = RsaPublicFromParts(n.span(), e.span(), status);
  } else {
    k = DecodeKey(der, "SubjectPublicKeyInfo", type, EVP_PKEY_PUBLIC_KEY);
    *status = k ? 0 : OsslFailure(BE_WRONG_ENCODING);
    if (k && rsa && EVP_PKEY_is_a(k, "RSA") && !DecodedRsaUsable(k)) {
      EVP_PKEY_free(k);
      k = nullptr;
      *status = OsslFailure(BE_BAD_KEY);
    }
  }
  return k;
}

}  // namespace

bool ReadCanonicalRsaSpki(std::span<const std::uint8_t> der, DerReader *n, DerReader *e) {
  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
  //                                     subjectPublicKey BIT STRING }
  // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
  static const std::uint8_t kNull[] = {0x05, 0x00};
  DerReader in(der), spki, algId, bits, key;
  AlgorithmId id;
  std::uint8_t unused = 0;
  if (!in.ReadTlv(kTagSequence, &spki) || !in.empty() ||
      !spki.ReadTlv(kTagSequence, nullptr, &algId) || ParseAlgorithmId(algId.span(), &id) != 0 ||
      !Equal(id.oid, oid::kRsaEncryption) || !Equal(id.params, kNull) ||
      !spki.ReadTlv(kTagBitString, &bits) || !spki.empty() || !bits.ReadU8(&unused) || unused != 0 ||
      !bits.ReadTlv(kTagSequence, &key) || !bits.empty() || !key.ReadTlv(kTagInteger, n) ||
      !key.ReadTlv(kTagInteger, e) || !key.empty())
    return false;
  return IsMinimalPositive(n->span()) && IsMinimalPositive(e->span());
}

EVP_PKEY *RsaPublicFromParts(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e,
                             int *status) {
  n = WithoutLeadingZeros(n);
  e = WithoutLeadingZeros(e);
  if (!UsableRsaPublic(n, e)) {
    *status = BE_BAD_KEY;
    return nullptr;
  }
  // OpenSSL takes the numbers in the machine's byte order, without BIGNUMs
  // or a parameter builder in between.
  Der native;
  if constexpr (std::endian::native == std::endian::little) {
    native.assign(n.rbegin(), n.rend());
    native.insert(native.end(), e.rbegin(), e.rend());
  } else {
    native.assign(n.begin(), n.end());
    native.insert(native.end(), e.begin(), e.end());
  }
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, native.data(), n.size()),
      OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, native.data() + n.size(), e.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX *ctx = FromDataContexts().Take();
  if (!ctx) {
    ctx = EVP_PKEY_CTX_new_from_name(LibCtx(), "RSA", nullptr);
    if (ctx && EVP_PKEY_fromdata_init(ctx) <= 0) {
      EVP_PKEY_CTX_free(ctx);
      ctx = nullptr;
    }
  }
  EVP_PKEY *k = nullptr;
  if (!ctx || EVP_PKEY_fromdata(ctx, &k, EVP_PKEY_PUBLIC_KEY, params) <= 0) k = nullptr;
  if (ctx) FromDataContexts().Give(ctx);
  *status = k ? 0 : OsslFailure(BE_BAD_KEY);
  return k;
}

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

int DecodePublic(std::span<const std::uint8_t> der, const char *type, SharedPublicKey *out) {
  const std::string_view bytes(reinterpret_cast<const char *>(der.data()), der.size());
  PublicKeyCache::Entry e;
  if (Cache().Find(bytes, &e)) {
    // A type the entry is known to be needs no asking of OpenSSL.
    if ((!e.type || std::strcmp(e.type, type) != 0) && !EVP_PKEY_is_a(e.key, type)) {
      EVP_PKEY_free(e.key);
      return BE_WRONG_ENCODING;
    }
  } else {
    int status = 0;
    std::unique_ptr<EVP_PKEY, PkeyFree> made(MakePublic(der, type, &e.canonicalRsa, &status));
    if (!made) return status;
    // A key built from its parts is known to be RSA without asking.
    if (e.canonicalRsa || EVP_PKEY_is_a(made.get(), "RSA"))
      e.contexts = std::make_shared<RsaContexts>();
    if (e.canonicalRsa || EVP_PKEY_is_a(made.get(), type)) e.type = StaticName(type);
    e.key = made.get();
    Cache().Keep(bytes, e);
    made.release();
  }
  out->key = e.key;
  out->contexts = std::move(e.contexts);
  out->canonicalRsa = e.canonicalRsa;
  return 0;
}

bool PublicKeyIsCached(std::span<const std::uint8_t> der) {
  return Cache().Holds({reinterpret_cast<const char *>(der.data()), der.size()});
}

void ClearPublicKeyCache() { Cache().Clear(); }

void ClearKeyCaches() {
  ClearPublicKeyCache();
  ClearPrivateKeyCache();
  ClearDerivedKeyCache();
  FromDataContexts().Give(nullptr);
}

}  // namespace kit
