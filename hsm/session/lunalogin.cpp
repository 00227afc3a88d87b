#include "hsm/session/lunahandle.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// A model-3 token opens SO sessions with their own flags: a login as the
// other user needs a session of the matching kind.
CK_RV ReopenFor(CK_USER_TYPE userType, LUNA_HANDLE *rec, unsigned char *handle) {
  LogFunction("C_CloseSession", handle);
  CK_RV rv = C_CloseSession(rec->session, rec->device);
  if (rv != CKR_OK) return rv;
  // The number is no longer ours; never close it a second time.
  rec->session = 0;
  CK_FLAGS flags =
      userType == CKU_USER ? (CKF_RW_SESSION | CKF_SERIAL_SESSION) : LUNA_SO_SESSION_FLAGS;
  rv = C_OpenSession(rec->slot, flags, nullptr, nullptr, &rec->session, rec->device);
  if (rv != CKR_OK) {
    rec->session = 0;
    return rv;
  }
  rec->sessionUserType = userType;
  return CKR_OK;
}

}  // namespace

CK_RV LunaLogin(CK_USER_TYPE userType, ITEM *pin, unsigned char *handle) {
  if (!handle) return TK_KIT_INIT;
  if (!pin) return TK_NULL_ARGUMENT;
  LUNA_HANDLE *rec = LunaRecord(handle);
  if (rec->device == 0 && rec->model == LUNA_MODEL_CA4 && userType != rec->sessionUserType) {
    CK_RV rv = ReopenFor(userType, rec, handle);
    if (rv != CKR_OK) return rv;
  }
  LogFunction("C_Login", handle);
  return C_Login(rec->session, userType, pin->data, pin->len, rec->device);
}

CK_RV LunaLogout(unsigned char *handle) {
  if (!handle) return TK_KIT_INIT;
  LUNA_HANDLE *rec = LunaRecord(handle);
  LogFunction("C_Logout", handle);
  return C_Logout(rec->session, rec->device);
}
