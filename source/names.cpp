/*
 * Looks up entries in name/value lists and builds and frees such lists. A list is an array that
 * ends at the first null name, and the lookups and THKQ_FreeName walk up to that entry.
 * NewNameList copies its texts and TakeNameList takes them over; both end in Assemble, which
 * either puts the texts into a new list or frees them.
 */
#include "source/names.h"

#include <string.h>

#include <memory>

#include "common/tmem.h"
#include "common/webform.h"
#include "source/kqlog.h"

namespace {

// A zero-filled list of count entries and the terminator.
THKQ_NAME *NewList(size_t count) {
  // Keeps (count + 1) * sizeof within 32 bits. With 16-byte entries the largest count let through
  // is 268435454, which gives 4294967280 bytes.
  if (count >= 0xFFFFFFFFu / sizeof(THKQ_NAME)) return nullptr;
  auto size = static_cast<unsigned int>((count + 1) * sizeof(THKQ_NAME));
  auto *list = reinterpret_cast<THKQ_NAME *>(T_malloc(size));
  if (list) T_memset(reinterpret_cast<POINTER>(list), 0, size);
  return list;
}

// A new list holding the texts; when made is false or the list cannot be
// had, the texts are freed and the answer is null.
THKQ_NAME *Assemble(char *const (*texts)[2], size_t count, bool made) {
  THKQ_NAME *list = made ? NewList(count) : nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (list) {
      list[i] = {texts[i][0], texts[i][1]};
    } else {
      // Null slots are fine here, so a partly filled array can be passed in.
      FreeListText(texts[i][0]);
      FreeListText(texts[i][1]);
    }
  }
  return list;
}

}  // namespace

void FreeListText(char *text) {
  if (!text) return;
  thkq::Cleanse(text, strlen(text));
  T_free(reinterpret_cast<POINTER>(text));
}

const char *FindValue(const THKQ_NAME *list, const char *key) {
  if (!list || !key) return nullptr;
  for (; list->name; ++list) {
    // A null value becomes "", which leaves a null answer to mean only that the key is missing.
    if (strcmp(list->name, key) == 0) return list->value ? list->value : "";
  }
  return nullptr;
}

int FindEntry(const THKQ_NAME *list, const char *key, std::string &value) {
  const char *found = FindValue(list, key);
  if (!found) return 0;
  value = found;
  return 1;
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
    FreeListText(entry->name);
    FreeListText(entry->value);
  }
  T_free(reinterpret_cast<POINTER>(*list));
  *list = nullptr;
}

THKQ_NAME *NewNameList(const char *const (*pairs)[2], size_t count) {
  // make_unique zero-fills the array, so slots not reached after a failed copy are null when
  // Assemble frees them.
  auto copies = std::make_unique<char *[][2]>(count);
  bool made = true;
  for (size_t i = 0; made && i < count; ++i)
    made = CopyString(pairs[i][0], &copies[i][0]) == 0 && CopyString(pairs[i][1], &copies[i][1]) == 0;
  return Assemble(copies.get(), count, made);
}

THKQ_NAME *TakeNameList(char *const (*pairs)[2], size_t count) {
  bool made = true;
  for (size_t i = 0; i < count; ++i) made = made && pairs[i][0] && pairs[i][1];
  return Assemble(pairs, count, made);
}

int MakeReturn(THKQ_NAME **answer, char *csr, char *transactionId, char *nonce) {
  char *pairs[3][2] = {{nullptr, csr}, {nullptr, transactionId}, {nullptr, nonce}};
  const char *const keys[3] = {"csr", "transaction_id", "nonce"};
  // The results are not checked here: a key left null makes TakeNameList refuse and free
  // everything, including the three texts passed in.
  for (int i = 0; i < 3; ++i) CopyString(keys[i], &pairs[i][0]);
  *answer = TakeNameList(pairs, 3);
  return *answer ? 0 : THKQ_E_INTERNAL;
}
