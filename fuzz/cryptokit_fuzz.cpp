// The kit's decoders of outside input: key encodings, AlgorithmIdentifiers,
// DigestInfo, Base64 text and signatures. Each input goes through one key
// selector and one algorithm selector, chosen by a hash of the input: the
// private-key decoders cost OpenSSL a decoder set-up a call, and running all
// of them on every input kept the harness at a few dozen inputs a second.
// seeds: asn1parse x509
#include <cstddef>
#include <cstdint>

#include "platform/cryptokit/cryptokit.h"

namespace {

const B_INFO_TYPE kKeyTypes[] = {KI_RSAPublicBER, KI_PKCS_RSAPrivateBER, KI_RSAPublicOAEP_BER,
                                 KI_DSAPublicX957BER, KI_DSAPrivateX957BER, KI_DSAPublicBER,
                                 KI_DSAPrivateBER, KI_ECPublicBER, KI_ECPrivateBER};
const B_INFO_TYPE kAlgTypes[] = {AI_SHA1_BER, AI_SHA256WithRSAEncryptionBER, AI_EC_DSAWithDigest_BER,
                                 AI_DSAWithSHA1_BER, AI_HMAC_BER, AI_DES_EDE3_CBCPadBER, AI_RC2_CBCPadBER,
                                 AI_AES256_CBCPadBER, AI_MD5WithRC2_CBCPadBER, AI_PKCS5_V2_PBE_BER,
                                 AI_PKCS_OAEP_RSAPrivateBER};

// FNV-1a: mutations of an input move it to other selectors.
uint64_t Hash(const uint8_t *data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  ITEM item = {const_cast<unsigned char *>(data), static_cast<unsigned int>(size)};
  const uint64_t h = Hash(data, size);
  constexpr size_t kKeys = sizeof kKeyTypes / sizeof kKeyTypes[0];
  constexpr size_t kAlgs = sizeof kAlgTypes / sizeof kAlgTypes[0];
  {
    const B_INFO_TYPE ki = kKeyTypes[h % kKeys];
    B_KEY_OBJ key = nullptr;
    if (B_CreateKeyObject(&key) != 0) return 0;
    if (B_SetKeyInfo(key, ki, reinterpret_cast<POINTER>(&item)) == 0) {
      POINTER info = nullptr;
      B_GetKeyInfo(&info, key, ki);
      B_GetKeyInfo(&info, key, KI_RSAPublic);
      B_GetKeyInfo(&info, key, KI_ECPublic);
      // A signature over the input, checked with whatever key it held.
      B_ALGORITHM_OBJ alg = nullptr;
      B_CreateAlgorithmObject(&alg);
      B_SetAlgorithmInfo(alg, AI_SHA256WithRSAEncryption, nullptr);
      if (B_VerifyInit(alg, key, nullptr, nullptr) == 0) {
        B_VerifyUpdate(alg, data, static_cast<unsigned int>(size), nullptr);
        B_VerifyFinal(alg, data, static_cast<unsigned int>(size), nullptr, nullptr);
      }
      B_DestroyAlgorithmObject(&alg);
    }
    B_DestroyKeyObject(&key);
  }
  {
    const B_INFO_TYPE ai = kAlgTypes[(h / kKeys) % kAlgs];
    B_ALGORITHM_OBJ alg = nullptr;
    if (B_CreateAlgorithmObject(&alg) != 0) return 0;
    if (B_SetAlgorithmInfo(alg, ai, reinterpret_cast<POINTER>(&item)) == 0) {
      POINTER info = nullptr;
      B_GetAlgorithmInfo(&info, alg, ai);
    }
    B_DestroyAlgorithmObject(&alg);
  }
  ITEM a, d;
  B_DecodeDigestInfo(&a, &d, data, static_cast<unsigned int>(size));
  B_ALGORITHM_OBJ b64 = nullptr;
  if (B_CreateAlgorithmObject(&b64) == 0 && B_SetAlgorithmInfo(b64, AI_RFC1113Recode, nullptr) == 0 &&
      B_DecodeInit(b64) == 0) {
    static unsigned char out[1 << 20];
    unsigned int n = 0;
    B_DecodeUpdate(b64, out, &n, sizeof out, data, static_cast<unsigned int>(size));
    B_DecodeFinal(b64, out, &n, sizeof out);
  }
  B_DestroyAlgorithmObject(&b64);
  return 0;
}
