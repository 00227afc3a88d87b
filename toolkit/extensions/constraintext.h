// Extensions that constrain a certificate path or an attribute authority:
// policy mappings, policy constraints and name constraints (RFC 5280), AA
// controls (RFC 3281).
#pragma once

#include "toolkit/extensions/stdext.h"

// ---- AA controls ------------------------------------------------------------------------
// The lists' arrays are allocated (items point into the value).
typedef struct AA_CONTROLS {
  // Counts only when pathLenPresent is non-zero. The decoder leaves 0 here for an absent
  // constraint, so 0 alone does not tell whether one was given.
  UINT4 pathLenConstraint;
  // An item's bytes are not copied, so the encoded value must outlive any use of the decoded
  // lists. When encoding, an empty list is left out altogether.
  ITEM_LIST permittedAttrs;
  ITEM_LIST excludedAttrs;
  // The default is not what zeroing gives: a caller who builds a record from zeroed memory must
  // set 1 here to permit unspecified attributes.
  UINT2 permitUnSpecified;  // default true
  UINT4 pathLenPresent;
} AA_CONTROLS;

int GetAAControlDERFromStructAlloc(ITEM *der, const AA_CONTROLS *controls);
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

// Filled by the decoder with an allocated array, which FreePolicyMappings releases together with
// the OID copies in it. For encoding, the caller may supply its own array, since the encoder only
// reads it.
typedef struct POLICY_MAPPINGS {
  POLICY_MAPPING *mappings;
  unsigned int count;
} POLICY_MAPPINGS;

int GetPolicyMappingsDERAlloc(ITEM *der, const POLICY_MAPPINGS *mappings);
int GetPolicyMappingsStruct(POLICY_MAPPINGS *mappings, const ITEM *der);
void FreePolicyMappings(POLICY_MAPPINGS *mappings);
int SetPolicyMappingsExtension(ExtensionObject ext, const POLICY_MAPPINGS *mappings,
                               UINT4 critical, const EXTENSION_CHECK *check);
int GetPolicyMappingsExtensionAlloc(POLICY_MAPPINGS *mappings, UINT4 *critical,
                                    ExtensionObject ext, const EXTENSION_CHECK *check);

// Each number goes with its own present flag, and the encoder ignores a number whose flag is 0.
// Nothing in the record is allocated, so it needs no Free function.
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
  // 0 is the default and is not written, so a decoded record does not show whether the encoding
  // spelled out a 0.
  UINT4 minimum;
  // Used only when maximumPresent is non-zero; otherwise the subtree has no upper bound, which is
  // not the same as a maximum of 0.
  UINT4 maximum;
  UINT4 maximumPresent;
} GENERAL_SUBTREE;

typedef struct GENERAL_SUBTREES {
  GENERAL_SUBTREE *subtrees;
  unsigned int count;
} GENERAL_SUBTREES;

// When encoding, the present flags and not the counts select the lists: a filled list with flag 0
// is silently left out, and a flag set on an empty list is an error.
typedef struct NAME_CONSTRAINTS {
  GENERAL_SUBTREES permitted;
  GENERAL_SUBTREES excluded;
  UINT4 permittedPresent;
  UINT4 excludedPresent;
} NAME_CONSTRAINTS;

// GeneralSubtrees SEQUENCE to and from a list.
int EncodeGeneralSubtreeAlloc(ITEM *der, const GENERAL_SUBTREES *subtrees);
int DecodeSubtreesAlloc(GENERAL_SUBTREES *subtrees, const ITEM *der);
int GetNameConstraintsDERAlloc(ITEM *der, const NAME_CONSTRAINTS *constraints);
int GetNameConstraintsStruct(NAME_CONSTRAINTS *constraints, const ITEM *der);
// Also accepts null, and zeroes the record, so it can be used again for decoding.
void FreeNameConstraints(NAME_CONSTRAINTS *constraints);
int SetNameConstraintsExtension(ExtensionObject ext, const NAME_CONSTRAINTS *constraints,
                                UINT4 critical, const EXTENSION_CHECK *check);
int GetNameConstraintsExtensionAlloc(NAME_CONSTRAINTS *constraints, UINT4 *critical,
                                     ExtensionObject ext, const EXTENSION_CHECK *check);
