// SET values inside X.509 extensions: an additional policy added to the SET
// qualifier of a certificatePolicies extension, and the merchant-data
// extension (2.23.42.7.2).
#pragma once

#include "toolkit/extensions/extcodec.h"
#include "toolkit/set/setpolicy.h"

// Adds the entry to the additional policies of the SET qualifier
// (2.23.42.7.6) of the policy with the given OID: 343 no such policy, 344 no
// SET qualifier in it. The extension is rewritten with its OID and critical
// flag; on any failure it is left as it was. The check gets the decoded
// POLICY_SYNTAX with the new qualifier value.
int AddPolicySyntaxAdditionalPolicyAlloc(ExtensionObject ext, const ITEM *policyOID,
                                         const ADDITIONAL_POLICY *entry,
                                         const EXTENSION_CHECK *check);
// The check gets the record; then {2.23.42.7.2, the encoded record, critical}.
int SetMerchantDataExtension(ExtensionObject ext, const MERCHANT_DATA *data, UINT4 critical,
                             const EXTENSION_CHECK *check);
// The caller's record receives the decoded value (pointing into the
// extension; its name array is the caller's: FreeMerchantDataStruct).
int GetMerchantDataExtensionAlloc(MERCHANT_DATA *data, UINT4 *critical, ExtensionObject ext,
                                  const EXTENSION_CHECK *check);
// Frees the merchant-name array and zeroes the record.
void FreeMerchantDataStruct(MERCHANT_DATA *data);
// Every byte string of the entry copied into a block owned by the owner
// object; the version, flags, string tag and policy-added-by copied as they
// are. A null input does nothing and answers 0.
int CopyAdditionalPolicyAlloc(MemoryObject owner, ADDITIONAL_POLICY *out,
                              const ADDITIONAL_POLICY *in);
