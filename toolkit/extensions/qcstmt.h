// Qualified-certificate statements and biometric information (RFC 3739).
#pragma once

#include "toolkit/extensions/stdext.h"

// Declares the data types and entry points for two certificate extensions, qualified-certificate
// statements and biometric information. Each has a pair of functions converting between struct and
// DER, a free function, and Set and Get functions that work on an extension object and take an
// optional check. QC statements are open-ended: a table keyed by OID pairs each kind with its
// encoder, decoder and free routine, all using void pointers so that every kind can have its own
// info type.
enum {
  TK_BAD_BIOMETRIC_DATA = 422,
  TK_BAD_SEMANTICS_INFO = 423,
  TK_BAD_QC_STATEMENT = 424,
  TK_BAD_MONETARY_VALUE = 425,
  TK_BAD_RETENTION_PERIOD = 427,
};

// What the checks of the QC-statement and biometric operations get.
typedef struct EXTENSION_ARRAY_PAIR {
  // Untyped, so a check has to know which extension it serves before it casts the array.
  void *array;
  unsigned int count;
} EXTENSION_ARRAY_PAIR;

// ---- QC statements ----------------------------------------------------------------------
typedef struct QC_STATEMENT {
  ITEM statementId;  // own copy
  // The real type depends on statementId, so info must be read and freed by the routines of the
  // matching table row.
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

enum { QC_CURRENCY_ALPHABETIC = 1, QC_CURRENCY_NUMERIC = 2 };
typedef struct QC_MONETARY_VALUE {
  // currencyKind says which member is live: 1 for alphabetic, 2 for numeric.
  union {
    char alphabetic[4];  // three characters
    UINT4 numeric;
  } currency;
  UINT4 currencyKind;
  // The sum is amount times ten to the power of exponent: amount 5 with exponent 3 is 5000.
  UINT4 amount;
  UINT2 exponent;
} QC_MONETARY_VALUE;

// The conversion functions declared below have exactly these signatures, so they can be table
// entries without casts.
typedef int (*QC_INFO_ENCODER)(ITEM *der, const void *info);
typedef int (*QC_INFO_DECODER)(void **info, const ITEM *der);
typedef void (*QC_INFO_FREE)(void *info);
// The first two are separate bits and can be combined, as 0xC0; the last is the table's length,
// not a flag.
enum { QC_INFO_ALLOWED = 0x40, QC_INFO_OPTIONAL = 0x80, MAX_QC_STATEMENT_INFO_TABLE = 7 };
typedef struct QC_STATEMENT_INFO_ROW {
  const unsigned char *oid;
  unsigned int oidLen;
  unsigned int flags;
  QC_INFO_FREE free;
  QC_INFO_ENCODER encoder;
  QC_INFO_DECODER decoder;
} QC_STATEMENT_INFO_ROW;
// The length is part of the type, so an eighth row does not compile until the constant is raised.
extern const QC_STATEMENT_INFO_ROW QC_STATEMENT_INFO_TABLE[MAX_QC_STATEMENT_INFO_TABLE];

int GetQCStatementsDERAlloc(ITEM *der, const QC_STATEMENTS *statements);
int GetQCStatementFromDERAlloc(QC_STATEMENTS *statements, const ITEM *der);
void FreeQCStatementsExtension(QC_STATEMENTS *statements);
int SetQCStatementsExtension(ExtensionObject ext, const QC_STATEMENTS *statements, UINT4 critical,
                             const EXTENSION_CHECK *check);
int GetQCStatementsExtensionAlloc(QC_STATEMENTS *statements, UINT4 *critical, ExtensionObject ext,
                                  const EXTENSION_CHECK *check);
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
  union {
    UINT4 predefined;  // 0 picture, 1 handwritten signature
    ITEM oid;
  } type;
  // Selects the union member: 1 for predefined, 2 for oid.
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
// The decoded items borrow their bytes from der, which must stay in place while info is in use.
int GetBiometricFromDERAlloc(BIOMETRIC_INFO *info, const ITEM *der);
void FreeBiometricDataExtension(BIOMETRIC_INFO *info);
int SetBiometricDataExtension(ExtensionObject ext, const BIOMETRIC_INFO *info, UINT4 critical,
                              const EXTENSION_CHECK *check);
int GetBiometricDataExtensionAlloc(BIOMETRIC_INFO *info, UINT4 *critical, ExtensionObject ext,
                                   const EXTENSION_CHECK *check);
