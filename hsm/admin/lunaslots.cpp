// The slots whose tokens are usable, told apart into CA and user tokens.
#include <vector>

#include "common/tmem.h"
#include "hsm/admin/lunaadmin.h"
#include "hsm/hwsign/lunakeyfind.h"
#include "hsm/session/lunahandle.h"

const char caLabel[37] = "CACert RA Token | Chrysalis-ITS Inc.";

namespace {

// A session on the slot for a look, closed again with the handle. Only
// this session closes: the caller's own sessions on the slot stay open.
struct Probe {
  unsigned char *handle = nullptr;
  CK_RV rv;
  explicit Probe(CK_SLOT_ID slot)
      : rv(LunaDefaultCSUInitAlloc(&handle, slot, nullptr, nullptr, 0, 1)) {}
  ~Probe() { LunaCloseASessionFree(&handle); }
  Probe(const Probe &) = delete;
  Probe &operator=(const Probe &) = delete;
};

CK_RV CopySlots(CK_SLOT_ID **slots, const std::vector<CK_SLOT_ID> &from) {
  if (from.empty()) return CKR_OK;
  auto *out = NewZeroedArray<CK_SLOT_ID>(static_cast<unsigned int>(from.size()));
  if (!out) return TK_NO_MEMORY;
  for (size_t i = 0; i < from.size(); ++i) out[i] = from[i];
  *slots = out;
  return CKR_OK;
}

}  // namespace

CK_RV GetAllTokensAlloc(CK_SLOT_ID **slots, CK_ULONG *count) {
  if (!slots || !count) return TK_NULL_ARGUMENT;
  *slots = nullptr;
  *count = 0;
  CK_ULONG n = 0;
  if (CK_RV rv = C_GetSlotList(CK_TRUE, nullptr, &n, 0)) return rv;
  if (n == 0) return CKR_OK;
  if (n > 0xFFFF) return CKR_GENERAL_ERROR;  // no HSM has that many slots
  std::vector<CK_SLOT_ID> list(n);
  // A slot gained between the two calls answers CKR_BUFFER_TOO_SMALL.
  if (CK_RV rv = C_GetSlotList(CK_TRUE, list.data(), &n, 0)) return rv;
  if (n > list.size()) return CKR_GENERAL_ERROR;
  list.resize(n);
  if (CK_RV rv = CopySlots(slots, list)) return rv;
  *count = n;
  return CKR_OK;
}

int IsAvailableToken(CK_SLOT_ID slot) {
  Probe probe(slot);
  return probe.rv == CKR_OK ? 1 : 0;
}

int IsCAToken(CK_SLOT_ID slot) {
  Probe probe(slot);
  if (probe.rv != CKR_OK) return 0;
  CK_OBJECT_CLASS data = CKO_DATA;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &data, sizeof data},
                         {CKA_LABEL, const_cast<char *>(caLabel), sizeof caLabel}};
  return FindFirstObject(nullptr, tmpl, 2, probe.handle) == CKR_OK ? 1 : 0;
}

CK_RV GetTokensOfTypeAlloc(CK_SLOT_ID **slots, CK_ULONG *count, int kind) {
  CK_SLOT_ID *all = nullptr;
  CK_ULONG n = 0;
  if (CK_RV rv = GetAllTokensAlloc(&all, &n)) return rv;
  std::vector<CK_SLOT_ID> wanted;
  for (CK_ULONG i = 0; i < n; ++i)
    if (IsAvailableToken(all[i]) && IsCAToken(all[i]) == kind) wanted.push_back(all[i]);
  T_free(reinterpret_cast<POINTER>(all));
  if (CK_RV rv = CopySlots(slots, wanted)) return rv;
  *count = wanted.size();
  return CKR_OK;
}

CK_RV GetCATokensAlloc(CK_SLOT_ID **slots, CK_ULONG *count) {
  return GetTokensOfTypeAlloc(slots, count, 1);
}

CK_RV GetUserTokensAlloc(CK_SLOT_ID **slots, CK_ULONG *count) {
  return GetTokensOfTypeAlloc(slots, count, 0);
}
