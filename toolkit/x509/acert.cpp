// Attribute-certificate objects: the template of both layouts, decoding into
// AC_INFO and encoding from it.
#include "toolkit/x509/acert.h"

#include "common/tmem.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/acform.h"

namespace {

const char kReading[] = "reading certificate object";

// Index of AttributeCertificateInfo in AC_CERT_TEMPLATE.
constexpr unsigned int kInfo = 1;

enum {
  SLOT_INFO = 1, SLOT_VERSION, SLOT_V1_BASE, SLOT_V1_SUBJECT, SLOT_HOLDER, SLOT_V1_FORM,
  SLOT_V2_FORM, SLOT_SIGNATURE, SLOT_SERIAL, SLOT_NOT_BEFORE, SLOT_NOT_AFTER, SLOT_ATTRIBUTES,
  SLOT_EXTENSIONS, SLOT_COUNT
};

// What a decode of either layout gives before the names are brought to the
// version-2 form.
struct Layout {
  UINT2 version = 0;
  ITEM v1Base{}, v1Subject{}, holder{}, v1Form{}, v2Form{};
};

// The slots of one layout: the other layout's alternatives are skipped.
void Slots(void **slots, UINT2 version, Layout *l, AC_INFO *info) {
  slots[SLOT_VERSION] = &l->version;
  const bool v2 = version != 0;
  slots[SLOT_V1_BASE] = v2 ? &cryptoC_ASN_NoEncoding : &l->v1Base;
  slots[SLOT_V1_SUBJECT] = v2 ? &cryptoC_ASN_NoEncoding : &l->v1Subject;
  slots[SLOT_HOLDER] = v2 ? &l->holder : &cryptoC_ASN_NoEncoding;
  slots[SLOT_V1_FORM] = &l->v1Form;
  slots[SLOT_V2_FORM] = v2 ? &l->v2Form : &cryptoC_ASN_NoEncoding;
  slots[SLOT_SIGNATURE] = &info->signature;
  slots[SLOT_SERIAL] = &info->serialNumber;
  slots[SLOT_NOT_BEFORE] = &info->notBefore;
  slots[SLOT_NOT_AFTER] = &info->notAfter;
  slots[SLOT_ATTRIBUTES] = &info->attributes;
  slots[SLOT_EXTENSIONS] = &info->extensions;
}

bool Present(const ITEM &item) { return item.data && item.len; }

// Hands a T_malloc block to the certificate as a data block.
int Adopt(ITEM *field, ITEM *block, ACObject ac) {
  POINTER data = block->data;
  unsigned int len = block->len;
  *block = ITEM{};
  if (int rc = MemoryAdoptData(&data, len, ac)) return rc;
  *field = ITEM{data, len};
  return 0;
}

// Brings the names of a decoded layout into AC_INFO in their version-2 form.
int NamesToV2(AC_INFO *info, const Layout &l, ACObject ac) {
  if (info->version == 0) {
    // A version-1 subject is a baseCertificateID or a subjectName.
    if (Present(l.v1Base) == Present(l.v1Subject)) return TK_AC_NO_OTHER_VERSION;
    ITEM holder{};
    int rc = Present(l.v1Base) ? RecodeV1ToV2ACSubjectNameDERAlloc(&holder, &l.v1Base, 1)
                               : RecodeV1ToV2ACSubjectNameDERAlloc(&holder, &l.v1Subject, 2);
    if (!rc) rc = Adopt(&info->holder, &holder, ac);
    if (rc) return rc;
  } else {
    info->holder = l.holder;
  }
  if (Present(l.v2Form)) {
    info->issuer = l.v2Form;
  } else if (Present(l.v1Form)) {
    ITEM issuer{};
    if (int rc = T_BEREncodeAnyAlloc(&issuer, l.v1Form.data, l.v1Form.len, 0xA0)) return rc;
    if (int rc = Adopt(&info->issuer, &issuer, ac)) return rc;
  } else {
    return TK_AC_NO_OTHER_VERSION;
  }
  // Both names must read as names of their kind.
  ACNameFormElements elements{};
  if (int rc = DecodeACNameForm(&elements, AC_NAME_HOLDER, &info->holder)) return rc;
  return DecodeACNameForm(&elements, AC_NAME_ISSUER, &info->issuer);
}

// Reads the version from the first member of an AttributeCertificateInfo.
struct VersionProbe {
  UINT2 *version;
  bool first;
};

int BERGetFirstMemberVersion(ASN_DECODE_RECORD *record, void *slot) {
  auto *probe = static_cast<VersionProbe *>(slot);
  if (!probe->first) return 0;
  probe->first = false;
  return record->identifier == 0x02 ? cryptoC_ASN_GetUINT2(record, probe->version) : 0;
}

int VersionOfInfo(UINT2 *version, const ITEM &inner) {
  *version = 0;
  VersionProbe probe{version, true};
  void *slots[2] = {nullptr, &probe};
  return T_BERDecode(nullptr, AC_CERT_VERSION_TEMPLATE, slots, inner.data, inner.len);
}

int Recode(ITEM *der, const ASN_TEMPLATE *t, UINT2 version, const ITEM *ber) {
  // Recoding fills no value slots: only the alternatives of the layout count.
  Layout l;
  AC_INFO info{};
  void *slots[SLOT_COUNT] = {};
  Slots(slots, version, &l, &info);
  for (unsigned int s = SLOT_VERSION; s < SLOT_COUNT; s++)
    if (slots[s] != &cryptoC_ASN_NoEncoding) slots[s] = nullptr;
  return T_BERRecodeAlloc(der, t, slots, ber->data, ber->len);
}

int AdoptSigned(ACObject ac, ITEM *block, ERROR_CTX *errorCtx) {
  return PromoteACError(kReading, AdoptAndSetSignedValueDER(ac, block, &HANDLER_AC_INFO, errorCtx),
                        errorCtx);
}

}  // namespace

