// Certificate objects: the X.509 template, decoding into CERT_INFO and
// encoding from it.
#include "toolkit/x509/cert.h"

#include "common/tmem.h"
#include "toolkit/x509/certmemo.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/itemutil.h"

namespace {

// Moves X.509 certificates between their encoded bytes and a CERT_INFO record, with one template
// driving decoding, recoding and encoding. The setters bring input to DER and hand the block to
// the signed-value object underneath, together with HANDLER_INFO_V3, whose callbacks decode the
// inner part and find the signature algorithm. Large input takes a route through shared blocks,
// while smaller input is first looked up in the memo. The getters ask the signed-value object and
// pass its status through PromoteCertError, so callers see certificate codes.
const char kReading[] = "reading certificate object";

// Index of TBSCertificate in CERT_TEMPLATE_V3.
constexpr unsigned int kTBS = 1;

// Numbering starts at 1 because template rows that deliver nothing carry slot 0, and slots[0] must
// stay null. SLOT_COUNT comes to 12, which sizes the arrays with that unused place included.
enum {
  SLOT_TBS = 1, SLOT_VERSION_WRAPPER, SLOT_VERSION, SLOT_SERIAL, SLOT_SIGNATURE, SLOT_ISSUER,
  SLOT_NOT_BEFORE, SLOT_NOT_AFTER, SLOT_SUBJECT, SLOT_SPKI, SLOT_EXTENSIONS, SLOT_COUNT
};

// The slots for TBSCertificate and the version wrapper are not set, so the caller must pass an
// array that starts as null. The pointers lead into info, which has to outlive the decoding or
// encoding.
void Slots(void **slots, CERT_INFO *info) {
  slots[SLOT_VERSION] = &info->version;
  slots[SLOT_SERIAL] = &info->serialNumber;
  slots[SLOT_SIGNATURE] = &info->signature;
  slots[SLOT_ISSUER] = &info->issuer;
  slots[SLOT_NOT_BEFORE] = &info->notBefore;
  slots[SLOT_NOT_AFTER] = &info->notAfter;
  slots[SLOT_SUBJECT] = &info->subject;
  slots[SLOT_SPKI] = &info->subjectPublicKeyInfo;
  slots[SLOT_EXTENSIONS] = &info->extensions;
}

// Hands a T_malloc block to the object as its signed DER.
int AdoptSigned(CertObject cert, ITEM *block, ERROR_CTX *errorCtx) {
  int status = AdoptAndSetSignedValueDER(cert, block, &HANDLER_INFO_V3, errorCtx);
  return status ? PromoteCertError(kReading, status, errorCtx) : 0;
}

// A large certificate is shared, never copied: bytes that lie in a shared
// block (the answer it came in, another certificate object's) are held
// where they lie; bytes of nobody's sharing go into a block of the object's
// own, shared too, so that the copies made of it (the store's, the chain
// caches') hold it as well. The recoding of BER (recode) copies only what
// is not DER already.
int SetLargeCert(CertObject cert, const ITEM &in, bool recode, ERROR_CTX *errorCtx) {
  ITEM der = in;
  // kept tells whose bytes der refers to: 1 means still the caller's, 0 means a new block made by
  // the recoding. Without recoding it stays 1.
  int kept = 1;
  if (recode) {
    void *slots[SLOT_COUNT] = {};
    if (int status = T_BERRecodeOrKeep(&der, &kept, CERT_TEMPLATE_V3, slots, in.data, in.len))
      return PromoteError("recoding certificate", status, TK_BAD_CERT_ENCODING, errorCtx);
  }
  // A freshly recoded block cannot lie in anyone's shared block yet, so the search is made only
  // for the caller's bytes.
  SHARED_HOLD *hold = kept ? HoldSharedBytes(der.data, der.len) : nullptr;
  if (!hold) {
    ITEM block = der;
    // The caller's bytes must be copied before the object can own them; a recoded block is already
    // its own and is used as it is.
    if (kept && T_ItemAllocAndCopy(&block, &der)) return TK_NO_MEMORY;
    // der keeps the address and length for the final call, because block is handed to ShareBlock.
    der = block;
    // Without memory to share it, the object keeps the block as any other.
    if (ShareBlock(&hold, &block, 0)) return AdoptSigned(cert, &block, errorCtx);
  }
  const int status = HoldAndSetSignedValueDER(cert, &hold, &der, &HANDLER_INFO_V3, errorCtx);
  return status ? PromoteCertError(kReading, status, errorCtx) : 0;
}

}  // namespace

