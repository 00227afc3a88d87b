// The answer list of a decoded CA answer: "operation", "messageStatus",
// "transaction_id", "nonce", "error_status" (status other than success),
// "certOrCRL" (when the body has one), then one entry per regInfo pair.
#pragma once

#include "common/ttypes.h"
#include "include/thkq.h"
#include "source/answerattrs.h"

typedef struct CERTREP_TEXTS {
  const CERTREP_ATTRIBUTES *attributes;
  const char *transactionId;  // lower-case hex
  const char *nonce;          // lower-case hex
  char *certOrCRL;            // Base64 (T_malloc, the list takes it), or null
  ITEM regInfo;               // "name=value&..." (ends at its first NUL), may be empty
  // The writable T_malloc block regInfo lies in, or null. A value of
  // REGINFO_TAKES_BLOCK bytes or more is then decoded where it lies and the
  // largest such value becomes the block itself, cut to it, instead of a
  // copy (*block is emptied then; the block's other bytes are lost).
  ITEM *block;
} CERTREP_TEXTS;

enum { REGINFO_TAKES_BLOCK = 64 * 1024 };

// *answer gets the new list. 0; THKQ_E_ANSWER_ATTRIBUTE when a regInfo
// piece has no "=" or a bad escape (logged; the list keeps the pairs before
// it); THKQ_E_INTERNAL when memory runs out (logged; *answer null). The
// list takes texts->certOrCRL (and a block it took), which is freed when
// there is no list; each value is held once, never copied again.
int BuildCertRepList(THKQ_NAME **answer, const CERTREP_TEXTS *texts);
