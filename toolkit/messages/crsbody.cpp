// CRS message bodies: the six templates and their encoders and decoders.
#include "toolkit/messages/crsbody.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tmplentries.h"
#include "toolkit/objects/tkerrors.h"

// Name, kept whole.
#define CRS_NAME_ENTRIES(slot, name) \
  TMPL_NAME_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, slot, name)

// The fourth field of an entry is its index in the slots array, so the numbers here and the arrays
// in SetCRSPKCSReq and GetCRSPKCSReq must change together. request is ANY because its tag varies;
// the template accepts any element there, and GetCRSPKCSReq checks the tag afterwards.
const ASN_TEMPLATE PKCSREQ_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "PKCSReq"},                               // SEQUENCE {
    {ASN_ANY, nullptr, nullptr, 1, "request"},                                        //  ANY,
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2,       //  OCTET STRING
     "regInfo"},
    {ASN_END, nullptr, nullptr, 0, nullptr},                                          // }
};

// certOrCRL holds a certificates-only ContentInfo (two elements), so its
// contents are taken as any number of elements of any type.
const ASN_TEMPLATE CERTREP_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CertRep"},                               // SEQUENCE {
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, nullptr, nullptr, 1, "certOrCRL"},     //  SEQUENCE OPTIONAL
    {ASN_ANY, nullptr, nullptr, 0, nullptr},                                          //   { ANY ... },
    {ASN_TAG_OCTET_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents,                    //  OCTETS OPTIONAL
     cryptoC_ASN_SetContents, 2, "regInfo"},
    {ASN_END, nullptr, nullptr, 0, nullptr},                                          // }
};

// The entries of the name macro share slot 1. The highest index is 3, so callers must pass four
// slots, the first of them null for the outer SEQUENCE.
const ASN_TEMPLATE GETCERT_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "GetCert"},                               // SEQUENCE {
    CRS_NAME_ENTRIES(1, "issuer"),                                                    //  issuer Name,
    {ASN_TAG_INTEGER, T_BERGetSerialNumber, T_BERSetSerialNumber, 2, "serial"},       //  INTEGER,
    {ASN_TAG_OCTET_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents,                    //  OCTETS OPTIONAL
     cryptoC_ASN_SetContents, 3, "optional"},
    {ASN_END, nullptr, nullptr, 0, nullptr},                                          // }
};

// Slot 2 must point to a GTIME and not to an ITEM. The slots are void pointers, so the compiler
// does not notice a mix-up.
const ASN_TEMPLATE GETCRL_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "GetCRL"},                                // SEQUENCE {
    CRS_NAME_ENTRIES(1, "issuer"),                                                    //  issuer Name,
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, 2,       //  GeneralizedTime,
     "time"},
    {ASN_TAG_OCTET_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents,                    //  OCTETS OPTIONAL
     cryptoC_ASN_SetContents, 3, "optional"},
    {ASN_END, nullptr, nullptr, 0, nullptr},                                          // }
};

// Slot 3 is an ASN_BIT_STRING, the others are ITEMs. challenge and optional have the same tag, so
// their place in the sequence is what separates them; keep the entries in this order.
const ASN_TEMPLATE REVREQ_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "RevReq"},                                // SEQUENCE {
    CRS_NAME_ENTRIES(1, "issuer"),                                                    //  issuer Name,
    {ASN_TAG_INTEGER, T_BERGetSerialNumber, T_BERSetSerialNumber, 2, "serial"},       //  INTEGER,
    {ASN_TAG_BIT_STRING, cryptoC_ASN_GetBitString, cryptoC_ASN_SetBitString, 3,       //  BIT STRING,
     "reason"},
    {ASN_TAG_OCTET_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents,                    //  OCTETS OPTIONAL,
     cryptoC_ASN_SetContents, 4, "challenge"},
    {ASN_TAG_PRINTABLE_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents,                //  Printable OPTIONAL,
     cryptoC_ASN_SetContents, 5, "comment"},
    {ASN_TAG_OCTET_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents,                    //  OCTETS OPTIONAL
     cryptoC_ASN_SetContents, 6, "optional"},
    {ASN_END, nullptr, nullptr, 0, nullptr},                                          // }
};

// With data absent the whole message is an empty SEQUENCE, 30 00.
const ASN_TEMPLATE PASSTHRU_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "PassThru"},                              // SEQUENCE {
    {ASN_TAG_OCTET_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents,                    //  OCTETS OPTIONAL
     cryptoC_ASN_SetContents, 1, "data"},
    {ASN_END, nullptr, nullptr, 0, nullptr},                                          // }
};

