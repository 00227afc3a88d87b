#include "windows/common/module.h"

#include <string>

#include "windows/common/classfactory.h"

// The registrar's IIDs and CLSID come with its header.
#define ATL_INITGUID
#include "atliface.h"

namespace thkq::win {
namespace {

HINSTANCE g_instance = nullptr;
LONG g_locks = 0;
CRITICAL_SECTION g_lock;             // class factory and type library creation
IClassFactory *g_factory = nullptr;  // kept from the first request to ModuleTerm
ITypeLib *g_typelib = nullptr;

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(g_instance, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// %MODULE% lands inside a quoted string of the script, where a quote is
// written twice.
std::wstring ScriptQuoted(const std::wstring &text) {
  std::wstring out;
  for (wchar_t c : text) {
    out += c;
    if (c == L'\'') out += c;
  }
  return out;
}

HRESULT RunRegistryScript(bool do_register) {
  std::wstring path = ModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  IRegistrar *registrar = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, IID_IRegistrar,
                                reinterpret_cast<void **>(&registrar));
  if (FAILED(hr)) return hr;
  hr = registrar->AddReplacement(L"MODULE", ScriptQuoted(path).c_str());
  if (SUCCEEDED(hr)) {
    UINT id = kObjectMap.registry_script;
    hr = do_register ? registrar->ResourceRegister(path.c_str(), id, L"REGISTRY")
                     : registrar->ResourceUnregister(path.c_str(), id, L"REGISTRY");
  }
  registrar->Release();
  return hr;
}

// The script marks the class key ForceRemove: it goes whole, with keys the
// script did not write (the category membership). Some registrars (wine's)
// keep a key that still has subkeys, so finish the job.
void RemoveClassKey() {
  wchar_t clsid[40];
  if (!StringFromGUID2(*kObjectMap.clsid, clsid, ARRAYSIZE(clsid))) return;
  std::wstring key = std::wstring(L"CLSID\\") + clsid;
  RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
}

// Not every server has a type library (TYPELIB resource 1).
bool HasTypeLib() { return FindResourceW(g_instance, MAKEINTRESOURCEW(1), L"TYPELIB") != nullptr; }

HRESULT LoadModuleTypeLib(ITypeLib **typelib) {
  std::wstring path = ModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, typelib);
}

}  // namespace

void ModuleInit(HINSTANCE instance) {
  g_instance = instance;
  InitializeCriticalSection(&g_lock);
}

void ModuleTerm(bool process_exit) {
  if (!process_exit) {
    if (g_factory) g_factory->Release();
    if (g_typelib) g_typelib->Release();
  }
  g_factory = nullptr;
  g_typelib = nullptr;
  DeleteCriticalSection(&g_lock);
}

void ModuleLock() { InterlockedIncrement(&g_locks); }
void ModuleUnlock() { InterlockedDecrement(&g_locks); }
LONG ModuleLockCount() { return InterlockedCompareExchange(&g_locks, 0, 0); }

HRESULT ModuleGetClassObject(REFCLSID clsid, REFIID iid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, *kObjectMap.clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  EnterCriticalSection(&g_lock);
  if (!g_factory) {
    g_factory = new (std::nothrow) ClassFactory(kObjectMap.create);
    if (g_factory) g_factory->AddRef();
  }
  HRESULT hr = g_factory ? g_factory->QueryInterface(iid, out) : E_OUTOFMEMORY;
  LeaveCriticalSection(&g_lock);
  return hr;
}

HRESULT ModuleRegisterServer() {
  HRESULT hr = RunRegistryScript(true);
  if (FAILED(hr) || !HasTypeLib()) return hr;
  ITypeLib *typelib = nullptr;
  hr = LoadModuleTypeLib(&typelib);
  if (FAILED(hr)) return hr;
  std::wstring path = ModulePath();
  hr = RegisterTypeLib(typelib, path.data(), nullptr);
  typelib->Release();
  return hr;
}

void ModuleUnregisterServer() {
  RunRegistryScript(false);
  RemoveClassKey();
  ITypeLib *typelib = nullptr;
  if (!HasTypeLib() || FAILED(LoadModuleTypeLib(&typelib))) return;
  TLIBATTR *attr = nullptr;
  if (SUCCEEDED(typelib->GetLibAttr(&attr))) {
    // Looked up at run time, as oleaut32 versions without it once shipped.
    using UnregisterFn = HRESULT(WINAPI *)(REFGUID, WORD, WORD, LCID, SYSKIND);
    HMODULE oleaut = LoadLibraryW(L"oleaut32.dll");
    if (oleaut) {
      auto unregister =
          reinterpret_cast<UnregisterFn>(reinterpret_cast<void *>(GetProcAddress(oleaut, "UnRegisterTypeLib")));
      if (unregister) {
        unregister(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
      }
      FreeLibrary(oleaut);
    }
    typelib->ReleaseTLibAttr(attr);
  }
  typelib->Release();
}

HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo **info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  EnterCriticalSection(&g_lock);
  HRESULT hr = g_typelib ? S_OK : LoadModuleTypeLib(&g_typelib);
  if (SUCCEEDED(hr)) hr = g_typelib->GetTypeInfoOfGuid(guid, info);
  LeaveCriticalSection(&g_lock);
  return hr;
}

}  // namespace thkq::win
