// SET 1.0 certificate-management message bodies and their companions: card
// and merchant initialisation, registration forms, certificate request and
// response data, PAN and account data, the message wrapper, the
// BrandCRLIdentifier, the error message, SET's signed data (content and
// signer issuer only), issuer-and-subject and issuer-and-serial pairs, the
// certificate inquiry request and a secret share.
//
// Records are zero-filled when made. Decoded records point into the DER they
// were decoded from except grown arrays, copied message contents and the name
// and extensions objects, which the record owns. Presence flags follow the
// record's other fields.
#pragma once

#include "toolkit/set/setpolicy.h"
#include "toolkit/x509/extlist.h"

typedef struct CARD_INIT_REQ {
  ITEM rrpid;
  ITEM lidEE;
  ITEM challEE;
  ITEM fourth;  // the optional OCTET STRING (not checked)
  SET_STRING brandID;
  THUMBS thumbs;
  UINT4 thumbsPresent;
} CARD_INIT_REQ;

typedef struct CARD_INIT_RES {
  ITEM rrpid;
  ITEM lidEE;
  ITEM challEE;
  ITEM lidCA;
  CERT_THUMB thumb;         // digest algorithm and thumbprint
  ITEM brandCRLIdentifier;  // the whole DER
  THUMBS thumbs;
  UINT4 brandCRLIdentifierPresent;
  UINT4 thumbsPresent;
} CARD_INIT_RES;

typedef struct CERT_REQ_DATA {
  ITEM rrpid;
  ITEM lidEE;
  ITEM challEE;
  ITEM lidCA;
  ITEM challCA;
  UINT2 requestType;
  GTIME requestDate;
  ID_DATA idData;
  UINT4 formId;
  REG_FORM form;
  BACK_KEY_DATA backKey;
  ITEM signaturePublicKey;   // SubjectPublicKeyInfo DER, or empty
  ITEM encryptionPublicKey;  // SubjectPublicKeyInfo DER, or empty
  CERT_THUMB certThumb;
  THUMBS thumbs;
  UINT4 idDataPresent;
  UINT4 backKeyPresent;
  UINT4 certThumbPresent;
  UINT4 thumbsPresent;
} CERT_REQ_DATA;

typedef struct CERT_RES_DATA {
  ITEM rrpid;
  ITEM lidEE;
  ITEM challEE;
  ITEM lidCA;
  UINT2 status;
  ITEM nonce;
  SET_STRING eeMessage;
  CA_MESG caMessage;
  FAILED_ITEMS failedItems;
  UINT4 caMessagePresent;
  THUMBS certThumbs;
  ITEM brandCRLIdentifier;
  THUMBS thumbs;
  UINT4 certThumbsPresent;
  UINT4 brandCRLIdentifierPresent;
  UINT4 thumbsPresent;
} CERT_RES_DATA;

typedef struct REG_FORM_REQ {
  ITEM rrpid;
  ITEM lidEE;
  ITEM challEE;
  ITEM lidCA;
  UINT2 requestType;
  ITEM language;
  THUMBS thumbs;
  UINT4 thumbsPresent;
} REG_FORM_REQ;

typedef struct REG_FORM_RES {
  ITEM rrpid;
  ITEM lidEE;
  ITEM challEE;
  ITEM lidCA;
  ITEM challCA;
  CERT_THUMB certThumb;
  UINT2 requestType;
  REG_FORM_OR_REFERRAL formOrReferral;
  ITEM brandCRLIdentifier;
  THUMBS thumbs;
  UINT4 certThumbPresent;
  UINT4 brandCRLIdentifierPresent;
  UINT4 thumbsPresent;
} REG_FORM_RES;

// The pointers point into the DER; the sizes are fixed.
typedef struct PAN_DATA {
  ITEM pan;
  unsigned char *expiry;  // 6 octets
  unsigned char *secret;  // 20 octets
  unsigned char *nonce;   // 20 octets
} PAN_DATA;

