// PKCS#7 content types, ContentInfo wrapping and unwrapping over memory, and
// the contentType attribute.
#include "toolkit/messages/pkcshead.h"

#include <new>

#include "common/tmem.h"
#include "platform/asn1/derwrite.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/templateglue.h"

namespace {

// These are OID contents without tag 06 and length; the five differ in their last byte alone. The
// lookups compare the bytes directly, and the encoders add tag and length.
const unsigned char OID_DATA[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const unsigned char OID_SIGNED[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const unsigned char OID_ENVELOPED[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
const unsigned char OID_SIGNED_ENVELOPED[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                               0x0D, 0x01, 0x07, 0x04};
const unsigned char OID_DIGESTED[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x05};

// SEQUENCE { contentType OID, [0] EXPLICIT content OPTIONAL }, content whole.
const ASN_TEMPLATE SIMPLE_CONTENT_INFO_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "ContentInfo"},
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, "contentType"},
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, nullptr, 0, "[0]"},
    {ASN_ANY, nullptr, nullptr, 2, "content"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Puts a and then b into one new block, which the caller owns. out must be neither a nor b, since
// its length is overwritten before they are read.
int Join(ITEM *out, const ITEM &a, const ITEM &b) {
  out->len = a.len + b.len;
  out->data = static_cast<unsigned char *>(T_malloc(out->len));
  if (!out->data) return TK_NO_MEMORY;
  if (a.len) T_memcpy(out->data, a.data, a.len);
  if (b.len) T_memcpy(out->data + a.len, b.data, b.len);
  return 0;
}

}  // namespace

// IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber INTEGER },
// issuer whole in slot 2, serial in slot 3.
#define ISSUER_AND_SERIAL_ENTRIES                                                                \
  {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "issuerAndSerialNumber"},                              \
  {ASN_ANY, nullptr, nullptr, 2, "issuer"},                                                      \
  {ASN_TAG_INTEGER, T_BERGetSerialNumber, cryptoC_ASN_SetNonNegativeInteger, 3, "serialNumber"}, \
  {ASN_END, nullptr, nullptr, 0, nullptr}

// SignerInfo ::= SEQUENCE { version, issuerAndSerialNumber, digestAlgorithm,
//   [0] IMPLICIT authenticatedAttributes OPTIONAL, digestEncryptionAlgorithm,
//   encryptedDigest, [1] IMPLICIT unauthenticatedAttributes OPTIONAL }.
// The attribute slots hold complete encodings (tagged [0] and [1]).
const ASN_TEMPLATE SIGNER_INFO_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "SignerInfo"},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, "version"},
    ISSUER_AND_SERIAL_ENTRIES,
    {ASN_ANY, nullptr, nullptr, 4, "digestAlgorithm"},
    {ASN_IMPLICIT_OF(0) | ASN_OPTIONAL, nullptr, nullptr, 5, "authenticatedAttributes"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_ANY, nullptr, nullptr, 6, "digestEncryptionAlgorithm"},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 7, "encryptedDigest"},
    {ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, nullptr, nullptr, 8, "unauthenticatedAttributes"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Takes the issuer and serial entries, and with them slots 2 and 3, from the same macro as
// SIGNER_INFO_TEMPLATE, so the entries around them must not reuse those numbers. A slot array for
// it needs 6 entries, 0 to 5.
const ASN_TEMPLATE RECIPIENT_INFO_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "RecipientInfo"},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, "version"},
    ISSUER_AND_SERIAL_ENTRIES,
    {ASN_ANY, nullptr, nullptr, 4, "keyEncryptionAlgorithm"},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 5, "encryptedKey"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Has no row in PKCS_CONTENT_TYPES: GetContentTypeFromOID reports it by return code instead of a
// type code.
const unsigned char NETSCAPE_CERT_SEQ[9] = {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x02, 0x05};

