// The COM server entry points every COM server DLL exports (listed in its
// .def file); what differs between the DLLs is their object map.
#include <windows.h>
#include <objbase.h>

#include "windows/common/categories.h"
#include "windows/common/module.h"

namespace {

// regsvr32 may call without COM set up on its thread.
class ComScope {
 public:
  ComScope() : hr_(CoInitialize(nullptr)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

HRESULT RegisterInCategory(const thkq::win::ComponentCategory &category) {
  HRESULT hr = thkq::win::CreateControlCategory(*category.catid, category.description);
  if (FAILED(hr)) return hr;
  return thkq::win::RegisterClassInCategory(*thkq::win::kObjectMap.clsid, *category.catid);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    thkq::win::ModuleInit(instance);
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    thkq::win::ModuleTerm(reserved != nullptr);
  }
  return TRUE;
}

HRESULT WINAPI DllCanUnloadNow() { return thkq::win::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **out) {
  return thkq::win::ModuleGetClassObject(clsid, iid, out);
}

HRESULT WINAPI DllRegisterServer() {
  ComScope com;
  HRESULT registered = thkq::win::ModuleRegisterServer();
  if (FAILED(registered)) return registered;
  for (size_t i = 0; i < thkq::win::kObjectMap.category_count; ++i) {
    HRESULT hr = RegisterInCategory(thkq::win::kObjectMap.categories[i]);
    if (FAILED(hr)) return hr;
  }
  return registered;
}

HRESULT WINAPI DllUnregisterServer() {
  ComScope com;
  thkq::win::ModuleUnregisterServer();
  return S_OK;
}

}  // extern "C"
