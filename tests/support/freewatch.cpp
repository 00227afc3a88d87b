// The free watch of freewatch.h. Compiled into a test program's own
// sources: the definitions of free, realloc and operator delete below must
// belong to the executable to take the C library's place process-wide.
#include "tests/support/freewatch.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define THKQ_FREEWATCH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define THKQ_FREEWATCH_SANITIZER 1
#endif
#endif

#if THKQ_FREEWATCH_SANITIZER
// The sanitizer runtime's allocator interface (sanitizer/allocator_interface.h,
// which GCC 12 does not install).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                        void (*free_hook)(const volatile void *));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
#else
// The C library's own allocator entries, which the definitions below pass
// blocks on to (no dlsym: it may allocate and free itself).
extern "C" void *__libc_malloc(size_t size);
extern "C" void __libc_free(void *block);
#endif

namespace thkq::test {
namespace {

// The log of kept blocks: one reservation of address space outside the
// allocator (pages are only used when written), so that keeping a block
// never allocates. Each block: a header, then its bytes, 8-byte aligned.
struct BlockHeader {
  std::uint64_t size;
  FreeRoad road;
  std::uint8_t pad[7];
};
constexpr std::size_t kLogCapacity = std::size_t{1} << 30;

std::atomic<bool> watching{false};
pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
std::uint8_t *logStart = nullptr;
std::size_t logUsed = 0;
std::size_t kept = 0, dropped = 0, largest = 0;

std::size_t BlockSize(const void *p) {
#if THKQ_FREEWATCH_SANITIZER
  return __sanitizer_get_allocated_size(p);
#else
  return malloc_usable_size(const_cast<void *>(p));
#endif
}

// Called with every block about to be freed, watched or not: kept while a
// watch runs, then zeroed, so that no block handed out later carries bytes
// of an earlier life into a search (a block found holding a secret had it
// written during its own life).
void Keep(void *p, FreeRoad road) {
  if (!p) return;
  const std::size_t size = BlockSize(p);
  if (!watching.load(std::memory_order_acquire)) {
    std::memset(p, 0, size);
    return;
  }
  pthread_mutex_lock(&logLock);
  if (watching.load(std::memory_order_relaxed)) {
    const std::size_t need = sizeof(BlockHeader) + ((size + 7) & ~std::size_t{7});
    if (kLogCapacity - logUsed < need) {
      ++dropped;
    } else {
      BlockHeader header{size, road, {}};
      std::memcpy(logStart + logUsed, &header, sizeof header);
      std::memcpy(logStart + logUsed + sizeof header, p, size);
      logUsed += need;
      ++kept;
      largest = std::max(largest, size);
    }
  }
  pthread_mutex_unlock(&logLock);
  std::memset(p, 0, size);
}

#if THKQ_FREEWATCH_SANITIZER
void NoMallocHook(const volatile void *, size_t) {}
void FreeHook(const volatile void *p) { Keep(const_cast<void *>(p), FreeRoad::kSanitizerHook); }
// The runtime calls the hook for every free, delete and moving realloc,
// before it takes the block back. Installed once, as the program starts:
// hooks cannot be removed.
bool InstallHooks() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(&NoMallocHook, &FreeHook) != 0;
  return installed;
}
[[maybe_unused]] const bool hooksAtStart = InstallHooks();
#else
bool InstallHooks() { return true; }
#endif

}  // namespace

const char *FreeRoadName(FreeRoad road) {
  switch (road) {
    case FreeRoad::kFree: return "free";
    case FreeRoad::kRealloc: return "realloc";
    case FreeRoad::kDelete: return "operator delete";
    case FreeRoad::kSanitizerHook: return "the sanitizer's free hook";
  }
  return "?";
}

std::string FreedSecret::Describe() const {
  return secret + (reversed ? " (least significant byte first)" : "") + ": " + std::to_string(run) +
         " bytes at offset " + std::to_string(offset) + " of a " + std::to_string(size) +
         "-byte block freed by " + FreeRoadName(road) + " (block " + std::to_string(block) + ")";
}

