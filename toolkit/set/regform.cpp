// Registration fields, templates and form data, referral data and the form
// entries of certificate requests.
#include "common/tmem.h"
#include "toolkit/set/setelems.h"

// RegField ::= SEQUENCE {
//   fieldId        [0] IMPLICIT OBJECT IDENTIFIER OPTIONAL,
//   fieldName      SETString,
//   fieldDesc      [1] { SETString } OPTIONAL,
//   fieldLen       INTEGER DEFAULT 128,
//   fieldRequired  [2] IMPLICIT BOOLEAN DEFAULT FALSE,
//   fieldInvisible [3] IMPLICIT BOOLEAN DEFAULT FALSE }
const ASN_TEMPLATE REG_FIELD_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "RegField"},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1,
     "fieldId"},
    SET_STRING_ENTRY(2, "fieldName"),
    {ASN_EXPLICIT(1) | ASN_OPTIONAL, nullptr, nullptr, 0, "fieldDesc"},
    SET_STRING_ENTRY(3, nullptr),
    {ASN_TAG_INTEGER | ASN_OPTIONAL, cryptoC_ASN_GetUINT4, BERSetFieldLen, 4, "fieldLen"},
    {ASN_IMPLICIT(2) | ASN_OPTIONAL, BERGetBool, BERSetBoolDefaultFalse, 5, "fieldRequired"},
    {ASN_IMPLICIT(3) | ASN_OPTIONAL, BERGetBool, BERSetBoolDefaultFalse, 6, "fieldInvisible"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// RegFieldSeq ::= SEQUENCE OF RegField
const ASN_TEMPLATE REG_FIELDS_TEMPLATE[] = {
    DER_ARRAY_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 1, "RegFieldSeq"),
};

// RegTemplate ::= SEQUENCE {
//   regFormID    INTEGER,
//   brandLogoURL [0] IMPLICIT URL OPTIONAL,
//   cardLogoURL  [1] IMPLICIT URL OPTIONAL,
//   regFieldSeq  SEQUENCE OF RegField OPTIONAL }
const ASN_TEMPLATE REG_TEMPLATE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "RegTemplate"},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, "regFormID"},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2,
     "brandLogoURL"},
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3,
     "cardLogoURL"},
    DER_ARRAY_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, 4, "regFieldSeq"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// RegFormData ::= SEQUENCE { regTemplate RegTemplate OPTIONAL, policy SETString }
const ASN_TEMPLATE REG_FORM_DATA_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "RegFormData"},
    DER_WHOLE_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, 1, "regTemplate"),
    SET_STRING_ENTRY(2, "policy"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// ReferralData ::= SEQUENCE {
//   reason SETString OPTIONAL, referralLocs SEQUENCE OF URL OPTIONAL }
const ASN_TEMPLATE REFERRAL_DATA_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "ReferralData"},
    SET_STRING_OPTIONAL_ENTRIES(1, "reason"),
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, nullptr, BERSetMoreItems, 2, "referralLocs"},
    {ASN_TAG_VISIBLE_STRING, BERGetNextURLAlloc, BERSetNextURL, 3, "URL"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

int BERGetNextRegFormNameAlloc(ASN_DECODE_RECORD *record, void *name);
int BERSetNextRegFormName(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *name);
int BERGetNextRegFormValue(ASN_DECODE_RECORD *record, void *entry);
int BERSetNextRegFormValue(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *entry);

}  // namespace

