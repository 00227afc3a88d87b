// ITEM helpers of the toolkit.
#pragma once

#include "common/tmem.h"
#include "common/ttypes.h"

// Bytes someone else owns, seen where they lie: an ITEM's, or a pointer and
// a length (BoringSSL's der::Input). Valid as long as the bytes are.
struct ByteView {
  const unsigned char *data = nullptr;
  unsigned int len = 0;
  ByteView() = default;
  ByteView(const ITEM &item) : data(item.data), len(item.len) {}
  ByteView(const unsigned char *bytes, unsigned int n) : data(bytes), len(n) {}
};

// True when both hold the same bytes; any two empty views are the same.
inline bool SameBytes(ByteView a, ByteView b) {
  return a.len == b.len && T_memcmp(a.data, b.data, a.len) == 0;
}

// 1 when both hold the same bytes, else 0 (also when either is null).
int T_ItemEqual(const ITEM *a, const ITEM *b);
// out gets a new T_malloc copy the caller frees; 256 on no memory.
int T_ItemAllocAndCopy(ITEM *out, const ITEM *in);
