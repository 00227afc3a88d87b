#include "source/names.h"

#include <string.h>

#include "common/tmem.h"
#include "common/webform.h"
#include "source/kqlog.h"

namespace {

void FreeText(char *text) { T_free(reinterpret_cast<POINTER>(text)); }

// A zero-filled list of count entries and the terminator.
THKQ_NAME *NewList(size_t count) {
  if (count >= 0xFFFFFFFFu / sizeof(THKQ_NAME)) return nullptr;
  auto size = static_cast<unsigned int>((count + 1) * sizeof(THKQ_NAME));
  auto *list = reinterpret_cast<THKQ_NAME *>(T_malloc(size));
  if (list) T_memset(reinterpret_cast<POINTER>(list), 0, size);
  return list;
}

}  // namespace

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

bool FindRequiredEntry(const THKQ_NAME *list, const char *key, int code, const char *routine,
                       std::string &value, bool nonEmpty) {
  if (!FindEntry(list, key, value)) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] cannot find \"%s\" in the request in %s().",
           static_cast<unsigned>(code), key, routine);
    return false;
  }
  if (nonEmpty && value.empty()) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] there is no value associated with \"%s\" in %s().",
           static_cast<unsigned>(code), key, routine);
    return false;
  }
  return true;
}

void THKQ_FreeName(THKQ_NAME **list) {
  if (!list || !*list) return;
  for (THKQ_NAME *entry = *list; entry->name; ++entry) {
    FreeText(entry->name);
    FreeText(entry->value);
  }
  T_free(reinterpret_cast<POINTER>(*list));
  *list = nullptr;
}

THKQ_NAME *NewNameList(const char *const (*pairs)[2], size_t count) {
  THKQ_NAME *list = NewList(count);
  if (!list) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (CopyString(pairs[i][0], &list[i].name) != 0 ||
        CopyString(pairs[i][1], &list[i].value) != 0) {
      FreeText(list[i].name);  // the entry is not yet part of the list
      list[i].name = nullptr;
      THKQ_FreeName(&list);
      return nullptr;
    }
  }
  return list;
}

int MakeReturn(THKQ_NAME **answer, char *csr, char *transactionId, char *nonce) {
  *answer = nullptr;
  THKQ_NAME *list = NewList(3);
  const char *const keys[3] = {"csr", "transaction_id", "nonce"};
  char *names[3] = {};
  bool ok = list != nullptr;
  for (int i = 0; ok && i < 3; ++i) ok = CopyString(keys[i], &names[i]) == 0;
  if (!ok || !csr || !transactionId || !nonce) {
    for (char *name : names) FreeText(name);
    T_free(reinterpret_cast<POINTER>(list));
    FreeText(csr);
    FreeText(transactionId);
    FreeText(nonce);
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
