// A free hook for tests: every block T_free releases (and every block
// T_realloc leaves behind) while a ReleasedBlocks lives is kept with the
// bytes it held at that moment, to be searched for secrets afterwards
// (secretsearch.h: runs of a secret, numbers in both byte orders). The
// cleansing allocator's vectors go back through T_free, so their buffers
// are kept as well. Blocks freed by other roads (libcrypto, the C++ and C
// libraries) are not: freewatch.h watches every free of a process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "tests/support/secretsearch.h"

namespace thkq::test {

// Every block T_free releases while it lives, and every block T_realloc
// leaves behind, with the bytes it held then. Only blocks that T_malloc or
// T_realloc handed out while it lived are known (their sizes are needed).
class ReleasedBlocks {
 public:
  ReleasedBlocks() {
    self_ = this;
    thkq::memhooks::SetMalloc(&Malloc);
    thkq::memhooks::SetRealloc(&Realloc);
    thkq::memhooks::SetFree(&Free);
  }
  ~ReleasedBlocks() {
    thkq::memhooks::SetMalloc(nullptr);
    thkq::memhooks::SetRealloc(nullptr);
    thkq::memhooks::SetFree(nullptr);
    self_ = nullptr;
  }
  ReleasedBlocks(const ReleasedBlocks &) = delete;
  ReleasedBlocks &operator=(const ReleasedBlocks &) = delete;

  // "secret in block i (n bytes)" for every released block holding a run
  // of a secret ("secret, least significant byte first, ..." when reversed).
  std::vector<std::string> Holding(const std::vector<Secret> &secrets) const {
    const SecretSearch search(secrets);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < released_.size(); ++i) {
      const auto &b = released_[i];
      for (const SecretRun &r : search.In(b.data(), b.size()))
        found.push_back(secrets[r.secret].name + (r.reversed ? ", least significant byte first," : "") +
                        " in block " + std::to_string(i) + " (" + std::to_string(b.size()) + " bytes)");
    }
    return found;
  }
  std::size_t Count() const { return released_.size(); }
  std::size_t Largest() const {
    std::size_t n = 0;
    for (const auto &b : released_) n = std::max(n, b.size());
    return n;
  }

 private:
  void Release(void *p) {
    auto it = sizes_.find(p);
    if (it == sizes_.end()) return;
    const auto *b = static_cast<const std::uint8_t *>(p);
    released_.emplace_back(b, b + it->second);
    sizes_.erase(it);
  }
  // Blocks handed out start zeroed: what an earlier owner of the memory
  // left there (the test's own copies of the secrets, freed as they are)
  // must not pass for bytes the code under test wrote and did not wipe.
  static void *Malloc(std::size_t n) {
    void *p = std::malloc(n);
    if (p) {
      std::memset(p, 0, n);
      self_->sizes_[p] = n;
    }
    return p;
  }
  static void *Realloc(void *p, std::size_t n) {
    // The size of a block from before the hook is not known: its tail stays.
    auto it = self_->sizes_.find(p);
    const std::size_t old = !p ? 0 : it == self_->sizes_.end() ? n : it->second;
    self_->Release(p);  // whether it moves or not, the old bytes stay behind
    void *q = std::realloc(p, n);
    if (q) {
      if (n > old) std::memset(static_cast<std::uint8_t *>(q) + old, 0, n - old);
      self_->sizes_[q] = n;
    }
    return q;
  }
  static void Free(void *p) {
    self_->Release(p);
    std::free(p);
  }

  static inline ReleasedBlocks *self_ = nullptr;
  std::map<void *, std::size_t> sizes_;
  std::vector<std::vector<std::uint8_t>> released_;
};

// A test failure for every released block that holds one of the secrets.
inline void ExpectNoneFreed(const ReleasedBlocks &blocks, const std::vector<Secret> &secrets) {
  for (const std::string &leak : blocks.Holding(secrets)) ADD_FAILURE() << "freed unwiped: " << leak;
}

}  // namespace thkq::test
