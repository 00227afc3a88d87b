// A few facts a thread met last that tie a short DER encoding to a number and
// never change (which number given bytes stand for, which bytes a number
// writes): kept in turn, so identifiers that repeat skip the slow way. Each
// use keeps its own thread_local memo, so one kind of fact never answers for
// another.
#pragma once

#include "common/tmem.h"
#include "toolkit/objects/itemutil.h"

template <unsigned int N = 4>
class DerMemo {
 public:
  // The number kept for bytes equal to der.
  bool FindNumber(const ITEM &der, int *number) const {
    for (const Entry &e : entries_) {
      if (e.len && SameBytes({e.der, e.len}, der)) {
        *number = e.number;
        return true;
      }
    }
    return false;
  }

  // The bytes kept for the number; *der points into the memo.
  bool FindDer(int number, ITEM *der) const {
    for (const Entry &e : entries_) {
      if (e.len && e.number == number) {
        *der = ITEM{const_cast<unsigned char *>(e.der), e.len};
        return true;
      }
    }
    return false;
  }

  // Bytes too long to keep, or already kept, are left out.
  void Keep(const ITEM &der, int number) {
    int known = 0;
    if (!der.len || der.len > sizeof entries_[0].der || FindNumber(der, &known)) return;
    Entry &e = entries_[next_++ % N];
    T_memcpy(e.der, der.data, der.len);
    e.len = der.len;
    e.number = number;
  }

  // Nothing kept, as in a thread that has just started.
  void Clear() { *this = DerMemo(); }

 private:
  struct Entry {
    unsigned char der[48];
    unsigned int len;
    int number;
  };
  Entry entries_[N] = {};
  unsigned int next_ = 0;
};
