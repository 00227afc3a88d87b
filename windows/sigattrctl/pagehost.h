// Which page the control serves, and whether it may sign for it. The control
// signs with the user's own key, so only pages whose host the installation
// put on its allow-list get a signature:
//   HKEY_LOCAL_MACHINE\SOFTWARE\SigAttrCtl, value AllowedHosts (REG_MULTI_SZ),
//   one host name a string, compared without regard to ASCII case,
//   read from the 64-bit registry view by the 32-bit and the 64-bit DLL.
// An absent or empty list allows no page.
#pragma once

#include <windows.h>
#include <oleidl.h>

#include <string>

// The host name of the hosting page when the page may have signatures: the
// client site's container, as an HTML document, gives its location's host
// name, which must be on the list. E_ACCESSDENIED without a client site, when
// the container is not an HTML document, or for a host not on the list.
HRESULT SigningPageHost(IOleClientSite *site, std::wstring *host);
