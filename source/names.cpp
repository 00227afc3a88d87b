#include "source/names.h"

#include <stdlib.h>
#include <string.h>

int FindEntry(const THKQ_NAME *list, const char *key, std::string &value) {
  if (!list || !key) return 0;
  for (; list->name; ++list) {
    if (strcmp(list->name, key) == 0) {
      value = list->value ? list->value : "";
      return 1;
    }
  }
  return 0;
}

void THKQ_FreeName(THKQ_NAME **list) {
  if (!list || !*list) return;
  for (THKQ_NAME *entry = *list; entry->name; ++entry) {
    free(entry->name);
    free(entry->value);
  }
  free(*list);
  *list = nullptr;
}

THKQ_NAME *NewNameList(const char *const (*pairs)[2], size_t count) {
  THKQ_NAME *list = static_cast<THKQ_NAME *>(calloc(count + 1, sizeof(THKQ_NAME)));
  if (!list) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    list[i].name = strdup(pairs[i][0]);
    list[i].value = list[i].name ? strdup(pairs[i][1]) : nullptr;
    if (!list[i].name || !list[i].value) {
      free(list[i].name);  // the entry is not yet part of the list
      list[i].name = nullptr;
      THKQ_FreeName(&list);
      return nullptr;
    }
  }
  return list;
}

int MakeReturn(THKQ_NAME **answer, char *csr, char *transactionId, char *nonce) {
  *answer = nullptr;
  THKQ_NAME *list = static_cast<THKQ_NAME *>(calloc(4, sizeof(THKQ_NAME)));
  const char *const keys[3] = {"csr", "transaction_id", "nonce"};
  char *names[3] = {};
  bool ok = list != nullptr;
  for (int i = 0; ok && i < 3; ++i) ok = (names[i] = strdup(keys[i])) != nullptr;
  if (!ok || !csr || !transactionId || !nonce) {
    for (char *name : names) free(name);
    free(list);
    free(csr);
    free(transactionId);
    free(nonce);
    return THKQ_E_INTERNAL;
  }
  char *values[3] = {csr, transactionId, nonce};
  for (int i = 0; i < 3; ++i) {
    list[i].name = names[i];
    list[i].value = values[i];
  }
  *answer = list;
  return 0;
}
