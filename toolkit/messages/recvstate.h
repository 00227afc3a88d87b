// The state of one receive call that the decode handlers share. Internal to
// the messages folder.
#pragma once

#include "toolkit/messages/pkcs7recv.h"

// Content is decrypted in pieces of at most this many bytes. A message is
// read through a window of RECEIVE_WINDOW bytes at first, enlarged only for
// an element held whole that does not fit.
enum {
  RECEIVE_WORK_BUFFER = 100024,
  RECEIVE_PIECE = RECEIVE_WORK_BUFFER - 24,
  RECEIVE_WINDOW = 32768,
};

// The content writer of a reception in memory (pkcsrecv.cpp): content goes
// into the message's own block, never past the bytes already read.
struct RECEIVE_IN_PLACE;

typedef struct RECEIVE_STATE {
  PKCS7Message *m;
  IO_CTX *contentOut;
  IO_CTX *detachedIn;
  DbaseContext *ctx;
  ERROR_CTX *errorCtx;
  A_SURRENDER_CTX *surrender;
  CoSetObject coSet;
  void **slots;  // the decode slots: the outer type selects the elements
  unsigned char *work;  // workSize bytes, at most RECEIVE_WORK_BUFFER
  unsigned int workSize;
  unsigned int workTouched;  // the most bytes it ever held (wiped at the end)
  int recipientFound;   // the own recipient info was met
  int recipientIndex;
  // The key block of the own recipient, checked once the cipher is known.
  unsigned char keyBlock[PKCS7_RECIPIENT_KEY_BUFFER + 1];
  unsigned int keyBlockLen;
  int contentDone;    // the content (carried or detached) was processed
  int fromDetached;   // the content came from the detached-content stream
  int cipherStarted;  // decryption initialised
  int signerCount;
  int signerVerified;
  int signerYouIndex;
  int skipReceiveCerts;
  int trustedReceive;  // certificates of a message without a signer stored unchecked
  AttributesObject ownAttributes;  // made when the caller gave none
  struct RECEIVE_IN_PLACE *inPlace;  // a reception in memory, or null
} RECEIVE_STATE;

// Content written in place may reach up to end (what lies from there on is
// still to be read); nothing for a reception over streams.
void AllowInPlaceUpTo(RECEIVE_STATE *st, const unsigned char *end);

// Content bytes in order: decrypted (when the message has a DEK), digested,
// written to the content output.
int ReceiveContentPiece(RECEIVE_STATE *st, const unsigned char *data, unsigned int len);
// The cipher's final block, processed the same way.
int FinishReceivedContent(RECEIVE_STATE *st);
// The content of a detached message from the detached-content stream.
int GetDetachedToStream(RECEIVE_STATE *st);

// One RecipientInfo element (recvkey.cpp).
int BERGetRecipientInfo(RECEIVE_STATE *st, const ITEM *element);
// The content-encryption AlgorithmIdentifier: the cipher set up with the
// recovered key (or, when the key block did not check out, a stand-in key
// derived from the block).
int BERGetDEKAlgorithm(RECEIVE_STATE *st, const ITEM *algorithmId);

// One SignerInfo as decoded: elements whole, pointing into it.
typedef struct PKCS7_SIGNER_FIELDS {
  UINT2 version;
  ITEM issuer, serial, digestAlgorithm, authenticated, signatureAlgorithm, signature,
      unauthenticated;
} PKCS7_SIGNER_FIELDS;

// One SignerInfo element (recvsigner.cpp), its signer checked through slot
// 1 or 2 of the message's operations.
int BERGetSignerInfo(RECEIVE_STATE *st, const ITEM *element);
int AddMessageYouAndGetDigest(RECEIVE_STATE *st, const PKCS7_SIGNER_FIELDS *fields,
                              const unsigned char *digest, unsigned int digestLen,
                              int haveDigest);
int AddMessageYouAndVerifySignature(RECEIVE_STATE *st, const PKCS7_SIGNER_FIELDS *fields,
                                    const unsigned char *digest, unsigned int digestLen);

// Certificates and CRLs the message carried (recvcerts.cpp).
int ReceiveMessageCertsAndCRLs(RECEIVE_STATE *st);
int ReceiveMessageCertsAndCRLsPatch(RECEIVE_STATE *st);
int ReceiveMessageAllCerts(RECEIVE_STATE *st);
// The signature verified by a self-signed certificate of the issuer that the
// store holds as trusted (one with cRLSign, when it has keyUsage, for a
// CRL); 298 when none does (recvvouch.cpp).
int VerifySignatureBySelfSignedCert(CertObject cert, RECEIVE_STATE *st);
int VerifyCRLBySelfSignedCert(CRLObject crl, RECEIVE_STATE *st);
