// Key objects: raw keys for ciphers and HMAC, RSA, DSA and EC keys in the
// encodings the toolkit names.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>

#include "platform/cryptokit/kitint.h"
#include "platform/cryptokit/oids.h"

namespace kit {

namespace {

using Kind = KeyObject::Kind;

struct BnFree {
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The outer parts of a SubjectPublicKeyInfo or a PrivateKeyInfo:
// SEQUENCE { [INTEGER version,] AlgorithmIdentifier, rest... }.
struct Wrapper {
  DerReader version;  // whole INTEGER (PrivateKeyInfo only)
  DerReader algId;    // whole AlgorithmIdentifier
  DerReader rest;     // everything after it, up to the end of the SEQUENCE
  AlgorithmId id;
};

int ParseWrapper(std::span<const std::uint8_t> der, bool withVersion, Wrapper *w) {
  DerReader in(der), seq;
  if (!in.ReadTlv(kTagSequence, &seq) || !in.empty()) return BE_WRONG_ENCODING;
  if (withVersion && !seq.ReadTlv(kTagInteger, nullptr, &w->version)) return BE_WRONG_ENCODING;
  if (!seq.ReadTlv(kTagSequence, nullptr, &w->algId)) return BE_WRONG_ENCODING;
  if (int s = ParseAlgorithmId(w->algId.span(), &w->id)) return s;
  w->rest = seq;
  return 0;
}

// The same wrapper under another AlgorithmIdentifier. The body may hold a
// private key: Der storage is wiped, leftovers of its growth included.
Der Rewrap(const Wrapper &w, std::span<const std::uint8_t> algId) {
  Der body(w.version.span().begin(), w.version.span().end());
  body.insert(body.end(), algId.begin(), algId.end());
  body.insert(body.end(), w.rest.span().begin(), w.rest.span().end());
  return Tlv(kTagSequence, body);
}

Der WithOid(const Wrapper &w, std::span<const std::uint8_t> oid) {
  return Rewrap(w, AlgorithmIdDer(oid, w.id.params.span()));
}

// A private key of the named type (OpenSSL's name: "RSA", "DSA", "EC"), as
// a PrivateKeyInfo or in the type's own structure. RSA keys are built from
// their parts (no unwiped copies left behind); for the rest, naming both
// lets OpenSSL set up only the one decoder that applies: guessing among all
// of them costs milliseconds a call.
// An RSA key read from its parts leaves them in *n and *e, and its shared
// contexts in *contexts.
EVP_PKEY *DecodePrivate(std::span<const std::uint8_t> der, const char *type, bool wrapped,
                        Secure *n, Secure *e, std::shared_ptr<RsaContexts> *contexts) {
  if (std::strcmp(type, "RSA") == 0) {
    if (EVP_PKEY *k = DecodeRsaPrivate(der, wrapped, n, e, contexts)) return k;
    ClearErrors();
  }
  return DecodeKey(der, wrapped ? "PrivateKeyInfo" : "type-specific", type, EVP_PKEY_KEYPAIR);
}

}  // namespace

Secure Magnitude(std::span<const std::uint8_t> integer) {
  std::size_t skip = 0;
  while (skip < integer.size() && integer[skip] == 0) ++skip;
  if (skip == integer.size()) return Secure{0};
  return Secure(integer.begin() + static_cast<std::ptrdiff_t>(skip), integer.end());
}

int BnBytes(EVP_PKEY *k, const char *name, Secure *out) {
  BIGNUM *b = nullptr;
  if (!EVP_PKEY_get_bn_param(k, name, &b)) return OsslFailure(BE_DATA);
  Bn guard(b);
  out->assign(static_cast<std::size_t>(BN_num_bytes(b)), 0);
  BN_bn2bin(b, out->data());
  if (out->empty()) out->push_back(0);
  return 0;
}

namespace {

// An RSA key's modulus and public exponent: as its DER gave them where
// known, else asked of OpenSSL (which costs more than the comparison or
// encoding they are wanted for).
int RsaPublicParts(const KeyObject *k, Secure *n, Secure *e) {
  if (!k->rsaN.empty() && !k->rsaE.empty()) {
    *n = k->rsaN;
    *e = k->rsaE;
    return 0;
  }
  // A key set from its canonical DER reads them there when asked.
  DerReader derN, derE;
  if (!k->publicDer.empty() && ReadCanonicalRsaSpki(k->publicDer, &derN, &derE)) {
    *n = Magnitude(derN.span());
    *e = Magnitude(derE.span());
    return 0;
  }
  if (int s = BnBytes(k->pkey, OSSL_PKEY_PARAM_RSA_N, n)) return s;
  return BnBytes(k->pkey, OSSL_PKEY_PARAM_RSA_E, e);
}

// RSA keys are written here: OpenSSL's encoders cost more than the
// signature the key is wanted for. The form is OpenSSL's own (rsaEncryption
// with NULL parameters), so the bytes are the same.
int EncodeRsaPublic(const KeyObject *k, Secure *out) {
  Secure n, e;
  if (int s = RsaPublicParts(k, &n, &e)) return s;
  Der ints = UnsignedInteger(n);
  Der exponent = UnsignedInteger(e);
  ints.insert(ints.end(), exponent.begin(), exponent.end());
  Der bits{0x00};
  AppendTlv(bits, kTagSequence, ints);
  static const std::uint8_t kNull[] = {0x05, 0x00};
  Der body = AlgorithmIdDer(oid::kRsaEncryption, kNull);
  AppendTlv(body, kTagBitString, bits);
  Der spki = Tlv(kTagSequence, body);
  out->assign(spki.begin(), spki.end());
  return 0;
}

int EncodePublic(const KeyObject *key, Secure *out) {
  if (key->kind == Kind::Rsa) return EncodeRsaPublic(key, out);
  unsigned char *buf = nullptr;
  int n = i2d_PUBKEY(key->pkey, &buf);
  if (n <= 0) return OsslFailure(BE_DATA);
  out->assign(buf, buf + n);
  OPENSSL_free(buf);
  return 0;
}

int EncodePrivate(EVP_PKEY *k, Secure *out) {
  PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(k);
  if (!p8) return OsslFailure(BE_DATA);
  unsigned char *buf = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &buf);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (n <= 0) return OsslFailure(BE_DATA);
  out->assign(buf, buf + n);
  OPENSSL_clear_free(buf, static_cast<size_t>(n));
  return 0;
}

Bn ToBn(const ITEM &i) {
  if (!i.data || i.len == 0) return nullptr;
  return Bn(BN_bin2bn(i.data, static_cast<int>(i.len), nullptr));
}


int SetRsaPublic(KeyObject *k, const A_RSA_KEY *r) {
  if (!r) return BE_DATA;
  if (!r->modulus.data || !r->modulus.len || !r->exponent.data || !r->exponent.len)
    return BE_BAD_KEY;
  int status = 0;
  EVP_PKEY *p = RsaPublicFromParts({r->modulus.data, r->modulus.len},
                                   {r->exponent.data, r->exponent.len}, &status);
  return p ? AdoptKey(k, p, false) : status;
}

int SetDsaPublic(KeyObject *k, const A_DSA_PUBLIC_KEY *d) {
  if (!d) return BE_DATA;
  Bn y = ToBn(d->key), p = ToBn(d->params.prime), q = ToBn(d->params.subPrime),
     g = ToBn(d->params.base);
  if (!y || !p || !q || !g) return BE_BAD_KEY;
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  if (!bld) return BE_ALLOC;
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_Q, q.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, y.get());
  EVP_PKEY *key = FromParams("DSA", bld, EVP_PKEY_PUBLIC_KEY);
  OSSL_PARAM_BLD_free(bld);
  if (!key) return OsslFailure(BE_BAD_KEY);
  return AdoptKey(k, key, false);
}

Kind KindOf(EVP_PKEY *p);

// A key of its own kind; RSA keys get the contexts given (those of the
// shared key they came from) or new ones.
int AdoptSharing(KeyObject *k, EVP_PKEY *pkey, bool isPrivate,
                 std::shared_ptr<RsaContexts> contexts) {
  // Contexts are only ever made for a key found to be RSA.
  Kind kind = contexts ? Kind::Rsa : KindOf(pkey);
  if (kind == Kind::None) {
    EVP_PKEY_free(pkey);
    return BE_WRONG_KEY_INFO;
  }
  k->pkey = pkey;
  k->kind = kind;
  k->isPrivate = isPrivate;
  if (contexts)
    k->rsaContexts = std::move(contexts);
  else
    k->rsaContexts = kind == Kind::Rsa ? std::make_shared<RsaContexts>() : nullptr;
  return 0;
}

// SubjectPublicKeyInfo with a given OID. `as` is the OID OpenSSL knows the
// key by when ours is one it lacks (rsaesOaep, the OIW DSA OID).
int SetSpki(KeyObject *k, std::span<const std::uint8_t> der, std::span<const std::uint8_t> expect,
            std::span<const std::uint8_t> as, const char *type) {
  Wrapper w;
  if (int s = ParseWrapper(der, false, &w)) return s;
  if (!Equal(w.id.oid, expect)) return BE_WRONG_KEY_INFO;
  Der rewritten;
  std::span<const std::uint8_t> input = der;
  if (!as.empty()) {
    // rsaesOaep keys carry RSAES-OAEP-params or nothing; OpenSSL reads the
    // key under rsaEncryption with NULL.
    static const std::uint8_t kNull[] = {0x05, 0x00};
    std::span<const std::uint8_t> params = w.id.params.span();
    if (Equal(DerReader(as), oid::kRsaEncryption)) params = kNull;
    rewritten = Rewrap(w, AlgorithmIdDer(as, params));
    input = rewritten;
  }
  SharedPublicKey shared;
  if (int s = DecodePublic(input, type, &shared)) return s;
  if (int s = AdoptSharing(k, shared.key, false, std::move(shared.contexts))) return s;
  // Its modulus and exponent are read from the kept DER when asked for.
  if (as.empty() && shared.canonicalRsa) k->publicDer = CopyOf(der);
  return 0;
}

int SetEcSpki(KeyObject *k, std::span<const std::uint8_t> der) {
  Wrapper w;
  if (int s = ParseWrapper(der, false, &w)) return s;
  if (!Equal(w.id.oid, oid::kEcPublicKey)) return BE_WRONG_KEY_INFO;
  DerReader params = w.id.params, curve;
  std::uint8_t tag = 0;
  if (!params.PeekTag(&tag)) return BE_WRONG_ENCODING;
  if (tag == kTagSequence) return BE_EC_EXPLICIT_PARAMETERS;
  if (!params.ReadTlv(kTagOid, &curve) || !params.empty()) return BE_WRONG_ENCODING;
  SharedPublicKey shared;
  if (DecodePublic(der, "EC", &shared) == 0) return AdoptKey(k, shared.key, false);
  ClearErrors();
  // Tell an unknown curve from a point that does not decode.
  const unsigned char *op = w.id.params.data();
  ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &op, static_cast<long>(w.id.params.size()));
  int nid = obj ? OBJ_obj2nid(obj) : NID_undef;
  ASN1_OBJECT_free(obj);
  EC_GROUP *group = nid != NID_undef ? EC_GROUP_new_by_curve_name_ex(LibCtx(), nullptr, nid) : nullptr;
  bool known = group != nullptr;
  EC_GROUP_free(group);
  ClearErrors();
  return known ? BE_EC_BAD_POINT : BE_EC_UNSUPPORTED_CURVE;
}

