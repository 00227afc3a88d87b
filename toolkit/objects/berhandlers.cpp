// Shared element handlers and small codecs.
#include "toolkit/objects/berhandlers.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// The BER constructed form of a primitive string carries segments, which
// these handlers cannot read as a value.
bool Segmented(const ASN_DECODE_RECORD *record) {
  // Bit 0x20 of an identifier marks the constructed form. An OCTET STRING arriving as 0x24 where
  // the template says 0x04 is therefore reported as segmented.
  return (record->identifier & 0x20) &&
         cryptoC_ASN_EntryKind(record->tagWord) == ASN_KIND_PRIMITIVE &&
         !(record->tagWord & 0x20);
}

// Stores the pointer and length, not the bytes, so the data behind the item must outlive the list.
int AppendItem(ITEM_LIST *list, const ITEM &item) {
  POINTER grown = T_realloc(reinterpret_cast<POINTER>(list->items),
                            (list->count + 1) * sizeof(ITEM));
  // The list still owns its old array here, so the caller can free it as usual.
  if (!grown) return TK_NO_MEMORY;
  list->items = reinterpret_cast<ITEM *>(grown);
  list->items[list->count++] = item;
  return 0;
}

// The same five tags as in VALID_DIRECTORY_STRING_TABLE; keep the two in step.
bool IsDirectoryStringTag(int tag) {
  return tag == 12 || tag == 19 || tag == 20 || tag == 28 || tag == 30;
}

// Encodes through a template whose outer element is a SEQUENCE and adds its
// contents under `tag`.
int AddContentsUnderTag(ASN_ENCODE_CTX *ctx, unsigned int tag, const ASN_TEMPLATE *t,
                        void **slots) {
  // Used for implicit tagging, where the given tag replaces the SEQUENCE header. An encoding of 30
  // 03 06 01 2A is added as the contents 06 01 2A under the new tag.
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, t, slots)) return rc;
  ITEM contents{};
  int rc = T_BERDecodeAny(&contents, T_BERIdentifier(&der), &der);
  if (!rc) rc = cryptoC_ASN_AddElement(ctx, tag, contents.data, contents.len);
  // Only der is freed, and only after the contents have been added, because contents is not
  // treated as a block of its own.
  T_free(der.data);
  return rc;
}

// Unlike AddContentsUnderTag this keeps the outer header. The callers pass ASN_ANY, because the
// encoding already carries its own identifier.
int AddWholeEncoding(ASN_ENCODE_CTX *ctx, unsigned int tag, const ASN_TEMPLATE *t, void **slots) {
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, t, slots)) return rc;
  int rc = cryptoC_ASN_AddElement(ctx, tag, der.data, der.len);
  T_free(der.data);
  return rc;
}

int DecodeList(const ASN_TEMPLATE *t, const ITEM &element, ITEM_LIST *list) {
  // Slot 2 belongs to the member handler, which appends to the list. Nothing is cleared first, so
  // the list must be initialised by the caller, who also frees what was added before a failure.
  void *slots[3] = {nullptr, nullptr, list};
  return T_BERDecode(nullptr, t, slots, element.data, element.len);
}

int EncodeList(ITEM *out, const ASN_TEMPLATE *t, ITEM_LIST *list) {
  // One cursor fills both slots because the two handlers work as a pair: BERSetMoreItems tests the
  // index and BERSetNextItem advances it. A fresh cursor starts each encoding at item 0.
  ITEM_LIST_CURSOR cursor{0, list};
  void *slots[3] = {nullptr, &cursor, &cursor};
  return T_BEREncodeAlloc(out, t, slots);
}

int TypeIdentifierSlots(void **slots, TYPE_IDENTIFIER *pair) {
  slots[0] = nullptr;
  slots[1] = &pair->type;
  // An empty value becomes a null slot, which stands for the absent optional ANY.
  slots[2] = pair->value.data && pair->value.len ? &pair->value : nullptr;
  return 0;
}

int BERGetNextOID(ASN_DECODE_RECORD *record, void *slot) { return BERGetNextItemAlloc(record, slot); }

}  // namespace

