// Typed codecs of the standard X.509 and PKIX certificate extensions: key
// identifiers, basic (attribute) constraints, key usage, alternative names,
// certificate policies, CRL number, private key usage period, OID lists,
// the Netscape certificate type and subject directory attributes.
// Setters encode the record, run the check, then store {OID, value,
// critical}; getters read the stored value, decode it, then run the check.
// Decoded records point into the extension object unless said otherwise.
#pragma once

#include "toolkit/names/attrs.h"
#include "toolkit/objects/berhandlers.h"
#include "toolkit/x509/cert.h"
#include "toolkit/extensions/extcodec.h"
#include "toolkit/names/gname.h"
#include "toolkit/names/gtime.h"

enum {
  TK_BAD_SKI_METHOD = 304,
  TK_BAD_AUTHORITY_KEY_ID = 325,
  TK_BAD_KEY_USAGE = 326,
  TK_NOT_BASIC_CONSTRAINTS = 327,
  TK_BAD_PRIVATE_KEY_USAGE_PERIOD = 328,
  TK_BAD_NETSCAPE_CERT_TYPE = 420,
  TK_BAD_BASIC_ATTR_CONSTRAINTS = 448,
};

typedef struct BASIC_CONSTRAINTS {
  UINT2 cA;
  UINT4 pathLenConstraint;
  UINT4 pathLenPresent;
} BASIC_CONSTRAINTS;

// Nine flags in bit order.
typedef struct KEY_USAGE_FLAGS {
  UINT4 digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement,
      keyCertSign, cRLSign, encipherOnly, decipherOnly;
} KEY_USAGE_FLAGS;

// The issuer names of a decoded record are allocated (FreeAuthorityKeyID).
typedef struct AUTHORITY_KEY_ID {
  ITEM keyIdentifier;
  GENERAL_NAME *authorityCertIssuer;
  unsigned int issuerCount;
  ITEM authorityCertSerialNumber;  // two's complement, shortest form
} AUTHORITY_KEY_ID;

typedef struct POLICY_QUALIFIER {
  ITEM policyQualifierId;  // OID contents
  ITEM qualifier;          // contents of the qualifier element
  unsigned char qualifierTag;  // its identifier octet
} POLICY_QUALIFIER;

typedef struct POLICY_INFO {
  ITEM policyIdentifier;  // OID contents
  POLICY_QUALIFIER *qualifiers;
  unsigned int qualifierCount;
} POLICY_INFO;

// Arrays are allocated; OIDs and qualifiers point into the DER decoded.
typedef struct POLICY_SYNTAX {
  unsigned int count;
  POLICY_INFO *policies;
} POLICY_SYNTAX;

typedef struct PRIVATE_KEY_USAGE_PERIOD {
  GTIME notBefore;
  GTIME notAfter;
} PRIVATE_KEY_USAGE_PERIOD;

extern const ASN_TEMPLATE AUTHORITY_KEY_IDENTIFIER_TEMPLATE[];
extern const ASN_TEMPLATE BASIC_CONSTRAINTS_TEMPLATE[];
extern const ASN_TEMPLATE POLICY_SYNTAX_TEMPLATE[];
extern const ASN_TEMPLATE CRL_NUMBER_TEMPLATE[];
extern const ASN_TEMPLATE PRIVATE_KEY_USAGE_PERIOD_TEMPLATE[];

// ---- Key identifiers ------------------------------------------------------------
int SetSubjectKeyIDExtension(ExtensionObject ext, const ITEM *keyId, UINT4 critical,
                             const EXTENSION_CHECK *check);
int GetSubjectKeyIDExtension(ITEM *keyId, UINT4 *critical, ExtensionObject ext,
                             const EXTENSION_CHECK *check);
// Method 1: SHA-1 of the subjectPublicKey bits; method 2: its last 8 bytes
// with the top four bits 0100. Another method 304; an unusable key 314.
int SetSKIExtensionWithPublicKeyInfo(ExtensionObject ext, const ITEM *spki, int method,
                                     UINT4 critical, const EXTENSION_CHECK *check);
// keyIdentifier alone, all three, or issuer and serial without it; else 325.
// Decoding also takes an empty SEQUENCE (a record of nothing).
int GetAuthorityID_DERFromStructAlloc(ITEM *der, const AUTHORITY_KEY_ID *aki);
int GetAuthorityIDStructFromDER(AUTHORITY_KEY_ID *aki, const ITEM *der);
void FreeAuthorityKeyID(AUTHORITY_KEY_ID *aki);
int SetAuthorityIDExtension(ExtensionObject ext, const AUTHORITY_KEY_ID *aki, UINT4 critical,
                            const EXTENSION_CHECK *check);
