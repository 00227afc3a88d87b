// Listing the keys a token holds: their names, public keys and types.
#include <vector>

#include "common/tmem.h"
#include "hsm/admin/lunaadmin.h"
#include "hsm/bridge/lunatemplate.h"
#include "hsm/cloning/lunaclone.h"
#include "hsm/hwsign/lunakeyfind.h"
#include "hsm/keys/lunaattr.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/session/lunahandle.h"

using namespace thkq::hsm;

namespace {

// Owns the array that FindObjectsAlloc allocates, so the early returns in the functions below need
// no cleanup of their own. Copying is deleted because two owners of one array would free it twice.
struct Handles {
  CK_OBJECT_HANDLE *list = nullptr;
  CK_ULONG count = 0;
  Handles() = default;
  Handles(const Handles &) = delete;
  Handles &operator=(const Handles &) = delete;
  ~Handles() { T_free(reinterpret_cast<POINTER>(list)); }
};

// Fills an empty Handles through its two members. The template holds pointers to the locals above
// it, so they have to live until the search returns.
CK_RV AllRsaPrivateKeys(Handles *keys, unsigned char *device) {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_ATTRIBUTE tmpl[] = {Value(CKA_CLASS, &cls), Value(CKA_KEY_TYPE, &rsa)};
  return FindObjectsAlloc(&keys->list, &keys->count, tmpl, 2, device);
}

// The object's subject or id appended to the list as a name.
CK_RV AddName(NameListObject names, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
              unsigned char *device) {
  // ReadAttributeValues takes a list of types, hence an array of one; the value asked for comes
  // back as values[0], which is read only after success.
  const CK_ATTRIBUTE_TYPE types[] = {type};
  std::vector<AttributeValue> values;
  if (CK_RV rv = ReadAttributeValues(&values, object, types, 1, device)) return rv;
  return static_cast<CK_RV>(AddNameListNameBER(
      nullptr, names, values[0].data(), static_cast<unsigned int>(values[0].size()), nullptr));
}

// Names that do not decode: cut short, or not a Name at all.
bool IsUnreadableName(CK_RV rv) { return rv == TK_KIT_INPUT_SHORT || rv == TK_BAD_ENCODING; }

// Appends one subject name per RSA private key, in the order the search returned them. The first
// error that is not skipped ends the walk, and names added before it stay in the list.
CK_RV AllNames(NameListObject names, unsigned char *device, bool skipUnreadable) {
  if (!device) return TK_KIT_INIT;
  if (!names) return TK_NULL_ARGUMENT;
  Handles keys;
  if (CK_RV rv = AllRsaPrivateKeys(&keys, device)) return rv;
  for (CK_ULONG i = 0; i < keys.count; ++i) {
    CK_RV rv = AddName(names, keys.list[i], CKA_SUBJECT, device);
    // With skipUnreadable set, three keys whose second subject gives TK_BAD_ENCODING yield two
    // names and CKR_OK; without it the walk ends there with one name. Other errors, such as a
    // failed attribute read, end it in both modes.
    if (rv != CKR_OK && !(skipUnreadable && IsUnreadableName(rv))) return rv;
  }
  return CKR_OK;
}

// Types whose keys come as a private and a public half. For these the listing reports the public
// key and the subject; other types have neither and go by CKA_ID.
bool IsPairType(CK_KEY_TYPE t) { return t == CKK_RSA || t == CKK_DSA || t == CKK_EC; }

}  // namespace

CK_RV LunaGetAllIANames(NameListObject names, unsigned char *device) {
  return AllNames(names, device, false);
}

CK_RV LunaGetAllIANamesV2(NameListObject names, unsigned char *device) {
  return AllNames(names, device, true);
}

// Appends one encoded public key per handle, in handle order, so a caller can match items to keys
// by position. A failure at handle i leaves the i items before it in the list.
CK_RV GetAllPublicKeysByPrivateKeyHandlesAlloc(ItemListObject items,
                                               const CK_OBJECT_HANDLE *privateKeys,
                                               CK_ULONG count, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  // A null handle array is accepted when count is 0, as the loop then never reads it.
  if (!items || (!privateKeys && count)) return TK_NULL_ARGUMENT;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_OBJECT_HANDLE pub = 0;
    if (CK_RV rv = GetPublicKeyHandleByPrivateKeyHandle(&pub, privateKeys[i], device)) return rv;
    ITEM spki = {nullptr, 0};
    if (CK_RV rv = GetPublicKeyFromObjectHandleAlloc(&spki, pub, device)) return rv;
    int s = AddItemToList(nullptr, items, &spki);
    // Released before the status is tested, so a failed append does not leak the encoding.
    T_free(spki.data);
    if (s) return static_cast<CK_RV>(s);
  }
  return CKR_OK;
}

