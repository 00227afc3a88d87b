// DataObject: binds data to a key (the service's bind and unbind on a legacy
// encrypted-data object).
#include <new>

#include "service.h"
#include "th_keyobj.h"

namespace keyobj {
namespace {

constexpr UINT kEncDataLegacy = 3;
constexpr UINT kEncDataBlob = 8, kEncDataBlobBlob = 1;

class DataObjectImpl final : public DeletingDestructorOf<DataObjectImpl, DataObject> {
 public:
  // Bind leaves the encrypted bytes inside data_, and the blob is then read back from it as an
  // attribute. Encrypt and Decrypt share that one service object, so each call replaces the state
  // of the one before.
  HRESULT Encrypt(unsigned length, const BYTE *data, unsigned *blob_length, BYTE **blob) override {
    return Guarded([&]() -> HRESULT {
      // Only data_ needs testing: Construct makes it last, so a non-null data_ implies a non-null
      // key_.
      if (!data_) return E_POINTER;
      HRESULT hr = Call(data_->Bind(key_.get(), length, data));
      ComPtr<ITpmAttributes> attributes;
      if (SUCCEEDED(hr)) hr = Need(data_.get(), &attributes);
      if (SUCCEEDED(hr)) hr = Call(attributes->GetAttribData(kEncDataBlob, kEncDataBlobBlob, blob_length, blob));
      return hr;
    });
  }

  // The reverse path: the blob is first stored in data_, because Unbind takes its input from there
  // and not from a parameter. A null data_ gives E_POINTER through Need.
  HRESULT Decrypt(unsigned blob_length, const BYTE *blob, unsigned *length, BYTE **data) override {
    return Guarded([&]() -> HRESULT {
      ComPtr<ITpmAttributes> attributes;
      HRESULT hr = Need(data_.get(), &attributes);
      if (SUCCEEDED(hr)) hr = Call(attributes->SetAttribData(kEncDataBlob, kEncDataBlobBlob, blob_length, blob));
      if (SUCCEEDED(hr)) hr = Call(data_->Unbind(key_.get(), length, data));
      return hr;
    });
  }

  HRESULT Construct(ContextObject *context, KeyObject *key) {
    if (!context || !key) return E_POINTER;
    HRESULT hr = context->GetContext(context_.Out());
    if (SUCCEEDED(hr)) hr = key->GetPlatformKey(key_.Out());
    // A context or key object whose own construction failed can answer S_OK and store null, so
    // success alone does not prove that the pointers are usable.
    if (SUCCEEDED(hr) && (!context_ || !key_)) hr = E_POINTER;
    ComPtr<IUnknown> made;
    if (SUCCEEDED(hr)) hr = Call(context_->CreateObject(kObjectEncData, kEncDataLegacy, made.Out()));
    if (SUCCEEDED(hr)) hr = Made(made.Detach(), &data_);
    return hr;
  }

 private:
  friend class DeletingDestructorOf<DataObjectImpl, DataObject>;
  ~DataObjectImpl() = default;

  // These references keep the service's context and key alive even if the ContextObject and
  // KeyObject passed to Construct are destroyed first.
  ComPtr<ITpmContext> context_;
  ComPtr<ITpmRsaKey> key_;
  ComPtr<ITpmEncData> data_;
};

}  // namespace
}  // namespace keyobj

// Returns the object even when construction fails; its operations then answer E_POINTER. Null is
// returned only when memory runs out, with *result left unset.
extern "C" DataObject *CreateDataObject(ContextObject *context, KeyObject *key, HRESULT *result) {
  auto *object = new (std::nothrow) keyobj::DataObjectImpl;
  if (!object) return nullptr;
  HRESULT hr = keyobj::Guarded([&] { return object->Construct(context, key); });
  if (result) *result = hr;
  return object;
}