int BERGetBool(ASN_DECODE_RECORD *record, void *flag) {
  // BER takes any non-zero byte as true, so the stored flag is normalised to 255 or 0. A length
  // other than one is refused before the byte is read.
  if (record->contents.len != 1) return TK_BAD_ENCODING;
  *static_cast<UINT2 *>(flag) = record->contents.data[0] ? 255 : 0;
  return 0;
}

int BERSetBool(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *flag) {
  const unsigned char v = *static_cast<const UINT2 *>(flag) ? 0xFF : 0x00;
  return cryptoC_ASN_AddElement(ctx, tag, &v, 1);
}

// DER leaves out a field that equals its default, so false adds no element and still reports
// success.
int BERSetBoolDefaultFalse(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *flag) {
  if (!*static_cast<const UINT2 *>(flag)) return 0;
  static const unsigned char kTrue = 0xFF;
  return cryptoC_ASN_AddElement(ctx, tag, &kTrue, 1);
}

// The mirror of BERSetBoolDefaultFalse: here a non-zero flag is the default and is left out.
int BERSetBoolDefaultTrue(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *flag) {
  if (*static_cast<const UINT2 *>(flag)) return 0;
  static const unsigned char kFalse = 0x00;
  return cryptoC_ASN_AddElement(ctx, tag, &kFalse, 1);
}

// Non-negative INTEGER of at most 32 bits. The non-negative encoder writes
// values of 2^31 and up with one leading 00, which is accepted; a set top bit
// is a negative number and refused.
int BERGetOptionalInteger(ASN_DECODE_RECORD *record, void *value) {
  if (Segmented(record)) return TK_BAD_ENCODING;
  const unsigned char *p = record->contents.data;
  unsigned int n = record->contents.len;
  if (n == 0 || (p[0] & 0x80)) return TK_BAD_ENCODING;
  // Drops a single sign byte. 00 80 00 00 00 has five bytes, shrinks to four and gives 2^31, while
  // five bytes with a non-zero first byte fail the size check below.
  if (n > 1 && p[0] == 0) {
    p++;
    n--;
  }
  if (n > 4) return TK_BAD_ENCODING;
  UINT4 v = 0;
  for (unsigned int i = 0; i < n; i++) v = (v << 8) | p[i];
  auto *out = static_cast<OPTIONAL_INTEGER *>(value);
  out->value = v;
  // Set only on success, so a field that is missing or refused leaves present as the caller
  // initialised it.
  out->present = 1;
  return 0;
}

int BERGetNextItemAlloc(ASN_DECODE_RECORD *record, void *list) {
  // Empty contents are refused, which matches BERSetNextItem refusing to write an empty item.
  if (Segmented(record) || !record->contents.len) return TK_BAD_ENCODING;
  return AppendItem(static_cast<ITEM_LIST *>(list), record->contents);
}

// Answers whether another item is left, without moving the cursor. An empty list gives
// TK_END_OF_LIST at the first call.
int BERSetMoreItems(ASN_ENCODE_CTX *, unsigned int, void *, void *cursor) {
  auto *c = static_cast<ITEM_LIST_CURSOR *>(cursor);
  return c->index < c->list->count ? 0 : TK_END_OF_LIST;
}

int BERSetNextItem(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *cursor) {
  auto *c = static_cast<ITEM_LIST_CURSOR *>(cursor);
  // The index is not checked here, so BERSetMoreItems must have answered 0 first. The cursor moves
  // on even when the item is then refused.
  const ITEM &item = c->list->items[c->index++];
  if (!item.data || !item.len) return TK_BAD_ARGUMENT;
  return cryptoC_ASN_AddElement(ctx, tag, item.data, item.len);
}

int BERGetNextURLAlloc(ASN_DECODE_RECORD *record, void *list) {
  if (Segmented(record)) return TK_BAD_ENCODING;
  // Lengths from 1 to 512 are accepted; BERSetNextURL applies the same limits when writing.
  if (record->contents.len < 1 || record->contents.len > 512) return 364;
  return AppendItem(static_cast<ITEM_LIST *>(list), record->contents);
}

int BERSetNextURL(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *cursor) {
  auto *c = static_cast<ITEM_LIST_CURSOR *>(cursor);
  const ITEM &item = c->list->items[c->index++];
  if (!item.data || item.len < 1 || item.len > 512) return 364;
  return cryptoC_ASN_AddElement(ctx, tag, item.data, item.len);
}

