// Card initialisation, registration forms, certificate request and response
// data.
#include "toolkit/set/msgchecks.h"
#include "toolkit/set/setmsgs.h"

namespace {

// Declared ahead of its body because CERT_RES_DATA_TEMPLATE names it as the decode handler of
// certStatusCode.
int BERGetCertStatus(ASN_DECODE_RECORD *record, void *status);

}  // namespace

// The slot number is the link to the binding tables further down: a template entry and the DER_
// binding with the same number describe the same field, so both must change together.
#define OCTETS(slot, name) \
  {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, slot, name}
// Takes the tag from the caller, so one macro serves a universal OCTET STRING as well as an
// implicit context tag such as ASN_IMPLICIT(0).
#define OPTIONAL_OCTETS(tag, slot, name) \
  {ASN_OPTIONAL | (tag), cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, slot, name}
// Reads and writes through the UINT2 handlers, so the bound field has to be a UINT2.
#define ENUMERATED(slot, name) \
  {ASN_TAG_ENUMERATED, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, slot, name}
// Expands to the wrapper entry followed by the entries for the element inside it. The wrapper has
// no handlers and slot 0; the slot goes to the inner element, while ASN_OPTIONAL is put on the
// wrapper's tag, so that wrapper and content are left out together.
#define EXPLICIT_WHOLE(tag, slot, name) \
  {tag, nullptr, nullptr, 0, name}, DER_WHOLE_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, slot, nullptr)

