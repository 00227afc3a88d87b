/*
 * Wraps a default pthread mutex, turning pthread error codes into -1 and letting the destructor
 * run after an explicit Destroy without destroying twice.
 */
#include "common/pf.h"

pfMutex::pfMutex() { pthread_mutex_init(&mutex_, nullptr); }

pfMutex::~pfMutex() { Destroy(); }

int pfMutex::Lock() { return pthread_mutex_lock(&mutex_) == 0 ? 0 : -1; }

int pfMutex::Unlock() { return pthread_mutex_unlock(&mutex_) == 0 ? 0 : -1; }

int pfMutex::TryLock() { return pthread_mutex_trylock(&mutex_) == 0 ? 0 : -1; }

int pfMutex::Destroy() {
  if (destroyed_) return 0;
  if (pthread_mutex_destroy(&mutex_) != 0) return -1;
  destroyed_ = true;
  return 0;
}
