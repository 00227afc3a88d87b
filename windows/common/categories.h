// Component categories through the system's categories manager: one call
// each, returning the HRESULT of the manager's creation or of the call.
#pragma once

#include <windows.h>

#include "windows/common/module.h"

namespace thkq::win {

// Safe for initialising from persistent data, then safe for scripting: the
// categories of both controls.
extern const ComponentCategory kSafeControlCategories[2];

// Defines the category with locale 1033; the description is cut to 127
// characters.
HRESULT CreateControlCategory(REFGUID catid, const wchar_t *description);
// Marks the class as implementing the category.
HRESULT RegisterClassInCategory(REFCLSID clsid, REFGUID catid);

}  // namespace thkq::win