// RFC 5280 4.1, line by line. The names and extensions are taken whole: they
// are read by the name objects and the extensions list when first asked for.
const ASN_TEMPLATE CERT_TEMPLATE_V3[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "Certificate"},            // Certificate ::= SEQUENCE {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_TBS, "tbsCertificate"},  //  tbsCertificate SEQUENCE {
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, nullptr, SLOT_VERSION_WRAPPER,
     "version"},                                                       //   version [0] EXPLICIT
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, SLOT_VERSION,
     "version"},                                                                  // INTEGER
    {ASN_TAG_INTEGER, T_BERGetSerialNumber, T_BERSetSerialNumber, SLOT_SERIAL,
     "serialNumber"},                                              //   serialNumber INTEGER,
    {ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_SIGNATURE,
     "signature"},                                                 //   signature AlgorithmIdentifier
    {ASN_TAG_OID, nullptr, nullptr, 0, "algorithm"},               //     { algorithm OID,
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "parameters"},   //       parameters ANY OPTIONAL }
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, SLOT_ISSUER,
     "issuer"},                                                    //   issuer Name (SEQUENCE OF
    {ASN_ANY, nullptr, nullptr, 0, "RDN"},                         //     RDN, read as a name)
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "validity"},           //   validity SEQUENCE {
    {ASN_ANY, cryptoC_ASN_GetTime, cryptoC_ASN_SetTime, SLOT_NOT_BEFORE, "notBefore"},  // Time,
    {ASN_ANY, cryptoC_ASN_GetTime, cryptoC_ASN_SetTime, SLOT_NOT_AFTER, "notAfter"},    // Time }
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, SLOT_SUBJECT, "subject"},  //   subject Name
    {ASN_ANY, nullptr, nullptr, 0, "RDN"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_SPKI,
     "subjectPublicKeyInfo"},                                      //   subjectPublicKeyInfo {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "algorithm"},          //     algorithm { OID,
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},        //       parameters OPTIONAL },
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_BIT_STRING, nullptr, nullptr, 0, "subjectPublicKey"},  //     BIT STRING }
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, nullptr, nullptr, 0,
     "issuerUniqueID"},                                              //   [1] IMPLICIT OPTIONAL
    {ASN_IMPLICIT(2) | ASN_OPTIONAL, nullptr, nullptr, 0,
     "subjectUniqueID"},                                             //   [2] IMPLICIT OPTIONAL
    {ASN_EXPLICIT(3) | ASN_OPTIONAL, nullptr, nullptr, SLOT_EXTENSIONS,
     "extensions"},                                                  //   [3] EXPLICIT OPTIONAL
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0, "Extensions"},  //     SEQUENCE OF
    {ASN_ANY, nullptr, nullptr, 0, "Extension"},                   //     Extension, read by the list
    {ASN_END, nullptr, nullptr, 0, nullptr},                       //  }
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "signatureAlgorithm"},  //  signatureAlgorithm {
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_BIT_STRING, nullptr, nullptr, 0, "signatureValue"},   //  signatureValue BIT STRING
    {ASN_END, nullptr, nullptr, 0, nullptr},                       // }
};

// The encoding callback is a stub here. EncodeCertInnerDERFromFields puts a real encoder in its
// place, in a copy of this table.
const HANDLER_INFO HANDLER_INFO_V3 = {FinalizeCertObject, GetCertSignatureAlgorithmID,
                                      EncodeCertStub, AllocCertInfoAndDecodeInnerDER_V3};

