// The user notice of the certificate-policies qualifier (RFC 5280 4.2.1.4).
#include "common/tmem.h"
#include "toolkit/names/strtype.h"
#include "toolkit/set/pkixsmall.h"

namespace {

// Encodes, decodes and checks a user notice: an optional reference, made of an organization and a
// list of numbers, and an optional explicit text. Both texts go through the same pair of
// callbacks, which copy a string with its tag on decoding and write it under that tag on encoding,
// with VerifyStringTag as the gate each way. CompleteNotice after decoding and PrepareNotice
// before encoding hold the rules that span several fields. The record owns its text copies, and
// ReleaseNotice frees them.
int BERGetDisplayText(ASN_DECODE_RECORD *record, void *text);
int BERSetDisplayText(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *text);

}  // namespace

// UserNotice ::= SEQUENCE {
//   noticeRef    NoticeReference OPTIONAL,
//   explicitText DisplayText OPTIONAL }
// NoticeReference ::= SEQUENCE {
//   organization  DisplayText,
//   noticeNumbers SEQUENCE OF INTEGER }
const ASN_TEMPLATE USER_NOTICE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "UserNotice"},
    {ASN_TAG_SEQUENCE | ASN_OPTIONAL, BERGroupPresent, BERGroupChildren, 1, "noticeReference"},
    {ASN_ANY, BERGetDisplayText, BERSetDisplayText, 2, "organization"},
    DER_ARRAY_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 3, "noticeNumbers"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_ANY | ASN_OPTIONAL, BERGetDisplayText, BERSetDisplayText, 4, "DisplayText"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

const ASN_TEMPLATE NOTICE_NUMBER_TEMPLATE[] = {
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, "noticeNumber"},
};
// An array element is a bare UINT4, so the slot is bound to the element itself rather than to a
// field in it.
const DER_BINDING kNumberBindings[] = {DER_RECORD(1)};
const DER_CODEC NOTICE_NUMBER_CODEC = {
    DER_CODEC_OF(NOTICE_NUMBER_TEMPLATE, UINT4, kNumberBindings),
};

int BERGetDisplayText(ASN_DECODE_RECORD *record, void *value) {
  auto *text = static_cast<DISPLAY_TEXT *>(value);
  if (!text) return TK_NULL_ARGUMENT;
  // A text that already has data is refused, which also keeps its block from being lost.
  if (text->data) return TK_BAD_ENCODING;
  text->data = T_malloc(record->contents.len);
  if (!text->data) return TK_NO_MEMORY;
  if (record->contents.len) T_memcpy(text->data, record->contents.data, record->contents.len);
  text->len = record->contents.len;
  text->tag = record->identifier;
  // The check comes last, so a refused copy remains in the record for ReleaseNotice to free. An
  // empty string ends here with TK_BAD_STRING_CHARS.
  return VerifyStringTag(text);
}

// The template entry is ASN_ANY and names no tag, so the text's own tag is written. A text without
// data writes nothing.
int BERSetDisplayText(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *value) {
  const auto *text = static_cast<const DISPLAY_TEXT *>(value);
  if (!text->data) return 0;
  if (int rc = VerifyStringTag(text)) return rc;
  return cryptoC_ASN_AddElement(ctx, text->tag, text->data, text->len);
}

const DER_BINDING kNoticeBindings[] = {
    DER_GROUP(1, USER_NOTICE, noticeRefPresent),
    DER_FIELD(2, USER_NOTICE, organization),
    DER_ARRAY(3, USER_NOTICE, noticeNumbers, noticeCount, NOTICE_NUMBER_CODEC, 10),
    DER_FIELD_IF(4, USER_NOTICE, explicitText, explicitTextPresent, 1),
};

int CompleteNotice(void *record, ITEM *) {
  auto *n = static_cast<USER_NOTICE *>(record);
  n->explicitTextPresent = n->explicitText.data ? 1 : 0;
  // Numbers and reference must come together: a reference with 0 numbers fails, and so do numbers
  // without a reference.
  if (n->noticeRefPresent ? !n->noticeCount : n->noticeCount != 0) return TK_BAD_ENCODING;
  // As encoding needs one of the two parts, so does decoding.
  return n->noticeRefPresent || n->explicitTextPresent ? 0 : TK_BAD_ENCODING;
}

// A notice reference is written with its organization and at least one
// number, so that what is written can be read back.
int PrepareNotice(const void *record, ITEM *) {
  const auto *n = static_cast<const USER_NOTICE *>(record);
  if (!n->noticeRefPresent && !n->explicitTextPresent) return TK_BAD_ARGUMENT;
  if (n->noticeRefPresent) {
    // This also catches a missing organization, as VerifyStringTag refuses a text without data.
    if (int rc = VerifyStringTag(&n->organization)) return rc;
    if (!n->noticeCount || !n->noticeNumbers) return TK_BAD_ARGUMENT;
  }
  if (n->explicitTextPresent) return VerifyStringTag(&n->explicitText);
  return 0;
}

// The reset makes a second release harmless. It must follow the free, which needs both pointer and
// length.
void FreeText(DISPLAY_TEXT *text) {
  if (text->data) T_SafeFree(text->data, text->len);
  *text = DISPLAY_TEXT{};
}

void ReleaseNotice(void *record) {
  auto *n = static_cast<USER_NOTICE *>(record);
  FreeText(&n->organization);
  FreeText(&n->explicitText);
}

}  // namespace

int VerifyStringTag(const DISPLAY_TEXT *text) {
  if (!text || !text->data || !text->len) return TK_BAD_STRING_CHARS;
  STRING_CHECKER check = nullptr;
  // These are the universal tag numbers of the primitive string forms. A constructed UTF8String
  // has identifier 44 (12 + 32) and ends in TK_NO_STRING_TYPE.
  switch (text->tag) {
    case 12: check = T_IsUTF8String; break;
    case 22: check = T_IsIA5String; break;
    case 26: check = T_IsVisibleString; break;
    case 30: check = T_IsBMPString; break;
    default: return TK_NO_STRING_TYPE;
  }
  unsigned int count = 0;
  if (!check(&count, text->data, text->len)) return TK_BAD_STRING_CHARS;
  // The limit applies to the count the checker reports, not to text->len: 200 passes, 201 gives
  // TK_STRING_TOO_LONG.
  return count >= 1 && count <= 200 ? 0 : TK_STRING_TOO_LONG;
}

const DER_CODEC USER_NOTICE_CODEC = {
    DER_CODEC_OF(USER_NOTICE_TEMPLATE, USER_NOTICE, kNoticeBindings),
    .complete = CompleteNotice,
    .prepare = PrepareNotice,
    .release = ReleaseNotice,
};

DEFINE_DER_CODEC(UserNotice, FreeUserNotice, USER_NOTICE, USER_NOTICE_CODEC)
