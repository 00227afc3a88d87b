/*
 * Turns a request body and its attributes into the Base64 message and the answer list.
 * FinishCRSRequest adds the transaction identifier, message type and nonce to the caller's
 * attributes, then CreateCRSReq envelopes the body, signs the envelope together with the
 * attributes and encodes the result. The attributes must be complete before CreateCRSReq runs,
 * since the signature covers them. Toolkit failures are logged where they occur and mapped to API
 * statuses, which the callers pass on.
 */
#include "source/crsmsg.h"

#include <string.h>

#include "common/base64.h"
#include "common/hex.h"
#include "common/tmem.h"
#include "source/crsattrs.h"
#include "source/kqlog.h"
#include "source/names.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/messages/pkcs7msg.h"
#include "toolkit/objects/cder.h"

namespace {

constexpr const char *kCreate = "CreateCRSReq";
// Signing status of the toolkit: the key or certificate was not found.
constexpr int kNotFound = 298;

// The RA's own engine arguments: the HSM build reaches its key through the
// context's hardware-signing block.
PKCS7_PREPARE Prepared(THSignerContext *ctx, RandomObject random) {
  PKCS7_PREPARE p = {.digestNumber = DIGEST_SHA1, .random = random, .errorCtx = &logCtx};
#if !THKQ_SOFTWARE_KEY
  p.hw = &ctx->hwCtx;
#else
  (void)ctx;
#endif
  return p;
}

// The body enveloped for the administrator certificate, as DER. The
// encrypted content goes out as the constructed [0] of OCTET STRING chunks
// that RA clients of this CA have always sent.
int Envelope(THSignerContext *ctx, const ITEM &body, RandomObject random, ITEM *der) {
  PKCS7_PREPARE p = Prepared(ctx, random);
  p.kind = PREP_KIND_ENVELOPED;
  p.rawContent = 1;
  p.innerType = PKCS_DATA;
  p.version = 0;
  p.dekType = DEK_DES_EDE3_CBC;
  p.recipients = ctx->recipientSet;
  int status = PreparePKCSMessageDER(&p, &body, der);
  // The logged step name and the status depend on the build: the same failing call gives
  // THKQ_E_CODING with a key file and THKQ_E_ANSWER_SIGNER with the HSM.
  if (status != 0) {
#if THKQ_SOFTWARE_KEY
    KQ_LOG_STEP(status, "PreparePKCSMessageSWOrHW", kCreate);
    return THKQ_E_CODING;
#else
    KQ_LOG_STEP(status, "PreparePKCSMessageHW", kCreate);
    return THKQ_E_ANSWER_SIGNER;
#endif
  }
  return 0;
}

// The envelope signed with the RA key, the CRS attributes authenticated,
// as DER.
int Sign(THSignerContext *ctx, const ITEM &envelope, AttributesObject attributes,
         RandomObject random, ITEM *der) {
  PKCS7_PREPARE p = Prepared(ctx, random);
  p.kind = PREP_KIND_SIGNED;
  p.innerType = PKCS_ENVELOPED_DATA;
  p.version = 1;
  p.authenticated = attributes;
  // raIndex picks the RA's own entry in signerSet; the two builds hand the same set and index to
  // the engine through different members.
  const auto index = static_cast<unsigned int>(ctx->raIndex);
#if THKQ_SOFTWARE_KEY
  p.meSet = ctx->signerSet;
  p.meIndex = index;
  const char *step = "PreparePKCSMessageSWOrHW";
  const int otherFailure = THKQ_E_CODING;
#else
  p.signerSet = ctx->signerSet;
  p.signerIndex = index;
  const char *step = "PreparePKCSMessageHWAnyInnerContentType";
  const int otherFailure = THKQ_E_SIGNING;
#endif
  int status = PreparePKCSMessageDER(&p, &envelope, der);
  if (status != 0) {
    KQ_LOG_STEP(status, step, kCreate);
    // Only status 298 is told apart, so that a missing key or certificate is not reported as a
    // general signing failure.
    return status == kNotFound ? THKQ_E_SIGNER_KEY : otherFailure;
  }
  return 0;
}

// A whole DER element of the bytes under the tag, added as the attribute's
// value.
int AddWrapped(AttributesObject attributes, const unsigned char *oid, const ITEM &contents,
               unsigned int tag, const char *node, const char *routine) {
  // Tag and length go before the contents: 20 nonce bytes under 0x04 become 04 14 and the 20
  // bytes, 22 in all. element stays in scope until the value is added, and der is not freed here.
  CDER element;
  int status = element.SetDERContents(&contents, tag, 0);
  if (status != 0) {
    KQ_LOG_STEP(status, node, routine);
    return THKQ_E_CODING;
  }
  ITEM der = {nullptr, 0};
  element.GetDEREncoding(&der);
  status = AddAttributeValueBER(attributes, oid, CRS_OID_LEN, der.data, der.len, &logCtx);
  if (status != 0) {
    KQ_LOG_STEP(status, "AddAttributeValueBER", routine);
    return THKQ_E_INTERNAL;
  }
  return 0;
}

// Lower-case hex of the bytes in a new T_malloc text.
int HexText(char **text, const ITEM &bytes, const char *routine) {
  ITEM copy = bytes;
  int status = Bin2HascAlloc(text, &copy);
  if (status != 0 || !*text) {
    KQ_LOG_STEP(status, "Bin2HascAlloc", routine);
    // The pointer is nulled after this release, so that FinishCRSRequest can free its texts on
    // failure without freeing this one twice.
    T_free(reinterpret_cast<POINTER>(*text));
    *text = nullptr;
    return THKQ_E_CODING;
  }
  return 0;
}

void FreeText(char *text) { T_free(reinterpret_cast<POINTER>(text)); }

}  // namespace