// PrivateKeyInfo (or, where `bare` is true, the key type's own structure).
int SetPrivate(KeyObject *k, std::span<const std::uint8_t> der, std::span<const std::uint8_t> expect,
               std::span<const std::uint8_t> as, const char *type, bool bare) {
  Wrapper w;
  Der rewritten;
  std::span<const std::uint8_t> input = der;
  int s = ParseWrapper(der, true, &w);
  if (s == 0) {
    if (!Equal(w.id.oid, expect)) return BE_WRONG_KEY_INFO;
    if (!as.empty()) {
      rewritten = WithOid(w, as);
      input = rewritten;
    }
  } else if (!bare) {
    return s;
  }
  Secure n, e;
  std::shared_ptr<RsaContexts> contexts;
  EVP_PKEY *p = DecodePrivate(input, type, s == 0, &n, &e, &contexts);
  if (!p) return OsslFailure(BE_WRONG_ENCODING);
  // A key built from its RSA parts is RSA without asking.
  if (!contexts && !EVP_PKEY_is_a(p, type)) {
    EVP_PKEY_free(p);
    return BE_WRONG_KEY_INFO;
  }
  if (int a = AdoptSharing(k, p, true, std::move(contexts))) return a;
  k->rsaN = std::move(n);
  k->rsaE = std::move(e);
  return 0;
}

