#include "toolkit/objects/ptable.h"

#include <cstring>
#include <ctime>

#include "common/tmem.h"

namespace {

const unsigned char kBits[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Node header size the rebuild threshold is computed with (eight fields of
// 32-bit links), kept whatever the real link width.
constexpr unsigned kThresholdNodeHeader = 24;

// Heap pages are carved from slabs of several pages, so a large table takes
// one allocation per slab rather than per page. A slab's first page records
// how many pages it holds; the others record 0. Pages go onto the page list
// in the order they are carved, so a slab's first page comes after the rest
// of that slab on the (newest first) list.
struct PageStart {
  uint32_t remaining;
  uint32_t slabPages;
  PTLink next;
};

constexpr unsigned kMaxSlabPages = 32;

unsigned RoundUp(unsigned n, unsigned to) { return (n + to - 1) / to * to; }

// A key slot ends on a node boundary, so the data slot after it is aligned
// for the pointers callers keep there (leak checkers see aligned ones only).
unsigned KeySlot(unsigned keyLen) { return RoundUp(keyLen, alignof(PTNode)); }

unsigned HeaderSize(unsigned keySlot) {
  return RoundUp(static_cast<unsigned>(sizeof(PTable)) + keySlot, alignof(PTNode));
}

unsigned NodeSize(const PTable *t) {
  return RoundUp(static_cast<unsigned>(sizeof(PTNode)) + t->keySlot + t->dataSlot,
                 alignof(PTNode));
}

PTNode *N(const PTable *t, PTLink l) {
  if (!l) return nullptr;
  if (t->base) return reinterpret_cast<PTNode *>(reinterpret_cast<uintptr_t>(t) + l);
  return reinterpret_cast<PTNode *>(l);
}

PTLink L(const PTable *t, const void *p) {
  if (!p) return 0;
  if (t->base) return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(t);
  return reinterpret_cast<uintptr_t>(p);
}

PTNode *Head(PTable *t) { return &t->head; }
unsigned char *Key(PTNode *n) { return reinterpret_cast<unsigned char *>(n + 1); }
unsigned char *Data(const PTable *t, PTNode *n) { return Key(n) + t->keySlot; }

int Bit(const unsigned char *key, unsigned i) { return (key[i / 8] & kBits[i % 8]) ? 1 : 0; }

// The first bit where two keys of len bytes differ: byte by byte, then the
// bit within the byte. The keys must differ.
unsigned FirstDifference(const unsigned char *a, const unsigned char *b, unsigned len) {
  unsigned i = 0;
  for (uint64_t x, y; i + 8 <= len; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  while (a[i] == b[i]) ++i;
  const unsigned diff = static_cast<unsigned>(a[i] ^ b[i]);
  return i * 8 + static_cast<unsigned>(__builtin_clz(diff)) - (sizeof(unsigned) * 8 - 8);
}

bool Down(const PTNode *from, const PTNode *to) { return to->bit > from->bit; }

void Stamp(PTable *t, PTNode *n) {
  int32_t now = static_cast<int32_t>(std::time(nullptr));
  if (now != t->stampSecond) {
    t->stampSecond = now;
    t->sequence = 0;
  }
  n->time = now;
  n->seq = static_cast<uint8_t>(t->sequence);
  ++t->sequence;
}

// Follows the key's bits from the head until a link climbs back up.
PTNode *SearchEnd(PTable *t, const unsigned char *key) {
  PTNode *p = Head(t);
  PTNode *x = N(t, p->link[Bit(key, p->bit)]);
  while (Down(p, x)) {
    p = x;
    x = N(t, p->link[Bit(key, p->bit)]);
  }
  return x;
}

bool InDomain(const PTable *t, const unsigned char *key) {
  if (key[0] & 0x80) return false;
  for (unsigned i = 0; i < t->keyLen; ++i) {
    if (key[i]) return true;
  }
  return false;
}

// Hangs node n (its key set) into the trie; steps 2 to 5 of an insert.
void Link(PTable *t, PTNode *n, PTNode *reached) {
  const unsigned char *key = Key(n);
  const unsigned i = FirstDifference(key, Key(reached), t->keyLen);
  PTNode *p = Head(t);
  int side = Bit(key, p->bit);
  PTNode *x = N(t, p->link[side]);
  while (Down(p, x) && x->bit < i) {
    p = x;
    side = Bit(key, p->bit);
    x = N(t, p->link[side]);
  }
  n->bit = static_cast<uint16_t>(i);
  int own = Bit(key, i);
  n->link[own] = L(t, n);
  n->link[1 - own] = L(t, x);
  if (x->bit > i) {
    x->parent = L(t, n);
  } else {
    x->thread = L(t, n);
  }
  n->thread = L(t, n);
  n->parent = L(t, p);
  p->link[side] = L(t, n);
}

// The next unused page of the newest slab of a heap table, or null.
PageStart *NextSlabPage(const PTable *t) {
  unsigned used = 0;
  for (PTLink l = t->pages; l;) {
    auto *page = reinterpret_cast<PageStart *>(l);
    ++used;
    if (page->slabPages) {
      if (used >= page->slabPages) return nullptr;
      return reinterpret_cast<PageStart *>(reinterpret_cast<unsigned char *>(page) +
                                           size_t{used} * PTABLE_PAGE_SIZE);
    }
    l = page->next;
  }
  return nullptr;
}

void ResetHead(PTable *t) {
  PTNode *h = Head(t);
  PTLink self = L(t, h);
  h->link[0] = h->link[1] = h->thread = h->parent = self;
  t->cursor = self;
}

// Lowest node reached by going down from `from` along link `side` and then
// always link 0 (or always link 1 for `last`): the target of the first
// upward link met.
PTNode *Descend(PTable *t, PTNode *from, int side, int toward) {
  PTNode *c = from;
  PTNode *x = N(t, c->link[side]);
  while (Down(c, x)) {
    c = x;
    x = N(t, c->link[toward]);
  }
  return x;
}

// The neighbour of n in key order: dir 0 next, dir 1 previous.
PTNode *Step(PTable *t, PTNode *n, int dir) {
  PTNode *h = Head(t);
  int after = dir == 0 ? 1 : 0;  // the side that comes after in this direction
  PTNode *c = N(t, n->thread);
  int side = Bit(Key(n), c->bit);
  if (c == h && side == 1) return nullptr;  // outside what traversals walk
  if (side != after) {
    if (c == h) return nullptr;  // the head's link 1 side is never walked
    return Descend(t, c, after, 1 - after);
  }
  // Climb while we are on the `after` side of the parent.
  for (;;) {
    if (c == h) return nullptr;
    PTNode *p = N(t, c->parent);
    if (p == h) return nullptr;
    if (N(t, p->link[after]) != c) return Descend(t, p, after, 1 - after);
    c = p;
  }
}

unsigned char *ActiveFrom(PTable *t, PTNode *n, int dir) {
  while (n && !n->active) n = Step(t, n, dir);
  if (!n) {
    t->cursor = L(t, Head(t));
    PTableEndTraverse(t);
    return nullptr;
  }
  t->cursor = L(t, n);
  return Key(n);
}

void ReInsert(PTable *t, PTNode *n) {
  PTLink down[2] = {0, 0};
  for (int s = 0; s < 2; ++s) {
    PTNode *c = N(t, n->link[s]);
    if (c && Down(n, c)) down[s] = n->link[s];
  }
  if (n->active) {
    PTNode *reached = SearchEnd(t, Key(n));
    Link(t, n, reached);
  } else {
    // Not wiped here: the key stays readable until the node is reused, as
    // a delete that triggered this rebuild returns it.
    n->link[0] = t->freeList;
    t->freeList = L(t, n);
  }
  for (PTLink l : down) {
    if (l) ReInsert(t, N(t, l));
  }
}

}  // namespace

void PTableInit(PTable *t, unsigned dataLen, unsigned keyLen) {
  t->dataLen = dataLen;
  t->dataSlot = RoundUp(dataLen, 4);
  t->keyLen = keyLen;
  t->keySlot = KeySlot(keyLen);
  t->threshold = PTABLE_PAGE_SIZE / (RoundUp(keyLen, 4) + kThresholdNodeHeader);
  if (!t->threshold) t->threshold = 1;
  ResetHead(t);
}

PTable *PTableCreate(unsigned dataLen, unsigned keyLen) {
  if (keyLen == 0 || keyLen > PTABLE_MAX_KEY) return nullptr;
  unsigned header = HeaderSize(KeySlot(keyLen));
  PTable *t = reinterpret_cast<PTable *>(T_malloc(header));
  if (!t) return nullptr;
  T_memset(reinterpret_cast<POINTER>(t), 0, header);
  PTableInit(t, dataLen, keyLen);
  return t;
}

PTable *PTableCreateWithBuf(unsigned dataLen, unsigned keyLen, void *buffer, unsigned bufSize) {
  if (!buffer || keyLen == 0 || keyLen > PTABLE_MAX_KEY) return nullptr;
  if (reinterpret_cast<uintptr_t>(buffer) % alignof(PTable)) return nullptr;
  unsigned header = HeaderSize(KeySlot(keyLen));
  if (bufSize < header) return nullptr;
  std::memset(buffer, 0, header);
  PTable *t = static_cast<PTable *>(buffer);
  t->base = reinterpret_cast<uintptr_t>(buffer);
  t->bufSize = bufSize;
  t->bufUsed = header;
  PTableInit(t, dataLen, keyLen);
  return t;
}

void PTableClear(PTable *t) {
  if (!t || t->base) return;
  PTLink p = t->pages;
  while (p) {
    auto *page = reinterpret_cast<PageStart *>(p);
    p = page->next;
    if (page->slabPages) T_free(reinterpret_cast<POINTER>(page));
  }
  T_free(reinterpret_cast<POINTER>(t));
}

PTNode *PTableAlloc(PTable *t) {
  unsigned size = NodeSize(t);
  auto carve = [&](PageStart *page) -> PTNode * {
    unsigned used = PTABLE_PAGE_SIZE - static_cast<unsigned>(sizeof(PageStart)) - page->remaining;
    auto *n = reinterpret_cast<PTNode *>(reinterpret_cast<unsigned char *>(page + 1) + used);
    page->remaining -= size;
    std::memset(n, 0, size);
    return n;
  };
  PageStart *newest = reinterpret_cast<PageStart *>(N(t, t->pages));
  if (newest && newest->remaining >= size) return carve(newest);
  if (t->freeList) {
    PTNode *n = N(t, t->freeList);
    t->freeList = n->link[0];
    std::memset(n, 0, size);
    return n;
  }
  if (size > PTABLE_PAGE_SIZE - sizeof(PageStart)) return nullptr;
  PageStart *page;
  uint32_t slabPages = 0;
  if (t->base) {
    if (t->bufUsed > t->bufSize || t->bufSize - t->bufUsed < PTABLE_PAGE_SIZE) return nullptr;
    page = reinterpret_cast<PageStart *>(reinterpret_cast<unsigned char *>(t) + t->bufUsed);
    t->bufUsed += PTABLE_PAGE_SIZE;
  } else if (!(page = NextSlabPage(t))) {
    // Slabs grow with the table (1, 1, 2, 4 ... pages), up to kMaxSlabPages.
    slabPages = t->pageCount == 0 ? 1 : t->pageCount < kMaxSlabPages ? t->pageCount : kMaxSlabPages;
    page = reinterpret_cast<PageStart *>(T_malloc(slabPages * PTABLE_PAGE_SIZE));
    if (!page) return nullptr;
  }
  std::memset(page, 0, PTABLE_PAGE_SIZE);
  page->remaining = PTABLE_PAGE_SIZE - static_cast<uint32_t>(sizeof(PageStart));
  page->slabPages = slabPages;
  page->next = t->pages;
  t->pages = L(t, page);
  ++t->pageCount;
  return carve(page);
}

unsigned char *PTableInsert(PTable *t, const void *data, const unsigned char *key) {
  if (!InDomain(t, key)) return nullptr;
  PTNode *reached = SearchEnd(t, key);
  if (std::memcmp(Key(reached), key, t->keyLen) == 0) {
    if (!reached->active) {
      reached->active = 1;
      Stamp(t, reached);
      if (data) std::memcpy(Data(t, reached), data, t->dataLen);
      --t->deleted;
    }
    return Key(reached);
  }
  PTNode *n = PTableAlloc(t);
  if (!n) return nullptr;
  ++t->entries;
  std::memcpy(Key(n), key, t->keyLen);
  n->active = 1;
  Stamp(t, n);
  if (data) std::memcpy(Data(t, n), data, t->dataLen);
  Link(t, n, reached);
  return Key(n);
}

PTNode *PTableLocate(PTable *t, const unsigned char *key) {
  PTNode *x = SearchEnd(t, key);
  if (x == Head(t) || std::memcmp(Key(x), key, t->keyLen) != 0) return nullptr;
  return x;
}

void *PTableSearch(PTable *t, const unsigned char *key) {
  PTNode *x = PTableLocate(t, key);
  if (!x || !x->active) return nullptr;
  t->cursor = L(t, x);
  return t->dataLen ? Data(t, x) : Key(x);
}

unsigned char *PTableDelete(PTable *t, const unsigned char *key) {
  PTNode *x = key ? PTableLocate(t, key) : N(t, t->cursor);
  if (!x || x == Head(t) || !x->active) return nullptr;
  x->active = 0;
  ++t->deleted;
  if (PTableReBuild(t)) return Key(x);
  std::memset(Data(t, x), 0, t->dataSlot);
  t->cursor = L(t, x);
  return Key(x);
}

unsigned char *PTableLookUp(PTable *t, const unsigned char *key) {
  PTNode *x = SearchEnd(t, key);
  if (x->active) return Key(x);
  return ActiveFrom(t, Step(t, x, 0), 0);
}

void PTableBeginTraverse(PTable *t) { t->traversing = 1; }

void PTableEndTraverse(PTable *t) {
  t->traversing = 0;
  PTableReBuild(t);
}

unsigned char *PTableFirstKey(PTable *t) {
  PTableBeginTraverse(t);
  return ActiveFrom(t, Descend(t, Head(t), 0, 0), 0);
}

unsigned char *PTableLastKey(PTable *t) {
  PTableBeginTraverse(t);
  PTNode *h = Head(t);
  PTNode *top = N(t, h->link[0]);
  if (!Down(h, top)) return ActiveFrom(t, top, 1);
  return ActiveFrom(t, Descend(t, h, 0, 1), 1);
}

unsigned char *PTableNextKey(PTable *t, const unsigned char *key) {
  PTNode *n = key ? PTableLocate(t, key) : N(t, t->cursor);
  if (!n) return nullptr;
  return ActiveFrom(t, Step(t, n, 0), 0);
}

unsigned char *PTablePrevKey(PTable *t, const unsigned char *key) {
  PTNode *n = key ? PTableLocate(t, key) : N(t, t->cursor);
  if (!n) return nullptr;
  return ActiveFrom(t, Step(t, n, 1), 1);
}

PTNode *PTableGoNext(PTable *t, PTNode *node) { return node ? Step(t, node, 0) : nullptr; }
PTNode *PTableGoPrev(PTable *t, PTNode *node) { return node ? Step(t, node, 1) : nullptr; }

void *PTableDataRec(PTable *t, const unsigned char *key) {
  return const_cast<unsigned char *>(key) + t->keySlot;
}

unsigned char *PTableKeyData(PTable *t, const void *data) {
  return static_cast<unsigned char *>(const_cast<void *>(data)) - t->keySlot;
}

PTable *PTableReBuild(PTable *t) {
  if (t->traversing || t->deleted < t->threshold) return nullptr;
  PTNode *h = Head(t);
  PTNode *top = N(t, h->link[0]);
  bool below = Down(h, top);
  ResetHead(t);
  if (below) PTableReInsertNode(t, top);
  t->entries -= t->deleted;
  t->deleted = 0;
  return t;
}

void PTableReInsertNode(PTable *t, PTNode *node) { ReInsert(t, node); }

unsigned PTableTimeOrderListAlloc(PTable *t, int32_t from, int32_t to, unsigned char ***list) {
  if (to == 0) to = static_cast<int32_t>(std::time(nullptr));
  auto matches = [&](PTNode *n) { return n->active && n->time >= from && n->time <= to; };
  unsigned count = 0;
  for (PTNode *n = Descend(t, Head(t), 0, 0); n; n = Step(t, n, 0)) {
    if (matches(n)) ++count;
  }
  if (!list) return count;
  *list = nullptr;
  if (!count) return 0;
  if (count > 0xFFFFFFFFu / sizeof(unsigned char *)) return 0;
  auto **out = reinterpret_cast<unsigned char **>(
      T_malloc(static_cast<unsigned int>(count * sizeof(unsigned char *))));
  if (!out) return 0;
  unsigned filled = 0;
  for (PTNode *n = Descend(t, Head(t), 0, 0); n && filled < count; n = Step(t, n, 0)) {
    if (!matches(n)) continue;
    // Insertion sort on (time, sequence); equals go before earlier ones.
    unsigned pos = filled;
    while (pos > 0) {
      PTNode *prev = reinterpret_cast<PTNode *>(out[pos - 1]) - 1;
      if (prev->time < n->time || (prev->time == n->time && prev->seq < n->seq)) break;
      out[pos] = out[pos - 1];
      --pos;
    }
    out[pos] = Key(n);
    ++filled;
  }
  *list = out;
  return filled;
}

unsigned PTableEntryInfo(const PTable *t) { return t->entries; }
unsigned PTableDeleteInfo(const PTable *t) { return t->deleted; }
unsigned PTableActiveInfo(const PTable *t) { return t->entries - t->deleted; }
unsigned PTableMemInfo(const PTable *t) { return t->pageCount * PTABLE_PAGE_SIZE; }

unsigned PTableThreshHoldInfo(PTable *t, unsigned value) {
  if (value) t->threshold = value;
  return t->threshold;
}
