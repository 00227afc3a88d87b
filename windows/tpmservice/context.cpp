/*
 * Connects to the local platform, makes policy, key, encrypted-data and hash objects, and opens or
 * registers keys in the key store. Connect has to succeed before a storage root key object can be
 * made or a key opened or registered, because it fills srk_record_ and sets connected_.
 * KeyFromStore does the work of both by-UUID entries, and loaded_ maps the UUID of a loaded key to
 * its object so that a child can find its parent. The interface methods ask InjectedAnswer before
 * their real work, stop if it is a failure, and return that same answer instead of a plain S_OK
 * when they succeed.
 */
#include "objects.h"

namespace tpm {
namespace {

// Clients that lack the context interface are a case the tests make: the
// entry answers nothing then.
void *ContextInterface(void *object) {
  return InterfaceHidden(IID_ITpmContext) ? nullptr : thkq::win::CastTo<ContextObject, ITpmContext>(object);
}

// The size and type fields are masked out and compared whole, so a value that combines two listed
// sizes or types is not taken for either. A bit outside these fields, the migratable bit and the
// authorization bit leaves rest nonzero and the flags are refused.
bool ValidKeyFlags(UINT flags) {
  UINT size = flags & kKeySizeMask, type = flags & kKeyTypeMask;
  bool sized = size == kKeySize512 || size == kKeySize1024 || size == kKeySize2048;
  bool typed = type == kKeyTypeSigning || type == kKeyTypeStorage || type == kKeyTypeBind || type == kKeyTypeLegacy;
  UINT rest = flags & ~(kKeySizeMask | kKeyTypeMask | kKeyMigratable | kKeyAuthorization);
  return sized && typed && rest == 0;
}

}  // namespace

const ComMapEntry ContextObject::kComMap[] = {
    {&IID_ITpmKeyStore, thkq::win::CastTo<ContextObject, ITpmKeyStore>},
    {&IID_ITpmContext, ContextInterface},
    {nullptr, nullptr},
};

STDMETHODIMP ContextObject::Connect(LPCWSTR destination) {
  HRESULT answer = InjectedAnswer("Connect");
  if (FAILED(answer)) return answer;
  if (destination) return Fail(kRemotePlatform, L"only the local platform is served");
  // Finds the root key's record or makes the key on first use. connected_ is set only after this
  // succeeds, so CreateObject can rely on srk_record_ once it sees connected_.
  HRESULT hr = EnsureStorageRootKey(&srk_record_);
  if (FAILED(hr)) return Fail(hr, L"the storage root key cannot be made");
  connected_ = true;
  return answer;
}

STDMETHODIMP ContextObject::CreateObject(UINT type, UINT flags, IUnknown **object) {
  // The out pointer is cleared before the injected answer and the type are looked at, so a refused
  // call leaves null there and not a stale pointer.
  if (!object) return E_POINTER;
  *object = nullptr;
  HRESULT answer = InjectedAnswer("CreateObject");
  if (FAILED(answer)) return answer;
  HRESULT hr = S_OK;
  switch (type) {
    case 1: {
      if (flags != 1 && flags != 2) return Fail(kBadObjectType, L"a policy is for usage (1) or migration (2)");
      ComPtr<ITpmPolicy> policy;
      hr = Make<PolicyObject>(&policy, flags);
      *object = policy.Detach();
      break;
    }
    case 2: {
      // Asking for the root key makes no new key: the object adopts the record that Connect left
      // in srk_record_. The record's flags replace the caller's, which is why ValidKeyFlags is
      // applied only to other keys.
      bool srk = (flags & kKeySrk) != 0;
      if (srk && !connected_) return Fail(kNotConnected, L"connect first");
      if (!srk && !ValidKeyFlags(flags)) return Fail(kBadKeyFlags, L"key size or type not offered");
      ComPtr<ITpmRsaKey> key;
      hr = Make<RsaKeyObject>(&key, this, srk ? srk_record_.flags : flags);
      if (SUCCEEDED(hr) && srk) hr = RsaKeyObject::From(key.get())->Adopt(kSrkUuid, srk_record_, true);
      if (FAILED(hr)) return Fail(hr, L"the key cannot be made");
      *object = key.Detach();
      break;
    }
    case 3: {
      if (flags != 2 && flags != 3) return Fail(kBadObjectType, L"encrypted data is bind (2) or legacy (3)");
      ComPtr<ITpmEncData> data;
      hr = Make<EncDataObject>(&data);
      *object = data.Detach();
      break;
    }
    case 5: {
      if (flags != 1 && flags != 0xFFFFFFFF) return Fail(kBadObjectType, L"hash is SHA-1 (1) or other");
      ComPtr<ITpmHash> hash;
      hr = Make<HashObject>(&hash, flags);
      *object = hash.Detach();
      break;
    }
    default:
      return Fail(kBadObjectType, L"no such object type");
  }
  // Reached by the policy, data and hash cases with Make's result still in hr; the key case has
  // already returned on failure.
  return FAILED(hr) ? Fail(hr, L"out of memory") : answer;
}

// Looks the record up first, then builds an object that adopts it. With load set, the parent must
// already be loaded and its usage secret must pass; without it, neither is asked for.
HRESULT ContextObject::KeyFromStore(UINT storage, LPCWSTR uuid, bool load, ITpmRsaKey **key) {
  if (!key) return E_POINTER;
  *key = nullptr;
  if (!connected_) return Fail(kNotConnected, L"connect first");
  KeyRecord record;
  std::wstring id = UuidKey(uuid);
  HRESULT hr = FindKeyRecord(storage, id, &record);
  if (FAILED(hr)) return Fail(hr, L"no key is registered under that UUID");
  if (load) {
    // Keys load from the top down: a key registered under a storage key needs that storage key in
    // loaded_ first. The lookup goes by UUID alone.
    RsaKeyObject *parent = LoadedKey(UuidKey(record.parent_uuid.c_str()));
    if (!parent) return Fail(kKeyNotLoaded, L"the key's parent is not loaded");
    hr = parent->CheckUsageSecret();
    if (FAILED(hr)) return hr;
  }
  ComPtr<ITpmRsaKey> object;
  hr = Make<RsaKeyObject>(&object, this, record.flags);
  if (SUCCEEDED(hr)) hr = RsaKeyObject::From(object.get())->Adopt(id, record, load);
  if (FAILED(hr)) return Fail(hr, L"the registered key cannot be opened");
  *key = object.Detach();
  return S_OK;
}

STDMETHODIMP ContextObject::LoadKeyByUUID(UINT storage, LPCWSTR uuid, ITpmRsaKey **key) {
  HRESULT answer = InjectedAnswer("LoadKeyByUUID");
  if (FAILED(answer)) return answer;
  HRESULT hr = KeyFromStore(storage, uuid, true, key);
  return FAILED(hr) ? hr : answer;
}

STDMETHODIMP ContextObject::GetKeyByUUID(UINT storage, LPCWSTR uuid, ITpmRsaKey **key) {
  HRESULT answer = InjectedAnswer("GetKeyByUUID");
  if (FAILED(answer)) return answer;
  HRESULT hr = KeyFromStore(storage, uuid, false, key);
  return FAILED(hr) ? hr : answer;
}

STDMETHODIMP ContextObject::RegisterKey(ITpmRsaKey *key, UINT storage, LPCWSTR uuid, UINT parent_storage,
                                        LPCWSTR parent_uuid) {
  HRESULT answer = InjectedAnswer("RegisterKey");
  if (FAILED(answer)) return answer;
  RsaKeyObject *object = RsaKeyObject::From(key);
  if (!object) return Fail(kForeignObject, L"not a key of this service");
  if (!connected_) return Fail(kNotConnected, L"connect first");
  std::wstring parent = UuidKey(parent_uuid);
  KeyRecord record;
  // The root key is accepted as parent without a lookup, since connected_ already means that its
  // record exists.
  bool srk = parent_storage == kStorageSystem && parent == kSrkUuid;
  // The record is read just to prove that the parent exists and its contents are dropped. Whatever
  // stops the read is reported as a parent that is not registered.
  if (!srk && FAILED(FindKeyRecord(parent_storage, parent, &record))) {
    return Fail(kKeyNotRegistered, L"the parent is not registered");
  }
  HRESULT hr = object->Register(storage, UuidKey(uuid), parent_storage, parent);
  return FAILED(hr) ? hr : answer;
}

// A later load under the same UUID replaces the entry. The map holds plain pointers and no
// reference, so a key has to be reported to KeyGone before it is destroyed, or LoadedKey would
// hand out a dangling pointer.
void ContextObject::KeyLoaded(RsaKeyObject *key) { loaded_[key->uuid()] = key; }

// Erases the entry only if it still points at this object. If A and then B were loaded under one
// UUID, the entry is B's, and it must survive when A goes.
void ContextObject::KeyGone(RsaKeyObject *key) {
  auto found = loaded_.find(key->uuid());
  if (found != loaded_.end() && found->second == key) loaded_.erase(found);
}

RsaKeyObject *ContextObject::LoadedKey(const std::wstring &uuid) const {
  auto found = loaded_.find(uuid);
  return found == loaded_.end() ? nullptr : found->second;
}

}  // namespace tpm
