// The three entry forms of attribute-certificate names, one table row each:
// check a caller's record, encode it, parse an entry's DER into the record
// an entry keeps, and release what that record holds outside the name.
// Internal to the attribute-certificate name code.
#pragma once

#include "toolkit/x509/acname.h"

// An entry's value record (a data block of the name): the entry's own DER
// (the universal SEQUENCE form, a data block of the name), then the parsed
// fields, whose items point into that DER.
typedef struct AC_ENTRY_VALUE {
  ITEM der;
  union {
    AC_ISSUER_SERIAL issuerSerial;
    AC_GENERAL_NAMES generalNames;
    AC_OBJECT_DIGEST_INFO digestInfo;
  } fields;
} AC_ENTRY_VALUE;

typedef struct ADD_AC_NAME_ROW {
  int entryType;
  // 0, or 274 / 446 for a record that cannot be encoded.
  int (*verify)(const void *value);
  // The entry's DER from a checked record: a new T_malloc block.
  int (*encodeAlloc)(ITEM *der, const void *value);
  // Parses der into value->fields (arrays from T_malloc); on failure
  // nothing is left to release.
  int (*parse)(AC_ENTRY_VALUE *value, const ITEM *der);
  // Releases the arrays of a parsed record.
  void (*destroy)(AC_ENTRY_VALUE *value);
} ADD_AC_NAME_ROW;

enum { MAX_ADD_AC_NAME_TABLE = 3 };
extern const ADD_AC_NAME_ROW ADD_AC_NAME_TABLE[MAX_ADD_AC_NAME_TABLE];

// The row of an entry type; null for a type without one.
const ADD_AC_NAME_ROW *FindACNameRow(int entryType);
