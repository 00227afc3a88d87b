/*
 * Builds in plain C a COM object that plays the browser's side for a control: from the client site
 * a caller gets the container, queries it for the HTML document, asks that for the location and
 * reads the host name. The four interfaces are members of one allocation, and their methods work
 * back from the interface pointer to the page. They share one reference count, so a reference to
 * one part keeps the whole page alive. The method tables are static, shared by the pages, and have
 * to be filled before a page is handed out.
 */
#include "fakesite.h"

#define COBJMACROS
#include <windows.h>
#include <mshtml.h>
#include <ole2.h>
#include <string.h>

// One object behind all four interfaces, with one reference count.
typedef struct FakePage {
  IOleClientSite site;
  IOleContainer container;
  IHTMLDocument2 document;
  IHTMLLocation location;
  LONG refs;
  BSTR host;  // null: the container is no HTML document
} FakePage;

// Steps back from an embedded interface to the page around it. On x64 an interface is one 8-byte
// table pointer, so the container lies at offset 8 and its address less 8 is the page.
#define PAGE_OF(ptr, member) ((FakePage *)((char *)(ptr)-offsetof(FakePage, member)))

// Leaves the caller's out parameters untouched.
static HRESULT STDMETHODCALLTYPE NotImplemented(void) { return E_NOTIMPL; }

// Every slot answers E_NOTIMPL until set (the x64 convention lets one stub
// stand for any argument list).
static void FillNotImplemented(void *table, size_t size) {
  HRESULT(STDMETHODCALLTYPE * stub)(void) = NotImplemented;
  // Fills one pointer-sized slot at a time; a nine-method table such as IOleClientSite's is 72
  // bytes on x64 and takes nine rounds.
  for (size_t offset = 0; offset + sizeof stub <= size; offset += sizeof stub) {
    memcpy((char *)table + offset, &stub, sizeof stub);
  }
}

static ULONG PageAddRef(FakePage *page) { return (ULONG)InterlockedIncrement(&page->refs); }

// The count is kept in a local because the page may be gone by the time it is returned.
static ULONG PageRelease(FakePage *page) {
  LONG left = InterlockedDecrement(&page->refs);
  if (left == 0) {
    SysFreeString(page->host);
    HeapFree(GetProcessHeap(), 0, page);
  }
  return (ULONG)left;
}

// Serves the queries of all four interfaces. IUnknown yields the site pointer whichever part was
// asked, as COM's identity rule demands. Base interfaces share the pointer of the interface
// derived from them, and the document is refused when there is no host.
static HRESULT PageQueryInterface(FakePage *page, REFIID iid, void **out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IOleClientSite))
    *out = &page->site;
  else if (IsEqualIID(iid, &IID_IOleContainer) || IsEqualIID(iid, &IID_IParseDisplayName))
    *out = &page->container;
  else if (page->host && (IsEqualIID(iid, &IID_IHTMLDocument2) || IsEqualIID(iid, &IID_IHTMLDocument) ||
                          IsEqualIID(iid, &IID_IDispatch)))
    *out = &page->document;
  if (!*out) return E_NOINTERFACE;
  PageAddRef(page);
  return S_OK;
}

// Defines the three IUnknown methods for one interface, since each needs its own This type and
// offset.
#define FORWARD_IUNKNOWN(prefix, type, member)                                                            \
  static HRESULT STDMETHODCALLTYPE prefix##QueryInterface(type *This, REFIID iid, void **out) {           \
    return PageQueryInterface(PAGE_OF(This, member), iid, out);                                           \
  }                                                                                                       \
  static ULONG STDMETHODCALLTYPE prefix##AddRef(type *This) { return PageAddRef(PAGE_OF(This, member)); } \
  static ULONG STDMETHODCALLTYPE prefix##Release(type *This) { return PageRelease(PAGE_OF(This, member)); }

FORWARD_IUNKNOWN(Site, IOleClientSite, site)
FORWARD_IUNKNOWN(Container, IOleContainer, container)
FORWARD_IUNKNOWN(Document, IHTMLDocument2, document)
FORWARD_IUNKNOWN(Location, IHTMLLocation, location)

// One part of the page with a reference for the caller.
static HRESULT HandOutPart(FakePage *page, void *part, void **out) {
  *out = part;
  PageAddRef(page);
  return S_OK;
}

// Succeeds without a host too; such a page is told apart when the container is queried for the
// document.
static HRESULT STDMETHODCALLTYPE SiteGetContainer(IOleClientSite *This, IOleContainer **container) {
  FakePage *page = PAGE_OF(This, site);
  return HandOutPart(page, &page->container, (void **)container);
}

static HRESULT STDMETHODCALLTYPE DocumentGetLocation(IHTMLDocument2 *This, IHTMLLocation **location) {
  FakePage *page = PAGE_OF(This, document);
  return HandOutPart(page, &page->location, (void **)location);
}

// The caller gets its own copy to free with SysFreeString, so it may outlive the page.
static HRESULT STDMETHODCALLTYPE LocationGetHostname(IHTMLLocation *This, BSTR *host) {
  FakePage *page = PAGE_OF(This, location);
  *host = SysAllocStringLen(page->host, SysStringLen(page->host));
  return *host ? S_OK : E_OUTOFMEMORY;
}

static IOleClientSiteVtbl site_vtbl;
static IOleContainerVtbl container_vtbl;
static IHTMLDocument2Vtbl document_vtbl;
static IHTMLLocationVtbl location_vtbl;

// Each table is filled with the stub first and the real methods set after it; the other way round
// the stub would overwrite them.
static void InitTables(void) {
  FillNotImplemented(&site_vtbl, sizeof site_vtbl);
  site_vtbl.QueryInterface = SiteQueryInterface;
  site_vtbl.AddRef = SiteAddRef;
  site_vtbl.Release = SiteRelease;
  site_vtbl.GetContainer = SiteGetContainer;
  FillNotImplemented(&container_vtbl, sizeof container_vtbl);
  container_vtbl.QueryInterface = ContainerQueryInterface;
  container_vtbl.AddRef = ContainerAddRef;
  container_vtbl.Release = ContainerRelease;
  FillNotImplemented(&document_vtbl, sizeof document_vtbl);
  document_vtbl.QueryInterface = DocumentQueryInterface;
  document_vtbl.AddRef = DocumentAddRef;
  document_vtbl.Release = DocumentRelease;
  document_vtbl.get_location = DocumentGetLocation;
  FillNotImplemented(&location_vtbl, sizeof location_vtbl);
  location_vtbl.QueryInterface = LocationQueryInterface;
  location_vtbl.AddRef = LocationAddRef;
  location_vtbl.Release = LocationRelease;
  location_vtbl.get_hostname = LocationGetHostname;
}

void *CreateFakeClientSite(const wchar_t *host) {
  static LONG initialised = 0;
  if (InterlockedExchange(&initialised, 1) == 0) InitTables();
  FakePage *page = (FakePage *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *page);
  if (!page) return NULL;
  page->site.lpVtbl = &site_vtbl;
  page->container.lpVtbl = &container_vtbl;
  page->document.lpVtbl = &document_vtbl;
  page->location.lpVtbl = &location_vtbl;
  // This is the caller's reference, so its last Release frees the page.
  page->refs = 1;
  // The page owns this copy. If it cannot be allocated, host stays null and the page behaves as
  // one without an HTML document.
  page->host = host ? SysAllocString(host) : NULL;
  return &page->site;
}
