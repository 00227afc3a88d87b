// Merchant names, merchant data (the merchant-data extension value), the
// registration form or referral, and the merchant/acquirer initialisation
// response.
#include "common/tmem.h"
#include "toolkit/set/setpolicy.h"

namespace {

// Declared ahead because MERCHANT_DATA_TEMPLATE names both functions before their definitions.
int BERGetFlag4(ASN_DECODE_RECORD *record, void *flag);
int BERSetFlag4DefaultTrue(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *flag);

}  // namespace

// MerNames ::= SEQUENCE {
//   language      [0] IMPLICIT Language OPTIONAL,
//   name          [1] EXPLICIT SETString,
//   city          [2] EXPLICIT SETString,
//   stateProvince [3] EXPLICIT SETString OPTIONAL,
//   postalCode    [4] EXPLICIT SETString OPTIONAL,
//   countryName   [5] EXPLICIT SETString }
const ASN_TEMPLATE MERCHANT_NAME_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "MerNames"},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1,
     "language"},
    {ASN_EXPLICIT(1), nullptr, nullptr, 0, "name"},
    SET_STRING_ENTRY(2, nullptr),
    {ASN_EXPLICIT(2), nullptr, nullptr, 0, "city"},
    SET_STRING_ENTRY(3, nullptr),
    {ASN_EXPLICIT(3) | ASN_OPTIONAL, nullptr, nullptr, 0, "stateProvince"},
    SET_STRING_ENTRY(4, nullptr),
    {ASN_EXPLICIT(4) | ASN_OPTIONAL, nullptr, nullptr, 0, "postalCode"},
    SET_STRING_ENTRY(5, nullptr),
    {ASN_EXPLICIT(5), nullptr, nullptr, 0, "countryName"},
    SET_STRING_ENTRY(6, nullptr),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// MerchantData ::= SEQUENCE {
//   merID          SETString,
//   merAcquirerBIN NumericString,
//   merNameSeq     SEQUENCE OF MerNames,
//   merCountry     INTEGER,
//   merAuthFlag    BOOLEAN DEFAULT TRUE }
const ASN_TEMPLATE MERCHANT_DATA_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "MerchantData"},
    SET_STRING_ENTRY(1, "merID"),
    {ASN_TAG_NUMERIC_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, "merAcquirerBIN"},
    DER_ARRAY_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 3, "merNameSeq"),
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 4, "merCountry"},
    {ASN_TAG_BOOLEAN | ASN_OPTIONAL, BERGetFlag4, BERSetFlag4DefaultTrue, 5, "merAuthFlag"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Me-AqCInitRes ::= SEQUENCE {
//   rrpid RRPID, lid-EE LocalID, chall-EE Challenge,
//   lid-CA [0] IMPLICIT LocalID OPTIONAL,
//   chall-CA Challenge, requestType RequestType,
//   regFormOrReferral RegFormOrReferral,
//   acctDataField [1] IMPLICIT RegField OPTIONAL,
//   caeThumb [2] EXPLICIT CertThumb,
//   brandCRLIdentifier [3] EXPLICIT BrandCRLIdentifier OPTIONAL,
//   thumbs [4] EXPLICIT Thumbs OPTIONAL }
const ASN_TEMPLATE MERCHANT_INIT_RES1_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "Me-AqCInitRes"},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, "rrpid"},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, "lid-EE"},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3, "chall-EE"},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 4, "lid-CA"},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 5, "chall-CA"},
    {ASN_TAG_ENUMERATED, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 6, "requestType"},
    {ASN_ANY, BERGetRegFormOrReferralAlloc, BERSetRegFormOrReferral, 7, "regFormOrReferral"},
    DER_WHOLE_ENTRIES(ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, 8, "acctDataField"),
    {ASN_EXPLICIT(2), nullptr, nullptr, 0, "caeThumb"},
    DER_WHOLE_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 9, nullptr),
    {ASN_EXPLICIT(3) | ASN_OPTIONAL, nullptr, nullptr, 0, "brandCRLIdentifier"},
    DER_WHOLE_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 10, nullptr),
    {ASN_EXPLICIT(4) | ASN_OPTIONAL, nullptr, nullptr, 0, "thumbs"},
    DER_WHOLE_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 11, nullptr),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

