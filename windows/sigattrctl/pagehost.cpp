#include "pagehost.h"

#include <mshtml.h>
#include <oleauto.h>

#include <vector>

#include "windows/common/comptr.h"

using thkq::win::ComPtr;

namespace {

const wchar_t kAllowListKey[] = L"SOFTWARE\\SigAttrCtl";
const wchar_t kAllowListValue[] = L"AllowedHosts";

// False without a client site or when its container is not an HTML document.
bool PageHostName(IOleClientSite *site, std::wstring *host) {
  host->clear();
  if (!site) return false;
  ComPtr<IOleContainer> container;
  if (FAILED(site->GetContainer(container.Out())) || !container) return false;
  ComPtr<IHTMLDocument2> document;
  if (FAILED(container->QueryInterface(IID_IHTMLDocument2, document.OutVoid())) || !document) return false;
  ComPtr<IHTMLLocation> location;
  if (FAILED(document->get_location(location.Out())) || !location) return false;
  BSTR name = nullptr;
  if (FAILED(location->get_hostname(&name))) return false;
  if (name) host->assign(name, SysStringLen(name));
  SysFreeString(name);
  return true;
}

// The list's strings, read from the 64-bit view of the registry whatever
// the DLL's own bitness: a 32-bit control on 64-bit Windows would otherwise
// read WOW6432Node, which the installer's `reg add` does not write. (On
// 32-bit Windows the flag is ignored: there is one view.)
bool ReadAllowList(std::vector<wchar_t> *list) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAllowListKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  DWORD size = 0;
  LSTATUS status = RegGetValueW(key, nullptr, kAllowListValue, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    // RegGetValue terminates what it reads; two more characters cover a
    // value written without its final NULs.
    list->assign(size / sizeof(wchar_t) + 2, L'\0');
    size = static_cast<DWORD>(list->size() * sizeof(wchar_t));
    status = RegGetValueW(key, nullptr, kAllowListValue, RRF_RT_REG_MULTI_SZ, nullptr, list->data(), &size);
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// True for a non-empty host on the list.
bool HostAllowedToSign(const std::wstring &host) {
  std::vector<wchar_t> list;
  if (host.empty() || !ReadAllowList(&list)) return false;
  for (const wchar_t *entry = list.data(); *entry; entry += lstrlenW(entry) + 1) {
    if (CompareStringOrdinal(entry, -1, host.c_str(), static_cast<int>(host.size()), TRUE) == CSTR_EQUAL) return true;
  }
  return false;
}

}  // namespace

HRESULT SigningPageHost(IOleClientSite *site, std::wstring *host) {
  if (!PageHostName(site, host) || !HostAllowedToSign(*host)) return E_ACCESSDENIED;
  return S_OK;
}
