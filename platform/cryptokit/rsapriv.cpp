// RSA private keys built from their parsed parts. OpenSSL's decoders free
// blocks that still hold the whole key, unwiped; here the DER is read with
// the engine's bounded reader, each private value goes into a BIGNUM of
// OpenSSL's secure kind (the parameter block built from it is cleansed
// when freed, and the key's own copies are cleared when the key is), and
// the key is made with EVP_PKEY_fromdata. It is also quicker than setting
// up a decoder.
// A new RSA key pays for its blinding and Montgomery set-up on its first
// signature, more than the signature itself: the signer reads its key file
// afresh at every start, so the few keys last built are kept by the exact
// bytes they were read from (a digest of them) and shared, as a signer
// started once keeps its key.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>

#include <array>
#include <list>
#include <mutex>

#include "platform/cryptokit/kitint.h"
#include "platform/cryptokit/oids.h"
#include "platform/cryptokit/keycaches.h"

namespace kit {

namespace {

struct BnClear {
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using Bignum = std::unique_ptr<BIGNUM, BnClear>;

// RSAPrivateKey ::= SEQUENCE {            -- RFC 8017, A.1.2
//   version           Version,             -- 0: two primes
//   modulus           INTEGER,             -- n
//   publicExponent    INTEGER,             -- e
//   privateExponent   INTEGER,             -- d
//   prime1            INTEGER,             -- p
//   prime2            INTEGER,             -- q
//   exponent1         INTEGER,             -- d mod (p-1)
//   exponent2         INTEGER,             -- d mod (q-1)
//   coefficient       INTEGER,             -- (inverse of q) mod p
//   otherPrimeInfos   OtherPrimeInfos OPTIONAL }  -- version 1 only
constexpr int kRsaValues = 8;
struct RsaValue {
  const char *param;
  bool secret;
};
constexpr RsaValue kRsaOrder[kRsaValues] = {
    {OSSL_PKEY_PARAM_RSA_N, false},         {OSSL_PKEY_PARAM_RSA_E, false},
    {OSSL_PKEY_PARAM_RSA_D, true},          {OSSL_PKEY_PARAM_RSA_FACTOR1, true},
    {OSSL_PKEY_PARAM_RSA_FACTOR2, true},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, true},
    {OSSL_PKEY_PARAM_RSA_EXPONENT2, true},  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, true},
};

// The eight INTEGERs of a two-prime RSAPrivateKey, in order.
bool ReadRsaPrivateKey(std::span<const std::uint8_t> der, DerReader values[kRsaValues]) {
  DerReader in(der), seq;
  std::uint32_t version = 0;
  if (!in.ReadTlv(kTagSequence, &seq) || !in.empty() || !seq.ReadUint32(&version) ||
      version != 0)
    return false;
  for (int i = 0; i < kRsaValues; ++i)
    if (!seq.ReadTlv(kTagInteger, &values[i])) return false;
  return seq.empty();
}

// PrivateKeyInfo ::= SEQUENCE {           -- RFC 5208; OneAsymmetricKey, RFC 5958
//   version                   INTEGER,     -- 0, or 1 with a public key
//   privateKeyAlgorithm       AlgorithmIdentifier,  -- rsaEncryption, NULL
//   privateKey                OCTET STRING,         -- RSAPrivateKey
//   attributes           [0]  IMPLICIT Attributes OPTIONAL,
//   publicKey            [1]  IMPLICIT BIT STRING OPTIONAL }
bool ReadPrivateKeyInfo(std::span<const std::uint8_t> der, DerReader *key) {
  DerReader in(der), seq, algId;
  std::uint32_t version = 0;
  if (!in.ReadTlv(kTagSequence, &seq) || !in.empty() || !seq.ReadUint32(&version) ||
      version > 1 || !seq.ReadTlv(kTagSequence, nullptr, &algId) ||
      !seq.ReadTlv(kTagOctetString, key))
    return false;
  AlgorithmId id;
  static const std::uint8_t kNull[] = {0x05, 0x00};
  if (ParseAlgorithmId(algId.span(), &id) != 0 || !Equal(id.oid, oid::kRsaEncryption) ||
      !(id.params.empty() || Equal(id.params, kNull)))
    return false;
  // What may follow is not read: the key is all there is to take.
  std::uint8_t tag = 0;
  DerReader skipped;
  if (seq.PeekTag(&tag) && tag == 0xA0 && !seq.ReadTlv(0xA0, &skipped)) return false;
  if (seq.PeekTag(&tag) && tag == 0x81 && !seq.ReadTlv(0x81, &skipped)) return false;
  return seq.empty();
}

// A positive INTEGER's value; secret ones in OpenSSL's secure kind.
Bignum ToBignum(const DerReader &integer, bool secret) {
  std::span<const std::uint8_t> b = integer.span();
  if (b.empty() || (b[0] & 0x80)) return nullptr;
  Bignum bn(secret ? BN_secure_new() : BN_new());
  if (!bn || !BN_bin2bn(b.data(), static_cast<int>(b.size()), bn.get())) return nullptr;
  return bn;
}

EVP_PKEY *BuildRsaPrivate(std::span<const std::uint8_t> der, bool wrapped, Secure *n, Secure *e) {
  DerReader key(der);
  if (wrapped && !ReadPrivateKeyInfo(der, &key)) return nullptr;
  DerReader values[kRsaValues];
  if (!ReadRsaPrivateKey(key.span(), values)) return nullptr;
  Bignum numbers[kRsaValues];
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  bool ok = bld != nullptr;
  for (int i = 0; ok && i < kRsaValues; ++i) {
    numbers[i] = ToBignum(values[i], kRsaOrder[i].secret);
    ok = numbers[i] && OSSL_PARAM_BLD_push_BN(bld, kRsaOrder[i].param, numbers[i].get());
  }
  EVP_PKEY *k = ok ? FromParams("RSA", bld, EVP_PKEY_KEYPAIR) : nullptr;
  OSSL_PARAM_BLD_free(bld);
  if (k) {
    *n = Magnitude(values[0].span());
    *e = Magnitude(values[1].span());
  }
  return k;
}

// The keys last built, most recently used first. Never destroyed, so no
// key is freed after OpenSSL's own clean-up at exit.
class PrivateKeyCache {
 public:
  static constexpr std::size_t kCapacity = 4;
  using Digest = std::array<std::uint8_t, 32>;

