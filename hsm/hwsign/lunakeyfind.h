// Key lookup shared by the HSM signing files: any class and key type by the
// name's DER (lunahw.h has the lookups the other layers use).
#pragma once

#include "hsm/hwsign/lunahw.h"

// Every object matching the template (C_FindObjectsInit, then
// FindAllObjectsAlloc). *handles: a new T_malloc array, null when none.
CK_RV FindObjectsAlloc(CK_OBJECT_HANDLE **handles, CK_ULONG *count, CK_ATTRIBUTE *tmpl,
                       CK_ULONG tmplCount, unsigned char *device);
// The first object matching the template; 283 null device, 298 none. A
// null handle out only asks whether there is one.
CK_RV FindFirstObject(CK_OBJECT_HANDLE *handle, CK_ATTRIBUTE *tmpl, CK_ULONG count,
                      unsigned char *device);
// First object of the class and key type whose CKA_SUBJECT is the name's
// DER; 283 null device, 298 none.
CK_RV FindKeyBySubject(CK_OBJECT_HANDLE *handle, NameObject name, unsigned char *device,
                       CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType);