// There is nothing to release: the CERT_INFO record is allocated from the object itself. The
// function only answers which type the object is.
void FinalizeCertObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_CERT;
}

// Zero passes through, so a caller can wrap a result without testing it first. TK_BAD_OBJECT is
// turned into TK_NOT_CERT_OBJECT, and any other failure into TK_BAD_CERT_ENCODING.
int PromoteCertError(const char *context, int code, ERROR_CTX *errorCtx) {
  if (code == 0) return 0;
  if (code == TK_BAD_OBJECT)
    return PromoteError(context, code, TK_NOT_CERT_OBJECT, errorCtx);
  return PromoteError(context, code, TK_BAD_CERT_ENCODING, errorCtx);
}

int EncodeCertStub(ITEM *, MemoryObject, ERROR_CTX *) { return TK_NOT_SUPPORTED; }

int AllocCertInfoAndDecodeInnerDER_V3(POINTER *record, const ITEM *inner, MemoryObject cert,
                                      ERROR_CTX *errorCtx) {
  if (!record || !inner) return TK_NULL_ARGUMENT;
  *record = nullptr;
  POINTER block = nullptr;
  // The record is allocated from the certificate object and so shares its lifetime; each failure
  // below frees it early and leaves *record null.
  int status = MemoryAlloc(&block, sizeof(CERT_INFO), cert);
  if (status) return status;
  auto *info = reinterpret_cast<CERT_INFO *>(block);
  void *slots[SLOT_COUNT] = {};
  Slots(slots, info);
  // The inner bytes begin at TBSCertificate, without the outer SEQUENCE, so decoding starts at row
  // 1 of the template.
  status = T_BERDecode(nullptr, ASN_GetSubTemplate(CERT_TEMPLATE_V3, kTBS), slots, inner->data,
                       inner->len);
  if (status) {
    MemoryFree(&block, cert);
    return PromoteError("decoding inner certificate", status, TK_BAD_CERT_ENCODING, errorCtx);
  }
  // The encoded version is one less than its usual name: 0 is v1, 1 is v2 and 2 is v3. A value of
  // 3 is refused.
  if (info->version > 2) {
    MemoryFree(&block, cert);
    return PromoteError("certificate version", 0, TK_BAD_CERT_ENCODING, errorCtx);
  }
  // Equal times pass: with notBefore 1000, a notAfter of 1000 is accepted and 999 is refused.
  if (info->notAfter < info->notBefore) {
    MemoryFree(&block, cert);
    return PromoteError("certificate validity", 0, TK_BAD_CERT_ENCODING, errorCtx);
  }
  *record = block;
  return 0;
}

int EncodeCertInnerDERFromInfoAlloc(ITEM *inner, const CERT_INFO *info) {
  if (!inner || !info) return TK_NULL_ARGUMENT;
  *inner = ITEM{nullptr, 0};
  // A pointer without a length, or a length without a pointer, counts as no extensions.
  bool hasExtensions = info->extensions.data && info->extensions.len;
  // Extensions and version 2 (v3) must come together. Version 0 with extensions gives
  // TK_VERSION_MISMATCH, and so does version 2 without them.
  if ((info->version < 2 && hasExtensions) || (info->version == 2 && !hasExtensions))
    return TK_VERSION_MISMATCH;
  // Slots needs a writable record and info is const, so a copy is used. It is shallow: the items
  // still refer to the caller's bytes, which must last until the encoding is done.
  CERT_INFO copy = *info;
  void *slots[SLOT_COUNT] = {};
  Slots(slots, &copy);
  // v1 is the default version, and DER leaves defaults out. The whole [0] wrapper is suppressed,
  // since leaving out the INTEGER alone would still write an empty wrapper.
  if (copy.version == 0) slots[SLOT_VERSION_WRAPPER] = &cryptoC_ASN_NoEncoding;
  // Absent extensions must drop the [3] element altogether, not leave it there empty.
  if (!hasExtensions) slots[SLOT_EXTENSIONS] = &cryptoC_ASN_NoEncoding;
  return T_BEREncodeAlloc(inner, ASN_GetSubTemplate(CERT_TEMPLATE_V3, kTBS), slots);
}

