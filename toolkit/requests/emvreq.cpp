// EMV issuer requests: the request data, the to-be-signed block and its
// signature with recovery, for a new or a given key pair.
#include <vector>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/requests/emv.h"
#include "toolkit/requests/reqshared.h"

namespace {

// The RSA modulus and exponent of a SubjectPublicKeyInfo (views into key).
int RSAParts(A_RSA_KEY **parts, KeyOwner *key, const ITEM *publicKeyBER, ERROR_CTX *errorCtx) {
  if (!publicKeyBER || !publicKeyBER->data) return TK_NULL_ARGUMENT;
  if (B_CreateKeyObject(&key->h)) return TK_NO_MEMORY;
  const PUBLIC_KEY_MAP *row = nullptr;
  // The order matters: row is read only once the key has been set successfully. Any failure,
  // including an unparsable key, is reported as not being RSA.
  if (SetPublicKeyBER(key->h, &row, publicKeyBER, errorCtx) || row->keyType != KEY_TYPE_RSA)
    return PromoteError("EMV request key", 0, EMV_E_NOT_RSA, errorCtx);
  // The parts are views into the key object, so the caller's KeyOwner has to outlive every use of
  // them.
  POINTER info = nullptr;
  if (B_GetKeyInfo(&info, key->h, KI_RSAPublic) || !info)
    return PromoteError("EMV request key", 0, EMV_E_NOT_RSA, errorCtx);
  *parts = reinterpret_cast<A_RSA_KEY *>(info);
  return 0;
}

}  // namespace

// Checks the length rule and both indicators without touching the identifier or validity.
// GenerateEMVRequest runs it first, so a request with a bad length or indicator is refused before
// a key pair is generated.
int ValidateEMVRequestFields(const EMV_REQUEST *fields) {
  if (!fields) return TK_BAD_ARGUMENT;
  if (int status = VerifyEMVKeyLength(fields->format, fields->modulusBits)) return status;
  if (fields->hashIndicator != 1) return TK_DIGEST_FAILED;
  if (fields->keyIndicator != 1) return TK_SIGNATURE_INIT;
  return 0;
}

int EncodePublicKeyInfo(unsigned char *buffer, const ITEM *publicKeyBER, unsigned int *position,
                        unsigned int n, ERROR_CTX *errorCtx) {
  if (!buffer || !position) return TK_NULL_ARGUMENT;
  KeyOwner key;
  A_RSA_KEY *rsa = nullptr;
  if (int status = RSAParts(&rsa, &key, publicKeyBER, errorCtx)) return status;
  const ITEM &modulus = rsa->modulus, &exponent = rsa->exponent;
  // The caller must provide 3 * n bytes counted from the start of buffer, not from *position.
  const unsigned int capacity = 3 * n;
  unsigned int pos = *position;
  // Both lengths must fit the single bytes they are written to. The test of pos comes before the
  // subtraction so that the remaining room cannot wrap. For a 128-byte modulus and a 3-byte
  // exponent 133 bytes are needed; starting at position 10 of 384, that ends at 143. *position
  // moves only on success.
  if (modulus.len > 0xFF || exponent.len > 0xFF || pos > capacity ||
      capacity - pos < 2 + modulus.len + exponent.len)
    return PromoteError("EMV request key", 0, EMV_E_KEY_LENGTH, errorCtx);
  buffer[pos++] = static_cast<unsigned char>(modulus.len);
  buffer[pos++] = static_cast<unsigned char>(exponent.len);
  T_memcpy(buffer + pos, modulus.data, modulus.len);
  pos += modulus.len;
  // Padding (0xBB up to n - 23 bytes from the start) would go here when
  // n - header - 23 >= modulus length; for the key's own modulus (n bytes)
  // that never holds, so the exponent follows the modulus.
  T_memcpy(buffer + pos, exponent.data, exponent.len);
  *position = pos + exponent.len;
  return 0;
}

