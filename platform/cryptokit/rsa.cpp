// RSA encryption and decryption: PKCS #1 v1.5 block type 2 with a public
// key, block type 1 with a private key, OAEP (SHA-1, MGF1 with SHA-1), and
// the raw operation.
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <cstring>

#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

// Each value is also the kind under which RsaContexts keeps contexts, so the order matters: the
// asserts hold the last value below kKinds and Type1Recover at the number RsaContexts has for it.
// A value added after RawPrivate must take its place in the first assert.
enum class Op { Type2Encrypt, Type1Sign, Type2Decrypt, Type1Recover, OaepEncrypt, OaepDecrypt, RawPublic, RawPrivate };
static_assert(static_cast<int>(Op::RawPrivate) < RsaContexts::kKinds);
static_assert(static_cast<int>(Op::Type1Recover) == RsaContexts::kRecoverType1);

// Update only gathers input; the RSA operation itself happens in Final, through Run and Context.
// Final empties the input, so the same run can take another message.
struct RsaRun : CryptRun {
  EVP_PKEY *key = nullptr;
  std::shared_ptr<RsaContexts> contexts;  // null: a context for this run alone
  Op op = Op::Type2Encrypt;
  unsigned modBytes = 0;
  Secure label;
  Secure input;

  ~RsaRun() override { EVP_PKEY_free(key); }

  int Update(std::uint8_t *, unsigned *outLen, unsigned, const std::uint8_t *in, unsigned inLen,
             A_SURRENDER_CTX *) override {
    // Run's zero fill relies on this bound. With a 256-byte modulus and 250 bytes held, 6 more
    // pass and 7 are refused, the 250 staying in place.
    if (input.size() + inLen > modBytes) return BE_INPUT_TOO_LONG;
    input.insert(input.end(), in, in + inLen);
    *outLen = 0;
    return 0;
  }

  // A context set up for the operation: a kept one, or a new one.
  int Context(EVP_PKEY_CTX **out) {
    const int kind = static_cast<int>(op);
    if (contexts && (*out = contexts->Take(kind))) return 0;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(LibCtx(), key, nullptr);
    if (!ctx) return OsslFailure(BE_ALLOC);
    bool encryptCall = op == Op::Type2Encrypt || op == Op::OaepEncrypt || op == Op::RawPublic;
    bool decryptCall = op == Op::Type2Decrypt || op == Op::OaepDecrypt || op == Op::RawPrivate;
    int ok = encryptCall   ? EVP_PKEY_encrypt_init(ctx)
             : decryptCall ? EVP_PKEY_decrypt_init(ctx)
             : op == Op::Type1Sign ? EVP_PKEY_sign_init(ctx)
                                   : EVP_PKEY_verify_recover_init(ctx);
    // Both PKCS #1 block types share one padding constant; the init call above decides between
    // them. No digest is set for signing, so the input is padded as it stands, without a
    // DigestInfo.
    int pad = op == Op::OaepEncrypt || op == Op::OaepDecrypt ? RSA_PKCS1_OAEP_PADDING
              : op == Op::RawPublic || op == Op::RawPrivate  ? RSA_NO_PADDING
                                                             : RSA_PKCS1_PADDING;
    if (ok > 0) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, pad);
    if (ok > 0 && pad == RSA_PKCS1_OAEP_PADDING && !label.empty()) {
      // The set0 call takes over the copy only when it succeeds; otherwise it is still ours to
      // free.
      auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(label.data(), label.size()));
      ok = copy ? EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(label.size())) : 0;
      if (ok <= 0) OPENSSL_free(copy);
    }
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    // The toolkit does its own implicit rejection where it must: a bad
    // block has to fail here.
    if (ok > 0 && op == Op::Type2Decrypt) {
      // Left on, a bad block would decrypt to made-up bytes with a success code, and Run could not
      // answer BE_WRONG_ENCODING.
      unsigned int off = 0;
      OSSL_PARAM p[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &off),
                        OSSL_PARAM_construct_end()};
      ok = EVP_PKEY_CTX_set_params(ctx, p);
    }