// FormEntry ::= SEQUENCE {
//   fieldName SETString, fieldValue CHOICE { OCTET STRING, SETString } }
const ASN_TEMPLATE FORM_ENTRY_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "FormEntry"},
    {ASN_ANY, BERGetNextRegFormNameAlloc, BERSetNextRegFormName, 1, "fieldName"},
    {ASN_ANY, BERGetNextRegFormValue, BERSetNextRegFormValue, 2, "fieldValue"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

// Counts characters, not octets, with both ends of the range included, so a BMPString of 128
// characters takes 256 octets and still fits a limit of 128. Null data fails whatever the range.
bool CharsIn(const SET_STRING &s, UINT4 low, UINT4 high) {
  const UINT4 n = SETStringChars(&s);
  return s.data && n >= low && n <= high;
}

// The string is stored in the record before its length is tested, so name may already be set when
// TK_BAD_FIELD_NAME comes back. Errors from BERGetSETString itself are returned as they are.
int BERGetNextRegFormNameAlloc(ASN_DECODE_RECORD *record, void *name) {
  if (int rc = BERGetSETString(record, name)) return rc;
  return CharsIn(*static_cast<SET_STRING *>(name), 1, 128) ? 0 : TK_BAD_FIELD_NAME;
}

int BERSetNextRegFormName(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *name) {
  if (!CharsIn(*static_cast<SET_STRING *>(name), 1, 128)) return TK_BAD_FIELD_NAME;
  return BERSetSETString(ctx, tag, unused, name);
}

// An OCTET STRING of 1..128 octets or a SET string of 1..128 characters.
int BERGetNextRegFormValue(ASN_DECODE_RECORD *record, void *value) {
  // The slot is bound to the whole record by DER_RECORD(2), since the tag decides which of two
  // members is filled.
  auto *entry = static_cast<FORM_ENTRY *>(value);
  // 0x04 is the primitive OCTET STRING. The constructed form 0x24 matches neither this test nor
  // the string test below and ends as TK_BAD_ENCODING.
  if (record->identifier == 0x04) {
    if (record->contents.len < 1 || record->contents.len > 128) return TK_BAD_FIELD_VALUE;
    // Copies the pointer and length, not the octets, so the value refers to the input buffer.
    entry->octetValue = record->contents;
    return 0;
  }
  // Filtering the tag first keeps two failures apart: a tag outside the choice is TK_BAD_ENCODING,
  // while an allowed tag with bad contents is TK_BAD_FIELD_VALUE.
  if (record->identifier != SET_VISIBLE_STRING && record->identifier != SET_BMP_STRING)
    return TK_BAD_ENCODING;
  SET_STRING s{};
  if (BERGetSETString(record, &s) || !CharsIn(s, 1, 128)) return TK_BAD_FIELD_VALUE;
  entry->stringValue = s;
  return 0;
}

int BERSetNextRegFormValue(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *value) {
  auto *entry = static_cast<FORM_ENTRY *>(value);
  // The choice can hold one value. With both members set there is no telling which is meant, so
  // the entry is refused instead of letting the string win by order.
  if (entry->octetValue.data && entry->stringValue.data) return TK_BAD_FIELD_VALUE;
  // An octet value comes with a null stringValue, so CharsIn answers false and control falls to
  // the octet test. A string of 129 characters also falls through, finds no octet value and ends
  // at TK_BAD_FIELD_VALUE.
  if (CharsIn(entry->stringValue, 1, 128)) {
    if (BERSetSETString(ctx, ASN_ANY, nullptr, &entry->stringValue)) return TK_BAD_FIELD_VALUE;
    return 0;
  }
  if (ItemLenIn(entry->octetValue, 1, 128))
    return cryptoC_ASN_AddElement(ctx, 0x04, entry->octetValue.data, entry->octetValue.len);
  return TK_BAD_FIELD_VALUE;
}

const DER_BINDING kFieldBindings[] = {
    DER_FIELD(1, REG_FIELD, fieldId),  DER_FIELD(2, REG_FIELD, name),
    DER_FIELD(3, REG_FIELD, description), DER_FIELD(4, REG_FIELD, length),
    DER_FIELD(5, REG_FIELD, required), DER_FIELD(6, REG_FIELD, invisible),
};

// fieldLen is optional with DEFAULT 128, and an absent element brings no value of its own, so the
// default has to be in place before decoding. BERSetFieldLen leaves 128 out when encoding, which
// makes the two a pair.
void InitField(void *record) { static_cast<REG_FIELD *>(record)->length = 128; }
// Adds a test for encoding to the shared rules: a BMPString description uses two octets per
// character, so an odd length cannot be whole characters.
int PrepareField(const void *record, ITEM *) {
  const auto *f = static_cast<const REG_FIELD *>(record);
  if (IsOddBMPString(f->description)) return TK_BAD_ARGUMENT;
  return ValidateRegField(f);
}

const DER_BINDING kFieldsBindings[] = {
    DER_ARRAY(1, REG_FIELDS, fields, count, REG_FIELD_CODEC, 0),
};

// Slot 4 reaches through the embedded REG_FIELDS to its array and count, so the list belongs
// directly to the template record, with REG_FIELD_CODEC handling each element.
const DER_BINDING kTemplateBindings[] = {
    DER_FIELD(1, REG_TEMPLATE, formId),
    DER_FIELD(2, REG_TEMPLATE, brandLogoURL),
    DER_FIELD(3, REG_TEMPLATE, cardLogoURL),
    DER_ARRAY(4, REG_TEMPLATE, fields.fields, fields.count, REG_FIELD_CODEC, 0),
};

// regFormID is mandatory, so a template that has been decoded has an id. Setting idPresent records
// this, and the RegFormData binding uses the flag's value 1 to tell a present template from an
// absent one.
int CompleteTemplate(void *record, ITEM *) {
  auto *t = static_cast<REG_TEMPLATE *>(record);
  t->idPresent = 1;
  return ValidateRegTemplate(t);
}

const DER_BINDING kFormDataBindings[] = {
    DER_NESTED_IF(1, REG_FORM_DATA, regTemplate, REG_TEMPLATE_CODEC, 0, regTemplate.idPresent, 1),
    DER_FIELD(2, REG_FORM_DATA, policy),
};

const DER_BINDING kReferralBindings[] = {
    DER_FIELD(1, REFERRAL_DATA, reason),
    DER_ITEMS(2, 3, REFERRAL_DATA, urls),
};

// Both parts are optional in the template, so an empty SEQUENCE (30 00) matches it; this is the
// test that refuses one. Decoding reports it as TK_BAD_ENCODING, encoding as TK_BAD_ARGUMENT.
bool EmptyReferral(const REFERRAL_DATA &r) { return !r.reason.data && !r.urls.count; }
int CompleteReferral(void *record, ITEM *) {
  return EmptyReferral(*static_cast<REFERRAL_DATA *>(record)) ? TK_BAD_ENCODING : 0;
}
int PrepareReferral(const void *record, ITEM *) {
  return EmptyReferral(*static_cast<const REFERRAL_DATA *>(record)) ? TK_BAD_ARGUMENT : 0;
}

const DER_BINDING kFormEntryBindings[] = {
    DER_FIELD(1, FORM_ENTRY, name),
    DER_RECORD(2),
};

}  // namespace

