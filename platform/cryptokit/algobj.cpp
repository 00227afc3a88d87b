// Algorithm objects: create, destroy, set and get their info.
#include <cstring>

#include "platform/cryptokit/kitint.h"

namespace kit {

// Keeps an algorithm's parameters behind an opaque handle, taking them and giving them back as
// plain C structures or as BER. Describe is the pivot: it turns a numeric id into an algorithm
// plus a BER flag, and both ids of a pair give the same algorithm, so an object set in one form
// can be read in the other. Setting wipes the object, then goes through SetPlain or SetFromBer;
// getting rebuilds the caller's structure inside the object or encodes it. StartWithKey is the
// shared way into keyed operations: it checks handle and key, then lets a start routine install
// the run.
InfoDesc Describe(int id) {
  switch (id) {
    case k_AI_MD2: return {Alg::MD2, false};
    case k_AI_MD2_BER: return {Alg::MD2, true};
    case k_AI_MD5: return {Alg::MD5, false};
    case k_AI_MD5_BER: return {Alg::MD5, true};
    case k_AI_SHA1: return {Alg::SHA1, false};
    case k_AI_SHA1_BER: return {Alg::SHA1, true};
    case k_AI_SHA256: return {Alg::SHA256, false};
    case k_AI_SHA256_BER: return {Alg::SHA256, true};
    case k_AI_SHA384: return {Alg::SHA384, false};
    case k_AI_SHA384_BER: return {Alg::SHA384, true};
    case k_AI_SHA512: return {Alg::SHA512, false};
    case k_AI_SHA512_BER: return {Alg::SHA512, true};
    case k_AI_HMAC: return {Alg::HMAC, false};
    case k_AI_HMAC_BER: return {Alg::HMAC, true};
    case k_AI_MD2WithRSAEncryption: return {Alg::RsaMD2, false};
    case k_AI_MD2WithRSAEncryptionBER: return {Alg::RsaMD2, true};
    case k_AI_MD5WithRSAEncryption: return {Alg::RsaMD5, false};
    case k_AI_MD5WithRSAEncryptionBER: return {Alg::RsaMD5, true};
    case k_AI_SHA1WithRSAEncryption: return {Alg::RsaSHA1, false};
    case k_AI_SHA1WithRSAEncryptionBER: return {Alg::RsaSHA1, true};
    case k_AI_SHA256WithRSAEncryption: return {Alg::RsaSHA256, false};
    case k_AI_SHA256WithRSAEncryptionBER: return {Alg::RsaSHA256, true};
    case k_AI_SHA384WithRSAEncryption: return {Alg::RsaSHA384, false};
    case k_AI_SHA384WithRSAEncryptionBER: return {Alg::RsaSHA384, true};
    case k_AI_SHA512WithRSAEncryption: return {Alg::RsaSHA512, false};
    case k_AI_SHA512WithRSAEncryptionBER: return {Alg::RsaSHA512, true};
    case k_AI_EC_DSAWithDigest: return {Alg::EcdsaSpec, false};
    case k_AI_EC_DSAWithDigest_BER: return {Alg::EcdsaSpec, true};
    case k_AI_EC_DSAWithDigestSHA256: return {Alg::EcdsaSHA256, false};
    case k_AI_EC_DSAWithDigestSHA256_BER: return {Alg::EcdsaSHA256, true};
    case k_AI_EC_DSAWithDigestSHA384: return {Alg::EcdsaSHA384, false};
    case k_AI_EC_DSAWithDigestSHA384_BER: return {Alg::EcdsaSHA384, true};
    case k_AI_PKIX_DSAWithSHA1: return {Alg::DsaPkix, false};
    case k_AI_PKIX_DSAWithSHA1_BER: return {Alg::DsaPkix, true};
    case k_AI_DSAWithSHA1: return {Alg::DsaNull, false};
    case k_AI_DSAWithSHA1_BER: return {Alg::DsaNull, true};
    case k_AI_OIW_DSAWithSHA1: return {Alg::DsaOiw, false};
    case k_AI_OIW_DSAWithSHA1_BER: return {Alg::DsaOiw, true};
    case k_AI_PKCS_RSAPublic: return {Alg::RsaPkcsPub, false};
    case k_AI_PKCS_RSAPublicBER: return {Alg::RsaPkcsPub, true};
    case k_AI_PKCS_RSAPrivate: return {Alg::RsaPkcsPriv, false};
    case k_AI_PKCS_RSAPrivateBER: return {Alg::RsaPkcsPriv, true};
    case k_AI_PKCS_OAEP_RSAPublic: return {Alg::OaepPub, false};
    case k_AI_PKCS_OAEP_RSAPublicBER: return {Alg::OaepPub, true};
    case k_AI_PKCS_OAEP_RSAPrivate: return {Alg::OaepPriv, false};
    case k_AI_PKCS_OAEP_RSAPrivateBER: return {Alg::OaepPriv, true};
    case k_AI_SET_OAEP_RSAPublic: return {Alg::SetOaepPub, false};
    case k_AI_SET_OAEP_RSAPrivate: return {Alg::SetOaepPriv, false};
    case k_AI_RSAPrivate: return {Alg::RsaRawPriv, false};
    case k_AI_RSAPublic: return {Alg::RsaRawPub, false};
    case k_AI_PKIX_DSA: return {Alg::PkixDsa, false};
    case k_AI_DSA: return {Alg::Dsa, false};
    case k_AI_EC_DSA: return {Alg::EcDsa, false};
    case k_AI_EC_ES: return {Alg::EcEs, false};
    case k_AI_DES_CBCPadIV8: return {Alg::DesCbc, false};
    case k_AI_DES_CBCPadBER: return {Alg::DesCbc, true};
    case k_AI_DES_EDE3_CBCPadIV8: return {Alg::Des3Cbc, false};
    case k_AI_DES_EDE3_CBCPadBER: return {Alg::Des3Cbc, true};
    case k_AI_RC2_CBCPad: return {Alg::Rc2Cbc, false};
    case k_AI_RC2_CBCPadBER: return {Alg::Rc2Cbc, true};
    case k_AI_AES128_CBCPad: return {Alg::Aes128Cbc, false};
    case k_AI_AES128_CBCPadBER: return {Alg::Aes128Cbc, true};
    case k_AI_AES192_CBCPad: return {Alg::Aes192Cbc, false};
    case k_AI_AES192_CBCPadBER: return {Alg::Aes192Cbc, true};
    case k_AI_AES256_CBCPad: return {Alg::Aes256Cbc, false};
    case k_AI_AES256_CBCPadBER: return {Alg::Aes256Cbc, true};
    case k_AI_MD2WithDES_CBCPad: return {Alg::PbeMD2Des, false};
    case k_AI_MD2WithDES_CBCPadBER: return {Alg::PbeMD2Des, true};
    case k_AI_MD5WithDES_CBCPad: return {Alg::PbeMD5Des, false};
    case k_AI_MD5WithDES_CBCPadBER: return {Alg::PbeMD5Des, true};
    case k_AI_MD2WithRC2_CBCPad: return {Alg::PbeMD2Rc2, false};
    case k_AI_MD2WithRC2_CBCPadBER: return {Alg::PbeMD2Rc2, true};
    case k_AI_MD5WithRC2_CBCPad: return {Alg::PbeMD5Rc2, false};
    case k_AI_MD5WithRC2_CBCPadBER: return {Alg::PbeMD5Rc2, true};
    case k_AI_PKCS5_V2_PBE: return {Alg::Pbes2, false};
    case k_AI_PKCS5_V2_PBE_BER: return {Alg::Pbes2, true};
    case k_AI_RSAKeyGen: return {Alg::RsaKeyGen, false};
    case k_AI_ECKeyGen: return {Alg::EcKeyGen, false};
    case k_AI_ECParameters: return {Alg::EcParams, false};
    case k_AI_ECAcceleratorTable: return {Alg::EcAccel, false};
    case k_AI_DSAParamGen: return {Alg::DsaParamGen, false};
    case k_AI_DSAKeyGen: return {Alg::DsaKeyGen, false};
    case k_AI_X962Random_V0: return {Alg::X962Random, false};
    case k_AI_ECRandom: return {Alg::EcRandom, false};
    case k_AI_RFC1113Recode: return {Alg::Rfc1113, false};
    default: return {Alg::None, false};
  }
}

bool IsDigest(Alg a) {
  return a == Alg::MD2 || a == Alg::MD5 || a == Alg::SHA1 || a == Alg::SHA256 ||
         a == Alg::SHA384 || a == Alg::SHA512;
}

// The handle is the object's own address, so the cast means something only once the magic word
// matches. Null or a mismatch gives null, which callers report as BE_DATA or, in the destroy call,
// skip.
AlgObject *Alg_(B_ALGORITHM_OBJ obj) {
  auto *a = reinterpret_cast<AlgObject *>(obj);
  return a && a->magic == kAlgMagic ? a : nullptr;
}

// Run and phase must change together. The Running helpers of the recoder and the ciphers check the
// phase and then cast the run, so a phase left behind without its run would lead them to a null
// pointer.
void ResetRun(AlgObject *a) {
  a->run.reset();
  a->phase = Phase::None;
}

// Checks go in a fixed order: handle, key handle, key object, key contents, then the surrender
// poll. A failure in any of them returns before ResetRun, so an operation already under way
// survives. Past that point the old run is gone whatever start returns. The flag goes to start as
// given; the ciphers read true as encrypt.
int StartWithKey(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, A_SURRENDER_CTX *surrender, bool flag,
                 int (*start)(AlgObject *, KeyObject *, bool)) {
  AlgObject *a = Alg_(obj);
  if (!a) return BE_DATA;
  if (!key) return BE_KEY_NOT_SET;
  KeyObject *k = Key_(key);
  if (!k) return BE_KEY_OBJ;
  if (k->kind == KeyObject::Kind::None) return BE_KEY_NOT_SET;
  if (int s = Poll(surrender)) return s;
  return Guarded([&] {
    ResetRun(a);
    int s = start(a, k, flag);
    // A start routine may have installed a run or phase before it failed. The second reset makes
    // later update calls see an idle object.
    if (s) ResetRun(a);
    ClearErrors();
    return s;
  });
}

namespace {

// Turns the caller's digest specifier into an Alg, reading only digestInfoType. The result is
// written only on success, so a refusal leaves the caller's variable as it was.
int DigestFromSpec(POINTER info, Alg *out) {
  auto *spec = reinterpret_cast<const B_DIGEST_SPECIFIER *>(info);
  if (!spec) return BE_BAD_PARAMETERS;
  InfoDesc d = Describe(InfoIdOf(spec->digestInfoType));
  // The BER id of a digest is refused as well: k_AI_SHA1 passes, while k_AI_SHA1_BER gives the
  // same algorithm but with the flag set.
  if (!IsDigest(d.alg) || d.ber) return BE_BAD_PARAMETERS;
  *out = d.alg;
  return 0;
}

// The pointer carries no length, so the caller must provide at least len readable bytes: 8 for the
// DES and RC2 ciphers, 16 for AES.
int SetIv(AlgObject *a, POINTER info, std::size_t len) {
  if (!info) return BE_BAD_PARAMETERS;
  a->iv = ToSecure({reinterpret_cast<const std::uint8_t *>(info), len});
  return 0;
}

// Fills a fresh object from non-BER info.
int SetPlain(AlgObject *a, Alg alg, POINTER info) {
  // The algorithm alone decides which structure info is read as. Some cases store a field before a
  // later check fails; B_SetAlgorithmInfo clears the object on any non-zero status, so nothing is
  // undone here.
  switch (alg) {
    case Alg::HMAC:
      return DigestFromSpec(info, &a->digest);
    case Alg::EcdsaSpec:
      // SHA1 stands when info is null; a specifier, if given, replaces it.
      a->digest = Alg::SHA1;
      return info ? DigestFromSpec(info, &a->digest) : 0;
    case Alg::EcdsaSHA256:
    case Alg::EcdsaSHA384: {
      a->digest = alg == Alg::EcdsaSHA256 ? Alg::SHA256 : Alg::SHA384;
      Alg named;
      // The id already fixes the digest, so info may only confirm it: for EcdsaSHA256, null or a
      // SHA256 specifier passes and a SHA384 one fails. The variable named is read only after
      // DigestFromSpec has returned 0 and filled it.
      if (info && (DigestFromSpec(info, &named) || named != a->digest)) return BE_BAD_PARAMETERS;
      return 0;
    }
    case Alg::DesCbc:
    case Alg::Des3Cbc:
      return SetIv(a, info, 8);
    case Alg::Aes128Cbc:
    case Alg::Aes192Cbc:
    case Alg::Aes256Cbc:
      return SetIv(a, info, 16);
    case Alg::Rc2Cbc: {
      auto *p = reinterpret_cast<const A_RC2_CBC_PARAMS *>(info);
      // Effective bits are a separate setting from the key's length. The upper limit of 1024
      // equals the 128 key bytes that KeyLengthFits allows for RC2.
      if (!p || !p->iv || p->effectiveKeyBits < 1 || p->effectiveKeyBits > 1024) {
        return BE_BAD_PARAMETERS;
      }
      a->rc2Bits = p->effectiveKeyBits;
      return SetIv(a, p->iv, 8);
    }
    case Alg::PbeMD2Des:
    case Alg::PbeMD5Des: {
      auto *p = reinterpret_cast<const B_PBE_PARAMS *>(info);
      if (!p || !p->salt || p->iterationCount == 0) return BE_BAD_PARAMETERS;
      // This structure has no salt length field; the salt is taken as exactly 8 bytes.
      a->salt = ToSecure({p->salt, 8});
      a->iterations = p->iterationCount;
      a->digest = alg == Alg::PbeMD2Des ? Alg::MD2 : Alg::MD5;
      return 0;
    }
    case Alg::PbeMD2Rc2:
    case Alg::PbeMD5Rc2: {
      auto *p = reinterpret_cast<const A_RC2_PBE_PARAMS *>(info);
      if (!p || !p->salt || p->iterationCount == 0) return BE_BAD_PARAMETERS;
      if (p->effectiveKeyBits != 64) return BE_BAD_PARAMETERS;  // PKCS #5 v1.5 fixes 64
      a->salt = ToSecure({p->salt, 8});
      a->iterations = p->iterationCount;
      a->rc2Bits = 64;
      a->digest = alg == Alg::PbeMD2Rc2 ? Alg::MD2 : Alg::MD5;
      return 0;
    }
    case Alg::Pbes2: {
      auto *p = reinterpret_cast<const A_PKCS5_V2_PBE_PARAMS *>(info);
      if (!p || !p->salt || p->saltLen == 0 || p->iterationCount == 0 || !p->cipherParams) {
        return BE_BAD_PARAMETERS;
      }
      // The structure has room for other choices, but the one combination accepted is HMAC with
      // triple DES in CBC mode and a 24-byte key. The plain ids are required; their BER twins are
      // refused.
      if (InfoIdOf(p->prf) != k_AI_HMAC || InfoIdOf(p->cipher) != k_AI_DES_EDE3_CBCPadIV8 ||
          p->keyLength != 24) {
        return BE_BAD_PARAMETERS;
      }
      Alg prf;
      // The HMAC digest must be named, with no default for a null specifier. B_GetAlgorithmInfo
      // relies on the limit to two digests: it reports whatever is not SHA1 as SHA256.
      if (DigestFromSpec(p->prfParams, &prf) || (prf != Alg::SHA1 && prf != Alg::SHA256)) {
        return BE_BAD_PARAMETERS;
      }
      a->digest = prf;
      a->salt = ToSecure({p->salt, p->saltLen});
      a->iterations = p->iterationCount;
      a->keyLength = 24;
      // For this cipher the parameters are simply the IV, one 8-byte DES block.
      return SetIv(a, p->cipherParams, 8);
    }
    case Alg::RsaKeyGen: {
      auto *p = reinterpret_cast<const A_RSA_KEY_GEN_PARAMS *>(info);
      // Both ends of the size range are allowed, so 512 and 16384 bits pass.
      if (!p || p->modulusBits < 512 || p->modulusBits > 16384 || !p->publicExponent.data) {
        return BE_BAD_PARAMETERS;
      }
      Secure e(p->publicExponent.data, p->publicExponent.data + p->publicExponent.len);
      // The exponent is compared byte for byte, highest byte first: 01 00 01 is 65537 and 03 is 3.
      // The same number with a leading zero, such as 00 01 00 01, does not match and is refused.
      if (e != Secure{0x01, 0x00, 0x01} && e != Secure{0x03}) return BE_BAD_PARAMETERS;
      a->modulusBits = p->modulusBits;
      a->exponent = e;
      return 0;
    }
    case Alg::EcKeyGen: {
      auto *p = reinterpret_cast<const A_EC_NAMED_CURVE_PARAMS *>(info);
      if (!p) return BE_METHOD_NOT_IN_CHOOSER;  // explicit parameters
      if (p->curve != 1 && p->curve != 2) return BE_BAD_PARAMETERS;
      a->curve = p->curve;
      return 0;
    }
    case Alg::EcParams:
    case Alg::EcAccel:
      return BE_METHOD_NOT_IN_CHOOSER;
    case Alg::DsaParamGen: {
      auto *p = reinterpret_cast<const A_DSA_PARAM_GEN_PARAMS *>(info);
      if (!p || (p->primeBits != 1024 && p->primeBits != 2048 && p->primeBits != 3072))
        return BE_BAD_PARAMETERS;
      a->primeBits = p->primeBits;
      return 0;
    }
    case Alg::DsaKeyGen: {
      auto *p = reinterpret_cast<const A_DSA_PARAMS *>(info);
      if (!p || !p->prime.data || !p->prime.len || !p->subPrime.data || !p->subPrime.len ||
          !p->base.data || !p->base.len)
        return BE_BAD_PARAMETERS;
      a->dsaP = ToSecure({p->prime.data, p->prime.len});
      a->dsaQ = ToSecure({p->subPrime.data, p->subPrime.len});
      a->dsaG = ToSecure({p->base.data, p->base.len});
      return 0;
    }
    case Alg::OaepPub:
    case Alg::OaepPriv: {
      // Optional ITEM * label; the toolkit passes none.
      auto *label = reinterpret_cast<const ITEM *>(info);
      // Without a label the field keeps the empty value that Clear gave it.
      if (label && label->data) a->label.assign(label->data, label->data + label->len);
      return 0;
    }
    case Alg::EcRandom: {
      auto *p = reinterpret_cast<const A_EC_RANDOM_PARAMS *>(info);
      // The seed is optional too; null info or null data leaves it empty and still succeeds.
      if (p && p->seed.data) a->randomSeed.assign(p->seed.data, p->seed.data + p->seed.len);
      return 0;
    }
    default:
      return 0;  // the rest carry no parameters
  }
}

// Destroys and rebuilds the object at the same address, so the caller's handle stays valid while
// parameters, run, phase and cached BER go back to their defaults. The magic word is set by hand
// at creation, not left to the constructor, so it is carried across here; Alg_ needs it to accept
// the handle again.
void Clear(AlgObject *a) {
  std::uint32_t magic = a->magic;
  a->~AlgObject();
  new (a) AlgObject();
  a->magic = magic;
}

}  // namespace

}  // namespace kit

