// The kit's internals: info-type ids, algorithm and key objects, the
// OpenSSL context and the one place that maps OpenSSL failures to codes.
#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "common/cleansing.h"
#include "platform/cryptokit/cryptokit.h"
#include "platform/cryptokit/derutil.h"

namespace kit {

// Every AI_/KI_ name, by id (the order is free).
enum InfoId : int {
  kNone = 0,
#define X(n) k_##n,
#include "platform/cryptokit/infoids.inc"
#undef X
  kInfoCount
};

// Canonical algorithms: every AI form of one algorithm maps to one of these.
enum class Alg : int {
  None, MD2, MD5, SHA1, SHA256, SHA384, SHA512, HMAC,
  RsaMD2, RsaMD5, RsaSHA1, RsaSHA256, RsaSHA384, RsaSHA512,
  EcdsaSpec, EcdsaSHA256, EcdsaSHA384, DsaPkix, DsaNull, DsaOiw,
  RsaPkcsPub, RsaPkcsPriv, OaepPub, OaepPriv, SetOaepPub, SetOaepPriv, RsaRawPriv, RsaRawPub,
  PkixDsa, Dsa, EcDsa, EcEs,
  DesCbc, Des3Cbc, Rc2Cbc, Aes128Cbc, Aes192Cbc, Aes256Cbc,
  PbeMD2Des, PbeMD5Des, PbeMD2Rc2, PbeMD5Rc2, Pbes2,
  RsaKeyGen, EcKeyGen, EcParams, EcAccel, DsaParamGen, DsaKeyGen, X962Random, EcRandom, Rfc1113,
};

// The kit's byte buffers: from T_malloc, wiped before they go back (keys,
// passwords and plaintexts pass through them).
using Secure = thkq::SecureBytes;

inline Secure ToSecure(std::span<const std::uint8_t> s) { return Secure(s.begin(), s.end()); }
inline std::span<const std::uint8_t> View(const unsigned char *p, unsigned int n) {
  return {p, p ? n : 0u};
}

int InfoIdOf(B_INFO_TYPE type);  // kNone for null or foreign pointers
B_INFO_TYPE InfoOf(int id);

// ---- OpenSSL ----------------------------------------------------------------
OSSL_LIB_CTX *LibCtx();          // null when the context cannot be set up
bool LegacyLoaded();
const EVP_MD *Md(Alg digest);    // fetched once; null when unavailable (MD2)
const EVP_CIPHER *Cipher(const char *name);
// The one mapping of OpenSSL failures: memory failures give 518, anything
// else `otherwise`; the OpenSSL error queue is cleared.
int OsslFailure(int otherwise);
void ClearErrors();

int Poll(A_SURRENDER_CTX *surrender);  // 0 or BE_CANCEL

// ---- Objects ----------------------------------------------------------------
enum class Phase { None, Digest, Encrypt, Decrypt, Sign, Verify, Random, Generate, B64Enc, B64Dec };

struct Runner {
  virtual ~Runner() = default;
};

// Encryption and decryption runs (CBC ciphers, PBE, RSA).
struct CryptRun : Runner {
  virtual int Update(std::uint8_t *out, unsigned *outLen, unsigned maxOut, const std::uint8_t *in,
                     unsigned inLen, A_SURRENDER_CTX *surrender) = 0;
  virtual int Final(std::uint8_t *out, unsigned *outLen, unsigned maxOut,
                    A_SURRENDER_CTX *surrender) = 0;
};

struct KeyObject;

struct AlgObject {
  std::uint32_t magic = 0;
  int setWith = kNone;
  Alg alg = Alg::None;
  Phase phase = Phase::None;
  // Parameters.
  Secure iv;
  unsigned rc2Bits = 0;
  Secure salt;
  unsigned iterations = 0;
  unsigned keyLength = 0;
  Alg digest = Alg::None;  // HMAC, ECDSA with a specified digest, PBE digest, PBES2 prf
  unsigned modulusBits = 0;
  Secure exponent;
  unsigned curve = 0;
  unsigned primeBits = 0;         // DSA parameter generation
  Secure dsaP, dsaQ, dsaG;        // DSA parameters (AI_DSAKeyGen)
  Secure randomSeed;
  Secure label;  // RSA-OAEP label (empty by default)
  // What B_GetAlgorithmInfo hands out (owned here, made once per type so
  // that earlier answers stay valid).
  std::map<int, std::pair<Der, ITEM>> ber;
  B_DIGEST_SPECIFIER spec{};
  A_RC2_CBC_PARAMS rc2Params{};
  B_PBE_PARAMS pbeParams{};
  A_RC2_PBE_PARAMS rc2PbeParams{};
  A_PKCS5_V2_PBE_PARAMS pbes2Params{};
  B_DIGEST_SPECIFIER pbes2Prf{};
  A_RSA_KEY_GEN_PARAMS rsaGen{};
  A_EC_NAMED_CURVE_PARAMS ecGen{};
  A_DSA_PARAM_GEN_PARAMS dsaGen{};
  A_DSA_PARAMS dsaParams{};
  // Running operation.
  std::unique_ptr<Runner> run;
};

// Contexts set up for one kind of RSA operation on one key, kept for the
// next operation of that kind: setting one up (the provider's fetch, the
// padding) costs several microseconds, as much as the rest of handling a
// message. A run takes a context out and gives it back when it succeeded,
// so threads sharing a key never share a context.
struct RsaContexts {
  static constexpr int kKinds = 8;
  // The kind whose contexts recover a PKCS #1 v1.5 block with the public
  // key: RSA decryption of a block type 1 and signature verification alike.
  static constexpr int kRecoverType1 = 3;
  std::atomic<EVP_PKEY_CTX *> slot[kKinds] = {};
  RsaContexts() = default;
  RsaContexts(const RsaContexts &) = delete;
  RsaContexts &operator=(const RsaContexts &) = delete;
  ~RsaContexts() {
    for (auto &s : slot) EVP_PKEY_CTX_free(s.exchange(nullptr));
  }
  EVP_PKEY_CTX *Take(int kind) { return slot[kind].exchange(nullptr); }
  void Give(int kind, EVP_PKEY_CTX *ctx) { EVP_PKEY_CTX_free(slot[kind].exchange(ctx)); }
};

struct KeyObject {
  enum class Kind { None, Raw, Rsa, Dsa, Ec };
  std::uint32_t magic = 0;
  Kind kind = Kind::None;
  int setWith = kNone;
  Secure raw;
  EVP_PKEY *pkey = nullptr;
  bool isPrivate = false;
  bool oaep = false;  // loaded from an rsaesOaep SPKI
  Der publicDer;      // the SubjectPublicKeyInfo it was set from, when that is the one we would write
  // An RSA key's modulus and public exponent as its DER gave them (BnBytes's
  // form), so that they need not be asked of OpenSSL; empty when not known,
  // and for a key that keeps publicDer, which is read for them instead.
  Secure rsaN, rsaE;
  std::shared_ptr<RsaContexts> rsaContexts;  // RSA keys: shared by the objects of one EVP_PKEY
  // What B_GetKeyInfo hands out, by info id (map nodes stay put).
  struct Out {
    bool ready = false;
    POINTER answer = nullptr;  // what was handed out, pointing into this record
    Secure bytes;
    ITEM item{};
    Secure extra[3];
    A_RSA_KEY rsa{};
    A_DSA_PUBLIC_KEY dsa{};
    A_EC_PUBLIC_KEY ec{};
  };
  std::map<int, Out> out;
};

AlgObject *Alg_(B_ALGORITHM_OBJ obj);  // null unless a live algorithm object
KeyObject *Key_(B_KEY_OBJ key);        // null unless a live key object
void ResetRun(AlgObject *a);           // back to the initialised state

// Guard for C entry points: exceptions (memory above all) become codes.
template <class F>
int Guarded(F &&f) {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return BE_ALLOC;
  } catch (...) {
    return BE_DATA;
  }
}