int GetAuthorityIDExtension(AUTHORITY_KEY_ID *aki, UINT4 *critical, ExtensionObject ext,
                            const EXTENSION_CHECK *check);

// ---- Basic constraints ------------------------------------------------------------
// A pathLen without cA is refused when encoding (274) and read when decoding.
int GetBasicConstraintDERAlloc(ITEM *der, const BASIC_CONSTRAINTS *bc);
int GetBasicConstraintStruct(BASIC_CONSTRAINTS *bc, const ITEM *der);
int SetBasicConstraintExtension(ExtensionObject ext, const BASIC_CONSTRAINTS *bc, UINT4 critical,
                                const EXTENSION_CHECK *check);
int GetBasicConstraintExtension(BASIC_CONSTRAINTS *bc, UINT4 *critical, ExtensionObject ext,
                                const EXTENSION_CHECK *check);
int SetBasicAttrConstraintExtension(ExtensionObject ext, const BASIC_CONSTRAINTS *bc,
                                    UINT4 critical, const EXTENSION_CHECK *check);
int GetBasicAttrConstraintExtension(BASIC_CONSTRAINTS *bc, UINT4 *critical, ExtensionObject ext,
                                    const EXTENSION_CHECK *check);

// ---- Key usage and Netscape certificate type --------------------------------------
int GetKeyUsageDERFromStructAlloc(ITEM *der, const KEY_USAGE_FLAGS *flags);
int GetKeyUsageStructFromDER(KEY_USAGE_FLAGS *flags, const ITEM *der);
int SetKeyUsageExtension(ExtensionObject ext, const KEY_USAGE_FLAGS *flags, UINT4 critical,
                         const EXTENSION_CHECK *check);
int GetKeyUsageExtension(KEY_USAGE_FLAGS *flags, UINT4 *critical, ExtensionObject ext,
                         const EXTENSION_CHECK *check);
// The BIT STRING's byte in the high byte (0x8000 = first bit); low byte 0.
int GetNetscapeCertTypeDERAlloc(ITEM *der, UINT2 value);
int GetNetscapeCertTypeFromDER(UINT2 *value, const ITEM *der);
int SetNetscapeCertTypeExtension(ExtensionObject ext, UINT2 value, UINT4 critical,
                                 const EXTENSION_CHECK *check);
int GetNetscapeCertTypeExtension(UINT2 *value, UINT4 *critical, ExtensionObject ext,
                                 const EXTENSION_CHECK *check);

// ---- Alternative names ------------------------------------------------------------
// The check gets a GENERAL_NAMES_CURSOR-like pair {array, count}.
typedef struct GENERAL_NAMES_PAIR {
  GENERAL_NAME *array;
  unsigned int count;
} GENERAL_NAMES_PAIR;
int SetGeneralNames(ExtensionObject ext, const unsigned char *oid, unsigned int oidLen,
                    const GENERAL_NAME *names, unsigned int count, UINT4 critical,
                    const EXTENSION_CHECK *check);
int SetSubjectAltName(ExtensionObject ext, const GENERAL_NAME *names, unsigned int count,
                      UINT4 critical, const EXTENSION_CHECK *check);
int SetIssuerAltName(ExtensionObject ext, const GENERAL_NAME *names, unsigned int count,
                     UINT4 critical, const EXTENSION_CHECK *check);
int SetCertificateIssuer(ExtensionObject ext, const GENERAL_NAME *names, unsigned int count,
                         UINT4 critical, const EXTENSION_CHECK *check);
// The array is allocated (FreeGeneralNameStruct).
int GetSubjectAltNameAlloc(GENERAL_NAME **names, unsigned int *count, UINT4 *critical,
                           ExtensionObject ext, const EXTENSION_CHECK *check);
int GetIssuerAltNameAlloc(GENERAL_NAME **names, unsigned int *count, UINT4 *critical,
                          ExtensionObject ext, const EXTENSION_CHECK *check);
int GetCertificateIssuerAlloc(GENERAL_NAME **names, unsigned int *count, UINT4 *critical,
                              ExtensionObject ext, const EXTENSION_CHECK *check);

// ---- Certificate policies ---------------------------------------------------------
int GetPolicySyntaxDERFromStructAlloc(ITEM *der, const POLICY_SYNTAX *policies);
int GetPolicySyntaxStructFromDERAlloc(POLICY_SYNTAX *policies, const ITEM *der);
void FreePolicySyntaxStruct(POLICY_SYNTAX *policies);
int SetPolicySyntaxExtension(ExtensionObject ext, const POLICY_SYNTAX *policies, UINT4 critical,
                             const EXTENSION_CHECK *check);
