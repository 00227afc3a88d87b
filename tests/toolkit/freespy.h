// A free hook for the toolkit tests: blocks registered with their sizes are
// checked to hold only zeros at the moment they are freed, and the order of
// frees is recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "toolkit/objects/memobj.h"

namespace thkq::test {

// The constructor points the library's free hook at Hook, which finds the spy through Current().
// One spy at a time: a second would take over the pointer, and whichever is destroyed first
// removes the hook for both. Blocks must be registered before they are freed.
class FreeSpy {
 public:
  FreeSpy() {
    Current() = this;
    memhooks::SetFree(&Hook);
  }
  ~FreeSpy() {
    memhooks::SetFree(nullptr);
    Current() = nullptr;
  }
  FreeSpy(const FreeSpy &) = delete;
  FreeSpy &operator=(const FreeSpy &) = delete;

  void Watch(const void *p, size_t len, std::string name) {
    // Null is ignored, and watching an address again replaces its entry.
    if (p) watched_[p] = {len, std::move(name)};
  }
  // Every block of an object and of all objects below it.
  void WatchObject(MemoryObject h, const std::string &name) {
    Watch(h, sizeof(MEMORY_OBJECT), name + ".header");
    Watch(h->body, h->bodySize, name + ".body");
    // Arrays are watched over their capacity, not their count, so old entries in unused slots must
    // be zero too.
    Watch(h->children, h->childCapacity * sizeof(MemoryObject), name + ".children");
    Watch(h->data, h->dataCapacity * sizeof(MEMORY_DATA), name + ".data");
    for (unsigned i = 0; i < h->dataCount; ++i)
      Watch(h->data[i].data, h->data[i].len, name + ".block" + std::to_string(i));
    for (unsigned i = 0; i < h->childCount; ++i)
      if (h->children[i]) WatchObject(h->children[i], name + ".child" + std::to_string(i));
  }
  bool Freed(const std::string &name) const {
    for (const auto &n : order_)
      if (n == name) return true;
    return false;
  }
  // Anything above 0 after teardown means that registered blocks were not freed.
  size_t StillWatched() const { return watched_.size(); }
  const std::vector<std::string> &order() const { return order_; }
  const std::vector<std::string> &dirty() const { return dirty_; }

 private:
  struct Entry {
    size_t len;
    std::string name;
  };
  static FreeSpy *&Current() {
    static FreeSpy *spy = nullptr;
    return spy;
  }
  static void Hook(void *p) {
    FreeSpy *spy = Current();
    if (spy && p) {
      auto it = spy->watched_.find(p);
      if (it != spy->watched_.end()) {
        const auto *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < it->second.len; ++i) {
          // One non-zero byte is enough, and a block is listed as dirty once.
          if (b[i]) {
            spy->dirty_.push_back(it->second.name);
            break;
          }
        }
        spy->order_.push_back(it->second.name);
        // The entry goes before the memory does: the allocator may hand out the same address
        // again, and that new block must not be taken for the old one.
        spy->watched_.erase(it);
      }
    }
    std::free(p);
  }
  std::map<const void *, Entry> watched_;
  std::vector<std::string> order_;
  std::vector<std::string> dirty_;
};

}  // namespace thkq::test
