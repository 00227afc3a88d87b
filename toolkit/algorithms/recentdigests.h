// A thread's last few digests with their inputs (the parts one after
// another, as they are hashed): inputs that come back (names and serials
// with every message, the configured certificates with every chain) are
// compared, which costs far less than hashing them. Each use keeps its own
// thread_local instance, so that inputs met once in one use never push out
// another's. Plain arrays: nothing to destroy, so a call made while the
// process exits (after the threads' objects went) still finds it whole.
#pragma once

#include <cstring>
#include <initializer_list>

#include "common/ttypes.h"

template <unsigned int Entries, unsigned int MaxInput>
class RecentDigests {
 public:
  using Parts = std::initializer_list<const ITEM *>;
  static constexpr unsigned int kMaxDigest = 64;

  // The digest kept for the parts under the digest number, or null.
  const unsigned char *Find(int number, Parts parts, unsigned int *digestLen) const {
    const unsigned int total = TotalLength(parts);
    if (total > MaxInput) return nullptr;
    for (const Entry &e : entries_) {
      if (e.digestLen && e.number == number && e.inputLen == total && Holds(e, parts)) {
        *digestLen = e.digestLen;
        return e.digest;
      }
    }
    return nullptr;
  }

  // Inputs longer than MaxInput, and empty or oversized digests, are left out.
  void Keep(int number, Parts parts, const unsigned char *digest, unsigned int digestLen) {
    const unsigned int total = TotalLength(parts);
    if (total > MaxInput || !digestLen || digestLen > kMaxDigest) return;
    Entry &e = entries_[next_];
    next_ = (next_ + 1) % Entries;
    unsigned int at = 0;
    for (const ITEM *part : parts) {
      if (!part || !part->data || !part->len) continue;
      std::memcpy(e.input + at, part->data, part->len);
      at += part->len;
    }
    e.number = number;
    e.inputLen = total;
    e.digestLen = digestLen;
    std::memcpy(e.digest, digest, digestLen);
  }

 private:
  struct Entry {
    int number = 0;
    unsigned int digestLen = 0;  // 0: empty
    unsigned int inputLen = 0;
    unsigned char digest[kMaxDigest];
    unsigned char input[MaxInput];
  };

  static unsigned int TotalLength(Parts parts) {
    unsigned long long total = 0;
    for (const ITEM *part : parts) {
      if (part && part->data) total += part->len;
    }
    return total > MaxInput ? MaxInput + 1 : static_cast<unsigned int>(total);
  }
  static bool Holds(const Entry &e, Parts parts) {
    unsigned int at = 0;
    for (const ITEM *part : parts) {
      if (!part || !part->data || !part->len) continue;
      if (std::memcmp(e.input + at, part->data, part->len)) return false;
      at += part->len;
    }
    return true;
  }

  Entry entries_[Entries];
  unsigned int next_ = 0;
};
