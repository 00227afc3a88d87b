#include "source/flatname.h"

#include <limits.h>
#include <string.h>

#include "common/tmem.h"

namespace {

constexpr size_t kMaxField = 0xFFFF;

void PutLength(unsigned char *&out, size_t n) {
  *out++ = static_cast<unsigned char>(n & 0xFF);
  *out++ = static_cast<unsigned char>(n >> 8);
}

// Bounded reader over the flat buffer.
struct Reader {
  const unsigned char *p;
  size_t n;
  bool ReadLength(size_t *out) {
    if (n < 2) return false;
    *out = static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8;
    p += 2;
    n -= 2;
    return true;
  }
  // A NUL-terminated T_malloc'd copy of the next text; null when the text
  // runs past the buffer, holds a NUL, or memory runs out.
  char *ReadText() {
    size_t len;
    if (!ReadLength(&len) || len > n || memchr(p, 0, len)) return nullptr;
    char *text = reinterpret_cast<char *>(T_malloc(static_cast<unsigned>(len + 1)));
    if (!text) return nullptr;
    if (len) memcpy(text, p, len);
    text[len] = '\0';
    p += len;
    n -= len;
    return text;
  }
};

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
  Reader in{buffer, len};
  size_t count;
  if (!in.ReadLength(&count)) return nullptr;
  // Each entry takes at least its two length fields.
  if (count > in.n / 4) return nullptr;
  auto *list = reinterpret_cast<THKQ_NAME *>(
      T_malloc(static_cast<unsigned>((count + 1) * sizeof(THKQ_NAME))));
  if (!list) return nullptr;
  memset(list, 0, (count + 1) * sizeof(THKQ_NAME));
  for (size_t i = 0; i < count; ++i) {
    list[i].name = in.ReadText();
    list[i].value = list[i].name ? in.ReadText() : nullptr;
    if (!list[i].value) {
      FreeTexts(list, i + 1);
      return nullptr;
    }
  }
  if (in.n != 0) {
    FreeTexts(list, count);
    return nullptr;
  }
  return list;
}
