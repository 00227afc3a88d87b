/*
 * Builds the text in two passes over the list: the first encodes the values and adds up the exact
 * size, the second fills one block of that size, so both must visit the same entries and count the
 * same pieces.
 */
#include "source/reginfo.h"

#include <string.h>

#include <vector>

#include "common/tmem.h"
#include "common/urlcode.h"
#include "source/kqlog.h"

namespace {

// Owns the encoded values, so that each return, early or not, releases them through T_SafeFree.
struct EncodedValues {
  std::vector<char *> texts;
  ~EncodedValues() {
    for (char *text : texts)
      if (text) T_SafeFree(reinterpret_cast<POINTER>(text), T_strlen(text));
  }
};

}  // namespace

int BuildRegInfo(ITEM *regInfo, const THKQ_NAME *list) {
  *regInfo = {nullptr, 0};
  EncodedValues values;
  unsigned long long size = 1;  // the NUL
  for (const THKQ_NAME *entry = list; entry && entry->name; ++entry) {
    const char *value = entry->value ? entry->value : "";
    size_t len = strlen(value) + 1;  // the value's NUL is encoded too
    char *encoded = len <= 0xFFFFFFFFu
                        ? URLEncodeAlloc(reinterpret_cast<const unsigned char *>(value),
                                         static_cast<unsigned int>(len))
                        : nullptr;
    if (!encoded) {
      KQ_LOG_NO_MEMORY(3 * len);
      return THKQ_E_INTERNAL;
    }
    values.texts.push_back(encoded);
    // Name, '=', encoded value, '&': for name "a" and value "b" that is "a=b%00&", 7 bytes, or 8
    // with the final NUL.
    size += strlen(entry->name) + 1 + strlen(encoded) + 1;
  }
  // The sum is kept in 64 bits so that this test sees its true value before the casts narrow it.
  if (size > 0xFFFFFFFFu) {
    KQ_LOG_NO_MEMORY(0xFFFFFFFFu);
    return THKQ_E_INTERNAL;
  }
  auto *text = reinterpret_cast<char *>(T_malloc(static_cast<unsigned int>(size)));
  if (!text) {
    KQ_LOG_NO_MEMORY(size);
    return THKQ_E_INTERNAL;
  }
  char *p = text;
  size_t i = 0;
  for (const THKQ_NAME *entry = list; entry && entry->name; ++entry, ++i) {
    const char *parts[] = {entry->name, "=", values.texts[i], "&"};
    for (const char *part : parts) {
      size_t n = strlen(part);
      memcpy(p, part, n);
      p += n;
    }
  }
  *p = '\0';
  *regInfo = {reinterpret_cast<unsigned char *>(text), static_cast<unsigned int>(size)};
  return 0;
}
