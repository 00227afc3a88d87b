/*
 * Forwards calls to the ASN.1 template engine and turns its result codes into toolkit codes. Most
 * functions pass their arguments straight on, so checks on templates, slots and buffers are left
 * to the engine. Real logic sits in the element readers, where an indefinite-length element takes
 * a second pass to find its end. Nothing is kept between calls.
 */
#include "toolkit/objects/templateglue.h"

#include "toolkit/objects/tkerrors.h"

namespace {
// Zero has to be tested first, because ConvertBSAFE2Error answers 274 for it and every success
// would come back as a failure. A kit code such as 536 becomes 301.
int Converted(int kitCode) { return kitCode ? ConvertBSAFE2Error(kitCode) : 0; }
}  // namespace

int T_BERDecode(unsigned int *consumed, const ASN_TEMPLATE *t, void **slots,
                const unsigned char *data, unsigned int len) {
  return Converted(cryptoC_ASN_Decode(consumed, t, slots, data, len));
}

int T_BEREncode(unsigned char *out, unsigned int *outLen, unsigned int maxLen,
                const ASN_TEMPLATE *t, void **slots) {
  return Converted(cryptoC_ASN_Encode(out, outLen, maxLen, t, slots));
}

int T_BEREncodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots) {
  return Converted(cryptoC_ASN_EncodeAlloc(out, t, slots));
}

int T_BEREncodeAllocRoom(ITEM *out, const ASN_TEMPLATE *t, void **slots, unsigned int room) {
  return Converted(cryptoC_ASN_EncodeAllocRoom(out, t, slots, room));
}

int T_BERRecodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots,
                     const unsigned char *data, unsigned int len) {
  return Converted(cryptoC_ASN_RecodeAlloc(out, t, slots, data, len));
}

int T_BERRecodeOrKeep(ITEM *out, int *kept, const ASN_TEMPLATE *t, void **slots,
                      const unsigned char *data, unsigned int len) {
  return Converted(cryptoC_ASN_RecodeOrKeep(out, kept, t, slots, data, len));
}

int T_BERDecodeContents(const ASN_TEMPLATE *t, void **slots, const ITEM *contents) {
  // The ITEM is dereferenced here to pass its data and length on, so null must be caught before
  // the call.
  if (!contents) return TK_NULL_ARGUMENT;
  return Converted(cryptoC_ASN_DecodeContents(t, slots, contents->data, contents->len));
}

int T_BERRecodeContentsAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots,
                             const ITEM *contents) {
  if (!contents) return TK_NULL_ARGUMENT;
  return Converted(cryptoC_ASN_RecodeContentsAlloc(out, t, slots, contents->data, contents->len));
}

int T_BERDecodeAny(ITEM *contents, unsigned int tag, const ITEM *element) {
  return Converted(cryptoC_ASN_DecodeAny(contents, tag, element));
}

unsigned int T_BERIdentifier(const ITEM *element) {
  ASN_HEADER h;
  // The result is an identifier and not a status, so a null element and an unreadable header both
  // give 0 and the engine's code is dropped.
  if (!element || cryptoC_ASN_ReadHeader(&h, element->data, element->len)) return 0;
  return h.identifier;
}

int T_BEREncodeAnyAlloc(ITEM *out, const unsigned char *contents, unsigned int len,
                        unsigned int tag) {
  return Converted(cryptoC_ASN_EncodeAnyAlloc(out, contents, len, tag));
}

int T_BERDecodeType(unsigned int *totalLen, unsigned int *identifier,
                    unsigned int *extraIdOctets, ITEM *contents, const unsigned char *data,
                    unsigned int len) {
  return Converted(
      cryptoC_ASN_DecodeType(totalLen, identifier, extraIdOctets, contents, data, len));
}

int BERDecodeTypeAndIndefinite(unsigned int *totalLen, unsigned int *identifier,
                               unsigned int *extraIdOctets, ITEM *contents,
                               const unsigned char *data, unsigned int len) {
  unsigned int total = 0, id = 0;
  ITEM c = {nullptr, 0};
  // Total, identifier and contents go into locals first, so the caller's copies stay untouched on
  // every failure below. extraIdOctets is handed straight to the decoder and lacks that
  // protection.
  int status = T_BERDecodeType(&total, &id, extraIdOctets, &c, data, len);
  if (status) {
    // The header decoder refuses an indefinite length on a primitive element
    // and other malformed lengths alike; those are bad encodings, not bad
    // arguments.
    ASN_HEADER h;
    if (data && cryptoC_ASN_ReadHeader(&h, data, len) == ASN_E_BAD_ENCODING)
      return TK_BAD_ENCODING;
    return status;
  }
  if (total == 0) {
    // Bit 0x20 marks a constructed element, the only kind BER lets have an indefinite length: 30
    // 80 goes on to be measured, 04 80 is refused.
    if (!(id & 0x20)) return TK_BAD_ENCODING;
    unsigned int measured = 0;
    status = Converted(cryptoC__A_GetIndefiniteElementLen(&measured, data, len));
    if (status) return status;
    unsigned int header = static_cast<unsigned int>(c.data - data);
    // The lengths are unsigned, so without this test the subtraction below could wrap to a huge
    // contents length. The 2 stands for the end-of-contents octets 00 00. For 30 80 05 00 00 00,
    // measured is 6 and header 2, which leaves 2 octets of contents (05 00).
    if (measured < header + 2) return TK_BAD_ENCODING;
    total = measured;
    c.len = measured - header - 2;
  }
  if (totalLen) *totalLen = total;
  if (identifier) *identifier = id;
  if (contents) *contents = c;
  return 0;
}

int T_BEREncodeToStream(IO_CTX *io, const ASN_TEMPLATE *t, void **slots) {
  if (!io) return TK_NULL_ARGUMENT;
  // The stream object lives on this stack frame, so it serves this one encoding only; io stays the
  // caller's.
  BER_STREAM stream;
  T_BERStreamConstructor(&stream, io);
  return Converted(cryptoC_ASN_EncodeToStream(&stream, t, slots));
}
