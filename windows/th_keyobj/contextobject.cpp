// ContextObject: the connection to the service and its storage root key.
#include <new>

#include "service.h"
#include "th_keyobj.h"

namespace keyobj {
namespace {

constexpr UINT kSrkFlag = 0x04000000;
// CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER
constexpr DWORD kServiceClassContext = 7;

// Construct leaves context_ and srk_ null if it fails before reaching them, so the getters can
// answer S_OK with a null pointer. Callers in the other objects therefore check the pointer as
// well as the HRESULT.
class ContextObjectImpl final : public DeletingDestructorOf<ContextObjectImpl, ContextObject> {
 public:
  HRESULT GetContext(ITpmContext **context) override { return StoreReference(context_.get(), context); }
  HRESULT GetStorageRootKey(ITpmRsaKey **key) override { return StoreReference(srk_.get(), key); }

  HRESULT Construct() {
    ComPtr<IUnknown> service;
    HRESULT hr =
        Call(CoCreateInstance(CLSID_TpmContext, nullptr, kServiceClassContext, IID_IUnknown, service.OutVoid()));
    // OleRun brings the object to its running state before its interface is asked for; this
    // matters when an in-process handler stands in for a local server.
    if (SUCCEEDED(hr)) hr = Call(OleRun(service.get()));
    if (SUCCEEDED(hr)) hr = Need(service.get(), &context_);
    if (SUCCEEDED(hr)) hr = Call(context_->Connect(nullptr));
    ComPtr<IUnknown> srk;
    if (SUCCEEDED(hr)) hr = Call(context_->CreateObject(kObjectRsaKey, kSrkFlag, srk.Out()));
    // Made casts without QueryInterface, so the kind passed to CreateObject must match the type of
    // srk_.
    if (SUCCEEDED(hr)) hr = Made(srk.Detach(), &srk_);
    if (SUCCEEDED(hr)) hr = SetWellKnownSecret(srk_.get());
    return hr;
  }

 private:
  friend class DeletingDestructorOf<ContextObjectImpl, ContextObject>;
  ~ContextObjectImpl() {
    // The SRK's secret is forgotten when the connection goes; a failure here
    // changes nothing.
    if (srk_) {
      // After a failed Construct srk_ may be null, and then no policy is looked up.
      ComPtr<ITpmPolicyHolder> holder;
      ComPtr<ITpmPolicy> usage;
      if (SUCCEEDED(Need(srk_.get(), &holder)) && SUCCEEDED(Call(holder->GetPolicyObject(kPolicyUsage, usage.Out()))) &&
          usage) {
        Call(usage->FlushSecret());
      }
    }
  }

  // Declared before srk_, so the key is released first and the context last.
  ComPtr<ITpmContext> context_;
  ComPtr<ITpmRsaKey> srk_;
};

}  // namespace
}  // namespace keyobj

// Null means the allocation failed, and *result is then untouched. A failed construction still
// returns an object, so callers need to check *result too.
extern "C" ContextObject *CreateContextObject(HRESULT *result) {
  auto *object = new (std::nothrow) keyobj::ContextObjectImpl;
  if (!object) return nullptr;
  HRESULT hr = keyobj::Guarded([&] { return object->Construct(); });
  if (result) *result = hr;
  return object;
}
