/*
 * Implements the RSA key object: creation, registration, loading, attributes and the checks before
 * private-key use. A key gets its pair from CreateKey, which leaves it loaded at once, or from
 * Adopt, which opens the container named in a store record. A created key gains its UUID through
 * Register; an adopted key that is not loaded yet goes through LoadKey. CreateKey and LoadKey both
 * need a loaded parent whose usage secret checks out. Live objects are listed in g_keys, where
 * From looks up interface pointers.
 */
#include <algorithm>
#include <vector>

#include "objects.h"

namespace tpm {
namespace {

// The live key objects, to tell ours from foreign interface pointers.
SRWLOCK g_keys_lock = SRWLOCK_INIT;
std::vector<RsaKeyObject *> g_keys;

// Any size field other than 512 or 1024 falls back to 2048 bits: flags 0x160 give 512, while 0x360
// and 0x060 both give 2048.
unsigned KeyBits(UINT flags) {
  switch (flags & kKeySizeMask) {
    case kKeySize512:
      return 512;
    case kKeySize1024:
      return 1024;
    default:
      return 2048;
  }
}

}  // namespace

const ComMapEntry RsaKeyObject::kComMap[] = {
    {&IID_ITpmRsaKey, thkq::win::CastTo<RsaKeyObject, ITpmRsaKey>},
    {&IID_ITpmAttributes, thkq::win::CastTo<RsaKeyObject, ITpmAttributes>},
    {&IID_ITpmPolicyHolder, thkq::win::CastTo<RsaKeyObject, ITpmPolicyHolder>},
    {nullptr, nullptr},
};

// The counted reference keeps the context alive as long as the key, so the destructor can still
// call KeyGone through the plain pointer.
RsaKeyObject::RsaKeyObject(ContextObject *context, UINT flags)
    : context_ref_(ComPtr<ITpmContext>::Share(context)), context_(context), flags_(flags) {
  AcquireSRWLockExclusive(&g_keys_lock);
  g_keys.push_back(this);
  ReleaseSRWLockExclusive(&g_keys_lock);
}

RsaKeyObject::~RsaKeyObject() {
  AcquireSRWLockExclusive(&g_keys_lock);
  g_keys.erase(std::remove(g_keys.begin(), g_keys.end(), this), g_keys.end());
  ReleaseSRWLockExclusive(&g_keys_lock);
  context_->KeyGone(this);
  // A key never registered cannot be found again: its container goes too.
  if (!registered_) pair_.Delete();
}

// Only compares addresses and never calls through key, so a foreign object is not touched. The
// result carries no reference of its own.
RsaKeyObject *RsaKeyObject::From(ITpmRsaKey *key) {
  if (!key) return nullptr;
  AcquireSRWLockShared(&g_keys_lock);
  RsaKeyObject *found = nullptr;
  for (RsaKeyObject *k : g_keys) {
    if (static_cast<ITpmRsaKey *>(k) == key) found = k;
  }
  ReleaseSRWLockShared(&g_keys_lock);
  return found;
}

// The first failed check decides the code. Since *object is already set when a later check fails,
// callers must go by the HRESULT and not by the pointer.
HRESULT RsaKeyObject::ForPrivateUse(ITpmRsaKey *key, KeyUse use, RsaKeyObject **object) {
  *object = From(key);
  if (!*object) return Fail(kForeignObject, L"not a key of this service");
  if (!(*object)->loaded()) return Fail(kKeyNotLoaded, L"the key is not loaded");
  if (!(*object)->Allows(use)) return Fail(kBadKeyUsage, L"the key's type does not allow this use");
  return (*object)->CheckUsageSecret();
}

// A bind key (0x50) passes for kBind but not for kSign, which wants 0x10; a storage key (0x20)
// passes for neither.
bool RsaKeyObject::Allows(KeyUse use) const {
  UINT kind = type();
  return kind == kKeyTypeLegacy || kind == (use == KeyUse::kBind ? kKeyTypeBind : kKeyTypeSigning);
}

// Opening the container comes first, so a failure leaves the object's fields unchanged. Setting
// registered_ keeps the destructor from deleting a container the store still refers to, and uuid_
// must be set before KeyLoaded hands the key to the context.
HRESULT RsaKeyObject::Adopt(const std::wstring &uuid, const KeyRecord &record, bool loaded) {
  HRESULT hr = pair_.Open(record.container);
  if (FAILED(hr)) return hr;
  flags_ = record.flags;
  sig_scheme_ = record.sig_scheme;
  enc_scheme_ = record.enc_scheme;
  parent_uuid_ = UuidKey(record.parent_uuid.c_str());
  usage_verifier_ = record.usage_verifier;
  uuid_ = uuid;
  registered_ = true;
  loaded_ = loaded;
  if (loaded) context_->KeyLoaded(this);
  return S_OK;
}

// Creates the policy on first request. Any kind other than 1 selects the migration slot, so
// GetPolicyObject checks the range beforehand. The downcast holds because both slots are filled
// only with PolicyObject instances, here and in AssignPolicy.
PolicyObject *RsaKeyObject::Policy(UINT kind) {
  ComPtr<ITpmPolicy> &slot = kind == 1 ? usage_policy_ : migration_policy_;
  if (!slot && FAILED(Make<PolicyObject>(&slot, kind))) return nullptr;
  return static_cast<PolicyObject *>(slot.get());
}

// The key shares the policy and does not copy its secret, so a later SetSecret or FlushSecret on
// it affects each key it is assigned to.
void RsaKeyObject::AssignPolicy(PolicyObject *policy) {
  (policy->kind() == 1 ? usage_policy_ : migration_policy_) = ComPtr<ITpmPolicy>::Share(policy);
}

// An empty verifier means no secret is required. Otherwise the policy is consulted on each call,
// so flushing the secret takes effect at the next use.
HRESULT RsaKeyObject::CheckUsageSecret() {
  if (usage_verifier_.empty()) return S_OK;
  PolicyObject *usage = Policy(1);
  if (usage && usage->has_secret() && MatchesVerifier(usage_verifier_, usage->auth())) return S_OK;
  return Fail(kAuthFail, L"wrong usage secret");
}

STDMETHODIMP RsaKeyObject::LoadKey(ITpmRsaKey *parent_key) {
  HRESULT answer = InjectedAnswer("LoadKey");
  if (FAILED(answer)) return answer;
  RsaKeyObject *parent = From(parent_key);
  if (!parent) return Fail(kForeignObject, L"not a key of this service");
  // A key fresh from CreateKey has a pair but no UUID until Register succeeds, so it is turned
  // away here.
  if (!pair_.ready() || uuid_.empty()) return Fail(kKeyNotRegistered, L"only a registered key is loaded");
  if (!parent->loaded()) return Fail(kKeyNotLoaded, L"the parent is not loaded");
  if (parent->uuid() != parent_uuid_) return Fail(kWrongParent, L"the key was not made under that parent");
  // Loading asks for the parent's secret; the key's own is checked later, in ForPrivateUse.
  HRESULT hr = parent->CheckUsageSecret();
  if (FAILED(hr)) return hr;
  loaded_ = true;
  context_->KeyLoaded(this);
  return answer;
}

STDMETHODIMP RsaKeyObject::CreateKey(ITpmRsaKey *wrapping_key, IUnknown *pcrs) {
  HRESULT answer = InjectedAnswer("CreateKey");
  if (FAILED(answer)) return answer;
  RsaKeyObject *parent = From(wrapping_key);
  if (!parent) return Fail(kForeignObject, L"not a key of this service");
  if (pcrs) return Fail(E_NOTIMPL, L"keys bound to PCRs are not offered");
  if (!context_->connected()) return Fail(kNotConnected, L"connect first");
  if (pair_.ready()) return Fail(kKeyExists, L"the key exists already");
  if (!parent->loaded()) return Fail(kKeyNotLoaded, L"the parent is not loaded");
  if (!parent->storage_key()) return Fail(kBadKeyUsage, L"the parent is not a storage key");
  HRESULT hr = parent->CheckUsageSecret();
  if (FAILED(hr)) return hr;
  // A secret in the usage policy protects the key; the authorization flag
  // asks for one.
  PolicyObject *usage = Policy(1);
  // The verifier is prepared before the pair is made, so a missing or unusable secret fails
  // without creating a key.
  Bytes verifier;
  if (usage && usage->has_secret()) {
    hr = MakeVerifier(usage->auth(), &verifier);
    if (FAILED(hr)) return Fail(hr, L"the secret cannot be kept");
  } else if (flags_ & kKeyAuthorization) {
    return Fail(kAuthFail, L"the key asks for a secret and its usage policy has none");
  }
  hr = pair_.Create(KeyBits(flags_));
  if (FAILED(hr)) return Fail(hr, L"the key cannot be made");
  // State changes only after Create has succeeded, so a failed attempt leaves the verifier, parent
  // and loaded state as they were.
  usage_verifier_ = verifier;
  parent_uuid_ = parent->uuid();
  loaded_ = true;  // usable from its creation
  return answer;
}

HRESULT RsaKeyObject::Register(UINT storage, const std::wstring &uuid, UINT parent_storage,
                               const std::wstring &parent_uuid) {
  if (!pair_.ready()) return Fail(kKeyNotCreated, L"the key has not been made");
  if (registered_) return Fail(kKeyRegistered, L"the key is registered already");
  // The comparison is exact, including case, so the caller must pass the UUID in the same form the
  // parent holds.
  if (parent_uuid != parent_uuid_) return Fail(kWrongParent, L"the key was not made under that parent");
  KeyRecord record;
  record.container = pair_.container();
  record.flags = flags_;
  record.sig_scheme = sig_scheme_;
  record.enc_scheme = enc_scheme_;
  record.parent_storage = parent_storage;
  record.parent_uuid = parent_uuid;
  record.usage_verifier = usage_verifier_;
  HRESULT hr = StoreKeyRecord(storage, uuid, record);
  if (FAILED(hr)) return Fail(hr, hr == kKeyRegistered ? L"the UUID is taken" : L"the key store cannot be written");
  // Set only once the record is stored: after a taken UUID the key can be registered under another
  // one, and until then the destructor still deletes its container.
  registered_ = true;
  uuid_ = uuid;
  return S_OK;
}

STDMETHODIMP RsaKeyObject::GetPubKey(UINT *length, BYTE **blob) {
  HRESULT answer = InjectedAnswer("GetPubKey");
  if (FAILED(answer)) return answer;
  if (!pair_.ready()) return Fail(kKeyNotCreated, L"the key has not been made");
  Bytes modulus, exponent;
  HRESULT hr = pair_.PublicKey(&modulus, &exponent);
  if (SUCCEEDED(hr)) hr = HandOutBytes(RsaPublicKeyDer(modulus, exponent), length, blob);
  // Success returns answer and not hr, so a success code injected by a test reaches the caller.
  return FAILED(hr) ? Fail(hr, L"the public key cannot be read") : answer;
}

STDMETHODIMP RsaKeyObject::SetAttribUint32(UINT flag, UINT subflag, UINT value) {
  HRESULT answer = InjectedAnswer("SetAttribUint32");
  if (FAILED(answer)) return answer;
  if (flag == kSchemeFlag && subflag == kSigScheme) {
    // Values are checked before assignment, so a refused scheme leaves the current one in place.
    if (value != kSigPkcs1Sha1 && value != kSigPkcs1Der) return Fail(kBadScheme, L"signature scheme not offered");
    sig_scheme_ = value;
  } else if (flag == kSchemeFlag && subflag == kEncScheme) {
    if (value != kEncPkcs1) return Fail(kBadScheme, L"encryption scheme not offered");
    enc_scheme_ = value;
  } else {
    return Fail(kBadAttribute, L"no such attribute");
  }
  return answer;
}

STDMETHODIMP RsaKeyObject::GetAttribUint32(UINT flag, UINT subflag, UINT *value) {
  // A null pointer is refused before InjectedAnswer, so such a call does not use up a pending
  // one-shot answer.
  if (!value) return E_POINTER;
  HRESULT answer = InjectedAnswer("GetAttribUint32");
  if (FAILED(answer)) return answer;
  if (flag == kSchemeFlag && subflag == kSigScheme)
    *value = sig_scheme_;
  else if (flag == kSchemeFlag && subflag == kEncScheme)
    *value = enc_scheme_;
  else
    return Fail(kBadAttribute, L"no such attribute");
  return answer;
}

STDMETHODIMP RsaKeyObject::SetAttribData(UINT, UINT, UINT, const BYTE *) {
  // No data attribute can be set, yet a pending injection is still consumed and, if it is a
  // failure, takes precedence.
  HRESULT answer = InjectedAnswer("SetAttribData");
  if (FAILED(answer)) return answer;
  return Fail(kBadAttribute, L"no such attribute");
}

STDMETHODIMP RsaKeyObject::GetAttribData(UINT flag, UINT subflag, UINT *length, BYTE **data) {
  HRESULT answer = InjectedAnswer("GetAttribData");
  if (FAILED(answer)) return answer;
  if (flag != kRsaKeyInfo || (subflag != kRsaModulus && subflag != kRsaExponent)) {
    return Fail(kBadAttribute, L"no such attribute");
  }
  if (!pair_.ready()) return Fail(kKeyNotCreated, L"the key has not been made");
  Bytes modulus, exponent;
  HRESULT hr = pair_.PublicKey(&modulus, &exponent);
  // Hands out the bare modulus or exponent, unlike GetPubKey, which wraps both in DER.
  if (SUCCEEDED(hr)) hr = HandOutBytes(subflag == kRsaModulus ? modulus : exponent, length, data);
  return FAILED(hr) ? Fail(hr, L"the public key cannot be read") : answer;
}

STDMETHODIMP RsaKeyObject::GetPolicyObject(UINT kind, ITpmPolicy **policy) {
  if (!policy) return E_POINTER;
  *policy = nullptr;
  HRESULT answer = InjectedAnswer("GetPolicyObject");
  if (FAILED(answer)) return answer;
  if (kind != 1 && kind != 2) return Fail(E_INVALIDARG, L"a policy is for usage (1) or migration (2)");
  PolicyObject *found = Policy(kind);
  if (!found) return Fail(E_OUTOFMEMORY, L"out of memory");
  // This reference belongs to the caller. The key keeps its own, so a secret set through the
  // returned pointer is the one CheckUsageSecret sees.
  found->AddRef();
  *policy = found;
  return answer;
}

}  // namespace tpm
