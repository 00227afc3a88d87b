// Certificate policies, the sequence-of-OIDs extensions and subject
// directory attributes.
#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/stdext.h"

namespace {

// Encoding walks the record with this state.
struct PolicyCursor {
  // The policies being encoded, borrowed from the caller. The two indexes below are the whole
  // position: the current policy and the next qualifier within it.
  const POLICY_SYNTAX *policies;
  unsigned int policy;
  unsigned int qualifier;
};

// Lengthens an array to count + 1 entries and zeroes the new last one. The caller raises its own
// count afterwards, so the count covers only entries that exist.
template <typename T>
int GrowByOne(T **array, unsigned int count) {
  POINTER grown = T_realloc(reinterpret_cast<POINTER>(*array), (count + 1) * sizeof(T));
  // The array pointer becomes null on failure, which is why the callers also set their count to 0.
  if (!grown) {
    *array = nullptr;
    return TK_NO_MEMORY;
  }
  *array = reinterpret_cast<T *>(grown);
  // Zeroing matters because a new policy must start with a null qualifiers pointer and a zero
  // count, which the next GrowByOne on it relies on.
  T_memset(reinterpret_cast<POINTER>(&(*array)[count]), 0, sizeof(T));
  return 0;
}

}  // namespace

// Decoder callback for policyIdentifier. Each call starts a new policy, and the qualifier
// callbacks then work on the last one added.
int BERGetPolicyID(ASN_DECODE_RECORD *record, void *slot) {
  auto *p = static_cast<POLICY_SYNTAX *>(slot);
  if (!record->contents.len) return TK_BAD_ENCODING;
  if (int rc = GrowByOne(&p->policies, p->count)) {
    p->count = 0;
    return rc;
  }
  // Only the pointer and length are kept. The OID bytes are not copied, so they must outlive the
  // structure.
  p->policies[p->count++].policyIdentifier = record->contents;
  return 0;
}

int BERGetQualifierID(ASN_DECODE_RECORD *record, void *slot) {
  auto *p = static_cast<POLICY_SYNTAX *>(slot);
  // A qualifier needs a policy to belong to, so the count is tested before count - 1 is used as an
  // index.
  if (!p->count || !record->contents.len) return TK_BAD_ENCODING;
  POLICY_INFO &info = p->policies[p->count - 1];
  // The qualifiers array grows one entry per policyQualifierId; BERGetQualifier later fills in the
  // value of that same entry.
  if (int rc = GrowByOne(&info.qualifiers, info.qualifierCount)) {
    info.qualifierCount = 0;
    return rc;
  }
  info.qualifiers[info.qualifierCount++].policyQualifierId = record->contents;
  return 0;
}

int BERGetQualifier(ASN_DECODE_RECORD *record, void *slot) {
  auto *p = static_cast<POLICY_SYNTAX *>(slot);
  // Both counts are tested first because the value goes to the last qualifier of the last policy,
  // and either index would wrap at zero.
  if (!p->count || !p->policies[p->count - 1].qualifierCount) return TK_BAD_ENCODING;
  POLICY_INFO &info = p->policies[p->count - 1];
  // A multi-octet tag cannot be written back from one identifier octet.
  if ((record->identifier & 0x1F) == 0x1F) return TK_BAD_ENCODING;
  POLICY_QUALIFIER &q = info.qualifiers[info.qualifierCount - 1];
  q.qualifier = record->contents;
  // The value's tag is kept beside its contents because the field may be of any type, and
  // BERSetQualifier needs the tag to write the same element back.
  q.qualifierTag = static_cast<unsigned char>(record->identifier);
  return 0;
}

// Asked before each policy: 0 means encode another, TK_END_OF_LIST closes the outer SEQUENCE. It
// moves nothing; the policy index advances in BERIsNewPolicyQualifier.
int BERIsNewPolicySyntax(ASN_ENCODE_CTX *, unsigned int, void *, void *state) {
  auto *c = static_cast<PolicyCursor *>(state);
  return c->policy < c->policies->count ? 0 : TK_END_OF_LIST;
}

int BERSetPolicyID(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *state) {
  auto *c = static_cast<PolicyCursor *>(state);
  const ITEM &oid = c->policies->policies[c->policy].policyIdentifier;
  // An empty OID stops the encoding with an argument error, since policyIdentifier is mandatory.
  if (!oid.data || !oid.len) return TK_BAD_ARGUMENT;
  return cryptoC_ASN_AddElement(ctx, tag, oid.data, oid.len);
}