int SetRaw(KeyObject *k, const unsigned char *p, std::size_t n, bool parity) {
  if (!p && n) return BE_DATA;
  k->raw.assign(p, p + n);
  if (parity) {
    for (auto &b : k->raw) {
      std::uint8_t v = b & 0xFE;
      int ones = __builtin_popcount(v);
      b = static_cast<std::uint8_t>(v | (ones % 2 == 0 ? 1 : 0));  // odd parity
    }
  }
  k->kind = Kind::Raw;
  return 0;
}

Kind KindOf(EVP_PKEY *p) {
  if (EVP_PKEY_is_a(p, "RSA")) return Kind::Rsa;
  if (EVP_PKEY_is_a(p, "DSA")) return Kind::Dsa;
  if (EVP_PKEY_is_a(p, "EC")) return Kind::Ec;
  return Kind::None;
}

int Set(KeyObject *k, int id, POINTER info) {
  auto *item = reinterpret_cast<const ITEM *>(info);
  auto bytes = reinterpret_cast<const unsigned char *>(info);
  auto der = [&]() -> std::span<const std::uint8_t> { return {item->data, item->len}; };
  bool needItem = id == k_KI_Item || id == k_KI_RSAPublicBER || id == k_KI_PKCS_RSAPrivateBER ||
                  id == k_KI_RSAPublicOAEP_BER || id == k_KI_DSAPublicX957BER ||
                  id == k_KI_DSAPrivateX957BER || id == k_KI_DSAPublicBER ||
                  id == k_KI_DSAPrivateBER || id == k_KI_ECPublicBER || id == k_KI_ECPrivateBER;
  if (!info) return BE_DATA;
  if (needItem && id != k_KI_Item && (!item->data || item->len == 0)) return BE_WRONG_ENCODING;
  switch (id) {
    case k_KI_Item: return SetRaw(k, item->data, item->len, false);
    case k_KI_8Byte: return SetRaw(k, bytes, 8, false);
    case k_KI_16Byte: return SetRaw(k, bytes, 16, false);
    case k_KI_24Byte: return SetRaw(k, bytes, 24, false);
    case k_KI_32Byte: return SetRaw(k, bytes, 32, false);
    case k_KI_DES8Strong: return SetRaw(k, bytes, 8, true);
    case k_KI_DES24Strong: return SetRaw(k, bytes, 24, true);
    case k_KI_RSAPublicBER: return SetSpki(k, der(), oid::kRsaEncryption, {}, "RSA");
    case k_KI_RSAPublicOAEP_BER: {
      int s = SetSpki(k, der(), oid::kRsaesOaep, oid::kRsaEncryption, "RSA");
      if (s == 0) k->oaep = true;
      return s;
    }
    case k_KI_RSAPublic: return SetRsaPublic(k, reinterpret_cast<const A_RSA_KEY *>(info));
    case k_KI_PKCS_RSAPrivateBER:
      // A bare PKCS #1 RSAPrivateKey is accepted too.
      return SetPrivate(k, der(), oid::kRsaEncryption, {}, "RSA", true);
    case k_KI_DSAPublicX957BER: return SetSpki(k, der(), oid::kIdDsa, {}, "DSA");
    case k_KI_DSAPublicBER: return SetSpki(k, der(), oid::kOiwDsa, oid::kIdDsa, "DSA");
    case k_KI_DSAPrivateX957BER: return SetPrivate(k, der(), oid::kIdDsa, {}, "DSA", false);
    case k_KI_DSAPrivateBER: return SetPrivate(k, der(), oid::kOiwDsa, oid::kIdDsa, "DSA", false);
    case k_KI_DSAPublic: return SetDsaPublic(k, reinterpret_cast<const A_DSA_PUBLIC_KEY *>(info));
    case k_KI_ECPublicBER: return SetEcSpki(k, der());
    case k_KI_ECPrivateBER: return SetPrivate(k, der(), oid::kEcPublicKey, {}, "EC", true);
    case k_KI_ECPublic: return BE_NOT_SUPPORTED;
    default: return BE_WRONG_KEY_INFO;
  }
}

