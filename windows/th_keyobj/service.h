// How TH_KEYOBJ's objects call the service: every failure becomes the
// operation's HRESULT. A failing service call gives that call's HRESULT (its
// COM error information released); a needed interface that is missing (a
// null pointer, or E_NOINTERFACE) gives E_POINTER; a GUID without text form
// gives the conversion's error as an HRESULT; anything else gives E_FAIL.
#pragma once

#include <windows.h>
#include <rpc.h>

#include "tpmservice.h"
#include "windows/common/comptr.h"

namespace keyobj {

using thkq::win::ComPtr;

// Slot 0 of each object: the deleting destructor (flag bit 0: free the
// memory too), for an implementation Impl of the object interface Object.
template <class Impl, class Object>
class DeletingDestructorOf : public Object {
 public:
  void *DeletingDestructor(unsigned int flags) override {
    auto *self = static_cast<Impl *>(this);
    self->~Impl();
    if (flags & 1) ::operator delete(self);
    return self;
  }
};

// A service call's result as the objects answer it: S_OK for any success.
HRESULT Call(HRESULT hr);

// The interface I of an object.
template <class I>
HRESULT Need(IUnknown *object, ComPtr<I> *out) {
  if (!object) return E_POINTER;
  HRESULT hr = object->QueryInterface(__uuidof(I), out->OutVoid());
  if (hr == E_NOINTERFACE || (SUCCEEDED(hr) && !*out)) return E_POINTER;
  return Call(hr);
}

// An object the service made with CreateObject, as the interface of its kind.
template <class I>
HRESULT Made(IUnknown *object, ComPtr<I> *out) {
  if (!object) return E_POINTER;
  *out = ComPtr<I>(static_cast<I *>(object));
  return S_OK;
}

// ContextObject::GetContext's way of handing out a reference: the one in
// *out is released unless it is the same.
template <class I>
HRESULT StoreReference(I *held, I **out) {
  if (!out) return E_POINTER;
  if (*out != held) {
    if (held) held->AddRef();
    if (*out) (*out)->Release();
    *out = held;
  }
  return S_OK;
}

// The text form of a GUID (UuidToStringW), freed on every path.
class GuidText {
 public:
  explicit GuidText(GUID guid);
  ~GuidText();
  GuidText(const GuidText &) = delete;
  GuidText &operator=(const GuidText &) = delete;
  HRESULT status() const { return status_; }
  const wchar_t *c_str() const { return reinterpret_cast<const wchar_t *>(text_); }

 private:
  GUID guid_;
  RPC_WSTR text_ = nullptr;
  HRESULT status_;
};

// Sets the usage secret of a key through its usage policy.
HRESULT SetUsageSecret(ITpmRsaKey *key, UINT mode, UINT length, const BYTE *secret);
// The TCG well-known secret (20 zero bytes, SHA-1 mode) on the SRK.
HRESULT SetWellKnownSecret(ITpmRsaKey *srk);

// Runs an operation; an exception becomes E_FAIL.
template <class Body>
HRESULT Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return E_FAIL;
  }
}

constexpr UINT kSecretSha1 = 0x1000, kSecretPlain = 0x1800;
constexpr UINT kObjectPolicy = 1, kObjectRsaKey = 2, kObjectEncData = 3, kObjectHash = 5;
constexpr UINT kPolicyUsage = 1, kPolicyMigration = 2;
constexpr UINT kStorageUser = 1, kStorageSystem = 2;
extern const wchar_t kSrkUuid[];

}  // namespace keyobj