// A certificate is public: its blocks are cleared, not wiped three times.
int CreateCertObject(CertObject *handle) {
  int status = CreateSignedValueObject(handle, &HANDLER_INFO_V3);
  // Marked only after a successful creation, when *handle refers to an object.
  if (!status) MarkMemoryObjectPublic(*handle);
  return status;
}

// The recoding keeps what is already DER byte for byte, an explicit v1
// version included: those bytes are what the issuer signed.
int SetCertBER(CertObject cert, const ITEM *ber, ERROR_CTX *errorCtx) {
  if (!ber || !ber->data) return PromoteCertError(kReading, TK_NULL_ARGUMENT, errorCtx);
  // Certificates of SHARED_BYTES_MIN bytes or more leave here, so neither the memo lookup nor the
  // remembering below applies to them.
  if (ber->len >= SHARED_BYTES_MIN) return SetLargeCert(cert, *ber, true, errorCtx);
  int status = 0;
  // A nonzero return means the memo has dealt with the call, not that it succeeded; the outcome is
  // in status.
  if (SetCertFromMemo(&status, cert, ber, errorCtx)) return status;
  void *slots[SLOT_COUNT] = {};
  ITEM der = {nullptr, 0};
  // The slots are all null because the recoding needs no field values, only the structure in the
  // template.
  status = T_BERRecodeAlloc(&der, CERT_TEMPLATE_V3, slots, ber->data, ber->len);
  if (status) return PromoteError("recoding certificate", status, TK_BAD_CERT_ENCODING, errorCtx);
  // What was DER already, read whole without a fault, is remembered.
  const bool unchanged = SameBytes(der, *ber);
  // The comparison with the input comes before this call because AdoptSigned takes over the der
  // block. A certificate that fails here is not remembered.
  if ((status = AdoptSigned(cert, &der, errorCtx))) return status;
  if (unchanged) RememberCertDecoding(cert);
  return 0;
}

// Takes the bytes as DER without recoding them, and refuses a zero length outright. It looks in
// the memo but, unlike SetCertBER, does not add to it.
int SetCertDER(CertObject cert, const ITEM *der, ERROR_CTX *errorCtx) {
  if (!der || !der->data || !der->len)
    return PromoteCertError(kReading, TK_NULL_ARGUMENT, errorCtx);
  if (der->len >= SHARED_BYTES_MIN) return SetLargeCert(cert, *der, false, errorCtx);
  int status = 0;
  if (SetCertFromMemo(&status, cert, der, errorCtx)) return status;
  ITEM copy = {nullptr, 0};
  // The object takes ownership of a T_malloc block, so it gets a copy and the caller keeps its own
  // bytes.
  if (T_ItemAllocAndCopy(&copy, der)) return TK_NO_MEMORY;
  return AdoptSigned(cert, &copy, errorCtx);
}

int SetCertInnerBER(CertObject cert, const ITEM *ber, ERROR_CTX *errorCtx) {
  if (!ber || !ber->data) return PromoteCertError(kReading, TK_NULL_ARGUMENT, errorCtx);
  void *slots[SLOT_COUNT] = {};
  ITEM der = {nullptr, 0};
  // The input is a bare TBSCertificate, so the recoding starts at that row. The object then holds
  // an inner part without a signature, which AddCertSignature can supply.
  int status = T_BERRecodeAlloc(&der, ASN_GetSubTemplate(CERT_TEMPLATE_V3, kTBS), slots,
                                ber->data, ber->len);
  if (status) return PromoteError("recoding certificate", status, TK_BAD_CERT_ENCODING, errorCtx);
  status = AdoptAndSetSignedValueInnerDER(cert, &der, &HANDLER_INFO_V3, errorCtx);
  return PromoteCertError(kReading, status, errorCtx);
}

