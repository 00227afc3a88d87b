// SET strings: VisibleString or BMPString, the one string type SET messages
// carry free text in.
#include "common/tmem.h"
#include "toolkit/names/strtype.h"
#include "toolkit/set/setelems.h"

UINT4 SETStringChars(const SET_STRING *s) {
  if (!s || !s->data) return 0;
  return s->tag == SET_BMP_STRING ? s->len / 2 : s->len;
}

int ValidateSETString(UINT4 tag, const SET_STRING *s) {
  if (!s || !s->data) return TK_BAD_ENCODING;
  int ok = 0;
  if (tag == SET_VISIBLE_STRING) {
    ok = T_IsVisibleString(nullptr, s->data, s->len);
  } else if (tag == SET_BMP_STRING) {
    ok = (s->len % 2 == 0) && T_IsBMPString(nullptr, s->data, s->len);
  }
  return ok ? 0 : TK_BAD_ENCODING;
}

int CopySETString(SET_STRING *out, const SET_STRING *in) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = SET_STRING{};
  if (!in || !in->data) return 0;
  // An empty string is present: it keeps a (one-byte) block.
  out->data = T_malloc(in->len);
  if (!out->data) return TK_NO_MEMORY;
  T_memcpy(out->data, in->data, in->len);
  out->len = in->len;
  out->tag = in->tag;
  return 0;
}

int BERGetSETString(ASN_DECODE_RECORD *record, void *string) {
  // The constructed (segmented) forms carry no value to point at; of the two
  // OPTIONAL alternatives only one may be there.
  const unsigned int id = record->identifier;
  if (id != SET_VISIBLE_STRING && id != SET_BMP_STRING) return TK_BAD_ENCODING;
  if (static_cast<SET_STRING *>(string)->data) return TK_BAD_ENCODING;
  SET_STRING s = {record->contents.len ? record->contents.data : record->element.data,
                  record->contents.len, id};
  if (int rc = ValidateSETString(id, &s)) return rc;
  *static_cast<SET_STRING *>(string) = s;
  return 0;
}

int BERSetSETString(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *string) {
  const auto *s = static_cast<const SET_STRING *>(string);
  if (!s->data) return 0;
  if (s->tag != SET_VISIBLE_STRING && s->tag != SET_BMP_STRING) return TK_BAD_ARGUMENT;
  // Of the two OPTIONAL entries only the one of the string's own tag writes.
  if (tag != ASN_ANY && (tag & 0xFF) != s->tag) return 0;
  if (int rc = ValidateSETString(s->tag, s)) return rc;
  return cryptoC_ASN_AddElement(ctx, s->tag, s->data, s->len);
}

// SETString ::= CHOICE { VisibleString, BMPString }
const ASN_TEMPLATE SET_STRING_TEMPLATE[] = {
    SET_STRING_ENTRY(1, "SETString"),
};

namespace {
const DER_BINDING kSetStringBindings[] = {DER_RECORD(1)};
}  // namespace

const DER_CODEC SET_STRING_CODEC = {
    DER_CODEC_OF(SET_STRING_TEMPLATE, SET_STRING, kSetStringBindings),
};

DEFINE_DER_CODEC(SETString, FreeSETString, SET_STRING, SET_STRING_CODEC)
