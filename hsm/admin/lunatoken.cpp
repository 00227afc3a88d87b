// The token itself: factory reset, initialisation, PINs, label.
#include <string.h>

#include "common/tmem.h"
#include "hsm/admin/lunaadmin.h"
#include "hsm/session/lunahandle.h"

namespace {

constexpr size_t kLabelLength = 32;  // CK_TOKEN_INFO.label, blank-padded

}  // namespace

CK_RV LunaResetToken(unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("CA_FactoryReset", device);
  return CA_FactoryReset(rec->slot, 0, rec->device);
}

// The PIN goes to the library as given; only the label is checked and reshaped here.
CK_RV LunaInitToken(ITEM *soPin, const char *label, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!soPin || !label) return TK_NULL_ARGUMENT;
  const size_t length = strlen(label);
  // A label of exactly 32 bytes fits, since the field has no terminator. A longer one is refused
  // rather than cut.
  if (length > kLabelLength) return TK_KIT_INPUT_SHORT;
  CK_UTF8CHAR padded[kLabelLength];
  // Blanks first, then the label over them: "CA" becomes those two letters and 30 blanks.
  memset(padded, ' ', sizeof padded);
  memcpy(padded, label, length);
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("C_InitToken", device);
  return C_InitToken(rec->slot, soPin->data, soPin->len, padded, rec->device);
}

CK_RV LunaInitPIN(ITEM *userPin, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("C_InitPin", device);
  // The HSM may take the PIN from its own PIN pad; other tokens need one.
  if (rec->device != 0 && (!userPin || !userPin->data || userPin->len == 0))
    return CKR_PIN_LEN_RANGE;
  // On device 0 a missing PIN arrives as a null pointer with length 0.
  return C_InitPIN(rec->session, userPin ? userPin->data : nullptr, userPin ? userPin->len : 0,
                   rec->device);
}

CK_RV LunaChangePIN(ITEM *oldPin, ITEM *newPin, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!oldPin || !newPin) return TK_NULL_ARGUMENT;
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("C_SetPIN", device);
  return C_SetPIN(rec->session, oldPin->data, oldPin->len, newPin->data, newPin->len, rec->device);
}

CK_RV GetTokenLabelAlloc(char **label, unsigned char *device) {
  // Clears the result before the device check, so later failures leave the caller a null pointer.
  if (!label) return TK_NULL_ARGUMENT;
  *label = nullptr;
  if (!device) return TK_KIT_INIT;
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_TOKEN_INFO info;
  memset(&info, 0, sizeof info);
  LogFunction("C_GetTokenInfo", device);
  if (CK_RV rv = C_GetTokenInfo(rec->slot, &info, rec->device)) return rv;
  // The token's label field carries no terminating zero, hence the 33rd byte. The padding blanks
  // are kept, and the caller frees the copy with T_free.
  auto *text = reinterpret_cast<char *>(T_malloc(kLabelLength + 1));
  if (!text) return TK_NO_MEMORY;
  memcpy(text, info.label, kLabelLength);
  text[kLabelLength] = '\0';
  *label = text;
  return CKR_OK;
}