int Get(KeyObject *k, int id, KeyObject::Out &o, POINTER *info) {
  auto item = [&](const Secure &b) {
    o.item = {const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
    *info = reinterpret_cast<POINTER>(&o.item);
    return 0;
  };
  auto fixed = [&](std::size_t n) {
    if (k->kind != Kind::Raw || k->raw.size() != n) return BE_WRONG_KEY_INFO;
    o.bytes = k->raw;
    *info = o.bytes.data();
    return 0;
  };
  auto needs = [&](Kind kind, bool priv) {
    return k->kind == kind && (!priv || k->isPrivate);
  };
  switch (id) {
    case k_KI_Item:
      if (k->kind != Kind::Raw) return BE_WRONG_KEY_INFO;
      o.bytes = k->raw;
      return item(o.bytes);
    case k_KI_8Byte:
    case k_KI_DES8Strong: return fixed(8);
    case k_KI_16Byte: return fixed(16);
    case k_KI_24Byte:
    case k_KI_DES24Strong: return fixed(24);
    case k_KI_32Byte: return fixed(32);
    case k_KI_RSAPublicBER:
    case k_KI_DSAPublicX957BER:
    case k_KI_ECPublicBER:
    case k_KI_RSAPublicOAEP_BER:
    case k_KI_DSAPublicBER: {
      Kind want = id == k_KI_ECPublicBER ? Kind::Ec
                  : (id == k_KI_DSAPublicX957BER || id == k_KI_DSAPublicBER) ? Kind::Dsa
                                                                            : Kind::Rsa;
      if (!needs(want, false)) return BE_WRONG_KEY_INFO;
      const bool rewrap = id == k_KI_RSAPublicOAEP_BER || id == k_KI_DSAPublicBER;
      // The DER the key was set from is kept as long as the key and never
      // changes: handed out as it stands, not copied.
      if (!k->publicDer.empty() && !rewrap) return item(k->publicDer);
      if (!k->publicDer.empty()) {
        o.bytes = k->publicDer;
      } else if (int s = EncodePublic(k, &o.bytes)) {
        return s;
      }
      if (rewrap) {
        Wrapper w;
        if (int s = ParseWrapper(o.bytes, false, &w)) return BE_DATA + 0 * s;
        o.bytes = id == k_KI_DSAPublicBER ? WithOid(w, oid::kOiwDsa)
                                          : Rewrap(w, AlgorithmIdDer(oid::kRsaesOaep, {}));
      }
      return item(o.bytes);
    }
    case k_KI_PKCS_RSAPrivateBER:
    case k_KI_DSAPrivateX957BER:
    case k_KI_DSAPrivateBER:
    case k_KI_ECPrivateBER: {
      Kind want = id == k_KI_ECPrivateBER ? Kind::Ec : id == k_KI_PKCS_RSAPrivateBER ? Kind::Rsa : Kind::Dsa;
      if (!needs(want, true)) return BE_WRONG_KEY_INFO;
      if (int s = EncodePrivate(k->pkey, &o.bytes)) return s;
      if (id == k_KI_DSAPrivateBER) {
        Wrapper w;
        if (ParseWrapper(o.bytes, true, &w)) return BE_DATA;
        o.bytes = WithOid(w, oid::kOiwDsa);
      }
      return item(o.bytes);
    }
    case k_KI_RSAPublic:
      if (!needs(Kind::Rsa, false)) return BE_WRONG_KEY_INFO;
      if (int s = RsaPublicParts(k, &o.extra[0], &o.extra[1])) return s;
      o.rsa = {{o.extra[0].data(), static_cast<unsigned int>(o.extra[0].size())},
               {o.extra[1].data(), static_cast<unsigned int>(o.extra[1].size())}};
      *info = reinterpret_cast<POINTER>(&o.rsa);
      return 0;
    case k_KI_DSAPublic: {
      if (!needs(Kind::Dsa, false)) return BE_WRONG_KEY_INFO;
      if (int s = BnBytes(k->pkey, OSSL_PKEY_PARAM_PUB_KEY, &o.bytes)) return s;
      if (int s = BnBytes(k->pkey, OSSL_PKEY_PARAM_FFC_P, &o.extra[0])) return s;
      if (int s = BnBytes(k->pkey, OSSL_PKEY_PARAM_FFC_Q, &o.extra[1])) return s;
      if (int s = BnBytes(k->pkey, OSSL_PKEY_PARAM_FFC_G, &o.extra[2])) return s;
      auto it = [](Secure &b) { return ITEM{b.data(), static_cast<unsigned int>(b.size())}; };
      o.dsa = {it(o.bytes), {it(o.extra[0]), it(o.extra[1]), it(o.extra[2])}};
      *info = reinterpret_cast<POINTER>(&o.dsa);
      return 0;
    }
    case k_KI_ECPublic: {
      if (!needs(Kind::Ec, false)) return BE_WRONG_KEY_INFO;
      std::size_t len = 0;
      if (!EVP_PKEY_get_octet_string_param(k->pkey, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len)) {
        return OsslFailure(BE_DATA);
      }
      o.bytes.assign(len, 0);
      if (!EVP_PKEY_get_octet_string_param(k->pkey, OSSL_PKEY_PARAM_PUB_KEY, o.bytes.data(), len, &len)) {
        return OsslFailure(BE_DATA);
      }
      char group[64] = {};
      EVP_PKEY_get_utf8_string_param(k->pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr);
      unsigned curve = std::strcmp(group, "prime256v1") == 0 ? 1 : std::strcmp(group, "secp384r1") == 0 ? 2 : 0;
      o.ec = {{o.bytes.data(), static_cast<unsigned int>(len)},
              static_cast<unsigned int>(EVP_PKEY_get_bits(k->pkey)), curve};
      *info = reinterpret_cast<POINTER>(&o.ec);
      return 0;
    }
    default:
      return BE_WRONG_KEY_INFO;
  }
}

}  // namespace

