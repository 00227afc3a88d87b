// HashObject: a SHA-1 value the service signs or verifies with a key.
#include <new>

#include "service.h"
#include "th_keyobj.h"

namespace keyobj {
namespace {

// The service attaches no algorithm identifier of its own to a hash of this kind, so Construct has
// to supply one.
constexpr UINT kHashOther = 0xFFFFFFFF;
constexpr UINT kHashIdentifier = 0x1000;
// The DER prefix of a SHA-1 DigestInfo (PKCS #1): the service signs it with
// the value.
constexpr BYTE kSha1DigestInfoPrefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                            0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

// hash_ is null when the algorithm was refused or construction failed early. Each operation tests
// it first and answers E_POINTER, so such an object can still be called.
class HashObjectImpl final : public DeletingDestructorOf<HashObjectImpl, HashObject> {
 public:
  // The length goes to the service unchecked; a SHA-1 value is 20 bytes.
  HRESULT SetHashValue(UINT length, const BYTE *value) override {
    return Guarded([&]() -> HRESULT { return hash_ ? Call(hash_->SetHashValue(length, value)) : E_POINTER; });
  }
  HRESULT GetHashValue(UINT *length, BYTE **value) override {
    return Guarded([&]() -> HRESULT { return hash_ ? Call(hash_->GetHashValue(length, value)) : E_POINTER; });
  }
  HRESULT UpdateHashValue(UINT length, const BYTE *data) override {
    return Guarded([&]() -> HRESULT { return hash_ ? Call(hash_->UpdateHashValue(length, data)) : E_POINTER; });
  }
  // The lambda uses hash_ without a test because WithKey checks it before running the lambda.
  HRESULT Sign(KeyObject *key, unsigned *length, BYTE **signature) override {
    return WithKey(key, [&](ITpmRsaKey *platform_key) { return hash_->Sign(platform_key, length, signature); });
  }
  // The outcome is carried by the HRESULT alone; there is no separate match flag.
  HRESULT Verify(KeyObject *key, unsigned length, const BYTE *signature) override {
    return WithKey(key,
                   [&](ITpmRsaKey *platform_key) { return hash_->VerifySignature(platform_key, length, signature); });
  }

  HRESULT Construct(ContextObject *context) {
    if (!context) return E_POINTER;
    HRESULT hr = context->GetContext(context_.Out());
    if (SUCCEEDED(hr) && !context_) hr = E_POINTER;
    ComPtr<IUnknown> made;
    if (SUCCEEDED(hr)) hr = Call(context_->CreateObject(kObjectHash, kHashOther, made.Out()));
    if (SUCCEEDED(hr)) hr = Made(made.Detach(), &hash_);
    ComPtr<ITpmAttributes> attributes;
    // The identifier must be set before the first Sign or Verify, since it becomes part of the
    // signed data. The 15 prefix bytes and a 20-byte SHA-1 value make a 35-byte DigestInfo.
    if (SUCCEEDED(hr)) hr = Need(hash_.get(), &attributes);
    if (SUCCEEDED(hr)) {
      hr = Call(attributes->SetAttribData(kHashIdentifier, 0, sizeof kSha1DigestInfoPrefix, kSha1DigestInfoPrefix));
    }
    return hr;
  }

 private:
  friend class DeletingDestructorOf<HashObjectImpl, HashObject>;
  ~HashObjectImpl() = default;

  // The service call with the key object's platform key.
  template <class Use>
  HRESULT WithKey(KeyObject *key, Use use) {
    // Guarded also covers the lambda, so an exception in the service call becomes E_FAIL. The
    // platform key is held in a local pointer for the length of the call and released afterwards.
    return Guarded([&]() -> HRESULT {
      if (!key || !hash_) return E_POINTER;
      ComPtr<ITpmRsaKey> platform_key;
      HRESULT hr = key->GetPlatformKey(platform_key.Out());
      // A key object without a service key answers S_OK with null, which must not reach the
      // service.
      if (SUCCEEDED(hr) && !platform_key) hr = E_POINTER;
      return FAILED(hr) ? hr : Call(use(platform_key.get()));
    });
  }

  // Held for the life of the object, so the service connection outlasts hash_, which is declared
  // later and released first.
  ComPtr<ITpmContext> context_;
  ComPtr<ITpmHash> hash_;
};

}  // namespace
}  // namespace keyobj

// Null means only that the allocation failed. With another algorithm, such as CALG_MD5, the caller
// gets an object and NTE_BAD_ALGID in *result.
extern "C" HashObject *CreateHashObject(ContextObject *context, ALG_ID algorithm, HRESULT *result) {
  auto *object = new (std::nothrow) keyobj::HashObjectImpl;
  if (!object) return nullptr;
  // SHA-1 only; another algorithm gets an object without references.
  HRESULT hr = algorithm == CALG_SHA1 ? keyobj::Guarded([&] { return object->Construct(context); }) : NTE_BAD_ALGID;
  if (result) *result = hr;
  return object;
}
