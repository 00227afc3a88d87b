// Slots of the CRMF templates and the records their handlers work on,
// shared by the templates and the encoder and decoder.
#pragma once

#include "toolkit/requests/crmf.h"

enum {
  // CRMF_CERT_REQ_TEMPLATE
  CRMF_SLOT_CERT_REQ_ID = 1,
  CRMF_SLOT_VERSION,
  CRMF_SLOT_SERIAL,
  CRMF_SLOT_SIGNING_ALG,
  CRMF_SLOT_ISSUER_WRAPPER,
  CRMF_SLOT_ISSUER,
  CRMF_SLOT_NOT_BEFORE,
  CRMF_SLOT_NOT_AFTER,
  CRMF_SLOT_SUBJECT_WRAPPER,
  CRMF_SLOT_SUBJECT,
  CRMF_SLOT_PUBLIC_KEY,
  CRMF_SLOT_EXTENSIONS,
  CRMF_SLOT_CONTROLS,       // encode: the cursor
  CRMF_SLOT_CONTROL,        // decode: the cursor
  CRMF_SLOT_CONTROL_OID,
  CRMF_SLOT_CONTROL_VALUE,
  CRMF_REQ_SLOT_COUNT,
};

enum {
  // CRMF_CERT_MSG_TEMPLATE
  CRMF_SLOT_CERT_REQUEST = 1,
  CRMF_SLOT_POP_UNSUPPORTED,  // decode: any non-null value
  CRMF_SLOT_POPOSK_INPUT,     // encode: the no-encoding marker
  CRMF_SLOT_POP_ALGORITHM,
  CRMF_SLOT_POP_SIGNATURE,
  CRMF_SLOT_REG_INFOS,        // encode: the cursor
  CRMF_SLOT_REG_INFO,         // decode: the cursor
  CRMF_SLOT_REG_INFO_OID,
  CRMF_SLOT_REG_INFO_VALUE,
  CRMF_MSG_SLOT_COUNT,
};

// Walks an attributes object as a SEQUENCE OF {OID, value}: one entry per
// attribute type with its first value. Decoding creates the object on the
// first entry.
typedef struct CRMF_ATTRIBUTE_CURSOR {
  AttributesObject *attributes;
  unsigned int index;
  ITEM oid;    // OID contents
  ITEM value;  // complete encoding
} CRMF_ATTRIBUTE_CURSOR;

// The signature proof of possession as decoded.
typedef struct CRMF_POP {
  ITEM algorithm;  // AlgorithmIdentifier DER
  int signatureType;
  ASN_BIT_STRING signature;
} CRMF_POP;
