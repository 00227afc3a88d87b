/*
 * Implements a COM control whose long-valued methods return constants through Answer, while
 * CheckKeyGen fills a VARIANT itself. kComMap pairs interface IDs with the casts that yield their
 * pointers, and kObjectMap ties the CLSID to the creator function and the control's categories.
 */
#include "cfgprober.h"

using thkq::win::CastTo;
using thkq::win::ComMapEntry;

namespace {

// The null check precedes the write, so a missing out-pointer gives E_POINTER instead of a fault.
HRESULT Answer(long value, long *result) {
  if (!result) return E_POINTER;
  *result = value;
  return S_OK;
}

}  // namespace

// IPersist is reached by way of IPersistStreamInit because IPersistStorage derives from it too,
// which would make a direct cast ambiguous; IOleWindow likewise has more than one path. The null
// pair closes the table.
const ComMapEntry CCfgProber::kComMap[] = {
    {&IID_ICfgProber, CastTo<CCfgProber, ICfgProber>},
    {&IID_IDispatch, CastTo<CCfgProber, IDispatch, ICfgProber>},
    {&IID_IViewObjectEx, CastTo<CCfgProber, IViewObjectEx>},
    {&IID_IViewObject2, CastTo<CCfgProber, IViewObject2>},
    {&IID_IViewObject, CastTo<CCfgProber, IViewObject>},
    {&IID_IOleInPlaceObjectWindowless, CastTo<CCfgProber, IOleInPlaceObjectWindowless>},
    {&IID_IOleInPlaceObject, CastTo<CCfgProber, IOleInPlaceObject>},
    {&IID_IOleWindow, CastTo<CCfgProber, IOleWindow, IOleInPlaceObjectWindowless>},
    {&IID_IOleInPlaceActiveObject, CastTo<CCfgProber, IOleInPlaceActiveObject>},
    {&IID_IOleControl, CastTo<CCfgProber, IOleControl>},
    {&IID_IOleObject, CastTo<CCfgProber, IOleObject>},
    {&IID_IPersistStreamInit, CastTo<CCfgProber, IPersistStreamInit>},
    {&IID_IPersist, CastTo<CCfgProber, IPersist, IPersistStreamInit>},
    {&IID_ISpecifyPropertyPages, CastTo<CCfgProber, ISpecifyPropertyPages>},
    {&IID_IQuickActivate, CastTo<CCfgProber, IQuickActivate>},
    {&IID_IPersistStorage, CastTo<CCfgProber, IPersistStorage>},
    {&IID_IDataObject, CastTo<CCfgProber, IDataObject>},
    {&IID_IProvideClassInfo, CastTo<CCfgProber, IProvideClassInfo>},
    {&IID_IProvideClassInfo2, CastTo<CCfgProber, IProvideClassInfo2>},
    {nullptr, nullptr},
};

CCfgProber::CCfgProber() : ControlBase(CLSID_CfgProber) {}

// GetVersion and VerCompare share their answer; the version out-parameter is
// left as it is.
STDMETHODIMP CCfgProber::GetVersion(VARIANT *, VARIANT *, long *o_lResult) { return Answer(1, o_lResult); }
STDMETHODIMP CCfgProber::VerCompare(VARIANT *, VARIANT *, long *o_plResult) { return Answer(1, o_plResult); }
STDMETHODIMP CCfgProber::CheckMSEnhCSP(long *o_lRetVal) { return Answer(1, o_lRetVal); }
STDMETHODIMP CCfgProber::FixEnhCSP(VARIANT *, long *o_plRetVal) { return Answer(1, o_plRetVal); }
// Zero here, where the other long-valued methods give 1.
STDMETHODIMP CCfgProber::ChkWindowsLogin(long *o_lResult) { return Answer(0, o_lResult); }

// Answer cannot serve for a VARIANT result, so the null check is repeated here.
STDMETHODIMP CCfgProber::CheckKeyGen(VARIANT *, VARIANT *, VARIANT *o_pvarResult) {
  if (!o_pvarResult) return E_POINTER;
  // Only the type and the value: the caller hands in an empty VARIANT.
  V_VT(o_pvarResult) = VT_I4;
  // VT_I4 makes lVal the member readers look at, so tag and value must change together.
  V_I4(o_pvarResult) = 0;
  return S_OK;
}

namespace thkq::win {
// ARRAYSIZE compiles only while the array's bound is visible in its declaration.
const ObjectMapEntry kObjectMap = {&CLSID_CfgProber, 102, CreateInstance<CCfgProber>, kSafeControlCategories,
                                   ARRAYSIZE(kSafeControlCategories)};
}  // namespace thkq::win
