// The client site a browser hands a control: its container is the page's
// HTML document, whose location gives the host name. Only what the control
// uses answers; the rest of the document says E_NOTIMPL.
#pragma once

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

// An IOleClientSite with one reference for the caller. With host NULL the
// container is not an HTML document.
void *CreateFakeClientSite(const wchar_t *host);

#ifdef __cplusplus
}
#endif