// The row with code 0 ends the table and stops both lookups, so no content type may have the code
// 0, and a caller's own table must end the same way.
const PKCS_CONTENT_TYPE PKCS_CONTENT_TYPES[] = {
    {PKCS_DATA, OID_DATA, sizeof OID_DATA},
    {PKCS_SIGNED_DATA, OID_SIGNED, sizeof OID_SIGNED},
    {PKCS_ENVELOPED_DATA, OID_ENVELOPED, sizeof OID_ENVELOPED},
    {PKCS_SIGNED_AND_ENVELOPED_DATA, OID_SIGNED_ENVELOPED, sizeof OID_SIGNED_ENVELOPED},
    {PKCS_DIGESTED_DATA, OID_DIGESTED, sizeof OID_DIGESTED},
    {0, nullptr, 0},
};

// A null table means the standard one. The Netscape OID is tried after either table and gives
// TK_NETSCAPE_SEQUENCE, so a caller can tell that format from an unknown OID; *code is left
// untouched in both cases.
int GetContentTypeFromOID(int *code, const ITEM *oid, const PKCS_CONTENT_TYPE *table) {
  if (!code || !oid) return TK_NULL_ARGUMENT;
  for (const PKCS_CONTENT_TYPE *r = table ? table : PKCS_CONTENT_TYPES; r->code; ++r) {
    if (SameBytes({r->oid, r->oidLen}, *oid)) {
      *code = r->code;
      return 0;
    }
  }
  if (SameBytes(*oid, {NETSCAPE_CERT_SEQ, sizeof NETSCAPE_CERT_SEQ})) {
    return TK_NETSCAPE_SEQUENCE;
  }
  return TK_BAD_ENCODING;
}

// The row handed back lies in the table itself, so it must not be freed and lasts only as long as
// the table.
int FindContentTypeEntry(const PKCS_CONTENT_TYPE **row, int code, const PKCS_CONTENT_TYPE *table) {
  if (!row) return TK_NULL_ARGUMENT;
  for (const PKCS_CONTENT_TYPE *r = table ? table : PKCS_CONTENT_TYPES; r->code; ++r) {
    if (r->code == code) {
      *row = r;
      return 0;
    }
  }
  return TK_BAD_ARGUMENT;
}

// Writes all that stands before the content, from the inside out because each outer length counts
// the headers within it. For data of 5 bytes the inner header is 04 05, the explicit one A0 07,
// the OID element takes 11 bytes, and the outer header is 30 14, as 11 + 2 + 7 is 20. The head is
// 17 bytes and the whole message 22.
int PrepareContentInfoHead(unsigned char *head, unsigned int *headLen, int code,
                           unsigned int contentLen) {
  if (!head || !headLen) return TK_NULL_ARGUMENT;
  const PKCS_CONTENT_TYPE *row = nullptr;
  if (int s = FindContentTypeEntry(&row, code, nullptr)) return s;
  try {
    asn1::Bytes inner{static_cast<uint8_t>(code == PKCS_DATA ? 0x04 : 0x30)};
    asn1::AppendLength(&inner, contentLen);
    const size_t innerLen = inner.size() + contentLen;
    asn1::Bytes explicitHead{0xA0};
    asn1::AppendLength(&explicitHead, innerLen);
    asn1::Bytes oid;
    asn1::AppendElement(&oid, 0x06, row->oid, row->oidLen);
    asn1::Bytes all{0x30};
    asn1::AppendLength(&all, oid.size() + explicitHead.size() + innerLen);
    for (const asn1::Bytes *part : {&oid, &explicitHead, &inner})
      all.insert(all.end(), part->begin(), part->end());
    // Guards the caller's fixed buffer and also the sum of head and content, which
    // PrepareContentInfoFromContentAndTypeAlloc uses as an allocation size without checking it
    // again.
    if (all.size() > PKCS_CONTENT_INFO_HEAD_MAX || contentLen > 0xFFFFFFFFu - all.size())
      return TK_BAD_ARGUMENT;
    T_memcpy(head, all.data(), static_cast<unsigned int>(all.size()));
    *headLen = static_cast<unsigned int>(all.size());
    return 0;
  } catch (const std::bad_alloc &) {
    // The byte strings above can throw when memory runs out; callers expect a return code, so the
    // exception ends here.
    return TK_NO_MEMORY;
  }
}