int BERGetOIDItemsFromEncodingAlloc(ASN_DECODE_RECORD *record, void *list) {
  // Takes the whole element, header included, because OIDS_TEMPLATE starts with the SEQUENCE
  // itself.
  return DecodeList(OIDS_TEMPLATE, record->element, static_cast<ITEM_LIST *>(list));
}

// Writes the list under the caller's tag in place of the SEQUENCE header, through
// AddContentsUnderTag.
int BERSetOIDItemsContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *list) {
  ITEM_LIST_CURSOR cursor{0, static_cast<ITEM_LIST *>(list)};
  void *slots[3] = {nullptr, &cursor, &cursor};
  return AddContentsUnderTag(ctx, tag, OIDS_TEMPLATE, slots);
}

int BERGetDigestsFromEncodingAlloc(ASN_DECODE_RECORD *record, void *list) {
  return DecodeList(DIGESTS_TEMPLATE, record->element, static_cast<ITEM_LIST *>(list));
}

// The tagged thumb lists: the contents of the tag are the SEQUENCE OF.
int BERGetDigestsAlloc(ASN_DECODE_RECORD *record, void *list) {
  return DecodeList(DIGESTS_TEMPLATE, record->contents, static_cast<ITEM_LIST *>(list));
}

// The tag argument is ignored: the complete SEQUENCE OF, with its own header, goes in as ASN_ANY.
int BERSetDigestsContents(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *list) {
  ITEM_LIST_CURSOR cursor{0, static_cast<ITEM_LIST *>(list)};
  void *slots[3] = {nullptr, &cursor, &cursor};
  return AddWholeEncoding(ctx, ASN_ANY, DIGESTS_TEMPLATE, slots);
}

int BERSetArrayItemsContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *list) {
  return BERSetDigestsContents(ctx, tag, unused, list);
}

// Counterpart of BERGetDigestsAlloc. The full SEQUENCE OF encoding becomes the contents of the
// tagged element, so both headers appear, as explicit tagging requires.
int BERSetDigests(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *list) {
  auto *l = static_cast<ITEM_LIST *>(list);
  if (!l->count) return TK_END_OF_LIST;  // omit the tagged element
  ITEM der{};
  if (int rc = EncodeList(&der, DIGESTS_TEMPLATE, l)) return rc;
  int rc = cryptoC_ASN_AddElement(ctx, tag, der.data, der.len);
  T_free(der.data);
  return rc;
}

// The pair is cleared first, so an absent optional value reads as empty rather than as left-over
// data.
int BERGetTypeIdentifierFromEncoding(ASN_DECODE_RECORD *record, void *pair) {
  auto *p = static_cast<TYPE_IDENTIFIER *>(pair);
  *p = TYPE_IDENTIFIER{};
  void *slots[3] = {nullptr, &p->type, &p->value};
  return T_BERDecode(nullptr, TYPE_IDENTIFIER_TEMPLATE, slots, record->element.data,
                     record->element.len);
}

int BERGetDigestAlgorithmIDFromEncoding(ASN_DECODE_RECORD *record, void *pair) {
  return BERGetTypeIdentifierFromEncoding(record, pair);
}

int BERSetTypeIdentifierContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *pair) {
  auto *p = static_cast<TYPE_IDENTIFIER *>(pair);
  // A pair without a type adds nothing and counts as success. BERSetTypeIdentifierEncoding has no
  // such shortcut and passes the pair to the template.
  if (!p->type.data || !p->type.len) return 0;
  void *slots[3];
  TypeIdentifierSlots(slots, p);
  return AddContentsUnderTag(ctx, tag, TYPE_IDENTIFIER_TEMPLATE, slots);
}

int BERSetDigestAlgorithmIDContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused,
                                    void *pair) {
  return BERSetTypeIdentifierContents(ctx, tag, unused, pair);
}

