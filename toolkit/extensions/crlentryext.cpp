// Invalidity date and hold instruction code.
#include "toolkit/extensions/crlentryext.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/algorithms/sharedoids.h"

// ---- CRL entry extensions ----------------------------------------------------------------------------

int SetInvalidityDateExtension(ExtensionObject ext, const GTIME *time, UINT4 critical,
                               const EXTENSION_CHECK *check) {
  if (!time) return TK_BAD_ARGUMENT;
  // The slot array holds non-const pointers, so the encoder reads a local copy, while the check
  // further down still receives the caller's own GTIME.
  GTIME copy = *time;
  void *slots[2] = {nullptr, &copy};
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, GENERALIZED_TIME_TEMPLATE, slots)) return rc;
  return CheckAndStoreExtension(ext, &der, check, const_cast<GTIME *>(time), INVALIDITY_DATE_OID,
                       sizeof INVALIDITY_DATE_OID, critical);
}

int GetInvalidityDateExtension(GTIME *time, UINT4 *critical, ExtensionObject ext,
                               const EXTENSION_CHECK *check) {
  if (!time) return TK_BAD_ARGUMENT;
  // Cleared before the extension is read, so a missing or empty extension value leaves zeros
  // rather than stale data.
  T_memset(reinterpret_cast<POINTER>(time), 0, sizeof *time);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  void *slots[2] = {nullptr, time};
  if (int rc = T_BERDecode(nullptr, GENERALIZED_TIME_TEMPLATE, slots, value.data, value.len))
    return rc;
  // The check sees the decoded time, and a refusal is returned with the time still filled in.
  return RunExtensionCheck(check, time);
}

int SetHoldInstructionCodeExtension(ExtensionObject ext, const ITEM *oid, UINT4 critical,
                                    const EXTENSION_CHECK *check) {
  if (!oid || EmptyItem(*oid)) return TK_BAD_ARGUMENT;
  ITEM der{};
  // The caller passes only the contents octets; the OBJECT IDENTIFIER header (tag 0x06) is added
  // here. Contents 2A 03 become 06 02 2A 03.
  if (int rc = T_BEREncodeAnyAlloc(&der, oid->data, oid->len, 0x06)) return rc;
  return CheckAndStoreExtension(ext, &der, check, const_cast<ITEM *>(oid), HOLD_INSTRUCTION_CODE_OID,
                       sizeof HOLD_INSTRUCTION_CODE_OID, critical);
}

int GetHoldInstructionCodeExtension(ITEM *oid, UINT4 *critical, ExtensionObject ext,
                                    const EXTENSION_CHECK *check) {
  if (!oid) return TK_BAD_ARGUMENT;
  *oid = ITEM{};
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  // A wrong tag and an empty OID (06 00) give the same error. The output is cleared again because
  // the decode may already have set it.
  if (T_BERDecodeAny(oid, 0x06, &value) || !oid->len) {
    *oid = ITEM{};
    return TK_BAD_ENCODING;
  }
  return RunExtensionCheck(check, oid);
}
