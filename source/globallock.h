// The lock of glibContext. The exports that use the global context (a null
// context argument) take turns on it: a cycle export holds it from the
// signer start to the clean-up, THKQ_SetPassword for its copy, and
// THKQ_InitSigner keeps it for the calling thread until that thread's
// THKQ_CleanupSigner. A thread that holds it may take it again, so a
// THKQ_InitSigner followed by a cycle export on the same thread goes on.
// Contexts of a caller's own are not locked.
#pragma once

// Holds the lock while it lives when `global` is set; else does nothing.
class GlobalContextGuard {
 public:
  explicit GlobalContextGuard(bool global);
  ~GlobalContextGuard();
  GlobalContextGuard(const GlobalContextGuard &) = delete;
  GlobalContextGuard &operator=(const GlobalContextGuard &) = delete;

 private:
  bool held_;
};

// Under a guard: keeps the lock for this thread past the guard (the start
// of THKQ_InitSigner); taken once however often it is asked for.
void KeepGlobalContextForThread();
// Under a guard: ends what KeepGlobalContextForThread kept (the clean-up of
// THKQ_CleanupSigner); nothing when this thread kept nothing.
void EndGlobalContextForThread();