// Asked before each qualifier, and also the place where a policy ends. With two policies of 2 and
// 0 qualifiers it answers 0, 0, end (policy becomes 1), then end at once (policy becomes 2), after
// which BERIsNewPolicySyntax ends the outer list.
int BERIsNewPolicyQualifier(ASN_ENCODE_CTX *, unsigned int, void *, void *state) {
  auto *c = static_cast<PolicyCursor *>(state);
  if (c->qualifier < c->policies->policies[c->policy].qualifierCount) return 0;
  // The qualifier index restarts at 0 for the next policy. Both updates must happen together, or
  // the next policy would begin partway through its qualifiers.
  c->qualifier = 0;
  c->policy++;
  return TK_END_OF_LIST;
}

// Reads the current qualifier without moving on, because BERSetQualifier still has to encode the
// value of the same entry.
int BERSetQualifierID(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *state) {
  auto *c = static_cast<PolicyCursor *>(state);
  const ITEM &oid = c->policies->policies[c->policy].qualifiers[c->qualifier].policyQualifierId;
  if (!oid.data || !oid.len) return TK_BAD_ARGUMENT;
  return cryptoC_ASN_AddElement(ctx, tag, oid.data, oid.len);
}

int BERSetQualifier(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *state) {
  auto *c = static_cast<PolicyCursor *>(state);
  // The index moves on here, after the last field of the entry, and before the empty test below,
  // so a qualifier without a value is still counted as done.
  const POLICY_QUALIFIER &q = c->policies->policies[c->policy].qualifiers[c->qualifier++];
  // Adding nothing and returning 0 leaves the optional field out of the encoding.
  if (!q.qualifier.data || !q.qualifier.len) return 0;
  // The tag stored with the value is used instead of the template's, because the template entry is
  // ANY.
  return cryptoC_ASN_AddElement(ctx, q.qualifierTag, q.qualifier.data, q.qualifier.len);
}

// certificatePolicies ::= SEQUENCE SIZE (1..MAX) OF PolicyInformation
// PolicyInformation ::= SEQUENCE {
//   policyIdentifier CertPolicyId,
//   policyQualifiers SEQUENCE SIZE (1..MAX) OF PolicyQualifierInfo OPTIONAL }
// PolicyQualifierInfo ::= SEQUENCE {
//   policyQualifierId PolicyQualifierId, qualifier ANY DEFINED BY policyQualifierId }
// The OF entries take slot 2 (encoding only); the decoders share slot 1.
const ASN_TEMPLATE POLICY_SYNTAX_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERIsNewPolicySyntax, 2, nullptr},  // SEQUENCE OF
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                        //   SEQUENCE {
    {ASN_TAG_OID, BERGetPolicyID, BERSetPolicyID, 1, nullptr},               //     policyIdentifier
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, nullptr, BERIsNewPolicyQualifier, 2,
     nullptr},                                                        //     SEQUENCE OF OPTIONAL
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                 //       SEQUENCE {
    {ASN_TAG_OID, BERGetQualifierID, BERSetQualifierID, 1, nullptr},  //       policyQualifierId
    {ASN_ANY | ASN_OPTIONAL, BERGetQualifier, BERSetQualifier, 1,
     nullptr},                                                 //       qualifier ANY OPTIONAL
    {ASN_END, nullptr, nullptr, 0, nullptr},                   //       }
    {ASN_END, nullptr, nullptr, 0, nullptr},                   //   }
};

int GetPolicySyntaxDERFromStructAlloc(ITEM *der, const POLICY_SYNTAX *policies) {
  if (!der || !policies) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  // The syntax requires at least one policy, so an empty list is refused before encoding starts.
  if (!policies->count || !policies->policies) return TK_BAD_ARGUMENT;
  PolicyCursor cursor{policies, 0, 0};
  // The same cursor sits in slot 1 for the field callbacks and slot 2 for the SEQUENCE OF
  // callbacks. Both must see one position, or the loops and the fields would drift apart.
  void *slots[3] = {nullptr, &cursor, &cursor};
  return T_BEREncodeAlloc(der, POLICY_SYNTAX_TEMPLATE, slots);
}

int GetPolicySyntaxStructFromDERAlloc(POLICY_SYNTAX *policies, const ITEM *der) {
  if (!policies || !der) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(policies), 0, sizeof *policies);
  // All decoder callbacks append to the structure through slot 1. Slot 2 serves the encoding
  // callbacks only and stays null.
  void *slots[3] = {nullptr, policies, nullptr};
  int rc = T_BERDecode(nullptr, POLICY_SYNTAX_TEMPLATE, slots, der->data, der->len);
  // An empty SEQUENCE can pass the template but breaks the minimum of one policy, so it is refused
  // here.
  if (!rc && !policies->count) rc = TK_BAD_ENCODING;
  // A decode can fail after some policies were added; this releases those arrays and leaves the
  // structure empty.
  if (rc) FreePolicySyntaxStruct(policies);
  return rc;
}