  struct Entry {
    Digest digest{};
    EVP_PKEY *key = nullptr;
    std::shared_ptr<RsaContexts> contexts;
    Secure n, e;
  };

  // A copy of the entry with a reference of the caller's.
  bool Find(const Digest &digest, Entry *out) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (CRYPTO_memcmp(it->digest.data(), digest.data(), digest.size()) != 0) continue;
      if (!EVP_PKEY_up_ref(it->key)) return false;
      *out = *it;
      entries_.splice(entries_.begin(), entries_, it);
      return true;
    }
    return false;
  }

  void Keep(const Entry &e) {
    std::list<Entry> fresh{e};  // made before the lock: nothing kept when it throws
    std::list<Entry> leaving;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const Entry &kept : entries_)
        if (kept.digest == e.digest) return;
      if (!EVP_PKEY_up_ref(e.key)) return;
      entries_.splice(entries_.begin(), fresh);
      if (entries_.size() > kCapacity) leaving.splice(leaving.begin(), entries_, std::prev(entries_.end()));
    }
    for (Entry &gone : leaving) EVP_PKEY_free(gone.key);
  }

  void Clear() {
    std::list<Entry> leaving;
    {
      std::lock_guard<std::mutex> lock(mu_);
      leaving.splice(leaving.begin(), entries_);
    }
    for (Entry &gone : leaving) EVP_PKEY_free(gone.key);
  }

 private:
  std::mutex mu_;
  std::list<Entry> entries_;
};

PrivateKeyCache &Cache() {
  static PrivateKeyCache *cache = new PrivateKeyCache;
  return *cache;
}

// What the key is known by: a digest of its form and bytes.
bool DigestOf(std::span<const std::uint8_t> der, bool wrapped, PrivateKeyCache::Digest *out) {
  const EVP_MD *md = Md(Alg::SHA256);
  EVP_MD_CTX *ctx = md ? EVP_MD_CTX_new() : nullptr;
  const std::uint8_t form = wrapped ? 1 : 0;
  unsigned len = 0;
  const bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, &form, 1) == 1 &&
                  EVP_DigestUpdate(ctx, der.data(), der.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out->data(), &len) == 1 && len == out->size();
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

EVP_PKEY *DecodeRsaPrivate(std::span<const std::uint8_t> der, bool wrapped, Secure *n, Secure *e,
                           std::shared_ptr<RsaContexts> *contexts) {
  PrivateKeyCache::Entry entry;
  const bool known = DigestOf(der, wrapped, &entry.digest);
  if (known && Cache().Find(entry.digest, &entry)) {
    *n = entry.n;
    *e = entry.e;
    *contexts = entry.contexts;
    return entry.key;
  }
  EVP_PKEY *k = BuildRsaPrivate(der, wrapped, n, e);
  if (!k) return nullptr;
  *contexts = std::make_shared<RsaContexts>();
  if (known) {
    entry.key = k;
    entry.contexts = *contexts;
    entry.n = *n;
    entry.e = *e;
    Cache().Keep(entry);
  }
  return k;
}

void ClearPrivateKeyCache() { Cache().Clear(); }

}  // namespace kit
