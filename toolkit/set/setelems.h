// SET 1.0 elements several messages share: SET strings, the message header
// and message choice, merchant and acquirer identification, registration
// fields, templates and form data, referral data, form entries, the CA
// message, failed items, back-key data, CRL identifiers, the Kerberos
// principal name and certificate thumbs.
//
// Decoded records point into the DER they were decoded from, except the
// arrays that grow while decoding, copied message contents and name objects,
// which the record owns and its release frees.
#pragma once

#include "toolkit/names/gtime.h"
#include "toolkit/names/name.h"
#include "toolkit/set/dercodec.h"
#include "toolkit/set/setcodes.h"

// A VisibleString (26) or BMPString (30); a null data pointer means absent.
// Lengths in characters count one per byte (Visible) or per two (BMP).
typedef struct SET_STRING {
  unsigned char *data;
  UINT4 len;  // bytes
  UINT4 tag;
} SET_STRING;
enum { SET_VISIBLE_STRING = 26, SET_BMP_STRING = 30 };

// Message header: the ITEMs are contents octets.
typedef struct MESSAGE_HEADER {
  UINT2 version;
  UINT2 revision;  // 0 = absent
  GTIME date;
  ITEM lidC;
  ITEM lidM;
  ITEM xID;
  ITEM rrpid;
  ITEM swIdent;
} MESSAGE_HEADER;

// Message choice: types 22..32 stand for the context tags [22]..[32], 999 for
// the tag number written 87 67. The contents are a copy the record owns.
typedef struct MESSAGE_CHOICE {
  UINT4 type;
  unsigned char *contents;
  UINT4 len;
} MESSAGE_CHOICE;
enum { CERT_INQ_REQ_EXTENDED_TAG = 31, ERROR_MESSAGE_EXTENDED_TYPE = 999 };

// IDData ::= CHOICE { [0] merchant and acquirer, [1] acquirer }.
typedef struct ID_DATA {
  ITEM merchantBIN;  // NumericString contents
  SET_STRING merchantID;
  ITEM acquirerBIN;
  ITEM acquirerBusinessID;
  UINT4 merchantAcquirer;  // 1 merchant and acquirer, 0 acquirer
} ID_DATA;

typedef struct REG_FIELD {
  ITEM fieldId;  // OID contents
  SET_STRING name;
  SET_STRING description;
  UINT4 length;  // 128 when not written
  UINT2 required;
  UINT2 invisible;
} REG_FIELD;

typedef struct REG_FIELDS {
  REG_FIELD *fields;  // grown while decoding, owned
  UINT4 count;
} REG_FIELDS;

typedef struct REG_TEMPLATE {
  ITEM brandLogoURL;  // [0]
  ITEM cardLogoURL;   // [1]
  UINT4 formId;
  REG_FIELDS fields;
  UINT4 idPresent;  // set by decoding; the template is written only when set
} REG_TEMPLATE;

typedef struct REG_FORM_DATA {
  REG_TEMPLATE regTemplate;
  SET_STRING policy;
} REG_FORM_DATA;

typedef struct REFERRAL_DATA {
  SET_STRING reason;
  ITEM_LIST urls;  // VisibleString contents; the array is owned
} REFERRAL_DATA;

// One name and one value: an OCTET STRING or a SET string.
typedef struct FORM_ENTRY {
  SET_STRING name;
  ITEM octetValue;
  SET_STRING stringValue;
} FORM_ENTRY;

typedef struct REG_FORM {
  FORM_ENTRY *entries;  // owned
  UINT4 count;
} REG_FORM;

typedef struct CA_MESG {
  ITEM cardLogoURL;   // [0]
  ITEM brandLogoURL;  // [1]
  UINT2 currency;     // 0 = absent
  SET_STRING cardholderMsg;
} CA_MESG;

typedef struct FAILED_ITEM {
  UINT2 itemNumber;
  SET_STRING reason;
} FAILED_ITEM;

typedef struct FAILED_ITEMS {
  FAILED_ITEM *items;  // owned
  UINT4 count;
} FAILED_ITEMS;

typedef struct BACK_KEY_DATA {
  ITEM algorithm;  // OID contents
  ITEM key;
} BACK_KEY_DATA;

// The issuer name objects are owned by the record.
typedef struct CRL_ID {
  NameObject issuer;
  UINT4 number;
} CRL_ID;

typedef struct CRL_IDS {
  CRL_ID *ids;  // owned
  UINT4 count;
} CRL_IDS;

// KRB5PrincipalName (RFC 4556): realm and name strings are GeneralString
// contents; the list's array is owned.
typedef struct KERBEROS_NAME {
  ITEM realm;
  UINT4 nameType;
  ITEM_LIST nameStrings;
} KERBEROS_NAME;

typedef struct CERT_THUMB {
  TYPE_IDENTIFIER digestAlgorithm;
  ITEM thumbprint;
} CERT_THUMB;