// RFC 3281 4.1 and the version-1 layout of X.509 (1997), in one template:
// the slots of a layout skip the other layout's alternatives.
const ASN_TEMPLATE AC_CERT_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0,
     "AttributeCertificate"},                                 // AttributeCertificate ::= SEQUENCE {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_INFO, "acinfo"},  //  acinfo SEQUENCE {
    {ASN_TAG_INTEGER | ASN_OPTIONAL, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, SLOT_VERSION,
     "version"},                                               //   version INTEGER (v2 only),
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, nullptr, SLOT_V1_BASE,
     "baseCertID"},                                            //   v1: subject CHOICE {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0,
     "IssuerSerial"},                                          //     [0] EXPLICIT IssuerSerial,
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_EXPLICIT(1) | ASN_OPTIONAL, nullptr, nullptr, SLOT_V1_SUBJECT,
     "subjectName"},                                            //    [1] EXPLICIT GeneralNames },
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0, "GeneralNames"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SEQUENCE | ASN_OPTIONAL, nullptr, nullptr, SLOT_HOLDER,
     "holder name"},                                           //   v2: holder Holder ::= SEQUENCE {
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "baseCertID"},        //     [0] OPTIONAL,
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "end-entity name"},   //     [1] OPTIONAL,
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "digestObjectInfo"},  //     [2] OPTIONAL }
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, nullptr, nullptr, SLOT_V1_FORM,
     "v1Form"},                                                //   issuer CHOICE { GeneralNames,
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT_LIST(0) | ASN_OPTIONAL, nullptr, nullptr, SLOT_V2_FORM,
     "v2Form"},                                                   //     [0] V2Form ::= SEQUENCE {
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "issuerName"},  //       GeneralNames OPTIONAL,
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "issuerBaseCertID"},  //       [0] OPTIONAL,
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0,
     "issuerObjectDigestinfo"},                                         //       [1] OPTIONAL } },
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_SIGNATURE, "signature algorithm id"},  // signature {
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},               //     algorithm OID,
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},    //     parameters OPTIONAL },
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_INTEGER, T_BERGetSerialNumber, T_BERSetSerialNumber, SLOT_SERIAL,
     "serial number"},                                         //   serialNumber INTEGER,
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "validity"},       //   attrCertValidityPeriod {
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, SLOT_NOT_BEFORE,
     "validity start"},                                        //     notBeforeTime GeneralizedTime,
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, SLOT_NOT_AFTER,
     "validity end"},                                          //     notAfterTime GeneralizedTime },
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SEQUENCE | ASN_OF, cryptoC_ASN_GetContents, nullptr, SLOT_ATTRIBUTES,
     "SeqOfAttrs"},                                                            // attributes SEQUENCE OF
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "Attribute"},      //     Attribute ::= SEQUENCE {
    {ASN_TAG_OID, nullptr, nullptr, 0, "type"},                //       type OID,
    {ASN_TAG_SET | ASN_OF, nullptr, nullptr, 0, "values"},     //       values SET OF
    {ASN_ANY, nullptr, nullptr, 0, nullptr},                   //         ANY }
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_BIT_STRING | ASN_OPTIONAL, nullptr, nullptr, 0,
     "issuerUniqueID"},                                        //   issuerUniqueID BIT STRING OPTIONAL,
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, nullptr, nullptr, SLOT_EXTENSIONS,
     "extensions"},                                            //   extensions SEQUENCE OF
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "Extension"},      //     Extension ::= SEQUENCE {
    {ASN_TAG_OID, nullptr, nullptr, 0, "extnID"},              //       extnID OID,
    {ASN_TAG_BOOLEAN | ASN_OPTIONAL, nullptr, nullptr, 0,
     "critical"},                                              //       critical BOOLEAN DEFAULT FALSE,
    {ASN_TAG_OCTET_STRING, nullptr, nullptr, 0, "extnValue"},  //       extnValue OCTET STRING }
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},                        //  }
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "signatureAlgorithm"},  //  signatureAlgorithm {
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_BIT_STRING, nullptr, nullptr, 0, "signatureValue"},  //  signatureValue BIT STRING
    {ASN_END, nullptr, nullptr, 0, nullptr},                      // }
};

