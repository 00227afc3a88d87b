// DSA on the token: the DSA sign callback of HW_CTX and its verification.
#include "common/tmem.h"
#include "hsm/hwsign/lunakeyfind.h"
#include "hsm/session/lunahandle.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// r and s of 20 bytes each (a 160-bit q).
constexpr CK_ULONG kSignatureSize = 40;

}  // namespace

// CKM_DSA does no hashing, so the token signs the digest bytes as given. Success hands the
// T_malloc block to the caller; a failure frees it here and leaves out empty.
int LunaDSASignBlockAlloc(ITEM *out, ITEM *digest, MemoryObject keyName, POINTER device) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = {nullptr, 0};
  if (!digest || (!digest->data && digest->len)) return TK_NULL_ARGUMENT;
  POINTER sig = T_malloc(kSignatureSize);
  if (!sig) return TK_NO_MEMORY;
  CK_OBJECT_HANDLE key = 0;
  CK_RV rv = GetPrivateKeyHandleFromSubjectName(&key, keyName, device, CKK_DSA);
  // In and out: C_Sign reads it as the room in sig and writes back the signature's length.
  CK_ULONG len = kSignatureSize;
  if (rv == CKR_OK) {
    LUNA_HANDLE *rec = LunaRecord(device);
    CK_MECHANISM mech = {CKM_DSA, nullptr, 0};
    LogFunction("C_SignInit", device);
    // Opens the signing operation on the session; the single C_Sign below completes it.
    rv = C_SignInit(rec->session, &mech, key, rec->device);
    if (rv == CKR_OK) {
      LogFunction("C_Sign", device);
      rv = C_Sign(rec->session, digest->data, digest->len, sig, &len, rec->device);
    }
  }
  // A length beyond the 40 bytes allocated must not reach the caller as the item's length.
  if (rv == CKR_OK && len > kSignatureSize) rv = CKR_GENERAL_ERROR;
  if (rv != CKR_OK) {
    T_free(sig);
    return static_cast<int>(rv);
  }
  *out = {sig, static_cast<unsigned>(len)};
  return 0;
}

CK_RV LunaDSAVerifyBlockAlloc(ITEM *signature, ITEM *data, int, NameObject name,
                              unsigned char *device) {
  if (!signature || !data || (!signature->data && signature->len) || (!data->data && data->len))
    return TK_NULL_ARGUMENT;
  CK_OBJECT_HANDLE key = 0;
  // GetPublicKeyHandleFromSubjectName looks for RSA keys only, so the DSA key is searched for
  // directly.
  if (CK_RV rv = FindKeyBySubject(&key, name, device, CKO_PUBLIC_KEY, CKK_DSA)) return rv;
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_MECHANISM mech = {CKM_DSA, nullptr, 0};
  LogFunction("C_VerifyInit", device);
  CK_RV rv = C_VerifyInit(rec->session, &mech, key, rec->device);
  if (rv != CKR_OK) return rv;
  LogFunction("C_Verify", device);
  // The data must be the digest that was signed, as CKM_DSA does not hash here either.
  return C_Verify(rec->session, data->data, data->len, signature->data, signature->len,
                  rec->device);
}
