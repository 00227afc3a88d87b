// Hash indexes of CRL serials. A serial's hash mixes its length and its last
// 16 bytes (all of a shorter one): the low-order bytes, where serials differ
// (random ones and counted ones alike).
#include "toolkit/x509/serialindex.h"

#include <string.h>

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/x509/crlentries.h"

namespace {

uint64_t Load64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

uint32_t SerialHash(const unsigned char *serial, unsigned len) {
  uint64_t a = 0, b = 0;
  if (len >= 16) {
    a = Load64(serial + len - 16);
    b = Load64(serial + len - 8);
  } else if (len >= 8) {
    a = Load64(serial);
    b = Load64(serial + len - 8);
  } else {
    memcpy(&a, serial, len);
  }
  uint64_t h = a * 0x9E3779B97F4A7C15ull;
  h ^= b * 0xC2B2AE3D27D4EB4Full;
  h ^= len;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// A key is a length byte, zero padding and the serial right-aligned.
uint32_t KeyHash(const unsigned char *key) {
  return SerialHash(key + CRL_ENTRY_KEY_LEN - key[0], key[0]);
}

// Same length byte and same serial bytes: the zero padding between is equal
// then too.
bool SameKey(const unsigned char *a, const unsigned char *b) {
  const unsigned len = a[0];
  return len == b[0] && len <= CRL_MAX_SERIAL_LEN &&
         memcmp(a + CRL_ENTRY_KEY_LEN - len, b + CRL_ENTRY_KEY_LEN - len, len) == 0;
}

// Power of two slots, at least twice the entries: short probe runs.
int SlotCount(unsigned *slots, unsigned entries, unsigned slotSize) {
  unsigned n = 16;
  while (n < 2 * entries) {
    if (n > 0x7FFFFFFFu / slotSize / 2) return TK_NO_MEMORY;
    n *= 2;
  }
  *slots = n;
  return 0;
}

template <typename T>
T *ZeroedBlock(unsigned count) {
  const unsigned size = count * static_cast<unsigned>(sizeof(T));
  auto *block = reinterpret_cast<T *>(T_malloc(size));
  if (block) memset(block, 0, size);
  return block;
}

// The length and the high hash bits a slot keeps (the low ones are its
// place); never 0 for a serial, which has at least one byte.
uint32_t TagOf(uint32_t hash, unsigned len) { return (hash & 0xFFFFFF00u) | len; }

bool SameListed(const CRL_LISTED_INDEX *index, const CRL_LISTED_SLOT &a, uint32_t tag,
                const unsigned char *serial, unsigned len) {
  return a.tag == tag && memcmp(index->list + a.serialAt, serial, len) == 0;
}

}  // namespace

int BuildSerialIndex(CRL_SERIAL_INDEX *index, PTable *table) {
  FreeSerialIndex(index);
  unsigned slots = 0;
  if (SlotCount(&slots, PTableActiveInfo(table), sizeof(unsigned char *))) return TK_NO_MEMORY;
  auto **block = ZeroedBlock<unsigned char *>(slots);
  if (!block) return TK_NO_MEMORY;
  const unsigned mask = slots - 1;
  // The cursor walk: no search from the top for each key.
  for (unsigned char *key = PTableFirstKey(table); key; key = PTableNextKey(table, nullptr)) {
    unsigned at = KeyHash(key) & mask;
    while (block[at]) at = (at + 1) & mask;
    block[at] = key;
  }
  index->slots = block;
  index->mask = mask;
  return 0;
}

void FreeSerialIndex(CRL_SERIAL_INDEX *index) {
  T_free(reinterpret_cast<POINTER>(index->slots));
  index->slots = nullptr;
  index->mask = 0;
}

unsigned char *FindInSerialIndex(const CRL_SERIAL_INDEX *index, const unsigned char *key) {
  if (!index->slots) return nullptr;
  for (unsigned at = KeyHash(key) & index->mask;; at = (at + 1) & index->mask) {
    unsigned char *stored = index->slots[at];
    if (!stored || SameKey(stored, key)) return stored;
  }
}

int StartListedIndex(CRL_LISTED_INDEX *index, const ITEM *list) {
  FreeListedIndex(index);
  if (!list || !list->data || !list->len) return TK_BAD_ARGUMENT;
  // An entry takes some 40 bytes; the block grows when they are shorter.
  const unsigned capacity = list->len / 32 + 16;
  index->read = reinterpret_cast<CRL_LISTED_SERIAL *>(
      T_malloc(capacity * static_cast<unsigned>(sizeof(CRL_LISTED_SERIAL))));
  if (!index->read) return TK_NO_MEMORY;
  index->readCapacity = capacity;
  index->list = list->data;
  index->listLen = list->len;
  return 0;
}

int AddListedSerial(CRL_LISTED_INDEX *index, const ITEM *serial, UINT4 time) {
  if (!index->read || !serial || !serial->data || !serial->len ||
      serial->len > CRL_MAX_SERIAL_LEN)
    return TK_BAD_ARGUMENT;
  if (serial->data < index->list || serial->len > index->listLen ||
      static_cast<size_t>(serial->data - index->list) > index->listLen - serial->len)
    return TK_BAD_ARGUMENT;
  if (index->readCount == index->readCapacity) {
    if (index->readCapacity > 0x7FFFFFFFu / sizeof(CRL_LISTED_SERIAL) / 2) return TK_NO_MEMORY;
    const unsigned capacity = index->readCapacity * 2;
    POINTER grown = T_realloc(reinterpret_cast<POINTER>(index->read),
                              capacity * static_cast<unsigned>(sizeof(CRL_LISTED_SERIAL)));
    if (!grown) return TK_NO_MEMORY;
    index->read = reinterpret_cast<CRL_LISTED_SERIAL *>(grown);
    index->readCapacity = capacity;
  }
  CRL_LISTED_SERIAL &e = index->read[index->readCount++];
  e.hash = SerialHash(serial->data, serial->len);
  e.serialAt = static_cast<uint32_t>(serial->data - index->list);
  e.serialLen = serial->len;
  e.time = time;
  return 0;
}

int FinishListedIndex(CRL_LISTED_INDEX *index) {
  if (!index->read) return TK_BAD_ARGUMENT;
  unsigned slots = 0;
  if (SlotCount(&slots, index->readCount, sizeof(CRL_LISTED_SLOT))) return TK_NO_MEMORY;
  auto *block = ZeroedBlock<CRL_LISTED_SLOT>(slots);
  if (!block) return TK_NO_MEMORY;
  const unsigned mask = slots - 1;
  unsigned distinct = 0;
  // The slots are written in no order: ask for each a few entries ahead.
  constexpr unsigned kAhead = 8;
  for (unsigned i = 0; i < index->readCount; ++i) {
    if (i + kAhead < index->readCount)
      __builtin_prefetch(&block[index->read[i + kAhead].hash & mask], 1);
    const CRL_LISTED_SERIAL &e = index->read[i];
    const unsigned char *serial = index->list + e.serialAt;
    const uint32_t tag = TagOf(e.hash, e.serialLen);
    unsigned at = e.hash & mask;
    while (block[at].tag && !SameListed(index, block[at], tag, serial, e.serialLen))
      at = (at + 1) & mask;
    if (!block[at].tag) {
      block[at] = CRL_LISTED_SLOT{tag, e.serialAt, e.time};
      ++distinct;
    } else if (e.time < block[at].time) {
      block[at].time = e.time;
    }
  }
  T_free(reinterpret_cast<POINTER>(index->read));
  index->read = nullptr;
  index->readCount = index->readCapacity = 0;
  index->slots = block;
  index->mask = mask;
  index->distinct = distinct;
  return 0;
}

int FindListedSerial(UINT4 *time, const CRL_LISTED_INDEX *index, const unsigned char *serial,
                     unsigned int serialLen) {
  // Longer serials are never listed (AddListedSerial refuses them).
  if (!index->slots || !serial || !serialLen || serialLen > CRL_MAX_SERIAL_LEN)
    return TK_NOT_FOUND;
  const uint32_t hash = SerialHash(serial, serialLen);
  const uint32_t tag = TagOf(hash, serialLen);
  for (unsigned at = hash & index->mask;; at = (at + 1) & index->mask) {
    const CRL_LISTED_SLOT &slot = index->slots[at];
    if (!slot.tag) return TK_NOT_FOUND;
    if (SameListed(index, slot, tag, serial, serialLen)) {
      *time = slot.time;
      return 0;
    }
  }
}

void FreeListedIndex(CRL_LISTED_INDEX *index) {
  T_free(reinterpret_cast<POINTER>(index->read));
  T_free(reinterpret_cast<POINTER>(index->slots));
  *index = CRL_LISTED_INDEX{};
}
