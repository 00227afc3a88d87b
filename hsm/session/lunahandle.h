// The HSM handle: one PKCS#11 session of one slot, with what the other HSM
// operations need to know about its token. Callers outside this folder see
// the record as an opaque byte pointer. Functions answer 0 or a status:
// library codes pass up unchanged, else 256 no memory, 283 no handle or no
// library, 288 trace file not opened, 304 null argument.
#pragma once

#include <stdio.h>

#include "common/ttypes.h"
#include "hsm/bridge/cryptoki.h"
#include "platform/cryptokit/cryptokit.h"

// Name DERs longer than this are looked up on every signature.
#define LUNA_SIGNING_KEY_SUBJECT_ROOM 1024

// The private key the session last signed with (lunasignkey.cpp). Handles
// may be destroyed or reused: an RSA key's signatures are checked with its
// public half, read with the key; other keys are checked on the token
// before each reuse. key 0: none; subjectLen 0: the name was too long to
// keep, so the key is not reused.
typedef struct LUNA_SIGNING_KEY {
  CK_OBJECT_HANDLE key;
  CK_KEY_TYPE keyType;
  unsigned int signatureLen;
  B_KEY_OBJ publicKey;  // RSA: owned, destroyed when the key is forgotten; else null
  unsigned int subjectLen;
  unsigned char subject[LUNA_SIGNING_KEY_SUBJECT_ROOM];
} LUNA_SIGNING_KEY;

typedef struct LUNA_HANDLE {
  CK_SESSION_HANDLE session;  // 0: none
  CK_SLOT_ID slot;
  unsigned int loggingOn;
  FILE *logFile;  // the call trace, null when off
  CryptoDevice device;
  unsigned int haRecover;  // 1: the HSM supports high-availability recovery
  unsigned int model;      // LUNA_MODEL_...
  CK_USER_TYPE sessionUserType;  // CKU_SO or CKU_USER
  LUNA_SIGNING_KEY signingKey;
} LUNA_HANDLE;

inline LUNA_HANDLE *LunaRecord(unsigned char *handle) {
  return reinterpret_cast<LUNA_HANDLE *>(handle);
}

// Token models, from the model field of the token information.
enum {
  LUNA_MODEL_UNKNOWN = 0,  // not read (device other than 0, or the read failed)
  LUNA_MODEL_OTHER = 1,
  LUNA_MODEL_SA = 2,   // "LunaSA", "K3Base", "K3/G3 Device"
  LUNA_MODEL_CA4 = 3,  // "G4Base", "G4 Base"
};

// Session flags of an SO session on a model-3 token.
#define LUNA_SO_SESSION_FLAGS (0x8000UL | CKF_RW_SESSION | CKF_SERIAL_SESSION)

// The container whose policy the HA check asks; starts at 1.
extern unsigned int ulContainerId;

// New handle for the slot with an open read/write session, for the SO when
// soSession is 1. On a failure after the allocation the handle stays in
// *handle and the caller frees it with LunaCloseASessionFree. The error and
// surrender records are not used.
CK_RV LunaDefaultCSUInitAlloc(unsigned char **handle, CK_SLOT_ID slot, void *errorCtx,
                              void *surrenderCtx, CryptoDevice device, unsigned int soSession);
// New handle (device 0) with a read-only session.
CK_RV LunaReadOnlyCSUInitAlloc(unsigned char **handle, CK_SLOT_ID slot, void *errorCtx,
                               void *surrenderCtx);
CK_SLOT_ID GetSlotFromHandle(unsigned char *handle);
CryptoDevice GetDeviceFromHandle(unsigned char *handle);

// Model number of the slot's token; 0 and the library's code when the
// token information cannot be read.
CK_RV GetLunaModel(CK_SLOT_ID slot, unsigned int *model);
CK_RV GetLunaModel(CK_SLOT_ID slot, LUNA_HANDLE *handle);
// The model a 16-byte blank-padded model field stands for.
unsigned int LunaModelFromField(const CK_UTF8CHAR field[16]);
int IsLunaSA(unsigned char *handle);
int IsLunaCA4(unsigned char *handle);

// userType CKU_SO (0) or CKU_USER (1); the PIN's bytes and length.
CK_RV LunaLogin(CK_USER_TYPE userType, ITEM *pin, unsigned char *handle);
CK_RV LunaLogout(unsigned char *handle);

// Closing functions take the address of the handle, free the record and
// clear the pointer; a null handle is left alone.
void LunaCloseASessionFree(unsigned char **handle);  // the handle's session
void LunaCSUFinalAllFree(unsigned char **handle);    // every session of its slot
void LunaDefaultCSUFinalFree(unsigned char **handle);  // and unloads the library (device 0)

// Loads and starts the token library; 283 when it cannot be loaded.
CK_RV LunaInitialize(void);
void LunaFinalize(void);

CK_RV CheckHARecoverSupport(unsigned int *flag, unsigned char *handle);
CK_RV IsHARecoverSupported(unsigned int *flag, unsigned char *handle);

// Policy reads of the slot's HSM (device 0).
CK_RV GetFPV(CK_ULONG *value, CK_SLOT_ID slot);
CK_RV GetTPV(CK_ULONG *value, CK_SLOT_ID slot);
CK_RV GetExtendedTPV(CK_ULONG *first, CK_ULONG *second, CK_SLOT_ID slot);
CK_RV GetHSMCapabilitySet(CK_SLOT_ID slot, CK_ULONG *ids, CK_ULONG idCount, CK_ULONG *values,
                          CK_ULONG valueCount);
CK_RV GetHSMPolicySetting(CK_SLOT_ID slot, CK_ULONG policy, CK_ULONG *value);
CK_RV GetContainerPolicySetting(CK_SLOT_ID slot, CK_ULONG container, CK_ULONG policy,
                                CK_ULONG *value);

// Trace of the library calls made on a handle's session.
CK_RV LunaStartLogging(const char *path, unsigned char *handle);
void LunaStopLogging(unsigned char *handle);
void LogFunction(const char *text, unsigned char *handle);
