#include "source/globallock.h"

#include <mutex>

namespace {

std::recursive_mutex globalContextMutex;
// Set while a thread keeps the lock past its THKQ_InitSigner; read and
// written only with the lock held, so only by that thread while set.
bool keptByStart = false;

}  // namespace

GlobalContextGuard::GlobalContextGuard(bool global) : held_(global) {
  if (held_) globalContextMutex.lock();
}

GlobalContextGuard::~GlobalContextGuard() {
  if (held_) globalContextMutex.unlock();
}

void KeepGlobalContextForThread() {
  if (keptByStart) return;
  globalContextMutex.lock();
  keptByStart = true;
}

void EndGlobalContextForThread() {
  if (!keptByStart) return;
  keptByStart = false;
  globalContextMutex.unlock();
}
