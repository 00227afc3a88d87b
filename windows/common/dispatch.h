// IDispatch of a dual interface I, answered from the module's type library:
// names and calls go through the interface's ITypeInfo, as a page's script
// reaches the control.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "windows/common/module.h"

namespace thkq::win {

template <class I>
class DispatchImpl : public I {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT *count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo **info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return ModuleTypeInfo(__uuidof(I), info);
  }
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID, DISPID *ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo *info = nullptr;
    HRESULT hr = ModuleTypeInfo(__uuidof(I), &info);
    if (FAILED(hr)) return hr;
    hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                      EXCEPINFO *exception, UINT *arg_error) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo *info = nullptr;
    HRESULT hr = ModuleTypeInfo(__uuidof(I), &info);
    if (FAILED(hr)) return hr;
    hr = info->Invoke(static_cast<I *>(this), id, flags, params, result, exception, arg_error);
    info->Release();
    return hr;
  }
};

}  // namespace thkq::win