// The content, which may be as large as a whole answer, is copied once,
// behind the head.
int PrepareContentInfoFromContentAndTypeAlloc(ITEM *out, int code, const ITEM *content) {
  // A null content is taken as an empty one, which for data gives 04 00 inside. out is cleared
  // before content is read, so the two must be different ITEMs.
  if (!out) return TK_NULL_ARGUMENT;
  *out = {};
  const ITEM none = {};
  const ITEM &c = content ? *content : none;
  if (!c.data && c.len) return TK_BAD_ARGUMENT;
  unsigned char head[PKCS_CONTENT_INFO_HEAD_MAX];
  unsigned int headLen = 0;
  if (int s = PrepareContentInfoHead(head, &headLen, code, c.len)) return s;
  out->data = static_cast<unsigned char *>(T_malloc(headLen + c.len));
  if (!out->data) return TK_NO_MEMORY;
  out->len = headLen + c.len;
  T_memcpy(out->data, head, headLen);
  if (c.len) T_memcpy(out->data + headLen, c.data, c.len);
  return 0;
}

// Writes the tag, 80, the contents and two closing zero octets, so 3 bytes of contents give 7. The
// tag must be a constructed one, like 0x30 and 0xA0, because BER allows the indefinite length only
// there.
int EncodeIndefiniteLen(ITEM *out, unsigned int tag, const ITEM *contents) {
  if (!out || !contents || (!contents->data && contents->len)) return TK_NULL_ARGUMENT;
  if (contents->len > 0xFFFFFFFFu - 4) return TK_BAD_ARGUMENT;
  out->len = contents->len + 4;
  out->data = static_cast<unsigned char *>(T_malloc(out->len));
  if (!out->data) return TK_NO_MEMORY;
  out->data[0] = static_cast<unsigned char>(tag);
  out->data[1] = 0x80;
  if (contents->len) T_memcpy(out->data + 2, contents->data, contents->len);
  out->data[out->len - 2] = 0;
  out->data[out->len - 1] = 0;
  return 0;
}

int PrepareIndefContentInfoFromContentAndTypeAlloc(ITEM *out, int code, const ITEM *content,
                                                   const PKCS_CONTENT_TYPE *table) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = {};
  const PKCS_CONTENT_TYPE *row = nullptr;
  if (int s = FindContentTypeEntry(&row, code, table)) return s;
  // Only signedData is written with indefinite lengths; other types get the definite form.
  if (code != PKCS_SIGNED_DATA) return PrepareContentInfoFromContentAndTypeAlloc(out, code, content);
  const ITEM none = {};
  WipedBlock inner, wrapped, oid, both;
  // Each step wraps the last: with 100 bytes of content the SEQUENCE takes 104, the [0] around it
  // 108, the 11-byte OID element in front makes 119, and the outer SEQUENCE 123. The blocks in
  // between are released on return; only out goes to the caller.
  if (int s = EncodeIndefiniteLen(&inner.item, 0x30, content ? content : &none)) return s;
  if (int s = EncodeIndefiniteLen(&wrapped.item, 0xA0, &inner.item)) return s;
  if (int s = T_BEREncodeAnyAlloc(&oid.item, row->oid, row->oidLen, 0x06)) return s;
  if (int s = Join(&both.item, oid.item, wrapped.item)) return s;
  return EncodeIndefiniteLen(out, 0x30, &both.item);
}

// Gives the content as a whole element, tag and length included, which CheckAndGetInnerContent
// then opens. The [0] is optional, so a ContentInfo with a type alone succeeds with an empty
// content, and callers must test its data pointer.
int GetContentAndTypeFromContentInfo(ITEM *content, int *code, const ITEM *contentInfo) {
  if (!content || !code || !contentInfo || !contentInfo->data) return TK_NULL_ARGUMENT;
  ITEM oid = {}, element = {};
  void *slots[3] = {nullptr, &oid, &element};
  if (int s = T_BERDecode(nullptr, SIMPLE_CONTENT_INFO_TEMPLATE, slots, contentInfo->data,
                          contentInfo->len)) {
    return s;
  }
  if (int s = GetContentTypeFromOID(code, &oid, nullptr)) return s;
  *content = element;
  return 0;
}

