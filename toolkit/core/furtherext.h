// Further certificate and CRL extensions: qualified-certificate statements
// and biometric information (RFC 3739), AA controls (RFC 3281), policy
// mappings, policy constraints and name constraints (RFC 5280), the CRL
// entry extensions invalidity date and hold instruction code, the Microsoft
// certificate template and the encrypted-secret extension.
#pragma once

#include "toolkit/core/stdext.h"

// Declares records for decoded extension values and the functions that carry them between those
// records and DER. One set of functions encodes a record or puts it into an ExtensionObject with
// its critical flag, and a matching set reads it back. Ownership differs between records: some own
// copies and come with a free function, while others hold items that point into the DER value and
// last no longer than it does. Optional numbers for which zero is meaningful have a separate
// presence field. The contents of QC statements go through a table of encoders, decoders and free
// functions keyed by OID.
enum {
  TK_BAD_BIOMETRIC_DATA = 422,
  TK_BAD_SEMANTICS_INFO = 423,
  TK_BAD_QC_STATEMENT = 424,
  TK_BAD_MONETARY_VALUE = 425,
  TK_BAD_RETENTION_PERIOD = 427,
};

// What the checks of the QC-statement and biometric operations get.
typedef struct EXTENSION_ARRAY_PAIR {
  // The element type is not carried along, so a check has to know from its extension whether these
  // are QC statements or biometric entries.
  void *array;
  unsigned int count;
} EXTENSION_ARRAY_PAIR;

// ---- QC statements ----------------------------------------------------------------------
typedef struct QC_STATEMENT {
  ITEM statementId;  // own copy
  // The real type depends on statementId, because the table row for that OID supplies the encoder,
  // decoder and free function. Releasing it with another row's function would treat the memory as
  // the wrong type.
  void *info;        // the row's decoded statementInfo, or null
} QC_STATEMENT;

typedef struct QC_STATEMENTS {
  QC_STATEMENT *statements;
  unsigned int count;
} QC_STATEMENTS;

typedef struct QC_SEMANTICS_INFO {
  ITEM semanticsIdentifier;  // OID contents
  GENERAL_NAME *names;
  unsigned int nameCount;
} QC_SEMANTICS_INFO;

// Says which member of the currency union below is valid; the other one must not be read.
enum { QC_CURRENCY_ALPHABETIC = 1, QC_CURRENCY_NUMERIC = 2 };
typedef struct QC_MONETARY_VALUE {
  union {
    // A code such as EUR. The fourth byte leaves room for a terminating zero.
    char alphabetic[4];  // three characters
    UINT4 numeric;
  } currency;
  UINT4 currencyKind;
  // The value is amount times ten to the power of exponent: amount 25 with exponent 3 stands for
  // 25000.
  UINT4 amount;
  UINT2 exponent;
} QC_MONETARY_VALUE;

// These three function types pass info untyped, so the compiler cannot notice a row that mixes
// them. The encoder, decoder and free function of one row must agree on a single type.
typedef int (*QC_INFO_ENCODER)(ITEM *der, const void *info);
typedef int (*QC_INFO_DECODER)(void **info, const ITEM *der);
typedef void (*QC_INFO_FREE)(void *info);
// The two flags are separate bits, so one row can carry both (0x40 | 0x80 = 0xC0). The row count
// is fixed here and has to grow when a row is added.
enum { QC_INFO_ALLOWED = 0x40, QC_INFO_OPTIONAL = 0x80, MAX_QC_STATEMENT_INFO_TABLE = 7 };
typedef struct QC_STATEMENT_INFO_ROW {
  const unsigned char *oid;
  unsigned int oidLen;
  unsigned int flags;
  QC_INFO_FREE free;
  QC_INFO_ENCODER encoder;
  QC_INFO_DECODER decoder;
} QC_STATEMENT_INFO_ROW;
extern const QC_STATEMENT_INFO_ROW QC_STATEMENT_INFO_TABLE[MAX_QC_STATEMENT_INFO_TABLE];

int GetQCStatementsDERAlloc(ITEM *der, const QC_STATEMENTS *statements);
// The statements, their OID copies and the decoded infos belong to the caller afterwards and go
// back through FreeQCStatementsExtension.
int GetQCStatementFromDERAlloc(QC_STATEMENTS *statements, const ITEM *der);
void FreeQCStatementsExtension(QC_STATEMENTS *statements);
int SetQCStatementsExtension(ExtensionObject ext, const QC_STATEMENTS *statements, UINT4 critical,
                             const EXTENSION_CHECK *check);
int GetQCStatementsExtensionAlloc(QC_STATEMENTS *statements, UINT4 *critical, ExtensionObject ext,
                                  const EXTENSION_CHECK *check);
