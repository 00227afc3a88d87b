// The token bridge: binds the HSM's PKCS#11 library at run time and offers
// its C_ calls and the vendor's CA_ extensions with the device selector as
// an extra last argument. Results are the library's CK_RV, passed up
// unchanged; while nothing is bound every call answers
// CKR_FUNCTION_NOT_SUPPORTED (0x54), and so does an entry point the
// library lacks.
#pragma once

#include <p11-kit/pkcs11.h>

// PKCS #11's parameters of the PBE key generation mechanisms, which the
// standard header leaves out.
typedef struct CK_PBE_PARAMS {
  // The library reads this struct directly through a mechanism's parameter pointer, so the order
  // and width of the fields are a binary contract. On 64-bit Linux each of the six takes 8 bytes,
  // 48 in all; adding or moving one would shift everything the library reads after it.
  CK_BYTE_PTR pInitVector;  // receives the derived IV (8 bytes)
  // Counted by the length that follows, not ended by a zero, so no terminator has to be present or
  // included.
  CK_UTF8CHAR_PTR pPassword;
  // Bytes, not characters: an accented letter such as é takes two bytes in UTF-8 and counts as 2.
  CK_ULONG ulPasswordLen;
  // An input, unlike pInitVector, and the caller's buffer: it has to stay valid until the key
  // generation call returns.
  CK_BYTE_PTR pSalt;
  // Bytes at pSalt. Deriving the same key again needs the same salt at the same length.
  CK_ULONG ulSaltLen;
  // Rounds of the derivation. It has to be repeated exactly to get the same key: 1000 and 1001
  // rounds give unrelated results.
  CK_ULONG ulIteration;
} CK_PBE_PARAMS;

// The vendor's M-of-N records: one generation record per share holder,
// and the slot's M-of-N state.
typedef struct CA_MOFN_GENERATION {
  // CA_GenerateMofN, CA_GenerateCloneableMofN and CA_ModifyMofN take an array of these records
  // with its length n. The library steps through it by the struct's size, 24 bytes on 64-bit
  // Linux, so the layout has to match the library's own.
  CK_ULONG weight;
  // A plain pointer without ownership: copying a record copies the address only, and the struct
  // frees nothing.
  CK_BYTE_PTR vector;
  // Belongs to vector. Change the two together, as nothing in the struct ties one to the other.
  CK_ULONG vectorLen;
} CA_MOFN_GENERATION;

// An output record: the caller supplies it, and CA_GetMofNStatus passes its address on to the
// library, which fills it. Five CK_ULONG fields make 40 bytes on 64-bit Linux; a shorter struct
// would be written past its end, and a reordered one misread. Use the contents only after CKR_OK.
typedef struct CA_M_OF_N_STATUS {
  CK_ULONG id;
  // The threshold of the scheme: m of the n shares are enough, so with m = 2 and n = 3 one share
  // may be missing.
  CK_ULONG m;
  // Here n follows m directly, whereas the generating calls take m, then the records, then n.
  CK_ULONG n;
  CK_ULONG secretSize;
  CK_ULONG flags;
} CA_M_OF_N_STATUS;

// Which token library a call is meant for; 0 is the HSM. One library is
// bound per process, and it serves every selector.
typedef unsigned int CryptoDevice;

// Reads Chrystoki.conf in $ChrystokiConfigurationPath (else /etc/) and
// loads the library named by LibUNIX of section Chrystoki2 (else
// /usr/lib/libcrystoki2.so). 1 when the library is bound, else 0.
// Connections are counted: a second connect shares the library already
// bound, and only the last disconnect unloads it, so one user cannot pull
// the library from under another.
int CrystokiConnect(void);
// Gives back one successful CrystokiConnect. With two users connected, the first call only lowers
// the count from 2 to 1; the second clears every entry point and then unloads the library. A call
// at count zero does nothing. A connect that returned 0 added nothing to the count, so pair this
// only with one that returned 1. The forwarded calls do not take the lock that guards the count,
// so a user has to finish its own calls before it disconnects.
void CrystokiDisconnect(void);