int SetCertInfo(CertObject cert, const CERT_INFO *info, ERROR_CTX *errorCtx) {
  ITEM der = {nullptr, 0};
  // A null info and a mismatch of version and extensions are both caught here, before the
  // certificate object is touched.
  int status = EncodeCertInnerDERFromInfoAlloc(&der, info);
  if (status) return PromoteCertError("encoding certificate", status, errorCtx);
  status = AdoptAndSetSignedValueInnerDER(cert, &der, &HANDLER_INFO_V3, errorCtx);
  return PromoteCertError(kReading, status, errorCtx);
}

int EncodeCertInnerDERFromFields(CertObject cert, CERT_INNER_ENCODER encoder,
                                 ERROR_CTX *errorCtx) {
  // The encoder goes into a local copy of the table, so it applies to this call only and the
  // shared HANDLER_INFO_V3 stays as it is.
  HANDLER_INFO handler = HANDLER_INFO_V3;
  handler.encodeInnerDER = encoder;
  ITEM inner = {nullptr, 0};
  // The inner DER obtained here is not passed back; the caller learns only the status and can
  // fetch the bytes with GetCertInnerDER.
  return PromoteCertError(kReading, GetSignedValueInnerDER(&inner, cert, &handler, errorCtx),
                          errorCtx);
}

int AddCertSignature(CertObject cert, const unsigned char *signature, unsigned int len,
                     ERROR_CTX *errorCtx) {
  return PromoteCertError(kReading,
                          AddSignedValueSignature(cert, signature, len, &HANDLER_INFO_V3),
                          errorCtx);
}

int GetCertDER(ITEM *der, CertObject cert, ERROR_CTX *errorCtx) {
  return PromoteCertError(kReading, GetSignedValueDER(der, cert, &HANDLER_INFO_V3, errorCtx),
                          errorCtx);
}

int GetCertInnerDER(ITEM *inner, CertObject cert, ERROR_CTX *errorCtx) {
  return PromoteCertError(
      kReading, GetSignedValueInnerDER(inner, cert, &HANDLER_INFO_V3, errorCtx), errorCtx);
}

int GetCertInfo(CERT_INFO **info, CertObject cert, ERROR_CTX *errorCtx) {
  POINTER record = nullptr;
  int status = GetSignedValueInnerInfo(&record, cert, &HANDLER_INFO_V3, errorCtx);
  // info may be null when only the status matters. On failure *info becomes null, so no stale
  // record is left with the caller.
  if (info) *info = status ? nullptr : reinterpret_cast<CERT_INFO *>(record);
  return PromoteCertError(kReading, status, errorCtx);
}

int GetCertSignature(ASN_BIT_STRING **signature, CertObject cert, ERROR_CTX *errorCtx) {
  return PromoteCertError(kReading, GetSignedValueSignature(signature, cert, &HANDLER_INFO_V3),
                          errorCtx);
}

int GetCertFieldsObject(MemoryObject **slot, CertObject cert, ERROR_CTX *errorCtx) {
  return PromoteCertError(kReading, GetSignedValueFieldsObject(slot, cert, &HANDLER_INFO_V3),
                          errorCtx);
}

int GetCertSignatureAlgorithmID(ITEM *algId, CertObject cert, ERROR_CTX *errorCtx) {
  if (!algId) return TK_NULL_ARGUMENT;
  *algId = ITEM{nullptr, 0};
  CERT_INFO *info = nullptr;
  // The identifier is read from the signature field inside TBSCertificate, not from the outer
  // signatureAlgorithm, so it needs the inner part to decode. On failure *algId stays empty.
  int status = GetCertInfo(&info, cert, errorCtx);
  if (status) return status;
  *algId = info->signature;
  return 0;
}

int DestroyCertObject(CertObject *handle) {
  // A null handle is refused here, before it can reach the signed-value object's own destroy
  // function.
  if (!handle) return TK_NULL_ARGUMENT;
  return DestroySignedValueObject(handle);
}
