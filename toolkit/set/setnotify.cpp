// CRL notification, BrandCRLIdentifier distribution and field values.
#include "common/tmem.h"
#include "toolkit/set/setpolicy.h"

// CRLNotificationTBS ::= SEQUENCE { date GeneralizedTime, crlThumbprint Digest }
const ASN_TEMPLATE CRL_NOTIFICATION_TBS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CRLNotificationTBS"},
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, 1, "date"},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, "crlThumbprint"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// BCIDistributionTBS ::= SEQUENCE {
//   date GeneralizedTime, bci [0] IMPLICIT BrandCRLIdentifier }
const ASN_TEMPLATE BCI_DISTRIBUTION_TBS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "BCIDistributionTBS"},
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, 1, "date"},
    {ASN_IMPLICIT_OF(0), BERGetRewrappedSequenceAlloc, BERSetSequenceContents, 2, "bci"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

// Declared ahead because the template below names both handlers before their bodies appear.
int BERGetMoreFieldValue(ASN_DECODE_RECORD *record, void *value);
int BERSetFieldValue(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *value);

}  // namespace

// FieldValue ::= CHOICE { OCTET STRING (SIZE(1..128)), SETString (SIZE(0..128)) }
const ASN_TEMPLATE FIELD_VALUE_TEMPLATE[] = {
    {ASN_ANY, BERGetMoreFieldValue, BERSetFieldValue, 1, "FieldValue"},
};

// FieldValues ::= SEQUENCE OF FieldValue
const ASN_TEMPLATE FIELD_VALUES_TEMPLATE[] = {
    DER_ARRAY_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 1, "FieldValues"),
};

namespace {

// The identifier picks the member to fill and the other is left untouched. An octet string of 0 or
// 129 octets is refused, while a SET string may be empty. Any other identifier is an encoding
// error rather than a bad value.
int BERGetMoreFieldValue(ASN_DECODE_RECORD *record, void *value) {
  auto *v = static_cast<FIELD_VALUE *>(value);
  if (record->identifier == 0x04) {
    if (record->contents.len < 1 || record->contents.len > 128) return TK_BAD_FIELD_VALUE;
    v->octetValue = record->contents;
    return 0;
  }
  if (record->identifier != SET_VISIBLE_STRING && record->identifier != SET_BMP_STRING)
    return TK_BAD_ENCODING;
  // The limit counts characters, not bytes: a BMPString of 256 bytes has 128 and passes, one of
  // 258 bytes has 129 and fails. The string is reset on failure so that no refused value stays in
  // the record.
  if (BERGetSETString(record, &v->stringValue) || SETStringChars(&v->stringValue) > 128) {
    v->stringValue = SET_STRING{};
    return TK_BAD_FIELD_VALUE;
  }
  return 0;
}

// The octet value when it is usable, else the string value.
int BERSetFieldValue(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *value) {
  const auto *v = static_cast<const FIELD_VALUE *>(value);
  // An octet value outside the range is no error in itself: with 129 octets and a valid string,
  // the string is written.
  if (ItemLenIn(v->octetValue, 1, 128))
    return cryptoC_ASN_AddElement(ctx, 0x04, v->octetValue.data, v->octetValue.len);
  if (!v->stringValue.data || SETStringChars(&v->stringValue) > 128) return TK_BAD_FIELD_VALUE;
  // The handler takes a non-const slot, so it is given a local copy of the descriptor; the bytes
  // are shared.
  SET_STRING s = v->stringValue;
  // Every encoder error becomes the field value error, so the 274 for a BMPString of odd length
  // does not reach the caller as such.
  return BERSetSETString(ctx, ASN_ANY, nullptr, &s) ? TK_BAD_FIELD_VALUE : 0;
}

// The numbers are the slots in the template above and must change together with them.
const DER_BINDING kNotificationBindings[] = {
    DER_FIELD(1, CRL_NOTIFICATION, date),
    DER_FIELD(2, CRL_NOTIFICATION, crlThumbprint),
};

// Slot 2 is filled by an allocating handler that rebuilds a complete SEQUENCE from the [0]
// element, which is why this record needs a release.
const DER_BINDING kDistributionBindings[] = {
    DER_FIELD(1, BCI_DISTRIBUTION, date),
    DER_FIELD(2, BCI_DISTRIBUTION, brandCRLIdentifier),
};

// Frees the record's one owned block. The length goes to the free as well, so it must stay that of
// the block, and a caller who fills in the field must supply a block that may be freed this way.
// Clearing the item makes a second release harmless.
void ReleaseDistribution(void *record) {
  ITEM &bci = static_cast<BCI_DISTRIBUTION *>(record)->brandCRLIdentifier;
  if (bci.data) T_SafeFree(bci.data, bci.len);
  bci = ITEM{};
}

// The slot is the whole record, not one field, because the handlers choose between its two
// members.
const DER_BINDING kValueBindings[] = {DER_RECORD(1)};
// Each element of the SEQUENCE OF goes through the single-value codec, so the limits above apply
// to every entry.
const DER_BINDING kValuesBindings[] = {
    DER_ARRAY(1, FIELD_VALUES, values, count, FIELD_VALUE_CODEC, 0),
};

}  // namespace

// Has no release hook: the date is held by value and the thumbprint points into the input.
const DER_CODEC CRL_NOTIFICATION_CODEC = {
    DER_CODEC_OF(CRL_NOTIFICATION_TBS_TEMPLATE, CRL_NOTIFICATION, kNotificationBindings),
};

const DER_CODEC BCI_DISTRIBUTION_CODEC = {
    DER_CODEC_OF(BCI_DISTRIBUTION_TBS_TEMPLATE, BCI_DISTRIBUTION, kDistributionBindings),
    .release = ReleaseDistribution,
};

const DER_CODEC FIELD_VALUE_CODEC = {
    DER_CODEC_OF(FIELD_VALUE_TEMPLATE, FIELD_VALUE, kValueBindings),
};

const DER_CODEC FIELD_VALUES_CODEC = {
    DER_CODEC_OF(FIELD_VALUES_TEMPLATE, FIELD_VALUES, kValuesBindings),
};

// Defines the functions the header declares, tying each name to its record and codec. A single
// field value gets none and is reached through the list.
DEFINE_DER_CODEC(CRLNotification, FreeCRLNotification, CRL_NOTIFICATION, CRL_NOTIFICATION_CODEC)
DEFINE_DER_CODEC(BCIDistribution, FreeBCIDistribution, BCI_DISTRIBUTION, BCI_DISTRIBUTION_CODEC)
DEFINE_DER_CODEC(FieldValues, FreeFieldValues, FIELD_VALUES, FIELD_VALUES_CODEC)