// From here to FreeQCUnknownStatement the functions come in threes whose signatures match
// QC_INFO_ENCODER, QC_INFO_DECODER and QC_INFO_FREE, so they fit into table rows. The void pointer
// must address exactly the type that the three share, for instance a UINT2 for the retention
// period.
int GetDERFromQCStatement1Alloc(ITEM *der, const void *info);
int GetQCStatement1FromDERAlloc(void **info, const ITEM *der);
void FreeQCStatement1(void *info);
int GetDERFromQCMonetaryValueAlloc(ITEM *der, const void *info);
int GetQCMonetaryValueFromDERAlloc(void **info, const ITEM *der);
void FreeQCMonetaryValue(void *info);
int GetDERFromQCRetensionPeriodAlloc(ITEM *der, const void *info);  // info: UINT2
int GetQCRetensionPeriodFromDERAlloc(void **info, const ITEM *der);
void FreeQCRetensionPeriod(void *info);
int GetDERFromQCUnknownStatementAlloc(ITEM *der, const void *info);  // info: ITEM
int GetQCUnknownStatementFromDERAlloc(void **info, const ITEM *der);
void FreeQCUnknownStatement(void *info);

// ---- Biometric information -------------------------------------------------------------
enum { BIOMETRIC_PREDEFINED = 1, BIOMETRIC_OID = 2 };
typedef struct BIOMETRIC_DATA {
  // typeKind selects the member: 1 reads predefined, 2 reads oid. Reading oid while typeKind is 1
  // would take a small number for a pointer.
  union {
    UINT4 predefined;  // 0 picture, 1 handwritten signature
    ITEM oid;
  } type;
  UINT4 typeKind;
  ITEM hashAlgorithm;  // complete AlgorithmIdentifier encoding
  ITEM biometricDataHash;
  ITEM sourceDataUri;  // empty when absent
} BIOMETRIC_DATA;

// Items point into the value; the array is allocated.
typedef struct BIOMETRIC_INFO {
  BIOMETRIC_DATA *data;
  unsigned int count;
} BIOMETRIC_INFO;

int GetBiometricDERAlloc(ITEM *der, const BIOMETRIC_INFO *info);
int GetBiometricFromDERAlloc(BIOMETRIC_INFO *info, const ITEM *der);
// Only the array is allocated. The items inside borrow from the DER value, so that value has to
// stay in place for as long as the record is read.
void FreeBiometricDataExtension(BIOMETRIC_INFO *info);
int SetBiometricDataExtension(ExtensionObject ext, const BIOMETRIC_INFO *info, UINT4 critical,
                              const EXTENSION_CHECK *check);
int GetBiometricDataExtensionAlloc(BIOMETRIC_INFO *info, UINT4 *critical, ExtensionObject ext,
                                   const EXTENSION_CHECK *check);

// ---- AA controls ------------------------------------------------------------------------
// The lists' arrays are allocated (items point into the value).
typedef struct AA_CONTROLS {
  // Counts only while pathLenPresent is set. Zero is a real limit and cannot stand for "absent".
  UINT4 pathLenConstraint;
  ITEM_LIST permittedAttrs;
  ITEM_LIST excludedAttrs;
  // A zeroed record says false here, the opposite of the default, so code that builds a record by
  // hand must set this to 1 to get the default.
  UINT2 permitUnSpecified;  // default true
  UINT4 pathLenPresent;
} AA_CONTROLS;

int GetAAControlDERFromStructAlloc(ITEM *der, const AA_CONTROLS *controls);
// The two list arrays are allocated although the name does not say so; FreeAAControl has to
// follow.
int GetAAControlStructFromDER(AA_CONTROLS *controls, const ITEM *der);
void FreeAAControl(AA_CONTROLS *controls);
int SetAAControlExtension(ExtensionObject ext, const AA_CONTROLS *controls, UINT4 critical,
                          const EXTENSION_CHECK *check);
int GetAAControlExtension(AA_CONTROLS *controls, UINT4 *critical, ExtensionObject ext,
                          const EXTENSION_CHECK *check);

// ---- Policy mappings and constraints -------------------------------------------------------
typedef struct POLICY_MAPPING {
  ITEM issuerDomainPolicy;   // own copies of the OID contents
  ITEM subjectDomainPolicy;
} POLICY_MAPPING;

typedef struct POLICY_MAPPINGS {
  POLICY_MAPPING *mappings;
  unsigned int count;
} POLICY_MAPPINGS;

int GetPolicyMappingsDERAlloc(ITEM *der, const POLICY_MAPPINGS *mappings);
// The OIDs are copied, so the record outlives der and must be released with FreePolicyMappings.
int GetPolicyMappingsStruct(POLICY_MAPPINGS *mappings, const ITEM *der);
void FreePolicyMappings(POLICY_MAPPINGS *mappings);
int SetPolicyMappingsExtension(ExtensionObject ext, const POLICY_MAPPINGS *mappings,
                               UINT4 critical, const EXTENSION_CHECK *check);
int GetPolicyMappingsExtensionAlloc(POLICY_MAPPINGS *mappings, UINT4 *critical,
                                    ExtensionObject ext, const EXTENSION_CHECK *check);