// Builds the frame that VerifyRecoveredEMVCertRequest takes apart: header, the first n - 22 bytes
// of the request data, the digest, trailer. The digest covers the whole request data, so the part
// that does not fit is still bound to the signature.
int ConstructEMVToBeSignBlock(ITEM *block, unsigned int capacity, const ITEM *requestData,
                              UINT4 hashIndicator, UINT4 keyIndicator, unsigned int n,
                              ERROR_CTX *errorCtx) {
  if (!block || !block->data || !requestData || !requestData->data) return TK_NULL_ARGUMENT;
  if (hashIndicator != 1) return TK_DIGEST_FAILED;
  if (keyIndicator != 1) return TK_SIGNATURE_INIT;
  // n is checked against 22 before n - 22 is formed, and the request data must be long enough to
  // fill the block, since no padding is added here.
  if (n > capacity || n < EMV_DIGEST_LEN + 2 || requestData->len < n - 22) return TK_NULL_ARGUMENT;
  // DigestData asks for at least 64 bytes of room, although SHA-1 fills only 20.
  unsigned char digest[64];
  unsigned int digestLen = 0;
  if (int status = DigestData(digest, &digestLen, requestData, DIGEST_SHA1, errorCtx)) return status;
  unsigned char *out = block->data;
  // The header's top bit is clear, so the block read as a number stays below a modulus that fills
  // all 8 * n bits, as the raw RSA operation requires.
  out[0] = EMV_HEADER;
  T_memcpy(out + 1, requestData->data, n - 22);
  // For n = 128 the data fills bytes 1 to 106, the digest 107 to 126, and the trailer is byte 127.
  T_memcpy(out + n - 21, digest, EMV_DIGEST_LEN);
  out[n - 1] = EMV_TRAILER;
  block->len = n;
  return 0;
}

int ComputeEMVSignatureWithRandomObject(ITEM *signature, const ITEM *block, B_KEY_OBJ privateKey,
                                        RandomObject random, ERROR_CTX *errorCtx,
                                        A_SURRENDER_CTX *surrender) {
  if (!signature || !signature->data || !block || !block->data) return TK_NULL_ARGUMENT;
  POINTER info = nullptr;
  // The fetched encoding is not used. The call serves to refuse a key object that cannot supply a
  // private key.
  if (B_GetKeyInfo(&info, privateKey, KI_PKCS_RSAPrivateBER))
    return PromoteError("EMV signing key", 0, TK_KEY_PAIR_MISMATCH, errorCtx);
  unsigned int bits = 0;
  if (int status = GetRSAModulusBits(&bits, privateKey, 1, errorCtx)) return status;
  // On entry signature->len states the room available, which must hold a full modulus-length
  // result.
  if ((bits + 7) / 8 > signature->len) return TK_NULL_ARGUMENT;
  B_ALGORITHM_OBJ kitRandom = nullptr;
  // Random is optional here: without it the operation runs with a null random object.
  if (random) {
    if (int status = GetRandomAlgorithmObject(&kitRandom, random)) return status;
  }
  AlgorithmOwner raw;
  if (int kit = B_CreateAlgorithmObject(&raw.h))
    return PromoteBSAFE2Error("EMV signature", kit, TK_NO_MEMORY, errorCtx);
  if (int kit = B_SetAlgorithmInfo(raw.h, AI_RSAPrivate, nullptr))
    return PromoteBSAFE2Error("EMV signature", kit, TK_BAD_ARGUMENT, errorCtx);
  unsigned int len = 0;
  // The block goes in as it stands, because ConstructEMVToBeSignBlock has already brought it to
  // full length.
  int status = T_EncryptData(raw.h, privateKey, signature->data, &len, signature->len,
                             block->data, block->len, kitRandom, errorCtx, surrender);
  // The length is replaced only on success; after a failure it still states the room.
  if (!status) signature->len = len;
  return status;
}

