#include "toolkit/objects/memobj.h"

#include <climits>

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"

namespace {

bool IsValid(MemoryObject h) { return h && h->self == h; }

// Wiped so that no freed block of an object ever holds old contents: the
// three passes of T_SafeFree, or one for a public object's block (nothing
// secret to hide; a CRL copy may be tens of megabytes).
void WipeFree(bool publicBytes, void *p, unsigned int len) {
  if (!publicBytes) {
    T_SafeFree(static_cast<POINTER>(p), len);
  } else if (p) {
    thkq::Cleanse(p, len);
    T_free(static_cast<POINTER>(p));
  }
}

// The object's own bookkeeping (its header and its two arrays) holds only
// addresses, lengths and the type function, nothing of its contents: cleared
// in one pass before it is freed.
void ClearFree(void *p, unsigned int len) {
  if (!p) return;
  thkq::Cleanse(p, len);
  T_free(static_cast<POINTER>(p));
}

// Grows an array of `count` elements by the step of 11 when one more does not
// fit. Allocate, copy, then clear and free the old array.
template <typename T>
int GrowArray(T **array, unsigned int count, unsigned int *capacity) {
  if (count + 1 <= *capacity) return 0;
  if (count > UINT_MAX / sizeof(T) - MEMORY_GROW_STEP) return TK_NO_MEMORY;
  unsigned int newCap = count + MEMORY_GROW_STEP;
  T *fresh = reinterpret_cast<T *>(T_malloc(newCap * sizeof(T)));
  if (!fresh) return TK_NO_MEMORY;
  // Only the slots past the copied ones need zeros.
  T_memset(reinterpret_cast<POINTER>(fresh + count), 0, (newCap - count) * sizeof(T));
  if (*array) {
    T_memcpy(reinterpret_cast<POINTER>(fresh), reinterpret_cast<CPOINTER>(*array),
             count * sizeof(T));
    ClearFree(*array, *capacity * sizeof(T));
  }
  *array = fresh;
  *capacity = newCap;
  return 0;
}

MEMORY_DATA *FindRecord(MemoryObject h, const void *block) {
  if (!block) return nullptr;
  for (unsigned int i = 0; i < h->dataCount; ++i)
    if (h->data[i].data == block) return &h->data[i];
  return nullptr;
}

int AppendRecord(MemoryObject h, POINTER block, unsigned int len) {
  int status = GrowArray(&h->data, h->dataCount, &h->dataCapacity);
  if (status) return status;
  h->data[h->dataCount].data = block;
  h->data[h->dataCount].len = len;
  ++h->dataCount;
  return 0;
}

// True when `candidate` is `h` or one of its ancestors: adopting it would
// make a cycle.
bool IsSelfOrAncestor(MemoryObject h, MemoryObject candidate) {
  for (MemoryObject p = h; p; p = p->parent)
    if (p == candidate) return true;
  return false;
}

}  // namespace

int CreateMemoryObject(MemoryObject *handle, POINTER *bodyOut, unsigned int bodySize,
                       FINALIZE_FUNC typeFunc) {
  if (bodyOut) *bodyOut = nullptr;
  if (!handle) return TK_NULL_ARGUMENT;
  *handle = nullptr;
  auto *h = reinterpret_cast<MemoryObject>(T_malloc(sizeof(MEMORY_OBJECT)));
  if (!h) return TK_NO_MEMORY;
  *h = MEMORY_OBJECT{};
  h->body = T_malloc(bodySize);
  if (!h->body) {
    T_free(reinterpret_cast<POINTER>(h));
    return TK_NO_MEMORY;
  }
  T_memset(h->body, 0, bodySize);
  h->bodySize = bodySize;
  h->typeFunc = typeFunc;
  h->self = h;
  *handle = h;
  if (bodyOut) *bodyOut = h->body;
  return 0;
}

void MarkMemoryObjectPublic(MemoryObject handle) {
  if (IsValid(handle)) handle->publicBytes = 1;
}

int CreateMemoryChild(MemoryObject *handle, POINTER *bodyOut, unsigned int bodySize,
                      MemoryObject parent, FINALIZE_FUNC typeFunc) {
  if (bodyOut) *bodyOut = nullptr;
  if (!IsValid(parent)) {
    if (handle) *handle = nullptr;
    return TK_BAD_OBJECT;
  }
  POINTER body = nullptr;
  int status = CreateMemoryObject(handle, &body, bodySize, typeFunc);
  if (status) return status;
  status = MemoryAdoptChild(handle, parent);
  if (status) return status;
  if (bodyOut) *bodyOut = body;
  return 0;
}