// Both numbers count the further certificates allowed before the rule applies, so 0 means "at
// once". requirePresent 1 with requireExplicitPolicy 0 is therefore the strictest setting, while
// requirePresent 0 means the field is missing. With no pointers inside, the record needs no free
// function.
typedef struct POLICY_CONSTRAINTS {
  UINT4 requireExplicitPolicy;
  UINT4 inhibitPolicyMapping;
  UINT4 requirePresent;
  UINT4 inhibitPresent;
} POLICY_CONSTRAINTS;

int GetPolicyConstraintsDERAlloc(ITEM *der, const POLICY_CONSTRAINTS *constraints);
int GetPolicyConstraintsStruct(POLICY_CONSTRAINTS *constraints, const ITEM *der);
int SetPolicyConstraintsExtension(ExtensionObject ext, const POLICY_CONSTRAINTS *constraints,
                                  UINT4 critical, const EXTENSION_CHECK *check);
int GetPolicyConstraintsExtension(POLICY_CONSTRAINTS *constraints, UINT4 *critical,
                                  ExtensionObject ext, const EXTENSION_CHECK *check);

// ---- Name constraints ------------------------------------------------------------------------
typedef struct GENERAL_SUBTREE {
  GENERAL_NAME base;  // owns its fields once decoded
  // The ASN.1 default is 0, so a missing minimum and a zero one mean the same and no presence
  // field is needed, unlike for maximum.
  UINT4 minimum;
  UINT4 maximum;
  UINT4 maximumPresent;
} GENERAL_SUBTREE;

typedef struct GENERAL_SUBTREES {
  GENERAL_SUBTREE *subtrees;
  unsigned int count;
} GENERAL_SUBTREES;

typedef struct NAME_CONSTRAINTS {
  GENERAL_SUBTREES permitted;
  GENERAL_SUBTREES excluded;
  // Separates a list that is missing from one without entries; the count is 0 in both cases.
  UINT4 permittedPresent;
  UINT4 excludedPresent;
} NAME_CONSTRAINTS;

// GeneralSubtrees SEQUENCE to and from a list.
int EncodeGeneralSubtreeAlloc(ITEM *der, const GENERAL_SUBTREES *subtrees);
int DecodeSubtreesAlloc(GENERAL_SUBTREES *subtrees, const ITEM *der);
int GetNameConstraintsDERAlloc(ITEM *der, const NAME_CONSTRAINTS *constraints);
int GetNameConstraintsStruct(NAME_CONSTRAINTS *constraints, const ITEM *der);
// Each decoded base owns its fields, so freeing just the two arrays would lose them.
void FreeNameConstraints(NAME_CONSTRAINTS *constraints);
int SetNameConstraintsExtension(ExtensionObject ext, const NAME_CONSTRAINTS *constraints,
                                UINT4 critical, const EXTENSION_CHECK *check);
int GetNameConstraintsExtensionAlloc(NAME_CONSTRAINTS *constraints, UINT4 *critical,
                                     ExtensionObject ext, const EXTENSION_CHECK *check);

// ---- CRL entry extensions ----------------------------------------------------------------------
int SetInvalidityDateExtension(ExtensionObject ext, const GTIME *time, UINT4 critical,
                               const EXTENSION_CHECK *check);
int GetInvalidityDateExtension(GTIME *time, UINT4 *critical, ExtensionObject ext,
                               const EXTENSION_CHECK *check);
// The OID contents (pointing into the extension when decoded).
int SetHoldInstructionCodeExtension(ExtensionObject ext, const ITEM *oid, UINT4 critical,
                                    const EXTENSION_CHECK *check);
// The OID is borrowed: do not free it, and do not use it once the extension's value has changed or
// gone.
int GetHoldInstructionCodeExtension(ITEM *oid, UINT4 *critical, ExtensionObject ext,
                                    const EXTENSION_CHECK *check);

// ---- Certificate template (Microsoft) -------------------------------------------------------------
typedef struct CERT_TEMPLATE {
  ITEM templateID;  // OID contents, pointing into the value when decoded
  UINT4 majorVersion;
  UINT4 minorVersion;
  // Tells a minorVersion of 0 from one that was left out.
  UINT4 minorVersionPresent;
} CERT_TEMPLATE;

extern const ASN_TEMPLATE MSFT_CERT_TEMPLATE[];
int GetCertTemplateDERAlloc(ITEM *der, const CERT_TEMPLATE *tmpl);
// The only pointer in the result borrows from der, which is why there is no free function; der
// must outlive the record.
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
// The algorithm and the encrypted value are copies, so der may go afterwards, but
// FreeTHEncryptedSecret has to be called.
int GetEncryptedSecretStruct(TH_ENCRYPTED_SECRET *secret, const ITEM *der);
void FreeTHEncryptedSecret(TH_ENCRYPTED_SECRET *secret);
int SetTHEncryptedSecretExtension(ExtensionObject ext, const TH_ENCRYPTED_SECRET *secret,
                                  UINT4 critical, const EXTENSION_CHECK *check);
int GetTHEncryptedSecretExtensionAlloc(TH_ENCRYPTED_SECRET *secret, UINT4 *critical,
                                       ExtensionObject ext, const EXTENSION_CHECK *check);
