/*
 * Resolves an interface request by walking a class's map in order, the first match winning, and
 * adds the reference the caller must release.
 */
#include "windows/common/comobject.h"

namespace thkq::win {

HRESULT MapQueryInterface(void *object, const ComMapEntry *map, REFIID iid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = map[0].cast(object);
  } else {
    for (const ComMapEntry *entry = map; entry->iid; ++entry) {
      if (IsEqualIID(iid, *entry->iid)) {
        *out = entry->cast(object);
        break;
      }
    }
  }
  if (!*out) return E_NOINTERFACE;
  // Counted through the returned interface, so a contained object passes the count to its outer
  // object.
  static_cast<IUnknown *>(*out)->AddRef();
  return S_OK;
}

}  // namespace thkq::win
