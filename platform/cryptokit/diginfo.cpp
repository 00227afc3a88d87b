// DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }
#include <cstring>

#include "platform/cryptokit/kitint.h"

using namespace kit;

// Builds and takes apart the DigestInfo structure that pairs a digest with its algorithm. Both
// directions run the AlgorithmIdentifier through ParseAlgorithmId and fail if it is refused.
// Encoding copies into the caller's buffer, while decoding hands back pointers into the input.
extern "C" int B_EncodeDigestInfo(unsigned char *out, unsigned int *outLen, unsigned int maxOut,
                                  const ITEM *digestAlgorithm, const unsigned char *digest,
                                  unsigned int digestLen) {
  if (!out || !outLen || !digestAlgorithm || !digestAlgorithm->data || (!digest && digestLen)) {
    return BE_DATA;
  }
  return Guarded([&] {
    AlgorithmId id;
    std::span<const std::uint8_t> alg(digestAlgorithm->data, digestAlgorithm->len);
    if (int s = ParseAlgorithmId(alg, &id)) return s;
    Der body(alg.begin(), alg.end());
    AppendTlv(body, kTagOctetString, View(digest, digestLen));
    Der info = Tlv(kTagSequence, body);
    int s = 0;
    // A 15-byte algorithm identifier and a 32-byte digest give 15 + 34 = 49 bytes of body and 51
    // with the outer header, so a maxOut of 50 fails.
    if (info.size() > maxOut) {
      s = BE_OUTPUT_LEN;
    } else {
      std::memcpy(out, info.data(), info.size());
      *outLen = static_cast<unsigned>(info.size());
    }
    OPENSSL_cleanse(info.data(), info.size());
    OPENSSL_cleanse(body.data(), body.size());
    return s;
  });
}

extern "C" int B_DecodeDigestInfo(ITEM *digestAlgorithm, ITEM *digest, const unsigned char *digestInfo,
                                  unsigned int digestInfoLen) {
  if (!digestAlgorithm || !digest || !digestInfo) return BE_DATA;
  DerReader in(digestInfo, digestInfoLen), seq, alg, octets;
  if (!in.ReadTlv(kTagSequence, &seq) || !in.empty()) return BE_WRONG_ENCODING;
  // The algorithm is taken whole, header included, but the digest as contents only, which matches
  // what the encoder expects back.
  if (!seq.ReadTlv(kTagSequence, nullptr, &alg) || !seq.ReadTlv(kTagOctetString, &octets) ||
      !seq.empty()) {
    return BE_WRONG_ENCODING;
  }
  AlgorithmId id;
  if (int s = ParseAlgorithmId(alg.span(), &id)) return s;
  // Nothing is copied: both items point into digestInfo, which must outlive them.
  digestAlgorithm->data = const_cast<unsigned char *>(alg.data());
  digestAlgorithm->len = static_cast<unsigned int>(alg.size());
  digest->data = const_cast<unsigned char *>(octets.data());
  digest->len = static_cast<unsigned int>(octets.size());
  return 0;
}
