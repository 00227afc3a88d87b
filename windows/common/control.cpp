/*
 * Answers a container's calls for a control that has no window and paints nothing. Verbs, user
 * type, misc status and class information are looked up by clsid_ in the registry or the type
 * library, so those answers depend on registration or on that library. Sites and sinks are held as
 * counted references until a later call replaces them or the control goes. QuickActivate does the
 * work of several setup calls at once by running the same setters.
 */
#include "windows/common/control.h"

#include "windows/common/module.h"

namespace thkq::win {
STDMETHODIMP ControlBase::SetClientSite(IOleClientSite *site) {
  // Share takes the new reference before the assignment releases the old one, so setting the site
  // already held does not destroy it. Null just drops the old site.
  client_site_ = ComPtr<IOleClientSite>::Share(site);
  return S_OK;
}

STDMETHODIMP ControlBase::GetClientSite(IOleClientSite **site) { return client_site_.CopyTo(site); }

STDMETHODIMP ControlBase::DoVerb(LONG verb, LPMSG, IOleClientSite *, LONG, HWND, LPCRECT) {
  // Nothing to show or activate: the standard verbs succeed as they are.
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_HIDE:
      return S_OK;
    default:
      // OLEIVERB_OPEN, for one, ends here. This is a success code, so a caller that tests only
      // FAILED sees no error.
      return OLEOBJ_S_INVALIDVERB;
  }
}

STDMETHODIMP ControlBase::EnumVerbs(IEnumOLEVERB **verbs) { return OleRegEnumVerbs(clsid_, verbs); }

STDMETHODIMP ControlBase::GetUserClassID(CLSID *clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

STDMETHODIMP ControlBase::GetUserType(DWORD form, LPOLESTR *type) { return OleRegGetUserType(clsid_, form, type); }

STDMETHODIMP ControlBase::SetExtent(DWORD aspect, SIZEL *size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!size) return E_POINTER;
  // Any size is accepted and stored as given: after 5080 by 2540, GetExtent reports 5080 by 2540.
  extent_ = *size;
  return S_OK;
}

STDMETHODIMP ControlBase::GetExtent(DWORD aspect, SIZEL *size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!size) return E_POINTER;
  *size = extent_;
  return S_OK;
}

STDMETHODIMP ControlBase::Advise(IAdviseSink *sink, DWORD *cookie) {
  // The holder is made on first use. Until then Unadvise answers OLE_E_NOCONNECTION and EnumAdvise
  // succeeds with a null enumerator.
  if (!advise_holder_) {
    HRESULT hr = CreateOleAdviseHolder(advise_holder_.Out());
    if (FAILED(hr)) return hr;
  }
  return advise_holder_->Advise(sink, cookie);
}

STDMETHODIMP ControlBase::Unadvise(DWORD cookie) {
  return advise_holder_ ? advise_holder_->Unadvise(cookie) : OLE_E_NOCONNECTION;
}

STDMETHODIMP ControlBase::EnumAdvise(IEnumSTATDATA **advises) {
  if (!advises) return E_POINTER;
  *advises = nullptr;
  return advise_holder_ ? advise_holder_->EnumAdvise(advises) : S_OK;
}

STDMETHODIMP ControlBase::GetMiscStatus(DWORD aspect, DWORD *status) {
  return OleRegGetMiscStatus(clsid_, aspect, status);
}

STDMETHODIMP ControlBase::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink *sink) {
  // There is one view sink at a time: a new call replaces it together with its aspects and flags,
  // and null clears it.
  view_sink_ = ComPtr<IAdviseSink>::Share(sink);
  view_aspects_ = aspects;
  view_flags_ = flags;
  return S_OK;
}

STDMETHODIMP ControlBase::GetAdvise(DWORD *aspects, DWORD *flags, IAdviseSink **sink) {
  if (aspects) *aspects = view_aspects_;
  if (flags) *flags = view_flags_;
  // Each out parameter is optional. The sink comes with a reference for the caller, or as null
  // when none is set.
  if (sink) view_sink_.CopyTo(sink);
  return S_OK;
}

STDMETHODIMP ControlBase::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE *, LPSIZEL size) {
  return GetExtent(aspect, size);
}

STDMETHODIMP ControlBase::GetViewStatus(DWORD *status) {
  if (!status) return E_POINTER;
  *status = 0;  // transparent: nothing of ours covers the page
  return S_OK;
}

STDMETHODIMP ControlBase::QueryHitPoint(DWORD, LPCRECT, POINT, LONG, DWORD *result) {
  if (!result) return E_POINTER;
  *result = HITRESULT_OUTSIDE;
  return S_OK;
}

STDMETHODIMP ControlBase::QueryHitRect(DWORD, LPCRECT, LPCRECT, LONG, DWORD *result) {
  if (!result) return E_POINTER;
  *result = HITRESULT_OUTSIDE;
  return S_OK;
}

STDMETHODIMP ControlBase::GetWindow(HWND *window) {
  if (!window) return E_POINTER;
  *window = nullptr;
  return E_FAIL;  // windowless
}

STDMETHODIMP ControlBase::SetSite(IUnknown *site) {
  object_site_ = ComPtr<IUnknown>::Share(site);
  return S_OK;
}

STDMETHODIMP ControlBase::GetSite(REFIID iid, void **site) {
  if (!site) return E_POINTER;
  *site = nullptr;
  // E_FAIL means no site is set; an unsupported iid gets its error from the site itself.
  return object_site_ ? object_site_->QueryInterface(iid, site) : E_FAIL;
}

STDMETHODIMP ControlBase::GetClassID(CLSID *clsid) { return GetUserClassID(clsid); }

STDMETHODIMP ControlBase::GetSizeMax(ULARGE_INTEGER *size) {
  if (!size) return E_POINTER;
  size->QuadPart = 0;
  return S_OK;
}

STDMETHODIMP ControlBase::GetPages(CAUUID *pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  // With no elements there is no array for the caller to free.
  pages->pElems = nullptr;
  return S_OK;
}

STDMETHODIMP ControlBase::QuickActivate(QACONTAINER *container, QACONTROL *control) {
  if (!container || !control || control->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
  // A null client site clears the one held, whereas a null advise sink leaves the view sink as it
  // was.
  SetClientSite(container->pClientSite);
  if (container->pAdviseSink) SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
  control->dwMiscStatus = 0;
  // The result is dropped, so the zero stored just before stands if the lookup fails without
  // writing.
  GetMiscStatus(DVASPECT_CONTENT, &control->dwMiscStatus);
  control->dwViewStatus = 0;
  // Zero cookies tell the container that no event or property-notify connection was made.
  control->dwEventCookie = 0;
  control->dwPropNotifyCookie = 0;
  control->dwPointerActivationPolicy = 0;
  return S_OK;
}

// A coclass carries its CLSID as its GUID in the type library, so clsid_ finds it.
STDMETHODIMP ControlBase::GetClassInfo(ITypeInfo **info) { return ModuleTypeInfo(clsid_, info); }

STDMETHODIMP ControlBase::GetGUID(DWORD kind, GUID *guid) {
  if (!guid) return E_POINTER;
  *guid = GUID_NULL;
  return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_NOTIMPL : E_INVALIDARG;
}

}  // namespace thkq::win
