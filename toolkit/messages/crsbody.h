// CRS message bodies: the innermost content of a CRS request or answer, one
// record per message type, with an encoder and a decoder each. Encoders give
// a new T_malloc block the caller frees; decoders clear the record first and
// fill it with ITEMs pointing into the caller's input, which must outlive the
// record (GetCRSPKCSReq's request excepted: a new block the caller frees).
// An ITEM with a null data pointer is an absent OPTIONAL element.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/names/gtime.h"

// An unknown PKCSReq request kind.
enum { TK_UNKNOWN_REQUEST_KIND = 332 };

// How the request of a PKCSReq is written: a SEQUENCE as it is, or its
// contents under [0] or [1] (constructed).
enum {
  CRS_REQUEST_SEQUENCE = 1,  // PKCS#10 request
  CRS_REQUEST_TAGGED_0 = 2,  // browser SignedPublicKeyAndChallenge
  CRS_REQUEST_TAGGED_1 = 3,  // SubjectPublicKeyInfo
};

typedef struct CRS_PKCSREQ {
  ITEM request;  // whole element
  ITEM regInfo;  // OCTET STRING contents
  int kind;
} CRS_PKCSREQ;

typedef struct CRS_CERTREP {
  ITEM certOrCRL;  // OPTIONAL, whole SEQUENCE
  ITEM regInfo;    // OPTIONAL, OCTET STRING contents
} CRS_CERTREP;

typedef struct CRS_GETCERT {
  ITEM issuer;    // Name, whole DER
  ITEM serial;    // two's complement, shortest form
  ITEM optional;  // OPTIONAL, OCTET STRING contents
} CRS_GETCERT;

typedef struct CRS_GETCRL {
  ITEM issuer;  // Name, whole DER
  GTIME time;
  ITEM optional;  // OPTIONAL, OCTET STRING contents
} CRS_GETCRL;

typedef struct CRS_REVREQ {
  ITEM issuer;  // Name, whole DER
  ITEM serial;  // two's complement, shortest form
  ASN_BIT_STRING reason;
  ITEM challenge;  // OPTIONAL, OCTET STRING contents
  ITEM comment;    // OPTIONAL, PrintableString contents
  ITEM optional;   // OPTIONAL, OCTET STRING contents
} CRS_REVREQ;

typedef struct CRS_PASSTHRU {
  ITEM data;  // OPTIONAL, OCTET STRING contents
} CRS_PASSTHRU;

extern const ASN_TEMPLATE PKCSREQ_TEMPLATE[];
extern const ASN_TEMPLATE CERTREP_TEMPLATE[];
extern const ASN_TEMPLATE GETCERT_TEMPLATE[];
extern const ASN_TEMPLATE GETCRL_TEMPLATE[];
extern const ASN_TEMPLATE REVREQ_TEMPLATE[];
extern const ASN_TEMPLATE PASSTHRU_TEMPLATE[];

int SetCRSPKCSReq(ITEM *der, const CRS_PKCSREQ *body);
// record->request is a new block (a SEQUENCE whatever the kind received).
int GetCRSPKCSReq(CRS_PKCSREQ *body, const ITEM *der);
int SetCRSCertRep(ITEM *der, const CRS_CERTREP *body);
int GetCRSCertRep(CRS_CERTREP *body, const ITEM *der);
int SetCRSGetCert(ITEM *der, const CRS_GETCERT *body);
int GetCRSGetCert(CRS_GETCERT *body, const ITEM *der);
int SetCRSGetCRL(ITEM *der, const CRS_GETCRL *body);
int GetCRSGetCRL(CRS_GETCRL *body, const ITEM *der);
int SetCRSRevReq(ITEM *der, const CRS_REVREQ *body);
int GetCRSRevReq(CRS_REVREQ *body, const ITEM *der);
int SetCRSPassThru(ITEM *der, const CRS_PASSTHRU *body);
int GetCRSPassThru(CRS_PASSTHRU *body, const ITEM *der);