using namespace kit;

// The caller's handle is nulled before the allocation, so after BE_ALLOC it holds null, which the
// destroy call accepts.
extern "C" int B_CreateAlgorithmObject(B_ALGORITHM_OBJ *obj) {
  if (!obj) return BE_DATA;
  *obj = nullptr;
  // The nothrow form reports a failed allocation as null, which can be returned as a status code
  // to a C caller.
  auto *a = new (std::nothrow) AlgObject();
  if (!a) return BE_ALLOC;
  a->magic = kAlgMagic;
  *obj = reinterpret_cast<B_ALGORITHM_OBJ>(a);
  return 0;
}

// Takes the address of the handle so that it can null it; a second call with the same variable
// then finds nothing to do. A handle that fails the magic check is nulled but not freed.
extern "C" void B_DestroyAlgorithmObject(B_ALGORITHM_OBJ *obj) {
  if (!obj) return;
  AlgObject *a = Alg_(*obj);
  if (a) {
    a->magic = 0;
    delete a;  // parameters sit in wiping storage
  }
  *obj = nullptr;
}

// A bad handle or unknown type is refused before Clear, so the earlier info survives. After that
// the old info, any run in progress and the cached BER are gone, even when the new info turns out
// to be bad.
extern "C" int B_SetAlgorithmInfo(B_ALGORITHM_OBJ obj, B_INFO_TYPE type, POINTER info) {
  AlgObject *a = Alg_(obj);
  if (!a) return BE_DATA;
  int id = InfoIdOf(type);
  InfoDesc d = Describe(id);
  if (d.alg == Alg::None) return BE_WRONG_ALGORITHM_INFO;
  return Guarded([&] {
    Clear(a);
    int status;
    if (d.ber) {
      auto *der = reinterpret_cast<const ITEM *>(info);
      // BER info comes as an ITEM. A missing item or null data is BE_DATA; SetFromBer judges the
      // bytes themselves.
      status = der && der->data ? SetFromBer(a, id, d.alg, {der->data, der->len}) : BE_DATA;
    } else {
      a->alg = d.alg;
      status = SetPlain(a, d.alg, info);
    }
    if (status) {
      Clear(a);  // a failed set leaves the object unset, ready for another try
      return status;
    }
    // The plain path stored the algorithm before calling SetPlain; storing it here covers the BER
    // path as well.
    a->alg = d.alg;
    a->setWith = id;
    return 0;
  });
}