typedef struct PAN_TOKEN {
  ITEM pan;
  unsigned char *expiry;  // 6 octets
  unsigned char *nonce;   // 20 octets
} PAN_TOKEN;

typedef struct PAN_ONLY {
  ITEM pan;
  unsigned char *nonce;  // 20 octets
} PAN_ONLY;

typedef struct ACCOUNT_DATA {
  ITEM account;          // VisibleString contents
  unsigned char *nonce;  // 20 octets
} ACCOUNT_DATA;

typedef struct MERCHANT_INIT_REQ {
  ITEM rrpid;
  ITEM lidEE;
  ITEM challEE;
  UINT2 requestType;
  ID_DATA idData;
  SET_STRING brandID;
  ITEM language;
  THUMBS thumbs;
  UINT4 thumbsPresent;
} MERCHANT_INIT_REQ;

typedef struct MESSAGE_WRAPPER {
  MESSAGE_HEADER header;
  MESSAGE_CHOICE message;
  ExtensionsListObject extensions;  // owned, or null
} MESSAGE_WRAPPER;

typedef struct BRAND_CRL_ID {
  UINT4 version;
  UINT4 sequenceNumber;
  SET_STRING brandID;
  GTIME notBefore;
  GTIME notAfter;
  CRL_IDS crlIds;
  ExtensionsListObject extensions;  // owned, or null
} BRAND_CRL_ID;

typedef struct ERROR_TBS {
  UINT2 errorCode;
  ITEM errorNonce;
  ITEM errorOID;
  CERT_THUMB certThumb;
  MESSAGE_HEADER header;
  ITEM badWrapper;
  UINT4 headerChosen;  // 1 message header, 0 bad wrapper
  UINT4 certThumbPresent;
} ERROR_TBS;

// Only these two parts of a SET SignedData are read or written.
typedef struct SET_SIGNED_DATA {
  ITEM content;             // the element inside contentInfo's [0]
  NameObject signerIssuer;  // owned
} SET_SIGNED_DATA;

typedef struct ISSUER_AND_SUBJECT {
  ITEM issuer;   // Name DER
  ITEM subject;  // Name DER
} ISSUER_AND_SUBJECT;

typedef struct ISSUER_AND_SERIAL {
  ITEM issuer;  // Name DER
  ITEM serial;  // magnitude without leading zeros
} ISSUER_AND_SERIAL;

typedef struct CERT_INQ_REQ {
  ITEM rrpid;
  ITEM lidEE;
  ITEM challEE;
  ITEM lidCA;  // the fourth octet string: 1..20 octets, required here
} CERT_INQ_REQ;

typedef struct SECRET_SHARE {
  ITEM share;
  UINT4 number1;
  UINT4 number2;
  UINT4 number3;
  ITEM optional0;  // [0]
  ITEM optional1;  // [1]
} SECRET_SHARE;

int ValidateCardCInitReq(const CARD_INIT_REQ *req);
int ValidateCardCInitRes(const CARD_INIT_RES *res);
int ValidateCertReqData(const CERT_REQ_DATA *req);
int ValidateCertResData(const CERT_RES_DATA *res);
int ValidateRegFormReq(const REG_FORM_REQ *req);
int ValidateRegFormRes(const REG_FORM_RES *res);
int ValidateMerchantInitReq(const MERCHANT_INIT_REQ *req);
int ValidateErrorTBS(const ERROR_TBS *error);
int ValidateCertInqReq(const CERT_INQ_REQ *req);

