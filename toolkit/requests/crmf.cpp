// CRMF request messages: encoding with a signature proof of possession,
// decoding with its check.
#include "toolkit/requests/crmf.h"

#include <initializer_list>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/requests/crmfslots.h"
#include "toolkit/requests/reqshared.h"

namespace {

const char kEncodingRequest[] = "encoding CRMF request";
const char kEncodingMessage[] = "encoding CRMF Request MSG";
const char kRecodingMessage[] = "recoding CRMF Certificate Request Message";
const char kVerifying[] = "verifying CRMF Request signature";

// Contents of a SEQUENCE the record holds (pointing into it).
int SequenceContents(ITEM *contents, const ITEM *sequence) {
  // 0x30 is the DER tag of a SEQUENCE. From 30 03 02 01 05 the contents are 02 01 05. Nothing is
  // copied, so the sequence must live as long as the contents are used.
  return T_BERDecodeAny(contents, 0x30, sequence);
}

// Contents of a name's DER (pointing into the name object).
int NameDER(ITEM *der, NameObject name) {
  // A request that flags a name but holds no object fails here, before the encoder is reached.
  if (!name) return TK_BAD_NAME_OBJECT;
  return GetNameDER(&der->data, &der->len, name, nullptr);
}

// Engine failures of a decode are a bad message; what the handlers answer
// stays as it is.
int DecodeFailure(int status, ERROR_CTX *errorCtx) {
  // Only these two codes are promoted. TK_POP_NOT_SUPPORTED or TK_END_BEFORE_START, for instance,
  // reach the caller unchanged and still tell what was wrong.
  if (status == TK_BAD_ENCODING || status == TK_KIT_INPUT_SHORT)
    return PromoteError("decoding CRMF Certificate Request Message", status, TK_BAD_CERT_REQ_MSG,
                        errorCtx);
  return status;
}

}  // namespace

// Fills one slot for each present field and then encodes once. The status is carried along: after
// the first failure the later conversions and the encoding are skipped.
int GetCertRequestDERAlloc(ITEM *der, const CRMF_REQUEST *request, ERROR_CTX *errorCtx) {
  if (!der || !request) return TK_NULL_ARGUMENT;
  *der = ITEM{nullptr, 0};
  const UINT2 flags = request->presentFields;
  void *slots[CRMF_REQ_SLOT_COUNT] = {};
  slots[CRMF_SLOT_CERT_REQ_ID] = const_cast<ITEM *>(&request->certReqId);
  if (flags & CRMF_VERSION) slots[CRMF_SLOT_VERSION] = const_cast<UINT2 *>(&request->version);
  // A flagged serial with a null pointer is simply left out, unlike a flagged issuer or subject
  // with a null object, which is an error.
  if ((flags & CRMF_SERIAL_NUMBER) && request->serialNumber)
    slots[CRMF_SLOT_SERIAL] = request->serialNumber;
  if (flags & CRMF_NOT_BEFORE) slots[CRMF_SLOT_NOT_BEFORE] = const_cast<UINT4 *>(&request->notBefore);
  if (flags & CRMF_NOT_AFTER) slots[CRMF_SLOT_NOT_AFTER] = const_cast<UINT4 *>(&request->notAfter);

  int status = 0;
  // signingAlg, publicKey and extensions travel as the contents of their
  // SEQUENCEs under the implicit tags.
  SignatureAlgorithm signingAlg;
  // The slots keep the addresses of these items, so they are declared at function level and stay
  // valid until the encoder has run.
  ITEM signingContents = {}, issuer = {}, subject = {}, keyContents = {}, extensions = {};
  if (flags & CRMF_SIGNING_ALG) {
    if (!(status = signingAlg.Set(request->signingAlg, errorCtx)) &&
        !(status = SequenceContents(&signingContents, &signingAlg.algId)))
      slots[CRMF_SLOT_SIGNING_ALG] = &signingContents;
  }
  // The explicit tag around a name has a slot of its own. It starts with the no-encoding marker
  // and goes back to null only when a name is there; otherwise an empty [3] could be written. The
  // subject below works the same way with [5].
  slots[CRMF_SLOT_ISSUER_WRAPPER] = &cryptoC_ASN_NoEncoding;
  if (!status && (flags & CRMF_ISSUER) && !(status = NameDER(&issuer, request->issuer))) {
    slots[CRMF_SLOT_ISSUER_WRAPPER] = nullptr;
    slots[CRMF_SLOT_ISSUER] = &issuer;
  }
  slots[CRMF_SLOT_SUBJECT_WRAPPER] = &cryptoC_ASN_NoEncoding;
  if (!status && (flags & CRMF_SUBJECT) && !(status = NameDER(&subject, request->subject))) {
    slots[CRMF_SLOT_SUBJECT_WRAPPER] = nullptr;
    slots[CRMF_SLOT_SUBJECT] = &subject;
  }
  if (!status && (flags & CRMF_PUBLIC_KEY) &&
      !(status = SequenceContents(&keyContents, &request->publicKey)))
    slots[CRMF_SLOT_PUBLIC_KEY] = &keyContents;
  if (!status && (flags & CRMF_EXTENSIONS)) {
    ITEM list = {nullptr, 0};
    // The flag without a list is an error, while a list whose DER is empty just leaves the element
    // out.
    if (!request->extensions) {
      status = TK_BAD_EXTENSIONS_LIST;
    } else if (!(status = GetExtensionsDER(&list, request->extensions)) && list.len) {
      if (!(status = SequenceContents(&extensions, &list))) slots[CRMF_SLOT_EXTENSIONS] = &extensions;
    }
  }
  // The cursor needs the address of a handle, and the request is const, so it gets a local copy of
  // the handle. BERIsNewRegInfos refills oid and value for each control, while the slots keep
  // pointing at the same two items.
  AttributesObject controls = request->controls;
  CRMF_ATTRIBUTE_CURSOR cursor = {&controls, 0, {nullptr, 0}, {nullptr, 0}};
  slots[CRMF_SLOT_CONTROLS] = &cursor;
  slots[CRMF_SLOT_CONTROL_OID] = &cursor.oid;
  slots[CRMF_SLOT_CONTROL_VALUE] = &cursor.value;
  if (!status) status = T_BEREncodeAlloc(der, CRMF_CERT_REQ_TEMPLATE, slots);
  // Codes that must not be promoted, and an unknown signature, keep their value so that the caller
  // can tell them from a bad record.
  if (status && !IsUnpromotableError(status) && status != TK_UNKNOWN_SIGNATURE)
    return PromoteError(kEncodingRequest, status, TK_BAD_ARGUMENT, errorCtx);
  return status;
}