EVP_PKEY *FromParams(const char *type, OSSL_PARAM_BLD *bld, int selection) {
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  if (!params) return nullptr;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(LibCtx(), type, nullptr);
  EVP_PKEY *k = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx) <= 0 || EVP_PKEY_fromdata(ctx, &k, selection, params) <= 0) {
    k = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return k;
}

KeyObject *Key_(B_KEY_OBJ key) {
  auto *k = reinterpret_cast<KeyObject *>(key);
  return k && k->magic == kKeyMagic ? k : nullptr;
}

EVP_PKEY *KeyPkey(KeyObject *k) { return k ? k->pkey : nullptr; }

unsigned RsaModulusBytes(EVP_PKEY *pkey) {
  return static_cast<unsigned>((EVP_PKEY_get_bits(pkey) + 7) / 8);
}

int AdoptKey(KeyObject *k, EVP_PKEY *pkey, bool isPrivate) {
  return AdoptSharing(k, pkey, isPrivate, nullptr);
}

}  // namespace kit

using namespace kit;

extern "C" int B_CreateKeyObject(B_KEY_OBJ *key) {
  if (!key) return BE_DATA;
  *key = nullptr;
  auto *k = new (std::nothrow) KeyObject();
  if (!k) return BE_ALLOC;
  k->magic = kKeyMagic;
  *key = reinterpret_cast<B_KEY_OBJ>(k);
  return 0;
}