// Writes the pair as a complete SEQUENCE, for template entries declared as ASN_ANY.
int BERSetTypeIdentifierEncoding(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *pair) {
  auto *p = static_cast<TYPE_IDENTIFIER *>(pair);
  void *slots[3];
  TypeIdentifierSlots(slots, p);
  return AddWholeEncoding(ctx, ASN_ANY, TYPE_IDENTIFIER_TEMPLATE, slots);
}

int BERSetDigestAlgorithmIDEncoding(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused,
                                    void *pair) {
  return BERSetTypeIdentifierEncoding(ctx, tag, unused, pair);
}

// The string types form a CHOICE, so the element is written under the string's own tag and the tag
// argument is ignored.
int BERSetDirectoryString(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *value) {
  const auto *v = static_cast<const TAGGED_STRING *>(value);
  // An empty string is skipped before its tag is checked, so an unset value with tag 0 is no
  // error.
  if (!v->contents.data || !v->contents.len) return 0;
  if (!IsDirectoryStringTag(v->tag)) return TK_BAD_ARGUMENT;
  return cryptoC_ASN_AddElement(ctx, static_cast<unsigned int>(v->tag), v->contents.data,
                                v->contents.len);
}

int BERGetDirectoryString(ASN_DECODE_RECORD *record, void *value) {
  auto *v = static_cast<TAGGED_STRING *>(value);
  const int tag = static_cast<int>(record->identifier);
  // The full identifier is compared, so a constructed form is refused as well: PrintableString is
  // 19, but 19 + 32 = 51 matches nothing.
  if (!IsDirectoryStringTag(tag)) {
    v->tag = 0;
    return TK_BAD_ENCODING;
  }
  // Copies the pointer and length alone; BERGetDirectoryStringAlloc is the variant that copies the
  // bytes.
  v->contents = record->contents;
  v->tag = tag;
  return 0;
}

int BERGetDirectoryStringAlloc(ASN_DECODE_RECORD *record, void *value) {
  auto *v = static_cast<TAGGED_STRING *>(value);
  const int tag = static_cast<int>(record->identifier);
  if (!IsDirectoryStringTag(tag)) {
    v->tag = 0;
    return TK_BAD_ENCODING;
  }
  // CopyITEM overwrites contents without freeing an earlier block. The new block belongs to the
  // caller, and the tag is set once the copy has succeeded.
  if (int rc = CopyITEM(&v->contents, &record->contents)) return rc;
  v->tag = tag;
  return 0;
}

int BERSetBitString2(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *bits) {
  const auto *b = static_cast<const ASN_BIT_STRING *>(bits);
  if (!b) return 0;
  // The last byte can have at most 7 unused bits, and none can be unused when there are no data
  // bytes.
  if (b->unusedBits > 7 || (b->unusedBits && (!b->data || !b->len))) return TK_BAD_ARGUMENT;
  if (b->len && !b->data) return TK_BAD_ARGUMENT;
  POINTER buf = T_malloc(b->len + 1);
  if (!buf) return TK_NO_MEMORY;
  // BIT STRING contents begin with the number of unused bits. Data F0 with 4 unused bits is
  // written as 04 F0, and an empty string as a single 00.
  buf[0] = static_cast<unsigned char>(b->unusedBits);
  if (b->len) T_memcpy(buf + 1, b->data, b->len);
  int rc = cryptoC_ASN_AddElement(ctx, tag, buf, b->len + 1);
  T_free(buf);
  return rc;
}

// AlgorithmIdentifier-like: SEQUENCE { type OBJECT IDENTIFIER, ANY OPTIONAL }.
const ASN_TEMPLATE TYPE_IDENTIFIER_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                             // SEQUENCE {
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},  //   type OID,
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 2, nullptr},                       //   ANY OPTIONAL
    {ASN_END, nullptr, nullptr, 0, nullptr},                                      // }
};

// Slots: 1 the OF (encode state), 2 the member (item list / encode state).
const ASN_TEMPLATE DIGESTS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERSetMoreItems, 1, nullptr},        // SEQUENCE OF
    {ASN_TAG_OCTET_STRING, BERGetNextItemAlloc, BERSetNextItem, 2, nullptr},  //   OCTET STRING
};