int EncodeCRMFRequestAlloc(ITEM *der, const CRMF_REQUEST_HOLDER *holder,
                           const ITEM *publicKeyBER, B_KEY_OBJ privateKey, RandomObject,
                           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{nullptr, 0};
  if (!holder || !holder->request) return TK_BAD_ARGUMENT;
  if (!publicKeyBER || !publicKeyBER->data || !publicKeyBER->len) return TK_NULL_ARGUMENT;
  // The new key goes into a copy: the caller's record is left as it was.
  CRMF_REQUEST request = *holder->request;
  // This is a shallow copy: its key points at the caller's bytes and its other pointers still
  // belong to the caller's record. It must not go through FreeCRMFRequest.
  request.publicKey = *publicKeyBER;
  // Without the flag GetCertRequestDERAlloc would leave the key out, even with publicKey set.
  request.presentFields |= CRMF_PUBLIC_KEY;

  OwnedBlock certRequest;
  // The CertRequest is encoded first because the signature covers its DER. The same block then
  // goes whole into the message, so the signed bytes and the sent bytes are identical.
  if (int status = GetCertRequestDERAlloc(&certRequest.item, &request, errorCtx)) return status;

  SignatureAlgorithm pop;
  if (int status = pop.Set(request.popSignatureType, errorCtx)) return status;
  // 512 bytes hold an RSA signature of up to 4096 bits (4096 / 8); the size is passed on as the
  // limit.
  unsigned char signature[512];
  unsigned int signatureLen = 0;
  int status = ComputeASNSignature(pop.obj, signature, &signatureLen, sizeof signature,
                                   &certRequest.item, privateKey, errorCtx, surrender);
  if (status) return PromoteError(kEncodingMessage, status, TK_UNKNOWN_SIGNATURE, errorCtx);

  ASN_BIT_STRING bits = {signature, signatureLen, 0};
  AttributesObject regInfo = request.regInfo;
  CRMF_ATTRIBUTE_CURSOR cursor = {&regInfo, 0, {nullptr, 0}, {nullptr, 0}};
  void *slots[CRMF_MSG_SLOT_COUNT] = {};
  slots[CRMF_SLOT_CERT_REQUEST] = &certRequest.item;
  // poposkInput is left out, which in this format means that the signature is made over the
  // CertRequest itself.
  slots[CRMF_SLOT_POPOSK_INPUT] = &cryptoC_ASN_NoEncoding;
  slots[CRMF_SLOT_POP_ALGORITHM] = &pop.algId;
  slots[CRMF_SLOT_POP_SIGNATURE] = &bits;
  slots[CRMF_SLOT_REG_INFOS] = &cursor;
  slots[CRMF_SLOT_REG_INFO_OID] = &cursor.oid;
  slots[CRMF_SLOT_REG_INFO_VALUE] = &cursor.value;
  if ((status = T_BEREncodeAlloc(der, CRMF_CERT_MSG_TEMPLATE, slots)) &&
      !IsUnpromotableError(status))
    return PromoteError(kEncodingMessage, status, TK_UNKNOWN_SIGNATURE, errorCtx);
  return status;
}

