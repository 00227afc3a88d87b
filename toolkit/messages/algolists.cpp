// The algorithm lists of the PKCS#7 engine: which AlgorithmIdentifier forms
// a message may carry for each role, and the two walks over such a list.
#include "toolkit/messages/pkcs7msg.h"

// Most preferred first; the digests and ciphers OpenSSL writes are all here.
const B_INFO_TYPE DIGEST_BER_AI_LIST[] = {AI_SHA1_BER,   AI_SHA256_BER, AI_SHA384_BER,
                                          AI_SHA512_BER, AI_MD2_BER,    AI_MD5_BER,
                                          nullptr};
const B_INFO_TYPE DEK_BER_AI_LIST[] = {AI_DES_CBCPadBER,    AI_RC2_CBCPadBER,
                                       AI_DES_EDE3_CBCPadBER, AI_AES128_CBCPadBER,
                                       AI_AES192_CBCPadBER, AI_AES256_CBCPadBER,
                                       nullptr};
// ECDSA signers sign as the signature algorithm itself (ecdsa-with-...).
const B_INFO_TYPE PUBLIC_ENCRYPTION_BER_AI_LIST[] = {
    AI_PKCS_RSAPublicBER,         AI_PKIX_DSAWithSHA1_BER,       AI_DSAWithSHA1_BER,
    AI_EC_DSAWithDigestSHA256_BER, AI_EC_DSAWithDigestSHA384_BER, AI_EC_DSAWithDigest_BER,
    nullptr};
const B_INFO_TYPE PRIVATE_ENCRYPTION_BER_AI_LIST[] = {
    AI_PKCS_RSAPrivateBER,        AI_PKIX_DSAWithSHA1_BER,       AI_DSAWithSHA1_BER,
    AI_EC_DSAWithDigestSHA256_BER, AI_EC_DSAWithDigestSHA384_BER, AI_EC_DSAWithDigest_BER,
    nullptr};

namespace {

// Another algorithm: the next entry may take it. Any other refusal comes
// from the entry of that algorithm and is the answer.
bool NotThisEntry(int kit) { return kit == BE_WRONG_ALGORITHM_INFO; }

}  // namespace

int GetAlgorithmInfoFromList(ITEM *der, B_ALGORITHM_OBJ obj, const B_INFO_TYPE *list) {
  if (!der || !obj || !list) return BE_DATA;
  *der = {};
  for (; *list; ++list) {
    POINTER info = nullptr;
    const int kit = B_GetAlgorithmInfo(&info, obj, *list);
    if (!kit) {
      *der = *reinterpret_cast<const ITEM *>(info);
      return 0;
    }
    if (!NotThisEntry(kit)) return kit;
  }
  return BE_WRONG_ALGORITHM_INFO;
}

int SetAlgorithmInfoFromList(B_ALGORITHM_OBJ obj, const ITEM *der, const B_INFO_TYPE *list) {
  if (!obj || !der || !der->data || !der->len || !list) return BE_DATA;
  for (; *list; ++list) {
    ITEM copy = *der;
    const int kit = B_SetAlgorithmInfo(obj, *list, reinterpret_cast<POINTER>(&copy));
    if (!kit) return 0;
    if (!NotThisEntry(kit)) return kit;
  }
  return BE_WRONG_ALGORITHM_INFO;
}
