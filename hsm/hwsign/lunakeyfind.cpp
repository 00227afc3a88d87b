/*
 * Finds key objects on the token by subject name, by attribute template or by the id of a matching
 * private key. The name lookups go through FindKeyBySubject, which builds a template for
 * FindFirstObject; that one collects every match and keeps the first. The search itself is state
 * of the session: FindObjectsAlloc opens it, and FindAllObjectsAlloc drains and closes it. A
 * session holds one search at a time, so no other may be open when a lookup starts.
 */
#include "hsm/hwsign/lunakeyfind.h"

#include <vector>

#include "common/tmem.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/session/lunahandle.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// Handles asked for in one C_FindObjects call; an answer with fewer ends the search.
constexpr CK_ULONG kBatch = 10;
// Ids longer than this are not ours to match.
constexpr CK_ULONG kMaxIdLength = 256;

}  // namespace

CK_RV FindObjectsAlloc(CK_OBJECT_HANDLE **handles, CK_ULONG *count, CK_ATTRIBUTE *tmpl,
                       CK_ULONG tmplCount, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!handles || !count) return TK_NULL_ARGUMENT;
  *handles = nullptr;
  *count = 0;
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("C_FindObjectsInit", device);
  CK_RV rv = C_FindObjectsInit(rec->session, tmpl, tmplCount, rec->device);
  // No search was opened, so there is none to finalise.
  if (rv != CKR_OK) return rv;
  return FindAllObjectsAlloc(handles, count, device);
}

CK_RV FindFirstObject(CK_OBJECT_HANDLE *handle, CK_ATTRIBUTE *tmpl, CK_ULONG count,
                      unsigned char *device) {
  CK_OBJECT_HANDLE *found = nullptr;
  CK_ULONG n = 0;
  CK_RV rv = FindObjectsAlloc(&found, &n, tmpl, count, device);
  // An empty search is a success for FindObjectsAlloc. It becomes TK_NOT_FOUND here, before
  // found[0] could be read from a null array.
  if (rv == CKR_OK && n == 0) rv = TK_NOT_FOUND;
  if (rv == CKR_OK && handle) *handle = found[0];
  T_free(reinterpret_cast<POINTER>(found));
  return rv;
}

CK_RV FindAllObjectsAlloc(CK_OBJECT_HANDLE **handles, CK_ULONG *count, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!handles || !count) return TK_NULL_ARGUMENT;
  *handles = nullptr;
  *count = 0;
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_RV rv = CKR_OK;
  CK_OBJECT_HANDLE *all = nullptr;
  CK_ULONG total = 0;
  for (;;) {
    CK_OBJECT_HANDLE batch[kBatch];
    CK_ULONG n = 0;
    LogFunction("C_FindObjects", device);
    rv = C_FindObjects(rec->session, batch, kBatch, &n, rec->device);
    // Leaves the loop rather than the function, so that the search is still finalised below.
    if (rv != CKR_OK) break;
    if (n > kBatch) {  // a token answering more than asked
      rv = CKR_GENERAL_ERROR;
      break;
    }
    if (n > 0) {
      CK_ULONG grown = total + n;
      // T_realloc takes an unsigned size, so the byte count must fit 32 bits before the cast. With
      // 8-byte handles the limit is 536870911 of them.
      if (grown > 0xFFFFFFFFUL / sizeof(CK_OBJECT_HANDLE)) {
        rv = TK_NO_MEMORY;
        break;
      }
      auto *bigger = reinterpret_cast<CK_OBJECT_HANDLE *>(T_realloc(
          reinterpret_cast<POINTER>(all), static_cast<unsigned>(grown * sizeof(CK_OBJECT_HANDLE))));
      if (!bigger) {  // T_realloc has freed the old array
        all = nullptr;
        rv = TK_NO_MEMORY;
        break;
      }
      all = bigger;
      for (CK_ULONG i = 0; i < n; ++i) all[total + i] = batch[i];
      total = grown;
    }
    // With 23 matches the batches are 10, 10 and 3. With exactly 20, a third call answers 0 and
    // ends the loop.
    if (n < kBatch) break;
  }
  LogFunction("C_FindObjectsFinal", device);
  // Runs after a failed read as well; a search left open would make the next C_FindObjectsInit on
  // this session fail.
  CK_RV final = C_FindObjectsFinal(rec->session, rec->device);
  // An error from the loop takes precedence over the result of closing the search.
  if (rv == CKR_OK) rv = final;
  if (rv != CKR_OK) {
    T_free(reinterpret_cast<POINTER>(all));
    return rv;
  }
  *handles = all;
  *count = total;
  return CKR_OK;
}