// ---- SET strings --------------------------------------------------------------
// Characters of a SET string (bytes of a VisibleString, pairs of a BMPString).
UINT4 SETStringChars(const SET_STRING *s);
// 0 when the string is valid for the tag, else 266.
int ValidateSETString(UINT4 tag, const SET_STRING *s);
// A BMPString of odd length (a record the encoders refuse with 274).
inline bool IsOddBMPString(const SET_STRING &s) {
  return s.data && s.tag == SET_BMP_STRING && (s.len & 1);
}
// A fresh copy of the bytes (CopyITEM) and the tag.
int CopySETString(SET_STRING *out, const SET_STRING *in);
// Handlers; the slot is a SET_STRING. On an ANY entry the string is required
// by the ASN.1; an OPTIONAL string takes the two entries below.
int BERGetSETString(ASN_DECODE_RECORD *record, void *string);
int BERSetSETString(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *string);
#define SET_STRING_ENTRY(slot, name) {ASN_ANY, BERGetSETString, BERSetSETString, slot, name}
#define SET_STRING_OPTIONAL_ENTRIES(slot, name)                                          \
  {ASN_TAG_VISIBLE_STRING | ASN_OPTIONAL, BERGetSETString, BERSetSETString, slot, name}, \
  {ASN_TAG_BMP_STRING | ASN_OPTIONAL, BERGetSETString, BERSetSETString, slot, nullptr}

// ---- Message header and message choice -------------------------------------------
int ValidateMessageHead(const MESSAGE_HEADER *header);
// Decodes into the caller's record (cleared first) and validates.
int DecodeMessageHeader(MESSAGE_HEADER *header, const ITEM *der);
// Validates, then encodes (the revision only when non-zero).
int EncodeMessageHeaderAlloc(ITEM *out, const MESSAGE_HEADER *header);
// The slot is a MESSAGE_CHOICE; the entry is an ANY.
int BERGetMessageAlloc(ASN_DECODE_RECORD *record, void *message);
int BERSetMessage(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *message);

// ---- Identification ---------------------------------------------------------------
// merchant and acquirer: BIN of 6 digits (360), merchant ID present (362) of
// 1-30 characters (383); acquirer: BIN of 6 digits (360), business ID of
// 1-32 octets when present (361).
int ValidateIDData(const ID_DATA *id);
// The slot is an ID_DATA; the entry is an ANY (the CHOICE).
int BERGetIDData(ASN_DECODE_RECORD *record, void *id);
int BERSetIDDataEncoding(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *id);
// A merchant ID SEQUENCE { BIN, merchant ID } in a new block.
int EncodeMerchantIDAlloc(ITEM *out, const ID_DATA *id);

// ---- Registration -----------------------------------------------------------------
int ValidateRegField(const REG_FIELD *field);
int ValidateRegTemplate(const REG_TEMPLATE *regTemplate);
// Field length: 1..128 (274 otherwise), 128 not written.
int BERSetFieldLen(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *length);
// An empty list encodes as 30 00; empty input decodes to an empty list.
DECLARE_DER_CODEC(RegFields, FreeRegFields, REG_FIELDS);
void FreeRegForm(REG_FORM *form);

// ---- Kerberos name ----------------------------------------------------------------
// A non-empty realm and at least one name string, else 274.
int ValidateKerberosname(const KERBEROS_NAME *name);
DECLARE_DER_CODEC(KerberosName, FreeKerberosName, KERBEROS_NAME);

// ---- Certificate thumbs -----------------------------------------------------------
// In place: the record's items point into the input.
int BERDecodeCertThumbAlloc(const ITEM *der, CERT_THUMB *thumb);
int BEREncodeCertThumbAlloc(ITEM *out, const CERT_THUMB *thumb);
// Thumb lists decoded in place: each array wiped, then freed.
void FreeThumbsPointer(THUMBS *thumbs);
void FreeDigestsPointer(ITEM_LIST *digests);
// A list whose items own their bytes: each item wiped and freed, then the
// array.
void FreeDigests(ITEM_LIST *digests);

// ---- SET string on its own -----------------------------------------------------------
DECLARE_DER_CODEC(SETString, FreeSETString, SET_STRING);

extern const DER_CODEC SET_STRING_CODEC, MESSAGE_HEADER_CODEC, REG_FIELD_CODEC, REG_FIELDS_CODEC,
    REG_TEMPLATE_CODEC, REG_FORM_DATA_CODEC, REFERRAL_DATA_CODEC, FORM_ENTRY_CODEC, CA_MESG_CODEC,
    FAILED_ITEM_CODEC, BACK_KEY_DATA_CODEC, CRL_ID_CODEC, KERBEROS_NAME_CODEC, CERT_THUMB_CODEC,
    THUMBS_CODEC;

extern const ASN_TEMPLATE SET_STRING_TEMPLATE[], MESSAGE_HEADER_TEMPLATE[],
    MERCHANT_ID_TEMPLATE[], ACQUIRER_ID_TEMPLATE[], MERCHANT_ID_TEMPLATE_CONTEXT_SPECIFIC[],
    ACQUIRER_ID_TEMPLATE_CONTEXT_SPECIFIC[], REG_FIELDS_TEMPLATE[], REG_FIELD_TEMPLATE[],
    REG_TEMPLATE_TEMPLATE[], REG_FORM_DATA_TEMPLATE[], REFERRAL_DATA_TEMPLATE[],
    FORM_ENTRY_TEMPLATE[], CA_MESG_TEMPLATE[], FAILED_ITEM_TEMPLATE[], BACK_KEY_DATA_TEMPLATE[],
    CRL_ID_TEMPLATE[], KERBEROS_NAME_TEMPLATE[];
