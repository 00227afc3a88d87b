// Key lookup shared by the HSM signing files: any class and key type by the
// name's DER (lunahw.h has the lookups the other layers use).
#pragma once

#include "hsm/lunahw.h"

// First object of the class and key type whose CKA_SUBJECT is the name's
// DER; 283 null device, 298 none.
CK_RV FindKeyBySubject(CK_OBJECT_HANDLE *handle, NameObject name, unsigned char *device,
                       CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType);
