/*
 * Sends block allocation through three replaceable function pointers, with plain memory, string
 * and wiping helpers beside them. The pointers are globals without a lock, and a replacement free
 * must accept blocks that the earlier allocator handed out.
 */
#include "common/tmem.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
void *(*g_malloc)(size_t) = std::malloc;
void *(*g_realloc)(void *, size_t) = std::realloc;
void (*g_free)(void *) = std::free;

// Called through a volatile pointer so the wipe before a free is not
// optimised away as a dead store.
void (*volatile g_wipe_memset)(POINTER, int, unsigned int) = T_memset;
void *(*volatile g_cleanse_memset)(void *, int, size_t) = std::memset;
}  // namespace

namespace thkq {
void Cleanse(void *p, size_t len) {
  if (!p || !len) return;
  g_cleanse_memset(p, 0, len);
  // Tells the compiler that the memory behind p may be read here, so the zeros have to be written.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}
}  // namespace thkq

namespace thkq::memhooks {
void SetMalloc(MallocFn fn) { g_malloc = fn ? fn : std::malloc; }
void SetRealloc(ReallocFn fn) { g_realloc = fn ? fn : std::realloc; }
void SetFree(FreeFn fn) { g_free = fn ? fn : std::free; }
}  // namespace thkq::memhooks

extern "C" {

POINTER T_malloc(unsigned int size) {
  // malloc(0) may return null, which callers would take for exhausted memory.
  return static_cast<POINTER>(g_malloc(size ? size : 1));
}

POINTER T_realloc(POINTER block, unsigned int size) {
  if (!block) return T_malloc(size);
  void *p = g_realloc(block, size ? size : 1);
  // realloc leaves the old block alive on failure. Freeing it here means that a caller who
  // overwrites its only pointer with the result leaks nothing.
  if (!p) g_free(block);
  return static_cast<POINTER>(p);
}

void T_free(POINTER block) { g_free(block); }

void T_memset(POINTER p, int value, unsigned int len) {
  // The length test here and in the copies below allows a null pointer with a length of 0, which
  // the C functions do not promise to accept.
  if (len) std::memset(p, value, len);
}

void T_memcpy(POINTER dst, CPOINTER src, unsigned int len) {
  if (len) std::memcpy(dst, src, len);
}

void T_memmove(POINTER dst, CPOINTER src, unsigned int len) {
  if (len) std::memmove(dst, src, len);
}

int T_memcmp(CPOINTER a, CPOINTER b, unsigned int len) {
  if (!len) return 0;
  int r = std::memcmp(a, b, len);
  // memcmp promises only a sign; a result of -37 becomes 0 - 1 = -1.
  return (r > 0) - (r < 0);
}

void T_strcpy(char *dst, const char *src) { std::strcpy(dst, src); }

int T_strcmp(const char *a, const char *b) { return std::strcmp(a, b); }

unsigned int T_strlen(const char *s) { return static_cast<unsigned int>(std::strlen(s)); }

UINT4 T_time(UINT4 *out) {
  UINT4 now = static_cast<UINT4>(std::time(nullptr));
  if (out) *out = now;
  return now;
}

void T_Clear(POINTER block, unsigned int len) {
  if (!block || !len) return;
  g_wipe_memset(block, 0xAA, len);
  g_wipe_memset(block, 0x55, len);
  g_wipe_memset(block, 0x00, len);
  __asm__ __volatile__("" : : "r"(block) : "memory");
}

void T_SafeFree(POINTER block, unsigned int len) {
  if (!block) return;
  // A len of 0 skips the wipe, but the block is still freed.
  T_Clear(block, len);
  g_free(block);
}

}  // extern "C"
