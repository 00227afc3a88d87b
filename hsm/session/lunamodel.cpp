/*
 * Sorts tokens into models by the model text in their token info and stores the result in the
 * session record, where the predicates read it without asking the token again.
 */
#include <string.h>

#include "hsm/session/lunahandle.h"
#include "toolkit/objects/tkerrors.h"

unsigned int LunaModelFromField(const CK_UTF8CHAR field[16]) {
  static const struct {
    const char *text;
    unsigned int model;
  } kModels[] = {
      {"LunaSA          ", LUNA_MODEL_SA},  {"K3Base          ", LUNA_MODEL_SA},
      {"K3/G3 Device    ", LUNA_MODEL_SA},  {"G4Base          ", LUNA_MODEL_CA4},
      {"G4 Base         ", LUNA_MODEL_CA4},
  };
  // The field is blank-padded and has no terminating null, so all 16 bytes are compared: "G4Base"
  // matches only with its ten trailing blanks.
  for (const auto &m : kModels)
    if (memcmp(field, m.text, 16) == 0) return m.model;
  return LUNA_MODEL_OTHER;
}

CK_RV GetLunaModel(CK_SLOT_ID slot, unsigned int *model) {
  if (!model) return TK_NULL_ARGUMENT;
  *model = LUNA_MODEL_UNKNOWN;
  CK_TOKEN_INFO info;
  memset(&info, 0, sizeof info);
  CK_RV rv = C_GetTokenInfo(slot, &info, 0);
  // A failed read leaves LUNA_MODEL_UNKNOWN; LUNA_MODEL_OTHER means the text was read but is not
  // in the table.
  if (rv != CKR_OK) return rv;
  *model = LunaModelFromField(info.model);
  return CKR_OK;
}

CK_RV GetLunaModel(CK_SLOT_ID slot, LUNA_HANDLE *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  return GetLunaModel(slot, &handle->model);
}

int IsLunaSA(unsigned char *handle) {
  return handle && LunaRecord(handle)->model == LUNA_MODEL_SA;
}

int IsLunaCA4(unsigned char *handle) {
  return handle && LunaRecord(handle)->model == LUNA_MODEL_CA4;
}
