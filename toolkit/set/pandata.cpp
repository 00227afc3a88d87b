// PAN and account data, the merchant initialisation request, the certificate
// inquiry request, a secret share and the issuer pairs.
#include "toolkit/objects/tmplentries.h"
#include "toolkit/set/msgchecks.h"
#include "toolkit/set/setmsgs.h"

namespace {

// An OCTET STRING or NumericString of exactly N octets, held as a pointer to
// its first octet (286 for any other size).
template <unsigned int N>
int BERGetFixedOctets(ASN_DECODE_RECORD *record, void *pointer) {
  // Bit 0x20 of the identifier marks the constructed form. An OCTET STRING sent as 0x24 is split
  // into segments, so its contents would be headers mixed with data; it is refused before the
  // pointer is taken. The primitive forms 0x04 and 0x12 pass.
  if (record->identifier & 0x20) return TK_BAD_ENCODING;
  // The record keeps a bare pointer and no length, so the size has to be exact here: nothing later
  // tells how many octets there are. With N = 6, an expiry of 4 or 8 octets is refused.
  if (record->contents.len != N) return TK_KIT_INPUT_SHORT;
  *static_cast<unsigned char **>(pointer) = record->contents.data;
  // The stored pointer leads into the decoded input; no octets are copied here, so it stays good
  // for as long as that buffer does.
  return 0;
}

// The encoding side of BERGetFixedOctets. It receives the address of the record's pointer, not the
// pointer itself, hence the double indirection.
template <unsigned int N>
int BERSetFixedOctets(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *pointer) {
  const unsigned char *p = *static_cast<unsigned char **>(pointer);
  if (!p) return TK_KIT_INPUT_SHORT;
  // N octets are read whatever the field points to, since no length is held with it. The caller
  // has to supply at least N: 20 for a nonce, 6 for cardExpiry.
  return cryptoC_ASN_AddElement(ctx, tag, p, N);
}

}  // namespace

// The entry carries no size, so a limit on such a field has to come from the check function of the
// codec.
#define OCTETS(slot, name) \
  {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, slot, name}
// One n feeds both handlers, so decoding and encoding agree on the size. The bound member has to
// be an unsigned char pointer, because the handlers cast the slot address to unsigned char **.
#define FIXED(tag, n, slot, name) {tag, BERGetFixedOctets<n>, BERSetFixedOctets<n>, slot, name}
#define NUMERIC(slot, name) \
  {ASN_TAG_NUMERIC_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, slot, name}

// PANData ::= SEQUENCE {
//   pan CardNumber, cardExpiry NumericString (SIZE(6)),
//   panSecret Secret (OCTET STRING SIZE(20)), exNonce Nonce (OCTET STRING SIZE(20)) }
const ASN_TEMPLATE PAN_DATA_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "PANData"},
    NUMERIC(1, "pan"),
    FIXED(ASN_TAG_NUMERIC_STRING, 6, 2, "cardExpiry"),
    FIXED(ASN_TAG_OCTET_STRING, 20, 3, "panSecret"),
    FIXED(ASN_TAG_OCTET_STRING, 20, 4, "exNonce"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// PANToken ::= SEQUENCE { pan CardNumber, cardExpiry NumericString (SIZE(6)), exNonce Nonce }
const ASN_TEMPLATE PAN_TOKEN_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "PANToken"},
    NUMERIC(1, "pan"),
    FIXED(ASN_TAG_NUMERIC_STRING, 6, 2, "cardExpiry"),
    FIXED(ASN_TAG_OCTET_STRING, 20, 3, "exNonce"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// PANOnly ::= SEQUENCE { pan CardNumber, exNonce Nonce }
const ASN_TEMPLATE PAN_ONLY_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "PANOnly"},
    NUMERIC(1, "pan"),
    FIXED(ASN_TAG_OCTET_STRING, 20, 2, "exNonce"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// AcctData ::= SEQUENCE { acctIdentification VisibleString (SIZE(1..74)), exNonce Nonce }
const ASN_TEMPLATE ACCOUNT_DATA_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "AcctData"},
    {ASN_TAG_VISIBLE_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1,
     "acctIdentification"},
    FIXED(ASN_TAG_OCTET_STRING, 20, 2, "exNonce"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Me-AqCInitReq ::= SEQUENCE {
//   rrpid RRPID, lid-EE LocalID, chall-EE Challenge, requestType RequestType,
//   idData IDData, brandID BrandID, language Language,
//   thumbs [0] EXPLICIT Thumbs OPTIONAL }
const ASN_TEMPLATE MERCHANT_INIT_REQ_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "Me-AqCInitReq"},
    OCTETS(1, "rrpid"), OCTETS(2, "lid-EE"), OCTETS(3, "chall-EE"),
    {ASN_TAG_ENUMERATED, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 4, "requestType"},
    {ASN_ANY, BERGetIDData, BERSetIDDataEncoding, 5, "idData"},
    SET_STRING_ENTRY(6, "brandID"),
    {ASN_TAG_VISIBLE_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 7, "language"},
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, nullptr, 0, "thumbs"},
    DER_WHOLE_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 8, nullptr),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// CertInqReqTBS ::= SEQUENCE {