// Strips the parentheses from a parameter list. A row keeps its list in parentheses because the
// commas inside would otherwise split it into separate macro arguments; to append one more
// parameter, the list has to be opened again. For C_Logout, THKQ_UNPAREN (CK_SESSION_HANDLE
// session) becomes CK_SESSION_HANDLE session, and the device can follow after a comma. A row
// therefore needs at least one parameter, or the result would begin with a comma.
#define THKQ_UNPAREN(...) __VA_ARGS__

// Every bound entry point: name, library-side parameters, argument names.
// The standard calls first, then the vendor's.
#define THKQ_CRYPTOKI_CALLS(X) THKQ_CRYPTOKI_C_CALLS(X) THKQ_CRYPTOKI_CA_CALLS(X)

// Each row is the single source for one entry point: cryptoki.cpp expands it into an atomic slot,
// a dlsym lookup, a reset to null and a forwarding function, and this header into a declaration.
// The name must therefore be the exact exported symbol. The parameter list becomes the function
// pointer type the symbol is cast to, so the compiler cannot notice a mismatch with the library.
// The third column must repeat the parameter names in the same order, as it is pasted in as the
// call's arguments.
#define THKQ_CRYPTOKI_C_CALLS(X)                                                          \
  /* the signing road */                                                                 \
  X(C_Initialize, (CK_VOID_PTR pInitArgs), (pInitArgs))                                  \
  X(C_Finalize, (CK_VOID_PTR pReserved), (pReserved))                                    \
  X(C_GetTokenInfo, (CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info), (slot, info))             \
  X(C_OpenSession,                                                                       \
    (CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,                 \
     CK_SESSION_HANDLE_PTR session),                                                     \
    (slot, flags, app, notify, session))                                                 \
  X(C_CloseSession, (CK_SESSION_HANDLE session), (session))                              \
  X(C_CloseAllSessions, (CK_SLOT_ID slot), (slot))                                       \
  X(C_Login,                                                                             \
    (CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen), \
    (session, user, pin, pinLen))                                                        \
  X(C_Logout, (CK_SESSION_HANDLE session), (session))                                    \
  X(C_FindObjectsInit,                                                                   \
    (CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count),                  \
    (session, tmpl, count))                                                              \
  X(C_FindObjects,                                                                       \
    (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,              \
     CK_ULONG_PTR found),                                                                \
    (session, objects, max, found))                                                      \
  X(C_FindObjectsFinal, (CK_SESSION_HANDLE session), (session))                          \
  X(C_GetAttributeValue,                                                                 \
    (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,          \
     CK_ULONG count),                                                                    \
    (session, object, tmpl, count))                                                      \
  X(C_SignInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key), \
    (session, mech, key))                                                                \
  X(C_Sign,                                                                              \
    (CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR sig,     \
     CK_ULONG_PTR sigLen),                                                               \
    (session, data, dataLen, sig, sigLen))                                               \
  X(C_DecryptInit,                                                                       \
    (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key),            \
    (session, mech, key))                                                                \
  X(C_Decrypt,                                                                           \
    (CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,         \
     CK_ULONG_PTR outLen),                                                               \
    (session, in, inLen, out, outLen))                                                   \
  /* token administration */                                                             \
  X(C_GetSlotList, (CK_BBOOL present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count),         \
    (present, slots, count))                                                             \
  X(C_InitToken,                                                                         \
    (CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen, CK_UTF8CHAR_PTR label),      \
    (slot, pin, pinLen, label))                                                          \
  X(C_InitPIN, (CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen),        \
    (session, pin, pinLen))                                                              \
  X(C_SetPIN,                                                                            \
    (CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen,                 \
     CK_UTF8CHAR_PTR newPin, CK_ULONG newLen),                                           \
    (session, oldPin, oldLen, newPin, newLen))                                           \
  /* keys and objects */                                                                 \
  X(C_GenerateKeyPair,                                                                   \
    (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech, CK_ATTRIBUTE_PTR pubTmpl,         \
     CK_ULONG pubCount, CK_ATTRIBUTE_PTR privTmpl, CK_ULONG privCount,                   \
     CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv),                               \
    (session, mech, pubTmpl, pubCount, privTmpl, privCount, pub, priv))                  \
  X(C_GenerateKey,                                                                       \
    (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech, CK_ATTRIBUTE_PTR tmpl,            \
     CK_ULONG count, CK_OBJECT_HANDLE_PTR key),                                          \
    (session, mech, tmpl, count, key))                                                   \
  X(C_SetAttributeValue,                                                                 \
    (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,          \
     CK_ULONG count),                                                                    \
    (session, object, tmpl, count))                                                      \
  X(C_CreateObject,                                                                      \
    (CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,                   \
     CK_OBJECT_HANDLE_PTR object),                                                       \
    (session, tmpl, count, object))                                                      \
  X(C_DestroyObject, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object),               \
    (session, object))                                                                   \
  X(C_WrapKey,                                                                           \
    (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE wrapping,        \
     CK_OBJECT_HANDLE key, CK_BYTE_PTR out, CK_ULONG_PTR outLen),                        \
    (session, mech, wrapping, key, out, outLen))                                         \
  X(C_UnwrapKey,                                                                         \
    (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE unwrapping,      \
     CK_BYTE_PTR in, CK_ULONG inLen, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,              \
     CK_OBJECT_HANDLE_PTR key),                                                          \
    (session, mech, unwrapping, in, inLen, tmpl, count, key))                            \
  X(C_EncryptInit,                                                                       \
    (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key),            \
    (session, mech, key))                                                                \
  X(C_Encrypt,                                                                           \
    (CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,         \
     CK_ULONG_PTR outLen),                                                               \
    (session, in, inLen, out, outLen))                                                   \
  X(C_VerifyInit,                                                                        \
    (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key),            \
    (session, mech, key))                                                                \
  X(C_Verify,                                                                            \
    (CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR sig,     \
     CK_ULONG sigLen),                                                                   \
    (session, data, dataLen, sig, sigLen))                                               \
  X(C_DigestInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech), (session, mech))   \
  X(C_Digest,                                                                            \
    (CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,         \
     CK_ULONG_PTR outLen),                                                               \
    (session, in, inLen, out, outLen))                                                   \
  X(C_SeedRandom, (CK_SESSION_HANDLE session, CK_BYTE_PTR seed, CK_ULONG len),           \
    (session, seed, len))                                                                \
  X(C_GenerateRandom, (CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG len),        \
    (session, out, len))

