/*
 * Reads a token's policy values by slot and works out whether HA recovery is on. The getters pass
 * straight to the token library with device 0; CheckHARecoverSupport combines them, and its
 * answer, once kept in the session record, is what IsHARecoverSupported returns.
 */
#include "hsm/session/lunahandle.h"
#include "toolkit/objects/tkerrors.h"

unsigned int ulContainerId = 1;

namespace {
// Container policy that says whether HA recovery is on.
constexpr CK_ULONG kHARecoverPolicy = 21;
constexpr CK_ULONG kFPVExtendedTPV = 0x8000;  // the HSM has an extended TPV
constexpr CK_ULONG kTPV2HARecover = 0x10;
}  // namespace

CK_RV GetFPV(CK_ULONG *value, CK_SLOT_ID slot) { return CA_GetFPV(slot, value, 0); }

CK_RV GetTPV(CK_ULONG *value, CK_SLOT_ID slot) { return CA_GetTPV(slot, value, 0); }

CK_RV GetExtendedTPV(CK_ULONG *first, CK_ULONG *second, CK_SLOT_ID slot) {
  return CA_GetExtendedTPV(slot, first, second, 0);
}

CK_RV GetHSMCapabilitySet(CK_SLOT_ID slot, CK_ULONG *ids, CK_ULONG idCount, CK_ULONG *values,
                          CK_ULONG valueCount) {
  return CA_GetHSMCapabilitySet(slot, ids, idCount, values, valueCount, 0);
}

CK_RV GetHSMPolicySetting(CK_SLOT_ID slot, CK_ULONG policy, CK_ULONG *value) {
  return CA_GetHSMPolicySetting(slot, policy, value, 0);
}

CK_RV GetContainerPolicySetting(CK_SLOT_ID slot, CK_ULONG container, CK_ULONG policy,
                                CK_ULONG *value) {
  return CA_GetContainerPolicySetting(slot, container, policy, value, 0);
}

CK_RV CheckHARecoverSupport(unsigned int *flag, unsigned char *handle) {
  if (!flag || !handle) return TK_NULL_ARGUMENT;
  *flag = 0;
  CK_SLOT_ID slot = LunaRecord(handle)->slot;
  CK_ULONG value = 0;
  CK_RV rv = GetContainerPolicySetting(slot, ulContainerId, kHARecoverPolicy, &value);
  if (rv == CKR_OK) {
    *flag = static_cast<unsigned int>(value);
    return CKR_OK;
  }
  // Older firmware has no container policies: the token policy vectors tell.
  if (rv != CKR_FUNCTION_NOT_SUPPORTED && rv != CKR_SESSION_HANDLE_INVALID) return rv;
  // The second vector is read only when the first says it exists. With fpv 0x8000 and second 0x10
  // the flag becomes 1; with fpv 0 it stays 0 and no further call is made.
  CK_ULONG fpv = 0;
  if ((rv = GetFPV(&fpv, slot)) != CKR_OK) return rv;
  if (fpv & kFPVExtendedTPV) {
    CK_ULONG first = 0, second = 0;
    if ((rv = GetExtendedTPV(&first, &second, slot)) != CKR_OK) return rv;
    if (second & kTPV2HARecover) *flag = 1;
  }
  return CKR_OK;
}

// Answers from the record without a token call: the value dates from the opening of the session,
// and a read-only session leaves it 0.
CK_RV IsHARecoverSupported(unsigned int *flag, unsigned char *handle) {
  if (!handle || !flag) return TK_NULL_ARGUMENT;
  *flag = LunaRecord(handle)->haRecover;
  return CKR_OK;
}
