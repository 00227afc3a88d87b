// HSM build only: the glue with which signer cycles start and finalise the
// token library and open, log in, log out and close their sessions. One
// token login serves every session of the process: a count of open
// sessions, changed only under syncLunaCalls, lets only the first login and
// the last logout reach the token.
//
// The library belongs to the one who started it (StartTokenLibrary's
// owner, a signer context); only that owner finalises it, and never while
// sessions are open: then the last logout finalises it.
#pragma once

#include <pthread.h>

#include <atomic>

#include "hsm/bridge/cryptoki.h"

// Start arguments of the running library, null when it is not started.
extern CK_C_INITIALIZE_ARGS *lunaArgs;
// The library has been started through this glue.
extern std::atomic<int> isLunaInitialized;
// The token of card_slot was a PCM (model 3) when the library started.
extern std::atomic<unsigned char> g_isLunaPCM;
// Serialises starting, finalising, login and logout. Statically
// initialised and never destroyed, so no context can pull it from under
// another.
extern pthread_mutex_t syncLunaCalls;
// Sessions opened by lunaLogin_mt and not yet closed by lunaLogout_mt.
extern int openSessionCount;

// Loads and starts the token library into *args (CKF_OS_LOCKING_OK); a
// library another user already started is finalised once and started
// again. 283 when the library cannot be loaded, else the start's CK_RV.
// Nothing happens while *args is set (the library runs already).
CK_RV lunaInit_mt(CK_C_INITIALIZE_ARGS **args);
// Finalises and unloads the library lunaInit_mt started into *args and
// frees *args; nothing happens when *args is null. Refused with
// CKR_SESSION_EXISTS while sessions are open.
CK_RV lunaFinal_mt(CK_C_INITIALIZE_ARGS **args);

// Opens a session on card_slot and logs in as the user with the password
// when no other session is open. *session: the new LUNA_HANDLE, null on
// failure (the session is then closed and the count unchanged).
CK_RV lunaLogin_mt(unsigned char **session, const char *password);
// Logs out when this is the last open session, then closes and frees the
// session in every case (*session cleared). 0 or the logout's CK_RV; 283
// for a null session.
CK_RV lunaLogout_mt(unsigned char **session);

// Starts the library for the owner unless it runs already (then 0 and
// nothing changes, except that an owner's finalisation still waiting for
// the last logout is called off and the library passes to this owner).
CK_RV StartTokenLibrary(const void *owner);
// Finalises the library when the owner started it: at once when no session
// is open, else at the last logout. 0 when nothing was to be done.
CK_RV FinishTokenLibrary(const void *owner);