// Frees the arrays only. The OID and qualifier bytes belong to the buffer that was decoded, so
// they are left alone.
void FreePolicySyntaxStruct(POLICY_SYNTAX *policies) {
  if (!policies) return;
  // Each policy owns a separate qualifiers array, which has to go before the policies array that
  // holds the pointer to it.
  for (unsigned i = 0; policies->policies && i < policies->count; i++)
    T_free(reinterpret_cast<POINTER>(policies->policies[i].qualifiers));
  T_free(reinterpret_cast<POINTER>(policies->policies));
  policies->policies = nullptr;
  policies->count = 0;
}

int SetPolicySyntaxExtension(ExtensionObject ext, const POLICY_SYNTAX *policies, UINT4 critical,
                             const EXTENSION_CHECK *check) {
  ITEM der{};
  // Encoding comes before the check, so the callback is asked only about policies that can be
  // encoded.
  if (int rc = GetPolicySyntaxDERFromStructAlloc(&der, policies)) return rc;
  if (int rc = RunExtensionCheck(check, const_cast<POLICY_SYNTAX *>(policies))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, POLICY_SYNTAX_OID, sizeof POLICY_SYNTAX_OID, critical);
}

int GetPolicySyntaxExtensionAlloc(POLICY_SYNTAX *policies, UINT4 *critical, ExtensionObject ext,
                                  const EXTENSION_CHECK *check) {
  if (!policies) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(policies), 0, sizeof *policies);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  // The decoded OIDs and qualifiers point into the extension's stored value, so the extension
  // object must stay alive and unchanged while the structure is in use.
  if (int rc = GetPolicySyntaxStructFromDERAlloc(policies, &value)) return rc;
  return RunExtensionCheck(check, policies);
}

// ---- Sequences of OIDs ----------------------------------------------------------------------

int SetSequenceOfOIDsExtension(ExtensionObject ext, const unsigned char *oid, unsigned int oidLen,
                               const ITEM_LIST *list, UINT4 critical,
                               const EXTENSION_CHECK *check) {
  // An empty list is refused with the same code as a null one, because these extensions need at
  // least one OID.
  if (!list || !list->count || !list->items) return TK_NULL_ARGUMENT;
  ITEM_LIST copy = *list;
  // The cursor starts at the first OID and points to a local copy of the list header; the OIDs
  // themselves are shared with the caller's list.
  ITEM_LIST_CURSOR cursor{0, &copy};
  // As with the policies, one cursor serves both slots, so the loop and the OID field advance
  // together.
  void *slots[3] = {nullptr, &cursor, &cursor};
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, OIDS_TEMPLATE, slots)) return rc;
  if (int rc = RunExtensionCheck(check, const_cast<ITEM_LIST *>(list))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, oid, oidLen, critical);
}

// Every failure after the argument test ends in FreeSequenceOfOIDs, including a refusal by the
// check, so the caller has an array to free only when 0 is returned.
int GetSequenceOfOIDsExtensionAlloc(ITEM_LIST *list, UINT4 *critical, ExtensionObject ext,
                                    const EXTENSION_CHECK *check) {
  if (!list) return TK_NULL_ARGUMENT;
  *list = ITEM_LIST{};
  ITEM value{};
  int rc = ReadExtensionValue(&value, critical, ext);
  if (!rc) {
    // Decoding puts the list itself in slot 2 and leaves slot 1 null, the reverse of the policy
    // decoder.
    void *slots[3] = {nullptr, nullptr, list};
    rc = T_BERDecode(nullptr, OIDS_TEMPLATE, slots, value.data, value.len);
  }
  // A SEQUENCE with no OIDs decodes without error but is not a valid value, so it becomes an
  // encoding error.
  if (!rc && !list->count) rc = TK_BAD_ENCODING;
  if (!rc) rc = RunExtensionCheck(check, list);
  if (rc) FreeSequenceOfOIDs(list);
  return rc;
}

void FreeSequenceOfOIDs(ITEM_LIST *list) {
  if (!list) return;
  // Only the array is released; the OID bytes were never allocated for the list.
  T_free(reinterpret_cast<POINTER>(list->items));
  *list = ITEM_LIST{};
}

int SetExtendedKeyUsageExtension(ExtensionObject ext, const ITEM_LIST *list, UINT4 critical,
                                 const EXTENSION_CHECK *check) {
  return SetSequenceOfOIDsExtension(ext, EXTENDED_KEY_USAGE_OID, sizeof EXTENDED_KEY_USAGE_OID,
                                    list, critical, check);
}

