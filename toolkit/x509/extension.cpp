// Extension objects: parts, the Extension DER and its decoding.
#include "common/tmem.h"
#include "platform/asn1/reader.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/berhandlers.h"
#include "toolkit/objects/sharedbytes.h"
#include "toolkit/x509/extlist.h"

namespace {

// What the decoder fills; the [0] handler needs the critical flag decoded
// before it.
struct ExtensionParts {
  ITEM oid;
  UINT2 critical;
  ITEM octets;
  ITEM message;
  int messageForm;
};

int Body(EXTENSION_BODY **body, ExtensionObject ext) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), ext, FinalizeExtensionObject);
}

// Replaces one data block of the object with a copy of the bytes, or a
// hold on them where they lie when they are large and shared (a value read
// from a certificate's extensions).
int ReplaceBlock(ITEM *field, const unsigned char *data, unsigned int len, MemoryObject owner) {
  POINTER copy = nullptr;
  int status = MemoryCopyOrShare(&copy, data, len, owner, nullptr);
  if (status) return status;
  POINTER old = field->data;
  MemoryLetGo(&old, owner);
  field->data = copy;
  field->len = len;
  return 0;
}

const unsigned char kFalse[] = {0x01, 0x01, 0x00};

}  // namespace

// Extension ::= SEQUENCE {                              (RFC 5280 4.1)
//   extnID     OBJECT IDENTIFIER,
//   critical   BOOLEAN DEFAULT FALSE,
//   extnValue  OCTET STRING }
// SET message extensions carry the value as [0] EXPLICIT instead.
const ASN_TEMPLATE EXTENSION_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "Extension"},
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, "extnID"},
    {ASN_TAG_BOOLEAN | ASN_OPTIONAL, BERGetBool, BERSetBoolDefaultFalse, 2, "critical"},
    {ASN_TAG_OCTET_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3,
     "extnValue"},
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, BERGetMsgExtensionContents, nullptr, 4, "msgExtnValue"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

void FinalizeExtensionObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_EXTENSION;
}

int CreateExtensionObject(ExtensionObject *handle) {
  return CreateMemoryObject(handle, nullptr, sizeof(EXTENSION_BODY), FinalizeExtensionObject);
}

int ResetExtensionObject(ExtensionObject ext) {
  EXTENSION_BODY *body;
  int status = Body(&body, ext);
  if (status) return status;
  ResetMemoryObject(ext);
  return 0;
}

int DestroyExtensionObject(ExtensionObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  EXTENSION_BODY *body;
  int status = Body(&body, *handle);
  if (status) return status;
  return DestroyMemoryObject(handle);
}

int SetExtensionParts(ExtensionObject ext, const ITEM *value, const ITEM *oid,
                      unsigned int critical) {
  EXTENSION_BODY *body;
  int status = Body(&body, ext);
  if (status) return status;
  if (!value || !value->data || value->len == 0) return TK_BAD_ENCODING;
  if (!oid || !oid->data || oid->len == 0) return TK_BAD_ARGUMENT;
  if ((status = ReplaceBlock(&body->value, value->data, value->len, ext)) ||
      (status = ReplaceBlock(&body->oid, oid->data, oid->len, ext)))
    return status;
  body->critical = critical ? 1 : 0;
  MemoryFree(&body->der.data, ext);
  body->der.len = 0;
  return 0;
}

int GetExtensionParts(ITEM *value, ITEM *oid, UINT4 *critical, ExtensionObject ext) {
  EXTENSION_BODY *body;
  int status = Body(&body, ext);
  if (status) return status;
  if (value) *value = body->value;
  if (oid) *oid = body->oid;
  if (critical) *critical = body->critical;
  return 0;
}

int GetExtensionDER(ITEM *der, ExtensionObject ext) {
  EXTENSION_BODY *body;
  int status = Body(&body, ext);
  if (status) return status;
  if (!der) return TK_NULL_ARGUMENT;
  if (!body->der.data) {
    ITEM wrapped = {nullptr, 0};
    if (body->messageForm) {
      status = T_BEREncodeAnyAlloc(&wrapped, body->value.data, body->value.len, 0xA0);
      if (status) return status;
    }
    void *slots[5] = {nullptr, &body->oid, &body->critical,
                      body->messageForm ? nullptr : &body->value,
                      body->messageForm ? &wrapped : nullptr};
    ITEM out = {nullptr, 0};
    status = T_BEREncodeAlloc(&out, EXTENSION_TEMPLATE, slots);
    T_free(wrapped.data);
    if (status) return status;
    POINTER block = out.data;
    if ((status = MemoryAdoptData(&block, out.len, ext))) return status;
    body->der.data = block;
    body->der.len = out.len;
  }
  *der = body->der;
  return 0;
}

