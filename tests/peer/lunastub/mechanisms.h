// Mechanisms the HSM layer uses that SoftHSM2 lacks, made here over
// SoftHSM2 objects and libcrypto (see README.md).
#pragma once

#include "hsm/cryptoki.h"

namespace lunastub {

// CKM_ECDSA_SHA1: C_SignInit / C_VerifyInit go to SoftHSM2 as CKM_ECDSA,
// and the session's C_Sign / C_Verify data is replaced by its SHA-1 digest.
void SwitchHashedInit(const char *call, CK_SESSION_HANDLE session, CK_MECHANISM_PTR &mech);
void HashData(const char *call, CK_SESSION_HANDLE session, CK_BYTE_PTR &data, CK_ULONG &len);

// CKM_DES3_CBC and CKM_DES3_CBC_PAD wrapping of private keys (PKCS#8).
// false when the mechanism is another (the call then goes to SoftHSM2).
bool WrapDes3(CK_FUNCTION_LIST *fl, CK_RV *rv, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech,
              CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key, CK_BYTE_PTR out,
              CK_ULONG_PTR outLen);
bool UnwrapDes3(CK_FUNCTION_LIST *fl, CK_RV *rv, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech,
                CK_OBJECT_HANDLE unwrapping, CK_BYTE_PTR in, CK_ULONG inLen, CK_ATTRIBUTE_PTR tmpl,
                CK_ULONG count, CK_OBJECT_HANDLE_PTR key);

}  // namespace lunastub
