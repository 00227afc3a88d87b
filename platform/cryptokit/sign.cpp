// Signatures: RSA PKCS #1 v1.5 over a DigestInfo, DSA and ECDSA over the
// digest (DER SEQUENCE {r, s}); with the bare DSA and EC algorithms the
// caller's input is the digest itself. Verification tells "does not verify"
// (524, 525, 540) from failures of the check itself.
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cstring>

#include "common/ownership.h"
#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

// State carried from StartSign through the Update calls to Final, for signing and verifying alike.
// The algorithm object owns it, and the destructor drops the key reference that StartSign took.
// Input goes either into hash or into given, depending on digest.
struct SignRun : Runner {
  Alg digest = Alg::None;  // None: the input is the digest (bare DSA and EC)
  KeyObject::Kind kind = KeyObject::Kind::None;
  EVP_PKEY *key = nullptr;
  std::shared_ptr<RsaContexts> contexts;  // RSA verification: the key's kept contexts
  Hasher hash;
  Secure given;  // the digest given as input
  ~SignRun() override { EVP_PKEY_free(key); }
  int Update(const std::uint8_t *in, unsigned inLen) {
    if (!inLen) return 0;
    if (digest != Alg::None) return hash.Update(in, inLen);
    // given never grows past 64 bytes, so this subtraction cannot wrap and the copy in Finish fits
    // its 64-byte buffer. With 40 bytes held, 24 more are taken; 25 are refused and the 40 stay.
    if (inLen > 64 - given.size()) return BE_INPUT_TOO_LONG;
    given.insert(given.end(), in, in + inLen);
    return 0;
  }
  // The digest to sign or verify; the run starts again afterwards.
  int Finish(std::uint8_t out[64], unsigned *n) {
    if (digest != Alg::None) return hash.Finish(out, n);
    // An empty container may have a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (!given.empty()) std::memcpy(out, given.data(), given.size());
    *n = static_cast<unsigned>(given.size());
    // Without this, the next message would be appended to the digest just used.
    given.clear();
    return 0;
  }
};

using PkeyCtx = Owned<EVP_PKEY_CTX *, EVP_PKEY_CTX_free>;

// The caller owns the new context and must check it for null.
EVP_PKEY_CTX *ContextFor(EVP_PKEY *k) { return EVP_PKEY_CTX_new_from_pkey(LibCtx(), k, nullptr); }

// Kind::None stands for an algorithm that cannot sign; StartSign refuses it before touching the
// key.
KeyObject::Kind KindFor(Alg a) {
  switch (a) {
    case Alg::RsaMD2: case Alg::RsaMD5: case Alg::RsaSHA1: case Alg::RsaSHA256:
    case Alg::RsaSHA384: case Alg::RsaSHA512:
      return KeyObject::Kind::Rsa;
    case Alg::EcdsaSpec: case Alg::EcdsaSHA256: case Alg::EcdsaSHA384: case Alg::EcDsa:
      return KeyObject::Kind::Ec;
    case Alg::DsaPkix: case Alg::DsaNull: case Alg::DsaOiw: case Alg::PkixDsa: case Alg::Dsa:
      return KeyObject::Kind::Dsa;
    default:
      return KeyObject::Kind::None;
  }
}

// A strict DER INTEGER that is positive and minimally encoded.
bool PositiveInteger(DerReader *in) {
  DerReader c;
  if (!in->ReadTlv(kTagInteger, &c) || c.empty()) return false;
  const std::uint8_t *d = c.data();
  // A set top bit makes a DER INTEGER negative.
  if (d[0] & 0x80) return false;
  // A leading zero byte is allowed only when it keeps the next byte from reading as a sign: 00 80
  // passes, 00 7F is refused.
  if (c.size() > 1 && d[0] == 0 && !(d[1] & 0x80)) return false;
  return true;
}

// Dss-Sig-Value / ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }, DER only.
bool WellFormedSignature(std::span<const std::uint8_t> sig) {
  DerReader in(sig), seq;
  // The two emptiness checks refuse bytes after the SEQUENCE and bytes after s inside it. Each
  // PositiveInteger call moves seq on by one element, so the first reads r and the second s.
  return in.ReadTlv(kTagSequence, &seq) && in.empty() && PositiveInteger(&seq) &&
         PositiveInteger(&seq) && seq.empty();
}

// The cast relies on StartSign setting the phase together with a SignRun. An object started for
// verifying gives null when asked for Phase::Sign, and the other way round.
SignRun *Running(B_ALGORITHM_OBJ obj, Phase phase) {
  AlgObject *a = Alg_(obj);
  if (!a || a->phase != phase) return nullptr;
  return static_cast<SignRun *>(a->run.get());
}

