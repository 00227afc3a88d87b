/*
 * Reads attributes of a token object through the session kept in the device's record. The
 * variable-length reader asks for lengths, gives each attribute a buffer of that size, then asks
 * again for the bytes. The single-value reader needs one call, because the caller's CK_ULONG is
 * already the buffer.
 */
#include "hsm/keys/lunaattr.h"

#include "hsm/session/lunahandle.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// No key attribute we read comes near this; a larger answer is not trusted.
constexpr CK_ULONG kMaxAttribute = 65536;

}  // namespace

CK_RV ReadAttributeValues(std::vector<AttributeValue> *values, CK_OBJECT_HANDLE object,
                          const CK_ATTRIBUTE_TYPE *types, size_t count, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!values || !types) return TK_NULL_ARGUMENT;
  LUNA_HANDLE *rec = LunaRecord(device);
  std::vector<CK_ATTRIBUTE> tmpl(count);
  for (size_t i = 0; i < count; ++i) tmpl[i] = {types[i], nullptr, 0};
  LogFunction("C_GetAttributeValue", device);
  CK_RV rv = C_GetAttributeValue(rec->session, object, tmpl.data(), count, rec->device);
  if (rv != CKR_OK) return rv;
  values->assign(count, AttributeValue());
  for (size_t i = 0; i < count; ++i) {
    // Checked before the allocation, so a bogus length cannot size a buffer; exactly 65536 still
    // passes.
    if (tmpl[i].ulValueLen == CK_UNAVAILABLE_INFORMATION || tmpl[i].ulValueLen > kMaxAttribute)
      return TK_KIT_BAD_KEY;
    (*values)[i].assign(tmpl[i].ulValueLen, 0);
    // The outer vector already has its final size, so these pointers hold through the second call.
    tmpl[i].pValue = (*values)[i].data();
  }
  LogFunction("C_GetAttributeValue", device);
  rv = C_GetAttributeValue(rec->session, object, tmpl.data(), count, rec->device);
  if (rv != CKR_OK) return rv;
  for (size_t i = 0; i < count; ++i) {
    // A shorter second answer is accepted: 256 bytes announced and 255 delivered leaves a value of
    // 255.
    if (tmpl[i].ulValueLen > (*values)[i].size()) return TK_KIT_BAD_KEY;  // past its buffer
    (*values)[i].resize(tmpl[i].ulValueLen);
  }
  return CKR_OK;
}

CK_RV ReadULongAttribute(CK_ULONG *value, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                         unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!value) return TK_NULL_ARGUMENT;
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_ATTRIBUTE attr = {type, value, sizeof *value};
  LogFunction("C_GetAttributeValue", device);
  CK_RV rv = C_GetAttributeValue(rec->session, object, &attr, 1, rec->device);
  // A key type or class of another width would leave *value partly written.
  if (rv == CKR_OK && attr.ulValueLen != sizeof *value) rv = TK_KIT_BAD_KEY;
  return rv;
}
