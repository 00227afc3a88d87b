// EMV issuer requests received: the signature's recovery with the public
// key, the checks of the recovered block against the request data, and the
// public key the request data carries.
#include <cstddef>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/requests/emv.h"
#include "toolkit/requests/reqshared.h"

namespace {

// A bounded view: every take fails instead of running past the end.
struct Reader {
  // The reader's invariant is that p points at n unread bytes of a buffer it does not own. Take
  // keeps this by moving both together.
  const unsigned char *p;
  std::size_t n;
  bool Take(std::size_t count, const unsigned char **out) {
    // Comparing the count with what remains, before p moves, keeps p from being formed past the
    // end. A failed take consumes nothing.
    if (count > n) return false;
    *out = p;
    p += count;
    n -= count;
    return true;
  }
  bool Byte(unsigned char *out) {
    const unsigned char *b = nullptr;
    if (!Take(1, &b)) return false;
    *out = *b;
    return true;
  }
};

// Reads format, identifier, validity and the two indicators.
int ReadHeader(Reader *r, EMV_RECOVERED_FIELDS *fields) {
  unsigned char format = 0;
  if (!r->Byte(&format)) return EMV_E_UNKNOWN_FORMAT;
  unsigned int maximum = 0;
  // The format fixes the width of the identifier: 0x54 allows 26 digits, so 13 packed bytes follow
  // the format byte.
  if (int status = GetMaxIdentifierLen(&maximum, format)) return status;
  const unsigned char *id = nullptr, *validity = nullptr;
  if (!r->Take(maximum / 2, &id)) return EMV_E_IDENTIFIER_SHORT;
  fields->format = format;
  if (int status = DecodeIdentifierNumber(fields->identifier, &fields->identifierLen, id,
                                          maximum / 2, format))
    return status;
  unsigned char hash = 0, key = 0;
  if (!r->Take(2, &validity) || !r->Byte(&hash) || !r->Byte(&key)) return EMV_E_MISMATCH;
  DecodeValidity(fields->validity, validity);
  fields->hashIndicator = hash;
  fields->keyIndicator = key;
  // The indicators are stored before they are judged, so a caller that gets one of these two codes
  // can still read which value the block carried.
  if (hash != 1) return TK_DIGEST_FAILED;
  if (key != 1) return TK_SIGNATURE_INIT;
  return 0;
}

}  // namespace

// Applies the bare public-key operation and returns the whole block, still framed. Header, trailer
// and digest are left to VerifyRecoveredEMVCertRequest, which takes this output as its recovered
// argument.
int VerifyAndRecoverEMVRSASignatureAlloc(ITEM *recovered, B_KEY_OBJ publicKey,
                                         const ITEM *signature, ERROR_CTX *errorCtx,
                                         A_SURRENDER_CTX *surrender) {
  if (!recovered || !signature || !signature->data) return TK_NULL_ARGUMENT;
  *recovered = ITEM{nullptr, 0};
  unsigned int bits = 0;
  if (int status = GetRSAModulusBits(&bits, publicKey, 0, errorCtx)) return status;
  // Rounding up counts a partly used top byte: 1024 bits give 128 bytes and 1023 bits give 128 as
  // well. The signature must have exactly this length.
  const unsigned int n = (bits + 7) / 8;
  if (n != signature->len)
    return PromoteError("verifying signature length", 0, EMV_E_MISMATCH, errorCtx);
  AlgorithmOwner raw;
  if (int kit = B_CreateAlgorithmObject(&raw.h))
    return PromoteBSAFE2Error("EMV signature recovery", kit, TK_NO_MEMORY, errorCtx);
  if (int kit = B_SetAlgorithmInfo(raw.h, AI_RSAPublic, nullptr))
    return PromoteBSAFE2Error("EMV signature recovery", kit, TK_BAD_ARGUMENT, errorCtx);
  POINTER out = T_malloc(n);
  if (!out) return TK_NO_MEMORY;
  unsigned int len = 0;
  int status = T_EncryptData(raw.h, publicKey, out, &len, n, signature->data, signature->len,
                             nullptr, errorCtx, surrender);
  // On failure the block is released here and recovered keeps the null set at the start, so the
  // caller has nothing to free.
  if (status) {
    T_free(out);
    return status;
  }
  *recovered = ITEM{out, len};
  return 0;
}

