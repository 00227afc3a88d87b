// KeyObject: an RSA key held by the service, made new (URK, ULK) or loaded
// again by its GUID (LoadUK). Every key object keeps its public modulus.
#include <initializer_list>
#include <new>

#include "service.h"
#include "th_keyobj.h"

namespace keyobj {
namespace {

// Key init flags: 2048-bit migratable storage key; legacy migratable keys
// with authorization of 512, 1024 or 2048 bits.
constexpr UINT kStorageKeyFlags = 0x328;
constexpr UINT kLegacyKeyFlags512 = 0x169, kLegacyKeyFlags1024 = 0x269, kLegacyKeyFlags2048 = 0x369;
constexpr UINT kSchemeFlag = 0x80, kEncScheme = 0x380, kSigScheme = 0x300;
constexpr UINT kEncPkcs1 = 2, kSigPkcs1Der = 3;
constexpr UINT kRsaKeyInfo = 0x140, kRsaModulus = 0x2000, kRsaExponent = 0x1000;

// The creating functions below drive this class in a fixed order: start from the context, make or
// fetch key_, then read the modulus. If a step fails, the object still exists with whatever was
// set up to that point, and a null key_ makes the operations that need it answer E_POINTER.
class KeyObjectImpl final : public DeletingDestructorOf<KeyObjectImpl, KeyObject> {
 public:
  // The caller's value is stored and given back by GetCallerValue; it plays no part in making the
  // key.
  explicit KeyObjectImpl(int caller_value = 0) : caller_value_(caller_value) {}

  HRESULT GetCallerValue(int *value) override { return Answer(caller_value_, value); }
  // Derived from the stored modulus, so 256 bytes give 2048 bits. Before ReadModulus has succeeded
  // the answer is 0 with S_OK.
  HRESULT GetBitLength(int *bits) override { return Answer(modulus_length_ * 8, bits); }
  HRESULT GetModulusLength(int *length) override { return Answer(modulus_length_, length); }
  // Hands out the object's own buffer, not a copy. The caller must not free it or use it after the
  // object is destroyed. Without a modulus the answer is S_OK with length 0 and a null pointer.
  HRESULT GetModulus(int *length, BYTE **modulus) override {
    if (!length || !modulus) return E_POINTER;
    *length = modulus_length_;
    *modulus = modulus_;
    return S_OK;
  }
  HRESULT GetPlatformKey(ITpmRsaKey **key) override { return StoreReference(key_.get(), key); }
  // Asks the service on each call, unlike GetModulus, which answers from the stored copy.
  HRESULT GetPublicKeyBlob(UINT *length, BYTE **blob) override {
    return Guarded([&]() -> HRESULT { return key_ ? Call(key_->GetPubKey(length, blob)) : E_POINTER; });
  }
  // The exponent is not kept either; it is read from the key's attributes each time. Need turns a
  // null key_ into E_POINTER.
  HRESULT GetExponent(unsigned *length, BYTE **exponent) override {
    return Guarded([&]() -> HRESULT {
      ComPtr<ITpmAttributes> attributes;
      HRESULT hr = Need(key_.get(), &attributes);
      return FAILED(hr) ? hr : Call(attributes->GetAttribData(kRsaKeyInfo, kRsaExponent, length, exponent));
    });
  }

  // Common start: the context (kept) and the SRK from the context object.
  HRESULT Start(ContextObject *context, ComPtr<ITpmRsaKey> *srk) {
    // Start must run before MakeKey, LoadParent and Register, which all depend on context_.
    if (!context) return E_POINTER;
    HRESULT hr = context->GetContext(context_.Out());
    if (SUCCEEDED(hr)) hr = context->GetStorageRootKey(srk->Out());
    // The context object reports success with null pointers if it was never fully constructed, so
    // both are tested here.
    if (SUCCEEDED(hr) && (!context_ || !*srk)) hr = E_POINTER;
    return hr;
  }

