#include "source/flatname.h"

#include <limits.h>
#include <string.h>

#include "common/tmem.h"
#include "platform/asn1/reader.h"

namespace {

constexpr size_t kMaxField = 0xFFFF;

void PutLength(unsigned char *&out, size_t n) {
  *out++ = static_cast<unsigned char>(n & 0xFF);
  *out++ = static_cast<unsigned char>(n >> 8);
}

// A NUL-terminated T_malloc'd copy of the next text (read through the
// engine's bounded reader); null when the text runs past the buffer, holds
// a NUL, or memory runs out.
char *ReadText(asn1::Reader *in) {
  uint16_t len;
  asn1::Reader bytes;
  if (!in->ReadU16LE(&len) || !in->ReadBytes(len, &bytes)) return nullptr;
  if (len && memchr(bytes.data(), 0, len)) return nullptr;
  char *text = reinterpret_cast<char *>(T_malloc(len + 1u));
  if (!text) return nullptr;
  if (len) memcpy(text, bytes.data(), len);
  text[len] = '\0';
  return text;
}

void FreeTexts(THKQ_NAME *list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    T_free(reinterpret_cast<POINTER>(list[i].name));
    T_free(reinterpret_cast<POINTER>(list[i].value));
  }
  T_free(reinterpret_cast<POINTER>(list));
}

}  // namespace

unsigned char *THKQ_FlattenNamesAlloc(const THKQ_NAME *list, unsigned int *flatLen) {
  if (flatLen) *flatLen = 0;
  size_t count = 0, size = 2;
  for (const THKQ_NAME *e = list; e && e->name; ++e) {
    if (!e->value) return nullptr;
    size_t name = strlen(e->name), value = strlen(e->value);
    if (name > kMaxField || value > kMaxField || ++count > kMaxField) return nullptr;
    size += 4 + name + value;
    // T_malloc and the length out are unsigned: a larger total would wrap
    // into a short buffer.
    if (size > UINT_MAX) return nullptr;
  }
  unsigned char *flat = T_malloc(static_cast<unsigned>(size));
  if (!flat) return nullptr;
  unsigned char *out = flat;
  PutLength(out, count);
  for (size_t i = 0; i < count; ++i) {
    const char *texts[2] = {list[i].name, list[i].value};
    for (const char *text : texts) {
      size_t len = strlen(text);
      PutLength(out, len);
      memcpy(out, text, len);
      out += len;
    }
  }
  if (flatLen) *flatLen = static_cast<unsigned>(size);
  return flat;
}

THKQ_NAME *THKQ_ResurrectNamesAlloc(const unsigned char *buffer, unsigned int len) {
  if (!buffer) return nullptr;
  asn1::Reader in(buffer, len);
  uint16_t count;
  if (!in.ReadU16LE(&count)) return nullptr;
  // Each entry takes at least its two length fields.
  if (count > in.size() / 4) return nullptr;
  auto *list = reinterpret_cast<THKQ_NAME *>(
      T_malloc(static_cast<unsigned>((count + 1) * sizeof(THKQ_NAME))));
  if (!list) return nullptr;
  memset(list, 0, (count + 1) * sizeof(THKQ_NAME));
  for (size_t i = 0; i < count; ++i) {
    list[i].name = ReadText(&in);
    list[i].value = list[i].name ? ReadText(&in) : nullptr;
    if (!list[i].value) {
      FreeTexts(list, i + 1);
      return nullptr;
    }
  }
  if (!in.empty()) {
    FreeTexts(list, count);
    return nullptr;
  }
  return list;
}
