/*
 * Finds runs of secret bytes in a block of memory through an index built once. The constructor
 * cuts each secret into overlapping windows, keeps their first 8 bytes in a sorted table and marks
 * the hashes of those bytes in a bitmap. In then steps through a block byte by byte, asks the
 * bitmap, the table and a full comparison in that order, and reports the longest run per pattern.
 */
#include "tests/support/secretsearch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace thkq::test {
namespace {

constexpr int kBitmapBits = 20;

std::uint64_t Load8(const std::uint8_t *p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::size_t Slot(std::uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> (64 - kBitmapBits); }

}  // namespace

SecretSearch::SecretSearch(const std::vector<Secret> &secrets)
    : secrets_(secrets), bitmap_((std::size_t{1} << kBitmapBits) / 64) {
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    if (secrets[i].bytes.size() < kShortestSecret) std::abort();
    Add(i, false);
    if (secrets[i].number) Add(i, true);
  }
  std::sort(windows_.begin(), windows_.end());
}

void SecretSearch::Add(std::size_t secret, bool reversed) {
  const auto &bytes = secrets_[secret].bytes;
  Pattern p{secret, reversed, bytes, std::min(kRun, bytes.size())};
  if (reversed) std::reverse(p.value.begin(), p.value.end());
  const auto index = static_cast<std::uint32_t>(patterns_.size());
  // A 20-byte value has 16-byte windows at offsets 0 to 4, a 10-byte value a single one of 10. No
  // value is shorter than 8 bytes, so Load8 stays inside it.
  for (std::size_t o = 0; o + p.window <= p.value.size(); ++o) {
    const std::uint64_t key = Load8(p.value.data() + o);
    windows_.push_back({key, index, static_cast<std::uint32_t>(o)});
    const std::size_t slot = Slot(key);
    bitmap_[slot / 64] |= std::uint64_t{1} << (slot % 64);
  }
  patterns_.push_back(std::move(p));
}

std::vector<SecretRun> SecretSearch::In(const std::uint8_t *bytes, std::size_t size) const {
  std::vector<SecretRun> best(patterns_.size());
  for (std::size_t i = 0; i + 8 <= size; ++i) {
    const std::uint64_t key = Load8(bytes + i);
    const std::size_t slot = Slot(key);
    // A clear bit proves that no window starts with this key; a set bit may be a hash collision,
    // which the table lookup settles.
    if (!(bitmap_[slot / 64] >> (slot % 64) & 1)) continue;
    auto [from, to] = std::equal_range(windows_.begin(), windows_.end(), Window{key, 0, 0});
    for (auto w = from; w != to; ++w) {
      const Pattern &p = patterns_[w->pattern];
      if (i + p.window > size || std::memcmp(bytes + i, p.value.data() + w->offset, p.window) != 0) continue;
      // The whole run around it: as far as the bytes and the value agree.
      std::size_t back = 0, ahead = p.window;
      while (back < i && back < w->offset && bytes[i - back - 1] == p.value[w->offset - back - 1]) ++back;
      while (i + ahead < size && w->offset + ahead < p.value.size() &&
             bytes[i + ahead] == p.value[w->offset + ahead])
        ++ahead;
      SecretRun &b = best[w->pattern];
      if (back + ahead > b.length) b = {p.secret, p.reversed, i - back, back + ahead};
    }
  }
  std::vector<SecretRun> found;
  for (const SecretRun &b : best)
    if (b.length) found.push_back(b);
  return found;
}

}  // namespace thkq::test
