// Key generation: RSA and EC on P-256 or P-384; DSA parameter generation
// (OpenSSL's DRBG supplies the randomness). Explicit EC parameters and EC
// parameter generation are not ours.
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

// Generates RSA and EC key pairs and DSA domain parameters through OpenSSL. B_GenerateInit must
// come first: it checks the algorithm and sets Phase::Generate, which both generating calls
// require. B_GenerateKeypair fills two empty key objects, and B_GenerateParameters stores its p, q
// and g in a second algorithm object. The run itself holds no state, because sizes, exponent and
// curve are read from the algorithm object.
struct GenerateRun : Runner {};

// Writes the key out as a SubjectPublicKeyInfo and reads it back, so the result is a separate
// EVP_PKEY without the private part. The caller owns it; null means failure.
EVP_PKEY *PublicCopy(EVP_PKEY *k) {
  unsigned char *der = nullptr;
  int n = i2d_PUBKEY(k, &der);
  if (n <= 0) return nullptr;
  const unsigned char *p = der;
  EVP_PKEY *pub = d2i_PUBKEY_ex(nullptr, &p, n, LibCtx(), nullptr);
  OPENSSL_free(der);
  return pub;
}

int Generate(AlgObject *a, EVP_PKEY **out) {
  bool rsa = a->alg == Alg::RsaKeyGen;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(LibCtx(), rsa ? "RSA" : "EC", nullptr);
  if (!ctx) return OsslFailure(BE_INIT_FAILED);
  int ok = EVP_PKEY_keygen_init(ctx);
  if (ok > 0 && rsa) {
    ok = EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(a->modulusBits));
    BIGNUM *e = BN_bin2bn(a->exponent.data(), static_cast<int>(a->exponent.size()), nullptr);
    // The set1 call copies the exponent, so e is freed below whether or not it was accepted.
    if (ok > 0) ok = e ? EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) : 0;
    BN_free(e);
  } else if (ok > 0) {
    // Curve 1 selects P-256 and any other value P-384.
    ok = EVP_PKEY_CTX_set_group_name(ctx, a->curve == 1 ? "P-256" : "P-384");
  }
  if (ok > 0) ok = EVP_PKEY_generate(ctx, out);
  EVP_PKEY_CTX_free(ctx);
  return ok > 0 ? 0 : OsslFailure(BE_DATA);
}

// New DSA domain parameters of the object's prime length (FIPS 186-4 sizes).
int GenerateDsaParams(const AlgObject *a, Secure *p, Secure *q, Secure *g) {
  // The subprime length follows the prime length: 1024 bits gives 160, 2048 gives 224 and 3072
  // gives 256.
  const int subPrimeBits = a->primeBits <= 1024 ? 160 : a->primeBits <= 2048 ? 224 : 256;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(LibCtx(), "DSA", nullptr);
  if (!ctx) return OsslFailure(BE_INIT_FAILED);
  EVP_PKEY *params = nullptr;
  int ok = EVP_PKEY_paramgen_init(ctx);
  if (ok > 0) ok = EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, static_cast<int>(a->primeBits));
  if (ok > 0) ok = EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, subPrimeBits);
  if (ok > 0) ok = EVP_PKEY_paramgen(ctx, &params);
  EVP_PKEY_CTX_free(ctx);
  if (ok <= 0) return OsslFailure(BE_DATA);
  // Each read runs only if the one before it succeeded, and params is freed on both outcomes.
  int s = BnBytes(params, OSSL_PKEY_PARAM_FFC_P, p);
  if (!s) s = BnBytes(params, OSSL_PKEY_PARAM_FFC_Q, q);
  if (!s) s = BnBytes(params, OSSL_PKEY_PARAM_FFC_G, g);
  EVP_PKEY_free(params);
  return s;
}

}  // namespace

}  // namespace kit

using namespace kit;

