// PKCS#7 message reception: reads a message from a stream, finds the own
// identity among the recipients and recovers the content key (software key
// of a me set, or the RSA callback of a HW_CTX), decrypts and digests the
// content while it streams to the content output, stores the certificates
// and CRLs the message carries after checking them, and verifies the one
// signer against the certificate store. Only certificates, CRLs and the
// signer's attributes are held in memory.
//
// The content output may have received content before a later failure (a
// signature that does not verify): callers discard it on failure.
#pragma once

#include "common/ioctx.h"
#include "toolkit/algorithms/hwctx.h"
#include "toolkit/messages/coset.h"
#include "toolkit/messages/pkcs7msg.h"
#include "toolkit/names/attrs.h"
#include "toolkit/sets/meyou.h"
#include "toolkit/store/dbase.h"

// PKCS7ReceiveFlags: the kind of message received. The first three, each
// plus RECV_DETACHED when the content came from the detached stream; the
// last two are signedData kinds that stand alone (never ORed).
enum PKCS7ReceiveFlags {
  RECV_ENVELOPED = 1,
  RECV_SIGNED = 2,
  RECV_SIGNED_AND_ENVELOPED = 3,
  RECV_DETACHED = 4,     // the message carried no content (it came from the detached stream)
  RECV_DIGEST_FORM = 8,  // no content at all: the signed digest went to the content output
  RECV_CERTS_ONLY = 16,  // signedData without a signer info
};

enum {
  TK_NO_OWN_RECIPIENT = 299,   // no recipient info names an own identity
  TK_HW_KEY_BLOCK = 311,       // the HSM's key block is not a type-2 block
};

// One receive call's inputs by name.
typedef struct PKCS7_RECEIVE {
  YouSetObject you;  // peers: signers are added; with hw also recipient candidates
  CoSetObject co;    // receives the other recipients (may be null)
  MeSetObject me;    // own identities with software keys (unused when hw is set)
  const HW_CTX *hw;
  DbaseContext *store;  // certificate store
  // Receive the signer's attributes (may be null).
  AttributesObject authenticated;
  AttributesObject unauthenticated;
  // Success only when the message is signed and exactly one signer verified
  // over content that the message or the detached stream carried (257
  // otherwise, also for certificates-only messages and the digest form).
  int requireSigner;
  // A message without a verified signer has every certificate it carries
  // stored unchecked, and never as trusted (CRLs only when the you set
  // receives trusted CRLs).
  int storeUnchecked;
  // Look up the digest number and the DEK type word of the message's
  // algorithms (a lookup that fails reports to errorCtx).
  int askDigestNumber;
  int askDekType;
  ERROR_CTX *errorCtx;
  A_SURRENDER_CTX *surrender;
} PKCS7_RECEIVE;

// What a reception found, by name. Set once the message has been read
// (read 1), also when a later check fails; recipientIndex and dekType only
// for the enveloped kinds, digestNumber and dekType only when asked. A
// failed lookup's status stands in digestStatus or dekStatus.
typedef struct PKCS7_RECEIVED {
  int read;
  int outerType;  // content type code of the message
  int innerType;  // of its content
  int version;
  int detached;    // the message carried no content (it came from the detached stream)
  int digestForm;  // no content at all: the signed digest went to the content output
  int certsOnly;   // signedData without a signer info
  int digestNumber;  // 0 without a digest algorithm
  int digestStatus;
  int recipientIndex;  // the own recipient (me index, or with hw the you index)
  int dekType;
  int dekStatus;
} PKCS7_RECEIVED;

// The PKCS7ReceiveFlags word of what was found.
int ReceivedFlags(const PKCS7_RECEIVED *got);

// The engine over streams: in the message; detachedIn the content of a
// detached message (may be null); contentOut receives the content
// (decrypted), or the signed digest in the digest form (may be null).
// 0 or a status; *got as above.
int ReceivePKCSMessageStreams(const PKCS7_RECEIVE *r, IO_CTX *in, IO_CTX *detachedIn,
                              IO_CTX *contentOut, PKCS7_RECEIVED *got);

