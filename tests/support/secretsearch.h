// A search of memory for secrets as they may lie there: any run of 16 bytes
// in a row from anywhere in a secret's value (the whole value when it is
// shorter), and for a number also in the reversed order. Used on the blocks
// a test saw freed (freewatch.h, releasedblocks.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace thkq::test {

// A secret value. A number (a private key's value) is searched as written,
// most significant byte first, and reversed: a BIGNUM's limbs lie least
// significant byte first (64-bit limbs in ascending order on a
// little-endian machine).
struct Secret {
  std::string name;
  std::vector<std::uint8_t> bytes;  // at least kShortestSecret bytes
  bool number = false;
};

// A run of a secret's bytes found in memory: the longest there for that
// secret and order.
struct SecretRun {
  std::size_t secret = 0;  // index among the searched secrets
  bool reversed = false;   // found least significant byte first
  std::size_t offset = 0;  // where the run starts
  std::size_t length = 0;
};

class SecretSearch {
 public:
  static constexpr std::size_t kRun = 16;
  static constexpr std::size_t kShortestSecret = 8;

  // The secrets must outlive the search. A secret shorter than
  // kShortestSecret is a test's own mistake: the process aborts.
  explicit SecretSearch(const std::vector<Secret> &secrets);
  // Every secret and order with a run in the bytes, each once.
  std::vector<SecretRun> In(const std::uint8_t *bytes, std::size_t size) const;
  const Secret &secret(std::size_t index) const { return secrets_[index]; }

 private:
  struct Pattern {
    std::size_t secret;
    bool reversed;
    std::vector<std::uint8_t> value;
    std::size_t window;
  };
  struct Window {
    std::uint64_t key;  // the run's first 8 bytes
    std::uint32_t pattern;
    std::uint32_t offset;
    bool operator<(const Window &o) const { return key < o.key; }
  };
  void Add(std::size_t secret, bool reversed);

  const std::vector<Secret> &secrets_;
  std::vector<Pattern> patterns_;
  std::vector<Window> windows_;      // sorted by key
  std::vector<std::uint64_t> bitmap_;  // keys present, by hash: most positions stop here
};

}  // namespace thkq::test