int SignDigest(SignRun *r, const std::uint8_t *digest, unsigned dlen, Secure *sig) {
  PkeyCtx p(ContextFor(r->key));
  if (!p.h || EVP_PKEY_sign_init(p.h) <= 0) return OsslFailure(BE_INIT_FAILED);
  // Declared out here because tbs points into it for RSA, so it must outlive both EVP_PKEY_sign
  // calls.
  Der info;
  const std::uint8_t *tbs = digest;
  std::size_t tbsLen = dlen;
  if (r->kind == KeyObject::Kind::Rsa) {
    if (EVP_PKEY_CTX_set_rsa_padding(p.h, RSA_PKCS1_PADDING) <= 0) return OsslFailure(BE_DATA);
    info = DigestInfo(r->digest, {digest, dlen});
    tbs = info.data();
    tbsLen = info.size();
  }
  std::size_t len = 0;
  // With a null output this call gives the largest possible length; the second call writes the
  // signature and sets len to the real one. DER signatures vary in length with r and s, which is
  // why sig is cut to len at the end.
  int ok = EVP_PKEY_sign(p.h, nullptr, &len, tbs, tbsLen);
  if (ok > 0) {
    sig->assign(len, 0);
    ok = EVP_PKEY_sign(p.h, sig->data(), &len, tbs, tbsLen);
  }
  // Wiped before the result is looked at, so a failed signing clears the copy of the digest too.
  OPENSSL_cleanse(info.data(), info.size());
  // PKCS #1 v1.5 padding needs 11 bytes, so a 64-byte modulus takes at most 53 bytes of
  // DigestInfo. Each RSA failure at this step is reported as input too long.
  if (ok <= 0) return OsslFailure(r->kind == KeyObject::Kind::Rsa ? BE_INPUT_TOO_LONG : BE_DATA);
  sig->resize(len);
  return 0;
}

// RSA recovers the signed bytes and compares them here; DSA and ECDSA leave the comparison to the
// library once the encoding is checked.
int VerifyDigest(SignRun *r, const std::uint8_t *digest, unsigned dlen,
                 std::span<const std::uint8_t> sig) {
  if (r->kind == KeyObject::Kind::Rsa) {
    unsigned modBytes = RsaModulusBytes(r->key);
    // An RSA signature is as long as the modulus, 256 bytes for a 2048-bit key, so one with its
    // leading zeros dropped is refused here.
    if (sig.size() != modBytes) return BE_INPUT_LEN;
    Secure recovered(modBytes, 0);
    // A kept context set up the same way, or a new one; given back only
    // after it worked.
    PkeyCtx p(r->contexts ? r->contexts->Take(RsaContexts::kRecoverType1) : nullptr);
    if (!p.h) {
      p.h = ContextFor(r->key);
      if (!p.h || EVP_PKEY_verify_recover_init(p.h) <= 0 ||
          EVP_PKEY_CTX_set_rsa_padding(p.h, RSA_PKCS1_PADDING) <= 0) {
        return OsslFailure(BE_INIT_FAILED);
      }
    }
    std::size_t len = recovered.size();
    if (EVP_PKEY_verify_recover(p.h, recovered.data(), &len, sig.data(), sig.size()) <= 0) {
      return OsslFailure(BE_SIGNATURE);
    }
    // The context has done its work once the padding came off, so it is kept even if the digest
    // turns out different. Release stops p from freeing it.
    if (r->contexts) r->contexts->Give(RsaContexts::kRecoverType1, p.Release());
    // Our own DigestInfo, compared as bytes: any other encoding is refused.
    Der expect = DigestInfo(r->digest, {digest, dlen});
    // The lengths are compared first because CRYPTO_memcmp reads len bytes from both buffers.
    if (len != expect.size() || CRYPTO_memcmp(recovered.data(), expect.data(), len) != 0) {
      return BE_SIGNATURE;
    }
    return 0;
  }
  // Checked before the library sees the signature, so a malformed encoding gets its own status
  // instead of BE_SIGNATURE.
  if (!WellFormedSignature(sig)) return BE_WRONG_ENCODING;
  PkeyCtx p(ContextFor(r->key));
  if (!p.h || EVP_PKEY_verify_init(p.h) <= 0) return OsslFailure(BE_INIT_FAILED);
  int ok = EVP_PKEY_verify(p.h, sig.data(), sig.size(), digest, dlen);
  // Only 1 means verified: 0 is a mismatch and a negative result an error, so a plain test for
  // nonzero would accept errors.
  if (ok == 1) return 0;
  return OsslFailure(BE_SIGNATURE);
}

}  // namespace

