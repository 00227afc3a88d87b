// The CRS attributes every request and answer carries among the signer's
// authenticated attributes (object identifiers and message-type values
// shared with the CA), the transaction-identifier and nonce digests, and the
// seeding of the random object a message build needs.
#pragma once

#include <initializer_list>

#include "common/ttypes.h"
#include "toolkit/algorithms/randobj.h"

// Attribute types, as the 10 contents bytes of their object identifiers
// (2.16.840.1.113733.1.9.n).
enum { CRS_OID_LEN = 10 };
extern const unsigned char oidMessageType[CRS_OID_LEN];        // .2 INTEGER
extern const unsigned char oidTransactionStatus[CRS_OID_LEN];  // .3 pkiStatus INTEGER
extern const unsigned char oidFailInfo[CRS_OID_LEN];           // .4 INTEGER
extern const unsigned char oidSenderNonce[CRS_OID_LEN];        // .5 OCTET STRING
extern const unsigned char oidRcverNonce[CRS_OID_LEN];         // .6 recipientNonce
extern const unsigned char oidTransID[CRS_OID_LEN];            // .7 INTEGER of the raw bytes

// Message types and pkiStatus values, each a whole DER INTEGER (02 01 v).
enum { CRS_SMALL_INT_LEN = 3 };
extern const unsigned char derPKCSReq[CRS_SMALL_INT_LEN];   // 19
extern const unsigned char derGetCert[CRS_SMALL_INT_LEN];   // 21
extern const unsigned char derGetCRL[CRS_SMALL_INT_LEN];    // 22
extern const unsigned char derStatReq[CRS_SMALL_INT_LEN];   // 23, not sent
extern const unsigned char derRevReq[CRS_SMALL_INT_LEN];    // 25
extern const unsigned char derPassThru[CRS_SMALL_INT_LEN];  // 100
extern const unsigned char derUpdReq[CRS_SMALL_INT_LEN];    // 4, not sent
extern const unsigned char derCertRep[CRS_SMALL_INT_LEN];   // 3, answer "CertRep"
extern const unsigned char derRevResp[CRS_SMALL_INT_LEN];   // 26, answer "RevRep"
extern const unsigned char derSuccess[CRS_SMALL_INT_LEN];   // 0
extern const unsigned char derPending[CRS_SMALL_INT_LEN];   // 1
extern const unsigned char derFailure[CRS_SMALL_INT_LEN];   // 2

// Size of the buffer a digest item must point at; a transaction identifier
// is at most CRS_MAX_TRANSACTION_ID bytes.
enum { CRS_DIGEST_BUFFER = 64, CRS_MAX_TRANSACTION_ID = 64, CRS_NONCE_LEN = 20 };

// out->data points at CRS_DIGEST_BUFFER bytes; the digest is written there
// and out->len set. Parts are taken in order up to the first whose data
// pointer is null (an empty part with a pointer contributes nothing). 0, or
// the toolkit status of the first digest step that failed (out->len 0).
// ComputeHash: MD5 (16 bytes). ComputeNonce: SHA-1 of the parts and then the
// microseconds of the current time times 1000 as 4 little-endian bytes (20).
int ComputeHash(ITEM *out, std::initializer_list<ITEM> parts);
int ComputeNonce(ITEM *out, std::initializer_list<ITEM> parts);

// A new random object seeded with as many bytes of the operating system's
// secure random source as it asks for. 0, THKQ_E_INTERNAL (object or seed
// buffer) or THKQ_E_CODING (seed count or seeding refused), each logged;
// *random is null on failure.
int CreateRandom(RandomObject *random);