// Like DIGESTS_TEMPLATE, with the same slots, but the outer element may be missing.
const ASN_TEMPLATE OPTIONAL_DIGESTS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, nullptr, BERSetMoreItems, 1,
     nullptr},                                                       // SEQUENCE OF OPTIONAL
    {ASN_TAG_OCTET_STRING, BERGetNextItemAlloc, BERSetNextItem, 2, nullptr},  //   OCTET STRING
};

// Slots are laid out as in DIGESTS_TEMPLATE, so DecodeList works with either template.
const ASN_TEMPLATE OIDS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERSetMoreItems, 1, nullptr},  // SEQUENCE OF
    {ASN_TAG_OID, BERGetNextOID, BERSetNextItem, 2, nullptr},           //   OBJECT IDENTIFIER
};

// Slot 1 is a TYPE_IDENTIFIER and slot 2 the thumbprint item. The algorithm is declared as ASN_ANY
// so that its handler receives the whole element and decodes it with TYPE_IDENTIFIER_TEMPLATE.
const ASN_TEMPLATE CERT_THUMB_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                // SEQUENCE {
    {ASN_ANY, BERGetDigestAlgorithmIDFromEncoding, BERSetDigestAlgorithmIDEncoding, 1,
     nullptr},                                                       //   digestAlgorithm,
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2,
     nullptr},                                                             // thumbprint
    {ASN_END, nullptr, nullptr, 0, nullptr},                               // }
};

// Slot 1 is the algorithm and slots 2 to 4 are the lists. The SEQUENCE OF and OCTET STRING entries
// below a tagged entry have no handlers and describe its layout; the handler on the tagged entry
// does the work through DIGESTS_TEMPLATE.
const ASN_TEMPLATE THUMBS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},  // SEQUENCE {
    {ASN_ANY, BERGetDigestAlgorithmIDFromEncoding, BERSetDigestAlgorithmIDEncoding, 1,
     nullptr},                                                  //   digestAlgorithm,
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, BERGetDigestsAlloc, BERSetDigests, 2,
     nullptr},                                                  //   certThumbs [0] EXPLICIT
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0, nullptr},  //     SEQUENCE OF
    {ASN_TAG_OCTET_STRING, nullptr, nullptr, 0, nullptr},       //       OCTET STRING OPTIONAL,
    {ASN_EXPLICIT(1) | ASN_OPTIONAL, BERGetDigestsAlloc, BERSetDigests, 3,
     nullptr},                                                  //   crlThumbs [1] (the same),
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OCTET_STRING, nullptr, nullptr, 0, nullptr},
    {ASN_EXPLICIT(2) | ASN_OPTIONAL, BERGetDigestsAlloc, BERSetDigests, 4,
     nullptr},                                               //   brandCRLIdThumbs [2]
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OCTET_STRING, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},  // }
};

// Slots 1 and 2 hold r and s for both encoding and decoding, so the two DSA signature functions
// must keep that order.
const ASN_TEMPLATE DSA_SIGNATURE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},  // Dss-Sig-Value ::= SEQUENCE {
    {ASN_TAG_INTEGER, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 1,
     nullptr},                                                                               // r
    {ASN_TAG_INTEGER, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 2,
     nullptr},                                                                               // s
    {ASN_END, nullptr, nullptr, 0, nullptr},  // }
};

// Slots 1, 2 and 3 hold p, q and g in both directions.
const ASN_TEMPLATE DSA_PARAM_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},  // Dss-Parms ::= SEQUENCE {
    {ASN_TAG_INTEGER, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 1,
     nullptr},                                                                               // p
    {ASN_TAG_INTEGER, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 2,
     nullptr},                                                                               // q
    {ASN_TAG_INTEGER, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 3,
     nullptr},                                                                               // g
    {ASN_END, nullptr, nullptr, 0, nullptr},  // }
};

// out is reset before in is read, so the two must not be the same item, and a block that out
// already held must be freed beforehand. Empty input gives an empty item and success. A failed
// allocation leaves out empty too.
int CopyITEM(ITEM *out, const ITEM *in) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  if (!in || !in->data || !in->len) return 0;
  out->data = T_malloc(in->len);
  if (!out->data) return TK_NO_MEMORY;
  T_memcpy(out->data, in->data, in->len);
  out->len = in->len;
  return 0;
}

