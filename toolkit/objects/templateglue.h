// The toolkit's calls into the ASN.1 template engine, the BER stream object
// over an IO_CTX, and the serial-number decode handler. Every wrapper answers
// 0 or a toolkit code (the engine's codes converted); none reports through an
// ERROR_CTX: callers promote with their own context text.
#pragma once

#include "common/ioctx.h"
#include "common/ttypes.h"
#include "platform/asn1/asn1.h"

// One element through the template. consumed may be null (then bytes after
// the element are an error). Slot ITEMs point into data.
int T_BERDecode(unsigned int *consumed, const ASN_TEMPLATE *t, void **slots,
                const unsigned char *data, unsigned int len);
// DER into the caller's buffer; 301 when it is too small.
int T_BEREncode(unsigned char *out, unsigned int *outLen, unsigned int maxLen,
                const ASN_TEMPLATE *t, void **slots);
// DER into a new T_malloc block the caller frees.
int T_BEREncodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots);
// The same with room for about `room` bytes made first (the block may be
// that large), for a caller that knows the size.
int T_BEREncodeAllocRoom(ITEM *out, const ASN_TEMPLATE *t, void **slots, unsigned int room);
// BER re-encoded as DER into a new block the caller frees; DER input comes
// back unchanged. Slots of OPTIONAL entries may hold default encodings.
int T_BERRecodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots,
                     const unsigned char *data, unsigned int len);
// The same, but DER input is not copied: *kept 1 and *out the input itself
// (nothing to free); else *kept 0 and *out a new block.
int T_BERRecodeOrKeep(ITEM *out, int *kept, const ASN_TEMPLATE *t, void **slots,
                      const unsigned char *data, unsigned int len);
// Implicitly tagged values in place: contents of an element whose tag
// stands for t[0]'s SEQUENCE, SET or explicit tag, decoded as t[0]'s
// contents (nothing re-wrapped; slot ITEMs point into contents) ...
int T_BERDecodeContents(const ASN_TEMPLATE *t, void **slots, const ITEM *contents);
// ... or re-emitted as t[0]'s DER element into a new block the caller frees.
int T_BERRecodeContentsAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots,
                             const ITEM *contents);
// Contents (pointing into the element) of a definite-length element whose
// identifier octet is tag.
int T_BERDecodeAny(ITEM *contents, unsigned int tag, const ITEM *element);
// First identifier octet of the element at element->data, read by the
// engine's header reader; 0 (no identifier is 00) when none can be read.
unsigned int T_BERIdentifier(const ITEM *element);
// tag, DER length and contents in a new block the caller frees.
int T_BEREncodeAnyAlloc(ITEM *out, const unsigned char *contents, unsigned int len,
                        unsigned int tag);
// One element header; a total of 0 means indefinite length. Failures: 274.
int T_BERDecodeType(unsigned int *totalLen, unsigned int *identifier,
                    unsigned int *extraIdOctets, ITEM *contents, const unsigned char *data,
                    unsigned int len);
// As T_BERDecodeType, and an indefinite-length element is measured: total
// through its end-of-contents octets, contents without them. A malformed
// length (0x80 on a primitive element among them) gives 266.
int BERDecodeTypeAndIndefinite(unsigned int *totalLen, unsigned int *identifier,
                               unsigned int *extraIdOctets, ITEM *contents,
                               const unsigned char *data, unsigned int len);
// DER written straight into the stream (streamable entries piecewise).
int T_BEREncodeToStream(IO_CTX *io, const ASN_TEMPLATE *t, void **slots);

void T_BERStreamConstructor(BER_STREAM *stream, IO_CTX *io);
// One IO_CTX Write; a failure gives 288.
int T_BERStreamWrite(BER_STREAM *stream, const unsigned char *data, unsigned int len);
// Reads until wanted bytes are in; end of data (280) ends with success and
// what was read; other failures give 288.
int T_BERStreamRead(BER_STREAM *stream, unsigned char *buffer, unsigned int *got,
                    unsigned int wanted);

// Serial numbers are held as the INTEGER's two's-complement contents octets
// in their shortest form (00 85 is 133, 85 is -123, FF is -1), and compared
// and keyed in that form.
// Decode handler of serial numbers: the ITEM * slot gets the contents in
// that form, pointing into the input. Empty contents: 274.
int T_BERGetSerialNumber(ASN_DECODE_RECORD *record, void *item);
int T_BERGetCanonicalInteger(ASN_DECODE_RECORD *record, void *item);
// Encode handler: the ITEM * serial written as it is held; an empty one
// as 0. Data missing with a length: 274.
int T_BERSetSerialNumber(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *item);
// Shortens a serial in place by moving past leading octets that only repeat
// its sign (00 00 7F gives 7F, FF FF 80 gives 80). Empty: 274.
int ProcessSerialNumber(unsigned char **data, unsigned int *len);
// The serial as text: lower-case hex of its magnitude, with "-" before a
// negative one (FF gives "-01", 00 FF gives "ff"). A new T_malloc block.
int SerialNumberToHexAlloc(char **text, const ITEM *serial);
