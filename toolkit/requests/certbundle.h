// The certificates a PKCS#7 signedData carries (a certificates-only bundle
// above all), read straight from a stream without any check of them.
#pragma once

#include "common/ioctx.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/x509/cert.h"

// Adds a copy of every certificate of the signedData ContentInfo read from
// the stream to the list, in the order the message holds them. 339 for a
// ContentInfo of another type; the stream decoder's codes (266 malformed,
// 286 cut short, 288 the stream failed) and the list's as they come. On
// failure the list may hold the certificates read before it.
int ReadBundleCerts(CertListObject list, IO_CTX *in, ERROR_CTX *errorCtx);