  // A new key object with the secret in its usage and migration policies;
  // legacy keys get PKCS#1 v1.5 encryption and DER signatures.
  HRESULT MakeKey(UINT flags, UINT secret_length, const BYTE *secret, bool legacy_schemes) {
    // This only prepares the key object. The RSA key itself comes into being with the later
    // CreateKey call, which takes its sizes, schemes and secrets from what is set here.
    ComPtr<IUnknown> object;
    HRESULT hr = Call(context_->CreateObject(kObjectRsaKey, flags, object.Out()));
    if (SUCCEEDED(hr)) hr = Made(object.Detach(), &key_);
    // The schemes are part of the key's definition, so they have to be set before CreateKey. The
    // storage key made by CreateKeyObjectURK skips this step.
    if (SUCCEEDED(hr) && legacy_schemes) {
      ComPtr<ITpmAttributes> attributes;
      hr = Need(key_.get(), &attributes);
      if (SUCCEEDED(hr)) hr = Call(attributes->SetAttribUint32(kSchemeFlag, kEncScheme, kEncPkcs1));
      if (SUCCEEDED(hr)) hr = Call(attributes->SetAttribUint32(kSchemeFlag, kSigScheme, kSigPkcs1Der));
    }
    // Both policies receive the same secret. A failure in the first round, or in the steps before
    // the loop, ends it at the next test and is returned unchanged.
    for (UINT kind : {kPolicyUsage, kPolicyMigration}) {
      if (FAILED(hr)) break;
      ComPtr<IUnknown> made;
      ComPtr<ITpmPolicy> policy;
      hr = Call(context_->CreateObject(kObjectPolicy, kind, made.Out()));
      if (SUCCEEDED(hr)) hr = Made(made.Detach(), &policy);
      if (SUCCEEDED(hr)) hr = Call(policy->SetSecret(kSecretPlain, secret_length, secret));
      // Assignment ties the policy to the key, so the local reference can go at the end of the
      // round.
      if (SUCCEEDED(hr)) hr = Call(policy->AssignToObject(key_.get()));
    }
    return hr;
  }

  // The registered parent, loaded with its secret (the SRK gets the
  // well-known one first).
  HRESULT LoadParent(ITpmRsaKey *srk, const GuidText &parent_text, UINT secret_length, const BYTE *secret,
                     ComPtr<ITpmRsaKey> *parent) {
    // The SRK is the storage root above the registered parent, and using it to load a key needs
    // its authorization, so the secret comes before LoadKeyByUUID.
    HRESULT hr = SetWellKnownSecret(srk);
    ComPtr<ITpmKeyStore> store;
    if (SUCCEEDED(hr)) hr = Need(context_.get(), &store);
    // The parent is looked up in user storage, which is where Register puts keys. A parent known
    // only to system storage is not found here.
    if (SUCCEEDED(hr)) hr = Call(store->LoadKeyByUUID(kStorageUser, parent_text.c_str(), parent->Out()));
    if (SUCCEEDED(hr) && !*parent) hr = E_POINTER;
    // Creating or loading a child under the parent needs the parent's authorization, so its secret
    // is set before the parent is handed back.
    if (SUCCEEDED(hr)) hr = SetUsageSecret(parent->get(), kSecretPlain, secret_length, secret);
    return hr;
  }

  // Common start of ULK and LoadUK: both GUIDs have text, and the registered
  // parent is loaded with its secret.
  HRESULT StartUnderParent(ContextObject *context, const GuidText &parent_text, const GuidText &key_text,
                           UINT secret_length, const BYTE *secret, ComPtr<ITpmRsaKey> *parent) {
    // The texts are checked before the service is touched. If both conversions failed, the
    // parent's error is the one reported.
    if (FAILED(parent_text.status())) return parent_text.status();
    if (FAILED(key_text.status())) return key_text.status();
    ComPtr<ITpmRsaKey> srk;
    HRESULT hr = Start(context, &srk);
    return FAILED(hr) ? hr : LoadParent(srk.get(), parent_text, secret_length, secret, parent);
  }

  // The key itself goes into user storage under key_text. The last two arguments record where its
  // parent is found: system storage and the SRK's UUID for a URK, user storage and the parent's
  // UUID for a ULK.
  HRESULT Register(const GuidText &key_text, UINT parent_storage, const wchar_t *parent_uuid) {
    ComPtr<ITpmKeyStore> store;
    HRESULT hr = Need(context_.get(), &store);
    return FAILED(hr)
               ? hr
               : Call(store->RegisterKey(key_.get(), kStorageUser, key_text.c_str(), parent_storage, parent_uuid));
  }

