// The module of a COM server DLL: its one object-map entry, lock count,
// class factory, registration through the system's registrar and its type
// library. One module per DLL, set up by DllMain (dllexports.cpp) and alive
// until process detach.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace thkq::win {

using CreatorFn = HRESULT (*)(IUnknown *outer, REFIID iid, void **out);

// A component category the class implements, defined at registration.
struct ComponentCategory {
  const GUID *catid;
  const wchar_t *description;  // locale 1033
};

// The class a DLL serves and how it is registered.
struct ObjectMapEntry {
  const CLSID *clsid;
  UINT registry_script;                 // resource number of type "REGISTRY" run by the registrar
  CreatorFn create;                     // plain or aggregated instance (CreateInstance<T>)
  const ComponentCategory *categories;  // registered in this order
  size_t category_count;
};

// Defined once in each DLL. Its type library, when it has one, is the DLL's
// TYPELIB resource 1.
extern const ObjectMapEntry kObjectMap;

void ModuleInit(HINSTANCE instance);
// At process exit (not FreeLibrary) other DLLs may be gone: only forget.
void ModuleTerm(bool process_exit);

// Live objects and server locks; DllCanUnloadNow answers S_OK at zero.
void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

HRESULT ModuleGetClassObject(REFCLSID clsid, REFIID iid, void **out);

// Registry script in register mode, then the type library if there is one.
HRESULT ModuleRegisterServer();
// Registry script in unregister mode, then the type library; outcomes ignored.
void ModuleUnregisterServer();

// Type information of a GUID described in the module's type library, with a
// reference for the caller.
HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo **info);

}  // namespace thkq::win
