// The SET qualifier's additional policies inside certificatePolicies, and
// the merchant-data extension.
#include "toolkit/set/setextval.h"

#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/setext.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/templateglue.h"

namespace {

// Both length and bytes take part in the match below, so sizeof has to be taken on the OID array
// itself, not on a pointer to it.
const ITEM kSetQualifierOID = {const_cast<unsigned char *>(V10_SET_QUALIFIER_OID),
                               sizeof V10_SET_QUALIFIER_OID};

// What one call holds, freed on every path (in the reverse order: the
// qualifier first, the copied entry's owner last).
struct PolicyEdit {
  // Declared first so that it is destroyed last: the entry added to the qualifier's list points
  // into blocks this object owns.
  MemoryOwner owner;  // holds the copied entry
  OwnedBlock der;      // the new extension value
  // Has to outlive the policies below, whose SET qualifier is pointed at this block's contents
  // before they are encoded again.
  OwnedBlock encoded;  // the new qualifier value
  OwnedBlock element;  // the qualifier's value as a complete element
  Owned<POLICY_SYNTAX, FreePolicySyntaxStruct> policies;
  Owned<SET_POLICY_QUALIFIER *, FreeSETPolicyQualifier> qualifier;
};

// Returns a pointer into the decoded policies, so a change made through it shows up when they are
// encoded. The first policy with the OID decides: if it holds no SET qualifier the search ends
// there, even if a later policy repeats the OID. rc is written only when the answer is null.
POLICY_QUALIFIER *FindSETQualifier(POLICY_SYNTAX *policies, const ITEM *oid, int *rc) {
  for (unsigned int i = 0; i < policies->count; i++) {
    POLICY_INFO &info = policies->policies[i];
    if (!T_ItemEqual(&info.policyIdentifier, oid)) continue;
    for (unsigned int k = 0; k < info.qualifierCount; k++)
      if (T_ItemEqual(&info.qualifiers[k].policyQualifierId, &kSetQualifierOID))
        return &info.qualifiers[k];
    *rc = TK_NO_SET_QUALIFIER;
    return nullptr;
  }
  *rc = TK_NO_SUCH_POLICY;
  return nullptr;
}

// The struct assignment carries over the numbers, flags, lengths and tags; each byte string is
// then replaced by a copy of its own. After a failure part of the output still points at the
// input's bytes, so it must not be used.
int CopySetQualifier(MemoryObject owner, SET_QUALIFIER *out, const SET_QUALIFIER *in) {
  *out = *in;
  int rc = MemoryObjectCopyITEMAlloc(owner, &out->digestAlgorithm.type, &in->digestAlgorithm.type);
  if (!rc)
    rc = MemoryObjectCopyITEMAlloc(owner, &out->digestAlgorithm.value, &in->digestAlgorithm.value);
  if (!rc) rc = MemoryObjectCopyITEMAlloc(owner, &out->contentType, &in->contentType);
  if (!rc) rc = MemoryObjectCopyITEMAlloc(owner, &out->digest, &in->digest);
  if (!rc && in->terseStatement.data) {
    // A SET_STRING is no ITEM, so its bytes travel through a temporary one; length and tag are
    // already in place from the assignment.
    ITEM terse = {in->terseStatement.data, in->terseStatement.len}, copy{};
    rc = MemoryObjectCopyITEMAlloc(owner, &copy, &terse);
    // An empty string stays present.
    out->terseStatement.data = copy.data ? copy.data : in->terseStatement.data;
  }
  if (!rc) rc = MemoryObjectCopyITEMAlloc(owner, &out->policyURL, &in->policyURL);
  if (!rc) rc = MemoryObjectCopyITEMAlloc(owner, &out->policyEmail, &in->policyEmail);
  return rc;
}

}  // namespace

int CopyAdditionalPolicyAlloc(MemoryObject owner, ADDITIONAL_POLICY *out,
                              const ADDITIONAL_POLICY *in) {
  // The input is tested first, so a null input answers 0 even when the output is null too.
  if (!in) return 0;
  if (!out) return TK_NULL_ARGUMENT;
  *out = *in;
  if (int rc = MemoryObjectCopyITEMAlloc(owner, &out->policyOID, &in->policyOID)) return rc;
  return CopySetQualifier(owner, &out->qualifier, &in->qualifier);
}

