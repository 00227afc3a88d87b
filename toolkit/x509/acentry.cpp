// The entry forms of attribute-certificate names (RFC 3281 4.1):
// IssuerSerial, GeneralNames and ObjectDigestInfo, each checked, encoded and
// parsed back through its template.
#include "toolkit/x509/acentry.h"

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/templateglue.h"

namespace {

bool Present(const ITEM &item) { return item.data && item.len; }

// Decoding failures of an entry are encoding errors; memory stays memory.
int AsDecodeError(int rc) { return rc == TK_NO_MEMORY || rc == 0 ? rc : TK_BAD_ENCODING; }

enum { IS_NAMES_OF = 1, IS_NAMES, IS_SERIAL, IS_UID, IS_SLOTS };
enum { ODI_TYPE = 1, ODI_OTHER_TYPE, ODI_ALGORITHM, ODI_DIGEST, ODI_SLOTS };

// ---- IssuerSerial ---------------------------------------------------------------------

int VerifyIssuerSerial(const void *v) {
  const auto *is = static_cast<const AC_ISSUER_SERIAL *>(v);
  if (!is->issuer || !is->issuerCount || !Present(is->serial)) return TK_BAD_ARGUMENT;
  return Present(is->issuerUID) ? TK_AC_ISSUER_UID : 0;
}

int EncodeIssuerSerialAlloc(ITEM *der, const void *v) {
  const auto *is = static_cast<const AC_ISSUER_SERIAL *>(v);
  GENERAL_NAMES_CURSOR cursor{is->issuer, is->issuerCount, 0};
  ITEM serial = is->serial;
  void *slots[IS_SLOTS] = {nullptr, &cursor, &cursor, &serial, nullptr};
  return T_BEREncodeAlloc(der, ISSUER_SERIAL_TEMPLATE, slots);
}

void DestroyIssuerSerial(AC_ENTRY_VALUE *value) {
  AC_ISSUER_SERIAL &is = value->fields.issuerSerial;
  FreeGeneralNameStruct(&is.issuer, is.issuerCount);
  is.issuerCount = 0;
}

int ParseIssuerSerial(AC_ENTRY_VALUE *value, const ITEM *der) {
  AC_ISSUER_SERIAL &is = value->fields.issuerSerial;
  is = AC_ISSUER_SERIAL{};
  GENERAL_NAMES_OUT names{&is.issuer, &is.issuerCount};
  void *slots[IS_SLOTS] = {nullptr, nullptr, &names, &is.serial, &is.issuerUID};
  int rc = T_BERDecode(nullptr, ISSUER_SERIAL_TEMPLATE, slots, der->data, der->len);
  if (!rc) rc = VerifyIssuerSerial(&is);
  if (rc) {
    DestroyIssuerSerial(value);
    return rc == TK_AC_ISSUER_UID ? rc : AsDecodeError(rc);
  }
  return 0;
}

// ---- GeneralNames -----------------------------------------------------------------------

int VerifyGeneralNames(const void *v) {
  const auto *gn = static_cast<const AC_GENERAL_NAMES *>(v);
  return gn->names && gn->count ? 0 : TK_BAD_ARGUMENT;
}

int EncodeGeneralNamesAlloc(ITEM *der, const void *v) {
  const auto *gn = static_cast<const AC_GENERAL_NAMES *>(v);
  return GetGeneralNamesDERAlloc(der, gn->names, gn->count);
}

void DestroyGeneralNames(AC_ENTRY_VALUE *value) {
  AC_GENERAL_NAMES &gn = value->fields.generalNames;
  FreeGeneralNameStruct(&gn.names, gn.count);
  gn.count = 0;
}

int ParseGeneralNames(AC_ENTRY_VALUE *value, const ITEM *der) {
  AC_GENERAL_NAMES &gn = value->fields.generalNames;
  gn = AC_GENERAL_NAMES{};
  int rc = GetGeneralNamesStructAlloc(&gn.names, &gn.count, der);
  if (rc) DestroyGeneralNames(value);
  return AsDecodeError(rc);
}

// ---- ObjectDigestInfo -------------------------------------------------------------------

int VerifyDigestInfo(const void *v) {
  const auto *odi = static_cast<const AC_OBJECT_DIGEST_INFO *>(v);
  if (!Present(odi->objectDigest)) return TK_BAD_ARGUMENT;
  if (odi->digestedObjectType < 1 || odi->digestedObjectType > 3) return TK_BAD_ARGUMENT;
  if (odi->digestedObjectType == 3 && !Present(odi->otherObjectTypeID)) return TK_BAD_ARGUMENT;
  return 0;
}

int EncodeDigestInfoAlloc(ITEM *der, const void *v) {
  const auto *odi = static_cast<const AC_OBJECT_DIGEST_INFO *>(v);
  AlgorithmOwner digest;
  if (B_CreateAlgorithmObject(&digest.h)) return TK_NO_MEMORY;
  ITEM algorithm{};
  if (int rc = SetDigestAlgorithmFromType(digest.h, odi->digestAlgorithm)) return rc;
  if (int rc = GetDigestAlgorithmID(&algorithm, digest.h, nullptr)) return rc;
  // ENUMERATED { publicKey (0), publicKeyCert (1), otherObjectTypes (2) }
  UINT2 enumerated = static_cast<UINT2>(odi->digestedObjectType - 1);
  ITEM other = odi->otherObjectTypeID;
  ASN_BIT_STRING bits{odi->objectDigest.data, odi->objectDigest.len, 0};
  void *slots[ODI_SLOTS] = {nullptr, &enumerated,
                            odi->digestedObjectType == 3 ? &other : &cryptoC_ASN_NoEncoding,
                            &algorithm, &bits};
  return T_BEREncodeAlloc(der, OBJ_DIGEST_INFO_TEMPLATE, slots);
}

void DestroyDigestInfo(AC_ENTRY_VALUE *) {}

int ParseDigestInfo(AC_ENTRY_VALUE *value, const ITEM *der) {
  AC_OBJECT_DIGEST_INFO &odi = value->fields.digestInfo;
  odi = AC_OBJECT_DIGEST_INFO{};
  UINT2 enumerated = 0;
  ITEM algorithm{};
  ASN_BIT_STRING bits{};
  void *slots[ODI_SLOTS] = {nullptr, &enumerated, &odi.otherObjectTypeID, &algorithm, &bits};
  if (int rc = T_BERDecode(nullptr, OBJ_DIGEST_INFO_TEMPLATE, slots, der->data, der->len))
    return AsDecodeError(rc);
  if (enumerated > 2) return TK_BAD_ENCODING;
  odi.digestedObjectType = static_cast<UINT2>(enumerated + 1);
  odi.objectDigest = ITEM{bits.data, bits.len};
  AlgorithmOwner digest;
  if (B_CreateAlgorithmObject(&digest.h)) return TK_NO_MEMORY;
  if (int rc = SetDigestAlgorithmFromID(digest.h, &algorithm, nullptr)) return AsDecodeError(rc);
  if (int rc = GetDigestAlgorithmType(&odi.digestAlgorithm, digest.h, nullptr))
    return AsDecodeError(rc);
  return AsDecodeError(VerifyDigestInfo(&odi));
}

}  // namespace

