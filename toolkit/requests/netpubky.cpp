// Browser key requests (Netscape SPKAC).
#include "toolkit/requests/netpubky.h"

#include <cstring>

#include "common/base64.h"
#include "common/ormslog.h"
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tmplentries.h"
#include "toolkit/requests/reqshared.h"
#include "toolkit/x509/fields.h"

namespace {

// Checks a Base64 browser key request against the key it carries and hands out that key; a
// separate function measures an RSA key. Decompose turns the text into bytes, recodes them as DER,
// picks out the fields through DecodeNETSCAPERequest, verifies the signature, and only then
// produces the digest and the key copy. The decoded fields point into Decompose's two local
// blocks, so both must live until it returns. The public wrapper adds the logging.
enum { SLOT_PKAC = 1, SLOT_SPKI, SLOT_SIGNATURE_ALGORITHM, SLOT_SIGNATURE, SLOT_COUNT };

// SignedPublicKeyAndChallenge, line by line.
const ASN_TEMPLATE REQUEST_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "SignedPublicKeyAndChallenge"},  // SEQUENCE {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_PKAC, "publicKeyAndChallenge"},  //  SEQUENCE {
    TMPL_PUBLIC_KEY_INFO_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr,    //   SubjectPublicKeyInfo,
                                 SLOT_SPKI, "spki"),
    {ASN_TAG_IA5_STRING, nullptr, nullptr, 0, "challenge"},             //   challenge IA5String },
    {ASN_END, nullptr, nullptr, 0, nullptr},
    TMPL_ALGORITHM_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr,          //  AlgorithmIdentifier,
                           SLOT_SIGNATURE_ALGORITHM, "signatureAlgorithm"),
    {ASN_TAG_BIT_STRING, cryptoC_ASN_GetBitString, nullptr, SLOT_SIGNATURE, "signature"},  // BIT STRING
    {ASN_END, nullptr, nullptr, 0, nullptr},                            // }
};

int Decompose(ITEM *publicKey, unsigned char *digest, unsigned int *digestLen, const char *base64,
              ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!publicKey) return TK_NULL_ARGUMENT;
  *publicKey = ITEM{nullptr, 0};
  if (!base64) return TK_IO_FAILURE;
  OwnedBlock received, der;
  if (int status = UnBase64Alloc(&received.item, base64, static_cast<unsigned>(std::strlen(base64))))
    return status;
  // Decoding can succeed and still yield no block, which is treated as a malformed request.
  if (!received.item.data) return TK_BAD_ENCODING;
  if (int status = T_BERRecodeAlloc(&der.item, REQUEST_TEMPLATE, nullptr, received.item.data,
                                    received.item.len))
    return status;
  ITEM spki = {}, signatureAlgorithm = {};
  ASN_BIT_STRING signature = {};
  if (int status = DecodeNETSCAPERequest(nullptr, &spki, &signatureAlgorithm, &signature, &der.item))
    return status;
  // The signature covers publicKeyAndChallenge as it was received.
  ITEM signedPart = {nullptr, 0};
  // Recoding can change the signed bytes: a length of 5 sent as 81 05 becomes 05 in DER, and the
  // signature would no longer match. So this part comes from the received block, the other fields
  // from the DER.
  if (int status = DecodeNETSCAPERequest(&signedPart, nullptr, nullptr, nullptr, &received.item))
    return status;

  KeyOwner key;
  // The kit's own code is dropped here; any failure is reported as lack of memory.
  if (B_CreateKeyObject(&key.h)) return TK_NO_MEMORY;
  if (int status = SetPublicKeyBER(key.h, nullptr, &spki, errorCtx)) return status;
  // The request is checked with its own public key, so success shows that the sender held the
  // matching private key. Nothing is handed out before this point.
  if (int status = VerifyASNSignature(&signedPart, &signature, &signatureAlgorithm, key.h,
                                      errorCtx, surrender))
    return status;
  // Either pointer alone asks for the digest.
  if (digest || digestLen) {
    int signatureType = 0;
    if (int status = GetSignatureTypeFromID(&signatureType, &signatureAlgorithm, errorCtx))
      return status;
    if (int status = SignatureDigest(digest, digestLen, signatureType, &signedPart, errorCtx))
      return status;
  }
  // The caller needs a copy because spki points into a local block. This step comes last, so if it
  // fails the digest may already be written.
  return T_ItemAllocAndCopy(publicKey, &spki);
}

}  // namespace

int DecodeNETSCAPERequest(ITEM *publicKeyAndChallenge, ITEM *publicKeyInfo,
                          ITEM *signatureAlgorithm, ASN_BIT_STRING *signature, const ITEM *der) {
  if (!der || !der->data) return TK_NULL_ARGUMENT;
  // The order must follow the SLOT_ enum: publicKeyInfo sits at index 2, which is SLOT_SPKI. Index
  // 0 is null because template entries with slot 0, such as the challenge, have no output.
  void *slots[SLOT_COUNT] = {nullptr, publicKeyAndChallenge, publicKeyInfo, signatureAlgorithm,
                             signature};
  return T_BERDecode(nullptr, REQUEST_TEMPLATE, slots, der->data, der->len);
}

int DecomposeNetscapeBase64PublicKeyBlockAlloc(ITEM *publicKey, unsigned char *digest,
                                               unsigned int *digestLen, const char *base64,
                                               ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // A single call with one exit lets every failure inside be logged once, and the status is passed
  // on unchanged.
  int status = Decompose(publicKey, digest, digestLen, base64, errorCtx, surrender);
  if (status)
    ORMSLog(ORMS_LOG_DEBUG, 0, 0, __LINE__, __FILE__, "%s returns 0x%x - %s",
            "DecomposeNetscapeBase64PublicKeyBlockAlloc", status, ORMSStrError(status));
  return status;
}

int GetKeySize(unsigned int *length, const ITEM *rsaPublicBER) {
  KeyOwner key;
  int kit = B_CreateKeyObject(&key.h);
  if (kit) {
    ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__,
            "GetKeySize: B_CreateKeyObject returned status 0x%x", kit);
    return kit;
  }
  // The key goes in as BER and is read back below in parsed form, so the kit does the parsing and
  // the modulus can be measured directly.
  kit = B_SetKeyInfo(key.h, KI_RSAPublicBER,
                     reinterpret_cast<POINTER>(const_cast<ITEM *>(rsaPublicBER)));
  if (kit) {
    ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__,
            "GetKeySize: B_SetKeyInfo returned status 0x%x", kit);
    return kit;
  }
  POINTER info = nullptr;
  kit = B_GetKeyInfo(&info, key.h, KI_RSAPublic);
  if (kit) {
    ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__,
            "GetKeySize: B_GetKeyInfo returned status 0x%x", kit);
    return kit;
  }
  // Written only on success, and in bytes: a modulus held in 128 bytes gives 128, not 1024.
  if (length) *length = reinterpret_cast<A_RSA_KEY *>(info)->modulus.len;
  return 0;
}