int EncodeDSASignatureAlloc(ITEM *out, const ITEM *raw) {
  if (!out || !raw) return TK_NULL_ARGUMENT;
  if (!raw->data || raw->len != 40) return TK_KIT_INPUT_SHORT;
  // The raw form is r followed by s, 20 bytes each. Both items point into raw, so nothing here
  // needs freeing.
  ITEM r{raw->data, 20}, s{raw->data + 20, 20};
  void *slots[3] = {nullptr, &r, &s};
  return T_BEREncodeAlloc(out, DSA_SIGNATURE_TEMPLATE, slots);
}

// Gives r and s as separate items and does not rebuild the 40-byte raw form that
// EncodeDSASignatureAlloc takes.
int DecodeDSASignatureAlloc(ITEM *r, ITEM *s, const ITEM *der) {
  if (!r || !s || !der) return TK_NULL_ARGUMENT;
  void *slots[3] = {nullptr, r, s};
  return T_BERDecode(nullptr, DSA_SIGNATURE_TEMPLATE, slots, der->data, der->len);
}

int EncodeDSAParameterAlloc(ITEM *out, const ITEM *p, const ITEM *q, const ITEM *g) {
  if (!out || !p || !q || !g) return TK_NULL_ARGUMENT;
  // The casts are needed because a slot is a plain void pointer, shared by encoding and decoding.
  void *slots[4] = {nullptr, const_cast<ITEM *>(p), const_cast<ITEM *>(q),
                    const_cast<ITEM *>(g)};
  return T_BEREncodeAlloc(out, DSA_PARAM_TEMPLATE, slots);
}

int DecodeDSAParameter(ITEM *p, ITEM *q, ITEM *g, const ITEM *der) {
  if (!p || !q || !g || !der) return TK_NULL_ARGUMENT;
  void *slots[4] = {nullptr, p, q, g};
  return T_BERDecode(nullptr, DSA_PARAM_TEMPLATE, slots, der->data, der->len);
}

int BERDecodeThumbsAlloc(const ITEM *der, THUMBS *thumbs) {
  if (!der || !thumbs) return TK_NULL_ARGUMENT;
  *thumbs = THUMBS{};
  // The order must follow the slot numbers in THUMBS_TEMPLATE; index 0 is the unused slot of
  // entries without a value.
  void *slots[5] = {nullptr, &thumbs->algorithm, &thumbs->certThumbs, &thumbs->crlThumbs,
                    &thumbs->brandCRLIdThumbs};
  int rc = T_BERDecode(nullptr, THUMBS_TEMPLATE, slots, der->data, der->len);
  // Lists decoded before the failing element already own arrays, which are released here.
  if (rc) FreeThumbs(thumbs);
  return rc;
}

int BEREncodeThumbsAlloc(ITEM *out, const THUMBS *thumbs) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  // A record with nothing in it encodes to an empty item and success, not to an empty SEQUENCE.
  if (!thumbs || (!thumbs->algorithm.type.len && !thumbs->algorithm.value.len &&
                  !thumbs->certThumbs.count && !thumbs->crlThumbs.count &&
                  !thumbs->brandCRLIdThumbs.count))
    return 0;
  // The slots need non-const pointers, so a shallow copy stands in for the input. It shares the
  // item arrays with thumbs and must not be freed.
  THUMBS copy = *thumbs;
  void *slots[5] = {nullptr, &copy.algorithm, &copy.certThumbs, &copy.crlThumbs,
                    &copy.brandCRLIdThumbs};
  return T_BEREncodeAlloc(out, THUMBS_TEMPLATE, slots);
}

void FreeThumbs(THUMBS *thumbs) {
  if (!thumbs) return;
  ITEM_LIST *lists[3] = {&thumbs->certThumbs, &thumbs->crlThumbs, &thumbs->brandCRLIdThumbs};
  for (ITEM_LIST *l : lists) {
    // Releases the item arrays but not the bytes the items point to, which AppendItem did not
    // copy. The algorithm item is left untouched. Resetting the list keeps a later call from
    // freeing the same array again.
    T_free(reinterpret_cast<POINTER>(l->items));
    *l = ITEM_LIST{};
  }
}
