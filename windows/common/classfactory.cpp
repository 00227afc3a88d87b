/*
 * Hands out the factory's own interfaces, passes instance creation to the stored creator function
 * and turns server locks into module lock counts.
 */
#include "windows/common/classfactory.h"

namespace thkq::win {

STDMETHODIMP ClassFactory::QueryInterface(REFIID iid, void **out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
    *out = static_cast<IClassFactory *>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown *outer, REFIID iid, void **out) { return create_(outer, iid, out); }

STDMETHODIMP ClassFactory::LockServer(BOOL lock) {
  // Each TRUE needs a matching FALSE, or the module's lock count never returns to zero.
  if (lock)
    ModuleLock();
  else
    ModuleUnlock();
  return S_OK;
}

}  // namespace thkq::win
