// The request build's equal-work floor: every step THKQ_EncodePKCSReq's
// encoder must take for a PKCS#10 request, each in the cheapest correct
// libcrypto way, holding across rounds only what ours holds too.
//
// Per round, ours / this floor:
// - the public_key text's Base64 decoded / EVP_DecodeUpdate;
// - the PKCS#10 request's self-signature checked: ours decodes the whole
//   request with its template engine and checks its signature with the
//   request's key / a DER walk (ASN1_get_object) finds the signed info, the
//   key, the signature algorithm (sha256WithRSAEncryption required) and the
//   signature; SHA-256 over the signed info; RSA_verify. The key: ours
//   keeps each decoded public key by its encoding for the process (the
//   same request every round finds it kept) / the floor keeps the last one
//   by its encoding, compared byte for byte each round (`buildKeyEachRound`
//   builds it afresh with BN_bin2bn instead: what a request with a new key
//   costs the floor);
// - transaction identifier (MD5 over the request) and sender nonce (SHA-1
//   over the request and a time stamp) with their hex texts / the same;
// - a random object seeded with 256 bytes from the operating system, the
//   DES-EDE3 key and IV drawn from it / getrandom, a HASH-DRBG (SHA-256)
//   chained to the primary generator and instantiated with the seed as its
//   personalization, key and IV drawn, the DRBG freed;
// - DES-EDE3-CBC over the body / EVP over a body of the length ours
//   enciphers;
// - the key encrypted for the administrator (RSA PKCS #1 v1.5) / EVP with a
//   context kept across rounds, as ours keeps one per key;
// - SHA-1 over the envelope, SHA-1 over the signed attributes, one RSA-2048
//   signature with a kept context / the same over blocks of the lengths
//   ours digests (read from a request of ours made at start);
// - the message written as DER, then Base64 in lines / the fixed bytes
//   copied from a request of ours, the variable parts (ciphertext, wrapped
//   key, signature, digests) copied in, then EVP_EncodeUpdate.
// - the registration-information text (every field "name=value&", the
//   value URL-encoded with its NUL) and the body (request and text) / the
//   same with std::string, the body copied into a block of the length ours
//   enciphers.
// Not counted on the floor's side: reading the caller's name list and
// writing the answer list (a few string copies).
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <sys/random.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

class EqualWorkFloor {
 public:
  // The request's Base64 text, the keys, and the lengths ours works over:
  // body enciphered, envelope digested, signed attributes, whole message.
  struct Lengths {
    size_t body = 0, envelope = 0, attributes = 0, message = 0;
  };

  using Fields = std::vector<std::pair<std::string, std::string>>;

  // fields: the caller's list (kept by the caller), the request's Base64
  // text under "public_key".
  EqualWorkFloor(const Fields &fields, EVP_PKEY *recipient, EVP_PKEY *signer,
                 const Lengths &lengths, bool buildKeyEachRound)
      : lengths_(lengths), buildEachRound_(buildKeyEachRound) {
    Use(fields);
    body_.assign(lengths.body, 0x5A);
    envelope_.assign(lengths.envelope + lengths.body + 16, 0x11);
    attributes_.assign(lengths.attributes, 0x31);
    message_.assign(lengths.message, 0x30);
    out_.resize(message_.size());
    text64_.resize(message_.size() * 2 + 80);
    encrypt_ = EVP_PKEY_CTX_new(recipient, nullptr);
    sign_ = EVP_PKEY_CTX_new(signer, nullptr);
    ready_ = encrypt_ && sign_ && EVP_PKEY_encrypt_init(encrypt_) > 0 &&
             EVP_PKEY_CTX_set_rsa_padding(encrypt_, RSA_PKCS1_PADDING) > 0 &&
             EVP_PKEY_sign_init(sign_) > 0 &&
             EVP_PKEY_CTX_set_rsa_padding(sign_, RSA_PKCS1_PADDING) > 0 &&
             EVP_PKEY_CTX_set_signature_md(sign_, EVP_sha1()) > 0;
    rand_ = EVP_RAND_fetch(nullptr, "HASH-DRBG", nullptr);  // fetched once, as ours
  }
  ~EqualWorkFloor() {
    EVP_PKEY_CTX_free(encrypt_);
    EVP_PKEY_CTX_free(sign_);
    EVP_RAND_free(rand_);
    FreeKey();
  }
  EqualWorkFloor(const EqualWorkFloor &) = delete;
  EqualWorkFloor &operator=(const EqualWorkFloor &) = delete;