// An AttributeCertificateInfo read for its version only: the first member
// when it is an INTEGER (absent: version 1, numbered 0).
const ASN_TEMPLATE AC_CERT_VERSION_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0, "acinfo"},  // SEQUENCE {
    {ASN_ANY, BERGetFirstMemberVersion, nullptr, 1, nullptr},  // version INTEGER OPTIONAL, ... }
};

const HANDLER_INFO HANDLER_AC_INFO = {FinalizeACObject, GetACSignatureAlgorithmID, EncodeACStub,
                                      AllocACInfoAndDecodeInnerDER};

void FinalizeACObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_AC;
}

int PromoteACError(const char *context, int code, ERROR_CTX *errorCtx) {
  if (code == 0) return 0;
  if (code == TK_BAD_OBJECT) return PromoteError(context, code, TK_AC_BAD_OBJECT, errorCtx);
  return PromoteError(context, code, TK_AC_BAD_ENCODING, errorCtx);
}

int EncodeACStub(ITEM *, MemoryObject, ERROR_CTX *) { return TK_NOT_SUPPORTED; }

int GetACVersionFrInnerDER(UINT2 *version, const ITEM *inner, ERROR_CTX *errorCtx) {
  if (!version || !inner || !inner->data) return TK_NULL_ARGUMENT;
  int rc = VersionOfInfo(version, *inner);
  return rc ? PromoteError("decoding attribute certificate version ", rc, TK_AC_BAD_ENCODING,
                           errorCtx)
            : 0;
}

int GetACVersionFrDER(UINT2 *version, const ITEM *der, ERROR_CTX *errorCtx) {
  if (!version || !der || !der->data) return TK_NULL_ARGUMENT;
  ITEM inner{};
  if (int rc = GetSignedInnerDER(&inner, der))
    return PromoteError("decoding attribute certificate version ", rc, TK_AC_BAD_ENCODING,
                        errorCtx);
  return GetACVersionFrInnerDER(version, &inner, errorCtx);
}

