// The state of one prepare call that the encode handlers of
// CONTENT_INFO_TEMPLATE share. Internal to the messages folder.
#pragma once

#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/messages/contentsource.h"
#include "toolkit/messages/pkcs7msg.h"
#include "toolkit/sets/meyouaccess.h"

enum { PREPARE_CIPHER_OUT = CONTENT_PIECE_SIZE + CONTENT_SLACK };

typedef struct PREPARE_STATE {
  PKCS7Message *m;
  CONTENT_SOURCE source;
  int sourceOpen;
  IO_CTX *detachedOut;
  B_ALGORITHM_OBJ random;  // the random object's kit object
  ERROR_CTX *errorCtx;
  A_SURRENDER_CTX *surrender;
  UINT2 version;
  ITEM dekAlgorithmId;  // a copy, T_malloc
  unsigned char *cipherOut;  // PREPARE_CIPHER_OUT bytes
  unsigned int cipherTouched;  // the most bytes it ever held (wiped at the end)
  int contentStep;   // 0 not started, 1 streaming, 2 done
  int contentWhole;  // data written as one OCTET STRING
  // The message is written as DER in memory: the content's element gets
  // its definite length, contentTotal, the sum of its pieces.
  int derOutput;
  unsigned long long contentTotal;
  int contentDigested;  // the content digest is complete
  unsigned int recipientCursor;
  int recipientsDone;
  unsigned int certCursor;
  unsigned int crlCursor;
  int digestAlgorithmsDone;
  int signerDone;
  unsigned char digest[PKCS7_MAX_DIGEST];  // the input digest (digest form)
  unsigned int digestLen;
} PREPARE_STATE;

extern const ASN_TEMPLATE CONTENT_INFO_TEMPLATE[];
extern const ASN_TEMPLATE NS_CONTENT_INFO_TEMPLATE[];

// Encodes the message to the output stream (288 from the stream gives 310).
int PrepareContentInfo(PREPARE_STATE *st, IO_CTX *out);
int PrepareNSContentInfo(PREPARE_STATE *st, IO_CTX *out);
// The same as DER into a new T_malloc block (st->derOutput set, its content
// source over memory).
int PrepareContentInfoDER(PREPARE_STATE *st, ITEM *der);
int PrepareNSContentInfoDER(PREPARE_STATE *st, ITEM *der);

// The content streamed through for its digest only (detached messages).
int DrainContentForDigest(PREPARE_STATE *st);
// What slot 0 of the message's operations gives for the signer info.
typedef struct PKCS7_SENDER_INFO {
  unsigned char signature[PKCS7_SIGNATURE_BUFFER];  // encrypted for signedAndEnvelopedData
  unsigned int signatureLen;
  ITEM issuer;       // Name DER, held by the signer's set
  ITEM serial;       // held by the signer's set
  ITEM algorithmId;  // digestEncryptionAlgorithm, T_malloc
} PKCS7_SENDER_INFO;

int GetMessageSenderInfo(PKCS7_SENDER_INFO *info, PREPARE_STATE *st, const unsigned char *digest,
                         unsigned int digestLen, const ITEM *signedDer);
// Wipes the signature and frees the algorithm identifier.
void ClearSenderInfo(PKCS7_SENDER_INFO *info);

// The signer info, whole DER into a new T_malloc block.
int EncodeSignerInfoAlloc(ITEM *out, PREPARE_STATE *st);
// The recipient info of a you member (or, with me set, of the me member).
int EncodeRecipientInfoAlloc(ITEM *out, PREPARE_STATE *st, MemoryObject set, unsigned int index,
                             int me);