// Works from the outside in and back: extension value, policies, SET qualifier, its list, then
// each layer is encoded again. The extension itself is touched only by the last call, so every
// earlier return leaves it alone.
int AddPolicySyntaxAdditionalPolicyAlloc(ExtensionObject ext, const ITEM *policyOID,
                                         const ADDITIONAL_POLICY *entry,
                                         const EXTENSION_CHECK *check) {
  // A null entry has to be stopped here: the copy below would answer 0 for it, and an all-zero
  // policy would be counted into the list.
  if (!policyOID || !entry) return TK_NULL_ARGUMENT;
  ITEM value{}, oid{};
  UINT4 critical = 0;
  if (int rc = GetExtensionParts(&value, &oid, &critical, ext)) return rc;
  PolicyEdit edit;
  if (int rc = GetPolicySyntaxStructFromDERAlloc(&edit.policies.h, &value)) return rc;
  int rc = 0;
  POLICY_QUALIFIER *target = FindSETQualifier(&edit.policies.h, policyOID, &rc);
  if (!target) return rc;

  // The qualifier's value is kept as contents under its tag.
  if ((rc = T_BEREncodeAnyAlloc(&edit.element.item, target->qualifier.data, target->qualifier.len,
                                target->qualifierTag)))
    return rc;
  // The decoder takes a complete element, hence the tag and length put back just above. The
  // decoded items point into that element, which therefore stays in edit.
  if ((rc = DecodeSETPolicyQualifierAlloc(&edit.qualifier.h, &edit.element.item))) return rc;

  ADDITIONAL_POLICIES &list = edit.qualifier.h->additional;
  // One slot more than before: with 2 entries the new array holds 3, indexes 0 and 1 are moved
  // over and the new entry goes to index 2.
  auto *grown = NewZeroedArray<ADDITIONAL_POLICY>(list.count + 1);
  if (!grown) return TK_NO_MEMORY;
  if (list.count)
    T_memcpy(reinterpret_cast<POINTER>(grown), reinterpret_cast<CPOINTER>(list.policies),
             list.count * sizeof *grown);
  // The entries own nothing beyond the array (their items point into the
  // element or into the owner): swap the arrays and free the old one.
  if (list.policies) T_SafeFree(reinterpret_cast<POINTER>(list.policies), list.count * sizeof *grown);
  // From here the qualifier's release frees the new array, so the returns below need no cleanup of
  // their own.
  list.policies = grown;
  if ((rc = CreateMemoryObject(&edit.owner.h, nullptr, 0, nullptr))) return rc;
  if ((rc = CopyAdditionalPolicyAlloc(edit.owner.h, &grown[list.count], entry))) return rc;
  // Counted only once the copy is complete, so a half-copied entry never becomes part of the list.
  list.count++;

  if ((rc = EncodeSETPolicyQualifierAlloc(&edit.encoded.item, edit.qualifier.h))) return rc;
  ITEM contents{};
  // The reverse of the wrapping above: the encoder yields a whole SEQUENCE, while the policy
  // record wants the contents and the tag apart.
  if ((rc = T_BERDecodeAny(&contents, 0x30, &edit.encoded.item))) return rc;
  target->qualifier = contents;
  target->qualifierTag = 0x30;
  if ((rc = GetPolicySyntaxDERFromStructAlloc(&edit.der.item, &edit.policies.h))) return rc;
  // Runs after encoding and before storing: a refusal leaves the extension unchanged, and anything
  // the check alters in the structure no longer reaches the stored bytes.
  if ((rc = RunExtensionCheck(check, &edit.policies.h))) return rc;
  return SetExtensionParts(ext, &edit.der.item, &oid, critical);
}

int SetMerchantDataExtension(ExtensionObject ext, const MERCHANT_DATA *data, UINT4 critical,
                             const EXTENSION_CHECK *check) {
  // Here the check comes before encoding, so it sees the caller's own record; the cast is needed
  // because checks take a non-const pointer.
  if (int rc = RunExtensionCheck(check, const_cast<MERCHANT_DATA *>(data))) return rc;
  ITEM der{};
  if (int rc = EncodeMerchantDataAlloc(&der, data)) return rc;
  return StoreExtensionValue(ext, &der, V10_MERCHANT_DATA_OID, sizeof V10_MERCHANT_DATA_OID,
                             critical);
}

int GetMerchantDataExtensionAlloc(MERCHANT_DATA *data, UINT4 *critical, ExtensionObject ext,
                                  const EXTENSION_CHECK *check) {
  if (!data) return TK_NULL_ARGUMENT;
  // Cleared before anything can fail, so after an error in reading, decoding or the check the
  // caller holds an empty record that can be released.
  T_memset(reinterpret_cast<POINTER>(data), 0, sizeof *data);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  MERCHANT_DATA *decoded = nullptr;
  int rc = DecodeMerchantDataAlloc(&decoded, &value);
  if (!rc) rc = RunExtensionCheck(check, decoded);
  if (rc) {
    FreeMerchantData(&decoded);
    return rc;
  }
  *data = *decoded;
  // Frees only the outer record. Its name array now belongs to the caller's copy, and
  // FreeMerchantData would free that as well.
  T_free(reinterpret_cast<POINTER>(decoded));
  return 0;
}

void FreeMerchantDataStruct(MERCHANT_DATA *data) {
  if (!data) return;
  // Releases what the record holds but not the record itself, which is the caller's storage.
  DERReleaseInPlace(&MERCHANT_DATA_CODEC, data);
}
