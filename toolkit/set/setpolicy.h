// SET 1.0 policy, merchant and registration structures: the SET policy
// qualifier with its additional policies, merchant names and merchant data,
// the merchant/acquirer initialisation response, the choice between a
// registration form and a referral, the CRL notification and BrandCRLIdentifier
// distribution messages and the list of field values.
//
// Decoded records point into the DER they were decoded from, except the
// arrays grown while decoding and the BrandCRLIdentifier copy of the
// distribution record, which the record owns.
#pragma once

#include "toolkit/extensions/certtype.h"
#include "toolkit/set/setelems.h"

typedef struct SET_QUALIFIER {
  UINT4 digestVersion;
  UINT4 versionPresent;
  TYPE_IDENTIFIER digestAlgorithm;
  ITEM contentType;  // OID contents
  ITEM digest;
  SET_STRING terseStatement;
  ITEM policyURL;
  ITEM policyEmail;
  UINT4 policyDigestPresent;  // set by decoding when a digest algorithm was read
} SET_QUALIFIER;

typedef struct ADDITIONAL_POLICY {
  ITEM policyOID;  // OID contents
  SET_QUALIFIER qualifier;
  CERTIFICATE_TYPE_FLAGS policyAddedBy;
  UINT4 qualifierPresent;
} ADDITIONAL_POLICY;

typedef struct ADDITIONAL_POLICIES {
  ADDITIONAL_POLICY *policies;  // owned
  UINT4 count;
} ADDITIONAL_POLICIES;

typedef struct SET_POLICY_QUALIFIER {
  SET_QUALIFIER qualifier;
  ADDITIONAL_POLICIES additional;
} SET_POLICY_QUALIFIER;

typedef struct MERCHANT_NAME {
  ITEM language;
  SET_STRING name;
  SET_STRING city;
  SET_STRING stateProvince;
  SET_STRING postalCode;
  SET_STRING countryName;
} MERCHANT_NAME;

typedef struct MERCHANT_DATA {
  SET_STRING merchantID;
  ITEM BIN;  // NumericString contents
  MERCHANT_NAME *names;  // owned
  UINT4 nameCount;
  UINT4 country;
  UINT4 authorization;  // 1 unless the encoding says FALSE
} MERCHANT_DATA;

typedef struct REG_FORM_OR_REFERRAL {
  REG_FORM_DATA regForm;
  REFERRAL_DATA referral;
  UINT4 formChosen;  // 1 registration form, 0 referral
} REG_FORM_OR_REFERRAL;

typedef struct MERCHANT_INIT_RES {
  ITEM rrpid;
  ITEM lidEE;
  ITEM challEE;
  ITEM lidCA;
  ITEM challCA;
  UINT2 requestType;
  REG_FORM_OR_REFERRAL formOrReferral;
  REG_FIELD accountDataField;
  CERT_THUMB caEncryptionThumb;
  ITEM brandCRLIdentifier;  // the whole DER
  THUMBS thumbs;
  UINT4 brandCRLIdentifierPresent;
  UINT4 thumbsPresent;
  UINT4 accountDataFieldPresent;
} MERCHANT_INIT_RES;

typedef struct CRL_NOTIFICATION {
  GTIME date;
  ITEM crlThumbprint;
} CRL_NOTIFICATION;

typedef struct BCI_DISTRIBUTION {
  GTIME date;
  ITEM brandCRLIdentifier;  // complete DER, a T_malloc block the record owns
} BCI_DISTRIBUTION;

typedef struct FIELD_VALUE {
  ITEM octetValue;
  SET_STRING stringValue;
} FIELD_VALUE;

typedef struct FIELD_VALUES {
  FIELD_VALUE *values;  // owned
  UINT4 count;
} FIELD_VALUES;

// ---- SET qualifier and SET policy qualifier ------------------------------------------
// 391 a policy digest of version other than 0; 392 a terse statement over
// 2048 characters; 364 a policy URL or e-mail not of 1..512 octets.
int ValidateSetQualifier(const SET_QUALIFIER *qualifier);
// Validates and encodes into a new block.
int EncodeSETQualifierAlloc(ITEM *out, const SET_QUALIFIER *qualifier);
// Into the caller's record (cleared first); empty input gives 408.
int DecodeSETQualifier(SET_QUALIFIER *qualifier, const ITEM *der);
// The array record's entries are allocated (release with its free below).
int DecodeAdditionalPoliciesAlloc(ADDITIONAL_POLICIES *policies, const ITEM *der);
int EncodeAdditionalPoliciesAlloc(ITEM *out, const ADDITIONAL_POLICIES *policies);
void FreeAdditionalPolicies(ADDITIONAL_POLICIES *policies);
DECLARE_DER_CODEC(SETPolicyQualifier, FreeSETPolicyQualifier, SET_POLICY_QUALIFIER);

// ---- Merchant names and merchant data ------------------------------------------------
int ValidateMerchantName(const MERCHANT_NAME *name);
int ValidateMerchantData(const MERCHANT_DATA *data);
DECLARE_DER_CODEC(MerchantName, FreeMerchantName, MERCHANT_NAME);
DECLARE_DER_CODEC(MerchantData, FreeMerchantData, MERCHANT_DATA);

// ---- Registration form or referral, merchant initialisation response -----------------
int ValidateRegFormOrReferral(const REG_FORM_OR_REFERRAL *choice);
// Frees the registration fields and the referral URLs and zeroes the record.
void FreeRegFormOrReferral(REG_FORM_OR_REFERRAL *choice);
// The CHOICE { [0] IMPLICIT RegFormData, [1] IMPLICIT ReferralData } on an
// ANY entry; the slot is a REG_FORM_OR_REFERRAL.
int BERGetRegFormOrReferralAlloc(ASN_DECODE_RECORD *record, void *choice);
int BERSetRegFormOrReferral(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *choice);
int ValidateMerchantInitRes(const MERCHANT_INIT_RES *res);
DECLARE_DER_CODEC(MerchantInitRes, FreeMerchantInitResFields, MERCHANT_INIT_RES);

// ---- CRL notification, BrandCRLIdentifier distribution, field values -----------------
DECLARE_DER_CODEC(CRLNotification, FreeCRLNotification, CRL_NOTIFICATION);
DECLARE_DER_CODEC(BCIDistribution, FreeBCIDistribution, BCI_DISTRIBUTION);
DECLARE_DER_CODEC(FieldValues, FreeFieldValues, FIELD_VALUES);

extern const DER_CODEC SET_QUALIFIER_CODEC, ADDITIONAL_POLICY_CODEC, ADDITIONAL_POLICIES_CODEC,
    SET_POLICY_QUALIFIER_CODEC, MERCHANT_NAME_CODEC, MERCHANT_DATA_CODEC,
    MERCHANT_INIT_RES_CODEC, CRL_NOTIFICATION_CODEC, BCI_DISTRIBUTION_CODEC, FIELD_VALUE_CODEC,
    FIELD_VALUES_CODEC;

extern const ASN_TEMPLATE SET_QUALIFIER_TEMPLATE[], ADDITIONAL_POLICY_TEMPLATE[],
    ADDITIONAL_POLICIES_TEMPLATE[], SET_POLICY_QUALIFIER_TEMPLATE[], MERCHANT_NAME_TEMPLATE[],
    MERCHANT_DATA_TEMPLATE[], MERCHANT_INIT_RES1_TEMPLATE[], CRL_NOTIFICATION_TBS_TEMPLATE[],
    BCI_DISTRIBUTION_TBS_TEMPLATE[], FIELD_VALUES_TEMPLATE[];
