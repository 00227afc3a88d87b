// ASN.1 template engine: runs ASN_TEMPLATE arrays over BER/DER.
//
// Decoding accepts BER (definite and indefinite lengths, constructed strings)
// and copies nothing: every ITEM it fills points into the caller's input and
// stays valid as long as that input does. Encoding writes DER. Recoding
// re-emits what it reads as DER. Every function answers 0 or a kit result
// code (ASN_E_*); the toolkit converts those codes to its own.
#pragma once

#include "common/ioctx.h"
#include "common/ttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kit result codes the engine answers.
enum {
  ASN_E_NO_MEMORY = 518,
  ASN_E_BAD_ARGUMENT = 520,  // also: required value missing on encode,
                             // header-decoder failures, bad templates
  ASN_E_BAD_ENCODING = 524,  // malformed BER, wrong tag, missing element
  ASN_E_TRUNCATED = 525,     // input shorter than an element claims
  ASN_E_BUFFER_TOO_SMALL = 536,
};

// Answer of an OF entry's encode handler when no member is left. It never
// escapes the engine. A constructed entry's handler may answer it to omit the
// element.
enum { ASN_NO_MORE_MEMBERS = 259 };

// Tag word: the low byte is the identifier octet (class 0xC0, constructed
// 0x20, tag number below 31); the upper bits are these flags. A template
// names its words with them, e.g. {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL,
// ...} for "SEQUENCE OF ... OPTIONAL".
enum {
  ASN_SPECIAL = 0x100,
  ASN_ANY = 0x102,  // an element of any tag (multi-octet too)
  ASN_END = 0x103,  // closes the innermost LIST
  ASN_OPTIONAL = 0x200,
  ASN_OF = 0x400,                     // the one subtree that follows repeats
  ASN_IMPLICIT_CONSTRUCTED = 0x1000,  // children follow up to END
  ASN_SORTED = 0x2000,                // DER sorts the members (implicit SET)
  ASN_STREAMABLE = 0x4000,

  // Identifier octets of the universal types (X.680 8.4, X.690 8.1.2).
  ASN_TAG_BOOLEAN = 0x01,
  ASN_TAG_INTEGER = 0x02,
  ASN_TAG_BIT_STRING = 0x03,
  ASN_TAG_OCTET_STRING = 0x04,
  ASN_TAG_NULL = 0x05,
  ASN_TAG_OID = 0x06,
  ASN_TAG_ENUMERATED = 0x0A,
  ASN_TAG_UTF8_STRING = 0x0C,
  ASN_TAG_NUMERIC_STRING = 0x12,
  ASN_TAG_PRINTABLE_STRING = 0x13,
  ASN_TAG_T61_STRING = 0x14,
  ASN_TAG_IA5_STRING = 0x16,
  ASN_TAG_UTC_TIME = 0x17,
  ASN_TAG_GENERALIZED_TIME = 0x18,
  ASN_TAG_VISIBLE_STRING = 0x1A,
  ASN_TAG_GENERAL_STRING = 0x1B,
  ASN_TAG_UNIVERSAL_STRING = 0x1C,
  ASN_TAG_BMP_STRING = 0x1E,
  ASN_TAG_SEQUENCE = 0x30,
  ASN_TAG_SET = 0x31,
  ASN_CONSTRUCTED = 0x20,  // the constructed form of a string type
};

// Context-specific tags [n], n below 31 (X.680 31.2): a primitive type
// under an IMPLICIT tag; an EXPLICIT tag wrapping the one subtree that
// follows; a SEQUENCE OF or SET OF under an IMPLICIT tag (its member subtree
// follows); a SEQUENCE or SET under an IMPLICIT tag (its children follow up
// to ASN_END).
#define ASN_IMPLICIT(n) (0x80u | (n))
#define ASN_EXPLICIT(n) (0xA0u | (n))
#define ASN_IMPLICIT_OF(n) (ASN_OF | 0xA0u | (n))
#define ASN_IMPLICIT_LIST(n) (ASN_IMPLICIT_CONSTRUCTED | 0xA0u | (n))

// Bit of ASN_DECODE_RECORD.flags: the handler sees one piece of a long
// element (set by piecewise stream decoders; the last piece comes without).
enum { ASN_PARTIAL_PIECE = 0x800 };

// Nesting limit of every walk over outside input.
enum { ASN_MAX_DEPTH = 64 };