// ---- Shared pieces ----------------------------------------------------------
// A big-number parameter of the key (OSSL_PKEY_PARAM_*), big-endian, at
// least one byte.
int BnBytes(EVP_PKEY *k, const char *name, Secure *out);
bool IsDigest(Alg a);
unsigned DigestSize(Alg a);
// One-shot digest with the kit's digests (MD2 included).
int DigestBytes(Alg a, std::span<const std::uint8_t> data, std::uint8_t *out, unsigned *outLen);
// AlgorithmIdentifier DER of a digest (OID + NULL).
Der DigestAlgorithmId(Alg a);
// Digest algorithm of a signature algorithm.
Alg SignatureDigest(const AlgObject *a);
// DigestInfo of a digest value.
Der DigestInfo(Alg a, std::span<const std::uint8_t> digest);

// MD2 (RFC 1319).
struct Md2 {
  std::uint8_t state[48];
  std::uint8_t checksum[16];
  std::uint8_t buffer[16];
  unsigned count;
  void Init();
  void Update(const std::uint8_t *p, std::size_t n);
  void Final(std::uint8_t out[16]);
  void Block(const std::uint8_t *b);
};

// A running digest of the kit's digests (MD2 included); Finish starts the
// next one.
struct Hasher {
  Alg alg = Alg::None;
  EVP_MD_CTX *md = nullptr;
  Md2 md2{};
  bool spent = false;  // finished: started again only when used again
  Hasher() = default;
  Hasher(const Hasher &) = delete;
  Hasher &operator=(const Hasher &) = delete;
  ~Hasher();
  int Start(Alg a);
  int Update(const std::uint8_t *in, std::size_t n);
  int Finish(std::uint8_t out[64], unsigned *n);
};