int GetPolicySyntaxExtensionAlloc(POLICY_SYNTAX *policies, UINT4 *critical, ExtensionObject ext,
                                  const EXTENSION_CHECK *check);
int BERGetPolicyID(ASN_DECODE_RECORD *record, void *policies);
int BERGetQualifierID(ASN_DECODE_RECORD *record, void *policies);
int BERGetQualifier(ASN_DECODE_RECORD *record, void *policies);
int BERIsNewPolicySyntax(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *state);
int BERSetPolicyID(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *state);
int BERIsNewPolicyQualifier(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *state);
int BERSetQualifierID(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *state);
int BERSetQualifier(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *state);
int BERSetAuthCertSerialNumber(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *serial);

// ---- CRL number, private key usage period -----------------------------------------
int SetCRLNumberExtension(ExtensionObject ext, UINT4 number, UINT4 critical,
                          const EXTENSION_CHECK *check);
// A number longer than 32 bits answers 265; a negative one 266.
int GetCRLNumberExtension(UINT4 *number, UINT4 *critical, ExtensionObject ext,
                          const EXTENSION_CHECK *check);
// Both times set and notAfter later than notBefore, else 328.
int ValidatePrivatekeyUsagePeriod(const PRIVATE_KEY_USAGE_PERIOD *period);
int SetPrivateKeyUsagePeriodExtension(ExtensionObject ext, const PRIVATE_KEY_USAGE_PERIOD *period,
                                      UINT4 critical, const EXTENSION_CHECK *check);
int GetPrivateKeyUsagePeriodExtension(PRIVATE_KEY_USAGE_PERIOD *period, UINT4 *critical,
                                      ExtensionObject ext, const EXTENSION_CHECK *check);

// ---- Sequences of OIDs (extKeyUsage, acceptableCertPolicies) -----------------------
// Getters allocate the list's array (items point into the extension).
int SetSequenceOfOIDsExtension(ExtensionObject ext, const unsigned char *oid, unsigned int oidLen,
                               const ITEM_LIST *list, UINT4 critical,
                               const EXTENSION_CHECK *check);
int GetSequenceOfOIDsExtensionAlloc(ITEM_LIST *list, UINT4 *critical, ExtensionObject ext,
                                    const EXTENSION_CHECK *check);
void FreeSequenceOfOIDs(ITEM_LIST *list);
int SetExtendedKeyUsageExtension(ExtensionObject ext, const ITEM_LIST *list, UINT4 critical,
                                 const EXTENSION_CHECK *check);
int GetExtendedKeyUsageExtensionAlloc(ITEM_LIST *list, UINT4 *critical, ExtensionObject ext,
                                      const EXTENSION_CHECK *check);
void FreeExtendedKeyUsage(ITEM_LIST *list);
int SetAcceptableCertPoliciesExtension(ExtensionObject ext, const ITEM_LIST *list, UINT4 critical,
                                       const EXTENSION_CHECK *check);
int GetAcceptableCertPoliciesExtension(ITEM_LIST *list, UINT4 *critical, ExtensionObject ext,
                                       const EXTENSION_CHECK *check);
void FreeAcceptableCertPolcies(ITEM_LIST *list);

// ---- Subject directory attributes ---------------------------------------------------
int VerifySubjectDirectAttribs(AttributesObject attributes);
int GetSubjectDirectAttribsDERFrAttribsObj(ITEM *der, AttributesObject attributes);
int GetSubjectDirectAttribsFrDER(AttributesObject attributes, const ITEM *der);
int SetSubjectDirectoryAttributesExtension(ExtensionObject ext, AttributesObject attributes,
                                           UINT4 critical, const EXTENSION_CHECK *check);
int GetSubjectDirectoryAttributesExtension(AttributesObject attributes, UINT4 *critical,
                                           ExtensionObject ext, const EXTENSION_CHECK *check);

// ---- Certificate lookups --------------------------------------------------------------
// Refuses a certificate with two extensions of one OID (270); 298 when none.
int GetExtensionByType(ExtensionObject *ext, CertObject cert, const ITEM *oid);
// Version 3 certificates only, else 298 (as when the extension is absent).
int GetSKIFromCert(CertObject cert, ITEM *keyId, ERROR_CTX *errorCtx);
int GetAKIFromCert(CertObject cert, AUTHORITY_KEY_ID *aki, ERROR_CTX *errorCtx);