#endif
    if (ok <= 0) {
      EVP_PKEY_CTX_free(ctx);
      return OsslFailure(BE_INIT_FAILED);
    }
    *out = ctx;
    return 0;
  }

  int Run(Secure *out) {
    // The buffers before the context: their allocation may throw, which
    // must not strand a context.
    Secure in = input;
    if (op == Op::RawPublic || op == Op::RawPrivate) {
      // RSA_NO_PADDING wants exactly modBytes. Leading zeros leave a big-endian value unchanged: 3
      // bytes under a 256-byte modulus get 253 zeros in front.
      in.insert(in.begin(), modBytes - in.size(), 0);  // the value, right-aligned
    }
    // No result is longer than the modulus. The size goes in as the capacity, the call lowers len
    // to what it wrote, and the resize at the end trims to that.
    out->assign(modBytes, 0);
    EVP_PKEY_CTX *ctx = nullptr;
    if (int s = Context(&ctx)) return s;
    bool encryptCall = op == Op::Type2Encrypt || op == Op::OaepEncrypt || op == Op::RawPublic;
    bool decryptCall = op == Op::Type2Decrypt || op == Op::OaepDecrypt || op == Op::RawPrivate;
    int ok = 0;
    size_t len = out->size();
    if (encryptCall) {
      ok = EVP_PKEY_encrypt(ctx, out->data(), &len, in.data(), in.size());
    } else if (decryptCall) {
      ok = EVP_PKEY_decrypt(ctx, out->data(), &len, in.data(), in.size());
    } else if (op == Op::Type1Sign) {
      ok = EVP_PKEY_sign(ctx, out->data(), &len, in.data(), in.size());
    } else {
      ok = EVP_PKEY_verify_recover(ctx, out->data(), &len, in.data(), in.size());
    }
    if (ok > 0 && contexts) {
      contexts->Give(static_cast<int>(op), ctx);
    } else {
      EVP_PKEY_CTX_free(ctx);  // after a failure: never used again
    }
    if (ok <= 0) {
      // OpenSSL's own reason is folded into one code per direction: a failed public-key encryption
      // counts as too long an input, while a failed Type1Sign or RawPrivate gives BE_DATA.
      bool decoding = op == Op::Type2Decrypt || op == Op::OaepDecrypt || op == Op::Type1Recover;
      return OsslFailure(decoding ? BE_WRONG_ENCODING : encryptCall ? BE_INPUT_TOO_LONG : BE_DATA);
    }
    out->resize(len);
    return 0;
  }

  int Final(std::uint8_t *out, unsigned *outLen, unsigned maxOut, A_SURRENDER_CTX *surrender) override {
    if (int s = Poll(surrender)) return s;
    bool takesBlock = op == Op::Type2Decrypt || op == Op::OaepDecrypt || op == Op::Type1Recover;
    if (takesBlock && input.size() != modBytes) {
      input.clear();
      return BE_INPUT_LEN;
    }
    // Padding costs at least 11 bytes: two leading bytes, eight of fill and a zero separator. A
    // 256-byte modulus thus takes up to 245 bytes.
    if (op == Op::Type1Sign && input.size() + 11 > modBytes) {
      input.clear();
      return BE_INPUT_TOO_LONG;
    }
    Secure result;
    int s = Run(&result);
    input.clear();  // back to the initialised state either way
    if (s) return s;
    // The input is gone by now, so a caller with too small a buffer has to feed it again before
    // another Final.
    if (result.size() > maxOut) return BE_OUTPUT_LEN;
    if (!result.empty()) {
      if (!out) return BE_DATA;
      std::memcpy(out, result.data(), result.size());
    }
    *outLen = static_cast<unsigned>(result.size());
    return Poll(surrender);
  }
};

}  // namespace

int StartRsaCipher(AlgObject *a, KeyObject *k, bool encrypt) {
  switch (a->alg) {
    case Alg::RsaPkcsPub:
    case Alg::RsaPkcsPriv:
    case Alg::OaepPub:
    case Alg::OaepPriv:
    case Alg::RsaRawPub:
    case Alg::RsaRawPriv:
      break;
    case Alg::SetOaepPub:
    case Alg::SetOaepPriv:
    case Alg::EcEs:
      return BE_NOT_SUPPORTED;
    default:
      return BE_WRONG_ALGORITHM_INFO;
  }
  if (k->kind != KeyObject::Kind::Rsa) return BE_WRONG_KEY_INFO;
  if (!LibCtx()) return BE_INIT_FAILED;
  auto run = std::make_unique<RsaRun>();
  bool oaep = a->alg == Alg::OaepPub || a->alg == Alg::OaepPriv;
  bool raw = a->alg == Alg::RsaRawPub || a->alg == Alg::RsaRawPriv;
  bool priv = k->isPrivate;
  // The key alone picks the raw operation; encrypt then decides only the phase set at the end.
  if (raw) {
    run->op = priv ? Op::RawPrivate : Op::RawPublic;
  } else if (oaep) {
    // OAEP encryption accepts a private key too, since that also holds the public values.
    if (!encrypt && !priv) return BE_WRONG_KEY_INFO;
    run->op = encrypt ? Op::OaepEncrypt : Op::OaepDecrypt;
  } else if (encrypt) {
    run->op = priv ? Op::Type1Sign : Op::Type2Encrypt;
  } else {
    run->op = priv ? Op::Type2Decrypt : Op::Type1Recover;
  }
  run->label = a->label;
  // A context with a label is the call's alone.
  if (run->label.empty()) run->contexts = k->rsaContexts;
  run->modBytes = RsaModulusBytes(k->pkey);
  // The reference is taken before run->key is set, so a failure here leaves the destructor nothing
  // to free.
  if (!EVP_PKEY_up_ref(k->pkey)) return BE_DATA;
  run->key = k->pkey;
  a->run = std::move(run);
  a->phase = encrypt ? Phase::Encrypt : Phase::Decrypt;
  return 0;
}

}  // namespace kit