//   rrpid RRPID, lid-EE LocalID, chall-EE3 Challenge, lid-CA LocalID OPTIONAL }
const ASN_TEMPLATE CERT_INQ_REQ_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CertInqReqTBS"},
    OCTETS(1, "rrpid"), OCTETS(2, "lid-EE"), OCTETS(3, "chall-EE3"),
    {ASN_TAG_OCTET_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 4,
     "lid-CA"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// SecretShare ::= SEQUENCE {
//   OCTET STRING, INTEGER, INTEGER, INTEGER,
//   [0] IMPLICIT OCTET STRING OPTIONAL, [1] IMPLICIT OCTET STRING OPTIONAL }
const ASN_TEMPLATE SECRET_SHARE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "SecretShare"},
    OCTETS(1, "share"),
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 2, nullptr},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 3, nullptr},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 4, nullptr},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 5, nullptr},
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 6, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// IssuerAndSubject ::= SEQUENCE { issuer Name, subject Name }
const ASN_TEMPLATE ISSUER_AND_SUBJECT_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "IssuerAndSubject"},
    TMPL_NAME_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 1, "issuer"),
    TMPL_NAME_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 2, "subject"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber INTEGER }
const ASN_TEMPLATE ISSUER_AND_SERIAL_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "IssuerAndSerialNumber"},
    TMPL_NAME_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 1, "issuer"),
    {ASN_TAG_INTEGER, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 2,
     "serialNumber"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

#undef OCTETS
#undef FIXED
#undef NUMERIC

namespace {

// Wants 1 to 19 octets, each an ASCII digit. The loop is needed because NumericString also allows
// the space: "4111 1111" has 9 octets and passes the length test, then fails at index 4. No check
// digit is computed.
bool IsPAN(const ITEM &pan) {
  if (!ItemLenIn(pan, 1, 19)) return false;
  for (unsigned int i = 0; i < pan.len; i++)
    if (pan.data[i] < '0' || pan.data[i] > '9') return false;
  return true;
}

// The fixed sizes are enforced by the handlers on both sides; the PAN here.
int CheckPanData(const PAN_DATA *d) { return IsPAN(d->pan) ? 0 : TK_KIT_INPUT_SHORT; }

// The conditional applies to the whole && expression, so null data and text of 75 octets both give
// TK_BAD_ACCOUNT_NUMBER, while 74 octets pass. The nonce needs no test because its template entry
// fixes it at 20 octets.
int CheckAccount(const ACCOUNT_DATA *d) {
  return d->account.data && d->account.len <= 74 ? 0 : TK_BAD_ACCOUNT_NUMBER;
}

// The first argument is the slot number from the matching template, and that number ties a member
// to its entry. Slot 3 is the secret here but the nonce in PANToken, so the tables cannot be
// exchanged, and a renumbered template needs the same change in its table.
const DER_BINDING kPanDataBindings[] = {
    DER_FIELD(1, PAN_DATA, pan), DER_FIELD(2, PAN_DATA, expiry),
    DER_FIELD(3, PAN_DATA, secret), DER_FIELD(4, PAN_DATA, nonce),
};
const DER_BINDING kPanTokenBindings[] = {
    DER_FIELD(1, PAN_TOKEN, pan), DER_FIELD(2, PAN_TOKEN, expiry), DER_FIELD(3, PAN_TOKEN, nonce),
};
const DER_BINDING kPanOnlyBindings[] = {DER_FIELD(1, PAN_ONLY, pan), DER_FIELD(2, PAN_ONLY, nonce)};
const DER_BINDING kAccountBindings[] = {
    DER_FIELD(1, ACCOUNT_DATA, account), DER_FIELD(2, ACCOUNT_DATA, nonce),
};

// Slots 1 to 7 are plain members. Slot 8 is the thumbs value inside the explicit [0] wrapper,
// whose own entry has slot 0 and so no binding. It is handled by THUMBS_CODEC and tied to
// thumbsPresent being 1, so code that fills thumbs by hand has to set that flag as well.
const DER_BINDING kInitReqBindings[] = {
    DER_FIELD(1, MERCHANT_INIT_REQ, rrpid),
    DER_FIELD(2, MERCHANT_INIT_REQ, lidEE),
    DER_FIELD(3, MERCHANT_INIT_REQ, challEE),
    DER_FIELD(4, MERCHANT_INIT_REQ, requestType),
    DER_FIELD(5, MERCHANT_INIT_REQ, idData),
    DER_FIELD(6, MERCHANT_INIT_REQ, brandID),
    DER_FIELD(7, MERCHANT_INIT_REQ, language),
    DER_NESTED_IF(8, MERCHANT_INIT_REQ, thumbs, THUMBS_CODEC, 0, thumbsPresent, 1),
};

const DER_BINDING kInqBindings[] = {
    DER_FIELD(1, CERT_INQ_REQ, rrpid), DER_FIELD(2, CERT_INQ_REQ, lidEE),
    DER_FIELD(3, CERT_INQ_REQ, challEE), DER_FIELD(4, CERT_INQ_REQ, lidCA),
};

// The three INTEGER members go through the UINT4 handlers. optional0 and optional1 follow the
// context tags [0] and [1]; swapping their slots would swap the tags in the encoding.
const DER_BINDING kShareBindings[] = {
    DER_FIELD(1, SECRET_SHARE, share),     DER_FIELD(2, SECRET_SHARE, number1),
    DER_FIELD(3, SECRET_SHARE, number2),   DER_FIELD(4, SECRET_SHARE, number3),
    DER_FIELD(5, SECRET_SHARE, optional0), DER_FIELD(6, SECRET_SHARE, optional1),
};

const DER_BINDING kSubjectBindings[] = {
    DER_FIELD(1, ISSUER_AND_SUBJECT, issuer), DER_FIELD(2, ISSUER_AND_SUBJECT, subject),
};
const DER_BINDING kSerialBindings[] = {
    DER_FIELD(1, ISSUER_AND_SERIAL, issuer), DER_FIELD(2, ISSUER_AND_SERIAL, serial),
};

}  // namespace

// The checks stop at the first failure, whose code is returned unchanged. A request with both a
// bad brand and a bad language thus reports the brand. The null test has to come first, since each
// later line reads through r. thumbs is not examined here.
int ValidateMerchantInitReq(const MERCHANT_INIT_REQ *r) {
  if (!r) return TK_BAD_ARGUMENT;
  if (int rc = CheckMessageIds(r->rrpid, r->lidEE, r->challEE)) return rc;
  if (int rc = CheckRequestType(r->requestType)) return rc;
  if (int rc = ValidateIDData(&r->idData)) return rc;
  if (int rc = CheckBrandID(r->brandID)) return rc;
  return CheckLanguage(r->language);
}

int ValidateCertInqReq(const CERT_INQ_REQ *r) {
  if (!r) return TK_BAD_ARGUMENT;
  if (int rc = CheckMessageIds(r->rrpid, r->lidEE, r->challEE)) return rc;
  return ItemLenIn(r->lidCA, 1, 20) ? 0 : TK_BAD_LID_EE;
}

// The check hook makes CheckPanData part of the codec, so callers of the PanData functions do not
// have to test the PAN themselves.
const DER_CODEC PAN_DATA_CODEC = {
    DER_CODEC_OF(PAN_DATA_TEMPLATE, PAN_DATA, kPanDataBindings),
    DER_CHECKED_BY(PAN_DATA, CheckPanData),
};

// No check function is attached: the sizes that hold for a token are those the template handlers
// enforce, a 6-octet expiry and a 20-octet nonce.
const DER_CODEC PAN_TOKEN_CODEC = {
    DER_CODEC_OF(PAN_TOKEN_TEMPLATE, PAN_TOKEN, kPanTokenBindings),
};

const DER_CODEC PAN_ONLY_CODEC = {
    DER_CODEC_OF(PAN_ONLY_TEMPLATE, PAN_ONLY, kPanOnlyBindings),
};

const DER_CODEC ACCOUNT_DATA_CODEC = {
    DER_CODEC_OF(ACCOUNT_DATA_TEMPLATE, ACCOUNT_DATA, kAccountBindings),
    DER_CHECKED_BY(ACCOUNT_DATA, CheckAccount),
};

const DER_CODEC MERCHANT_INIT_REQ_CODEC = {
    DER_CODEC_OF(MERCHANT_INIT_REQ_TEMPLATE, MERCHANT_INIT_REQ, kInitReqBindings),
    DER_CHECKED_BY(MERCHANT_INIT_REQ, ValidateMerchantInitReq),
};

const DER_CODEC CERT_INQ_REQ_CODEC = {
    DER_CODEC_OF(CERT_INQ_REQ_TEMPLATE, CERT_INQ_REQ, kInqBindings),
    DER_CHECKED_BY(CERT_INQ_REQ, ValidateCertInqReq),
};

const DER_CODEC SECRET_SHARE_CODEC = {
    DER_CODEC_OF(SECRET_SHARE_TEMPLATE, SECRET_SHARE, kShareBindings),
};

const DER_CODEC ISSUER_AND_SUBJECT_CODEC = {
    DER_CODEC_OF(ISSUER_AND_SUBJECT_TEMPLATE, ISSUER_AND_SUBJECT, kSubjectBindings),
};

const DER_CODEC ISSUER_AND_SERIAL_CODEC = {
    DER_CODEC_OF(ISSUER_AND_SERIAL_TEMPLATE, ISSUER_AND_SERIAL, kSerialBindings),
};

// Each entry joins a public name, its free function, the record type and the codec. The type has
// to be the one the codec was built with, because the bindings are made for that type's members
// and the handlers cast untyped pointers.
DEFINE_DER_CODEC(PanData, FreePanDataFields, PAN_DATA, PAN_DATA_CODEC)
DEFINE_DER_CODEC(PanToken, FreePanTokenFields, PAN_TOKEN, PAN_TOKEN_CODEC)
DEFINE_DER_CODEC(PanOnly, FreePanOnlyFields, PAN_ONLY, PAN_ONLY_CODEC)
DEFINE_DER_CODEC(AccountData, FreeAccountDataFields, ACCOUNT_DATA, ACCOUNT_DATA_CODEC)
DEFINE_DER_CODEC(MerchantInitReq, FreeMerchantInitReqFields, MERCHANT_INIT_REQ,
                 MERCHANT_INIT_REQ_CODEC)
DEFINE_DER_CODEC(CertInqReq, FreeCertInqReqFields, CERT_INQ_REQ, CERT_INQ_REQ_CODEC)
DEFINE_DER_CODEC(SecretShare, FreeSecretShareFields, SECRET_SHARE, SECRET_SHARE_CODEC)
DEFINE_DER_CODEC(IssuerAndSubject, FreeIssuerAndSubjectFields, ISSUER_AND_SUBJECT,
                 ISSUER_AND_SUBJECT_CODEC)
DEFINE_DER_CODEC(IssuerAndSerial, FreeIssuerAndSerialFields, ISSUER_AND_SERIAL,
                 ISSUER_AND_SERIAL_CODEC)
