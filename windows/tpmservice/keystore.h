// The stand-in's persistent key store: one registry key per registered key,
// so that a later process finds it by UUID.
//   storage 1 (user):   HKCU\Software\thkq\TpmStandIn\UserKeys\<uuid>
//   storage 2 (system): HKLM\Software\thkq\TpmStandIn\SystemKeys\<uuid>
// A record names the key's CryptoAPI container, its init flags, schemes,
// parent and usage verifier (keypair.h). The SRK is the system key
// 00000000-0000-0000-0000-000000000001, made at the first Connect.
#pragma once

#include <string>

#include "keypair.h"
#include "standin.h"

namespace tpm {

struct KeyRecord {
  std::wstring container;
  UINT flags = 0;
  UINT sig_scheme = 0, enc_scheme = 0;
  UINT parent_storage = 0;
  std::wstring parent_uuid;
  Bytes usage_verifier;  // empty: the key needs no secret
};

// kKeyNotRegistered when there is none.
HRESULT FindKeyRecord(UINT storage, const std::wstring &uuid, KeyRecord *record);
// kKeyRegistered when the UUID is taken.
HRESULT StoreKeyRecord(UINT storage, const std::wstring &uuid, const KeyRecord &record);

// The SRK's record, made with its key (2048 bits, storage, the well-known
// secret) when there is none yet.
HRESULT EnsureStorageRootKey(KeyRecord *record);

}  // namespace tpm