// CardCInitReq ::= SEQUENCE {
//   rrpid RRPID, lid-EE LocalID, chall-EE Challenge, OCTET STRING OPTIONAL,
//   brandID BrandID, thumbs [0] EXPLICIT Thumbs OPTIONAL }
const ASN_TEMPLATE CARD_INIT_REQ_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CardCInitReq"},
    OCTETS(1, "rrpid"), OCTETS(2, "lid-EE"), OCTETS(3, "chall-EE"),
    OPTIONAL_OCTETS(ASN_TAG_OCTET_STRING, 4, nullptr),
    SET_STRING_ENTRY(5, "brandID"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(0) | ASN_OPTIONAL, 6, "thumbs"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// CardCInitRes ::= SEQUENCE {
//   rrpid RRPID, lid-EE LocalID, chall-EE Challenge, lid-CA LocalID OPTIONAL,
//   caeThumb [0] EXPLICIT CertThumb,
//   brandCRLIdentifier [1] EXPLICIT BrandCRLIdentifier OPTIONAL,
//   thumbs [2] EXPLICIT Thumbs OPTIONAL }
const ASN_TEMPLATE CARD_INIT_RES_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CardCInitRes"},
    OCTETS(1, "rrpid"), OCTETS(2, "lid-EE"), OCTETS(3, "chall-EE"),
    OPTIONAL_OCTETS(ASN_TAG_OCTET_STRING, 4, "lid-CA"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(0), 5, "caeThumb"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(1) | ASN_OPTIONAL, 6, "brandCRLIdentifier"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(2) | ASN_OPTIONAL, 7, "thumbs"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// CertReqTBS ::= SEQUENCE {
//   rrpid RRPID, lid-EE LocalID, chall-EE3 Challenge,
//   lid-CA [0] IMPLICIT LocalID OPTIONAL, chall-CA [1] IMPLICIT Challenge OPTIONAL,
//   requestType RequestType, requestDate GeneralizedTime,
//   idData [2] EXPLICIT IDData OPTIONAL, regFormID INTEGER,
//   regForm [3] IMPLICIT SEQUENCE OF FormEntry OPTIONAL,
//   caBackKeyData [4] EXPLICIT BackKeyData OPTIONAL,
//   publicKeySorE SEQUENCE {
//     publicKeyS [0] EXPLICIT SubjectPublicKeyInfo OPTIONAL,
//     publicKeyE [1] EXPLICIT SubjectPublicKeyInfo OPTIONAL },
//   eeThumb [5] EXPLICIT CertThumb OPTIONAL,
//   thumbs [6] EXPLICIT Thumbs OPTIONAL }
const ASN_TEMPLATE CERT_REQ_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CertReqTBS"},
    OCTETS(1, "rrpid"), OCTETS(2, "lid-EE"), OCTETS(3, "chall-EE3"),
    OPTIONAL_OCTETS(ASN_IMPLICIT(0), 4, "lid-CA"), OPTIONAL_OCTETS(ASN_IMPLICIT(1), 5, "chall-CA"),
    ENUMERATED(6, "requestType"),
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, 7, "requestDate"},
    {ASN_EXPLICIT(2) | ASN_OPTIONAL, nullptr, nullptr, 0, "idData"},
    {ASN_ANY, BERGetIDData, BERSetIDDataEncoding, 8, nullptr},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 9, "regFormID"},
    DER_ARRAY_ENTRIES(ASN_IMPLICIT_OF(3) | ASN_OPTIONAL, 10, "regForm"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(4) | ASN_OPTIONAL, 11, "caBackKeyData"),
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "publicKeySorE"},
    EXPLICIT_WHOLE(ASN_EXPLICIT(0) | ASN_OPTIONAL, 12, "publicKeyS"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(1) | ASN_OPTIONAL, 13, "publicKeyE"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
    EXPLICIT_WHOLE(ASN_EXPLICIT(5) | ASN_OPTIONAL, 14, "eeThumb"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(6) | ASN_OPTIONAL, 15, "thumbs"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// CertResData ::= SEQUENCE {
//   rrpid RRPID, lid-EE LocalID, chall-EE3 Challenge, lid-CA LocalID,
//   certStatus SEQUENCE {
//     certStatusCode ENUMERATED (1..12), nonceCCA [0] IMPLICIT Nonce OPTIONAL,
//     eeMessage SETString OPTIONAL, caMsg [1] IMPLICIT CAMsg OPTIONAL,
//     failedItemSeq [2] IMPLICIT SEQUENCE OF FailedItem OPTIONAL },
//   certThumbs [0] EXPLICIT Thumbs OPTIONAL,
//   brandCRLIdentifier [1] EXPLICIT BrandCRLIdentifier OPTIONAL,
//   thumbs [2] EXPLICIT Thumbs OPTIONAL }
const ASN_TEMPLATE CERT_RES_DATA_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CertResData"},
    OCTETS(1, "rrpid"), OCTETS(2, "lid-EE"), OCTETS(3, "chall-EE3"), OCTETS(4, "lid-CA"),
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "certStatus"},
    {ASN_TAG_ENUMERATED, BERGetCertStatus, cryptoC_ASN_SetUINT2, 5, "certStatusCode"},
    OPTIONAL_OCTETS(ASN_IMPLICIT(0), 6, "nonceCCA"),
    SET_STRING_OPTIONAL_ENTRIES(7, "eeMessage"),
    DER_WHOLE_ENTRIES(ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, 8, "caMsg"),
    DER_ARRAY_ENTRIES(ASN_IMPLICIT_OF(2) | ASN_OPTIONAL, 9, "failedItemSeq"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
    EXPLICIT_WHOLE(ASN_EXPLICIT(0) | ASN_OPTIONAL, 10, "certThumbs"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(1) | ASN_OPTIONAL, 11, "brandCRLIdentifier"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(2) | ASN_OPTIONAL, 12, "thumbs"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// RegFormReq ::= SEQUENCE {
//   rrpid RRPID, lid-EE LocalID, chall-EE2 Challenge,
//   lid-CA [0] IMPLICIT LocalID OPTIONAL, requestType RequestType,
//   language Language, thumbs [1] EXPLICIT Thumbs OPTIONAL }
const ASN_TEMPLATE CARD_REG_FORM_REQ_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "RegFormReq"},
    OCTETS(1, "rrpid"), OCTETS(2, "lid-EE"), OCTETS(3, "chall-EE2"),
    OPTIONAL_OCTETS(ASN_IMPLICIT(0), 4, "lid-CA"),
    ENUMERATED(5, "requestType"),
    {ASN_TAG_VISIBLE_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 6, "language"},
    EXPLICIT_WHOLE(ASN_EXPLICIT(1) | ASN_OPTIONAL, 7, "thumbs"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// RegFormRes ::= SEQUENCE {
//   rrpid RRPID, lid-EE LocalID, chall-EE2 Challenge,
//   lid-CA [0] IMPLICIT LocalID OPTIONAL, chall-CA Challenge,
//   caeThumb [1] EXPLICIT CertThumb OPTIONAL, requestType RequestType,
//   regFormData [0] IMPLICIT RegFormData OPTIONAL,
//   referralData [1] IMPLICIT ReferralData OPTIONAL,
//   brandCRLIdentifier [2] EXPLICIT BrandCRLIdentifier OPTIONAL,
//   thumbs [3] EXPLICIT Thumbs OPTIONAL }
const ASN_TEMPLATE CARD_REG_FORM_RES_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "RegFormRes"},
    OCTETS(1, "rrpid"), OCTETS(2, "lid-EE"), OCTETS(3, "chall-EE2"),
    OPTIONAL_OCTETS(ASN_IMPLICIT(0), 4, "lid-CA"),
    OCTETS(5, "chall-CA"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(1) | ASN_OPTIONAL, 6, "caeThumb"),
    ENUMERATED(7, "requestType"),
    DER_WHOLE_ENTRIES(ASN_IMPLICIT_OF(0) | ASN_OPTIONAL, 8, "regFormData"),
    DER_WHOLE_ENTRIES(ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, 9, "referralData"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(2) | ASN_OPTIONAL, 10, "brandCRLIdentifier"),
    EXPLICIT_WHOLE(ASN_EXPLICIT(3) | ASN_OPTIONAL, 11, "thumbs"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

#undef OCTETS
#undef OPTIONAL_OCTETS
#undef ENUMERATED
#undef EXPLICIT_WHOLE

namespace {

// Reads the number first and then checks its range, so status has already been written when the
// value is refused: 12 passes, 0 and 13 give TK_BAD_ENCODING. A failure of the reader itself is
// passed on unchanged.
int BERGetCertStatus(ASN_DECODE_RECORD *record, void *status) {
  if (int rc = cryptoC_ASN_GetUINT2(record, status)) return rc;
  const UINT2 s = *static_cast<UINT2 *>(status);
  return s >= 1 && s <= 12 ? 0 : TK_BAD_ENCODING;
}

// Slot 4 is the octet string that the template leaves unnamed, hence the field name fourth. Slot 6
// is tied to thumbsPresent being 1, as the template marks the thumbs optional.
const DER_BINDING kInitReqBindings[] = {
    DER_FIELD(1, CARD_INIT_REQ, rrpid),
    DER_FIELD(2, CARD_INIT_REQ, lidEE),
    DER_FIELD(3, CARD_INIT_REQ, challEE),
    DER_FIELD(4, CARD_INIT_REQ, fourth),
    DER_FIELD(5, CARD_INIT_REQ, brandID),
    DER_NESTED_IF(6, CARD_INIT_REQ, thumbs, THUMBS_CODEC, 0, thumbsPresent, 1),
};

// Slot 5 has no presence flag because caeThumb is mandatory in this template; the optional slots 6
// and 7 each name one.
const DER_BINDING kInitResBindings[] = {
    DER_FIELD(1, CARD_INIT_RES, rrpid),
    DER_FIELD(2, CARD_INIT_RES, lidEE),
    DER_FIELD(3, CARD_INIT_RES, challEE),
    DER_FIELD(4, CARD_INIT_RES, lidCA),
    DER_NESTED(5, CARD_INIT_RES, thumb, CERT_THUMB_CODEC),
    DER_WHOLE_IF(6, CARD_INIT_RES, brandCRLIdentifier, brandCRLIdentifierPresent),
    DER_NESTED_IF(7, CARD_INIT_RES, thumbs, THUMBS_CODEC, 0, thumbsPresent, 1),
};

// The two public keys in slots 12 and 13 are optional in the template but have no presence flag. A
// missing key shows as a zero length, which is what CompleteCertReq and ValidateCertReqData test.
const DER_BINDING kCertReqBindings[] = {
    DER_FIELD(1, CERT_REQ_DATA, rrpid),
    DER_FIELD(2, CERT_REQ_DATA, lidEE),
    DER_FIELD(3, CERT_REQ_DATA, challEE),
    DER_FIELD(4, CERT_REQ_DATA, lidCA),
    DER_FIELD(5, CERT_REQ_DATA, challCA),
    DER_FIELD(6, CERT_REQ_DATA, requestType),
    DER_FIELD(7, CERT_REQ_DATA, requestDate),
    DER_FIELD_IF(8, CERT_REQ_DATA, idData, idDataPresent, 1),
    DER_FIELD(9, CERT_REQ_DATA, formId),
    DER_ARRAY(10, CERT_REQ_DATA, form.entries, form.count, FORM_ENTRY_CODEC, 0),
    DER_NESTED_IF(11, CERT_REQ_DATA, backKey, BACK_KEY_DATA_CODEC, 0, backKeyPresent, 1),
    DER_WHOLE(12, CERT_REQ_DATA, signaturePublicKey),
    DER_WHOLE(13, CERT_REQ_DATA, encryptionPublicKey),
    DER_NESTED_IF(14, CERT_REQ_DATA, certThumb, CERT_THUMB_CODEC, 0, certThumbPresent, 1),
    DER_NESTED_IF(15, CERT_REQ_DATA, thumbs, THUMBS_CODEC, 0, thumbsPresent, 1),
};

// Complete hook of the certificate request: works out idDataPresent from the fields themselves,
// then validates. The order matters, since ValidateCertReqData looks at idData only when that flag
// is set.
int CompleteCertReq(void *record, ITEM *) {
  auto *r = static_cast<CERT_REQ_DATA *>(record);
  // The conditional covers the whole "or" expression: either BIN on its own is enough to set the
  // flag to 1, and the flag is 0 only when both pointers are null.
  r->idDataPresent = r->idData.merchantBIN.data || r->idData.acquirerBIN.data ? 1 : 0;
  // Tested ahead of the validator, so a request with neither key ends here with TK_BAD_ARGUMENT.
  // The same record given straight to ValidateCertReqData would yield TK_NO_PUBLIC_KEY, and only
  // after its other checks had passed.
  if (!r->signaturePublicKey.len && !r->encryptionPublicKey.len) return TK_BAD_ARGUMENT;
  return ValidateCertReqData(r);
}

// Slots 5 to 9 belong to the inner certStatus sequence and the rest to the outer one. That nesting
// is why tags [0], [1] and [2] can appear at both levels without being confused.
const DER_BINDING kCertResBindings[] = {
    DER_FIELD(1, CERT_RES_DATA, rrpid),
    DER_FIELD(2, CERT_RES_DATA, lidEE),
    DER_FIELD(3, CERT_RES_DATA, challEE),
    DER_FIELD(4, CERT_RES_DATA, lidCA),
    DER_FIELD(5, CERT_RES_DATA, status),
    DER_FIELD(6, CERT_RES_DATA, nonce),
    DER_FIELD(7, CERT_RES_DATA, eeMessage),
    DER_NESTED_IF(8, CERT_RES_DATA, caMessage, CA_MESG_CODEC, 0, caMessagePresent, 1),
    DER_ARRAY(9, CERT_RES_DATA, failedItems.items, failedItems.count, FAILED_ITEM_CODEC, 0),
    DER_NESTED_IF(10, CERT_RES_DATA, certThumbs, THUMBS_CODEC, 0, certThumbsPresent, 1),
    DER_WHOLE_IF(11, CERT_RES_DATA, brandCRLIdentifier, brandCRLIdentifierPresent),
    DER_NESTED_IF(12, CERT_RES_DATA, thumbs, THUMBS_CODEC, 0, thumbsPresent, 1),
};

// Complete hook of the certificate response: sets caMessagePresent from the content of the CA
// message before validating, because ValidateCertResData checks most of that message only under
// the flag.
int CompleteCertRes(void *record, ITEM *) {
  auto *r = static_cast<CERT_RES_DATA *>(record);
  const CA_MESG &m = r->caMessage;
  // One filled member is enough. Currency has no pointer to test, so 0 counts as not given: a
  // message holding only currency 840 sets the flag, one holding only currency 0 leaves it at 0.
  r->caMessagePresent =
      m.cardLogoURL.data || m.brandLogoURL.data || m.currency || m.cardholderMsg.data ? 1 : 0;
  return ValidateCertResData(r);
}
// A status outside 1..12 is refused before anything else.
int PrepareCertRes(const void *record, ITEM *) {
  const auto *r = static_cast<const CERT_RES_DATA *>(record);
  // The validator has the same range check but makes it after the message ids and answers
  // TK_BAD_STATUS. Testing here first means that status 13 gives TK_BAD_ARGUMENT, even when the
  // ids are bad too.
  if (r->status < 1 || r->status > 12) return TK_BAD_ARGUMENT;
  return ValidateCertResData(r);
}

// Slot 4 sits under an implicit [0] and slot 7 under an explicit [1]; the tags live in the
// template alone, so this table depends just on the slot numbers.
const DER_BINDING kRegFormReqBindings[] = {
    DER_FIELD(1, REG_FORM_REQ, rrpid),
    DER_FIELD(2, REG_FORM_REQ, lidEE),
    DER_FIELD(3, REG_FORM_REQ, challEE),
    DER_FIELD(4, REG_FORM_REQ, lidCA),
    DER_FIELD(5, REG_FORM_REQ, requestType),
    DER_FIELD(6, REG_FORM_REQ, language),
    DER_NESTED_IF(7, REG_FORM_REQ, thumbs, THUMBS_CODEC, 0, thumbsPresent, 1),
};

// Slots 8 and 9 are the two arms of one choice and share formChosen: 1 goes with the registration
// form, 0 with the referral. 0xA0 and 0xA1 are the constructed context tags [0] and [1] that the
// template gives them. Tags [0] and [1] also occur earlier in the message, for lid-CA and
// caeThumb; the mandatory chall-CA and requestType in between keep them apart.
const DER_BINDING kRegFormResBindings[] = {
    DER_FIELD(1, REG_FORM_RES, rrpid),
    DER_FIELD(2, REG_FORM_RES, lidEE),
    DER_FIELD(3, REG_FORM_RES, challEE),
    DER_FIELD(4, REG_FORM_RES, lidCA),
    DER_FIELD(5, REG_FORM_RES, challCA),
    DER_NESTED_IF(6, REG_FORM_RES, certThumb, CERT_THUMB_CODEC, 0, certThumbPresent, 1),
    DER_FIELD(7, REG_FORM_RES, requestType),
    DER_NESTED_IF(8, REG_FORM_RES, formOrReferral.regForm, REG_FORM_DATA_CODEC, 0xA0,
                  formOrReferral.formChosen, 1),
    DER_NESTED_IF(9, REG_FORM_RES, formOrReferral.referral, REFERRAL_DATA_CODEC, 0xA1,
                  formOrReferral.formChosen, 0),
    DER_WHOLE_IF(10, REG_FORM_RES, brandCRLIdentifier, brandCRLIdentifierPresent),
    DER_NESTED_IF(11, REG_FORM_RES, thumbs, THUMBS_CODEC, 0, thumbsPresent, 1),
};

// A reason without URLs, or URLs without a reason, already counts as a referral.
bool HasReferral(const REFERRAL_DATA &r) { return r.reason.data || r.urls.count; }

// Complete hook of the form response: finds out which arm of the choice is filled and records it
// in formChosen before the validator sees the record.
int CompleteRegFormRes(void *record, ITEM *) {
  auto *r = static_cast<REG_FORM_RES *>(record);
  REG_FORM_OR_REFERRAL &c = r->formOrReferral;
  // The policy pointer stands for the whole form here: a form without a policy counts as absent,
  // and with no referral either the message is refused.
  if (!c.regForm.policy.data && !HasReferral(c.referral)) return TK_BAD_ENCODING;
  // A referral takes precedence. With a policy and one URL both filled, formChosen becomes 0; it
  // becomes 1 only when the referral is empty.
  c.formChosen = HasReferral(c.referral) ? 0 : 1;
  return ValidateRegFormRes(r);
}
// Prepare hook of the form response. Unlike CompleteRegFormRes it takes formChosen as the caller
// set it and leaves the record untouched.
int PrepareRegFormRes(const void *record, ITEM *) {
  const auto *r = static_cast<const REG_FORM_RES *>(record);
  const REG_FORM_OR_REFERRAL &c = r->formOrReferral;
  // Only the chosen arm is examined: formChosen 1 without a policy fails even if a referral is
  // filled in, and formChosen 0 needs a reason or at least one URL.
  if (c.formChosen ? !c.regForm.policy.data : !HasReferral(c.referral)) return TK_BAD_ARGUMENT;
  return ValidateRegFormRes(r);
}

}  // namespace

// Returns the first failure, so the ids are reported before the brand. The codec below uses this
// same function as its check.
int ValidateCardCInitReq(const CARD_INIT_REQ *r) {
  if (!r) return TK_BAD_ARGUMENT;
  if (int rc = CheckMessageIds(r->rrpid, r->lidEE, r->challEE)) return rc;
  return CheckBrandID(r->brandID);
}

int ValidateCardCInitRes(const CARD_INIT_RES *r) {
  if (!r) return TK_BAD_ARGUMENT;
  if (int rc = CheckMessageIds(r->rrpid, r->lidEE, r->challEE)) return rc;
  // Reached only once the three message ids have passed, so an error about the CA's id implies
  // that those were accepted.
  return CheckLidCA(r->lidCA);
}

// The checks run in a fixed order and the first failure decides the code. A caller filling the
// record by hand must set idDataPresent and backKeyPresent itself, since the parts they guard are
// skipped when the flags are 0.
int ValidateCertReqData(const CERT_REQ_DATA *r) {
  if (!r) return TK_BAD_ARGUMENT;
  if (int rc = CheckMessageIds(r->rrpid, r->lidEE, r->challEE)) return rc;
  if (int rc = CheckLidCA(r->lidCA)) return rc;
  if (int rc = CheckChallCA(r->challCA)) return rc;
  if (int rc = CheckRequestType(r->requestType)) return rc;
  if (r->idDataPresent) {
    if (int rc = ValidateIDData(&r->idData)) return rc;
  }
  // Both bounds are included: a key of 1 or 24 bytes passes, an empty one or one of 25 bytes is
  // refused.
  if (r->backKeyPresent && !ItemLenIn(r->backKey.key, 1, 24)) return TK_BAD_BACK_KEY;
  // One key of either kind is enough. The length decides, not the pointer, so a key with data but
  // length 0 counts as missing.
  if (!r->signaturePublicKey.len && !r->encryptionPublicKey.len) return TK_NO_PUBLIC_KEY;
  return 0;
}

// Called by both hooks of the response codec and open to direct callers, which is why it repeats
// the status range. It reads caMessagePresent as given, so CompleteCertRes has to settle the flag
// first.
int ValidateCertResData(const CERT_RES_DATA *r) {
  if (!r) return TK_BAD_ARGUMENT;
  if (int rc = CheckMessageIds(r->rrpid, r->lidEE, r->challEE)) return rc;
  if (r->status < 1 || r->status > 12) return TK_BAD_STATUS;
  // The limit is on the count from SETStringChars rather than on the ITEM's length: 128 passes and
  // 129 is refused. A message with a null pointer is skipped.
  if (r->eeMessage.data && SETStringChars(&r->eeMessage) > 128) return TK_BAD_EE_MESSAGE;
  const CA_MESG &m = r->caMessage;
  if (m.cardLogoURL.data && !ItemLenIn(m.cardLogoURL, 1, 512)) return TK_BAD_URL;
  // The flag guards the other three members; the card logo URL above is tested whenever its
  // pointer is set, whatever the flag says.
  if (r->caMessagePresent) {
    if (m.brandLogoURL.data && !ItemLenIn(m.brandLogoURL, 1, 512)) return TK_BAD_URL;
    // Accepts 0 to 999, with 0 also being the value CompleteCertRes takes as not given.
    if (m.currency >= 1000) return TK_BAD_CURRENCY;
    if (m.cardholderMsg.data && SETStringChars(&m.cardholderMsg) > 128)
      return TK_BAD_CARDHOLDER_MESSAGE;
  }
  // Exactly 50 items still pass; 51 are refused.
  if (r->failedItems.count > 50) return TK_TOO_MANY_FAILED_ITEMS;
  return 0;
}

// The order of the checks follows the order of the fields in the message, ending with the
// language.
int ValidateRegFormReq(const REG_FORM_REQ *r) {
  if (!r) return TK_BAD_ARGUMENT;
  if (int rc = CheckMessageIds(r->rrpid, r->lidEE, r->challEE)) return rc;
  if (int rc = CheckLidCA(r->lidCA)) return rc;
  if (int rc = CheckRequestType(r->requestType)) return rc;
  return CheckLanguage(r->language);
}

int ValidateRegFormRes(const REG_FORM_RES *r) {
  if (!r) return TK_BAD_ARGUMENT;
  if (int rc = CheckMessageIds(r->rrpid, r->lidEE, r->challEE)) return rc;
  if (int rc = CheckLidCA(r->lidCA)) return rc;
  // chall-CA is mandatory in this message, so its length is tested directly and must be exactly 20
  // bytes; a length of 0 fails as well. The certificate request, where it is optional, goes
  // through CheckChallCA instead.
  if (!ItemLenIn(r->challCA, 20, 20)) return TK_BAD_CHALL;
  if (int rc = CheckRequestType(r->requestType)) return rc;
  // The choice is judged last and relies on formChosen, which CompleteRegFormRes derives and
  // PrepareRegFormRes takes from the caller.
  return ValidateRegFormOrReferral(&r->formOrReferral);
}

// Joins the template, the record type and the slot bindings with the check. No field has to be
// derived for this message, so the validator is named directly and no separate hooks are needed.
const DER_CODEC CARD_INIT_REQ_CODEC = {
    DER_CODEC_OF(CARD_INIT_REQ_TEMPLATE, CARD_INIT_REQ, kInitReqBindings),
    DER_CHECKED_BY(CARD_INIT_REQ, ValidateCardCInitReq),
};

const DER_CODEC CARD_INIT_RES_CODEC = {
    DER_CODEC_OF(CARD_INIT_RES_TEMPLATE, CARD_INIT_RES, kInitResBindings),
    DER_CHECKED_BY(CARD_INIT_RES, ValidateCardCInitRes),
};

// Only the complete side derives idDataPresent. The prepare side runs the plain validator, so
// there the flag must already match the content of idData.
const DER_CODEC CERT_REQ_DATA_CODEC = {
    DER_CODEC_OF(CERT_REQ_TEMPLATE, CERT_REQ_DATA, kCertReqBindings),
    .complete = CompleteCertReq,
    .prepare = PrepareBy<CERT_REQ_DATA, ValidateCertReqData>,
};

// Both hooks end in ValidateCertResData; they differ in what comes first, deriving
// caMessagePresent in one and the early status check in the other.
const DER_CODEC CERT_RES_DATA_CODEC = {
    DER_CODEC_OF(CERT_RES_DATA_TEMPLATE, CERT_RES_DATA, kCertResBindings),
    .complete = CompleteCertRes,
    .prepare = PrepareCertRes,
};

const DER_CODEC REG_FORM_REQ_CODEC = {
    DER_CODEC_OF(CARD_REG_FORM_REQ_TEMPLATE, REG_FORM_REQ, kRegFormReqBindings),
    DER_CHECKED_BY(REG_FORM_REQ, ValidateRegFormReq),
};

// The two hooks treat formChosen in opposite ways, as a result in complete and as input in
// prepare, so they can't be merged into one check.
const DER_CODEC REG_FORM_RES_CODEC = {
    DER_CODEC_OF(CARD_REG_FORM_RES_TEMPLATE, REG_FORM_RES, kRegFormResBindings),
    .complete = CompleteRegFormRes,
    .prepare = PrepareRegFormRes,
};

// Each line pairs a message's codec with its record type and the function named for freeing its
// fields. A new field that owns memory therefore concerns that Free function as well as the
// template and the bindings.
DEFINE_DER_CODEC(CardCInitReq, FreeCardCInitReqFields, CARD_INIT_REQ, CARD_INIT_REQ_CODEC)
DEFINE_DER_CODEC(CardCInitRes, FreeCardCInitResFields, CARD_INIT_RES, CARD_INIT_RES_CODEC)
DEFINE_DER_CODEC(CertReqData, FreeCertReqDataFields, CERT_REQ_DATA, CERT_REQ_DATA_CODEC)
DEFINE_DER_CODEC(CertResData, FreeCertResDataFields, CERT_RES_DATA, CERT_RES_DATA_CODEC)
DEFINE_DER_CODEC(RegFormReq, FreeRegFormReqFields, REG_FORM_REQ, REG_FORM_REQ_CODEC)
DEFINE_DER_CODEC(RegFormRes, FreeRegFormResFields, REG_FORM_RES, REG_FORM_RES_CODEC)