extern "C" void B_DestroyKeyObject(B_KEY_OBJ *key) {
  if (!key) return;
  if (KeyObject *k = Key_(*key)) {
    k->magic = 0;
    EVP_PKEY_free(k->pkey);  // OpenSSL clears private key material on free
    delete k;                // raw bytes and encodings sit in wiping storage
  }
  *key = nullptr;
}

extern "C" int B_SetKeyInfo(B_KEY_OBJ key, B_INFO_TYPE type, POINTER info) {
  KeyObject *k = Key_(key);
  if (!k) return BE_KEY_OBJ;
  int id = InfoIdOf(type);
  if (id == kNone || Describe(id).alg != Alg::None) return BE_WRONG_KEY_INFO;
  if (k->kind != KeyObject::Kind::None) return BE_KEY_ALREADY_SET;
  return Guarded([&] {
    int s = Set(k, id, info);
    ClearErrors();
    if (s) {
      EVP_PKEY_free(k->pkey);
      k->pkey = nullptr;
      k->raw.clear();
      k->kind = KeyObject::Kind::None;
      k->oaep = false;
      k->publicDer.clear();
      k->rsaN.clear();
      k->rsaE.clear();
      return s;
    }
    k->setWith = id;
    return 0;
  });
}

extern "C" int B_GetKeyInfo(POINTER *info, B_KEY_OBJ key, B_INFO_TYPE type) {
  KeyObject *k = Key_(key);
  if (!k) return BE_KEY_OBJ;
  if (!info) return BE_DATA;
  int id = InfoIdOf(type);
  if (id == kNone || Describe(id).alg != Alg::None) return BE_WRONG_KEY_INFO;
  if (k->kind == KeyObject::Kind::None) return BE_KEY_OBJ;
  return Guarded([&] {
    // Each form is made once: pointers handed out earlier stay valid.
    auto it = k->out.find(id);
    if (it != k->out.end() && it->second.ready) {
      *info = it->second.answer;
      return 0;
    }
    KeyObject::Out &o = k->out[id];
    int s = Get(k, id, o, info);
    ClearErrors();
    if (s == 0) {
      o.ready = true;
      o.answer = *info;
    }
    return s;
  });
}
