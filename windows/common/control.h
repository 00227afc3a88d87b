// The ActiveX control interfaces both controls inherit: an invisible,
// windowless control that draws nothing and keeps no persistent properties.
// It keeps the client site the container hands over (IOleObject::
// SetClientSite, IQuickActivate) and the site of IObjectWithSite. Each control
// lists in its COM map which of these interfaces it answers.
#pragma once

#include <windows.h>
#include <docobj.h>
#include <ocidl.h>
#include <oleidl.h>

#include "windows/common/comptr.h"

namespace thkq::win {

// The base stays abstract: the IUnknown methods are left to the wrappers ComObject and
// ContainedObject. IUnknown is reached through each of the bases, so a direct cast to it is
// ambiguous and a path must be named, as CastTo does with Via. One override serves all bases that
// declare the same signature: GetWindow answers for both in-place interfaces, and GetClassID for
// both persistence interfaces.
class ControlBase : public IOleObject,
                    public IOleControl,
                    public IViewObjectEx,
                    public IOleInPlaceObjectWindowless,
                    public IOleInPlaceActiveObject,
                    public IObjectWithSite,
                    public IPersistStreamInit,
                    public IPersistStorage,
                    public ISpecifyPropertyPages,
                    public IQuickActivate,
                    public IDataObject,
                    public IProvideClassInfo2 {
 public:
  // Only a reference to clsid is kept, so the argument must outlive the control; a temporary would
  // not do.
  explicit ControlBase(const CLSID &clsid) : clsid_(clsid) {}
  // A copy would share the sites and sinks of an object that has its own identity and reference
  // count.
  ControlBase(const ControlBase &) = delete;
  ControlBase &operator=(const ControlBase &) = delete;

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite *site) override;
  // The caller gets a reference of its own to release, unlike client_site(), which only lends the
  // pointer.
  STDMETHODIMP GetClientSite(IOleClientSite **site) override;
  STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  // The save option is ignored, as there is nothing to save. The client site stays held until
  // SetClientSite replaces it or the control goes.
  STDMETHODIMP Close(DWORD) override { return S_OK; }
  STDMETHODIMP SetMoniker(DWORD, IMoniker *) override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker **) override { return E_NOTIMPL; }
  STDMETHODIMP InitFromData(IDataObject *, BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetClipboardData(DWORD, IDataObject **) override { return E_NOTIMPL; }
  STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite *, LONG, HWND, LPCRECT) override;
  STDMETHODIMP EnumVerbs(IEnumOLEVERB **verbs) override;
  STDMETHODIMP Update() override { return S_OK; }
  // S_OK means up to date here, so a container has no need to call Update.
  STDMETHODIMP IsUpToDate() override { return S_OK; }
  STDMETHODIMP GetUserClassID(CLSID *clsid) override;
  STDMETHODIMP GetUserType(DWORD form, LPOLESTR *type) override;
  STDMETHODIMP SetExtent(DWORD aspect, SIZEL *size) override;
  STDMETHODIMP GetExtent(DWORD aspect, SIZEL *size) override;
  STDMETHODIMP Advise(IAdviseSink *sink, DWORD *cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumAdvise(IEnumSTATDATA **advises) override;
  STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD *status) override;
  STDMETHODIMP SetColorScheme(LOGPALETTE *) override { return E_NOTIMPL; }

  // IOleControl
  STDMETHODIMP GetControlInfo(CONTROLINFO *) override { return E_NOTIMPL; }
  STDMETHODIMP OnMnemonic(MSG *) override { return E_NOTIMPL; }
  // No ambient property is cached in this class, so a change leaves nothing to refresh.
  STDMETHODIMP OnAmbientPropertyChange(DISPID) override { return S_OK; }
  STDMETHODIMP FreezeEvents(BOOL) override { return S_OK; }

  // IViewObject, IViewObject2, IViewObjectEx: nothing is drawn.
  STDMETHODIMP Draw(DWORD, LONG, void *, DVTARGETDEVICE *, HDC, HDC, LPCRECTL, LPCRECTL,
                    BOOL(STDMETHODCALLTYPE *)(ULONG_PTR), ULONG_PTR) override {
    // Success without touching the device context leaves whatever the container painted there.
    return S_OK;
  }
  STDMETHODIMP GetColorSet(DWORD, LONG, void *, DVTARGETDEVICE *, HDC, LOGPALETTE **) override { return E_NOTIMPL; }
  STDMETHODIMP Freeze(DWORD, LONG, void *, DWORD *) override { return E_NOTIMPL; }
  STDMETHODIMP Unfreeze(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink *sink) override;
  STDMETHODIMP GetAdvise(DWORD *aspects, DWORD *flags, IAdviseSink **sink) override;
  STDMETHODIMP GetExtent(DWORD aspect, LONG, DVTARGETDEVICE *, LPSIZEL size) override;
  STDMETHODIMP GetRect(DWORD, LPRECTL) override { return E_NOTIMPL; }
  STDMETHODIMP GetViewStatus(DWORD *status) override;
  STDMETHODIMP QueryHitPoint(DWORD, LPCRECT, POINT, LONG, DWORD *result) override;
  STDMETHODIMP QueryHitRect(DWORD, LPCRECT, LPCRECT, LONG, DWORD *result) override;
  STDMETHODIMP GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE *, HDC, DVEXTENTINFO *, LPSIZEL) override {
    return E_NOTIMPL;
  }

  // IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless,
  // IOleInPlaceActiveObject: windowless, never UI-active.
  STDMETHODIMP GetWindow(HWND *window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // DoVerb accepts the activation verbs without changing any state, so there is nothing to undo
  // here or in UIDeactivate.
  STDMETHODIMP InPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP UIDeactivate() override { return S_OK; }
  STDMETHODIMP SetObjectRects(LPCRECT, LPCRECT) override { return S_OK; }
  STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }
  // S_FALSE says the message was not handled, which leaves it to the container's default
  // processing; the LRESULT is not written.
  STDMETHODIMP OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT *) override { return S_FALSE; }
  STDMETHODIMP GetDropTarget(IDropTarget **) override { return E_NOTIMPL; }
  // S_FALSE means the keystroke was not used, so the container goes on handling it.
  STDMETHODIMP TranslateAccelerator(LPMSG) override { return S_FALSE; }
  STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow *, BOOL) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }

  // IObjectWithSite
  STDMETHODIMP SetSite(IUnknown *site) override;
  STDMETHODIMP GetSite(REFIID iid, void **site) override;

  // IPersist, IPersistStreamInit, IPersistStorage: nothing to keep.
  STDMETHODIMP GetClassID(CLSID *clsid) override;
  // S_FALSE means unchanged since the last save, so a container can skip saving. The one override
  // answers for streams and storages alike.
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  // The stream is not read and its position does not move. This matches Save, which writes
  // nothing, and GetSizeMax, which reports 0 bytes; if one of them changes, the others must
  // follow, or loading would get out of step with what was saved.
  STDMETHODIMP Load(LPSTREAM) override { return S_OK; }
  STDMETHODIMP Save(LPSTREAM, BOOL) override { return S_OK; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER *size) override;
  STDMETHODIMP InitNew() override { return S_OK; }
  STDMETHODIMP InitNew(IStorage *) override { return S_OK; }
  STDMETHODIMP Load(IStorage *) override { return S_OK; }
  STDMETHODIMP Save(IStorage *, BOOL) override { return S_OK; }
  STDMETHODIMP SaveCompleted(IStorage *) override { return S_OK; }
  // InitNew, Load and Save do not keep the IStorage pointer, so there is none to release here.
  STDMETHODIMP HandsOffStorage() override { return S_OK; }

  // ISpecifyPropertyPages: none.
  STDMETHODIMP GetPages(CAUUID *pages) override;

  // IQuickActivate
  STDMETHODIMP QuickActivate(QACONTAINER *container, QACONTROL *control) override;
  // The size is shared with IOleObject: one set here as 5080 by 2540 is also what both GetExtent
  // overloads return.
  STDMETHODIMP SetContentExtent(LPSIZEL size) override { return SetExtent(DVASPECT_CONTENT, size); }
  STDMETHODIMP GetContentExtent(LPSIZEL size) override { return GetExtent(DVASPECT_CONTENT, size); }

  // IDataObject: no data formats.
  STDMETHODIMP GetData(FORMATETC *, STGMEDIUM *) override { return DV_E_FORMATETC; }
  STDMETHODIMP GetDataHere(FORMATETC *, STGMEDIUM *) override { return DV_E_FORMATETC; }
  // This has to agree with GetData: accepting a format here would promise data that GetData
  // refuses.
  STDMETHODIMP QueryGetData(FORMATETC *) override { return DV_E_FORMATETC; }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC *, FORMATETC *) override { return E_NOTIMPL; }
  STDMETHODIMP SetData(FORMATETC *, STGMEDIUM *, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC **) override { return E_NOTIMPL; }
  // Only data-change notifications are refused; IOleObject::Advise and the view's SetAdvise do
  // keep their sinks.
  STDMETHODIMP DAdvise(FORMATETC *, DWORD, IAdviseSink *, DWORD *) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA **) override { return OLE_E_ADVISENOTSUPPORTED; }

  // IProvideClassInfo, IProvideClassInfo2: the coclass of the type library;
  // the control fires no events.
  STDMETHODIMP GetClassInfo(ITypeInfo **info) override;
  STDMETHODIMP GetGUID(DWORD kind, GUID *guid) override;

 protected:
  // The site the container handed over through IOleObject::SetClientSite
  // (null before that); borrowed.
  IOleClientSite *client_site() const { return client_site_.get(); }

 private:
  const CLSID &clsid_;
  // This counted reference can form a cycle with a container that also holds the control; calling
  // SetClientSite with null breaks it.
  ComPtr<IOleClientSite> client_site_;
  // Independent of client_site_: SetSite fills it, and setting one leaves the other alone. It is
  // held as plain IUnknown, so GetSite queries it for the interface wanted.
  ComPtr<IUnknown> object_site_;
  // Null until the first successful Advise, so other uses must test it first.
  ComPtr<IOleAdviseHolder> advise_holder_;
  // The sink belongs with the two fields below it: SetAdvise replaces the three together and
  // GetAdvise reports them.
  ComPtr<IAdviseSink> view_sink_;
  DWORD view_aspects_ = 0;
  DWORD view_flags_ = 0;
  // One unit is 0.01 mm, so 2540 units are 25.4 mm, or 96 pixels at 96 dpi. Only the
  // DVASPECT_CONTENT aspect reads or sets it.
  SIZEL extent_ = {2540, 2540};  // 1 inch in HIMETRIC, until the container sets it
};

}  // namespace thkq::win