  // The caller's list of the next requests (one of the same lengths: a
  // cycle of requests with keys of their own), kept by the caller.
  void Use(const Fields &fields) {
    fields_ = &fields;
    for (const auto &[name, value] : fields)
      if (name == "public_key") text_ = &value;
    if (text_ && der_.size() < text_->size()) der_.resize(text_->size());
  }

  // One request; false when a step fails.
  bool Run() {
    if (!ready_ || !rand_ || !text_) return false;
    // The public_key text.
    int n = 0, m = 0;
    EVP_ENCODE_CTX *b64 = EVP_ENCODE_CTX_new();
    EVP_DecodeInit(b64);
    bool ok = EVP_DecodeUpdate(b64, der_.data(), &n, reinterpret_cast<const unsigned char *>(text_->data()),
                               static_cast<int>(text_->size())) >= 0 &&
              EVP_DecodeFinal(b64, der_.data() + n, &m) == 1;
    EVP_ENCODE_CTX_free(b64);
    const size_t derLen = static_cast<size_t>(n + m);
    ok = ok && CheckRequest(der_.data(), derLen);

    // The registration text and the body.
    std::string regInfo;
    for (const auto &[name, value] : *fields_) {
      regInfo += name;
      regInfo += '=';
      UrlEncode(value, &regInfo);
      regInfo += '&';
    }
    const size_t keyPart = std::min(derLen, body_.size());
    std::memcpy(body_.data(), der_.data(), keyPart);
    std::memcpy(body_.data() + keyPart, regInfo.data(), std::min(regInfo.size(), body_.size() - keyPart));

    // Transaction identifier and nonce.
    unsigned char id[16], nonce[20];
    timeval now{};
    gettimeofday(&now, nullptr);
    const auto stamp = static_cast<unsigned>(static_cast<unsigned long long>(now.tv_usec) * 1000u);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    ok = ok && EVP_Digest(der_.data(), derLen, id, nullptr, EVP_md5(), nullptr) == 1 &&
         EVP_DigestInit_ex(md, EVP_sha1(), nullptr) == 1 &&
         EVP_DigestUpdate(md, der_.data(), derLen) == 1 &&
         EVP_DigestUpdate(md, &stamp, sizeof stamp) == 1 &&
         EVP_DigestFinal_ex(md, nonce, nullptr) == 1;
    EVP_MD_CTX_free(md);
    Hex(id, sizeof id, idText_);
    Hex(nonce, sizeof nonce, nonceText_);

    // The random object, the key and IV.
    unsigned char seed[256], key[24], iv[8];
    ok = ok && getrandom(seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed);
    EVP_RAND_CTX *drbg = ok ? EVP_RAND_CTX_new(rand_, RAND_get0_primary(nullptr)) : nullptr;
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    ok = ok && drbg && EVP_RAND_instantiate(drbg, 256, 0, seed, sizeof seed, params) == 1 &&
         EVP_RAND_generate(drbg, key, sizeof key, 256, 0, nullptr, 0) == 1 &&
         EVP_RAND_generate(drbg, iv, sizeof iv, 256, 0, nullptr, 0) == 1;
    EVP_RAND_CTX_free(drbg);
    OPENSSL_cleanse(seed, sizeof seed);

    // The envelope: DES-EDE3 over the body, the key for the administrator.
    unsigned char *cipher = envelope_.data() + lengths_.envelope;
    n = m = 0;
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    ok = ok && EVP_EncryptInit_ex(c, EVP_des_ede3_cbc(), nullptr, key, iv) == 1 &&
         EVP_EncryptUpdate(c, cipher, &n, body_.data(), static_cast<int>(body_.size())) == 1 &&
         EVP_EncryptFinal_ex(c, cipher + n, &m) == 1;
    EVP_CIPHER_CTX_free(c);
    unsigned char wrapped[512];
    size_t wlen = sizeof wrapped;
    ok = ok && EVP_PKEY_encrypt(encrypt_, wrapped, &wlen, key, sizeof key) > 0;
    OPENSSL_cleanse(key, sizeof key);

    // The signature: SHA-1 over the envelope, the digest into the signed
    // attributes, SHA-1 over them, RSA.
    unsigned char digest[20], attrDigest[20], sig[512];
    size_t slen = sizeof sig;
    const size_t envelopeLen = lengths_.envelope + static_cast<size_t>(n + m);
    ok = ok && EVP_Digest(envelope_.data(), envelopeLen, digest, nullptr, EVP_sha1(), nullptr) == 1;
    std::memcpy(attributes_.data() + attributes_.size() - sizeof digest, digest, sizeof digest);
    ok = ok && EVP_Digest(attributes_.data(), attributes_.size(), attrDigest, nullptr, EVP_sha1(),
                          nullptr) == 1 &&
         EVP_PKEY_sign(sign_, sig, &slen, attrDigest, sizeof attrDigest) > 0;

    // The message: fixed bytes, variable parts, Base64.
    std::memcpy(out_.data(), message_.data(), message_.size());
    size_t at = 0;
    auto put = [&](const unsigned char *p, size_t len) {
      len = std::min(len, out_.size() - at);
      std::memcpy(out_.data() + at, p, len);
      at += len;
    };
    put(wrapped, wlen);
    put(cipher, static_cast<size_t>(n + m));
    put(attributes_.data(), attributes_.size());
    put(sig, slen);
    EVP_ENCODE_CTX *e = EVP_ENCODE_CTX_new();
    EVP_EncodeInit(e);
    int tl = 0, tf = 0;
    ok = ok && EVP_EncodeUpdate(e, text64_.data(), &tl, out_.data(), static_cast<int>(out_.size())) == 1;
    EVP_EncodeFinal(e, text64_.data() + tl, &tf);
    EVP_ENCODE_CTX_free(e);
    return ok;
  }

