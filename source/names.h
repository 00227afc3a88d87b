// Reading and building the name/value lists every request and answer is.
#pragma once

#include <string>

#include "include/thkq.h"

// The value of the first entry named key, in place ("" for a null value);
// null when there is none. A null list is empty.
const char *FindValue(const THKQ_NAME *list, const char *key);

// Copies the value of the first entry named key into value and answers 1;
// answers 0 and leaves value alone when there is none. A null list is empty.
int FindEntry(const THKQ_NAME *list, const char *key, std::string &value);

// FindEntry for a required entry: when it is missing, or empty and
// nonEmpty is set, logs so (with the code and the routine's name) and
// answers false.
bool FindRequiredEntry(const THKQ_NAME *list, const char *key, int code, const char *routine,
                       std::string &value, bool nonEmpty = true);

// Builds {"csr", "transaction_id", "nonce"} from three T_malloc'd texts whose
// ownership passes to the list (also on failure, when they are freed).
// 0, or THKQ_E_INTERNAL with *answer null.
int MakeReturn(THKQ_NAME **answer, char *csr, char *transactionId, char *nonce);

// A new list of the given entries (texts copied) and the terminator, all
// from T_malloc (the C allocator, which THKQ_FreeName releases); null when
// memory runs out.
THKQ_NAME *NewNameList(const char *const (*pairs)[2], size_t count);

// Frees a list's text (null: nothing), wiped first: an answer's texts are
// the CA's decrypted message, and may echo a request's secrets.
void FreeListText(char *text);

// A new list that takes the given T_malloc texts as its entries, so that
// large values are never copied. Null when memory runs out or a text is
// null (a copy that failed); the texts are freed then.
THKQ_NAME *TakeNameList(char *const (*pairs)[2], size_t count);