int AllocACInfoAndDecodeInnerDER(POINTER *record, const ITEM *inner, MemoryObject ac,
                                 ERROR_CTX *errorCtx) {
  if (!record || !inner) return TK_NULL_ARGUMENT;
  *record = nullptr;
  UINT2 version = 0;
  if (int rc = VersionOfInfo(&version, *inner))
    return PromoteError("decoding inner attribute certificate", rc, TK_AC_BAD_ENCODING, errorCtx);
  if (version > 1)
    return PromoteError("attribute certificate version", 0, TK_AC_BAD_ENCODING, errorCtx);
  POINTER block = nullptr;
  if (int rc = MemoryAlloc(&block, sizeof(AC_INFO), ac)) return rc;
  auto *info = reinterpret_cast<AC_INFO *>(block);
  Layout l;
  void *slots[SLOT_COUNT] = {};
  Slots(slots, version, &l, info);
  int rc = T_BERDecode(nullptr, ASN_GetSubTemplate(AC_CERT_TEMPLATE, kInfo), slots, inner->data,
                       inner->len);
  if (rc) {
    rc = PromoteError("decoding inner attribute certificate", rc, TK_AC_BAD_ENCODING, errorCtx);
  } else if (CompareGeneralizedTimes(&info->notBefore, &info->notAfter) > 0) {
    rc = PromoteError("attribute certificate validity", 0, TK_AC_BAD_ENCODING, errorCtx);
  } else {
    info->version = version;
    rc = NamesToV2(info, l, ac);
    if (rc && rc != TK_NO_MEMORY && rc != TK_AC_NO_OTHER_VERSION)
      rc = PromoteError("decoding attribute certificate names", rc, TK_AC_BAD_ENCODING, errorCtx);
  }
  if (rc) {
    MemoryFree(&block, ac);
    return rc;
  }
  *record = block;
  return 0;
}

int EncodeACInnerDERFromInfoAlloc(ITEM *inner, const AC_INFO *info) {
  if (!inner || !info) return TK_NULL_ARGUMENT;
  *inner = ITEM{};
  if (info->version > 1) return TK_VERSION_MISMATCH;
  AC_INFO copy = *info;
  Layout l;
  l.version = info->version;
  void *slots[SLOT_COUNT] = {};
  Slots(slots, info->version, &l, &copy);
  ITEM v1Subject{}, v1Issuer{}, attributes{};
  int rc = 0;
  if (info->version == 0) {
    // Version 1 has no version field; its names take their v1 forms (the
    // subject is copied as it stands, [0] or [1]).
    slots[SLOT_VERSION] = &cryptoC_ASN_NoEncoding;
    slots[SLOT_V1_SUBJECT] = &cryptoC_ASN_NoEncoding;
    rc = RecodeV2ToV1ACSubjectNameDERAlloc(&v1Subject, &info->holder);
    if (!rc) rc = RecodeV2ToV1ACIssuerNameDERAlloc(&v1Issuer, &info->issuer);
    slots[SLOT_V1_BASE] = &v1Subject;
    slots[SLOT_V1_FORM] = &v1Issuer;
  } else {
    l.holder = info->holder;
    l.v2Form = info->issuer;
    slots[SLOT_V1_FORM] = &cryptoC_ASN_NoEncoding;
  }
  // The attributes are not optional: none is an empty SEQUENCE.
  if (!rc) rc = T_BEREncodeAnyAlloc(&attributes, info->attributes.data, info->attributes.len, 0x30);
  slots[SLOT_ATTRIBUTES] = &attributes;
  if (!Present(info->extensions)) slots[SLOT_EXTENSIONS] = &cryptoC_ASN_NoEncoding;
  if (!rc) rc = T_BEREncodeAlloc(inner, ASN_GetSubTemplate(AC_CERT_TEMPLATE, kInfo), slots);
  T_free(v1Subject.data);
  T_free(v1Issuer.data);
  T_free(attributes.data);
  return rc;
}

int CreateACObject(ACObject *handle) { return CreateSignedValueObject(handle, &HANDLER_AC_INFO); }

int DestroyACObject(ACObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  return DestroySignedValueObject(handle);
}

int SetACBER(ACObject ac, const ITEM *ber, ERROR_CTX *errorCtx) {
  if (!ber || !ber->data) return PromoteACError(kReading, TK_NULL_ARGUMENT, errorCtx);
  UINT2 version = 0;
  if (int rc = GetACVersionFrDER(&version, ber, nullptr))
    return PromoteError("decoding inner attribute certificate", rc, TK_AC_BAD_ENCODING, errorCtx);
  ITEM der{};
  if (int rc = Recode(&der, AC_CERT_TEMPLATE, version, ber))
    return PromoteError("recoding certificate", rc, TK_AC_BAD_ENCODING, errorCtx);
  return AdoptSigned(ac, &der, errorCtx);
}