#undef CRS_NAME_ENTRIES

namespace {

// Decoders start from a cleared record: the engine writes nothing for an
// absent OPTIONAL element, which thus stays {null, 0}.
template <typename Record>
void Clear(Record *body) {
  // The size is that of the record, not of the pointer.
  T_memset(reinterpret_cast<POINTER>(body), 0, sizeof *body);
}

// Checks der for the encoders that test just their body. der is emptied first so that a failure
// does not leave an old pointer which the caller might free; a block it held before is not
// released here.
int Encode(ITEM *der, const ASN_TEMPLATE *t, void **slots) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{nullptr, 0};
  return T_BEREncodeAlloc(der, t, slots);
}

// Refuses null input. The decoders call Clear before this, so even then the caller's record is
// zeroed.
int Decode(const ASN_TEMPLATE *t, void **slots, const ITEM *der) {
  if (!der || !der->data) return TK_NULL_ARGUMENT;
  return T_BERDecode(nullptr, t, slots, der->data, der->len);
}

// Encoding and decoding share one slot array type without const, so the encoders must cast it
// away. This helper takes ITEMs; GTIME and ASN_BIT_STRING fields need a cast of their own.
void *Slot(const ITEM *item) { return const_cast<ITEM *>(item); }

}  // namespace

// The caller gives the request as a SEQUENCE for each kind; for the tagged kinds its outer tag is
// replaced before encoding. For example, 30 03 02 01 05 with CRS_REQUEST_TAGGED_0 is opened to the
// contents 02 01 05 and written as A0 03 02 01 05.
int SetCRSPKCSReq(ITEM *der, const CRS_PKCSREQ *body) {
  if (!der || !body) return TK_NULL_ARGUMENT;
  *der = ITEM{nullptr, 0};
  // 0 means that the request goes in unchanged, without its own tag being looked at here.
  unsigned int tag = 0;
  switch (body->kind) {
    case CRS_REQUEST_SEQUENCE: break;
    case CRS_REQUEST_TAGGED_0: tag = 0xA0; break;
    case CRS_REQUEST_TAGGED_1: tag = 0xA1; break;
    // Kinds start at 1, so a zeroed record whose kind was not set ends here.
    default: return TK_UNKNOWN_REQUEST_KIND;
  }
  // Works on a copy of the ITEM, so the caller's record keeps its own request pointer.
  ITEM request = body->request, retagged = {nullptr, 0};
  if (tag) {
    ITEM contents = {nullptr, 0};
    if (int status = T_BERDecodeAny(&contents, 0x30, &body->request)) return status;
    if (int status = T_BEREncodeAnyAlloc(&retagged, contents.data, contents.len, tag))
      return status;
    request = retagged;
  }
  void *slots[3] = {nullptr, &request, Slot(&body->regInfo)};
  int status = Encode(der, PKCSREQ_TEMPLATE, slots);
  // The temporary element is released whether or not the encoding succeeded; der does not refer to
  // it. It is still null for CRS_REQUEST_SEQUENCE.
  T_free(retagged.data);
  return status;
}

// Undoes the retagging of SetCRSPKCSReq and reports the tag found as kind. Results are gathered in
// locals and stored at the end, so each failure after Clear leaves the record zeroed.
int GetCRSPKCSReq(CRS_PKCSREQ *body, const ITEM *der) {
  if (!body) return TK_NULL_ARGUMENT;
  Clear(body);
  ITEM element = {nullptr, 0}, regInfo = {nullptr, 0};
  void *slots[3] = {nullptr, &element, &regInfo};
  if (int status = Decode(PKCSREQ_TEMPLATE, slots, der)) return status;
  // The tags differ, so an element fits at most one row and the order of the rows does not change
  // the result.
  static const struct {
    unsigned int tag;
    int kind;
  } kForms[] = {{0x30, CRS_REQUEST_SEQUENCE}, {0xA0, CRS_REQUEST_TAGGED_0},
                {0xA1, CRS_REQUEST_TAGGED_1}};
  int status = 0;
  for (const auto &form : kForms) {
    ITEM contents = {nullptr, 0};
    status = T_BERDecodeAny(&contents, form.tag, &element);
    // A failure here usually means another tag, so the next form is tried. If none fits, the
    // caller gets the code of the last attempt, the one for 0xA1.
    if (status) continue;
    ITEM sequence = {nullptr, 0};
    // The plain SEQUENCE is rebuilt too, so that request is a block to free for every kind. For
    // example, A1 03 02 01 07 becomes 30 03 02 01 07 with kind CRS_REQUEST_TAGGED_1. A failure to
    // build it ends the search, as the form was already recognised.
    if ((status = T_BEREncodeAnyAlloc(&sequence, contents.data, contents.len, 0x30))) return status;
    body->request = sequence;
    body->regInfo = regInfo;
    body->kind = form.kind;
    return 0;
  }
  return status;
}

