/*
 * Creates and tears down the session records that callers hold as opaque handles. An init function
 * allocates a zeroed record and opens a session into it; a free function closes sessions, releases
 * what the record owns and nulls the caller's pointer. LunaInitialize must run before sessions are
 * opened, and LunaFinalize once they are done with.
 */
#include <string.h>

#include "common/tmem.h"
#include "hsm/session/lunahandle.h"
#include "hsm/signing/lunasignkey.h"
#include "toolkit/objects/tkerrors.h"

namespace {

LUNA_HANDLE *NewRecord(unsigned char **handle) {
  auto *rec = reinterpret_cast<LUNA_HANDLE *>(T_malloc(sizeof(LUNA_HANDLE)));
  if (!rec) return nullptr;
  memset(rec, 0, sizeof *rec);
  *handle = reinterpret_cast<unsigned char *>(rec);
  return rec;
}

void CloseOwnSession(unsigned char *handle) {
  LUNA_HANDLE *rec = LunaRecord(handle);
  if (rec->session == 0) return;
  LogFunction("C_CloseSession", handle);
  C_CloseSession(rec->session, rec->device);
}

// The first two calls work through the record, so they precede T_free: one destroys the cached
// public key, the other writes the log's last line and closes the file.
void FreeRecord(unsigned char **handle) {
  ForgetSigningKey(*handle);
  LunaStopLogging(*handle);
  T_free(*handle);
  *handle = nullptr;
}

}  // namespace

CK_RV LunaDefaultCSUInitAlloc(unsigned char **handle, CK_SLOT_ID slot, void *, void *,
                              CryptoDevice device, unsigned int soSession) {
  if (!handle) return TK_NULL_ARGUMENT;
  *handle = nullptr;
  LUNA_HANDLE *rec = NewRecord(handle);
  if (!rec) return TK_NO_MEMORY;
  rec->slot = slot;
  rec->device = device;
  CK_RV rv;
  // From here on a failure leaves the record in *handle, so the caller must still free it; session
  // 0 tells CloseOwnSession that there is nothing to close.
  if (device == 0 && (rv = GetLunaModel(slot, rec)) != CKR_OK) return rv;

  CK_FLAGS flags = (device == 0 && rec->model == LUNA_MODEL_CA4 && soSession == 1)
                       ? LUNA_SO_SESSION_FLAGS
                       : (CKF_RW_SESSION | CKF_SERIAL_SESSION);
  rv = C_OpenSession(slot, flags, nullptr, nullptr, &rec->session, device);
  if (rv != CKR_OK) {
    rec->session = 0;
    return rv;
  }

  if (device == 0) {
    if (rec->model == LUNA_MODEL_CA4) {
      // A CA4 counts as supporting recovery without being asked. Other models are queried, which
      // needs the slot already in the record.
      rec->haRecover = 1;
    } else if ((rv = CheckHARecoverSupport(&rec->haRecover, *handle)) != CKR_OK) {
      return rv;
    }
  }
  rec->sessionUserType = soSession == 0 ? CKU_USER : CKU_SO;
  return CKR_OK;
}

CK_RV LunaReadOnlyCSUInitAlloc(unsigned char **handle, CK_SLOT_ID slot, void *, void *) {
  if (!handle) return TK_NULL_ARGUMENT;
  *handle = nullptr;
  LUNA_HANDLE *rec = NewRecord(handle);
  if (!rec) return TK_NO_MEMORY;
  rec->slot = slot;
  CK_RV rv = C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &rec->session, 0);
  if (rv != CKR_OK) rec->session = 0;
  return rv;
}

CK_SLOT_ID GetSlotFromHandle(unsigned char *handle) {
  return handle ? LunaRecord(handle)->slot : 0;
}

CryptoDevice GetDeviceFromHandle(unsigned char *handle) {
  return handle ? LunaRecord(handle)->device : 0;
}

void LunaCloseASessionFree(unsigned char **handle) {
  if (!handle || !*handle) return;
  CloseOwnSession(*handle);
  FreeRecord(handle);
}

void LunaCSUFinalAllFree(unsigned char **handle) {
  if (!handle || !*handle) return;
  LUNA_HANDLE *rec = LunaRecord(*handle);
  LogFunction("C_CloseAllSessions", *handle);
  // Ends every session the application has on the slot, so session numbers in other records for
  // that slot go stale.
  C_CloseAllSessions(rec->slot, rec->device);
  FreeRecord(handle);
}

void LunaDefaultCSUFinalFree(unsigned char **handle) {
  if (!handle || !*handle) return;
  CloseOwnSession(*handle);
  // The device must be read before FreeRecord releases the record.
  if (LunaRecord(*handle)->device == 0) CrystokiDisconnect();
  FreeRecord(handle);
}

CK_RV LunaInitialize(void) {
  if (CrystokiConnect() != 1) return TK_KIT_INIT;
  return C_Initialize(nullptr, 0);
}

void LunaFinalize(void) {
  C_Finalize(nullptr, 0);
  CrystokiDisconnect();
}
