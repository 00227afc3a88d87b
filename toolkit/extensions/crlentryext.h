// CRL entry extensions: invalidity date and hold instruction code (RFC 5280).
#pragma once

#include "toolkit/extensions/stdext.h"

// ---- CRL entry extensions ----------------------------------------------------------------------
int SetInvalidityDateExtension(ExtensionObject ext, const GTIME *time, UINT4 critical,
                               const EXTENSION_CHECK *check);
int GetInvalidityDateExtension(GTIME *time, UINT4 *critical, ExtensionObject ext,
                               const EXTENSION_CHECK *check);
// The OID contents (pointing into the extension when decoded).
int SetHoldInstructionCodeExtension(ExtensionObject ext, const ITEM *oid, UINT4 critical,
                                    const EXTENSION_CHECK *check);
int GetHoldInstructionCodeExtension(ITEM *oid, UINT4 *critical, ExtensionObject ext,
                                    const EXTENSION_CHECK *check);
