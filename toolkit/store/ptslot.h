// Pointers kept in PTable data slots, read bytewise (the table aligns the
// slots for them). Internal to the trust layer (the store and the chain
// trees).
#pragma once

#include <cstring>

#include "toolkit/objects/ptable.h"

template <typename T>
T *SlotPointer(const void *slot) {
  T *p = nullptr;
  if (slot) std::memcpy(&p, slot, sizeof p);
  return p;
}

// The pointer stored under a key, null when the key is absent.
template <typename T>
T *SearchPointer(PTable *table, const unsigned char *key) {
  return table ? SlotPointer<T>(PTableSearch(table, key)) : nullptr;
}

// The pointer stored with a key the table handed out.
template <typename T>
T *KeyPointer(PTable *table, const unsigned char *key) {
  return SlotPointer<T>(PTableDataRec(table, key));
}