// IssuerSerial ::= SEQUENCE {
const ASN_TEMPLATE ISSUER_SERIAL_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "IssuerSerial"},
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERSetNextName, IS_NAMES_OF,
     "issuer"},                                                   //   issuer GeneralNames,
    {ASN_ANY, BERGetGeneralName, BERSetGeneralName, IS_NAMES, "GeneralName"},
    {ASN_TAG_INTEGER, T_BERGetSerialNumber, T_BERSetSerialNumber, IS_SERIAL,
     "serial"},                                                   //   serial INTEGER,
    {ASN_TAG_BIT_STRING | ASN_OPTIONAL, nullptr, nullptr, IS_UID,
     "issuerUID"},                                                //   issuerUID BIT STRING OPTIONAL
    {ASN_END, nullptr, nullptr, 0, nullptr},                      // }
};

// ObjectDigestInfo ::= SEQUENCE {
const ASN_TEMPLATE OBJ_DIGEST_INFO_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "ObjectDigestInfo"},
    {ASN_TAG_ENUMERATED, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, ODI_TYPE,
     "digestedObjectType"},                                       //   digestedObjectType ENUMERATED,
    {ASN_TAG_OID | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, ODI_OTHER_TYPE,
     "otherObjectTypeID"},                                        //   otherObjectTypeID OID OPTIONAL,
    {ASN_TAG_SEQUENCE, nullptr, nullptr, ODI_ALGORITHM, "digestAlgorithm"},  //   digestAlgorithm {
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},                             //     algorithm OID,
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},       //     parameters ANY OPTIONAL },
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_BIT_STRING, cryptoC_ASN_GetBitString, cryptoC_ASN_SetBitString, ODI_DIGEST,
     "objectDigest"},                                             //   objectDigest BIT STRING
    {ASN_END, nullptr, nullptr, 0, nullptr},                      // }
};

const ADD_AC_NAME_ROW ADD_AC_NAME_TABLE[MAX_ADD_AC_NAME_TABLE] = {
    {AC_ENTRY_ISSUER_SERIAL, VerifyIssuerSerial, EncodeIssuerSerialAlloc, ParseIssuerSerial,
     DestroyIssuerSerial},
    {AC_ENTRY_GENERAL_NAMES, VerifyGeneralNames, EncodeGeneralNamesAlloc, ParseGeneralNames,
     DestroyGeneralNames},
    {AC_ENTRY_OBJECT_DIGEST, VerifyDigestInfo, EncodeDigestInfoAlloc, ParseDigestInfo,
     DestroyDigestInfo},
};

const ADD_AC_NAME_ROW *FindACNameRow(int entryType) {
  // Types without a row never index the table.
  for (const ADD_AC_NAME_ROW &row : ADD_AC_NAME_TABLE)
    if (row.entryType == entryType) return &row;
  return nullptr;
}