// The [0] form: its contents (the value's own encoding) are the value. A
// critical extension in this form is refused.
int BERGetMsgExtensionContents(ASN_DECODE_RECORD *record, void *state) {
  auto *parts = static_cast<ExtensionParts *>(state);
  if (parts->critical) return TK_CRITICAL_MESSAGE_EXTENSION;
  parts->message = record->contents;
  parts->messageForm = 1;
  return 0;
}

namespace {

ITEM ContentsItem(const asn1::Reader &element, const ASN_HEADER &h) {
  const asn1::Reader c = asn1::ContentsOf(element, h);
  return ITEM{const_cast<unsigned char *>(c.data()), static_cast<unsigned int>(c.size())};
}

// The shape nearly every extension has, read straight through the bounded
// reader: SEQUENCE { OID, [BOOLEAN TRUE,] primitive OCTET STRING } and
// nothing after it. False for anything else (the template then reads it,
// with its own verdict); true only where the template would answer the
// same parts.
bool ReadUsualExtension(ExtensionParts *parts, const ITEM &der, asn1::Form form) {
  asn1::Reader in(der.data, der.len), whole, oid, next;
  ASN_HEADER h;
  if (asn1::ReadElement(&in, &whole, &h, 0, form) || !in.empty() || h.identifier != 0x30 ||
      h.indefinite)
    return false;
  asn1::Reader body = asn1::ContentsOf(whole, h);
  if (asn1::ReadElement(&body, &oid, &h, 1, form) || h.identifier != 0x06) return false;
  parts->oid = ContentsItem(oid, h);
  if (asn1::ReadElement(&body, &next, &h, 1, form)) return false;
  if (h.identifier == 0x01) {
    const ITEM flag = ContentsItem(next, h);
    if (flag.len != 1 || flag.data[0] != 0xFF) return false;
    parts->critical = 255;  // as BERGetBool gives it
    if (asn1::ReadElement(&body, &next, &h, 1, form)) return false;
  }
  if (h.identifier != 0x04 || !body.empty()) return false;
  parts->octets = ContentsItem(next, h);
  return true;
}

}  // namespace

int DecodeExtensionParts(ITEM *value, ITEM *oid, UINT2 *critical, int *messageForm,
                         const ITEM *der) {
  if (!value || !oid || !critical || !messageForm || !der || !der->data) return TK_NULL_ARGUMENT;
  ExtensionParts parts = {};
  if (ReadUsualExtension(&parts, *der, asn1::Form::kBer)) {
    *value = parts.octets;
    *oid = parts.oid;
    *critical = parts.critical;
    *messageForm = 0;
    return 0;
  }
  parts = {};
  void *slots[5] = {nullptr, &parts.oid, &parts.critical, &parts.octets, &parts};
  if (int status = T_BERDecode(nullptr, EXTENSION_TEMPLATE, slots, der->data, der->len))
    return status;
  // extnValue and the [0] form exclude each other, and one of them is required.
  bool octets = parts.octets.data != nullptr;
  if (octets == (parts.messageForm != 0)) return TK_BAD_ENCODING;
  *value = octets ? parts.octets : parts.message;
  *oid = parts.oid;
  *critical = parts.critical;
  *messageForm = parts.messageForm ? 1 : 0;
  return 0;
}

bool ReadUsualExtensionDER(ITEM *value, ITEM *oid, UINT2 *critical, const ITEM *der) {
  ExtensionParts parts = {};
  if (!der || !der->data || !ReadUsualExtension(&parts, *der, asn1::Form::kDer)) return false;
  *value = parts.octets;
  *oid = parts.oid;
  *critical = parts.critical;
  return true;
}

int SetExtensionBER(ExtensionObject ext, const ITEM *ber) {
  EXTENSION_BODY *body;
  int status = Body(&body, ext);
  if (status) return status;
  if (!ber || !ber->data) return TK_NULL_ARGUMENT;
  ResetMemoryObject(ext);

  ITEM defaultCritical = {const_cast<unsigned char *>(kFalse), sizeof(kFalse)};
  void *recodeSlots[5] = {nullptr, nullptr, &defaultCritical, nullptr, nullptr};
  ITEM der = {nullptr, 0};
  if ((status = T_BERRecodeAlloc(&der, EXTENSION_TEMPLATE, recodeSlots, ber->data, ber->len)))
    return status;
  POINTER block = der.data;
  if ((status = MemoryAdoptData(&block, der.len, ext))) return status;

  ITEM value, oid, held = {block, der.len};
  UINT2 critical = 0;
  int messageForm = 0;
  if ((status = DecodeExtensionParts(&value, &oid, &critical, &messageForm, &held))) return status;
  if ((status = SetExtensionParts(ext, &value, &oid, critical))) return status;
  body->messageForm = static_cast<UINT4>(messageForm);
  body->der.data = block;
  body->der.len = der.len;
  return 0;
}
