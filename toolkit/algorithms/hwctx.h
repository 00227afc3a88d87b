// The hardware-signing block: callbacks through which the toolkit reaches a
// private key held in an HSM, filled by the HSM layer and owned by the API.
// The toolkit only reads it; a null block means software keys.
#pragma once

#include "common/ttypes.h"
#include "toolkit/objects/memobj.h"

// Raw RSA private-key operation: for an L-byte modulus *out receives a new
// T_malloc block of L+1 bytes, byte 0 zero and the result right-aligned.
// subjectName is the DER of the name the key is found by; the last argument
// is not read (the toolkit passes 32).
typedef int (*HW_RSA_BLOCK_FUNC)(POINTER device, ITEM subjectName, ITEM *out, ITEM in, int unused);
// DSA signature of a digest: *out receives a new T_malloc block of 40 bytes,
// r then s.
typedef int (*HW_DSA_SIGN_FUNC)(ITEM *out, ITEM *digest, MemoryObject keyName, POINTER device);

enum { HW_KEY_RSA = 0, HW_KEY_DSA = 1 };

typedef struct HW_CTX {
  HW_RSA_BLOCK_FUNC rsaBlock;
  HW_DSA_SIGN_FUNC dsaSign;
  POINTER device;       // the HSM session record, opaque here
  UINT4 keyNamingFlag;  // 0: last directoryName of the subjectAltName, else the subject
  UINT4 keyAlgorithm;   // HW_KEY_RSA or HW_KEY_DSA
  UINT4 reserved;
} HW_CTX;
