// Every block the whole process frees while a FreeWatch lives, kept with the
// bytes it held at that moment, to be searched for secrets afterwards
// (secretsearch.h).
//
// What sees the frees (freewatch.cpp, compiled into the test program itself,
// never into a library):
// - normal build: the program's own free, realloc and every form of
//   operator delete, which take the C library's place for the whole process
//   (libcrypto, libstdc++, the C library's own callers and libraries loaded
//   with dlopen included) and pass the block on to the C library;
// - sanitizer builds: the sanitizer owns the allocator, so its free hook,
//   which it calls for every free, delete and moving realloc.
// Either way every block freed in the process, watched or not, is zeroed
// before the allocator takes it back, so a block found holding a secret had
// it written during its own life, never left there by an earlier owner.
// The self-check tests (tests/api/freedsecrets.cpp) free a block holding a
// secret through each road and in each byte order and must see it reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/secretsearch.h"

namespace thkq::test {

// What freed a block.
enum class FreeRoad : std::uint8_t { kFree, kRealloc, kDelete, kSanitizerHook };
const char *FreeRoadName(FreeRoad road);

// A freed block holding a run of a secret's bytes.
struct FreedSecret {
  std::string secret;
  bool reversed = false;  // found least significant byte first
  FreeRoad road = FreeRoad::kFree;
  std::size_t block = 0;   // index among the blocks kept
  std::size_t size = 0;    // bytes the block held
  std::size_t offset = 0;  // where the run starts in the block
  std::size_t run = 0;     // length of the run (the longest there)
  std::string Describe() const;
};

class FreeWatch {
 public:
  // Starts keeping every block freed in the process. One at a time.
  FreeWatch();
  // Stops; the kept blocks go.
  ~FreeWatch();
  FreeWatch(const FreeWatch &) = delete;
  FreeWatch &operator=(const FreeWatch &) = delete;

  // Stops keeping blocks.
  void Stop();

  // Stops, then every kept block holding a run of a secret: one entry per
  // block, secret and order.
  std::vector<FreedSecret> Holding(const std::vector<Secret> &secrets);

  std::size_t Count() const;               // blocks kept
  std::size_t Largest() const;             // size of the largest kept block
  std::size_t Dropped() const;             // blocks that did not fit the log
  // The road every free takes in this build: kSanitizerHook or the road's own.
  static bool SanitizerHook();
  // The roads this build watches, in words.
  static const char *How();
};

}  // namespace thkq::test