int BERGetFlag4(ASN_DECODE_RECORD *record, void *flag) {
  // A BOOLEAN is primitive with one content octet, so the constructed bit 0x20 or another length
  // is refused. Any nonzero octet counts as true, as BER allows: 0x01 and 0xFF both store 1.
  if (record->contents.len != 1 || (record->identifier & 0x20)) return TK_BAD_ENCODING;
  *static_cast<UINT4 *>(flag) = record->contents.data[0] ? 1 : 0;
  return 0;
}

int BERSetFlag4DefaultTrue(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *flag) {
  // DER leaves default values out, so only false is written, as 01 01 00 under the BOOLEAN tag. On
  // decoding, InitData supplies the 1 for the omitted flag.
  if (*static_cast<const UINT4 *>(flag)) return 0;
  static const unsigned char kFalse = 0x00;
  return cryptoC_ASN_AddElement(ctx, tag, &kFalse, 1);
}

// Present and of at most `most` characters.
bool Within(const SET_STRING &s, UINT4 most) { return s.data && SETStringChars(&s) <= most; }

// The numbers are the template's slots, not its context tags, and run one ahead of them: name has
// tag [1] but slot 2, countryName tag [5] but slot 6. A mismatch would tie a value to the wrong
// field.
const DER_BINDING kNameBindings[] = {
    DER_FIELD(1, MERCHANT_NAME, language),      DER_FIELD(2, MERCHANT_NAME, name),
    DER_FIELD(3, MERCHANT_NAME, city),          DER_FIELD(4, MERCHANT_NAME, stateProvince),
    DER_FIELD(5, MERCHANT_NAME, postalCode),    DER_FIELD(6, MERCHANT_NAME, countryName),
};

int PrepareName(const void *record, ITEM *) {
  const auto *n = static_cast<const MERCHANT_NAME *>(record);
  // This test is made here and not in ValidateMerchantName, so the codec's complete step, which
  // uses the validator alone, does not apply it.
  if (IsOddBMPString(n->name) || IsOddBMPString(n->city) || IsOddBMPString(n->stateProvince) ||
      IsOddBMPString(n->postalCode) || IsOddBMPString(n->countryName))
    return TK_BAD_ARGUMENT;
  return ValidateMerchantName(n);
}

// nameCount is the number of elements in names. Their parts are checked by MERCHANT_NAME_CODEC, as
// ValidateMerchantData looks only at the count and the pointer.
const DER_BINDING kDataBindings[] = {
    DER_FIELD(1, MERCHANT_DATA, merchantID),
    DER_FIELD(2, MERCHANT_DATA, BIN),
    DER_ARRAY(3, MERCHANT_DATA, names, nameCount, MERCHANT_NAME_CODEC, 0),
    DER_FIELD(4, MERCHANT_DATA, country),
    DER_FIELD(5, MERCHANT_DATA, authorization),
};

// Must agree with kDataDefaults: authorization starts at 1 and stays so when merAuthFlag is
// absent. A zeroed start would turn an omitted flag into false.
void InitData(void *record) { static_cast<MERCHANT_DATA *>(record)->authorization = 1; }

// The complete DER element of TRUE: BOOLEAN tag, length 1, and 0xFF, the one octet DER allows for
// true.
const unsigned char kTrue[] = {0x01, 0x01, 0xFF};
// Entry 5 is the slot of merAuthFlag. The cast is there for ITEM's non-const pointer; the bytes
// are constant and must not be written through it.
const DER_DEFAULT kDataDefaults[] = {{5, {const_cast<unsigned char *>(kTrue), sizeof kTrue}}};

// lidCA in slot 4 is absent when its data is null, while slots 8, 10 and 11 have separate present
// members. The 0xA1 in slot 8 is the identifier of the template's implicit [1] tag.
const DER_BINDING kInitResBindings[] = {
    DER_FIELD(1, MERCHANT_INIT_RES, rrpid),
    DER_FIELD(2, MERCHANT_INIT_RES, lidEE),
    DER_FIELD(3, MERCHANT_INIT_RES, challEE),
    DER_FIELD(4, MERCHANT_INIT_RES, lidCA),
    DER_FIELD(5, MERCHANT_INIT_RES, challCA),
    DER_FIELD(6, MERCHANT_INIT_RES, requestType),
    DER_FIELD(7, MERCHANT_INIT_RES, formOrReferral),
    DER_NESTED_IF(8, MERCHANT_INIT_RES, accountDataField, REG_FIELD_CODEC, 0xA1,
                  accountDataFieldPresent, 1),
    DER_NESTED(9, MERCHANT_INIT_RES, caEncryptionThumb, CERT_THUMB_CODEC),
    DER_WHOLE_IF(10, MERCHANT_INIT_RES, brandCRLIdentifier, brandCRLIdentifierPresent),
    DER_NESTED_IF(11, MERCHANT_INIT_RES, thumbs, THUMBS_CODEC, 0, thumbsPresent, 1),
};

