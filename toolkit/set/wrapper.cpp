// The message wrapper, the BrandCRLIdentifier, the error message and SET's
// signed data.
#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tmplentries.h"
#include "toolkit/set/setmsgs.h"

namespace {

int BERGetExtensionsImplicit(ASN_DECODE_RECORD *record, void *list);
int BERSetExtensionsImplicit(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *list);
int BERGetSignerIssuer(ASN_DECODE_RECORD *record, void *name);

}  // namespace

// MessageWrapper ::= SEQUENCE {
//   messageHeader MessageHeader,
//   message [0] EXPLICIT MESSAGE,            -- the choice of context tags
//   mwExtensions [1] IMPLICIT MsgExtensions OPTIONAL }
const ASN_TEMPLATE MESSAGE_WRAPPER_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "MessageWrapper"},
    DER_WHOLE_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 1, "messageHeader"),
    {ASN_IMPLICIT_LIST(0), nullptr, nullptr, 0, "message"},
    {ASN_ANY, BERGetMessageAlloc, BERSetMessage, 2, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, BERGetExtensionsImplicit, BERSetExtensionsImplicit, 3,
     "mwExtensions"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// BrandCRLIdentifier (the signed part) ::= SEQUENCE {
//   version INTEGER { bVer1(0) }, sequenceNum INTEGER, brandID BrandID,
//   notBefore GeneralizedTime, notAfter GeneralizedTime,
//   crlIdentifierSeq [0] IMPLICIT SEQUENCE OF CRLIdentifier OPTIONAL,
//   extensions [1] IMPLICIT Extensions OPTIONAL }
const ASN_TEMPLATE BRAND_CRL_ID_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "BrandCRLIdentifier"},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, "version"},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 2, "sequenceNum"},
    SET_STRING_ENTRY(3, "brandID"),
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, 4, "notBefore"},
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, 5, "notAfter"},
    DER_ARRAY_ENTRIES(ASN_IMPLICIT_OF(0) | ASN_OPTIONAL, 6, "crlIdentifierSeq"),
    {ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, BERGetExtensionsImplicit, BERSetExtensionsImplicit, 7,
     "extensions"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// The CRL identifier list on its own: SEQUENCE OF CRLIdentifier.
const ASN_TEMPLATE CRL_IDS_TEMPLATE[] = {
    DER_ARRAY_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 1, "crlIdentifierSeq"),
};

// ErrorTBS ::= SEQUENCE {
//   errorCode ErrorCode (1..22), errorNonce Nonce,
//   errorOID [0] IMPLICIT OBJECT IDENTIFIER OPTIONAL,
//   errorThumb [1] EXPLICIT CertThumb OPTIONAL,
//   errorMsg [2] ErrorMsg }
// ErrorMsg ::= CHOICE {
//   messageHeader [0] EXPLICIT MessageHeader, badWrapper [1] OCTET STRING (SIZE(1..20000)) }
const ASN_TEMPLATE ERROR_TBS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "ErrorTBS"},
    {ASN_TAG_ENUMERATED, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, "errorCode"},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, "errorNonce"},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3,
     "errorOID"},
    {ASN_EXPLICIT(1) | ASN_OPTIONAL, nullptr, nullptr, 0, "errorThumb"},
    DER_WHOLE_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 4, nullptr),
    {ASN_IMPLICIT_LIST(2), nullptr, nullptr, 0, "errorMsg"},
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, nullptr, 0, "messageHeader"},
    DER_WHOLE_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 5, nullptr),
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 6,
     "badWrapper"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// SignedData ::= SEQUENCE {
