// Element handlers shared by the toolkit's templates (booleans, optional
// integers, lists of byte strings, algorithm identifiers, DirectoryStrings,
// bit strings) and the small codecs beside them: CopyITEM, DSA signatures and
// parameters, SET thumbs. Decoded items point into the decoded input unless a
// name ends in Alloc.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"

// INTEGER slot of BERGetOptionalInteger.
typedef struct OPTIONAL_INTEGER {
  UINT4 value;
  int present;
} OPTIONAL_INTEGER;

// A heap array of ITEMs (the array only is allocated; items point into the
// decoded input).
typedef struct ITEM_LIST {
  ITEM *items;
  unsigned int count;
} ITEM_LIST;

// Encoding state of an item list.
typedef struct ITEM_LIST_CURSOR {
  unsigned int index;
  ITEM_LIST *list;
} ITEM_LIST_CURSOR;

// OID contents, then an optional second element as a complete encoding.
typedef struct TYPE_IDENTIFIER {
  ITEM type;
  ITEM value;
} TYPE_IDENTIFIER;

// A string with its universal tag.
typedef struct TAGGED_STRING {
  ITEM contents;
  int tag;
} TAGGED_STRING;

typedef struct THUMBS {
  TYPE_IDENTIFIER algorithm;
  ITEM_LIST certThumbs;
  ITEM_LIST crlThumbs;
  ITEM_LIST brandCRLIdThumbs;
} THUMBS;

int BERGetBool(ASN_DECODE_RECORD *record, void *flag);
int BERSetBool(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *flag);
int BERSetBoolDefaultFalse(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *flag);
int BERSetBoolDefaultTrue(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *flag);
int BERGetOptionalInteger(ASN_DECODE_RECORD *record, void *value);

int BERGetNextItemAlloc(ASN_DECODE_RECORD *record, void *list);
int BERSetMoreItems(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *cursor);
int BERSetNextItem(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *cursor);
int BERGetNextURLAlloc(ASN_DECODE_RECORD *record, void *list);
int BERSetNextURL(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *cursor);
int BERGetOIDItemsFromEncodingAlloc(ASN_DECODE_RECORD *record, void *list);
int BERSetOIDItemsContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *list);
int BERGetDigestsFromEncodingAlloc(ASN_DECODE_RECORD *record, void *list);
int BERGetDigestsAlloc(ASN_DECODE_RECORD *record, void *list);
int BERSetDigestsContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *list);
int BERSetArrayItemsContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *list);
int BERSetDigests(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *list);

int BERGetTypeIdentifierFromEncoding(ASN_DECODE_RECORD *record, void *pair);
int BERGetDigestAlgorithmIDFromEncoding(ASN_DECODE_RECORD *record, void *pair);
int BERSetTypeIdentifierContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *pair);
int BERSetDigestAlgorithmIDContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused,
                                    void *pair);
int BERSetTypeIdentifierEncoding(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *pair);
int BERSetDigestAlgorithmIDEncoding(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused,
                                    void *pair);

// TAGGED_STRING slots.
int BERSetDirectoryString(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *value);
int BERGetDirectoryString(ASN_DECODE_RECORD *record, void *value);
int BERGetDirectoryStringAlloc(ASN_DECODE_RECORD *record, void *value);

// ASN_BIT_STRING slot.
int BERSetBitString2(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *bits);

extern const ASN_TEMPLATE TYPE_IDENTIFIER_TEMPLATE[];
extern const ASN_TEMPLATE DIGESTS_TEMPLATE[];
extern const ASN_TEMPLATE OPTIONAL_DIGESTS_TEMPLATE[];
extern const ASN_TEMPLATE OIDS_TEMPLATE[];
extern const ASN_TEMPLATE CERT_THUMB_TEMPLATE[];
extern const ASN_TEMPLATE THUMBS_TEMPLATE[];
extern const ASN_TEMPLATE DSA_SIGNATURE_TEMPLATE[];
extern const ASN_TEMPLATE DSA_PARAM_TEMPLATE[];

// out zeroed; an empty source gives an empty copy and 0; else a T_malloc copy.
int CopyITEM(ITEM *out, const ITEM *in);

// r||s (40 bytes, else 286) to DER; the caller frees the output.
int EncodeDSASignatureAlloc(ITEM *out, const ITEM *raw);
// r and s point into the input.
int DecodeDSASignatureAlloc(ITEM *r, ITEM *s, const ITEM *der);
int EncodeDSAParameterAlloc(ITEM *out, const ITEM *p, const ITEM *q, const ITEM *g);
int DecodeDSAParameter(ITEM *p, ITEM *q, ITEM *g, const ITEM *der);

// Thumbs: decoding allocates the three arrays (free with FreeThumbs); items
// point into the input.
int BERDecodeThumbsAlloc(const ITEM *der, THUMBS *thumbs);
int BEREncodeThumbsAlloc(ITEM *out, const THUMBS *thumbs);
void FreeThumbs(THUMBS *thumbs);
