// classobjects <dll> <clsid>...: the COM server exports of a control DLL,
// called directly. For each CLSID the class object's HRESULT; then the
// unload answer through an instance's life and a server lock.
#include <objbase.h>

#include <cstdio>

#include "driver.h"

int ClassObjectsCommand(const Args &args) {
  if (args.size() < 2) return 2;
  HMODULE dll = LoadLibraryW(Widen(args[0]).c_str());
  if (!dll) {
    std::printf("load failed\n");
    return 1;
  }
  using GetClassObjectFn = HRESULT(WINAPI *)(REFCLSID, REFIID, void **);
  using CanUnloadFn = HRESULT(WINAPI *)();
  auto get_class_object =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void *>(GetProcAddress(dll, "DllGetClassObject")));
  auto can_unload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void *>(GetProcAddress(dll, "DllCanUnloadNow")));
  if (!get_class_object || !can_unload) {
    std::printf("exports missing\n");
    return 1;
  }
  IClassFactory *factory = nullptr;
  for (size_t i = 1; i < args.size(); ++i) {
    CLSID clsid;
    if (FAILED(CLSIDFromString(Widen(args[i]).c_str(), &clsid))) return 2;
    // The out pointer starts as a non-null dummy, so out=null in the printed line proves that the
    // export itself cleared it.
    IClassFactory *answer = reinterpret_cast<IClassFactory *>(1);
    HRESULT hr = get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void **>(&answer));
    std::printf("%s hr=%s out=%s\n", args[i].c_str(), HresultText(hr).c_str(), answer ? "set" : "null");
    // The first class object obtained is kept for the lifetime checks below; later ones are
    // released at once.
    if (SUCCEEDED(hr) && !factory)
      factory = answer;
    else if (SUCCEEDED(hr))
      answer->Release();
  }
  // This text already parsed in the loop above, so the result needs no second check.
  CLSID first;
  CLSIDFromString(Widen(args[1]).c_str(), &first);
  std::printf("null-out hr=%s\n", HresultText(get_class_object(first, IID_IClassFactory, nullptr)).c_str());
  if (!factory) return 0;
  // The class object is still held at this point, so the line shows whether that reference alone
  // keeps the DLL loaded.
  std::printf("unload idle=%s\n", HresultText(can_unload()).c_str());
  IUnknown *object = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&object));
  std::printf("create hr=%s unload=%s\n", HresultText(hr).c_str(), HresultText(can_unload()).c_str());
  // An outer object may ask for IUnknown only.
  IUnknown *inner = nullptr;
  // The plain instance serves as the outer object, once with an interface that must be refused and
  // once with IUnknown.
  hr = factory->CreateInstance(object, IID_IDispatch, reinterpret_cast<void **>(&inner));
  std::printf("aggregate-dispatch hr=%s\n", HresultText(hr).c_str());
  hr = factory->CreateInstance(object, IID_IUnknown, reinterpret_cast<void **>(&inner));
  std::printf("aggregate hr=%s\n", HresultText(hr).c_str());
  // The aggregate goes before its outer object, to which it holds an uncounted pointer.
  if (inner) inner->Release();
  if (object) object->Release();
  std::printf("released unload=%s\n", HresultText(can_unload()).c_str());
  // No instance is left now, so a changed answer can come only from the lock.
  factory->LockServer(TRUE);
  std::printf("locked unload=%s\n", HresultText(can_unload()).c_str());
  factory->LockServer(FALSE);
  factory->Release();
  // The library handle from LoadLibraryW is never freed, so the export can still be called after
  // the last COM reference has gone.
  std::printf("unlocked unload=%s\n", HresultText(can_unload()).c_str());
  return 0;
}
