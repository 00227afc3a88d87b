// The SET message header and the message choice of the message wrapper.
#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/set/setelems.h"

// MessageHeader ::= SEQUENCE {
//   version INTEGER, revision INTEGER OPTIONAL, date GeneralizedTime,
//   messageIDs [0] IMPLICIT SEQUENCE {
//     lid-C [0] IMPLICIT OCTET STRING OPTIONAL, lid-M [1] IMPLICIT ... OPTIONAL,
//     xID [2] IMPLICIT OCTET STRING OPTIONAL } OPTIONAL,
//   rrpid [1] IMPLICIT OCTET STRING OPTIONAL, swIdent VisibleString }
const ASN_TEMPLATE MESSAGE_HEADER_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "MessageHeader"},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, "version"},
    {ASN_TAG_INTEGER | ASN_OPTIONAL, cryptoC_ASN_GetUINT2, BERSetUINT2IfSet, 2, "revision"},
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, 3, "date"},
    {ASN_IMPLICIT_LIST(0) | ASN_OPTIONAL, nullptr, nullptr, 0, "messageIDs"},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 4, "lid-C"},
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 5, "lid-M"},
    {ASN_IMPLICIT(2) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 6, "xID"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 7, "rrpid"},
    {ASN_TAG_VISIBLE_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 8, "swIdent"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

int ValidateMessageHead(const MESSAGE_HEADER *h) {
  if (!h) return TK_BAD_ARGUMENT;
  if (h->version != 1 && h->revision != 0) return TK_BAD_MESSAGE_VERSION;
  if (h->rrpid.data && h->rrpid.len != 20) return TK_BAD_RRPID;
  if (h->swIdent.len > 256) return TK_BAD_MESSAGE_VERSION;
  if ((h->lidC.data && !ItemLenIn(h->lidC, 1, 20)) || (h->lidM.data && !ItemLenIn(h->lidM, 1, 20)) ||
      (h->xID.data && h->xID.len != 20))
    return TK_BAD_LID;
  return 0;
}

namespace {

const DER_BINDING kHeaderBindings[] = {
    DER_FIELD(1, MESSAGE_HEADER, version), DER_FIELD(2, MESSAGE_HEADER, revision),
    DER_FIELD(3, MESSAGE_HEADER, date),    DER_FIELD(4, MESSAGE_HEADER, lidC),
    DER_FIELD(5, MESSAGE_HEADER, lidM),    DER_FIELD(6, MESSAGE_HEADER, xID),
    DER_FIELD(7, MESSAGE_HEADER, rrpid),   DER_FIELD(8, MESSAGE_HEADER, swIdent),
};


bool IsMessageType(UINT4 type) {
  return (type >= 22 && type <= 32) || type == ERROR_MESSAGE_EXTENDED_TYPE;
}

}  // namespace

const DER_CODEC MESSAGE_HEADER_CODEC = {
    DER_CODEC_OF(MESSAGE_HEADER_TEMPLATE, MESSAGE_HEADER, kHeaderBindings),
    DER_CHECKED_BY(MESSAGE_HEADER, ValidateMessageHead),
};

int DecodeMessageHeader(MESSAGE_HEADER *header, const ITEM *der) {
  if (!header) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(header), 0, sizeof *header);
  return DERDecodeInPlace(&MESSAGE_HEADER_CODEC, header, der, 0);
}

int EncodeMessageHeaderAlloc(ITEM *out, const MESSAGE_HEADER *header) {
  return DEREncodeAlloc(&MESSAGE_HEADER_CODEC, out, header);
}

// The message's type from its identifier: a context-specific constructed
// tag, in the low form (numbers up to 30), with one subsequent octet (31 and
// 32), or the two octets 87 67 (999). The class and constructed bit are
// required so that a decoded message encodes back as it came.
int BERGetMessageAlloc(ASN_DECODE_RECORD *record, void *message) {
  auto *m = static_cast<MESSAGE_CHOICE *>(message);
  ASN_HEADER h;
  if (cryptoC_ASN_ReadHeader(&h, record->element.data, record->element.len))
    return TK_BAD_ENCODING;
  if ((h.identifier & 0xE0) != 0xA0) return TK_BAD_MESSAGE_TYPE;
  UINT4 type = 0;
  if (h.idLen == 1) {
    type = h.tagNumber;
  } else if (h.idLen == 2 && h.tagNumber >= 31) {
    type = h.tagNumber;
  } else if (h.idLen == 3 && h.tagNumber == ERROR_MESSAGE_EXTENDED_TYPE) {
    type = ERROR_MESSAGE_EXTENDED_TYPE;
  } else {
    return TK_BAD_MESSAGE_TYPE;
  }
  if (!IsMessageType(type)) return TK_BAD_MESSAGE_TYPE;
  if (m->contents) return TK_BAD_ENCODING;
  m->contents = T_malloc(record->contents.len);
  if (!m->contents) return TK_NO_MEMORY;
  if (record->contents.len) T_memcpy(m->contents, record->contents.data, record->contents.len);
  m->len = record->contents.len;
  m->type = type;
  return 0;
}

int BERSetMessage(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *message) {
  const auto *m = static_cast<const MESSAGE_CHOICE *>(message);
  if (m->len && !m->contents) return TK_BAD_ARGUMENT;
  if (m->type >= 22 && m->type <= 30)
    return cryptoC_ASN_AddElement(ctx, 0xA0 | m->type, m->contents, m->len);
  unsigned char number[2];
  unsigned int numberLen = 0;
  if (m->type == CERT_INQ_REQ_EXTENDED_TAG) {
    number[numberLen++] = CERT_INQ_REQ_EXTENDED_TAG;
  } else if (m->type == ERROR_MESSAGE_EXTENDED_TYPE) {
    number[numberLen++] = 0x87;
    number[numberLen++] = 0x67;
  } else {
    return TK_BAD_MESSAGE_TYPE;
  }
  // The engine writes one-octet identifiers: take its length octets and put
  // the high-tag-number identifier in front of them.
  ITEM lowForm{};
  if (int rc = T_BEREncodeAnyAlloc(&lowForm, m->contents, m->len, 0xA0)) return rc;
  const unsigned int total = 1 + numberLen + lowForm.len - 1;
  POINTER element = T_malloc(total);
  int rc = TK_NO_MEMORY;
  if (element) {
    element[0] = 0xBF;
    T_memcpy(element + 1, number, numberLen);
    T_memcpy(element + 1 + numberLen, lowForm.data + 1, lowForm.len - 1);
    rc = cryptoC_ASN_AddElement(ctx, ASN_ANY, element, total);
    T_SafeFree(element, total);
  }
  T_SafeFree(lowForm.data, lowForm.len);
  return rc;
}