// Both fields are OPTIONAL, so a zeroed record is valid input and gives an empty SEQUENCE.
int SetCRSCertRep(ITEM *der, const CRS_CERTREP *body) {
  if (!body) return TK_NULL_ARGUMENT;
  void *slots[3] = {nullptr, Slot(&body->certOrCRL), Slot(&body->regInfo)};
  return Encode(der, CERTREP_TEMPLATE, slots);
}

// The slots point straight into the record, unlike in GetCRSPKCSReq, so use the fields after a
// result of 0 and not otherwise.
int GetCRSCertRep(CRS_CERTREP *body, const ITEM *der) {
  if (!body) return TK_NULL_ARGUMENT;
  Clear(body);
  void *slots[3] = {nullptr, &body->certOrCRL, &body->regInfo};
  return Decode(CERTREP_TEMPLATE, slots, der);
}

// issuer and serial are required by the template; optional may be left with null data.
int SetCRSGetCert(ITEM *der, const CRS_GETCERT *body) {
  if (!body) return TK_NULL_ARGUMENT;
  void *slots[4] = {nullptr, Slot(&body->issuer), Slot(&body->serial), Slot(&body->optional)};
  return Encode(der, GETCERT_TEMPLATE, slots);
}

int GetCRSGetCert(CRS_GETCERT *body, const ITEM *der) {
  if (!body) return TK_NULL_ARGUMENT;
  Clear(body);
  void *slots[4] = {nullptr, &body->issuer, &body->serial, &body->optional};
  return Decode(GETCERT_TEMPLATE, slots, der);
}

// time has no absent form in the template, so the caller must fill it.
int SetCRSGetCRL(ITEM *der, const CRS_GETCRL *body) {
  if (!body) return TK_NULL_ARGUMENT;
  void *slots[4] = {nullptr, Slot(&body->issuer), const_cast<GTIME *>(&body->time),
                    Slot(&body->optional)};
  return Encode(der, GETCRL_TEMPLATE, slots);
}

int GetCRSGetCRL(CRS_GETCRL *body, const ITEM *der) {
  if (!body) return TK_NULL_ARGUMENT;
  Clear(body);
  void *slots[4] = {nullptr, &body->issuer, &body->time, &body->optional};
  return Decode(GETCRL_TEMPLATE, slots, der);
}

// The slot order follows the numbers in REVREQ_TEMPLATE, not the struct; a field moved in one must
// not shift the other.
int SetCRSRevReq(ITEM *der, const CRS_REVREQ *body) {
  if (!body) return TK_NULL_ARGUMENT;
  void *slots[7] = {nullptr,
                    Slot(&body->issuer),
                    Slot(&body->serial),
                    const_cast<ASN_BIT_STRING *>(&body->reason),
                    Slot(&body->challenge),
                    Slot(&body->comment),
                    Slot(&body->optional)};
  return Encode(der, REVREQ_TEMPLATE, slots);
}

// challenge, comment and optional may come back as {null, 0} with a result of 0, so check their
// data before use.
int GetCRSRevReq(CRS_REVREQ *body, const ITEM *der) {
  if (!body) return TK_NULL_ARGUMENT;
  Clear(body);
  void *slots[7] = {nullptr,          &body->issuer,  &body->serial,  &body->reason,
                    &body->challenge, &body->comment, &body->optional};
  return Decode(REVREQ_TEMPLATE, slots, der);
}

int SetCRSPassThru(ITEM *der, const CRS_PASSTHRU *body) {
  if (!body) return TK_NULL_ARGUMENT;
  void *slots[2] = {nullptr, Slot(&body->data)};
  return Encode(der, PASSTHRU_TEMPLATE, slots);
}

// An empty SEQUENCE succeeds and leaves data null.
int GetCRSPassThru(CRS_PASSTHRU *body, const ITEM *der) {
  if (!body) return TK_NULL_ARGUMENT;
  Clear(body);
  void *slots[2] = {nullptr, &body->data};
  return Decode(PASSTHRU_TEMPLATE, slots, der);
}