// Tests name, description and length in that order and returns the first failure. The description
// is optional: null data is accepted, 200 characters pass and 201 fail.
int ValidateRegField(const REG_FIELD *f) {
  if (!f) return TK_BAD_ARGUMENT;
  if (!CharsIn(f->name, 1, 128)) return TK_BAD_FIELD_NAME;
  if (f->description.data && SETStringChars(&f->description) > 200)
    return TK_BAD_FIELD_DESCRIPTION;
  if (f->length < 1 || f->length > 128) return TK_BAD_FIELD_LENGTH;
  return 0;
}

// An absent URL has null data and is skipped; one that is present needs 1 to 512 octets. Up to 50
// fields pass. The fields themselves are not looked into, as REG_FIELD_CODEC carries the checks
// for each.
int ValidateRegTemplate(const REG_TEMPLATE *t) {
  if (!t) return TK_BAD_ARGUMENT;
  if ((t->brandLogoURL.data && !ItemLenIn(t->brandLogoURL, 1, 512)) ||
      (t->cardLogoURL.data && !ItemLenIn(t->cardLogoURL, 1, 512)))
    return TK_BAD_URL;
  if (t->fields.count > 50) return TK_TOO_MANY_FIELDS;
  return 0;
}

int BERSetFieldLen(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *length) {
  const UINT4 n = *static_cast<const UINT4 *>(length);
  if (n < 1 || n > 128) return TK_BAD_ARGUMENT;
  // Success with nothing written: DER leaves out a value equal to its default. A length of 128 is
  // omitted and comes back through InitField, 64 is written as an INTEGER, and 129 has been
  // refused above.
  if (n == 128) return 0;  // the DEFAULT
  return cryptoC_ASN_SetUINT4(ctx, tag, unused, length);
}

// Releases the entry array alone; what the entries point to is left untouched. The byte size is
// worked out from count, so count has to match the allocation. Clearing the form afterwards makes
// a second call do nothing.
void FreeRegForm(REG_FORM *form) {
  if (!form) return;
  if (form->entries)
    T_SafeFree(reinterpret_cast<POINTER>(form->entries), form->count * sizeof(FORM_ENTRY));
  *form = REG_FORM{};
}

const DER_CODEC REG_FIELD_CODEC = {
    DER_CODEC_OF(REG_FIELD_TEMPLATE, REG_FIELD, kFieldBindings),
    .init = InitField,
    .complete = CompleteBy<REG_FIELD, ValidateRegField>,
    .prepare = PrepareField,
};

const DER_CODEC REG_FIELDS_CODEC = {
    DER_CODEC_OF(REG_FIELDS_TEMPLATE, REG_FIELDS, kFieldsBindings),
    .emptyInput = DER_EMPTY_RECORD,
};

const DER_CODEC REG_TEMPLATE_CODEC = {
    DER_CODEC_OF(REG_TEMPLATE_TEMPLATE, REG_TEMPLATE, kTemplateBindings),
    .complete = CompleteTemplate,
    .prepare = PrepareBy<REG_TEMPLATE, ValidateRegTemplate>,
};

const DER_CODEC REG_FORM_DATA_CODEC = {
    DER_CODEC_OF(REG_FORM_DATA_TEMPLATE, REG_FORM_DATA, kFormDataBindings),
};

const DER_CODEC REFERRAL_DATA_CODEC = {
    DER_CODEC_OF(REFERRAL_DATA_TEMPLATE, REFERRAL_DATA, kReferralBindings),
    .complete = CompleteReferral,
    .prepare = PrepareReferral,
};

const DER_CODEC FORM_ENTRY_CODEC = {
    DER_CODEC_OF(FORM_ENTRY_TEMPLATE, FORM_ENTRY, kFormEntryBindings),
};

DEFINE_DER_CODEC(RegFields, FreeRegFields, REG_FIELDS, REG_FIELDS_CODEC)