typedef struct ASN_TEMPLATE ASN_TEMPLATE;
typedef struct ASN_ENCODE_CTX ASN_ENCODE_CTX;  // opaque, the engine's

// What a decode handler sees. contents and element point into the input.
typedef struct ASN_DECODE_RECORD {
  unsigned int flags;       // ASN_PARTIAL_PIECE
  unsigned int tagWord;     // the entry's tag word, flags included
  unsigned int identifier;  // first identifier octet of the element
  ITEM contents;            // contents octets (as received: BER)
  ITEM element;             // identifier, length and contents
  const ASN_TEMPLATE *entry;
  void *engine;  // the engine's; handlers leave it alone
} ASN_DECODE_RECORD;

// Called after the element's children, only when the slot value is non-null.
typedef int (*ASN_DECODE_HANDLER)(ASN_DECODE_RECORD *record, void *slotValue);
// tag = the entry's tag word & 0x1FF; adds the element through
// cryptoC_ASN_AddElement (any number of elements, none included).
typedef int (*ASN_ENCODE_HANDLER)(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused,
                                  void *slotValue);

struct ASN_TEMPLATE {
  unsigned int tag;           // tag word: identifier octet | flags
  ASN_DECODE_HANDLER decode;  // or null
  ASN_ENCODE_HANDLER encode;  // or null
  unsigned int slot;          // index into the slot array; 0 = none
  const char *name;           // for error reports, or null
};

// The no-encoding marker: a slot pointing here is skipped on decode and
// omitted on encode.
extern ITEM cryptoC_ASN_NoEncoding;

// Stream object of streamed encoding: {method table, IO_CTX}. Write answers
// 0 or a non-zero code that ends the encoding; Read fills up to wanted bytes.
typedef struct BER_STREAM BER_STREAM;
typedef struct V_TABLE {
  int (*Write)(BER_STREAM *stream, const unsigned char *data, unsigned int len);
  int (*Read)(BER_STREAM *stream, unsigned char *buffer, unsigned int *got, unsigned int wanted);
} V_TABLE;
struct BER_STREAM {
  const V_TABLE *vtable;
  IO_CTX *io;
};

// --- Templates --------------------------------------------------------------

// &t[index] (the subtree starting there).
ASN_TEMPLATE *ASN_GetSubTemplate(const ASN_TEMPLATE *t, unsigned int index);

// Kinds of entries, derived from the tag word.
enum {
  ASN_KIND_END = 0,
  ASN_KIND_ANY,
  ASN_KIND_OF,         // one member subtree follows
  ASN_KIND_LIST,       // SEQUENCE, SET or IMPLICIT constructed: children to END
  ASN_KIND_EXPLICIT,   // constructed non-universal tag wrapping one subtree
  ASN_KIND_PRIMITIVE,  // a leaf matched by its identifier octet
  ASN_KIND_INVALID,
};
int cryptoC_ASN_EntryKind(unsigned int tagWord);
// Index just past the subtree starting at t[index]; ASN_E_BAD_ARGUMENT for a
// malformed template.
int cryptoC_ASN_SubtreeEnd(unsigned int *end, const ASN_TEMPLATE *t, unsigned int index);

// --- Decoding ---------------------------------------------------------------

// Decodes the element described by t[0] from data. With consumed null, bytes
// after the element are an error (524); otherwise *consumed receives the
// element's length. A failed decode leaves the slots partly filled.
int cryptoC_ASN_Decode(unsigned int *consumed, const ASN_TEMPLATE *t, void **slots,
                       const unsigned char *data, unsigned int len);

// Re-emits the element read through t as DER into a new T_malloc block the
// caller frees (T_free): minimal definite lengths, constructed strings
// flattened, SET members sorted only under ASN_SORTED. Slots hold only
// default encodings (ITEM *) of OPTIONAL entries: an input element equal to
// its default is dropped. DER input comes back byte-identical.
int cryptoC_ASN_RecodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots,
                            const unsigned char *data, unsigned int len);
// The same, except that input which would come back byte-identical is not
// copied: *out is then the input itself (no block to free) and *kept 1;
// otherwise *kept is 0 and *out a new block as above.
int cryptoC_ASN_RecodeOrKeep(ITEM *out, int *kept, const ASN_TEMPLATE *t, void **slots,
                             const unsigned char *data, unsigned int len);

