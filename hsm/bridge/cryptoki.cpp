// The binding table and the counted connection behind the bridge's calls.
#include "hsm/bridge/cryptoki.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "common/ormslog.h"
#include "hsm/bridge/chrconf.h"

namespace {

using AnyFn = void (*)();

// One slot per entry point, read without the lock by the calls.
struct Binding {
#define THKQ_SLOT(name, params, args) std::atomic<AnyFn> name{nullptr};
  THKQ_CRYPTOKI_CALLS(THKQ_SLOT)
#undef THKQ_SLOT
};

Binding gBound;
void *gLibrary = nullptr;
unsigned gConnections = 0;

// Never destroyed, so a call racing with process exit still finds it.
std::mutex &BridgeLock() {
  static std::mutex *lock = new std::mutex;
  return *lock;
}

AnyFn Lookup(void *lib, const char *name) {
  return reinterpret_cast<AnyFn>(dlsym(lib, name));
}

}  // namespace

int CrystokiConnect(void) {
  std::lock_guard<std::mutex> hold(BridgeLock());
  if (gConnections > 0) {
    ++gConnections;
    return 1;
  }
  std::string path = thkq::hsm::ChrystokiLibraryPath();
  // dlopen("") would hand back the program itself.
  void *lib = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char *why = path.empty() ? "no library named" : dlerror();
    ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__, "Cannot load token library %s: %s",
            path.c_str(), why ? why : "unknown error");
    return 0;
  }
#define THKQ_BIND(name, params, args) gBound.name.store(Lookup(lib, #name), std::memory_order_release);
  THKQ_CRYPTOKI_CALLS(THKQ_BIND)
#undef THKQ_BIND
  gLibrary = lib;
  gConnections = 1;
  return 1;
}

void CrystokiDisconnect(void) {
  std::lock_guard<std::mutex> hold(BridgeLock());
  if (gConnections == 0 || --gConnections > 0) return;
#define THKQ_UNBIND(name, params, args) gBound.name.store(nullptr, std::memory_order_release);
  THKQ_CRYPTOKI_CALLS(THKQ_UNBIND)
#undef THKQ_UNBIND
  dlclose(gLibrary);
  gLibrary = nullptr;
}

// The selector is not needed to reach the one library bound.
#define THKQ_FORWARD(name, params, args)                                          \
  CK_RV name(THKQ_UNPAREN params, CryptoDevice) {                                 \
    using Fn = CK_RV (*) params;                                                  \
    AnyFn fn = gBound.name.load(std::memory_order_acquire);                       \
    if (!fn) return CKR_FUNCTION_NOT_SUPPORTED;                                   \
    return reinterpret_cast<Fn>(fn) args;                                         \
  }
THKQ_CRYPTOKI_CALLS(THKQ_FORWARD)
#undef THKQ_FORWARD