DECLARE_DER_CODEC(CardCInitReq, FreeCardCInitReqFields, CARD_INIT_REQ);
DECLARE_DER_CODEC(CardCInitRes, FreeCardCInitResFields, CARD_INIT_RES);
DECLARE_DER_CODEC(CertReqData, FreeCertReqDataFields, CERT_REQ_DATA);
DECLARE_DER_CODEC(CertResData, FreeCertResDataFields, CERT_RES_DATA);
DECLARE_DER_CODEC(RegFormReq, FreeRegFormReqFields, REG_FORM_REQ);
DECLARE_DER_CODEC(RegFormRes, FreeRegFormResFields, REG_FORM_RES);
DECLARE_DER_CODEC(PanData, FreePanDataFields, PAN_DATA);
DECLARE_DER_CODEC(PanToken, FreePanTokenFields, PAN_TOKEN);
DECLARE_DER_CODEC(PanOnly, FreePanOnlyFields, PAN_ONLY);
DECLARE_DER_CODEC(AccountData, FreeAccountDataFields, ACCOUNT_DATA);
DECLARE_DER_CODEC(MerchantInitReq, FreeMerchantInitReqFields, MERCHANT_INIT_REQ);
DECLARE_DER_CODEC(MessageWrapper, FreeMessageWrapperFields, MESSAGE_WRAPPER);
DECLARE_DER_CODEC(BrandCRLID, FreeBrandCRLIDFields, BRAND_CRL_ID);
DECLARE_DER_CODEC(ErrorTBS, FreeErrorTBSFields, ERROR_TBS);
DECLARE_DER_CODEC(SignedData, FreeSignedDataFields, SET_SIGNED_DATA);
DECLARE_DER_CODEC(IssuerAndSubject, FreeIssuerAndSubjectFields, ISSUER_AND_SUBJECT);
DECLARE_DER_CODEC(IssuerAndSerial, FreeIssuerAndSerialFields, ISSUER_AND_SERIAL);
DECLARE_DER_CODEC(CertInqReq, FreeCertInqReqFields, CERT_INQ_REQ);
DECLARE_DER_CODEC(SecretShare, FreeSecretShareFields, SECRET_SHARE);

// The BrandCRLIdentifier's CRL identifier list as DER (SEQUENCE OF), and
// back into the record's list (name objects owned by the record).
int EncodeCRLIDsAlloc(ITEM *out, const BRAND_CRL_ID *bci);
int DecodeCRLIdsAlloc(BRAND_CRL_ID *bci, const ITEM *der);

extern const DER_CODEC CARD_INIT_REQ_CODEC, CARD_INIT_RES_CODEC, CERT_REQ_DATA_CODEC,
    CERT_RES_DATA_CODEC, REG_FORM_REQ_CODEC, REG_FORM_RES_CODEC, PAN_DATA_CODEC, PAN_TOKEN_CODEC,
    PAN_ONLY_CODEC, ACCOUNT_DATA_CODEC, MERCHANT_INIT_REQ_CODEC, MESSAGE_WRAPPER_CODEC,
    BRAND_CRL_ID_CODEC, ERROR_TBS_CODEC, SIGNED_DATA_CODEC, ISSUER_AND_SUBJECT_CODEC,
    ISSUER_AND_SERIAL_CODEC, CERT_INQ_REQ_CODEC, SECRET_SHARE_CODEC, CRL_IDS_CODEC;

extern const ASN_TEMPLATE CARD_INIT_REQ_TEMPLATE[], CARD_INIT_RES_TEMPLATE[], CERT_REQ_TEMPLATE[],
    CERT_RES_DATA_TEMPLATE[], CARD_REG_FORM_REQ_TEMPLATE[], CARD_REG_FORM_RES_TEMPLATE[],
    PAN_DATA_TEMPLATE[], PAN_TOKEN_TEMPLATE[], PAN_ONLY_TEMPLATE[], ACCOUNT_DATA_TEMPLATE[],
    MERCHANT_INIT_REQ_TEMPLATE[], MESSAGE_WRAPPER_TEMPLATE[], BRAND_CRL_ID_TEMPLATE[],
    ERROR_TBS_TEMPLATE[], SET_SIGNED_DATA_TEMPLATE[], ISSUER_AND_SUBJECT_TEMPLATE[],
    ISSUER_AND_SERIAL_TEMPLATE[], CERT_INQ_REQ_TEMPLATE[], SECRET_SHARE_TEMPLATE[];
