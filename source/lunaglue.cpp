/*
 * Keeps one token library running for the process and shares one login among its sessions.
 * StartTokenLibrary loads the library and records its owner; lunaLogin_mt and lunaLogout_mt then
 * move the session count up and down. FinishTokenLibrary finalises at once, or leaves
 * gFinalisePending for the last logout to act on. The entry points take syncLunaCalls, and the
 * helpers ending in Locked expect it to be held already.
 */
#include "source/lunaglue.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "hsm/session/lunahandle.h"
#include "source/kqlog.h"
#include "source/signerconf.h"

CK_C_INITIALIZE_ARGS *lunaArgs = nullptr;
std::atomic<int> isLunaInitialized{0};
std::atomic<unsigned char> g_isLunaPCM{0};
pthread_mutex_t syncLunaCalls = PTHREAD_MUTEX_INITIALIZER;
int openSessionCount = 0;

namespace {

// Who started the running library, and whether its finalisation waits for
// the last session to close. Guarded by syncLunaCalls.
const void *gLibraryOwner = nullptr;
// Set by FinishTokenLibrary when sessions are still open; cleared by Finished, or by a
// StartTokenLibrary that takes the library over.
bool gFinalisePending = false;

// Releases the mutex on every return path. The mutex is a default one, not recursive, so a
// function that has a Hold must not call another that takes one; that is why InitLocked and
// FinalLocked exist apart from their _mt wrappers.
struct Hold {
  Hold() { pthread_mutex_lock(&syncLunaCalls); }
  ~Hold() { pthread_mutex_unlock(&syncLunaCalls); }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
};

void LogModel(CK_SLOT_ID slot) {
  // Cleared before the query, so a failed query leaves 0 instead of the answer from an earlier
  // start; lunaLogin_mt then takes the non-PCM way. The failure is logged but does not stop the
  // library from starting.
  g_isLunaPCM = 0;
  unsigned int model = 0;
  CK_RV rv = GetLunaModel(slot, &model);
  if (rv != CKR_OK) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] Could not retrieve Luna Model.", static_cast<unsigned>(rv));
    return;
  }
  g_isLunaPCM = model == LUNA_MODEL_CA4 ? 1 : 0;
  const char *kind = "Unknown";
  switch (model) {
    case LUNA_MODEL_CA4: kind = "Luna CA4 tokens, Luna PCM"; break;
    case LUNA_MODEL_SA: kind = "Luna HSM types such as LunaSA, LunaPCI 1, LunaPCI 2"; break;
    case LUNA_MODEL_OTHER: kind = "LunaCA, LunaCA3, LunaRA, Luna2, Luna"; break;
  }
  KQ_LOG(TH_LOG_WARNING, "Conntected to Luna Model: %s", kind);
}

// *args is set exactly while this glue has the library started.
CK_RV InitLocked(CK_C_INITIALIZE_ARGS **args) {
  if (*args) return CKR_OK;
  if (CrystokiConnect() != 1) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] CrystokiConnect failed.", unsigned{TK_KIT_INIT});
    return TK_KIT_INIT;
  }
  auto *start = static_cast<CK_C_INITIALIZE_ARGS *>(calloc(1, sizeof(CK_C_INITIALIZE_ARGS)));
  if (!start) {
    // From here on each failure has to undo CrystokiConnect, and *args stays null so that a later
    // call can try again.
    CrystokiDisconnect();
    KQ_LOG_NO_MEMORY(sizeof(CK_C_INITIALIZE_ARGS));
    return CKR_HOST_MEMORY;
  }
  start->flags = CKF_OS_LOCKING_OK;  // no mutex callbacks: the library's own locking
  CK_RV rv = C_Initialize(start, 0);
  if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    KQ_LOG(TH_LOG_NOTICE, "[Status: 0x%x] Some magic, C_Initialize failed with already initialized error.",
           static_cast<unsigned>(rv));
    // One finalise and one retry only. The finalise result is just logged, because the second
    // C_Initialize decides the outcome: if that reports already initialised again, the check below
    // treats it as a failure.
    CK_RV fin = C_Finalize(nullptr, 0);
    if (fin != CKR_OK) KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] C_Finalize failed.", static_cast<unsigned>(fin));
    rv = C_Initialize(start, 0);
  }
  if (rv != CKR_OK) {
    CrystokiDisconnect();
    free(start);
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] C_Initialize failed.", static_cast<unsigned>(rv));
    return rv;
  }
  *args = start;
  LogModel(static_cast<CK_SLOT_ID>(card_slot.load(std::memory_order_relaxed)));
  return CKR_OK;
}

CK_RV FinalLocked(CK_C_INITIALIZE_ARGS **args) {
  if (!*args) return CKR_OK;  // not ours to finalise
  if (openSessionCount > 0) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] C_Finalize refused: %d sessions are open.",
           static_cast<unsigned>(CKR_SESSION_EXISTS), openSessionCount);
    return CKR_SESSION_EXISTS;
  }
  CK_RV rv = C_Finalize(nullptr, 0);
  if (rv != CKR_OK) KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] C_Finalize failed.", static_cast<unsigned>(rv));
  // Unloading and freeing go ahead even when C_Finalize failed. *args is then null in either case,
  // so the next InitLocked starts afresh, while the caller still gets the failure code.
  CrystokiDisconnect();
  free(*args);
  *args = nullptr;
  return rv;
}

// Ends the library's ownership once it is finalised.
void Finished() {
  isLunaInitialized = 0;
  gLibraryOwner = nullptr;
  gFinalisePending = false;
}

}  // namespace