// The output starts as the whole input. A ContentInfo gives its content's
// contents (an OCTET STRING for data, a SEQUENCE otherwise; for signedData
// the SEQUENCE may have an indefinite length); input that is no ContentInfo
// is taken as it stands for data (and type 6), or when no type is asked.
int CheckAndGetInnerContent(ITEM *out, const ITEM *input, int code, int requireType) {
  if (!out || !input) return TK_NULL_ARGUMENT;
  *out = *input;
  ITEM element = {};
  int found = 0;
  int s = GetContentAndTypeFromContentInfo(&element, &found, input);
  if (s) {
    // Failing to decode is no error where plain bytes are acceptable: text passed as data comes
    // back unchanged with 0, while the same bytes asked for as signedData return the decoding
    // error. out then holds the input's own pointer and must not be freed separately.
    if ((!requireType && code == 0) || code == PKCS_DATA || code == 6) return 0;
    return s;
  }
  if (requireType && found != code) return TK_OTHER_CONTENT_TYPE;
  if (!element.data) return TK_BAD_ARGUMENT;
  if (code == PKCS_SIGNED_DATA) {
    // Uses a reader that also accepts an indefinite length, the form
    // PrepareIndefContentInfoFromContentAndTypeAlloc writes. A tag other than 30 is refused, and
    // only the contents are passed on.
    unsigned int total = 0, identifier = 0, extra = 0;
    ITEM contents = {};
    if (BERDecodeTypeAndIndefinite(&total, &identifier, &extra, &contents, element.data,
                                   element.len) ||
        identifier != 0x30) {
      return TK_BAD_ARGUMENT;
    }
    *out = contents;
    return 0;
  }
  const unsigned int tag = (code == PKCS_DATA || code == 6) ? 0x04 : 0x30;
  return T_BERDecodeAny(out, tag, &element) ? TK_BAD_ARGUMENT : 0;
}

namespace {

// Checks the OID during decoding, so input of another type makes the whole decode fail. The slot
// value is not read.
int CheckSignedDataType(ASN_DECODE_RECORD *record, void *) {
  int code = 0;
  if (GetContentTypeFromOID(&code, &record->contents, nullptr) || code != PKCS_SIGNED_DATA)
    return TK_NOT_SIGNED_DATA;
  return 0;
}

// Hands over the whole element with tag and length, and returns the sink's own result to the
// decoder. A value in slot 2 must therefore be a SIGNED_DATA_CERT_SINK.
int DeliverCertificate(ASN_DECODE_RECORD *record, void *slotValue) {
  auto *sink = static_cast<SIGNED_DATA_CERT_SINK *>(slotValue);
  return sink->add(sink->ctx, &record->element);
}

}  // namespace