int DecodeCRMFCertRequestAlloc(CRMF_REQUEST *request, const ITEM *certRequest) {
  if (!request) return TK_NULL_ARGUMENT;
  // The record is cleared, not released: one that still holds a decoded request must go through
  // FreeCRMFRequest first, or its blocks are lost.
  T_memset(reinterpret_cast<POINTER>(request), 0, sizeof *request);
  if (!certRequest || !certRequest->data) return TK_NULL_ARGUMENT;
  CRMF_ATTRIBUTE_CURSOR cursor = {&request->controls, 0, {nullptr, 0}, {nullptr, 0}};
  void *slots[CRMF_REQ_SLOT_COUNT] = {};
  slots[CRMF_SLOT_CERT_REQ_ID] = &request->certReqId;
  // These handlers get the whole record, since each sets both its field and its present flag.
  // certReqId has no flag, so its handler gets the item directly.
  for (unsigned int slot : {CRMF_SLOT_VERSION, CRMF_SLOT_SERIAL, CRMF_SLOT_SIGNING_ALG,
                            CRMF_SLOT_ISSUER, CRMF_SLOT_NOT_BEFORE, CRMF_SLOT_NOT_AFTER,
                            CRMF_SLOT_SUBJECT, CRMF_SLOT_PUBLIC_KEY, CRMF_SLOT_EXTENSIONS})
    slots[slot] = request;
  // Decoding hangs the cursor on the single Control entry, called per control; encoding hangs it
  // on the surrounding Controls list, which asks for the next member.
  slots[CRMF_SLOT_CONTROL] = &cursor;
  slots[CRMF_SLOT_CONTROL_OID] = &cursor.oid;
  slots[CRMF_SLOT_CONTROL_VALUE] = &cursor.value;
  int status = T_BERDecode(nullptr, CRMF_CERT_REQ_TEMPLATE, slots, certRequest->data,
                           certRequest->len);
  const UINT2 both = CRMF_NOT_BEFORE | CRMF_NOT_AFTER;
  // Compared only when both times are present. Equal times are refused too: 100 and 100 fail, 100
  // and 101 pass.
  if (!status && (request->presentFields & both) == both &&
      request->notBefore >= request->notAfter)
    status = TK_END_BEFORE_START;
  if (status) FreeCRMFRequest(request);
  return status;
}