// Implicit tagging in place (X.680 31.2.7; Go's cryptobyte ReadOptionalASN1,
// BoringSSL's CBS_get_optional_asn1): contents are the contents octets of an
// element whose identifier was replaced by an implicit tag, decoded as the
// contents of the constructed element t[0] describes (a SEQUENCE, SET, OF or
// EXPLICIT entry; others answer 520). Nothing is copied or re-wrapped. A
// handler on t[0] sees the contents as both contents and element, and t[0]'s
// identifier. Definite lengths inside must be filled exactly, as always.
int cryptoC_ASN_DecodeContents(const ASN_TEMPLATE *t, void **slots, const unsigned char *contents,
                               unsigned int len);
// The same walk re-emitting DER (as cryptoC_ASN_RecodeAlloc) under t[0]'s own
// identifier: the element the implicit tag stood for, in a new block.
int cryptoC_ASN_RecodeContentsAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots,
                                    const unsigned char *contents, unsigned int len);

// What the decoder does with an element it has read, for decoders that read
// from streams: with a non-null slot value, the entry's decode handler gets a
// record built from the arguments, or, without a handler, the slot's ITEM
// receives the element. A piece (flags ASN_PARTIAL_PIECE) goes to a handler
// only. Answers the handler's code.
int cryptoC_ASN_DeliverElement(const ASN_TEMPLATE *entry, void **slots, unsigned int flags,
                               unsigned int identifier, const ITEM *contents, const ITEM *element);

// Contents of the one element that fills `element`, whose identifier octet
// must be `tag` and whose length must be definite. Points into the input.
int cryptoC_ASN_DecodeAny(ITEM *contents, unsigned int tag, const ITEM *element);

// --- Encoding ---------------------------------------------------------------

// DER into the caller's buffer (536 when it is too small; *outLen then holds
// the size needed).
int cryptoC_ASN_Encode(unsigned char *out, unsigned int *outLen, unsigned int maxLen,
                       const ASN_TEMPLATE *t, void **slots);
// DER into a new T_malloc block the caller frees (T_free).
int cryptoC_ASN_EncodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots);
// The same, with room for about `room` bytes made first (a caller that knows
// the size saves the buffer's growing; the block may be that large).
int cryptoC_ASN_EncodeAllocRoom(ITEM *out, const ASN_TEMPLATE *t, void **slots, unsigned int room);
// tag octet, DER length and the contents, into a new T_malloc block.
int cryptoC_ASN_EncodeAnyAlloc(ITEM *out, const unsigned char *contents, unsigned int len,
                               unsigned int tag);
// Streams the encoding: constructed elements holding a live streamable entry
// (flag 0x4000 with a slot value neither null nor the marker) are written with
// indefinite length and their parts go out as soon as they exist; all else is
// DER. Write failures end the encoding with the stream's code.
int cryptoC_ASN_EncodeToStream(BER_STREAM *stream, const ASN_TEMPLATE *t, void **slots);

// For encode handlers. tag ASN_ANY: data is a complete element, copied as it
// stands; otherwise data is the contents of an element with identifier
// (tag & 0xFF) and a DER length.
int cryptoC_ASN_AddElement(ASN_ENCODE_CTX *ctx, unsigned int tag, const unsigned char *data,
                           unsigned int len);
// The same; the engine copies here too, so the data need not outlive the call.
int cryptoC_ASN_AddElementPointer(ASN_ENCODE_CTX *ctx, unsigned int tag, const unsigned char *data,
                                  unsigned int len);

// --- Element headers --------------------------------------------------------

typedef struct ASN_HEADER {
  unsigned int identifier;   // first identifier octet
  unsigned int tagNumber;    // full tag number (multi-octet tags too)
  unsigned int idLen;        // identifier octets
  unsigned int headerLen;    // identifier and length octets
  unsigned int indefinite;   // 1: length octet 0x80
  unsigned int contentsLen;  // definite length (0 when indefinite)
} ASN_HEADER;

// Bytes that always suffice to judge a header: five identifier octets (tag
// numbers below 2^28), one length octet and four more.
enum { ASN_MAX_HEADER_LEN = 10 };

// Reads one header from data: 525 when the header itself is cut short, 524
// when malformed (identifier 00, a tag number in more octets than needed or
// over 28 bits, length octets 0x85 and up, 0x80 on a primitive). Does not
// check that the contents are present.
int cryptoC_ASN_ReadHeader(ASN_HEADER *h, const unsigned char *data, unsigned int len);