int IdenticalMemoryObject(FINALIZE_FUNC a, FINALIZE_FUNC b) {
  if (!a || !b) return 0;
  UINT4 idA = 0, idB = 0;
  a(&idA, nullptr);
  b(&idB, nullptr);
  return idA == idB;
}

namespace {

// GetMemoryValue past its common case: another type function with the same
// type id, or a refusal.
[[gnu::noinline]] int CheckedMemoryValue(POINTER *bodyOut, MemoryObject handle,
                                         FINALIZE_FUNC typeFunc) {
  if (bodyOut) *bodyOut = nullptr;
  if (!IsValid(handle)) return TK_BAD_OBJECT;
  if (handle->typeFunc != typeFunc && !IdenticalMemoryObject(handle->typeFunc, typeFunc))
    return TK_BAD_OBJECT;
  if (bodyOut) *bodyOut = handle->body;
  return 0;
}

}  // namespace

int GetMemoryValue(POINTER *bodyOut, MemoryObject handle, FINALIZE_FUNC typeFunc) {
  // Asked on nearly every toolkit call, mostly with the object's own type
  // function: that case without a stack frame.
  if (IsValid(handle) && handle->typeFunc == typeFunc) {
    if (bodyOut) *bodyOut = handle->body;
    return 0;
  }
  return CheckedMemoryValue(bodyOut, handle, typeFunc);
}

namespace {

// A block recorded in the object, filled from source (zeroed without one).
int AllocRecorded(POINTER *block, unsigned int size, const void *source, MemoryObject handle) {
  if (!block) return TK_NULL_ARGUMENT;
  *block = nullptr;
  if (!IsValid(handle)) return TK_BAD_OBJECT;
  POINTER p = T_malloc(size);
  if (!p) return TK_NO_MEMORY;
  if (source)
    T_memcpy(p, static_cast<CPOINTER>(source), size);
  else
    T_memset(p, 0, size);
  int status = AppendRecord(handle, p, size);
  if (status) {
    WipeFree(handle->publicBytes, p, size);
    return status;
  }
  *block = p;
  return 0;
}

}  // namespace

int MemoryAlloc(POINTER *block, unsigned int size, MemoryObject handle) {
  return AllocRecorded(block, size, nullptr, handle);
}

int MemoryAllocAndCopy(POINTER *block, const void *source, unsigned int len, MemoryObject handle) {
  if (!source && len) {
    if (block) *block = nullptr;
    return TK_NULL_ARGUMENT;
  }
  return AllocRecorded(block, len, len ? source : nullptr, handle);
}

int MemoryAdoptData(POINTER *block, unsigned int len, MemoryObject handle) {
  if (!block) return TK_NULL_ARGUMENT;
  if (!*block) return TK_NULL_ARGUMENT;
  int status = IsValid(handle) ? AppendRecord(handle, *block, len) : TK_BAD_OBJECT;
  if (status) {
    WipeFree(IsValid(handle) && handle->publicBytes, *block, len);
    *block = nullptr;
  }
  return status;
}

int MemorySafeRealloc(POINTER *block, unsigned int newSize, MemoryObject handle) {
  if (!block) return TK_NULL_ARGUMENT;
  if (!*block) return MemoryAlloc(block, newSize, handle);
  MEMORY_DATA *record = IsValid(handle) ? FindRecord(handle, *block) : nullptr;
  if (!record) {
    *block = nullptr;
    return TK_BAD_OBJECT;
  }
  POINTER fresh = T_malloc(newSize);
  if (!fresh) return TK_NO_MEMORY;
  unsigned int keep = record->len < newSize ? record->len : newSize;
  T_memcpy(fresh, record->data, keep);
  T_memset(fresh + keep, 0, newSize - keep);
  WipeFree(handle->publicBytes, record->data, record->len);
  record->data = fresh;
  record->len = newSize;
  *block = fresh;
  return 0;
}

int MemoryRealloc(POINTER *block, unsigned int newSize, MemoryObject handle) {
  // An in-place resize would leave the old contents in freed memory.
  return MemorySafeRealloc(block, newSize, handle);
}

void MemoryFree(POINTER *block, MemoryObject handle) {
  if (!block) return;
  MEMORY_DATA *record = IsValid(handle) ? FindRecord(handle, *block) : nullptr;
  if (record) {
    WipeFree(handle->publicBytes, record->data, record->len);
    record->data = nullptr;
    record->len = 0;
  }
  *block = nullptr;
}