// Builds the run in a local and moves it into the algorithm object as the last step, so an early
// return leaves the object's run and phase as they were.
int StartSign(AlgObject *a, KeyObject *k, bool sign) {
  KeyObject::Kind kind = KindFor(a->alg);
  if (kind == KeyObject::Kind::None) return BE_WRONG_ALGORITHM_INFO;
  // Verifying accepts a private key object as well; signing insists on one.
  if (k->kind != kind || (sign && !k->isPrivate)) return BE_WRONG_KEY_INFO;
  Alg digest = SignatureDigest(a);
  if (!LibCtx()) return BE_INIT_FAILED;
  auto run = std::make_unique<SignRun>();
  run->digest = digest;
  run->kind = kind;
  if (digest != Alg::None) {
    if (int s = run->hash.Start(digest)) return s;
  }
  // The reference is taken before run->key is set. If it fails, the destructor sees a null key and
  // releases nothing.
  if (!EVP_PKEY_up_ref(k->pkey)) return BE_DATA;
  run->key = k->pkey;
  if (kind == KeyObject::Kind::Rsa && !sign) run->contexts = k->rsaContexts;
  a->run = std::move(run);
  a->phase = sign ? Phase::Sign : Phase::Verify;
  return 0;
}

}  // namespace kit

using namespace kit;

extern "C" int B_SignInit(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, B_ALGORITHM_CHOOSER,
                          A_SURRENDER_CTX *surrender) {
  return StartWithKey(obj, key, surrender, true, StartSign);
}

extern "C" int B_VerifyInit(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, B_ALGORITHM_CHOOSER,
                            A_SURRENDER_CTX *surrender) {
  return StartWithKey(obj, key, surrender, false, StartSign);
}

extern "C" int B_SignUpdate(B_ALGORITHM_OBJ obj, const unsigned char *in, unsigned int inLen,
                            A_SURRENDER_CTX *) {
  SignRun *r = Running(obj, Phase::Sign);
  if (!r || (!in && inLen)) return BE_DATA;
  return r->Update(in, inLen);
}

extern "C" int B_VerifyUpdate(B_ALGORITHM_OBJ obj, const unsigned char *in, unsigned int inLen,
                              A_SURRENDER_CTX *) {
  SignRun *r = Running(obj, Phase::Verify);
  if (!r || (!in && inLen)) return BE_DATA;
  return r->Update(in, inLen);
}

extern "C" int B_SignFinal(B_ALGORITHM_OBJ obj, unsigned char *signature, unsigned int *signatureLen,
                           unsigned int maxSignatureLen, B_ALGORITHM_OBJ, A_SURRENDER_CTX *surrender) {
  SignRun *r = Running(obj, Phase::Sign);
  if (!r || !signature || !signatureLen) return BE_DATA;
  // A nonzero status here returns before Finish, so the input gathered so far stays in the run.
  if (int s = Poll(surrender)) return s;
  return Guarded([&] {
    std::uint8_t digest[64];
    unsigned dlen = 0;
    Secure sig;
    int s = r->Finish(digest, &dlen);
    if (s == 0) s = SignDigest(r, digest, dlen, &sig);
    OPENSSL_cleanse(digest, sizeof digest);
    ClearErrors();
    if (s) return s;
    // The size is known only after signing, when Finish has already ended the message: after
    // BE_OUTPUT_LEN the input must be fed again, not just Final repeated.
    if (sig.size() > maxSignatureLen) return BE_OUTPUT_LEN;
    std::memcpy(signature, sig.data(), sig.size());
    *signatureLen = static_cast<unsigned>(sig.size());
    // The signature and its length are already written here, even if this returns nonzero.
    return Poll(surrender);
  });
}

extern "C" int B_VerifyFinal(B_ALGORITHM_OBJ obj, const unsigned char *signature,
                             unsigned int signatureLen, B_ALGORITHM_OBJ, A_SURRENDER_CTX *surrender) {
  SignRun *r = Running(obj, Phase::Verify);
  // A null signature of length zero gets through and is then refused by the length or encoding
  // check in VerifyDigest.
  if (!r || (!signature && signatureLen)) return BE_DATA;
  if (int s = Poll(surrender)) return s;
  return Guarded([&] {
    std::uint8_t digest[64];
    unsigned dlen = 0;
    int s = r->Finish(digest, &dlen);
    if (s == 0) s = VerifyDigest(r, digest, dlen, View(signature, signatureLen));
    OPENSSL_cleanse(digest, sizeof digest);
    ClearErrors();
    if (s) return s;
    return Poll(surrender);
  });
}