 private:
  // One DER element at *p (at most end): its tag, contents and the whole
  // element's extent; false when it does not fit.
  struct Element {
    int tag = 0, cls = 0;
    const unsigned char *start = nullptr, *contents = nullptr, *end = nullptr;
  };
  static bool Next(const unsigned char **p, const unsigned char *end, Element *e) {
    long len = 0;
    e->start = *p;
    const int r = ASN1_get_object(p, &len, &e->tag, &e->cls, end - *p);
    if (r & 0x80 || r & 0x01) return false;  // error, or indefinite length
    e->contents = *p;
    e->end = *p + len;
    *p = e->end;
    return true;
  }

  // The request's signature checked with its own key.
  bool CheckRequest(const unsigned char *der, size_t len) {
    static const unsigned char kSha256Rsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                               0x0D, 0x01, 0x01, 0x0B};
    static const unsigned char kRsaAlg[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                            0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
    const unsigned char *p = der, *end = der + len;
    Element request, info, version, subject, spki, alg, sig;
    if (!Next(&p, end, &request) || request.tag != V_ASN1_SEQUENCE || request.end != end) return false;
    p = request.contents;
    if (!Next(&p, request.end, &info) || info.tag != V_ASN1_SEQUENCE) return false;
    if (!Next(&p, request.end, &alg) || alg.tag != V_ASN1_SEQUENCE) return false;
    if (!Next(&p, request.end, &sig) || sig.tag != V_ASN1_BIT_STRING || p != request.end) return false;
    if (sig.end - sig.contents < 2 || sig.contents[0] != 0) return false;
    const size_t algLen = static_cast<size_t>(alg.end - alg.contents);
    if (algLen < sizeof kSha256Rsa || std::memcmp(alg.contents, kSha256Rsa, sizeof kSha256Rsa) != 0)
      return false;
    const unsigned char *q = info.contents;
    if (!Next(&q, info.end, &version) || version.tag != V_ASN1_INTEGER) return false;
    if (!Next(&q, info.end, &subject) || subject.tag != V_ASN1_SEQUENCE) return false;
    if (!Next(&q, info.end, &spki) || spki.tag != V_ASN1_SEQUENCE) return false;
    RSA *rsa = Key(spki, kRsaAlg, sizeof kRsaAlg);
    if (!rsa) return false;
    unsigned char md[32];
    if (!EVP_Digest(info.start, static_cast<size_t>(info.end - info.start), md, nullptr, EVP_sha256(),
                    nullptr))
      return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The low-level call: no provider context to set up for one check.
    const bool good = RSA_verify(NID_sha256, md, sizeof md, sig.contents + 1,
                                 static_cast<unsigned>(sig.end - sig.contents - 1), rsa) == 1;
#pragma GCC diagnostic pop
    return good;
  }

