// Template entries that many ASN.1 templates share, as macros that expand
// to consecutive ASN_TEMPLATE entries (each a subtree the engine walks).
// The first entry of each carries the caller's handlers, slot and name.
#pragma once

#include "platform/asn1/asn1.h"

// Name ::= SEQUENCE OF RelativeDistinguishedName
//   RDN ::= SET OF AttributeTypeAndValue { type OID, value ANY }
#define TMPL_NAME_ENTRIES(tag, decode, encode, slot, name) \
  {tag, decode, encode, slot, name},                       \
  {ASN_TAG_SET | ASN_OF, nullptr, nullptr, 0, "RDN"},      \
  {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "AVA"},          \
  {ASN_TAG_OID, nullptr, nullptr, 0, "type"},              \
  {ASN_ANY, nullptr, nullptr, 0, "value"},                 \
  {ASN_END, nullptr, nullptr, 0, nullptr}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }
#define TMPL_ALGORITHM_ENTRIES(tag, decode, encode, slot, name) \
  {tag, decode, encode, slot, name},                            \
  {ASN_TAG_OID, nullptr, nullptr, 0, "algorithm"},              \
  {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "parameters"},  \
  {ASN_END, nullptr, nullptr, 0, nullptr}

// SubjectPublicKeyInfo ::= SEQUENCE { AlgorithmIdentifier, BIT STRING }
#define TMPL_PUBLIC_KEY_INFO_ENTRIES(tag, decode, encode, slot, name)         \
  {tag, decode, encode, slot, name},                                          \
  TMPL_ALGORITHM_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "algorithm"), \
  {ASN_TAG_BIT_STRING, nullptr, nullptr, 0, "subjectPublicKey"},              \
  {ASN_END, nullptr, nullptr, 0, nullptr}

// Attribute ::= SEQUENCE { type OID, values SET OF ANY }
#define TMPL_ATTRIBUTE_ENTRIES(tag, decode, encode, slot, name) \
  {tag, decode, encode, slot, name},                            \
  {ASN_TAG_OID, nullptr, nullptr, 0, "type"},                   \
  {ASN_TAG_SET | ASN_OF, nullptr, nullptr, 0, "values"},        \
  {ASN_ANY, nullptr, nullptr, 0, nullptr},                      \
  {ASN_END, nullptr, nullptr, 0, nullptr}
