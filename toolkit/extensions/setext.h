// Certificate extensions of SET 1.0 (arc 2.23.42.7): hashed root key,
// certificate type, card-certificate-required, tunneling and the
// SET-extensions list; the deep copy of an ITEM into a memory object.
#pragma once

#include "toolkit/extensions/certtype.h"
#include "toolkit/extensions/stdext.h"

enum { TK_HASHED_ROOT_KEY_NOT_SUPPORTED = 331 };

// Items of a decoded record point into the extension object.
typedef struct HASHED_ROOT_KEY {
  UINT4 version;
  UINT4 present;                    // set by decoding; required for encoding
  TYPE_IDENTIFIER digestAlgorithm;  // {OID contents, parameters encoding}
  ITEM contentType;                 // OID contents
  ITEM digest;
} HASHED_ROOT_KEY;

typedef struct SUPPORTED_HASHED_ROOT_KEY {
  UINT4 version;
  const unsigned char *digestOID;
  unsigned int digestOIDLen;
  const unsigned char *parameters;
  unsigned int parametersLen;
  const unsigned char *contentType;
  unsigned int contentTypeLen;
} SUPPORTED_HASHED_ROOT_KEY;
extern const SUPPORTED_HASHED_ROOT_KEY SUPPORTED_HASHED_ROOT_KEY_TABLE[];  // ends with a zero row

// The OID list array of a decoded record is allocated (FreeTunneling).
typedef struct TUNNELING {
  UINT2 tunneling;  // default true
  ITEM_LIST algorithms;
} TUNNELING;

extern const ASN_TEMPLATE HASHED_ROOT_KEY_TEMPLATE[];
extern const ASN_TEMPLATE CERTIFICATE_TYPE_TEMPLATE[];
extern const ASN_TEMPLATE TUNNELING_TEMPLATE[];
extern const ASN_TEMPLATE SET_EXTENSIONS_TEMPLATE[];

// 321 not marked present; 331 no supported row matches.
int ValidateHashedRootKey(const HASHED_ROOT_KEY *key);
int SetHashedRootKeyExtension(ExtensionObject ext, const HASHED_ROOT_KEY *key, UINT4 critical,
                              const EXTENSION_CHECK *check);
int GetHashedRootKeyExtension(HASHED_ROOT_KEY *key, UINT4 *critical, ExtensionObject ext,
                              const EXTENSION_CHECK *check);

int SetCertificateTypeExtension(ExtensionObject ext, const CERTIFICATE_TYPE_FLAGS *flags,
                                UINT4 critical, const EXTENSION_CHECK *check);
int GetCertificateTypeExtension(CERTIFICATE_TYPE_FLAGS *flags, UINT4 *critical,
                                ExtensionObject ext, const EXTENSION_CHECK *check);

// BOOLEAN FF or 00; decoding gives 255 or 0 and refuses any other byte (266).
int SetCardCertRequiredExtension(ExtensionObject ext, UINT2 flag, UINT4 critical,
                                 const EXTENSION_CHECK *check);
int GetCardCertRequiredExtension(UINT2 *flag, UINT4 *critical, ExtensionObject ext,
                                 const EXTENSION_CHECK *check);

int SetTunnelingExtension(ExtensionObject ext, const TUNNELING *tunneling, UINT4 critical,
                          const EXTENSION_CHECK *check);
int GetTunnelingExtension(TUNNELING *tunneling, UINT4 *critical, ExtensionObject ext,
                          const EXTENSION_CHECK *check);
void FreeTunneling(TUNNELING *tunneling);

int SetSETExtensionsSyntaxExtension(ExtensionObject ext, const ITEM_LIST *oids, UINT4 critical,
                                    const EXTENSION_CHECK *check);
int GetSETExtensionsSyntaxExtension(ITEM_LIST *oids, UINT4 *critical, ExtensionObject ext,
                                    const EXTENSION_CHECK *check);
void FreeSETExtensionsSyntax(ITEM_LIST *oids);

// CopyITEM, then the copy is adopted by the owner object; an empty input
// gives an empty output.
int MemoryObjectCopyITEMAlloc(MemoryObject owner, ITEM *out, const ITEM *in);