// A message received in memory, its content written into the message's own
// block: the content is never longer than the bytes read before it (the
// octets of the strings that carried it, or their decryption), so it takes
// their place. Content that is one element of the message stays where it
// lies; other content is written from room on.
typedef struct PKCS7_IN_PLACE {
  unsigned char *room;  // at or before message.data, in the same writable block
  ITEM message;         // a ContentInfo; or, with contentType, the contents
                        // octets of a content of that type (no ContentInfo
                        // around it: the inner content of another message)
  int contentType;      // 0, or the content type code of such contents
  ITEM content;         // out: the content, within [room, the message's end)
} PKCS7_IN_PLACE;

// The engine over memory: the message is read where it lies (no window, no
// copy), with the rules, handler calls and statuses of the stream entry;
// there is no detached content. The signed digest of the digest form is
// written once the message has been read (its signer info is in use until
// then). The block's bytes are overwritten, also when the reception fails;
// io->content is set on success only.
int ReceivePKCSMessageInPlace(const PKCS7_RECEIVE *r, PKCS7_IN_PLACE *io, PKCS7_RECEIVED *got);

// The positional form of the engine; 0 or a status. Arguments:
//  contentOut       receives the content (decrypted), or the signed digest in digest form
//  recipientIndex   out: the own recipient (me index, or with hw the you index)
//  you              peers: signers are added; with hw also recipient candidates
//  co               receives the other recipients
//  version, flags, dekType, digestNumber   outs (flags: PKCS7ReceiveFlags)
//  innerType        out, required: the inner content type code
//  authenticated, unauthenticated   receive the signer's attributes
//  in               the message; detachedIn: the content of a detached message
//  me               own identities with software keys (unused when hw is set)
//  ctx              certificate store
// Every pointer output may be null except innerType.
int ReceivePKCSMessageSWOrHW(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                             CoSetObject co, int *version, int *flags, int *dekType,
                             int *digestNumber, int *innerType, AttributesObject authenticated,
                             AttributesObject unauthenticated, IO_CTX *in, IO_CTX *detachedIn,
                             MeSetObject me, const HW_CTX *hw, DbaseContext *ctx,
                             ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);

int ReceivePKCSMessageWithInnerType(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                                    CoSetObject co, int *version, int *flags, int *dekType,
                                    int *digestNumber, int *innerType,
                                    AttributesObject authenticated,
                                    AttributesObject unauthenticated, IO_CTX *in,
                                    IO_CTX *detachedIn, MeSetObject me, DbaseContext *ctx,
                                    ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int ReceivePKCSMessage(IO_CTX *contentOut, int *recipientIndex, YouSetObject you, CoSetObject co,
                       int *version, int *flags, int *dekType, int *digestNumber,
                       AttributesObject authenticated, AttributesObject unauthenticated,
                       IO_CTX *in, IO_CTX *detachedIn, MeSetObject me, DbaseContext *ctx,
                       ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int ReceivePKCSMessageHWWithInnerType(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                                      CoSetObject co, int *version, int *flags, int *dekType,
                                      int *digestNumber, int *innerType,
                                      AttributesObject authenticated,
                                      AttributesObject unauthenticated, IO_CTX *in,
                                      IO_CTX *detachedIn, const HW_CTX *hw, DbaseContext *ctx,
                                      ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int ReceivePKCSMessageHW(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                         CoSetObject co, int *version, int *flags, int *dekType,
                         int *digestNumber, AttributesObject authenticated,
                         AttributesObject unauthenticated, IO_CTX *in, IO_CTX *detachedIn,
                         const HW_CTX *hw, DbaseContext *ctx, ERROR_CTX *errorCtx,
                         A_SURRENDER_CTX *surrender);

// ReceivePKCSMessage's arguments without the HW_CTX: a message without a
// verified signer has every certificate it carries stored unchecked, and
// never as trusted (CRLs only when the you set receives trusted CRLs).
int ReceiveTrustedPKCSMessage(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                              CoSetObject co, int *version, int *flags, int *dekType,
                              int *digestNumber, AttributesObject authenticated,
                              AttributesObject unauthenticated, IO_CTX *in, IO_CTX *detachedIn,
                              MeSetObject me, DbaseContext *ctx, ERROR_CTX *errorCtx,
                              A_SURRENDER_CTX *surrender);