// The type asked for need not be the one used to set the object, only name the same algorithm: one
// set with k_AI_SHA1 also matches k_AI_SHA1_BER. A non-null result points into the object, so the
// caller must not free it and may use it only until the object is set again or destroyed.
extern "C" int B_GetAlgorithmInfo(POINTER *info, B_ALGORITHM_OBJ obj, B_INFO_TYPE type) {
  AlgObject *a = Alg_(obj);
  if (!a || !info) return BE_DATA;
  int id = InfoIdOf(type);
  InfoDesc d = Describe(id);
  // The tests for None matter because an unset object and an unknown type both carry it, and would
  // otherwise count as a match.
  if (d.alg == Alg::None || a->alg == Alg::None || d.alg != a->alg) return BE_WRONG_ALGORITHM_INFO;
  return Guarded([&] {
    if (d.ber) {
      // Each BER form is encoded on first request and then kept under its id. Setting the object
      // again clears this cache along with the parameters it was made from.
      auto it = a->ber.find(id);
      if (it == a->ber.end()) {
        Der der;
        int status = EncodeBer(a, id, &der);
        if (status) return status;
        it = a->ber.emplace(id, std::make_pair(std::move(der), ITEM{})).first;
        // The ITEM is filled only once the encoding sits in the map, because it must point at the
        // stored bytes and not at the local der.
        it->second.second = {it->second.first.data(), static_cast<unsigned int>(it->second.first.size())};
      }
      *info = reinterpret_cast<POINTER>(&it->second.second);
      return 0;
    }
    POINTER out = nullptr;
    // Plain info is rebuilt in structures that are members of the object, since the pointer handed
    // out has to outlive this call.
    switch (a->alg) {
      case Alg::HMAC:
      case Alg::EcdsaSpec:
      case Alg::EcdsaSHA256:
      case Alg::EcdsaSHA384:
        // The reverse of DigestFromSpec. The last arm takes whatever the others did not match, so
        // a further digest would need an arm of its own or be reported as SHA512.
        a->spec = {InfoOf(a->digest == Alg::MD2 ? k_AI_MD2 : a->digest == Alg::MD5 ? k_AI_MD5
                          : a->digest == Alg::SHA1 ? k_AI_SHA1 : a->digest == Alg::SHA256 ? k_AI_SHA256
                          : a->digest == Alg::SHA384 ? k_AI_SHA384 : k_AI_SHA512),
                   nullptr};
        out = reinterpret_cast<POINTER>(&a->spec);
        break;
      case Alg::DesCbc:
      case Alg::Des3Cbc:
      case Alg::Aes128Cbc:
      case Alg::Aes192Cbc:
      case Alg::Aes256Cbc:
        out = a->iv.data();
        break;
      case Alg::Rc2Cbc:
        a->rc2Params = {a->rc2Bits, a->iv.data()};
        out = reinterpret_cast<POINTER>(&a->rc2Params);
        break;
      case Alg::PbeMD2Des:
      case Alg::PbeMD5Des:
        a->pbeParams = {a->salt.data(), a->iterations};
        out = reinterpret_cast<POINTER>(&a->pbeParams);
        break;
      case Alg::PbeMD2Rc2:
      case Alg::PbeMD5Rc2:
        a->rc2PbeParams = {a->rc2Bits, a->salt.data(), a->iterations};
        out = reinterpret_cast<POINTER>(&a->rc2PbeParams);
        break;
      case Alg::Pbes2:
        // The nested specifier is a member as well, because pbes2Params holds its address after
        // the call returns.
        a->pbes2Prf = {InfoOf(a->digest == Alg::SHA1 ? k_AI_SHA1 : k_AI_SHA256), nullptr};
        a->pbes2Params = {a->salt.data(), static_cast<unsigned int>(a->salt.size()), a->iterations,
                          a->keyLength, AI_HMAC, reinterpret_cast<POINTER>(&a->pbes2Prf),
                          AI_HMAC_BER, AI_DES_EDE3_CBCPadIV8, a->iv.data(), AI_DES_EDE3_CBCPadBER};
        out = reinterpret_cast<POINTER>(&a->pbes2Params);
        break;
      case Alg::RsaKeyGen:
        a->rsaGen = {a->modulusBits, {a->exponent.data(), static_cast<unsigned int>(a->exponent.size())}};
        out = reinterpret_cast<POINTER>(&a->rsaGen);
        break;
      case Alg::EcKeyGen:
        a->ecGen = {a->curve};
        out = reinterpret_cast<POINTER>(&a->ecGen);
        break;
      case Alg::DsaParamGen:
        a->dsaGen = {a->primeBits};
        out = reinterpret_cast<POINTER>(&a->dsaGen);
        break;
      case Alg::DsaKeyGen: {
        // Takes the buffer by reference so that the ITEM points at the object's own bytes; with a
        // by-value parameter it would point into a copy that is gone on return.
        auto item = [](Secure &b) { return ITEM{b.data(), static_cast<unsigned int>(b.size())}; };
        a->dsaParams = {item(a->dsaP), item(a->dsaQ), item(a->dsaG)};
        out = reinterpret_cast<POINTER>(&a->dsaParams);
        break;
      }
      // Algorithms without a case, such as the plain digests, succeed with a null info pointer.
      default:
        break;
    }
    *info = out;
    return 0;
  });
}

// Counts the significant bits of a number stored highest byte first. Leading zero bytes do not
// count, and a null pointer or a zero value gives 0. For 00 01 00 01 the first non-zero byte is at
// index 1, the two bytes after it give 16 bits and the top byte adds 1, so the result is 17.
extern "C" unsigned int B_IntegerBits(const unsigned char *integer, unsigned int len) {
  if (!integer) return 0;
  unsigned int i = 0;
  while (i < len && integer[i] == 0) ++i;
  if (i == len) return 0;
  unsigned int bits = (len - i - 1) * 8;
  // Adds one for each shift until the top byte is empty, so 0x80 adds 8 and 0x01 adds 1.
  for (unsigned char top = integer[i]; top; top >>= 1) ++bits;
  return bits;
}