// formOrReferral is bound as a plain field and filled by BERGetRegFormOrReferralAlloc, not by a
// nested codec binding, so the codec needs this hook to free what lies inside it.
void ReleaseInitRes(void *record) {
  FreeRegFormOrReferral(&static_cast<MERCHANT_INIT_RES *>(record)->formOrReferral);
}

}  // namespace

// Every name part the ASN.1 requires must be there: an absent one answers the
// code of its length rule, so that nothing is encoded that cannot be read.
int ValidateMerchantName(const MERCHANT_NAME *n) {
  if (!n) return TK_BAD_ARGUMENT;
  // For the optional parts null data means absent and passes. Within is false for null data, so
  // name, city and countryName need no separate presence test.
  if (n->language.data && !ItemLenIn(n->language, 1, 35)) return TK_BAD_LANGUAGE;
  if (!Within(n->name, 25)) return TK_BAD_MERCHANT_NAME;
  if (!Within(n->city, 50)) return TK_BAD_CITY;
  if (n->stateProvince.data && !Within(n->stateProvince, 50)) return TK_BAD_STATE;
  if (n->postalCode.data && !Within(n->postalCode, 14)) return TK_BAD_POSTAL_CODE;
  if (!Within(n->countryName, 50)) return TK_BAD_COUNTRY_NAME;
  return 0;
}

int ValidateMerchantData(const MERCHANT_DATA *d) {
  if (!d) return TK_BAD_ARGUMENT;
  const UINT4 idChars = SETStringChars(&d->merchantID);
  if (!d->merchantID.data || idChars < 1 || idChars > 30) return TK_BAD_MERCHANT_ID;
  // Same rule as IsBIN in iddata.cpp: exactly six ASCII digits.
  if (!d->BIN.data || d->BIN.len != 6) return TK_BAD_BIN;
  for (unsigned int i = 0; i < d->BIN.len; i++)
    if (d->BIN.data[i] < '0' || d->BIN.data[i] > '9') return TK_BAD_BIN;
  if (d->country < 1 || d->country > 999) return TK_BAD_COUNTRY;
  if (d->nameCount < 1 || d->nameCount > 32 || !d->names) return TK_BAD_MERCHANT_NAME_COUNT;
  return 0;
}

int ValidateRegFormOrReferral(const REG_FORM_OR_REFERRAL *c) {
  if (!c) return TK_BAD_ARGUMENT;
  if (c->formChosen) {
    // The policy is required when a form is chosen, since Within refuses null data.
    if (!Within(c->regForm.policy, 20000)) return TK_BAD_POLICY;
    return 0;
  }
  // A referral needs a reason or at least one URL: a null reason with urls.count 0 is refused,
  // with urls.count 1 it passes.
  if (!c->referral.reason.data && !c->referral.urls.count) return TK_EMPTY_REFERRAL;
  if (c->referral.reason.data && SETStringChars(&c->referral.reason) > 512) return TK_BAD_REASON;
  return 0;
}

void FreeRegFormOrReferral(REG_FORM_OR_REFERRAL *c) {
  if (!c) return;
  // Both sides are released whatever formChosen says, which covers a decode that failed halfway.
  // The side not in use must hold no stray pointers, so the struct has to start zeroed.
  DERReleaseInPlace(&REG_FORM_DATA_CODEC, &c->regForm);
  DERReleaseInPlace(&REFERRAL_DATA_CODEC, &c->referral);
  c->formChosen = 0;
}

int BERGetRegFormOrReferralAlloc(ASN_DECODE_RECORD *record, void *choice) {
  auto *c = static_cast<REG_FORM_OR_REFERRAL *>(choice);
  // With implicit tagging the identifier passed last takes the place of the structure's own, so it
  // must match the one just tested. BERSetRegFormOrReferral writes the same pair.
  if (record->identifier == 0xA0) {
    c->formChosen = 1;
    return DERDecodeInPlace(&REG_FORM_DATA_CODEC, &c->regForm, &record->element, 0xA0);
  }
  if (record->identifier == 0xA1) {
    c->formChosen = 0;
    return DERDecodeInPlace(&REFERRAL_DATA_CODEC, &c->referral, &record->element, 0xA1);
  }
  return TK_BAD_ENCODING;
}