extern "C" int B_GenerateInit(B_ALGORITHM_OBJ obj, B_ALGORITHM_CHOOSER, A_SURRENDER_CTX *) {
  AlgObject *a = Alg_(obj);
  if (!a) return BE_DATA;
  ResetRun(a);
  // These are refused with a different code from algorithms that have nothing to do with
  // generation, which get BE_WRONG_ALGORITHM_INFO below.
  if (a->alg == Alg::EcParams || a->alg == Alg::EcAccel || a->alg == Alg::DsaKeyGen)
    return BE_METHOD_NOT_IN_CHOOSER;
  if (a->alg != Alg::RsaKeyGen && a->alg != Alg::EcKeyGen && a->alg != Alg::DsaParamGen)
    return BE_WRONG_ALGORITHM_INFO;
  if (!LibCtx()) return BE_INIT_FAILED;
  return Guarded([&] {
    a->run = std::make_unique<GenerateRun>();
    a->phase = Phase::Generate;
    return 0;
  });
}

extern "C" int B_GenerateKeypair(B_ALGORITHM_OBJ obj, B_KEY_OBJ publicKey, B_KEY_OBJ privateKey,
                                 B_ALGORITHM_OBJ, A_SURRENDER_CTX *surrender) {
  AlgObject *a = Alg_(obj);
  if (!a || a->phase != Phase::Generate) return BE_DATA;
  if (a->alg == Alg::DsaParamGen) return BE_WRONG_ALGORITHM_INFO;
  KeyObject *pub = Key_(publicKey), *priv = Key_(privateKey);
  if (!pub || !priv || pub == priv) return BE_KEY_OBJ;
  // Both objects must still be empty, and this is settled before the costly generation starts.
  if (pub->kind != KeyObject::Kind::None || priv->kind != KeyObject::Kind::None) {
    return BE_KEY_ALREADY_SET;
  }
  // Generate is not given the surrender context, so cancellation is noticed only here and after
  // the keys are made.
  if (int s = Poll(surrender)) return s;
  return Guarded([&] {
    EVP_PKEY *key = nullptr;
    int s = Generate(a, &key);
    if (s == 0) {
      // The public object gets its own copy, so the two key objects share no EVP_PKEY and can be
      // destroyed in either order.
      EVP_PKEY *pubKey = PublicCopy(key);
      if (!pubKey) {
        EVP_PKEY_free(key);
        s = OsslFailure(BE_DATA);
      } else if ((s = AdoptKey(priv, key, true)) == 0) {
        s = AdoptKey(pub, pubKey, false);
      } else {
        // AdoptKey takes ownership of its key even when it fails, so only the public copy, not yet
        // handed over, is left to free.
        EVP_PKEY_free(pubKey);
      }
    }
    ClearErrors();
    if (s) return s;
    return Poll(surrender);
  });
}

extern "C" int B_GenerateParameters(B_ALGORITHM_OBJ obj, B_ALGORITHM_OBJ result, B_ALGORITHM_OBJ,
                                    A_SURRENDER_CTX *surrender) {
  AlgObject *a = Alg_(obj);
  if (!a) return BE_DATA;
  if (a->alg != Alg::DsaParamGen) return BE_METHOD_NOT_IN_CHOOSER;
  // The result must be a different object from the generator, whose own settings and phase are
  // left as they are.
  if (a->phase != Phase::Generate || !Alg_(result) || result == obj) return BE_DATA;
  if (int s = Poll(surrender)) return s;
  return Guarded([&] {
    Secure p, q, g;
    int s = GenerateDsaParams(a, &p, &q, &g);
    ClearErrors();
    if (s) return s;
    A_DSA_PARAMS params = {{p.data(), static_cast<unsigned int>(p.size())},
                           {q.data(), static_cast<unsigned int>(q.size())},
                           {g.data(), static_cast<unsigned int>(g.size())}};
    // The parameters are stored as DSA key generation info, so the result object is set up for
    // that algorithm and not for another parameter run.
    if ((s = B_SetAlgorithmInfo(result, AI_DSAKeyGen, reinterpret_cast<POINTER>(&params))))
      return s;
    return Poll(surrender);
  });
}
