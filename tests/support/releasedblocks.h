// A free hook for tests: every block T_free releases (and every block
// T_realloc leaves behind) while a ReleasedBlocks lives is kept with the
// bytes it held at that moment, to be searched for secrets afterwards. The
// cleansing allocator's vectors go back through T_free, so their buffers
// are kept as well. A test program that calls InstallCryptoMemoryHooks()
// first thing in its main has libcrypto's blocks kept too.
#pragma once

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/tmem.h"

namespace thkq::test {

struct BytePattern {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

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

  // "pattern in block i (n bytes)" for every released block holding one.
  std::vector<std::string> Holding(const std::vector<BytePattern> &patterns) const {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < released_.size(); ++i) {
      const auto &b = released_[i];
      for (const BytePattern &p : patterns) {
        if (!p.bytes.empty() && std::search(b.begin(), b.end(), p.bytes.begin(), p.bytes.end()) != b.end()) {
          found.push_back(p.name + " in block " + std::to_string(i) + " (" + std::to_string(b.size()) +
                          " bytes)");
        }
      }
    }
    return found;
  }
  std::size_t Count() const { return released_.size(); }
  // Blocks that libcrypto released (counted in Count() as well).
  std::size_t CryptoCount() const { return cryptoCount_; }

  // libcrypto's allocations through hooks that keep each block's size in a
  // header, so that every block it frees while a ReleasedBlocks lives is
  // kept. Only before the process's first OpenSSL call: false after it.
  static bool InstallCryptoMemoryHooks() {
    return CRYPTO_set_mem_functions(&CryptoMalloc, &CryptoRealloc, &CryptoFree) == 1;
  }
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
  // libcrypto's blocks: the size stands in a header before the bytes.
  static constexpr std::size_t kHeader = 16;
  static std::size_t &SizeOf(void *p) {
    return *reinterpret_cast<std::size_t *>(static_cast<std::uint8_t *>(p) - kHeader);
  }
  static void *CryptoMalloc(std::size_t n, const char *, int) {
    auto *head = static_cast<std::uint8_t *>(std::malloc(n + kHeader));
    if (!head) return nullptr;
    std::memset(head + kHeader, 0, n);
    *reinterpret_cast<std::size_t *>(head) = n;
    return head + kHeader;
  }
  static void CryptoFree(void *p, const char *, int) {
    if (!p) return;
    if (self_) {
      const auto *b = static_cast<const std::uint8_t *>(p);
      self_->released_.emplace_back(b, b + SizeOf(p));
      ++self_->cryptoCount_;
    }
    std::free(static_cast<std::uint8_t *>(p) - kHeader);
  }
  // Always a new block: the old one is released as it stood.
  static void *CryptoRealloc(void *p, std::size_t n, const char *file, int line) {
    if (!p) return CryptoMalloc(n, file, line);
    void *q = CryptoMalloc(n, file, line);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min(n, SizeOf(p)));
    CryptoFree(p, file, line);
    return q;
  }

  static inline ReleasedBlocks *self_ = nullptr;
  std::map<void *, std::size_t> sizes_;
  std::vector<std::vector<std::uint8_t>> released_;
  std::size_t cryptoCount_ = 0;
};

// A test failure for every released block that holds one of the patterns.
inline void ExpectNoneFreed(const ReleasedBlocks &blocks, const std::vector<BytePattern> &patterns) {
  for (const std::string &leak : blocks.Holding(patterns)) ADD_FAILURE() << "freed unwiped: " << leak;
}

}  // namespace thkq::test
