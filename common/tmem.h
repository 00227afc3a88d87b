// The T_ memory and string run-time. Every block a caller frees comes from
// T_malloc and goes back through T_free, in every layer (the ASN.1 engine and
// the crypto kit included), so that one seam sees every allocation; only the
// C++ dictionary classes (TItem, TDictionary, THString) keep array new, as
// their layout says. Blocks come from the C allocator: a T_malloc block may
// still go to free().
#pragma once

#include <stddef.h>

#include "common/ttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 bytes gives a distinct 1-byte block; null only when memory is exhausted.
POINTER T_malloc(unsigned int size);
// Unlike realloc, a failed resize frees the old block.
POINTER T_realloc(POINTER block, unsigned int size);
void T_free(POINTER block);
void T_memset(POINTER p, int value, unsigned int len);
void T_memcpy(POINTER dst, CPOINTER src, unsigned int len);
void T_memmove(POINTER dst, CPOINTER src, unsigned int len);
// -1, 0 or 1 over unsigned bytes; never the difference.
int T_memcmp(CPOINTER a, CPOINTER b, unsigned int len);
void T_strcpy(char *dst, const char *src);
int T_strcmp(const char *a, const char *b);
unsigned int T_strlen(const char *s);
UINT4 T_time(UINT4 *out);
// Three passes (0xAA, 0x55, 0x00) that the compiler cannot drop.
void T_Clear(POINTER block, unsigned int len);
void T_SafeFree(POINTER block, unsigned int len);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace thkq {
// Overwrites len bytes with zeros in a way the compiler cannot drop (one
// pass; T_Clear makes three).
void Cleanse(void *p, size_t len);
}  // namespace thkq

// count zeroed records of a trivial type from T_malloc (the caller frees
// them with T_free); null when out of memory or when the size does not fit
// in 32 bits.
template <typename T>
T *NewZeroedArray(unsigned int count) {
  if (count > 0xFFFFFFFFu / sizeof(T)) return nullptr;
  const auto size = static_cast<unsigned int>(count * sizeof(T));
  auto *a = reinterpret_cast<T *>(T_malloc(size));
  if (a) T_memset(reinterpret_cast<POINTER>(a), 0, size);
  return a;
}

namespace thkq::memhooks {
// Test seams: the allocator calls T_malloc, T_realloc and T_free go through.
// Allocation-failure tests fail T_malloc here, and free hooks see every block
// a caller frees, the cleansing allocator's (common/cleansing.h) too.
using MallocFn = void *(*)(size_t);
using ReallocFn = void *(*)(void *, size_t);
using FreeFn = void (*)(void *);
void SetMalloc(MallocFn fn);  // null restores the C library's
void SetRealloc(ReallocFn fn);
void SetFree(FreeFn fn);
}  // namespace thkq::memhooks
#endif