FreeWatch::FreeWatch() {
  void *log = mmap(nullptr, kLogCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (log == MAP_FAILED || !InstallHooks()) {
    std::fputs("FreeWatch: no room for the log, or the sanitizer refused the free hook\n", stderr);
    std::abort();
  }
  pthread_mutex_lock(&logLock);
  if (logStart) {
    std::fputs("FreeWatch: one watch at a time\n", stderr);
    std::abort();
  }
  logStart = static_cast<std::uint8_t *>(log);
  logUsed = kept = dropped = largest = 0;
  watching.store(true, std::memory_order_release);
  pthread_mutex_unlock(&logLock);
}

FreeWatch::~FreeWatch() {
  Stop();
  pthread_mutex_lock(&logLock);
  munmap(logStart, kLogCapacity);
  logStart = nullptr;
  pthread_mutex_unlock(&logLock);
}

void FreeWatch::Stop() {
  pthread_mutex_lock(&logLock);
  watching.store(false, std::memory_order_release);
  pthread_mutex_unlock(&logLock);
}

std::vector<FreedSecret> FreeWatch::Holding(const std::vector<Secret> &secrets) {
  Stop();
  const SecretSearch search(secrets);
  std::vector<FreedSecret> found;
  std::size_t at = 0;
  for (std::size_t i = 0; at < logUsed; ++i) {
    BlockHeader header;
    std::memcpy(&header, logStart + at, sizeof header);
    const auto size = static_cast<std::size_t>(header.size);
    for (const SecretRun &r : search.In(logStart + at + sizeof header, size))
      found.push_back({secrets[r.secret].name, r.reversed, header.road, i, size, r.offset, r.length});
    at += sizeof header + ((size + 7) & ~std::size_t{7});
  }
  return found;
}

std::size_t FreeWatch::Count() const { return kept; }
std::size_t FreeWatch::Largest() const { return largest; }
std::size_t FreeWatch::Dropped() const { return dropped; }

bool FreeWatch::SanitizerHook() {
#if THKQ_FREEWATCH_SANITIZER
  return true;
#else
  return false;
#endif
}

const char *FreeWatch::How() {
#if THKQ_FREEWATCH_SANITIZER
  return "the sanitizer's free hook (every free, delete and moving realloc)";
#else
  return "the program's own free, realloc and operator delete in place of the C library's";
#endif
}

}  // namespace thkq::test

#if !THKQ_FREEWATCH_SANITIZER
// The process's free, realloc and operator delete: each freed block is kept
// while a watch runs and zeroed, then goes back to the C library. A realloc
// always moves the block, so that the old bytes are kept and zeroed as they
// stood and none stay behind in a block shrunk or grown in place.
using thkq::test::FreeRoad;
using thkq::test::Keep;

extern "C" void free(void *p) noexcept {
  Keep(p, FreeRoad::kFree);
  __libc_free(p);
}

extern "C" void *realloc(void *p, size_t n) noexcept {
  if (!p) return __libc_malloc(n);
  void *q = n ? __libc_malloc(n) : nullptr;
  if (n && !q) return nullptr;  // the old block stays, as realloc leaves it
  if (q) std::memcpy(q, p, std::min(n, malloc_usable_size(p)));
  Keep(p, FreeRoad::kRealloc);
  __libc_free(p);
  return q;
}

namespace {
void Delete(void *p) noexcept {
  Keep(p, FreeRoad::kDelete);
  __libc_free(p);  // libstdc++'s operator new takes its blocks from malloc
}
}  // namespace

void operator delete(void *p) noexcept { Delete(p); }
void operator delete[](void *p) noexcept { Delete(p); }
void operator delete(void *p, std::size_t) noexcept { Delete(p); }
void operator delete[](void *p, std::size_t) noexcept { Delete(p); }
void operator delete(void *p, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void *p, std::align_val_t) noexcept { Delete(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { Delete(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { Delete(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { Delete(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { Delete(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { Delete(p); }
#endif
