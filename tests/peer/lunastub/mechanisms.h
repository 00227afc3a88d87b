// Mechanisms the HSM layer uses that SoftHSM2 lacks, made here over
// SoftHSM2 objects and libcrypto (see README.md).
#pragma once

#include "hsm/bridge/cryptoki.h"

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

namespace lunastub {

// CKM_PBE_SHA1_DES3_EDE_CBC key generation: the PKCS #12 key derivation
// (SHA-1; the password as UTF-8, taken as BMPString) by libcrypto, the key
// created in SoftHSM2 with the caller's template and the IV written to
// the parameters. false for another mechanism.
bool GeneratePbeKey(CK_FUNCTION_LIST *fl, CK_RV *rv, CK_SESSION_HANDLE session,
                    CK_MECHANISM_PTR mech, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                    CK_OBJECT_HANDLE_PTR key);

// The vendor's private-key cloning between two SoftHSM2 sessions (usually
// of two tokens): the key leaves the source under a session AES key
// (CKM_AES_KEY_WRAP_PAD) made with one value in both sessions and arrives
// on the target with the source's attributes. The source key must be
// extractable: SoftHSM2 cannot move one that is not.
CK_RV ClonePrivateKey(CK_FUNCTION_LIST *fl, CK_SESSION_HANDLE target, CK_SESSION_HANDLE source,
                      CK_OBJECT_HANDLE key, CK_OBJECT_HANDLE_PTR newKey);

}  // namespace lunastub