// Same row format as the standard calls. Mind the handle order: CA_ClonePrivateKey takes target
// then source, CA_CloneMofN source then target, and both are plain CK_SESSION_HANDLE values, so a
// swap still compiles. Some calls address a slot and others an open session, again both integers:
// CA_GetExtendedTPV wants the slot, CA_SetExtendedTPV the session. Remarks between the rows have
// to be block comments, since a line comment would swallow the continued rows after it.
#define THKQ_CRYPTOKI_CA_CALLS(X)                                                         \
  /* token, cloning, M-of-N, high availability */                                        \
  X(CA_FactoryReset, (CK_SLOT_ID slot, CK_FLAGS flags), (slot, flags))                   \
  X(CA_SetCloningDomain, (CK_BYTE_PTR domain, CK_ULONG len), (domain, len))              \
  X(CA_ClonePrivateKey,                                                                  \
    (CK_SESSION_HANDLE target, CK_SESSION_HANDLE source, CK_OBJECT_HANDLE key,           \
     CK_OBJECT_HANDLE_PTR newKey),                                                       \
    (target, source, key, newKey))                                                       \
  X(CA_SetMofN, (CK_BBOOL on), (on))                                                     \
  X(CA_GenerateMofN,                                                                     \
    (CK_SESSION_HANDLE session, CK_ULONG m, CA_MOFN_GENERATION *records, CK_ULONG n,             \
     CK_ULONG securePort, CK_VOID_PTR reserved),                                         \
    (session, m, records, n, securePort, reserved))                                      \
  X(CA_GenerateCloneableMofN,                                                            \
    (CK_SESSION_HANDLE session, CK_ULONG m, CA_MOFN_GENERATION *records, CK_ULONG n,             \
     CK_ULONG securePort, CK_VOID_PTR reserved),                                         \
    (session, m, records, n, securePort, reserved))                                      \
  X(CA_ModifyMofN,                                                                       \
    (CK_SESSION_HANDLE session, CK_ULONG m, CA_MOFN_GENERATION *records, CK_ULONG n,             \
     CK_ULONG securePort, CK_VOID_PTR reserved),                                         \
    (session, m, records, n, securePort, reserved))                                      \
  X(CA_ActivateMofN, (CK_SESSION_HANDLE session, CK_VOID_PTR shares, CK_ULONG count),    \
    (session, shares, count))                                                            \
  X(CA_GetMofNStatus, (CK_SLOT_ID slot, CA_M_OF_N_STATUS *status), (slot, status))             \
  X(CA_CloneMofN,                                                                        \
    (CK_SESSION_HANDLE source, CK_SESSION_HANDLE target, CK_VOID_PTR reserved),          \
    (source, target, reserved))                                                          \
  X(CA_HAInit, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key), (session, key))        \
  /* policies */                                                      \
  X(CA_GetFPV, (CK_SLOT_ID slot, CK_ULONG_PTR fpv), (slot, fpv))                         \
  X(CA_GetTPV, (CK_SLOT_ID slot, CK_ULONG_PTR tpv), (slot, tpv))                         \
  X(CA_GetExtendedTPV, (CK_SLOT_ID slot, CK_ULONG_PTR first, CK_ULONG_PTR second),       \
    (slot, first, second))                                                               \
  X(CA_SetExtendedTPV,                                                                   \
    (CK_SESSION_HANDLE session, CK_ULONG first, CK_ULONG second),                        \
    (session, first, second))                                                            \
  X(CA_GetHSMCapabilitySet,                                                              \
    (CK_SLOT_ID slot, CK_ULONG_PTR ids, CK_ULONG idCount, CK_ULONG_PTR values,           \
     CK_ULONG valueCount),                                                               \
    (slot, ids, idCount, values, valueCount))                                            \
  X(CA_GetHSMPolicySetting, (CK_SLOT_ID slot, CK_ULONG policy, CK_ULONG_PTR value),      \
    (slot, policy, value))                                                               \
  X(CA_GetContainerPolicySetting,                                                        \
    (CK_SLOT_ID slot, CK_ULONG container, CK_ULONG policy, CK_ULONG_PTR value),          \
    (slot, container, policy, value))                                                    \
  /* token certificate */                                             \
  X(CA_GenerateTokenKeys, (CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count), \
    (session, tmpl, count))                                                              \
  X(CA_GetTokenCertificateInfo,                                                          \
    (CK_SLOT_ID slot, CK_ULONG number, CK_BYTE_PTR data, CK_ULONG_PTR len),              \
    (slot, number, data, len))                                                           \
  X(CA_SetTokenCertificateSignature,                                                     \
    (CK_SESSION_HANDLE session, CK_ULONG access, CK_ULONG number, CK_ATTRIBUTE_PTR tmpl,  \
     CK_ULONG count, CK_BYTE_PTR sig, CK_ULONG sigLen),                                  \
    (session, access, number, tmpl, count, sig, sigLen))

// The bridge's entry points: the library's parameters, then the device.
#define THKQ_CRYPTOKI_DECLARE(name, params, args) \
  CK_RV name(THKQ_UNPAREN params, CryptoDevice device);
// Turns each row into a prototype: C_Logout becomes CK_RV C_Logout(CK_SESSION_HANDLE session,
// CryptoDevice device). In C++ the extra parameter makes it a different function from PKCS#11's
// own C_Logout, so callers must pass the selector even though the forwarder drops it. The args
// column is not needed for a declaration but has to be accepted, as the table supplies three
// columns per row. The table macros stay defined after this, because cryptoki.cpp expands them
// again.
THKQ_CRYPTOKI_CALLS(THKQ_CRYPTOKI_DECLARE)
#undef THKQ_CRYPTOKI_DECLARE
