/*
 * Registers component categories, and classes as implementing them, with the COM categories
 * manager. Both public functions pass a lambda to WithCategoryRegister, which creates the manager,
 * runs the lambda and releases it. COM must already be initialised on the calling thread, or
 * creation fails and that HRESULT is returned.
 */
#include "windows/common/categories.h"

#include <comcat.h>

namespace thkq::win {
namespace {

template <class Call>
HRESULT WithCategoryRegister(Call call) {
  ICatRegister *categories = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                reinterpret_cast<void **>(&categories));
  if (FAILED(hr)) return hr;
  // The result is kept across Release, so a failed registration still reaches the caller.
  hr = call(categories);
  categories->Release();
  return hr;
}

// {7DD95802-9882-11CF-9FA9-00AA006C42C4}, {7DD95801-9882-11CF-9FA9-00AA006C42C4}
constexpr GUID kCatSafeForInitializing = {0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
constexpr GUID kCatSafeForScripting = {0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

}  // namespace

const ComponentCategory kSafeControlCategories[2] = {
    {&kCatSafeForInitializing, L"Controls safely initializable from persistent data!"},
    {&kCatSafeForScripting, L"Controls safely scriptable!"},
};

HRESULT CreateControlCategory(REFGUID catid, const wchar_t *description) {
  CATEGORYINFO info{};
  info.catid = catid;
  info.lcid = 1033;
  lstrcpynW(info.szDescription, description, ARRAYSIZE(info.szDescription));  // 127 and a NUL
  return WithCategoryRegister([&](ICatRegister *categories) { return categories->RegisterCategories(1, &info); });
}

HRESULT RegisterClassInCategory(REFCLSID clsid, REFGUID catid) {
  // RegisterClassImplCategories takes a non-const CATID array, so the const reference is copied to
  // a local passed as an array of one.
  CATID id = catid;
  return WithCategoryRegister(
      [&](ICatRegister *categories) { return categories->RegisterClassImplCategories(clsid, 1, &id); });
}

}  // namespace thkq::win
