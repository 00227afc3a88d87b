// The class factory of the module's one class: creates instances through the
// object map's creator and locks the module for IClassFactory::LockServer.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "windows/common/comobject.h"
#include "windows/common/module.h"

namespace thkq::win {

class ClassFactory final : public IClassFactory, private SelfDeleting<ClassFactory> {
 public:
  explicit ClassFactory(CreatorFn create) : create_(create) {}
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return Increment(); }
  STDMETHODIMP_(ULONG) Release() override { return Decrement(); }
  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID iid, void **out) override;
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  friend class SelfDeleting<ClassFactory>;
  CreatorFn create_;
};

}  // namespace thkq::win