int DecodeCRMFRequestAlloc(CRMF_REQUEST *request, const ITEM *certReqMsg, ERROR_CTX *errorCtx,
                           A_SURRENDER_CTX *surrender) {
  if (!request) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(request), 0, sizeof *request);
  if (!certReqMsg || !certReqMsg->data) return TK_NULL_ARGUMENT;
  OwnedBlock der;
  // The fields are read from a DER recoding of the message. certRequest and the items in pop point
  // into that block, so der has to live until the signature has been checked.
  int status = T_BERRecodeAlloc(&der.item, CRMF_CERT_MSG_TEMPLATE, nullptr, certReqMsg->data,
                                certReqMsg->len);
  if (status) return PromoteError(kRecodingMessage, status, TK_BAD_CERT_REQ_MSG, errorCtx);

  static unsigned char unsupported = 1;  // any non-null value calls the handler
  // Collected in a local first, because DecodeCRMFCertRequestAlloc clears the whole record and
  // would drop an object already stored there.
  AttributesObject regInfo = nullptr;
  CRMF_ATTRIBUTE_CURSOR cursor = {&regInfo, 0, {nullptr, 0}, {nullptr, 0}};
  CRMF_POP pop = {};
  ITEM certRequest = {nullptr, 0};
  void *slots[CRMF_MSG_SLOT_COUNT] = {};
  slots[CRMF_SLOT_CERT_REQUEST] = &certRequest;
  slots[CRMF_SLOT_POP_UNSUPPORTED] = &unsupported;
  slots[CRMF_SLOT_POP_ALGORITHM] = &pop;
  slots[CRMF_SLOT_POP_SIGNATURE] = &pop.signature;
  slots[CRMF_SLOT_REG_INFO] = &cursor;
  slots[CRMF_SLOT_REG_INFO_OID] = &cursor.oid;
  slots[CRMF_SLOT_REG_INFO_VALUE] = &cursor.value;
  status = T_BERDecode(nullptr, CRMF_CERT_MSG_TEMPLATE, slots, der.item.data, der.item.len);
  if (!status) status = DecodeCRMFCertRequestAlloc(request, &certRequest);
  if (status) {
    // The record needs no release here: it is either still cleared or was freed by the CertRequest
    // decoder. Only the local regInfo is left over.
    DestroyAttributesObject(&regInfo);
    return DecodeFailure(status, errorCtx);
  }
  request->regInfo = regInfo;

  // The proof of possession covers the CertRequest as it was received.
  ITEM signedRequest = {nullptr, 0};
  // A second pass over the original bytes, with just this slot set so that the field handlers do
  // not run again. Recoding may have changed the bytes, for example a length 81 05 into 05, and a
  // signature over the original would then no longer match.
  void *received[CRMF_MSG_SLOT_COUNT] = {};
  received[CRMF_SLOT_CERT_REQUEST] = &signedRequest;
  status = T_BERDecode(nullptr, CRMF_CERT_MSG_TEMPLATE, received, certReqMsg->data,
                       certReqMsg->len);
  KeyOwner key;
  const PUBLIC_KEY_MAP *row = nullptr;
  if (!status && !(request->presentFields & CRMF_PUBLIC_KEY))
    status = PromoteError(kVerifying, 0, TK_BAD_PUBLIC_KEY, errorCtx);
  if (!status && B_CreateKeyObject(&key.h)) status = TK_NO_MEMORY;
  if (!status) status = SetPublicKeyBER(key.h, &row, &request->publicKey, errorCtx);
  // The algorithm is set only when the message carries a signature. Without one the call can still
  // succeed with popVerified at 0, so callers that need the proof must look at that field and not
  // just at the return code. An OAEP key without a signature is refused.
  if (!status && pop.algorithm.data) {
    status = VerifyASNSignature(&signedRequest, &pop.signature, &pop.algorithm, key.h, errorCtx,
                                surrender);
    if (!status) {
      request->popSignatureType = pop.signatureType;
      request->popVerified = 1;
    }
  } else if (!status && row->keyType == KEY_TYPE_RSA_OAEP) {
    status = PromoteError(kVerifying, 0, TK_OAEP_KEY_SIGNING, errorCtx);
  }
  if (status) FreeCRMFRequest(request);
  return status;
}

// For records filled by a decoder, which own all they point to. The serial takes two frees, its
// bytes before the ITEM that leads to them. Clearing the record last leaves no stale pointers for
// a second call.
void FreeCRMFRequest(CRMF_REQUEST *request) {
  if (!request) return;
  T_free(request->certReqId.data);
  if (request->serialNumber) {
    T_free(request->serialNumber->data);
    T_free(reinterpret_cast<POINTER>(request->serialNumber));
  }
  DestroyNameObject(&request->issuer);
  DestroyNameObject(&request->subject);
  T_free(request->publicKey.data);
  DestroyExtensionsListObject(&request->extensions);
  DestroyAttributesObject(&request->controls);
  DestroyAttributesObject(&request->regInfo);
  T_memset(reinterpret_cast<POINTER>(request), 0, sizeof *request);
}