//   version INTEGER, digestAlgorithms SEQUENCE OF AlgorithmIdentifier,
//   contentInfo SEQUENCE { contentType OBJECT IDENTIFIER, content [0] EXPLICIT ANY },
//   certificates [2] IMPLICIT SEQUENCE OF Certificate OPTIONAL,
//   crls [3] IMPLICIT SEQUENCE OF CertificateList OPTIONAL,
//   signerInfos SEQUENCE OF SignerInfo }
// SignerInfo ::= SEQUENCE {
//   version INTEGER, issuerAndSerialNumber SEQUENCE { issuer Name, serialNumber INTEGER },
//   digestAlgorithm AlgorithmIdentifier,
//   authenticatedAttributes [2] IMPLICIT Attributes OPTIONAL,
//   digestEncryptionAlgorithm AlgorithmIdentifier, encryptedDigest OCTET STRING,
//   unauthenticatedAttributes [3] IMPLICIT Attributes OPTIONAL }
// Only the content and the first signer's issuer have slots.
const ASN_TEMPLATE SET_SIGNED_DATA_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "SignedData"},
    {ASN_TAG_INTEGER, nullptr, nullptr, 0, "version"},
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0, "digestAlgorithms"},
    TMPL_ALGORITHM_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr),
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "contentInfo"},
    {ASN_TAG_OID, nullptr, nullptr, 0, "contentType"},
    {ASN_IMPLICIT_LIST(0), nullptr, nullptr, 0, "content"},
    {ASN_ANY, nullptr, nullptr, 1, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT_OF(2) | ASN_OPTIONAL, nullptr, nullptr, 0, "certificates"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT_OF(3) | ASN_OPTIONAL, nullptr, nullptr, 0, "crls"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0, "signerInfos"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "SignerInfo"},
    {ASN_TAG_INTEGER, nullptr, nullptr, 0, "version"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "issuerAndSerialNumber"},
    {ASN_ANY, BERGetSignerIssuer, nullptr, 2, "issuer"},
    {ASN_TAG_INTEGER, nullptr, nullptr, 0, "serialNumber"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    TMPL_ALGORITHM_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "digestAlgorithm"),
    {ASN_IMPLICIT_OF(2) | ASN_OPTIONAL, nullptr, nullptr, 0, "authenticatedAttributes"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    TMPL_ALGORITHM_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "digestEncryptionAlgorithm"),
    {ASN_TAG_OCTET_STRING, nullptr, nullptr, 0, "encryptedDigest"},
    {ASN_IMPLICIT_OF(3) | ASN_OPTIONAL, nullptr, nullptr, 0, "unauthenticatedAttributes"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

// [n] IMPLICIT Extensions into an extensions list object the record owns.
int BERGetExtensionsImplicit(ASN_DECODE_RECORD *record, void *value) {
  auto *list = static_cast<ExtensionsListObject *>(value);
  if (*list) return TK_BAD_ENCODING;
  ITEM sequence{};
  if (int rc = T_BEREncodeAnyAlloc(&sequence, record->contents.data, record->contents.len, 0x30))
    return rc;
  int rc = CreateExtensionsListFromBER(list, &sequence);
  T_free(sequence.data);
  return rc;
}

// On the OF entry: the Extensions' contents under the entry's tag; no list,
// or an empty one, leaves the element out.
int BERSetExtensionsImplicit(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *value) {
  ExtensionsListObject list = *static_cast<ExtensionsListObject *>(value);
  if (!list) return TK_END_OF_LIST;
  ITEM der{};
  if (int rc = GetExtensionsDER(&der, list)) return rc;
  if (!der.len) return TK_END_OF_LIST;
  ITEM contents{};
  if (int rc = T_BERDecodeAny(&contents, 0x30, &der)) return rc;
  if (int rc = cryptoC_ASN_AddElement(ctx, ASN_ANY, contents.data, contents.len)) return rc;
  return TK_END_OF_LIST;
}

// The first signer's issuer; later signers are not kept.
int BERGetSignerIssuer(ASN_DECODE_RECORD *record, void *value) {
  auto *name = static_cast<NameObject *>(value);
  if (*name) return 0;
  if (record->identifier != 0x30) return TK_BAD_ENCODING;
  if (int rc = CreateNameObject(name)) return rc;
  return SetNameBER(*name, record->element.data, record->element.len, nullptr);
}

const DER_BINDING kWrapperBindings[] = {
    DER_NESTED(1, MESSAGE_WRAPPER, header, MESSAGE_HEADER_CODEC),
    DER_FIELD(2, MESSAGE_WRAPPER, message),
    DER_FIELD(3, MESSAGE_WRAPPER, extensions),
};

void ReleaseWrapper(void *record) {
  auto *w = static_cast<MESSAGE_WRAPPER *>(record);
  if (w->message.contents) T_SafeFree(w->message.contents, w->message.len);
  w->message = MESSAGE_CHOICE{};
  if (w->extensions) DestroyExtensionsListObject(&w->extensions);
}

const DER_BINDING kBrandCRLIdBindings[] = {
    DER_FIELD(1, BRAND_CRL_ID, version),
    DER_FIELD(2, BRAND_CRL_ID, sequenceNumber),
    DER_FIELD(3, BRAND_CRL_ID, brandID),
    DER_FIELD(4, BRAND_CRL_ID, notBefore),
    DER_FIELD(5, BRAND_CRL_ID, notAfter),
    DER_ARRAY(6, BRAND_CRL_ID, crlIds.ids, crlIds.count, CRL_ID_CODEC, 0),
    DER_FIELD(7, BRAND_CRL_ID, extensions),
};

int CheckBrandCRLId(const BRAND_CRL_ID *b) {
  if (b->version != 0) return TK_VERSION_MISMATCH;
  if (!b->brandID.data || SETStringChars(&b->brandID) > 40) return TK_KIT_INPUT_SHORT;
  return 0;
}

void ReleaseBrandCRLId(void *record) {
  auto *b = static_cast<BRAND_CRL_ID *>(record);
  if (b->extensions) DestroyExtensionsListObject(&b->extensions);
}

const DER_BINDING kCRLIdsBindings[] = {
    DER_ARRAY(1, CRL_IDS, ids, count, CRL_ID_CODEC, 0),
};

const DER_BINDING kErrorBindings[] = {
    DER_FIELD(1, ERROR_TBS, errorCode),
    DER_FIELD(2, ERROR_TBS, errorNonce),
    DER_FIELD(3, ERROR_TBS, errorOID),
    DER_NESTED_IF(4, ERROR_TBS, certThumb, CERT_THUMB_CODEC, 0, certThumbPresent, 1),
    DER_NESTED_IF(5, ERROR_TBS, header, MESSAGE_HEADER_CODEC, 0, headerChosen, 1),
    DER_FIELD_IF(6, ERROR_TBS, badWrapper, headerChosen, 0),
};

// Exactly one of the two alternatives; a header is known by its swIdent.
int CompleteError(void *record, ITEM *) {
  auto *e = static_cast<ERROR_TBS *>(record);
  const bool header = e->header.swIdent.data != nullptr;
  const bool bad = e->badWrapper.data != nullptr;
  if (header == bad) return TK_BAD_ENCODING;
  e->headerChosen = header ? 1 : 0;
  return ValidateErrorTBS(e);
}

const DER_BINDING kSignedDataBindings[] = {
    DER_FIELD(1, SET_SIGNED_DATA, content),
    DER_FIELD(2, SET_SIGNED_DATA, signerIssuer),
};

void ReleaseSignedData(void *record) {
  DestroyNameObject(&static_cast<SET_SIGNED_DATA *>(record)->signerIssuer);
}

}  // namespace