CK_RV lunaInit_mt(CK_C_INITIALIZE_ARGS **args) {
  if (!args) return TK_NULL_ARGUMENT;
  Hold hold;
  return InitLocked(args);
}

CK_RV lunaFinal_mt(CK_C_INITIALIZE_ARGS **args) {
  if (!args) return TK_NULL_ARGUMENT;
  Hold hold;
  return FinalLocked(args);
}

CK_RV lunaLogin_mt(unsigned char **session, const char *password) {
  if (!session) return TK_NULL_ARGUMENT;
  auto start = std::chrono::steady_clock::now();
  *session = nullptr;
  unsigned char *handle = nullptr;
  CK_RV rv;
  {
    Hold hold;
    // Model-3 tokens open user sessions directly; the others as for the SO
    // (the login below needs no reopening on either).
    rv = LunaDefaultCSUInitAlloc(&handle, static_cast<CK_SLOT_ID>(card_slot.load()), &logCtx,
                                 nullptr, 0, g_isLunaPCM ? 0 : 1);
    if (rv != CKR_OK) {
      KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] LunaDefaultCSUInitAlloc failed.", static_cast<unsigned>(rv));
      LunaCloseASessionFree(&handle);
    } else if (openSessionCount != 0) {
      // PKCS#11 login state is common to all of an application's sessions on a token, so a further
      // session needs no C_Login. Two logins take the count from 0 to 1 (with C_Login) to 2
      // (without); the first logout goes back to 1 and leaves the token logged in, the second
      // reaches 0 and logs out.
      ++openSessionCount;
      KQ_LOG(TH_LOG_DEBUG, "[Status: 0x%x] Skipping C_Login.[open session count : %u]", 0u,
             static_cast<unsigned>(openSessionCount));
    } else {
      ITEM pin = {reinterpret_cast<unsigned char *>(const_cast<char *>(password ? password : "")),
                  static_cast<unsigned int>(password ? strlen(password) : 0)};
      rv = LunaLogin(CKU_USER, &pin, handle);
      if (rv != CKR_OK) {
        KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] LoginUser failed.", static_cast<unsigned>(rv));
        LunaCloseASessionFree(&handle);
      } else {
        // Counted only after the login succeeded, so a failed first login leaves 0 and the next
        // caller tries a real login again.
        openSessionCount = 1;
        KQ_LOG(TH_LOG_DEBUG, "[Status: 0x%x] Not skipping C_Login.[open session count : %u]", 0u, 1u);
      }
    }
  }
  *session = handle;
  // The clock was started before the lock was taken, so the time logged includes waiting for other
  // threads.
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  KQ_LOG(TH_LOG_INFO, "LoginUser [handle: 0x%lx]: Time taken in seconds[%.3lf].",
         handle ? static_cast<unsigned long>(LunaRecord(handle)->session) : 0UL, took.count());
  return rv;
}

CK_RV lunaLogout_mt(unsigned char **session) {
  if (!session || !*session) return TK_KIT_INIT;
  // The record is read here because the session is closed and freed further down.
  KQ_LOG(TH_LOG_DEBUG, "Logging out from Luna.[handle: 0x%lx]",
         static_cast<unsigned long>(LunaRecord(*session)->session));
  Hold hold;
  CK_RV rv = CKR_OK;
  // The test keeps the count from going below zero.
  if (openSessionCount > 0) --openSessionCount;
  if (openSessionCount == 0) {
    // The logout goes through this session, so it has to come before the close below.
    rv = LunaLogout(*session);
    if (rv != CKR_OK) KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] C_Logout failed.", static_cast<unsigned>(rv));
    KQ_LOG(TH_LOG_DEBUG, "Not skipping C_Logout.[pending session count : %u]", 0u);
  } else {
    KQ_LOG(TH_LOG_DEBUG, "Skipping C_Logout.[pending session count : %u]",
           static_cast<unsigned>(openSessionCount));
  }
  LunaCloseASessionFree(session);
  // Carries out a finalisation that FinishTokenLibrary put off. Its result is not returned: rv
  // stays the code of the logout.
  if (openSessionCount == 0 && gFinalisePending) {
    FinalLocked(&lunaArgs);
    Finished();
  }
  return rv;
}

CK_RV StartTokenLibrary(const void *owner) {
  Hold hold;
  if (isLunaInitialized) {
    if (gFinalisePending) {
      // Example: A starts the library and finishes with 2 sessions open, then B starts it. B
      // becomes the owner, the last logout no longer finalises, and a second finish by A does
      // nothing. Without a waiting finalisation the first owner stays, and the new caller merely
      // uses the library.
      gFinalisePending = false;
      gLibraryOwner = owner;
    }
    return CKR_OK;
  }
  CK_RV rv = InitLocked(&lunaArgs);
  // Returns before the flag and the owner are set, so a failed start can simply be repeated.
  if (rv != CKR_OK) return rv;
  isLunaInitialized = 1;
  gLibraryOwner = owner;
  return CKR_OK;
}

CK_RV FinishTokenLibrary(const void *owner) {
  Hold hold;
  // The last test makes a repeated finish by the same owner harmless while the first one is still
  // waiting.
  if (!isLunaInitialized || owner != gLibraryOwner || gFinalisePending) return CKR_OK;
  if (openSessionCount > 0) {
    KQ_LOG(TH_LOG_NOTICE, "Token library stays up until the last of %d open sessions closes.",
           openSessionCount);
    gFinalisePending = true;
    return CKR_OK;
  }
  CK_RV rv = FinalLocked(&lunaArgs);
  // Runs whatever rv is: with no session open FinalLocked cannot refuse, so lunaArgs is already
  // null and the flag and owner must follow.
  Finished();
  return rv;
}