int GetExtendedKeyUsageExtensionAlloc(ITEM_LIST *list, UINT4 *critical, ExtensionObject ext,
                                      const EXTENSION_CHECK *check) {
  // The extension's OID is not compared here, so the caller must pass an extension already known
  // to be of this type.
  return GetSequenceOfOIDsExtensionAlloc(list, critical, ext, check);
}

void FreeExtendedKeyUsage(ITEM_LIST *list) { FreeSequenceOfOIDs(list); }

int SetAcceptableCertPoliciesExtension(ExtensionObject ext, const ITEM_LIST *list, UINT4 critical,
                                       const EXTENSION_CHECK *check) {
  return SetSequenceOfOIDsExtension(ext, ACCEPTABLE_CERT_POLICIES_OID,
                                    sizeof ACCEPTABLE_CERT_POLICIES_OID, list, critical, check);
}

int GetAcceptableCertPoliciesExtension(ITEM_LIST *list, UINT4 *critical, ExtensionObject ext,
                                       const EXTENSION_CHECK *check) {
  // Shares the decoder with extended key usage, and like it takes the extension's type on the
  // caller's word.
  return GetSequenceOfOIDsExtensionAlloc(list, critical, ext, check);
}

void FreeAcceptableCertPolcies(ITEM_LIST *list) { FreeSequenceOfOIDs(list); }

// ---- Subject directory attributes ---------------------------------------------------------

int VerifySubjectDirectAttribs(AttributesObject attributes) {
  // An object never loaded has no attributes either (258 from the count).
  unsigned int types = 0;
  int rc = GetAttributeTypeCount(&types, attributes, nullptr);
  // An object with nothing loaded is reported like one that holds no attributes, so callers have
  // one code for both.
  if (rc == TK_BAD_ATTRIBUTES) return TK_BAD_ARGUMENT;
  if (rc) return rc;
  return types ? 0 : TK_BAD_ARGUMENT;
}

// SubjectDirectoryAttributes ::= SEQUENCE SIZE (1..MAX) OF Attribute: the
// object's SET OF Attribute with its header turned into a SEQUENCE.
int GetSubjectDirectAttribsDERFrAttribsObj(ITEM *der, AttributesObject attributes) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  if (!attributes) return TK_NULL_ARGUMENT;
  if (int rc = VerifySubjectDirectAttribs(attributes)) return rc;
  ITEM contents{};
  if (int rc = GetAttributesContentsDER(&contents, attributes, nullptr)) return rc;
  // Tag 0x30 is a constructed SEQUENCE. Only the outer header differs from the SET OF, so the
  // members keep the order the object gives them.
  return T_BEREncodeAnyAlloc(der, contents.data, contents.len, 0x30);
}

int GetSubjectDirectAttribsFrDER(AttributesObject attributes, const ITEM *der) {
  if (!attributes || !der) return TK_NULL_ARGUMENT;
  ITEM contents{};
  if (int rc = T_BERDecodeAny(&contents, 0x30, der)) return rc;
  // The SEQUENCE's contents read in place as the object's SET OF Attribute.
  int rc = SetAttributesContentsBER(attributes, &contents, nullptr);
  // The object's own error for bad attributes is translated to the code used for a bad argument;
  // other codes pass through.
  if (rc) return rc == TK_BAD_ATTRIBUTES ? TK_BAD_ARGUMENT : rc;
  // Run after loading because the SEQUENCE must contain at least one attribute.
  return VerifySubjectDirectAttribs(attributes);
}

int SetSubjectDirectoryAttributesExtension(ExtensionObject ext, AttributesObject attributes,
                                           UINT4 critical, const EXTENSION_CHECK *check) {
  if (!attributes) return TK_NULL_ARGUMENT;
  ITEM der{};
  if (int rc = GetSubjectDirectAttribsDERFrAttribsObj(&der, attributes)) return rc;
  // The check receives the attributes object itself rather than a structure or the DER.
  if (int rc = RunExtensionCheck(check, attributes)) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, SUBJECT_DIRECTORY_ATTRIBUTES_OID,
                             sizeof SUBJECT_DIRECTORY_ATTRIBUTES_OID, critical);
}

int GetSubjectDirectoryAttributesExtension(AttributesObject attributes, UINT4 *critical,
                                           ExtensionObject ext, const EXTENSION_CHECK *check) {
  if (!attributes) return TK_NULL_ARGUMENT;
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  // The caller supplies the object, and it is loaded before the check runs, so a refusal still
  // leaves the attributes in it.
  if (int rc = GetSubjectDirectAttribsFrDER(attributes, &value)) return rc;
  return RunExtensionCheck(check, attributes);
}