// Appends to what the lists already hold, which lets callers chain several key types. Items are
// added first, then types and names key by key from the same handle array, so the entries of one
// call line up. After a failure the lists may differ in length.
CK_RV LunaGetAllIANamesAndPublicKeysByKeyType(NameListObject names, ItemListObject items,
                                              UINT4 **types, unsigned int *count,
                                              unsigned char *device, CK_KEY_TYPE keyType,
                                              int allKeys) {
  if (!device) return TK_KIT_INIT;
  // types without count is refused because *count is both the array's present length and the next
  // index to write.
  if (!names || !items || (types && !count)) return TK_NULL_ARGUMENT;
  const bool pair = IsPairType(keyType);
  if (!pair && keyType != CKK_DES2 && keyType != CKK_DES3) return TK_NOT_SUPPORTED;
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY, secretClass = CKO_SECRET_KEY;
  Handles keys;
  CK_RV rv;
  if (pair) {
    // The order matters: CKA_DECRYPT stands last so that passing a count of 2 drops it. allKeys
    // nonzero thus finds every private key of the type, and zero only those allowed to decrypt.
    CK_ATTRIBUTE tmpl[] = {Value(CKA_KEY_TYPE, &keyType), Value(CKA_CLASS, &privateClass),
                           Flag(CKA_DECRYPT, true)};
    rv = FindObjectsAlloc(&keys.list, &keys.count, tmpl, allKeys ? 2 : 3, device);
  } else {
    CK_ATTRIBUTE tmpl[] = {Value(CKA_CLASS, &secretClass), Value(CKA_KEY_TYPE, &keyType),
                           Flag(CKA_ENCRYPT, true), Flag(CKA_DECRYPT, true)};
    rv = FindObjectsAlloc(&keys.list, &keys.count, tmpl, 4, device);
  }
  if (rv != CKR_OK) return rv;
  if (keys.count == 0) return CKR_OK;

  if (pair) {
    rv = GetAllPublicKeysByPrivateKeyHandlesAlloc(items, keys.list, keys.count, device);
  } else {
    // Secret keys have no public half, so an empty item holds the place and keeps item i beside
    // name i.
    const ITEM empty = {nullptr, 0};
    for (CK_ULONG i = 0; rv == CKR_OK && i < keys.count; ++i)
      rv = static_cast<CK_RV>(AddItemToList(nullptr, items, &empty));
  }
  if (rv != CKR_OK) return rv;

  if (types) {
    // The byte size is cast to unsigned int below, so the sum is bounded first. With a four-byte
    // UINT4 the limit is 1073741823 entries.
    const unsigned long grown = static_cast<unsigned long>(*count) + keys.count;
    if (grown > 0xFFFFFFFFUL / sizeof(UINT4)) return TK_NO_MEMORY;
    auto *bigger = reinterpret_cast<UINT4 *>(
        T_realloc(reinterpret_cast<POINTER>(*types), static_cast<unsigned int>(grown * sizeof(UINT4))));
    if (!bigger) {  // T_realloc has freed the old array
      *types = nullptr;
      *count = 0;
      return TK_NO_MEMORY;
    }
    *types = bigger;
  }

  // Only an RSA listing on device 0 with haRecover set looks for a login key. Not finding one is
  // normal and leaves hasLogin false, so handle 0 is never compared.
  CK_OBJECT_HANDLE login = 0;
  bool hasLogin = false;
  LUNA_HANDLE *rec = LunaRecord(device);
  if (keyType == CKK_RSA && rec->device == 0 && rec->haRecover) {
    rv = GetRSALoginKeyHandle(&login, device, CKO_PRIVATE_KEY);
    if (rv == CKR_OK)
      hasLogin = true;
    else if (rv != TK_NOT_FOUND)
      return rv;
  }
  for (CK_ULONG i = 0; i < keys.count; ++i) {
    if ((rv = AddName(names, keys.list[i], pair ? CKA_SUBJECT : CKA_ID, device)) != CKR_OK)
      return rv;
    // The count advances only once the name is in, so after a failure it covers just the types
    // already written, though the array has room for more.
    if (types) {
      const bool isLogin = hasLogin && keys.list[i] == login;
      (*types)[(*count)++] = isLogin ? static_cast<UINT4>(LUNA_LOGIN_KEY_TYPE)
                                     : static_cast<UINT4>(keyType);
    }
  }
  return CKR_OK;
}

// Restarts the count at 0, then lets the RSA, DSA and EC passes append in that order. *types must
// be null or a block T_realloc accepts. allKeys affects RSA alone; the other two are listed
// whatever their decrypt flag.
CK_RV LunaGetAllIANamesAndPublicKeys(NameListObject names, ItemListObject items,
                                     unsigned char *device, UINT4 **types, unsigned int *count,
                                     int allKeys) {
  if (count) *count = 0;
  if (!device) return TK_KIT_INIT;
  const struct {
    CK_KEY_TYPE type;
    int all;
  } steps[] = {{CKK_RSA, allKeys}, {CKK_DSA, 1}, {CKK_EC, 1}};
  for (const auto &s : steps)
    if (CK_RV rv =
            LunaGetAllIANamesAndPublicKeysByKeyType(names, items, types, count, device, s.type, s.all))
      return rv;
  return CKR_OK;
}

CK_RV LunaGetAllIANamesAndKeys(NameListObject names, ItemListObject items, unsigned char *device,
                               UINT4 **types, unsigned int *count, int allKeys) {
  if (CK_RV rv = LunaGetAllIANamesAndPublicKeys(names, items, device, types, count, allKeys))
    return rv;
  // Runs after the pairs without resetting the count, so secret keys follow them in all lists. The
  // final 1 has no effect here, as the secret key search ignores allKeys.
  for (CK_KEY_TYPE t : {CKK_DES3, CKK_DES2})
    if (CK_RV rv = LunaGetAllIANamesAndPublicKeysByKeyType(names, items, types, count, device, t, 1))
      return rv;
  return CKR_OK;
}

CK_RV GetSubjectNameByObjectHandle(NameObject name, CK_OBJECT_HANDLE object,
                                   unsigned char *device, int idFlag) {
  if (!device) return TK_KIT_INIT;
  if (!name) return TK_NULL_ARGUMENT;
  const CK_ATTRIBUTE_TYPE types[] = {idFlag ? CKA_ID : CKA_SUBJECT};
  std::vector<AttributeValue> values;
  if (CK_RV rv = ReadAttributeValues(&values, object, types, 1, device)) return rv;
  return static_cast<CK_RV>(
      SetNameBER(name, values[0].data(), static_cast<unsigned int>(values[0].size()), nullptr));
}
