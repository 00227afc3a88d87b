// PKCS#7 content types and ContentInfo wrapping: the content-type table, OID
// lookups, ContentInfo building and unwrapping over memory, and the
// contentType attribute. Outputs named Alloc are new T_malloc blocks the
// caller frees; ITEMs filled by the Get operations point into the input.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/names/attrs.h"
#include "toolkit/objects/tkerrors.h"

// Content-type codes.
enum {
  PKCS_DATA = 1,
  PKCS_SIGNED_DATA = 2,
  PKCS_ENVELOPED_DATA = 3,
  PKCS_SIGNED_AND_ENVELOPED_DATA = 4,
  PKCS_DIGESTED_DATA = 5,
  PKCS_NETSCAPE_CERT_SEQUENCE = 8,
};

// Status codes of the PKCS#7 layer.
enum {
  TK_PREPARE_FLAGS = 312,        // no message kind for the flags
  TK_OUTPUT_STREAM = 310,        // the output (or input) stream failed
  TK_CONTENT_STREAM = 319,       // the content stream failed
  TK_DETACHED_STREAM = 302,      // the detached-content stream refused a write
  TK_NOT_SIGNED_DATA = 339,      // not signedData / not a Netscape sequence
  TK_OTHER_CONTENT_TYPE = 398,   // a ContentInfo of another type
  TK_SIGNER_CHAIN_CHANGED = 410,
  TK_SIGNER_CHAIN_INCOMPLETE = 411,
  TK_NETSCAPE_SEQUENCE = 462,    // a Netscape sequence where PKCS#7 was expected
};

typedef struct PKCS_CONTENT_TYPE {
  int code;
  const unsigned char *oid;  // contents octets
  unsigned int oidLen;
} PKCS_CONTENT_TYPE;

// Rows {code, OID}; ended by a row with code 0.
extern const PKCS_CONTENT_TYPE PKCS_CONTENT_TYPES[];
extern const unsigned char NETSCAPE_CERT_SEQ[9];  // 2.16.840.1.113730.2.5

// The code of an OID (contents octets): 266 for an unknown one, 462 for the
// Netscape certificate sequence. A null table means PKCS_CONTENT_TYPES.
int GetContentTypeFromOID(int *code, const ITEM *oid, const PKCS_CONTENT_TYPE *table);
// The row of a code; 274 when absent.
int FindContentTypeEntry(const PKCS_CONTENT_TYPE **row, int code, const PKCS_CONTENT_TYPE *table);

// SEQUENCE { OID, [0] { OCTET STRING content (data) or SEQUENCE { content } } }.
int PrepareContentInfoFromContentAndTypeAlloc(ITEM *out, int code, const ITEM *content);
// The bytes that come before the content in that ContentInfo, for content
// of contentLen bytes: at most PKCS_CONTENT_INFO_HEAD_MAX of them, into head,
// their count into *headLen. A caller whose content already lies in a
// block with room before it wraps it there, without a copy.
enum { PKCS_CONTENT_INFO_HEAD_MAX = 32 };
int PrepareContentInfoHead(unsigned char *head, unsigned int *headLen, int code,
                           unsigned int contentLen);
// The same; for signedData the inner SEQUENCE, the [0] and the outer
// SEQUENCE have indefinite lengths.
int PrepareIndefContentInfoFromContentAndTypeAlloc(ITEM *out, int code, const ITEM *content,
                                                   const PKCS_CONTENT_TYPE *table);
// tag, 0x80, contents, 00 00.
int EncodeIndefiniteLen(ITEM *out, unsigned int tag, const ITEM *contents);
// SEQUENCE { OID, [0] { ANY } OPTIONAL }: the ANY element whole (empty when
// absent) and the type's code.
int GetContentAndTypeFromContentInfo(ITEM *content, int *code, const ITEM *contentInfo);
// The inner content of an input that may be a ContentInfo (see pkcshead.cpp).
int CheckAndGetInnerContent(ITEM *out, const ITEM *input, int code, int requireType);

// SignerInfo; slots: 1 version (UINT2), 2 issuer Name element, 3 serial,
// 4 digestAlgorithm, 5 [0] authenticated attributes, 6 the signature
// algorithm, 7 encryptedDigest contents, 8 [1] unauthenticated attributes
// (ITEMs; elements whole).
extern const ASN_TEMPLATE SIGNER_INFO_TEMPLATE[];
// RecipientInfo; slots: 1 version (UINT2), 2 issuer Name element, 3 serial,
// 4 keyEncryptionAlgorithm element, 5 encryptedKey contents (ITEMs).
extern const ASN_TEMPLATE RECIPIENT_INFO_TEMPLATE[];

// The ContentInfo of a signedData. Slots: 1 (any non-null value) refuses
// another content type with 339; 2 a SIGNED_DATA_CERT_SINK whose add gets
// each certificate element (pointing into the input; its code ends the
// decoding); 3 an ITEM for the signerInfos SET, whole.
typedef struct SIGNED_DATA_CERT_SINK {
  int (*add)(void *ctx, const ITEM *certificate);
  void *ctx;
} SIGNED_DATA_CERT_SINK;
extern const ASN_TEMPLATE SIGNED_DATA_TEMPLATE[];

// The first signer's issuer (Name element) and serial (magnitude) of a DER
// signedData ContentInfo, pointing into it. 304 for null or empty
// arguments; 339 when it is no signedData or has no signer.
int GetPKCS7SignerInfo(ITEM *issuer, ITEM *serial, const ITEM *signedData);

int GetContentTypeAttribute(int *code, AttributesObject attributes, ERROR_CTX *errorCtx);
int SetContentTypeAttribute(AttributesObject attributes, int code, ERROR_CTX *errorCtx);
