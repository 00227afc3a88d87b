// The CRS attributes of a CA answer (message type, status, transaction
// identifier, recipient nonce, failure code), read from the answer signer's
// authenticated attributes and checked before anything else of the answer
// is used.
#pragma once

#include "common/ttypes.h"
#include "toolkit/names/attrs.h"

typedef struct CERTREP_ATTRIBUTES {
  const char *operation;      // "CertRep" or "RevRep" (static text)
  const char *messageStatus;  // "Response_Success", "Response_Pending" or "Response_Failure"
  int pkiStatus;              // 0 success, 1 pending, 2 failure
  ITEM transactionId;         // the whole DER value; points into the attributes object
  ITEM recipientNonce;        // the whole DER value; points into the attributes object
  UINT4 failInfo;             // failure answers only
} CERTREP_ATTRIBUTES;

// Reads and checks the attributes (first value of each). 0, or
// THKQ_E_ANSWER_ATTRIBUTE after one log line naming routine: an attribute
// missing, a message type other than CertRep or RevResp, an unknown status,
// a failure answer whose failInfo is not an INTEGER of at most four
// contents bytes.
int ReadCertRepAttributes(CERTREP_ATTRIBUTES *out, AttributesObject authenticated,
                          const char *routine);

// Lower-case hex of the contents of the one element that fills the item
// exactly (any length form; an empty text when there are no contents), in
// a new T_malloc text. 0; THKQ_E_ANSWER_ATTRIBUTE when the item is not one
// whole element; THKQ_E_INTERNAL when memory runs out.
int ExtractHasc(char **text, const ITEM *value);