int VerifyRecoveredEMVCertRequest(EMV_RECOVERED_FIELDS *fields, const ITEM *recovered,
                                  const ITEM *requestData, ERROR_CTX *errorCtx) {
  if (!fields || !recovered || !recovered->data || !requestData || !requestData->data)
    return TK_NULL_ARGUMENT;
  // Cleared first so that a block refused for its header or trailer leaves zeros, not old values,
  // in fields.
  T_memset(reinterpret_cast<POINTER>(fields), 0, sizeof *fields);
  const unsigned char *block = recovered->data;
  const unsigned int n = recovered->len;
  if (n < 1 || block[0] != EMV_HEADER) return EMV_E_HEADER;
  if (block[n - 1] != EMV_TRAILER) return EMV_E_TRAILER;
  // Two frame bytes and the 20-byte digest take 22 bytes, and at least 8 more must carry data.
  // This also keeps the subtraction below from wrapping.
  if (n < EMV_DIGEST_LEN + 2 + 8) return EMV_E_MISMATCH;
  // The block's data part: bytes 1 to n - 22 of it are the request data's
  // first n - 22 bytes.
  const unsigned int carried = n - 22;
  Reader r = {block + 1, carried};
  if (int status = ReadHeader(&r, fields)) return status;

  // Without this check the length of the tail, requestData->len - carried, would wrap around to a
  // huge count.
  if (requestData->len < carried)
    return PromoteError("compare computed digest against recovered digest", 0, EMV_E_MISMATCH,
                        errorCtx);
  DigestObject digest = nullptr;
  unsigned char computed[64];
  unsigned int computedLen = 0;
  int status = CreateDigestObject(&digest, DIGEST_SHA1);
  // The digest is rebuilt from two sources: the bytes carried in the block, then the part of the
  // request data that did not fit. With a 128-byte block and 143 bytes of request data, 106 come
  // from the block and 37 from the tail.
  if (!status) status = DigestUpdate(digest, block + 1, carried, errorCtx);
  if (!status)
    status = DigestUpdate(digest, requestData->data + carried, requestData->len - carried, errorCtx);
  if (!status) status = DigestFinal(computed, &computedLen, digest, errorCtx);
  DestroyDigestObject(&digest);
  if (status) return status;
  // The digest sits just before the trailer. For n = 128 it fills bytes 107 to 126, and byte 127
  // is the trailer.
  if (computedLen != EMV_DIGEST_LEN ||
      T_memcmp(computed, block + n - 1 - EMV_DIGEST_LEN, EMV_DIGEST_LEN) != 0)
    return PromoteError("compare computed digest against recovered digest", 0, EMV_E_MISMATCH,
                        errorCtx);
  return 0;
}

// Walks the same layout that EncodeEMVRequestAlloc writes, but steps over the identifier, validity
// and indicators without judging them. Only the format matters here, since it tells how many bytes
// to skip.
int GetPublicKeyFromEMVToBeSignedRequest(B_KEY_OBJ key, const ITEM *requestData,
                                         ERROR_CTX *errorCtx) {
  if (!key || !requestData || !requestData->data) return TK_NULL_ARGUMENT;
  Reader r = {requestData->data, requestData->len};
  unsigned char format = 0;
  if (!r.Byte(&format)) return EMV_E_UNKNOWN_FORMAT;
  unsigned int maximum = 0;
  if (int status = GetMaxIdentifierLen(&maximum, format)) return status;
  const unsigned char *skipped = nullptr, *modulus = nullptr, *exponent = nullptr;
  // Each length is a single byte, so neither part can be longer than 255 bytes.
  unsigned char modulusLen = 0, exponentLen = 0;
  // identifier, validity, the two indicators
  if (!r.Take(maximum / 2 + 2 + 2, &skipped) || !r.Byte(&modulusLen) || !r.Byte(&exponentLen) ||
      !r.Take(modulusLen, &modulus))
    return PromoteError("EMV request data", 0, TK_NULL_ARGUMENT, errorCtx);
  // The exponent follows the modulus (see EncodePublicKeyInfo).
  if (!r.Take(exponentLen, &exponent))
    return PromoteError("EMV request data", 0, TK_NULL_ARGUMENT, errorCtx);
  // Exponents are compared as exact byte strings: 03, or 01 00 01 for 65537. An encoding with a
  // leading zero byte is refused.
  const bool three = exponentLen == 1 && exponent[0] == 3;
  const bool f4 = exponentLen == 3 && exponent[0] == 1 && exponent[1] == 0 && exponent[2] == 1;
  if (!three && !f4) return PromoteError("EMV request exponent", 0, EMV_E_EXPONENT, errorCtx);
  // Both items point into requestData, so that buffer must stay alive and unchanged during the
  // call that sets the key.
  A_RSA_KEY rsa = {{const_cast<unsigned char *>(modulus), modulusLen},
                   {const_cast<unsigned char *>(exponent), exponentLen}};
  if (int kit = B_SetKeyInfo(key, KI_RSAPublic, reinterpret_cast<POINTER>(&rsa)))
    return PromoteBSAFE2Error("EMV request key", kit, TK_BAD_PUBLIC_KEY, errorCtx);
  return 0;
}