int FindAllocedData(MEMORY_DATA **record, const void *block, MemoryObject handle) {
  if (record) *record = nullptr;
  if (!IsValid(handle)) return TK_BAD_OBJECT;
  MEMORY_DATA *found = FindRecord(handle, block);
  if (!found) return TK_BAD_OBJECT;
  if (record) *record = found;
  return 0;
}

int MemoryAdoptChild(MemoryObject *child, MemoryObject parent) {
  if (!child) return TK_NULL_ARGUMENT;
  MemoryObject c = *child;
  int status = 0;
  if (!IsValid(parent) || !IsValid(c) || c->parent) {
    status = TK_BAD_OBJECT;
  } else if (IsSelfOrAncestor(parent, c)) {
    // Destroying c would take the parent with it; only the caller's copy goes.
    *child = nullptr;
    return TK_BAD_OBJECT;
  } else {
    status = GrowArray(&parent->children, parent->childCount, &parent->childCapacity);
  }
  if (status) {
    DestroyMemoryObject(child);
    return status;
  }
  parent->children[parent->childCount++] = c;
  c->parent = parent;
  if (parent->publicBytes) c->publicBytes = 1;
  return 0;
}

void DestroyMemoryChild(MemoryObject *child, MemoryObject parent) {
  if (!child) return;
  MemoryObject c = *child;
  *child = nullptr;
  if (!c || !IsValid(parent)) return;
  // From the back: children mostly go in the reverse order they came.
  for (unsigned int i = parent->childCount; i-- > 0;) {
    if (parent->children[i] != c) continue;
    parent->children[i] = nullptr;
    c->parent = nullptr;
    DestroyMemoryObject(&c);
    // Empty slots at the end are given back, so that a long-lived parent
    // whose children come and go does not grow without bound.
    while (parent->childCount && !parent->children[parent->childCount - 1]) --parent->childCount;
    return;
  }
}

namespace {

// The reset; a body about to be wiped and freed need not be zeroed first.
void Reset(MemoryObject handle, bool zeroBody) {
  if (handle->typeFunc) handle->typeFunc(nullptr, handle->body);
  if (zeroBody) T_memset(handle->body, 0, handle->bodySize);
  for (unsigned int i = 0; i < handle->childCount; ++i) {
    MemoryObject c = handle->children[i];
    handle->children[i] = nullptr;
    if (!c) continue;
    c->parent = nullptr;
    DestroyMemoryObject(&c);
  }
  handle->childCount = 0;
  for (unsigned int i = 0; i < handle->dataCount; ++i) {
    WipeFree(handle->publicBytes, handle->data[i].data, handle->data[i].len);
    handle->data[i].data = nullptr;
    handle->data[i].len = 0;
  }
  handle->dataCount = 0;
}

}  // namespace

void ResetMemoryObject(MemoryObject handle) {
  if (IsValid(handle)) Reset(handle, true);
}

void ResetMemoryExceptChild(MemoryObject handle, MemoryObject child) {
  if (!IsValid(handle)) return;
  MemoryObject kept = nullptr;
  for (unsigned int i = 0; child && i < handle->childCount; ++i) {
    if (handle->children[i] == child) {
      kept = child;
      handle->children[i] = nullptr;
      break;
    }
  }
  ResetMemoryObject(handle);
  if (kept) {
    // The array still has its capacity (it never shrinks), so slot 0 exists.
    handle->children[0] = kept;
    handle->childCount = 1;
  }
}

void ResetMemoryExceptData(MemoryObject handle, const void *block) {
  if (!IsValid(handle)) return;
  MEMORY_DATA kept = {nullptr, 0};
  MEMORY_DATA *record = FindRecord(handle, block);
  if (record) {
    kept = *record;
    record->data = nullptr;
    record->len = 0;
  }
  ResetMemoryObject(handle);
  if (kept.data) {
    handle->data[0] = kept;
    handle->dataCount = 1;
  }
}

int DestroyMemoryObject(MemoryObject *handle) {
  if (!handle) return 0;
  MemoryObject h = *handle;
  *handle = nullptr;
  if (!IsValid(h) || h->parent) return 0;
  Reset(h, false);
  ClearFree(h->children, h->childCapacity * sizeof(MemoryObject));
  ClearFree(h->data, h->dataCapacity * sizeof(MEMORY_DATA));
  WipeFree(h->publicBytes != 0, h->body, h->bodySize);
  // Clearing the header clears its self word too.
  ClearFree(h, sizeof(MEMORY_OBJECT));
  return 0;
}