// How an element with header h matches a template entry: by its tag (also
// the BER constructed form of a string entry, X.690 8.6.3), as the primitive
// form of a streamable OF's one member, or not at all.
enum { ASN_MATCH_NONE = 0, ASN_MATCH_TAG, ASN_MATCH_PRIMITIVE_MEMBER };
int cryptoC_ASN_MatchEntry(const ASN_TEMPLATE *entry, const ASN_HEADER *h);

// The header decoder: totalLen = header + contents (0 for an indefinite
// length), identifier = first identifier octet, extraIdOctets = identifier
// octets after the first, contents = the contents (for an indefinite length:
// everything after the header). Every failure answers 520, also contents
// that run past len.
int cryptoC_ASN_DecodeType(unsigned int *totalLen, unsigned int *identifier,
                           unsigned int *extraIdOctets, ITEM *contents, const unsigned char *data,
                           unsigned int len);

// 1 when data is exactly one element already in the form recoding writes
// (definite minimal lengths at every level, strings primitive), else 0: a
// recode would give the same bytes back.
int cryptoC_ASN_IsDER(const unsigned char *data, unsigned int len);

// 1 when the contents of a SET OF are elements already in DER order
// (X.690 11.6), so an ASN_SORTED recode keeps them as they are; else 0.
int cryptoC_ASN_IsSortedSet(const unsigned char *contents, unsigned int len);

// Length of the element at data (header through end-of-contents octets for
// an indefinite length), scanning nested elements: 524 malformed, 525 cut
// short.
int cryptoC__A_GetIndefiniteElementLen(unsigned int *elementLen, const unsigned char *data,
                                       unsigned int len);

// --- Standard handlers --------------------------------------------------------

// INTEGER or ENUMERATED <-> unsigned 16/32-bit value (UINT2 * / UINT4 *);
// negative or too large values are refused (524 on decode).
int cryptoC_ASN_GetUINT2(ASN_DECODE_RECORD *record, void *value);
int cryptoC_ASN_SetUINT2(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *value);
int cryptoC_ASN_GetUINT4(ASN_DECODE_RECORD *record, void *value);
int cryptoC_ASN_SetUINT4(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *value);

// ITEM * of contents: decode points it at the contents; encode adds the
// contents under the entry's tag (a null data pointer adds nothing).
int cryptoC_ASN_GetContents(ASN_DECODE_RECORD *record, void *item);
int cryptoC_ASN_SetContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *item);

// ITEM * of an INTEGER's magnitude without leading zero bytes (all zero gives
// the one byte 00); negative or empty INTEGERs are refused.
int cryptoC_ASN_GetCanonicalInteger(ASN_DECODE_RECORD *record, void *item);
// ITEM * of a magnitude, written as a non-negative INTEGER: leading zeros
// stripped, 00 added when the top bit is set, 00 for an empty value.
int cryptoC_ASN_SetNonNegativeInteger(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused,
                                      void *item);

// BIT STRING <-> {data, length in bytes, unused bits in the last byte}.
typedef struct ASN_BIT_STRING {
  unsigned char *data;
  unsigned int len;
  unsigned int unusedBits;
} ASN_BIT_STRING;
int cryptoC_ASN_GetBitString(ASN_DECODE_RECORD *record, void *bits);
int cryptoC_ASN_SetBitString(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *bits);

// UTCTime <-> UINT4 seconds since 1970 (YY 50..99 = 19YY, else 20YY; times
// before 1970 or after 2049 are refused).
int OldBERGetUTCTime(ASN_DECODE_RECORD *record, void *seconds);
int OldBERSetUTCTime(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *seconds);

// X.509 Time (CHOICE { UTCTime, GeneralizedTime }, an ANY entry) <-> UINT4
// seconds since 1970. Times before 1970 read as 0 and times after
// 2106-02-07T06:28:15Z as 0xFFFFFFFF, the ends of what the value holds; a
// fraction of a second is dropped. Written as UTCTime through 2049 and as
// GeneralizedTime from 2050 (RFC 5280 4.1.2.5).
int cryptoC_ASN_GetTime(ASN_DECODE_RECORD *record, void *seconds);
int cryptoC_ASN_SetTime(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *seconds);

#ifdef __cplusplus
}
#endif
