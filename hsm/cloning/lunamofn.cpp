// The M-of-N activation secret: generation, change, activation, cloning
// and its state.
#include <exception>
#include <vector>

#include "hsm/cloning/lunaclone.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/session/lunahandle.h"

namespace {

// The share holders' records: weight 1 each, no vector of their own.
CK_RV Records(std::vector<CA_MOFN_GENERATION> *records, CK_ULONG n) {
  // n comes straight from the caller, so a huge count can make the vector throw; the exception
  // becomes a return code here and does not reach the callers.
  try {
    records->assign(n, CA_MOFN_GENERATION{1, nullptr, 0});
  } catch (const std::exception &) {  // out of memory, or more than a vector holds
    return TK_NO_MEMORY;
  }
  return CKR_OK;
}

// HSM policies that say whether M-of-N is asked for.
constexpr CK_ULONG kPolicyMofNRequired = 3, kPolicyMofNSecure = 1;
constexpr CK_ULONG kFPVMofN = 0x100000;

}  // namespace

CK_RV LunaSetMofN(int flag, CryptoDevice selector) {
  // Only 1 switches it on; any other value, 2 or -1 included, switches it off.
  return CA_SetMofN(flag == 1 ? CK_TRUE : CK_FALSE, selector);
}

CK_RV LunaGenerateMofN(CK_ULONG m, CK_ULONG n, unsigned char *device, int cloneable) {
  if (!device) return TK_KIT_INIT;
  std::vector<CA_MOFN_GENERATION> records;
  // The records must outlive the token call that reads them; n is passed again as their count.
  if (CK_RV rv = Records(&records, n)) return rv;
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("CA_GenerateMofN", device);
  if (cloneable)
    return CA_GenerateCloneableMofN(rec->session, m, records.data(), n, 1, nullptr, rec->device);
  return CA_GenerateMofN(rec->session, m, records.data(), n, 1, nullptr, rec->device);
}

CK_RV LunaModifyMofN(CK_ULONG m, CK_ULONG n, unsigned char *device, int) {
  if (!device) return TK_KIT_INIT;
  std::vector<CA_MOFN_GENERATION> records;
  if (CK_RV rv = Records(&records, n)) return rv;
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("CA_ModifyMofN", device);
  return CA_ModifyMofN(rec->session, m, records.data(), n, 1, nullptr, rec->device);
}

CK_RV LunaActivateMofN(unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("CA_ActivateMofN", device);
  return CA_ActivateMofN(rec->session, nullptr, 0, rec->device);
}

CK_RV CloneMofN(unsigned char *source, unsigned char *target) {
  if (!source || !target) return TK_KIT_INIT;
  LUNA_HANDLE *from = LunaRecord(source);
  // Both sessions take part, but only the source's device selector is passed. The arguments of
  // this function run source, target, the reverse of LunaCloneKey.
  return CA_CloneMofN(from->session, LunaRecord(target)->session, nullptr, from->device);
}

CK_RV GetMofNStatus(CA_M_OF_N_STATUS *status, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!status) return TK_NULL_ARGUMENT;
  LUNA_HANDLE *rec = LunaRecord(device);
  return CA_GetMofNStatus(rec->slot, status, rec->device);
}

CK_RV IsSecureMofNCloneAble(CK_ULONG *m, CK_ULONG *n, unsigned char *device) {
  if (!m || !n) return TK_NULL_ARGUMENT;
  CA_M_OF_N_STATUS status = {};
  // A null device is answered by GetMofNStatus. m and n are written only when the secret passes
  // the flag tests below.
  if (CK_RV rv = GetMofNStatus(&status, device)) return rv;
  const CK_ULONG f = status.flags;
  // Without CLONEABLE the other bits name the reason: flags 0x0 give LUNA_MOFN_OFF, 0x1
  // LUNA_MOFN_NOT_ACTIVATED, 0x5 LUNA_MOFN_ACTIVATED. With it, 0x3 gives LUNA_MOFN_NOT_CLONEABLE
  // for want of SECURE, and 0xB passes.
  if (!(f & LUNA_MOFN_CLONEABLE)) {
    if (!(f & LUNA_MOFN_ON)) return LUNA_MOFN_OFF;
    return (f & LUNA_MOFN_ACTIVE) ? LUNA_MOFN_ACTIVATED : LUNA_MOFN_NOT_ACTIVATED;
  }
  if (!(f & LUNA_MOFN_SECURE)) return LUNA_MOFN_NOT_CLONEABLE;
  *m = status.m;
  *n = status.n;
  return CKR_OK;
}

CK_RV IsSecureMofNRequired(CK_ULONG *flag, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!flag) return TK_NULL_ARGUMENT;
  *flag = 0;
  CK_SLOT_ID slot = LunaRecord(device)->slot;
  CK_RV rv = GetHSMPolicySetting(slot, kPolicyMofNRequired, flag);
  if (rv == CKR_OK) rv = GetHSMPolicySetting(slot, kPolicyMofNSecure, flag);
  // Success and real errors both leave here; only an HSM that does not support the policy query
  // goes on to the vector.
  if (rv != CKR_FUNCTION_NOT_SUPPORTED) return rv;
  // Older firmware without HSM policies: the fixed policy vector tells.
  CK_ULONG fpv = 0;
  // A vector of 0x100000 gives 1, one of 0x0FFFFF gives 0.
  if ((rv = GetFPV(&fpv, slot)) != CKR_OK) return rv;
  *flag = (fpv & kFPVMofN) ? 1 : 0;
  return CKR_OK;
}
