// Hash index of CRL entry keys. A key is a length byte, zero padding and the
// serial right-aligned, so its last 16 bytes hold the serial's low-order
// bytes, which is where serials differ (random ones and counted ones alike).
#include "toolkit/x509/serialindex.h"

#include <string.h>

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/x509/crlentries.h"

namespace {

constexpr unsigned kTail = 16;
static_assert(CRL_ENTRY_KEY_LEN > kTail, "the hashed tail lies inside the key");

uint64_t Load64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

unsigned Hash(const unsigned char *key) {
  const unsigned char *tail = key + CRL_ENTRY_KEY_LEN - kTail;
  uint64_t h = Load64(tail) * 0x9E3779B97F4A7C15ull;
  h ^= Load64(tail + 8) * 0xC2B2AE3D27D4EB4Full;
  h ^= key[0];
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<unsigned>(h ^ (h >> 32));
}

// Same length byte and same serial bytes: the zero padding between is equal
// then too.
bool SameKey(const unsigned char *a, const unsigned char *b) {
  const unsigned len = a[0];
  return len == b[0] && len <= CRL_MAX_SERIAL_LEN &&
         memcmp(a + CRL_ENTRY_KEY_LEN - len, b + CRL_ENTRY_KEY_LEN - len, len) == 0;
}

}  // namespace

int BuildSerialIndex(CRL_SERIAL_INDEX *index, PTable *table) {
  FreeSerialIndex(index);
  unsigned live = PTableActiveInfo(table);
  unsigned slots = 16;
  while (slots < 2 * live) {
    if (slots > 0x7FFFFFFFu / sizeof(unsigned char *) / 2) return TK_NO_MEMORY;
    slots *= 2;
  }
  const unsigned size = slots * static_cast<unsigned>(sizeof(unsigned char *));
  auto **block = reinterpret_cast<unsigned char **>(T_malloc(size));
  if (!block) return TK_NO_MEMORY;
  memset(block, 0, size);
  const unsigned mask = slots - 1;
  // The cursor walk: no search from the top for each key.
  for (unsigned char *key = PTableFirstKey(table); key; key = PTableNextKey(table, nullptr)) {
    unsigned at = Hash(key) & mask;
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
  for (unsigned at = Hash(key) & index->mask;; at = (at + 1) & index->mask) {
    unsigned char *stored = index->slots[at];
    if (!stored || SameKey(stored, key)) return stored;
  }
}