CK_RV FindKeyBySubject(CK_OBJECT_HANDLE *handle, NameObject name, unsigned char *device,
                       CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType) {
  if (!device) return TK_KIT_INIT;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  if (int s = GetNameDER(&der, &len, name, nullptr)) return static_cast<CK_RV>(s);
  // The template points at the parameters and the DER, which need to last only until
  // FindFirstObject returns.
  CK_ATTRIBUTE tmpl[] = {{CKA_KEY_TYPE, &keyType, sizeof keyType},
                         {CKA_CLASS, &objectClass, sizeof objectClass},
                         {CKA_SUBJECT, der, len}};
  return FindFirstObject(handle, tmpl, 3, device);
}

CK_RV GetPrivateKeyHandleFromSubjectName(CK_OBJECT_HANDLE *handle, NameObject name,
                                         unsigned char *device, CK_KEY_TYPE keyType) {
  return FindKeyBySubject(handle, name, device, CKO_PRIVATE_KEY, keyType);
}

CK_RV GetPublicKeyHandleFromSubjectName(CK_OBJECT_HANDLE *handle, NameObject name,
                                        unsigned char *device) {
  return FindKeyBySubject(handle, name, device, CKO_PUBLIC_KEY, CKK_RSA);
}

CK_RV GetPublicKeyHandleByPrivateKeyHandle(CK_OBJECT_HANDLE *handle, CK_OBJECT_HANDLE privateKey,
                                           unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_KEY_TYPE keyType = 0;
  // The null value pointer makes the first call report just the id's length, while the key type is
  // already read in full. The second call then fetches the id.
  CK_ATTRIBUTE read[] = {{CKA_KEY_TYPE, &keyType, sizeof keyType}, {CKA_ID, nullptr, 0}};
  LogFunction("C_GetAttributeValue", device);
  CK_RV rv = C_GetAttributeValue(rec->session, privateKey, read, 2, rec->device);
  if (rv != CKR_OK) return rv;
  // Checked before the length is used to size the vector: an unavailable id is reported as
  // CK_UNAVAILABLE_INFORMATION, the largest CK_ULONG.
  if (read[1].ulValueLen == CK_UNAVAILABLE_INFORMATION || read[1].ulValueLen > kMaxIdLength)
    return LUNA_NO_PUBLIC_KEY;
  std::vector<unsigned char> id(read[1].ulValueLen);
  read[1].pValue = id.data();
  LogFunction("C_GetAttributeValue", device);
  // The id's ulValueLen still holds the length from the first call and now serves as the buffer's
  // capacity.
  if ((rv = C_GetAttributeValue(rec->session, privateKey, read, 2, rec->device)) != CKR_OK) return rv;
  CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
  CK_ATTRIBUTE tmpl[] = {{CKA_KEY_TYPE, &keyType, sizeof keyType},
                         {CKA_ID, id.data(), read[1].ulValueLen},
                         {CKA_CLASS, &cls, sizeof cls}};
  rv = FindFirstObject(handle, tmpl, 3, device);
  // Only a search without a match is translated; other failures keep their code.
  return rv == TK_NOT_FOUND ? static_cast<CK_RV>(LUNA_NO_PUBLIC_KEY) : rv;
}