int BERSetRegFormOrReferral(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *choice) {
  const auto *c = static_cast<const REG_FORM_OR_REFERRAL *>(choice);
  ITEM der{};
  // formChosen alone picks the side: nonzero gives an element starting with 0xA0, zero one
  // starting with 0xA1. The contents of the other side are not written.
  int rc = c->formChosen ? DEREncodeFrom(&REG_FORM_DATA_CODEC, &der, &c->regForm, 0xA0)
                         : DEREncodeFrom(&REFERRAL_DATA_CODEC, &der, &c->referral, 0xA1);
  if (rc) return rc;
  rc = cryptoC_ASN_AddElement(ctx, ASN_ANY, der.data, der.len);
  T_free(der.data);
  return rc;
}

int ValidateMerchantInitRes(const MERCHANT_INIT_RES *r) {
  if (!r) return TK_BAD_ARGUMENT;
  // The first failure decides the answer. Both local IDs share TK_BAD_LID_EE and both challenges
  // TK_BAD_CHALL, so the code does not tell which of the two was wrong.
  if (!ItemLenIn(r->rrpid, 20, 20)) return TK_BAD_RRPID;
  if (!ItemLenIn(r->lidEE, 1, 20)) return TK_BAD_LID_EE;
  if (!ItemLenIn(r->challEE, 20, 20)) return TK_BAD_CHALL;
  if (r->lidCA.data && !ItemLenIn(r->lidCA, 1, 20)) return TK_BAD_LID_EE;
  // chall-CA is required in this message, unlike in CheckChallCA of msgchecks.h, which accepts an
  // absent one.
  if (!ItemLenIn(r->challCA, 20, 20)) return TK_BAD_CHALL;
  if (r->requestType < 1 || r->requestType > 18) return TK_BAD_REQUEST_TYPE;
  if (int rc = ValidateRegFormOrReferral(&r->formOrReferral)) return rc;
  // The account field is checked only when its flag is set, as its contents mean nothing
  // otherwise. The thumbs and the brand CRL identifier are not checked in this function.
  if (r->accountDataFieldPresent) return ValidateRegField(&r->accountDataField);
  return 0;
}

// complete and prepare are given separately because they differ: prepare adds the IsOddBMPString
// test to the validator.
const DER_CODEC MERCHANT_NAME_CODEC = {
    DER_CODEC_OF(MERCHANT_NAME_TEMPLATE, MERCHANT_NAME, kNameBindings),
    .complete = CompleteBy<MERCHANT_NAME, ValidateMerchantName>,
    .prepare = PrepareName,
};

// The default of merAuthFlag is held in three places that must change together: InitData,
// kDataDefaults and BERSetFlag4DefaultTrue, which omits a true flag.
const DER_CODEC MERCHANT_DATA_CODEC = {
    DER_CODEC_OF(MERCHANT_DATA_TEMPLATE, MERCHANT_DATA, kDataBindings),
    .init = InitData,
    DER_CHECKED_BY(MERCHANT_DATA, ValidateMerchantData),
    .defaults = kDataDefaults,
    .defaultCount = DER_COUNT_OF(kDataDefaults),
};

// Designated initializers must follow the member order of DER_CODEC, so a new hook has to go in at
// its declared position.
const DER_CODEC MERCHANT_INIT_RES_CODEC = {
    DER_CODEC_OF(MERCHANT_INIT_RES1_TEMPLATE, MERCHANT_INIT_RES, kInitResBindings),
    DER_CHECKED_BY(MERCHANT_INIT_RES, ValidateMerchantInitRes),
    .release = ReleaseInitRes,
};

DEFINE_DER_CODEC(MerchantName, FreeMerchantName, MERCHANT_NAME, MERCHANT_NAME_CODEC)
DEFINE_DER_CODEC(MerchantData, FreeMerchantData, MERCHANT_DATA, MERCHANT_DATA_CODEC)
DEFINE_DER_CODEC(MerchantInitRes, FreeMerchantInitResFields, MERCHANT_INIT_RES,
                 MERCHANT_INIT_RES_CODEC)
