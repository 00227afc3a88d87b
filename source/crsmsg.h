// A CRS request message: the body enveloped for the administrator
// certificate, the envelope signed with the RA key (HSM or key file, by the
// build) with the CRS attributes, the whole as DER in Base64; and the
// procedure every request encoder ends with (attributes, message, answer
// list).
#pragma once

#include <initializer_list>
#include <string>

#include "source/signerctx.h"
#include "toolkit/names/attrs.h"

// Builds the message of the body with the attributes (messageType,
// transactionID, senderNonce; the engine adds contentType and
// messageDigest). *text: new NUL-terminated T_malloc Base64 of the DER, in
// lines of 64 characters ended by CR LF; set only on success. 0 or the API
// status (THKQ_E_SIGNER_KEY when the RA key or certificate is not found).
int CreateCRSReq(THSignerContext *ctx, const ITEM *body, AttributesObject attributes, char **text);

// A T_malloc block freed on every path, wiped first when it may hold a
// secret (request values do).
struct CRSBlock {
  ITEM item = {nullptr, 0};
  bool secret = false;
  CRSBlock() = default;
  CRSBlock(const CRSBlock &) = delete;
  CRSBlock &operator=(const CRSBlock &) = delete;
  ~CRSBlock() { Reset(); }
  void Reset();
};

// An item over the text's bytes, without its NUL.
ITEM TextItem(const std::string &text);

// A request's attributes object, destroyed with its owner.
using CRSAttributes = AttributesOwner;
// Creates it; THKQ_E_INTERNAL after the step message on failure.
int CreateCRSAttributes(CRSAttributes *attributes, const char *routine);

// Adds the message type (a whole DER INTEGER) to the attributes;
// THKQ_E_INTERNAL after the step message on failure.
int AddMessageType(AttributesObject attributes, const unsigned char *messageType,
                   const char *routine);

// The rest of every encoder once it has its transaction identifier T and
// its body: T as the transactionID INTEGER's contents and as the answer's
// lower-case hex "transaction_id", the messageType (unless null: already
// added), the nonce of the parts (ComputeNonce) as senderNonce and as the
// answer's "nonce", the message as "csr". *answer is set only on success.
int FinishCRSRequest(THSignerContext *ctx, AttributesObject attributes,
                     const unsigned char *messageType, const ITEM &transactionId,
                     std::initializer_list<ITEM> nonceParts, const ITEM &body, THKQ_NAME **answer,
                     const char *routine);

// T from the hex text of a request entry ("transaction_id",
// "issuerDigest"): two digits a byte, 1 to CRS_MAX_TRANSACTION_ID bytes, into
// out->data (CRS_DIGEST_BUFFER bytes). THKQ_E_CODING after a log line naming
// the key (never the text) for an empty, over-long or non-hex text.
int TransactionIdFromHex(ITEM *out, const char *hex, const char *key, const char *routine);
