/*
 * Compares and copies ITEM byte strings, checking for null pointers first.
 */
#include "toolkit/objects/itemutil.h"

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"

int T_ItemEqual(const ITEM *a, const ITEM *b) {
  if (!a || !b) return 0;
  return SameBytes(*a, *b) ? 1 : 0;
}

int T_ItemAllocAndCopy(ITEM *out, const ITEM *in) {
  if (!out || !in) return TK_NULL_ARGUMENT;
  // Emptied before in is read, so the two must be different ITEMs.
  out->data = nullptr;
  out->len = 0;
  POINTER p = T_malloc(in->len);
  if (!p) return TK_NO_MEMORY;
  T_memcpy(p, in->data, in->len);
  out->data = p;
  out->len = in->len;
  return 0;
}
