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

// The core; 0 or a status. Arguments:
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

// The core's arguments, for callers that need a signature: success only when
// the message is signed and exactly one signer verified over content that
// the message or the detached stream carried (257 otherwise, also for
// certificates-only messages and the digest form), as TK_SIGNATURE_NOT_VERIFIED.
int ReceiveSignedPKCSMessageSWOrHW(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                                   CoSetObject co, int *version, int *flags, int *dekType,
                                   int *digestNumber, int *innerType,
                                   AttributesObject authenticated,
                                   AttributesObject unauthenticated, IO_CTX *in,
                                   IO_CTX *detachedIn, MeSetObject me, const HW_CTX *hw,
                                   DbaseContext *ctx, ERROR_CTX *errorCtx,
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
