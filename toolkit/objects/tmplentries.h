// Template entries that many ASN.1 templates share, as macros that expand
// to consecutive ASN_TEMPLATE entries (each a subtree the engine walks).
// The first entry of each carries the caller's handlers, slot and name.
#pragma once

#include "platform/asn1/asn1.h"

// Name ::= SEQUENCE OF RelativeDistinguishedName
//   RDN ::= SET OF AttributeTypeAndValue { type OID, value ANY }
#define TMPL_NAME_ENTRIES(tag, decode, encode, slot, name) \
  {tag, decode, encode, slot, name},                       \
  {0x431, nullptr, nullptr, 0, "RDN"},                     \
  {0x30, nullptr, nullptr, 0, "AVA"},                      \
  {0x06, nullptr, nullptr, 0, "type"},                     \
  {0x102, nullptr, nullptr, 0, "value"},                   \
  {0x103, nullptr, nullptr, 0, nullptr}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }
#define TMPL_ALGORITHM_ENTRIES(tag, decode, encode, slot, name) \
  {tag, decode, encode, slot, name},                            \
  {0x06, nullptr, nullptr, 0, "algorithm"},                     \
  {0x302, nullptr, nullptr, 0, "parameters"},                   \
  {0x103, nullptr, nullptr, 0, nullptr}

// SubjectPublicKeyInfo ::= SEQUENCE { AlgorithmIdentifier, BIT STRING }
#define TMPL_PUBLIC_KEY_INFO_ENTRIES(tag, decode, encode, slot, name)    \
  {tag, decode, encode, slot, name},                                     \
  TMPL_ALGORITHM_ENTRIES(0x30, nullptr, nullptr, 0, "algorithm"),        \
  {0x03, nullptr, nullptr, 0, "subjectPublicKey"},                       \
  {0x103, nullptr, nullptr, 0, nullptr}

// Attribute ::= SEQUENCE { type OID, values SET OF ANY }
#define TMPL_ATTRIBUTE_ENTRIES(tag, decode, encode, slot, name) \
  {tag, decode, encode, slot, name},                            \
  {0x06, nullptr, nullptr, 0, "type"},                          \
  {0x431, nullptr, nullptr, 0, "values"},                       \
  {0x102, nullptr, nullptr, 0, nullptr},                        \
  {0x103, nullptr, nullptr, 0, nullptr}
