// High-availability recovery: the RSA login key pair and the recovery bit
// of the extended token policy vector.
#include "common/tmem.h"
#include "hsm/admin/lunaadmin.h"
#include "hsm/bridge/lunatemplate.h"
#include "hsm/cloning/lunaclone.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/hwsign/lunakeyfind.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/session/lunahandle.h"

using namespace thkq::hsm;

namespace {

// Finds the RSA login key pair used by high-availability recovery, starts recovery with it and
// switches the recovery bit in the token policy. The pair is known by its attributes, not by a
// subject name, and both InitHA and GetRSALoginKeyName depend on that search giving exactly one
// key. The recovery bit sits in the second policy word; it is changed by reading both words,
// editing that one and writing both back.
constexpr CK_ULONG kTPV2HARecover = 0x10;
// What the extended policy read answers on an HSM without that vector.
constexpr CK_RV kNoExtendedTPV = 32;

}  // namespace

CK_RV GetRSALoginKeyHandle(CK_OBJECT_HANDLE *key, unsigned char *device, CK_OBJECT_CLASS cls) {
  if (!device) return TK_KIT_INIT;
  if (!key) return TK_NULL_ARGUMENT;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_OBJECT_HANDLE *found = nullptr;
  CK_ULONG n = 0;
  CK_RV rv;
  if (cls == CKO_PRIVATE_KEY) {
    // The private key is not searched by label: it is told apart by what it may not do, namely
    // sign, unwrap, decrypt or derive.
    CK_ATTRIBUTE tmpl[] = {Value(CKA_KEY_TYPE, &rsa),      Value(CKA_CLASS, &cls),
                           Flag(CKA_PRIVATE, true),        Flag(CKA_DERIVE, false),
                           Flag(CKA_SENSITIVE, true),      Flag(CKA_SIGN, false),
                           Flag(CKA_SIGN_RECOVER, false),  Flag(CKA_UNWRAP, false),
                           Flag(CKA_DECRYPT, false),       Flag(CKA_EXTRACTABLE, false),
                           Flag(CKA_MODIFIABLE, false)};
    rv = FindObjectsAlloc(&found, &n, tmpl, sizeof tmpl / sizeof tmpl[0], device);
  } else {
    // Any class but the private one comes here. ENCRYPT must be false, which is why cloning leaves
    // the login key's value as read.
    CK_ATTRIBUTE tmpl[] = {Value(CKA_CLASS, &cls),         Text(CKA_LABEL, HA_PUBLIC_KEY_LABEL),
                           Value(CKA_KEY_TYPE, &rsa),      Flag(CKA_TOKEN, true),
                           Flag(CKA_VERIFY, false),        Flag(CKA_VERIFY_RECOVER, false),
                           Flag(CKA_WRAP, false),          Flag(CKA_ENCRYPT, false)};
    rv = FindObjectsAlloc(&found, &n, tmpl, sizeof tmpl / sizeof tmpl[0], device);
  }
  if (rv == CKR_OK) {
    // The caller's handle is written only for a single match; with none or several it keeps its
    // value.
    if (n == 0)
      rv = TK_NOT_FOUND;
    else if (n > 1)
      rv = LUNA_LOGIN_KEY_NOT_UNIQUE;
    else
      *key = found[0];
  }
  T_free(reinterpret_cast<POINTER>(found));
  return rv;
}

CK_RV GetRSALoginKeyName(NameObject name, unsigned char *device) {
  if (!name) return TK_NULL_ARGUMENT;
  CK_OBJECT_HANDLE key = 0;
  if (CK_RV rv = GetRSALoginKeyHandle(&key, device, CKO_PUBLIC_KEY)) return rv;
  return GetSubjectNameByObjectHandle(name, key, device, 0);
}

CK_RV InitHA(unsigned char *device) {
  CK_OBJECT_HANDLE key = 0;
  if (CK_RV rv = GetRSALoginKeyHandle(&key, device, CKO_PRIVATE_KEY)) return rv;
  return InitHAWithRSALoginKey(key, device);
}

CK_RV InitHAWithRSALoginKey(CK_OBJECT_HANDLE key, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  LUNA_HANDLE *rec = LunaRecord(device);
  return CA_HAInit(rec->session, key, rec->device);
}

CK_RV LunaEnableHARecovery(unsigned char *device, int on) {
  if (!device) return TK_KIT_INIT;
  CK_ULONG first = 0, second = 0;
  CK_RV rv = GetExtendedTPV(&first, &second, LunaRecord(device)->slot);
  if (rv == kNoExtendedTPV) return CKR_OK;
  if (rv != CKR_OK) return rv;
  // With second at 0x03, on gives 0x13 and off leaves 0x03; the other bits and first go back as
  // read.
  if (on)
    second |= kTPV2HARecover;
  else
    second &= ~kTPV2HARecover;
  return LunaSetExtendedTPV(first, second, device);
}

// Replaces both words, so a caller changing one bit must read them first, as LunaEnableHARecovery
// does.
CK_RV LunaSetExtendedTPV(CK_ULONG first, CK_ULONG second, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  LUNA_HANDLE *rec = LunaRecord(device);
  return CA_SetExtendedTPV(rec->session, first, second, rec->device);
}