// ContentInfo ::= SEQUENCE {
//   contentType ContentType,             -- signedData
//   content [0] EXPLICIT SignedData }
// SignedData ::= SEQUENCE {
//   version Version,
//   digestAlgorithms SET OF DigestAlgorithmIdentifier,
//   contentInfo ContentInfo,
//   certificates [0] IMPLICIT SET OF Certificate OPTIONAL,
//   crls [1] IMPLICIT SET OF CertificateRevocationList OPTIONAL,
//   signerInfos SET OF SignerInfo }
const ASN_TEMPLATE SIGNED_DATA_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "ContentInfo"},
    {ASN_TAG_OID, CheckSignedDataType, nullptr, 1, "contentType"},
    {ASN_EXPLICIT(0), nullptr, nullptr, 0, "[0]"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "SignedData"},
    {ASN_TAG_INTEGER, nullptr, nullptr, 0, "version"},
    {ASN_TAG_SET | ASN_OF, nullptr, nullptr, 0, "digestAlgorithms"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "contentInfo"},
    {ASN_TAG_OID, nullptr, nullptr, 0, "contentType"},
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, nullptr, 0, "content"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT_OF(0) | ASN_OPTIONAL, nullptr, nullptr, 0, "certificates"},
    {ASN_ANY, DeliverCertificate, nullptr, 2, "certificate"},
    {ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, nullptr, nullptr, 0, "crls"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SET | ASN_OF, nullptr, nullptr, 3, "signerInfos"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Works in two passes: SIGNED_DATA_TEMPLATE finds the signerInfos SET as a whole, then
// SIGNER_INFO_TEMPLATE reads the member at its start, so with several signers the first in the SET
// counts. issuer and serial are written only after both passes succeed.
int GetPKCS7SignerInfo(ITEM *issuer, ITEM *serial, const ITEM *signedData) {
  if (!issuer || !serial || !signedData || !signedData->data || !signedData->len)
    return TK_NULL_ARGUMENT;
  ITEM signers = {};
  // CheckSignedDataType ignores this value; it only fills slot 1. Slot 2 is null because the
  // certificates are not wanted here.
  int checkType = 1;
  void *slots[4] = {nullptr, &checkType, nullptr, &signers};
  if (T_BERDecode(nullptr, SIGNED_DATA_TEMPLATE, slots, signedData->data, signedData->len))
    return TK_NOT_SIGNED_DATA;
  ITEM members = {};
  // An empty SET, as in a certificates-only message, has no signer to name and gives the same
  // error as input that is no signedData.
  if (T_BERDecodeAny(&members, 0x31, &signers) || !members.len) return TK_NOT_SIGNED_DATA;
  ITEM signerIssuer = {}, signerSerial = {};
  // The template's slots run to 8, hence nine entries; those after the serial stay null because
  // their values are not needed.
  void *signerSlots[9] = {nullptr, nullptr, &signerIssuer, &signerSerial};
  unsigned int used = 0;
  if (T_BERDecode(&used, SIGNER_INFO_TEMPLATE, signerSlots, members.data, members.len))
    return TK_NOT_SIGNED_DATA;
  *issuer = signerIssuer;
  *serial = signerSerial;
  return 0;
}

int GetContentTypeAttribute(int *code, AttributesObject attributes, ERROR_CTX *errorCtx) {
  if (!code) return TK_NULL_ARGUMENT;
  unsigned char *value = nullptr;
  unsigned int len = 0;
  if (int s = GetAttributeValueDER(&value, &len, attributes, AT_CONTENT_TYPE,
                                   sizeof AT_CONTENT_TYPE, 0, errorCtx)) {
    return PromoteError("getting content type attribute", s, TK_BAD_ENCODING, errorCtx);
  }
  const ITEM element = {value, len};
  ITEM oid = {};
  // The attribute's value is itself an encoded element, so the OID is taken out of its 06 header
  // before the lookup.
  if (T_BERDecodeAny(&oid, 0x06, &element)) return TK_BAD_ENCODING;
  return GetContentTypeFromOID(code, &oid, nullptr);
}

// Replaces any earlier values, so that the attribute ends up with a single one. The OID is looked
// up and encoded before the deletion, so an unknown code or a failed encoding leaves the
// attributes as they were.
int SetContentTypeAttribute(AttributesObject attributes, int code, ERROR_CTX *errorCtx) {
  const PKCS_CONTENT_TYPE *row = nullptr;
  if (int s = FindContentTypeEntry(&row, code, nullptr)) return s;
  WipedBlock oid;
  if (int s = T_BEREncodeAnyAlloc(&oid.item, row->oid, row->oidLen, 0x06)) return s;
  unsigned int count = 0;
  if (!GetAttributeValueCount(&count, attributes, AT_CONTENT_TYPE, sizeof AT_CONTENT_TYPE,
                              errorCtx) &&
      count) {
    if (int s = DeleteAttributeType(attributes, AT_CONTENT_TYPE, sizeof AT_CONTENT_TYPE, errorCtx))
      return s;
  }
  return AddAttributeValueBER(attributes, AT_CONTENT_TYPE, sizeof AT_CONTENT_TYPE, oid.item.data,
                              oid.item.len, errorCtx);
}