int ValidateErrorTBS(const ERROR_TBS *e) {
  if (!e) return TK_BAD_ARGUMENT;
  if (e->errorCode < 1 || e->errorCode > 22) return TK_BAD_ERROR_CODE;
  if (!ItemLenIn(e->errorNonce, 20, 20)) return TK_BAD_ERROR_NONCE;
  if (!e->headerChosen && e->badWrapper.len > 20000) return TK_BAD_WRAPPER_TOO_LONG;
  return 0;
}

const DER_CODEC MESSAGE_WRAPPER_CODEC = {
    DER_CODEC_OF(MESSAGE_WRAPPER_TEMPLATE, MESSAGE_WRAPPER, kWrapperBindings),
    .release = ReleaseWrapper,
};

const DER_CODEC BRAND_CRL_ID_CODEC = {
    DER_CODEC_OF(BRAND_CRL_ID_TEMPLATE, BRAND_CRL_ID, kBrandCRLIdBindings),
    DER_CHECKED_BY(BRAND_CRL_ID, CheckBrandCRLId),
    .release = ReleaseBrandCRLId,
};

const DER_CODEC CRL_IDS_CODEC = {
    DER_CODEC_OF(CRL_IDS_TEMPLATE, CRL_IDS, kCRLIdsBindings),
};

const DER_CODEC ERROR_TBS_CODEC = {
    DER_CODEC_OF(ERROR_TBS_TEMPLATE, ERROR_TBS, kErrorBindings),
    .complete = CompleteError,
    .prepare = PrepareBy<ERROR_TBS, ValidateErrorTBS>,
};

// Encoding answers 274: the record holds none of the other required parts.
const DER_CODEC SIGNED_DATA_CODEC = {
    DER_CODEC_OF(SET_SIGNED_DATA_TEMPLATE, SET_SIGNED_DATA, kSignedDataBindings),
    .release = ReleaseSignedData,
};

DEFINE_DER_CODEC(MessageWrapper, FreeMessageWrapperFields, MESSAGE_WRAPPER, MESSAGE_WRAPPER_CODEC)
DEFINE_DER_CODEC(BrandCRLID, FreeBrandCRLIDFields, BRAND_CRL_ID, BRAND_CRL_ID_CODEC)
DEFINE_DER_CODEC(ErrorTBS, FreeErrorTBSFields, ERROR_TBS, ERROR_TBS_CODEC)
DEFINE_DER_CODEC(SignedData, FreeSignedDataFields, SET_SIGNED_DATA, SIGNED_DATA_CODEC)

int EncodeCRLIDsAlloc(ITEM *out, const BRAND_CRL_ID *bci) {
  if (!bci) return TK_BAD_ARGUMENT;
  return DEREncodeAlloc(&CRL_IDS_CODEC, out, &bci->crlIds);
}

int DecodeCRLIdsAlloc(BRAND_CRL_ID *bci, const ITEM *der) {
  if (!bci) return TK_NULL_ARGUMENT;
  DERReleaseInPlace(&CRL_IDS_CODEC, &bci->crlIds);
  return DERDecodeInPlace(&CRL_IDS_CODEC, &bci->crlIds, der, 0);
}