int SetACDER(ACObject ac, const ITEM *der, ERROR_CTX *errorCtx) {
  if (!der || !der->data || !der->len) return PromoteACError(kReading, TK_NULL_ARGUMENT, errorCtx);
  ITEM copy{};
  if (T_ItemAllocAndCopy(&copy, der)) return TK_NO_MEMORY;
  return AdoptSigned(ac, &copy, errorCtx);
}

int SetACInnerBER(ACObject ac, const ITEM *ber, ERROR_CTX *errorCtx) {
  if (!ber || !ber->data) return PromoteACError(kReading, TK_NULL_ARGUMENT, errorCtx);
  UINT2 version = 0;
  if (int rc = GetACVersionFrInnerDER(&version, ber, errorCtx)) return rc;
  ITEM der{};
  if (int rc = Recode(&der, ASN_GetSubTemplate(AC_CERT_TEMPLATE, kInfo), version, ber))
    return PromoteError("recoding certificate", rc, TK_AC_BAD_ENCODING, errorCtx);
  return PromoteACError(kReading,
                        AdoptAndSetSignedValueInnerDER(ac, &der, &HANDLER_AC_INFO, errorCtx),
                        errorCtx);
}

int GetACDER(ITEM *der, ACObject ac, ERROR_CTX *errorCtx) {
  if (!der) return TK_NULL_ARGUMENT;
  return PromoteACError(kReading, GetSignedValueDER(der, ac, &HANDLER_AC_INFO, errorCtx),
                        errorCtx);
}

int GetACInnerDER(ITEM *inner, ACObject ac, ERROR_CTX *errorCtx) {
  if (!inner) return TK_NULL_ARGUMENT;
  return PromoteACError(kReading, GetSignedValueInnerDER(inner, ac, &HANDLER_AC_INFO, errorCtx),
                        errorCtx);
}

int GetACSignature(ASN_BIT_STRING **signature, ACObject ac, ERROR_CTX *errorCtx) {
  if (!signature) return TK_NULL_ARGUMENT;
  int rc = GetSignedValueSignature(signature, ac, &HANDLER_AC_INFO);
  if (rc == TK_BAD_OBJECT) return PromoteError(kReading, rc, TK_AC_BAD_OBJECT, errorCtx);
  return PromoteACError(kReading, rc, errorCtx);
}

int GetACInfo(AC_INFO **info, ACObject ac, ERROR_CTX *errorCtx) {
  if (!info) return TK_NULL_ARGUMENT;
  POINTER record = nullptr;
  int rc = GetSignedValueInnerInfo(&record, ac, &HANDLER_AC_INFO, errorCtx);
  *info = rc ? nullptr : reinterpret_cast<AC_INFO *>(record);
  if (rc == TK_NO_MEMORY || rc == TK_AC_NO_OTHER_VERSION || rc == TK_AC_BAD_ENCODING) return rc;
  return PromoteACError(kReading, rc, errorCtx);
}

int GetACSignatureAlgorithmID(ITEM *algId, ACObject ac, ERROR_CTX *errorCtx) {
  if (!algId) return TK_NULL_ARGUMENT;
  *algId = ITEM{};
  AC_INFO *info = nullptr;
  if (int rc = GetACInfo(&info, ac, errorCtx)) return rc;
  *algId = info->signature;
  return 0;
}

int AddACSignature(ACObject ac, const unsigned char *signature, unsigned int len,
                   ERROR_CTX *errorCtx) {
  return PromoteACError(kReading, AddSignedValueSignature(ac, signature, len, &HANDLER_AC_INFO),
                        errorCtx);
}

int GetACFieldsObject(MemoryObject **slot, ACObject ac, ERROR_CTX *errorCtx) {
  if (!slot) return TK_NULL_ARGUMENT;
  return PromoteACError(kReading, GetSignedValueFieldsObject(slot, ac, &HANDLER_AC_INFO),
                        errorCtx);
}