void CRSBlock::Reset() {
  if (secret)
    T_SafeFree(item.data, item.len);
  else
    T_free(item.data);
  // Emptying the item keeps a second Reset, such as the destructor's after an explicit call, from
  // releasing the block again.
  item = {nullptr, 0};
}

// The item borrows the string's storage: it is valid only while text lives unchanged, so a
// temporary string must not outlast its statement here, and the bytes must be neither freed nor
// written through the item.
ITEM TextItem(const std::string &text) {
  return {reinterpret_cast<unsigned char *>(const_cast<char *>(text.data())),
          static_cast<unsigned int>(text.size())};
}

int CreateCRSAttributes(CRSAttributes *attributes, const char *routine) {
  int status = CreateAttributesObject(&attributes->h);
  if (status != 0) {
    KQ_LOG_STEP(status, "CreateAttributesObject", routine);
    attributes->h = nullptr;
    return THKQ_E_INTERNAL;
  }
  return 0;
}

// messageType must point at CRS_SMALL_INT_LEN bytes, as derPKCSReq does, because the length is not
// passed.
int AddMessageType(AttributesObject attributes, const unsigned char *messageType,
                   const char *routine) {
  int status = AddAttributeValueBER(attributes, oidMessageType, CRS_OID_LEN, messageType,
                                    CRS_SMALL_INT_LEN, &logCtx);
  if (status != 0) {
    KQ_LOG_STEP(status, "AddAttributeValueBER", routine);
    return THKQ_E_INTERNAL;
  }
  return 0;
}

int CreateCRSReq(THSignerContext *ctx, const ITEM *body, AttributesObject attributes,
                 char **text) {
  // One seeded object serves both the envelope and the signature; its owner and the two blocks
  // below clean up on each return.
  RandomOwner random;
  int status = CreateRandom(&random.h);
  if (status != 0) return status;
  // Each message is written once, as the DER the CA reads; the envelope is
  // read where it lies as the signed content.
  CRSBlock envelope, message;
  if ((status = Envelope(ctx, *body, random.h, &envelope.item)) != 0) return status;
  if ((status = Sign(ctx, envelope.item, attributes, random.h, &message.item)) != 0)
    return status;
  char *out = nullptr;
  if ((status = Base64StringAlloc(&out, message.item.data, message.item.len)) != 0) {
    KQ_LOG_STEP(status, "Base64Alloc", kCreate);
    return THKQ_E_INTERNAL;
  }
  *text = out;
  return 0;
}

int FinishCRSRequest(THSignerContext *ctx, AttributesObject attributes,
                     const unsigned char *messageType, const ITEM &transactionId,
                     std::initializer_list<ITEM> nonceParts, const ITEM &body, THKQ_NAME **answer,
                     const char *routine) {
  // Null from the start, because the failure branch frees the texts whichever step stopped the
  // chain.
  char *idText = nullptr, *nonceText = nullptr, *csr = nullptr;
  int status = HexText(&idText, transactionId, routine);
  if (status == 0)
    status = AddWrapped(attributes, oidTransID, transactionId, 0x02, "derTransID.SetDERContents",
                        routine);
  if (status == 0 && messageType) status = AddMessageType(attributes, messageType, routine);
  unsigned char nonceBuffer[CRS_DIGEST_BUFFER];
  ITEM nonce = {nonceBuffer, 0};
  if (status == 0 && (status = ComputeNonce(&nonce, nonceParts)) != 0) {
    KQ_LOG_STEP(status, "ComputeNonce", routine);
    status = THKQ_E_INTERNAL;
  }
  if (status == 0) status = HexText(&nonceText, nonce, routine);
  if (status == 0)
    status = AddWrapped(attributes, oidSenderNonce, nonce, 0x04, "derNonce.SetDERContents",
                        routine);
  // This stays the last step that can fail before MakeReturn: csr is set only on success, so the
  // failure branch has no csr to free.
  if (status == 0) status = CreateCRSReq(ctx, &body, attributes, &csr);
  if (status != 0) {
    FreeText(idText);
    FreeText(nonceText);
    return status;
  }
  // MakeReturn owns the three texts from here, also when it fails.
  return MakeReturn(answer, csr, idText, nonceText);
}

int TransactionIdFromHex(ITEM *out, const char *hex, const char *key, const char *routine) {
  out->len = 0;
  const size_t digits = strlen(hex);
  // Two digits make a byte, so 128 digits give the full 64 bytes, and 129 are refused before
  // anything is allocated.
  bool ok = digits > 0 && digits <= 2 * CRS_MAX_TRANSACTION_ID;
  for (size_t i = 0; ok && i < digits; ++i) ok = HexDigitValue(hex[i]) >= 0;
  ITEM bytes = {nullptr, 0};
  // The conversion runs only after every character has passed as a hex digit; the text 0a1b gives
  // the two bytes 0A 1B.
  if (ok) ok = Hasc2BinAlloc(&bytes, hex) == 0;
  if (ok) {
    // At most 64 bytes arrive here, which is what out->data must hold; out->len stays 0 unless
    // this copy is made.
    memcpy(out->data, bytes.data, bytes.len);
    out->len = bytes.len;
  }
  T_free(bytes.data);
  if (!ok) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] \"%s\" is not a hex text of 1 to %d bytes in %s().",
           THKQ_E_CODING, key, CRS_MAX_TRANSACTION_ID, routine);
    return THKQ_E_CODING;
  }
  return 0;
}
