// Extensions of particular issuers: the Microsoft certificate template and
// the encrypted-secret extension.
#pragma once

#include "toolkit/extensions/stdext.h"

// ---- Certificate template (Microsoft) -------------------------------------------------------------
typedef struct CERT_TEMPLATE {
  ITEM templateID;  // OID contents, pointing into the value when decoded
  UINT4 majorVersion;
  UINT4 minorVersion;
  UINT4 minorVersionPresent;
} CERT_TEMPLATE;

extern const ASN_TEMPLATE MSFT_CERT_TEMPLATE[];
int GetCertTemplateDERAlloc(ITEM *der, const CERT_TEMPLATE *tmpl);
int GetCertTemplateStruct(CERT_TEMPLATE *tmpl, const ITEM *der);
int SetCertTemplateExtension(ExtensionObject ext, const CERT_TEMPLATE *tmpl, UINT4 critical,
                             const EXTENSION_CHECK *check);
int GetCertTemplateExtension(CERT_TEMPLATE *tmpl, UINT4 *critical, ExtensionObject ext,
                             const EXTENSION_CHECK *check);

// ---- Encrypted secret ------------------------------------------------------------------------------
typedef struct ENCRYPTED_SECRET {
  UINT4 number;
  ITEM algorithm;       // complete AlgorithmIdentifier encoding, own copy
  ITEM encryptedValue;  // OCTET STRING contents, own copy
} ENCRYPTED_SECRET;

typedef struct TH_ENCRYPTED_SECRET {
  UINT4 version;  // must be 1
  ENCRYPTED_SECRET *secrets;
  unsigned int count;
} TH_ENCRYPTED_SECRET;

int GetEncryptedSecretDERAlloc(ITEM *der, const TH_ENCRYPTED_SECRET *secret);
int GetEncryptedSecretStruct(TH_ENCRYPTED_SECRET *secret, const ITEM *der);
void FreeTHEncryptedSecret(TH_ENCRYPTED_SECRET *secret);
int SetTHEncryptedSecretExtension(ExtensionObject ext, const TH_ENCRYPTED_SECRET *secret,
                                  UINT4 critical, const EXTENSION_CHECK *check);
int GetTHEncryptedSecretExtensionAlloc(TH_ENCRYPTED_SECRET *secret, UINT4 *critical,
                                       ExtensionObject ext, const EXTENSION_CHECK *check);
