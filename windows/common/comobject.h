// What gives a class its IUnknown: the interface map (the class's COM map),
// the standalone and the aggregated wrappers, and the creator the class
// factory calls. A class T derives from its interfaces, leaves their IUnknown
// methods to the wrappers and declares
//   static const ComMapEntry kComMap[];   // ended by {nullptr, nullptr}
// whose first entry also answers IID_IUnknown.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>
#include <utility>

#include "windows/common/module.h"

namespace thkq::win {

struct ComMapEntry {
  const IID *iid;
  void *(*cast)(void *object);  // object is a T*
};

// Interface I of a T; Via picks the path where I is reached more than once
// (IOleWindow through IOleInPlaceObjectWindowless, say).
template <class T, class I, class Via = I>
void *CastTo(void *object) {
  return static_cast<I *>(static_cast<Via *>(static_cast<T *>(object)));
}

// The interface of iid from the map, with a reference; E_NOINTERFACE when the
// map has no such entry.
HRESULT MapQueryInterface(void *object, const ComMapEntry *map, REFIID iid, void **out);

template <class T>
IUnknown *IdentityOf(T *object) {
  return static_cast<IUnknown *>(T::kComMap[0].cast(object));
}

// The reference count of an object that deletes itself (as Self) at zero.
template <class Self>
class SelfDeleting {
 protected:
  ULONG Increment() { return InterlockedIncrement(&refs_); }
  ULONG Decrement() {
    ULONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete static_cast<Self *>(this);
    return left;
  }

 private:
  LONG refs_ = 0;
};

// A standalone instance: counts its own references and locks the module while
// it lives.
template <class T>
class ComObject final : public T, private SelfDeleting<ComObject<T>> {
 public:
  template <class... Args>
  explicit ComObject(Args &&...args) : T(std::forward<Args>(args)...) {
    ModuleLock();
  }
  ~ComObject() { ModuleUnlock(); }
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
    return MapQueryInterface(static_cast<T *>(this), T::kComMap, iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->Increment(); }
  STDMETHODIMP_(ULONG) Release() override { return this->Decrement(); }

 private:
  friend class SelfDeleting<ComObject<T>>;
};

// The part of an aggregated instance the outer object sees through its
// interfaces: every IUnknown call goes to the outer object.
template <class T>
class ContainedObject final : public T {
 public:
  explicit ContainedObject(IUnknown *outer) : outer_(outer) {}
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override { return outer_->QueryInterface(iid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }

 private:
  IUnknown *outer_;  // not counted: the outer object owns us
};

// The inner, non-delegating IUnknown an outer object holds.
template <class T>
class AggregatedObject final : public IUnknown, private SelfDeleting<AggregatedObject<T>> {
 public:
  explicit AggregatedObject(IUnknown *outer) : object_(outer) { ModuleLock(); }
  ~AggregatedObject() { ModuleUnlock(); }
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
    if (out && IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown *>(this);
      AddRef();
      return S_OK;
    }
    return MapQueryInterface(static_cast<T *>(&object_), T::kComMap, iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->Increment(); }
  STDMETHODIMP_(ULONG) Release() override { return this->Decrement(); }

 private:
  friend class SelfDeleting<AggregatedObject<T>>;
  ContainedObject<T> object_;
};

// The creator of the object map: a plain instance, or an aggregated one when
// an outer object asks for IUnknown (COM allows nothing else then).
template <class T>
HRESULT CreateInstance(IUnknown *outer, REFIID iid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUnknown *unknown = nullptr;
  if (outer) {
    if (!IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    unknown = new (std::nothrow) AggregatedObject<T>(outer);
  } else {
    auto *object = new (std::nothrow) ComObject<T>();
    if (object) unknown = IdentityOf<T>(object);
  }
  if (!unknown) return E_OUTOFMEMORY;
  unknown->AddRef();
  HRESULT hr = unknown->QueryInterface(iid, out);
  unknown->Release();
  return hr;
}

}  // namespace thkq::win