  // Common end: the key's modulus.
  HRESULT ReadModulus() {
    ComPtr<ITpmAttributes> attributes;
    HRESULT hr = Need(key_.get(), &attributes);
    // The results land in locals first, so a failed read leaves the members at null and 0.
    UINT length = 0;
    BYTE *modulus = nullptr;
    if (SUCCEEDED(hr)) hr = Call(attributes->GetAttribData(kRsaKeyInfo, kRsaModulus, &length, &modulus));
    if (FAILED(hr)) return hr;
    // The object takes over the buffer and its destructor frees it. An earlier buffer is not freed
    // here, so call this once per object.
    modulus_ = modulus;
    modulus_length_ = static_cast<int>(length);
    return S_OK;
  }

  // These return the smart pointers themselves, so that a creating function can fill key_ through
  // Out().
  ComPtr<ITpmContext> &context() { return context_; }
  ComPtr<ITpmRsaKey> &key() { return key_; }

 private:
  friend class DeletingDestructorOf<KeyObjectImpl, KeyObject>;
  ~KeyObjectImpl() {
    if (modulus_) CoTaskMemFree(modulus_);
  }

  static HRESULT Answer(int value, int *out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

  int caller_value_;
  int modulus_length_ = 0;
  BYTE *modulus_ = nullptr;  // COM task memory from the service
  // Declared before key_, so the key is released while the context is still held.
  ComPtr<ITpmContext> context_;
  ComPtr<ITpmRsaKey> key_;
};

// Zero marks an unsupported size: 1024 gives kLegacyKeyFlags1024, while 4096 gives 0, which
// CreateUserKey turns into E_INVALIDARG.
UINT LegacyFlags(int bits) {
  switch (bits) {
    case 512:
      return kLegacyKeyFlags512;
    case 1024:
      return kLegacyKeyFlags1024;
    case 2048:
      return kLegacyKeyFlags2048;
    default:
      return 0;
  }
}

// Allocates, runs the construction and reports it; null only when the object
// cannot be allocated.
template <class Construct>
KeyObject *Create(int caller_value, HRESULT *result, Construct construct) {
  auto *object = new (std::nothrow) KeyObjectImpl(caller_value);
  if (!object) return nullptr;
  // The construction runs to its end inside this call, so lambdas may capture the caller's
  // parameters by reference.
  HRESULT hr = Guarded([&] { return construct(*object); });
  if (result) *result = hr;
  return object;
}

}  // namespace
}  // namespace keyobj

using keyobj::ComPtr;
using keyobj::GuidText;
using keyobj::KeyObjectImpl;

// Makes a storage key directly under the SRK and registers it, so that its GUID can later serve as
// the parent in CreateKeyObjectULK and CreateKeyObjectLoadUK.
extern "C" KeyObject *CreateKeyObjectURK(ContextObject *context, GUID key, UINT key_secret_length,
                                         const BYTE *key_secret, HRESULT *result) {
  return keyobj::Create(0, result, [&](KeyObjectImpl &object) -> HRESULT {
    GuidText key_text(key);
    HRESULT hr = key_text.status();
    ComPtr<ITpmRsaKey> srk;
    if (SUCCEEDED(hr)) hr = object.Start(context, &srk);
    if (SUCCEEDED(hr)) hr = object.MakeKey(keyobj::kStorageKeyFlags, key_secret_length, key_secret, false);
    // The SRK already carries its well-known secret from the context object's construction, so
    // none is set here.
    if (SUCCEEDED(hr)) hr = keyobj::Call(object.key()->CreateKey(srk.get(), nullptr));
    // Registration follows CreateKey because the store needs a finished key to record.
    if (SUCCEEDED(hr)) hr = object.Register(key_text, keyobj::kStorageSystem, keyobj::kSrkUuid);
    if (SUCCEEDED(hr)) hr = object.ReadModulus();
    return hr;
  });
}

namespace keyobj {
namespace {

// A legacy user key to make under a registered parent: its size, its UUID
// and usage secret, the parent's UUID and secret. CreateKeyObjectULK fills one.
struct UserKeyRequest {
  // The context and both secrets are borrowed pointers. They need to stay valid only during
  // CreateUserKey, which keeps none of them in the request's place afterwards.
  ContextObject *context;
  int bits;
  GUID key;
  UINT key_secret_length;
  const BYTE *key_secret;
  GUID parent;
  UINT parent_secret_length;
  const BYTE *parent_secret;
};

KeyObject *CreateUserKey(const UserKeyRequest &r, int caller_value, HRESULT *result) {
  return Create(caller_value, result, [&](KeyObjectImpl &object) -> HRESULT {
    GuidText parent_text(r.parent), key_text(r.key);  // in this order
    ComPtr<ITpmRsaKey> parent_key;
    HRESULT hr = object.StartUnderParent(r.context, parent_text, key_text, r.parent_secret_length,
                                         r.parent_secret, &parent_key);
    if (FAILED(hr)) return hr;
    // The size is examined only after the parent is loaded, so with both a bad size and an unknown
    // parent the caller sees the parent's error.
    UINT flags = LegacyFlags(r.bits);
    if (!flags) return E_INVALIDARG;
    hr = object.MakeKey(flags, r.key_secret_length, r.key_secret, true);
    // The new key is wrapped by the parent, so loading it later requires this same parent.
    if (SUCCEEDED(hr)) hr = Call(object.key()->CreateKey(parent_key.get(), nullptr));
    if (SUCCEEDED(hr)) hr = object.Register(key_text, kStorageUser, parent_text.c_str());
    if (SUCCEEDED(hr)) hr = object.ReadModulus();
    return hr;
  });
}

}  // namespace
}  // namespace keyobj

extern "C" KeyObject *CreateKeyObjectULK(ContextObject *context, int bits, int caller_value, GUID key,
                                         UINT key_secret_length, const BYTE *key_secret, GUID parent,
                                         UINT parent_secret_length, const BYTE *parent_secret, HRESULT *result) {
  return keyobj::CreateUserKey(
      {context, bits, key, key_secret_length, key_secret, parent, parent_secret_length, parent_secret},
      caller_value, result);
}

// Brings back a key registered earlier under the same two GUIDs. The parent is loaded first, then
// the key is fetched from the store, loaded under the parent and given its usage secret.
extern "C" KeyObject *CreateKeyObjectLoadUK(ContextObject *context, GUID key, UINT key_secret_length,
                                            const BYTE *key_secret, GUID parent, UINT parent_secret_length,
                                            const BYTE *parent_secret, HRESULT *result) {
  return keyobj::Create(0, result, [&](KeyObjectImpl &object) -> HRESULT {
    GuidText parent_text(parent), key_text(key);  // in this order
    ComPtr<ITpmRsaKey> parent_key;
    HRESULT hr =
        object.StartUnderParent(context, parent_text, key_text, parent_secret_length, parent_secret, &parent_key);
    ComPtr<ITpmKeyStore> store;
    if (SUCCEEDED(hr)) hr = keyobj::Need(object.context().get(), &store);
    if (SUCCEEDED(hr)) {
      // This fetches the registered key without loading it; LoadKey below does that with the
      // parent whose secret was set in LoadParent.
      hr = keyobj::Call(store->GetKeyByUUID(keyobj::kStorageUser, key_text.c_str(), object.key().Out()));
    }
    if (SUCCEEDED(hr) && !object.key()) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = keyobj::Call(object.key()->LoadKey(parent_key.get()));
    if (SUCCEEDED(hr)) {
      // The caller supplies the secret again, so that later operations with the key can be
      // authorized. Only the usage policy is set here, not the migration policy.
      hr = keyobj::SetUsageSecret(object.key().get(), keyobj::kSecretPlain, key_secret_length, key_secret);
    }
    if (SUCCEEDED(hr)) hr = object.ReadModulus();
    return hr;
  });
}

extern "C" KeyObject *CreateKeyObjectImportPublicKey(const void *, const void *, const void *, const void *,
                                                     HRESULT *result, const void *) {
  return keyobj::Create(0, result, [](KeyObjectImpl &) -> HRESULT { return E_NOTIMPL; });
}