int EncodeEMVRequestAlloc(EMV_REQUEST_RECORD *record, const ITEM *publicKeyBER,
                          B_KEY_OBJ privateKey, RandomObject random, ERROR_CTX *errorCtx,
                          A_SURRENDER_CTX *surrender) {
  if (!record || !record->fields) return TK_BAD_ARGUMENT;
  // Both outputs are nulled before anything can fail, and set again only at the very end, so the
  // caller never receives one without the other.
  record->request = record->signature = ITEM{nullptr, 0};
  const EMV_REQUEST &fields = *record->fields;
  KeyOwner key;
  A_RSA_KEY *rsa = nullptr;
  if (int status = RSAParts(&rsa, &key, publicKeyBER, errorCtx)) return status;
  unsigned int bits = 0;
  if (int status = GetRSAModulusBits(&bits, key.h, 0, errorCtx)) return status;
  const unsigned int n = bits / 8;
  // The upper limit keeps the block within blockBytes. The lower one gives data at least 192
  // bytes, ample for the fields written before EncodePublicKeyInfo does its own room check: at
  // most 1 + 13 + 2 + 2 = 18.
  if (n < 64 || n > EMV_BLOCK_CAPACITY) return EMV_E_KEY_LENGTH;

  // Request data: format, identifier, validity, indicators, key part.
  std::vector<unsigned char> data(3 * n, 0);
  unsigned int pos = 0, written = 0;
  // The format is stored in one byte, so a larger value would be cut down to a different format.
  if (fields.format > 0xFF) return EMV_E_IDENTIFIER;
  data[pos++] = static_cast<unsigned char>(fields.format);
  if (int status = EncodeIdentifierNumber(&data[pos], &written, fields.format, &fields.identifier))
    return status;
  pos += written;
  if (int status = EncodeValidity(&data[pos], fields.validity)) return status;
  pos += 2;
  // Narrowing the indicators to a byte cannot disguise a wrong value: ConstructEMVToBeSignBlock
  // gets the full values and refuses anything but 1.
  data[pos++] = static_cast<unsigned char>(fields.hashIndicator);
  data[pos++] = static_cast<unsigned char>(fields.keyIndicator);
  if (int status = EncodePublicKeyInfo(data.data(), publicKeyBER, &pos, n, errorCtx)) return status;
  ITEM requestData = {data.data(), pos};

  unsigned char blockBytes[EMV_BLOCK_CAPACITY];
  ITEM block = {blockBytes, 0};
  if (int status = ConstructEMVToBeSignBlock(&block, sizeof blockBytes, &requestData,
                                             fields.hashIndicator, fields.keyIndicator, n,
                                             errorCtx))
    return status;

  // Both blocks are allocated before either is checked, so the single failure branch below
  // releases whichever exists.
  ITEM signature = {T_malloc(n), n};
  ITEM request = {T_malloc(pos), pos};
  int status = signature.data && request.data ? 0 : TK_NO_MEMORY;
  // With an external signer privateKey and random are not used, and a missing callback is an
  // error. The callback learns the room from signature.len and sets the real length there.
  if (!status && record->externalSigner) {
    status = record->sign ? record->sign(&signature, &block, 0, record->userData, record->extra)
                          : TK_NULL_ARGUMENT;
    // A signer may return fewer than n bytes, but a length beyond the allocated room is refused.
    if (!status && signature.len > n) status = TK_BAD_ARGUMENT;
  } else if (!status) {
    status = ComputeEMVSignatureWithRandomObject(&signature, &block, privateKey, random, errorCtx,
                                                 surrender);
  }
  if (status) {
    FreeBlock(&signature);
    FreeBlock(&request);
    return status;
  }
  // The working buffer is the local vector, so the finished bytes are copied into the block handed
  // to the caller.
  T_memcpy(request.data, data.data(), pos);
  record->request = request;
  record->signature = signature;
  return 0;
}

int GenerateEMVRequest(const CERT_REQUEST_SPEC *r, EMV_REQUEST *fields, ITEM *request,
                       ITEM *signature) {
  if (!r || !request || !signature || !fields) return TK_BAD_ARGUMENT;
  *request = *signature = ITEM{nullptr, 0};
  if (int status = ValidateEMVRequestFields(fields)) return status;
  KEY_GEN_SPEC spec = {};
  spec.kind = KEYGEN_RSA;
  spec.modulusBits = fields->modulusBits;
  spec.exponentChoice = static_cast<int>(fields->exponentChoice);
  // Zeroing the record leaves externalSigner at 0 and both output items null, so the cleanup after
  // a failure finds either null or a real block.
  EMV_REQUEST_RECORD record = {};
  record.fields = fields;
  // Only these members of the caller's record are passed on. The key specification and format are
  // replaced by ones built here from the EMV fields.
  const CERT_REQUEST_SPEC emv = {
      .keySpec = &spec, .format = REQUEST_FORMAT_EMV, .formatRequest = &record,
      .password = r->password, .passwordLen = r->passwordLen, .pbeType = r->pbeType,
      .keyCallback = r->keyCallback, .random = r->random, .errorCtx = r->errorCtx,
      .surrender = r->surrender};
  int status = GenerateKeyAndRequest(&emv, nullptr);
  // Blocks already placed in the record when a later step fails are freed here, while the caller's
  // items keep the nulls set above.
  if (status) {
    FreeBlock(&record.request);
    FreeBlock(&record.signature);
    return status;
  }
  *request = record.request;
  *signature = record.signature;
  return 0;
}

int GenerateEMV_RSARequestAlloc(ITEM *request, ITEM *signature, EMV_REQUEST *fields,
                                const ITEM *password, UINT4 pbeType, RandomObject random,
                                const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                                A_SURRENDER_CTX *surrender) {
  // Gathers the loose arguments into a record and leaves the checks to GenerateEMVRequest. A null
  // password becomes a null pointer with length 0.
  const CERT_REQUEST_SPEC r = {.password = password ? password->data : nullptr,
                               .passwordLen = password ? password->len : 0, .pbeType = pbeType,
                               .keyCallback = keyCallback, .random = random,
                               .errorCtx = errorCtx, .surrender = surrender};
  return GenerateEMVRequest(&r, fields, request, signature);
}
