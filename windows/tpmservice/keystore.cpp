/*
 * Keeps key records in the registry, one registry key per UUID below a user or a system path, and
 * makes the storage root key when it is first needed. The RSA key itself stays in its CryptoAPI
 * container; the record names that container and adds flags, schemes, parent and the verifier of
 * the secret. Creating the registry key decides who owns a UUID: StoreKeyRecord does not overwrite
 * an existing record, and EnsureStorageRootKey relies on this when two processes start at once.
 */
#include "keystore.h"

namespace tpm {
namespace {

// Both paths end in a backslash, so callers append the UUID directly. System keys lie under
// HKEY_LOCAL_MACHINE, where writing normally takes administrative rights.
HRESULT StoreRoot(UINT storage, HKEY *root, std::wstring *path) {
  if (storage == kStorageUser) {
    *root = HKEY_CURRENT_USER;
    *path = L"Software\\thkq\\TpmStandIn\\UserKeys\\";
  } else if (storage == kStorageSystem) {
    *root = HKEY_LOCAL_MACHINE;
    *path = L"Software\\thkq\\TpmStandIn\\SystemKeys\\";
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT ReadDword(HKEY key, const wchar_t *name, UINT *value) {
  DWORD v = 0, size = sizeof v;
  // The type filter makes a value of another type fail instead of being read as a number, and
  // *value is set on success alone.
  LONG rc = RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &v, &size);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  *value = v;
  return S_OK;
}

HRESULT ReadString(HKEY key, const wchar_t *name, std::wstring *value) {
  DWORD size = 0;
  LONG rc = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  rc = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &size);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  // The buffer has room for a terminator and a spare character, so the string is cut at its first
  // null. For "abc", a reported 8 bytes give 8 / 2 + 1 = 5 characters, cut back to 3.
  text.resize(wcslen(text.c_str()));
  *value = text;
  return S_OK;
}

HRESULT ReadBinary(HKEY key, const wchar_t *name, Bytes *value) {
  DWORD size = 0;
  LONG rc = RegGetValueW(key, nullptr, name, RRF_RT_REG_BINARY, nullptr, nullptr, &size);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  value->resize(size);
  // An empty value is a valid result, as for a key without a secret, and leaves nothing to fetch.
  if (size == 0) return S_OK;
  rc = RegGetValueW(key, nullptr, name, RRF_RT_REG_BINARY, nullptr, value->data(), &size);
  value->resize(size);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace

// An unknown storage, an empty UUID and a registry key that cannot be opened all give
// kKeyNotRegistered. A value that cannot be read gives its own error and may leave the record
// partly filled, so use the record only on success.
HRESULT FindKeyRecord(UINT storage, const std::wstring &uuid, KeyRecord *record) {
  HKEY root;
  std::wstring path;
  if (FAILED(StoreRoot(storage, &root, &path)) || uuid.empty()) return kKeyNotRegistered;
  HKEY key;
  if (RegOpenKeyExW(root, (path + uuid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return kKeyNotRegistered;
  HRESULT hr = ReadString(key, L"Container", &record->container);
  if (SUCCEEDED(hr)) hr = ReadDword(key, L"Flags", &record->flags);
  if (SUCCEEDED(hr)) hr = ReadDword(key, L"SigScheme", &record->sig_scheme);
  if (SUCCEEDED(hr)) hr = ReadDword(key, L"EncScheme", &record->enc_scheme);
  if (SUCCEEDED(hr)) hr = ReadDword(key, L"ParentStorage", &record->parent_storage);
  if (SUCCEEDED(hr)) hr = ReadString(key, L"Parent", &record->parent_uuid);
  if (SUCCEEDED(hr)) hr = ReadBinary(key, L"UsageVerifier", &record->usage_verifier);
  RegCloseKey(key);
  return hr;
}

HRESULT StoreKeyRecord(UINT storage, const std::wstring &uuid, const KeyRecord &record) {
  HKEY root;
  std::wstring path;
  HRESULT hr = StoreRoot(storage, &root, &path);
  if (FAILED(hr)) return hr;
  HKEY key;
  DWORD disposition = 0;
  LONG rc = RegCreateKeyExW(root, (path + uuid).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  // RegCreateKeyExW also opens a key that exists. The disposition tells whether this call created
  // it, which a separate check beforehand could not do without a race.
  if (disposition != REG_CREATED_NEW_KEY) {
    RegCloseKey(key);
    return kKeyRegistered;
  }
  auto dword = [&](const wchar_t *name, UINT value) {
    DWORD v = value;
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
  };
  auto text = [&](const wchar_t *name, const std::wstring &value) {
    // The size is in bytes and counts the terminator: 3 characters are written as 8 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  LONG results[] = {
      text(L"Container", record.container),
      dword(L"Flags", record.flags),
      dword(L"SigScheme", record.sig_scheme),
      dword(L"EncScheme", record.enc_scheme),
      dword(L"ParentStorage", record.parent_storage),
      text(L"Parent", record.parent_uuid),
      RegSetValueExW(key, L"UsageVerifier", 0, REG_BINARY, record.usage_verifier.data(),
                     static_cast<DWORD>(record.usage_verifier.size())),
  };
  RegCloseKey(key);
  for (LONG result : results) {
    if (result != ERROR_SUCCESS) {
      // A record lacking a value would keep its UUID taken and still fail to read, so one failed
      // write removes the whole registry key.
      RegDeleteKeyW(root, (path + uuid).c_str());
      return HRESULT_FROM_WIN32(result);
    }
  }
  return S_OK;
}

HRESULT EnsureStorageRootKey(KeyRecord *record) {
  // A record that exists but cannot be read also leads on to making a key. StoreKeyRecord then
  // answers kKeyRegistered, the new container is deleted, and the second lookup returns the read
  // error.
  if (SUCCEEDED(FindKeyRecord(kStorageSystem, kSrkUuid, record))) return S_OK;
  RsaKeyPair pair;
  HRESULT hr = pair.Create(2048);
  if (FAILED(hr)) return hr;
  KeyRecord srk;
  srk.container = pair.container();
  srk.flags = kKeySrk | kKeySize2048 | kKeyTypeStorage | kKeyAuthorization;
  hr = MakeVerifier(Bytes(20, 0), &srk.usage_verifier);  // the TCG well-known secret
  // The record is stored after the container exists, so no other process can find a record whose
  // key is still to be made. In return, each failure from here on has to delete the container.
  if (SUCCEEDED(hr)) hr = StoreKeyRecord(kStorageSystem, kSrkUuid, srk);
  if (hr == kKeyRegistered) {  // another process made it first
    pair.Delete();
    return FindKeyRecord(kStorageSystem, kSrkUuid, record);
  }
  if (FAILED(hr)) {
    pair.Delete();
    return hr;
  }
  *record = srk;
  return S_OK;
}

}  // namespace tpm