// Starts an operation that takes a key (cipher, signature): the checks of
// the objects, then `start`.
int StartWithKey(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, A_SURRENDER_CTX *surrender, bool flag,
                 int (*start)(AlgObject *, KeyObject *, bool));

// Key helpers (keyobj.cpp).
EVP_PKEY *KeyPkey(KeyObject *k);
unsigned RsaModulusBytes(EVP_PKEY *pkey);
// Sets the key object from a freshly made EVP_PKEY (takes it over).
int AdoptKey(KeyObject *k, EVP_PKEY *pkey, bool isPrivate);
// A key of OpenSSL's type from the parameters built (null on failure).
EVP_PKEY *FromParams(const char *type, OSSL_PARAM_BLD *bld, int selection);
// A two-prime RSA private key from its DER (a PrivateKeyInfo when wrapped,
// else an RSAPrivateKey), built so that no freed block holds its private
// values (rsapriv.cpp); null when it is not such a key in DER, which
// DecodeKey may still take. *n and *e receive its modulus and public
// exponent in BnBytes's form, *contexts its RSA contexts. A new reference
// to a key shared with earlier reads of the same bytes.
EVP_PKEY *DecodeRsaPrivate(std::span<const std::uint8_t> der, bool wrapped, Secure *n, Secure *e,
                           std::shared_ptr<RsaContexts> *contexts);
// A non-negative INTEGER's contents in BnBytes's form: no leading zero
// octets, at least one octet.
Secure Magnitude(std::span<const std::uint8_t> integer);
// A key of OpenSSL's type `type` from DER in the named structure
// ("SubjectPublicKeyInfo", "PrivateKeyInfo", "type-specific"); null unless
// the whole input decodes.
EVP_PKEY *DecodeKey(std::span<const std::uint8_t> der, const char *structure, const char *type,
                    int selection);
// True when an RSA SubjectPublicKeyInfo is in the one DER form (rsaEncryption
// with NULL, no unused bits, minimal positive INTEGERs): byte for byte what
// the kit writes for its key. *n and *e then hold the INTEGERs' contents.
bool ReadCanonicalRsaSpki(std::span<const std::uint8_t> der, DerReader *n, DerReader *e);
// An RSA public key from its modulus and exponent (big-endian magnitudes);
// null with *status 521 when no RSA key has them (even or one), else with
// the OpenSSL failure's code.
EVP_PKEY *RsaPublicFromParts(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e,
                             int *status);
// A public key shared with earlier decodes of the same bytes.
struct SharedPublicKey {
  EVP_PKEY *key = nullptr;                  // a new reference
  std::shared_ptr<RsaContexts> contexts;    // RSA keys: the contexts kept with the key
  bool canonicalRsa = false;                // ReadCanonicalRsaSpki holds for the bytes
};
// A SubjectPublicKeyInfo of OpenSSL's key type `type` ("RSA", "DSA", "EC"):
// 0, or the code of why it is refused (524 when it does not decode to that
// type, 521 for an RSA modulus or exponent no key has).
int DecodePublic(std::span<const std::uint8_t> der, const char *type, SharedPublicKey *out);

// PBKDF1 and PBKDF2 (pbe.cpp): derive the cipher key and IV of a PBE object.
int PbeDerive(const AlgObject *a, std::span<const std::uint8_t> password, Secure *key, Secure *iv,
              Alg *cipher);

// Runners made by each module.
int StartDigest(AlgObject *a, KeyObject *key);
int StartCipher(AlgObject *a, KeyObject *key, bool encrypt);
int StartRsaCipher(AlgObject *a, KeyObject *key, bool encrypt);
int StartSign(AlgObject *a, KeyObject *key, bool sign);
int StartRandom(AlgObject *a);
int StartBase64(AlgObject *a, bool encode);

// Object codecs for B_SetAlgorithmInfo / B_GetAlgorithmInfo (algber.cpp).
int SetFromBer(AlgObject *a, int id, Alg alg, std::span<const std::uint8_t> der);
int EncodeBer(AlgObject *a, int id, Der *out);

struct InfoDesc {
  Alg alg;
  bool ber;
};
InfoDesc Describe(int id);

constexpr std::uint32_t kAlgMagic = 0x4B414C47;  // "KALG"
constexpr std::uint32_t kKeyMagic = 0x4B4B4559;  // "KKEY"

}  // namespace kit