  // The request's RSA key: the kept one when its encoding is the same,
  // else built from the modulus and exponent.
  RSA *Key(const Element &spki, const unsigned char *rsaAlg, size_t rsaAlgLen) {
    const size_t len = static_cast<size_t>(spki.end - spki.start);
    if (!buildEachRound_ && key_ && keptSpki_.size() == len &&
        std::memcmp(keptSpki_.data(), spki.start, len) == 0)
      return key_;
    const unsigned char *p = spki.contents;
    Element bits, seq, n, e;
    if (static_cast<size_t>(spki.end - p) < rsaAlgLen || std::memcmp(p, rsaAlg, rsaAlgLen) != 0)
      return nullptr;
    p += rsaAlgLen;
    if (!Next(&p, spki.end, &bits) || bits.tag != V_ASN1_BIT_STRING || bits.contents[0] != 0)
      return nullptr;
    p = bits.contents + 1;
    if (!Next(&p, bits.end, &seq) || seq.tag != V_ASN1_SEQUENCE) return nullptr;
    p = seq.contents;
    if (!Next(&p, seq.end, &n) || n.tag != V_ASN1_INTEGER || !Next(&p, seq.end, &e) ||
        e.tag != V_ASN1_INTEGER)
      return nullptr;
    FreeKey();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    RSA *rsa = RSA_new();
    BIGNUM *bn = BN_bin2bn(n.contents, static_cast<int>(n.end - n.contents), nullptr);
    BIGNUM *be = BN_bin2bn(e.contents, static_cast<int>(e.end - e.contents), nullptr);
    if (!rsa || !bn || !be || RSA_set0_key(rsa, bn, be, nullptr) != 1) {
      RSA_free(rsa);
      BN_free(bn);
      BN_free(be);
      return nullptr;
    }
#pragma GCC diagnostic pop
    key_ = rsa;
    keptSpki_.assign(spki.start, spki.end);
    return key_;
  }

  void FreeKey() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    RSA_free(key_);
#pragma GCC diagnostic pop
    key_ = nullptr;
  }

  // Letters and digits as they are, every other byte (and the value's NUL)
  // as %XX.
  static void UrlEncode(const std::string &value, std::string *out) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i <= value.size(); ++i) {
      const auto c = static_cast<unsigned char>(value.c_str()[i]);
      if (std::isalnum(c)) {
        *out += static_cast<char>(c);
      } else {
        *out += '%';
        *out += kDigits[c >> 4];
        *out += kDigits[c & 15];
      }
    }
  }

  static void Hex(const unsigned char *p, size_t len, char *out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; ++i) {
      out[2 * i] = kDigits[p[i] >> 4];
      out[2 * i + 1] = kDigits[p[i] & 15];
    }
    out[2 * len] = '\0';
  }

  const Fields *fields_ = nullptr;
  const std::string *text_ = nullptr;
  Lengths lengths_;
  bool buildEachRound_ = false;
  bool ready_ = false;
  std::vector<unsigned char> der_, body_, envelope_, attributes_, message_, out_, text64_;
  char idText_[33] = {}, nonceText_[41] = {};
  EVP_PKEY_CTX *encrypt_ = nullptr, *sign_ = nullptr;
  EVP_RAND *rand_ = nullptr;
  RSA *key_ = nullptr;
  std::vector<unsigned char> keptSpki_;
};

}  // namespace bench
