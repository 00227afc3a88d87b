// Policy mappings and constraints, name constraints and AA controls.
#include "toolkit/extensions/constraintext.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/algorithms/sharedoids.h"

// ---- Policy mappings ------------------------------------------------------------------------

// PolicyMappings ::= SEQUENCE SIZE (1..MAX) OF SEQUENCE {
//   issuerDomainPolicy CertPolicyId, subjectDomainPolicy CertPolicyId }
// (POLICY_MAPPINGS_TEMPLATE: one member)
const ASN_TEMPLATE POLICY_MAPPING_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Writes each mapping as its own SEQUENCE and lets EncodeMembers wrap them in the outer one
// (0x30). The output is emptied before the list is checked, so a refused list leaves an empty item
// and not stale pointers. An empty list is refused because the syntax asks for at least one
// mapping.
int GetPolicyMappingsDERAlloc(ITEM *der, const POLICY_MAPPINGS *mappings) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  if (!mappings || !mappings->count || !mappings->mappings) return TK_BAD_ARGUMENT;
  return EncodeMembers(der, mappings->count, 0x30, [&](ITEM *out, unsigned int i) {
    // The slots are plain void pointers, so they point at a local copy and not into the caller's
    // const record. The copy is shallow: the OID bytes are still the caller's.
    POLICY_MAPPING m = mappings->mappings[i];
    if (EmptyItem(m.issuerDomainPolicy) || EmptyItem(m.subjectDomainPolicy)) return int(TK_BAD_ARGUMENT);
    // The number in each template row is an index into this array; index 0 belongs to the SEQUENCE
    // row, which has no value of its own.
    void *slots[3] = {nullptr, &m.issuerDomainPolicy, &m.subjectDomainPolicy};
    return T_BEREncodeAlloc(out, POLICY_MAPPING_TEMPLATE, slots);
  });
}

// Splits the outer SEQUENCE, decodes each member into temporary items and copies their bytes, so
// the result does not depend on the input buffer afterwards. The record's former content is
// overwritten without being freed, so pass a new or already freed one. After a decoding failure
// the record is empty.
int GetPolicyMappingsStruct(POLICY_MAPPINGS *mappings, const ITEM *der) {
  if (!mappings || !der) return TK_BAD_ARGUMENT;
  *mappings = POLICY_MAPPINGS{};
  std::vector<ITEM> members;
  if (int rc = SplitMembers(&members, *der, 0x30)) return rc;
  if (members.empty()) return TK_BAD_ENCODING;
  mappings->mappings = NewZeroedArray<POLICY_MAPPING>(static_cast<unsigned>(members.size()));
  if (!mappings->mappings) return TK_NO_MEMORY;
  int rc = 0;
  for (const ITEM &m : members) {
    ITEM a{}, b{};
    void *slots[3] = {nullptr, &a, &b};
    rc = T_BERDecode(nullptr, POLICY_MAPPING_TEMPLATE, slots, m.data, m.len);
    if (!rc && (EmptyItem(a) || EmptyItem(b))) rc = TK_BAD_ARGUMENT;
    // The count goes up before the copies are made, so that FreePolicyMappings also reaches an
    // entry that was only half filled. If the second OID of the third mapping cannot be copied,
    // count is already 3 and the first OID is released with the rest.
    POLICY_MAPPING &out = mappings->mappings[mappings->count++];
    if (!rc) rc = CopyITEM(&out.issuerDomainPolicy, &a);
    if (!rc) rc = CopyITEM(&out.subjectDomainPolicy, &b);
    if (rc) break;
  }
  if (rc) FreePolicyMappings(mappings);
  return rc;
}

// Releases the copied OIDs before the array that holds them. The record is reset at the end, so a
// second call finds no entries to walk.
void FreePolicyMappings(POLICY_MAPPINGS *mappings) {
  if (!mappings) return;
  for (unsigned int i = 0; mappings->mappings && i < mappings->count; i++) {
    FreeItemData(&mappings->mappings[i].issuerDomainPolicy);
    FreeItemData(&mappings->mappings[i].subjectDomainPolicy);
  }
  T_free(reinterpret_cast<POINTER>(mappings->mappings));
  *mappings = POLICY_MAPPINGS{};
}

int SetPolicyMappingsExtension(ExtensionObject ext, const POLICY_MAPPINGS *mappings,
                               UINT4 critical, const EXTENSION_CHECK *check) {
  ITEM der{};
  if (int rc = GetPolicyMappingsDERAlloc(&der, mappings)) return rc;
  // The address of this pointer is passed on, one level of indirection more than the record that
  // the reading side gives to RunExtensionCheck. SetAAControlExtension, in contrast, passes the
  // record itself.
  const POLICY_MAPPINGS *given = mappings;
  return CheckAndStoreExtension(ext, &der, check, &given, POLICY_MAPPINGS_OID, sizeof POLICY_MAPPINGS_OID,
                       critical);
}

// Empties the record before reading, so a failed read leaves nothing in it to free. The caller's
// check runs last, on the decoded mappings; if it refuses them, nothing is freed here and the
// caller must still call FreePolicyMappings.
int GetPolicyMappingsExtensionAlloc(POLICY_MAPPINGS *mappings, UINT4 *critical,
                                    ExtensionObject ext, const EXTENSION_CHECK *check) {
  if (!mappings) return TK_BAD_ARGUMENT;
  *mappings = POLICY_MAPPINGS{};
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetPolicyMappingsStruct(mappings, &value)) return rc;
  return RunExtensionCheck(check, mappings);
}

// ---- Policy constraints ------------------------------------------------------------------------

// PolicyConstraints ::= SEQUENCE {
//   requireExplicitPolicy [0] SkipCerts OPTIONAL, inhibitPolicyMapping [1] SkipCerts OPTIONAL }
const ASN_TEMPLATE POLICY_CONSTRAINTS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 1, nullptr},
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 2, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

int GetPolicyConstraintsDERAlloc(ITEM *der, const POLICY_CONSTRAINTS *c) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  if (!c) return TK_BAD_ARGUMENT;
  UINT4 require = c->requireExplicitPolicy, inhibit = c->inhibitPolicyMapping;
  // A null slot leaves an OPTIONAL field out. The present flag decides this and not the number, so
  // a requireExplicitPolicy of 0 with its flag set is still written, and is distinct from an
  // absent one.
  void *slots[3] = {nullptr, c->requirePresent ? &require : nullptr,
                    c->inhibitPresent ? &inhibit : nullptr};
  return T_BEREncodeAlloc(der, POLICY_CONSTRAINTS_TEMPLATE, slots);
}

int GetPolicyConstraintsStruct(POLICY_CONSTRAINTS *c, const ITEM *der) {
  if (!c || !der) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
  // Decoding goes into locals that also record presence, and the record is filled only after
  // success, so a failure leaves it zeroed. Input holding only [1] with value 0 ends as
  // inhibitPresent 1, inhibitPolicyMapping 0 and requirePresent 0.
  OPTIONAL_INTEGER require{0, 0}, inhibit{0, 0};
  void *slots[3] = {nullptr, &require, &inhibit};
  if (int rc = T_BERDecode(nullptr, POLICY_CONSTRAINTS_TEMPLATE, slots, der->data, der->len))
    return rc;
  c->requireExplicitPolicy = require.value;
  c->requirePresent = require.present ? 1 : 0;
  c->inhibitPolicyMapping = inhibit.value;
  c->inhibitPresent = inhibit.present ? 1 : 0;
  return 0;
}

int SetPolicyConstraintsExtension(ExtensionObject ext, const POLICY_CONSTRAINTS *c, UINT4 critical,
                                  const EXTENSION_CHECK *check) {
  ITEM der{};
  if (int rc = GetPolicyConstraintsDERAlloc(&der, c)) return rc;
  const POLICY_CONSTRAINTS *given = c;
  return CheckAndStoreExtension(ext, &der, check, &given, POLICY_CONSTRAINTS_OID,
                       sizeof POLICY_CONSTRAINTS_OID, critical);
}

// The record holds plain numbers, so no outcome leaves anything to free. If the caller's check
// refuses, its answer is returned with the decoded values still in place.
int GetPolicyConstraintsExtension(POLICY_CONSTRAINTS *c, UINT4 *critical, ExtensionObject ext,
                                  const EXTENSION_CHECK *check) {
  if (!c) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetPolicyConstraintsStruct(c, &value)) return rc;
  return RunExtensionCheck(check, c);
}

// ---- Name constraints ---------------------------------------------------------------------------

namespace {

// DER leaves out a field that equals its DEFAULT, so a zero writes nothing and counts as success.
// It reads the value unconditionally, which is why EncodeSubtrees gives minimum a slot each time,
// unlike the optional maximum.
int BERSetDefaultUINT4(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *value) {
  if (!*static_cast<UINT4 *>(value)) return 0;
  return cryptoC_ASN_SetUINT4(ctx, tag, unused, value);
}

}  // namespace

// GeneralSubtree ::= SEQUENCE {
//   base GeneralName, minimum [0] BaseDistance DEFAULT 0, maximum [1] BaseDistance OPTIONAL }
// (one member of SUBTREES_TEMPLATE)
const ASN_TEMPLATE SUBTREE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_ANY, BERGetAGeneralName, BERSetAGeneralName, 1, nullptr},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, BERGetOptionalInteger, BERSetDefaultUINT4, 2, nullptr},
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 3, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

// Compares the whole record byte by byte with a zeroed one, so a name counts as unset only if no
// field at all has been filled in.
bool ZeroName(const GENERAL_NAME &n) {
  GENERAL_NAME zero{};
  return !T_memcmp(reinterpret_cast<CPOINTER>(&n), reinterpret_cast<CPOINTER>(&zero), sizeof n);
}

// The tag is a parameter because an implicit tag replaces the SEQUENCE tag while the contents stay
// the same: 0x30 for a list on its own, 0xA0 for the permitted and 0xA1 for the excluded list.
int EncodeSubtrees(ITEM *der, const GENERAL_SUBTREES *list, unsigned int tag) {
  if (!list || !list->count || !list->subtrees) return TK_BAD_ARGUMENT;
  return EncodeMembers(der, list->count, tag, [&](ITEM *out, unsigned int i) {
    GENERAL_SUBTREE s = list->subtrees[i];
    if (ZeroName(s.base)) return int(TK_BAD_ARGUMENT);
    // A subtree with minimum 0 and maximumPresent 0 is written as its base name alone.
    void *slots[4] = {nullptr, &s.base, &s.minimum, s.maximumPresent ? &s.maximum : nullptr};
    return T_BEREncodeAlloc(out, SUBTREE_TEMPLATE, slots);
  });
}

void FreeSubtrees(GENERAL_SUBTREES *list) {
  for (unsigned int i = 0; list->subtrees && i < list->count; i++)
    FreeGeneralNameFields(&list->subtrees[i].base);
  T_free(reinterpret_cast<POINTER>(list->subtrees));
  *list = GENERAL_SUBTREES{};
}

// Reverse of EncodeSubtrees, with the same tag parameter. The list is emptied first without
// freeing what it held, and a list without members is refused as bad encoding.
int DecodeSubtreeMembers(GENERAL_SUBTREES *list, const ITEM &der, unsigned int tag) {
  *list = GENERAL_SUBTREES{};
  std::vector<ITEM> members;
  if (int rc = SplitMembers(&members, der, tag)) return rc;
  if (members.empty()) return TK_BAD_ENCODING;
  list->subtrees = NewZeroedArray<GENERAL_SUBTREE>(static_cast<unsigned>(members.size()));
  if (!list->subtrees) return TK_NO_MEMORY;
  int rc = 0;
  for (const ITEM &m : members) {
    // The entry is counted before it is decoded, so that FreeSubtrees also releases name fields
    // allocated by a decoding that then fails.
    GENERAL_SUBTREE &s = list->subtrees[list->count++];
    OPTIONAL_INTEGER minimum{0, 0}, maximum{0, 0};
    void *slots[4] = {nullptr, &s.base, &minimum, &maximum};
    rc = T_BERDecode(nullptr, SUBTREE_TEMPLATE, slots, m.data, m.len);
    if (rc) break;
    // An absent minimum keeps the initial 0, which is its DEFAULT, so no presence flag is needed.
    // For maximum, absent and 0 mean different things, hence the flag below.
    s.minimum = minimum.value;
    s.maximum = maximum.value;
    s.maximumPresent = maximum.present ? 1 : 0;
  }
  if (rc) FreeSubtrees(list);
  return rc;
}

}  // namespace

int EncodeGeneralSubtreeAlloc(ITEM *der, const GENERAL_SUBTREES *subtrees) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  return EncodeSubtrees(der, subtrees, 0x30);
}

int DecodeSubtreesAlloc(GENERAL_SUBTREES *subtrees, const ITEM *der) {
  if (!subtrees || !der) return TK_NULL_ARGUMENT;
  // This refusal comes before the list is written, so the list keeps its former content; later
  // failures leave it empty.
  if (!der->len) return TK_BAD_ENCODING;
  return DecodeSubtreeMembers(subtrees, *der, 0x30);
}

// NameConstraints ::= SEQUENCE {
//   permittedSubtrees [0] GeneralSubtrees OPTIONAL, excludedSubtrees [1] GeneralSubtrees OPTIONAL }
// Each list is written as the contents of its implicit tag.
int GetNameConstraintsDERAlloc(ITEM *der, const NAME_CONSTRAINTS *c) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  if (!c) return TK_BAD_ARGUMENT;
  // Each present list becomes one complete element here, and the elements are then joined inside
  // the outer SEQUENCE. They must be added in tag order, permitted before excluded, because
  // GetNameConstraintsStruct refuses the reverse.
  std::vector<ITEM> parts;
  int rc = 0;
  if (c->permittedPresent) {
    // The empty item is added before encoding so that the cleanup loop covers it whatever the
    // result. Its address is used up before the next push_back could move the vector's contents.
    parts.push_back({});
    rc = EncodeSubtrees(&parts.back(), &c->permitted, 0xA0);
  }
  if (!rc && c->excludedPresent) {
    parts.push_back({});
    rc = EncodeSubtrees(&parts.back(), &c->excluded, 0xA1);
  }
  if (!rc) rc = ConcatElements(der, parts, 0x30);
  // Runs after success as well as failure, since the parts are only intermediate buffers.
  for (ITEM &p : parts) FreeItemData(&p);
  return rc;
}

int GetNameConstraintsStruct(NAME_CONSTRAINTS *c, const ITEM *der) {
  if (!c || !der) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
  std::vector<ITEM> members;
  if (int rc = SplitMembers(&members, *der, 0x30)) return rc;
  int rc = 0;
  // Holds the lowest identifier still allowed, which enforces both order and uniqueness. After
  // 0xA0 it becomes 0xA1, and after 0xA1 it becomes 0xA2, above the upper limit, so nothing may
  // follow. Thus 0xA1 then 0xA0 fails, as does 0xA0 twice. A sequence without members passes and
  // leaves both present flags 0.
  unsigned int expect = 0xA0;
  for (const ITEM &m : members) {
    const unsigned int id = T_BERIdentifier(&m);
    if (id < expect || id > 0xA1) {
      rc = TK_BAD_ENCODING;
      break;
    }
    GENERAL_SUBTREES *list = id == 0xA0 ? &c->permitted : &c->excluded;
    // A list that fails has already emptied itself; the call to FreeNameConstraints after the loop
    // is needed for the other list, which may have been decoded before it.
    if ((rc = DecodeSubtreeMembers(list, m, id))) break;
    (id == 0xA0 ? c->permittedPresent : c->excludedPresent) = 1;
    expect = id + 1;
  }
  if (rc) FreeNameConstraints(c);
  return rc;
}

void FreeNameConstraints(NAME_CONSTRAINTS *c) {
  if (!c) return;
  FreeSubtrees(&c->permitted);
  FreeSubtrees(&c->excluded);
  // FreeSubtrees has already reset both lists; this also clears the present flags, so that no flag
  // claims a list that is gone.
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
}

int SetNameConstraintsExtension(ExtensionObject ext, const NAME_CONSTRAINTS *c, UINT4 critical,
                                const EXTENSION_CHECK *check) {
  ITEM der{};
  if (int rc = GetNameConstraintsDERAlloc(&der, c)) return rc;
  const NAME_CONSTRAINTS *given = c;
  return CheckAndStoreExtension(ext, &der, check, &given, NAME_CONSTRAINTS_OID, sizeof NAME_CONSTRAINTS_OID,
                       critical);
}

// Reads, decodes, then runs the caller's check. Read and decoding failures leave the record
// zeroed, but after a refusal by the check both lists are still allocated and the caller must
// release them with FreeNameConstraints.
int GetNameConstraintsExtensionAlloc(NAME_CONSTRAINTS *c, UINT4 *critical, ExtensionObject ext,
                                     const EXTENSION_CHECK *check) {
  if (!c) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetNameConstraintsStruct(c, &value)) return rc;
  return RunExtensionCheck(check, c);
}

// ---- AA controls ----------------------------------------------------------------------------------

// AAControls ::= SEQUENCE {
//   pathLenConstraint INTEGER (0..MAX) OPTIONAL,
//   permittedAttrs [0] AttrSpec OPTIONAL, excludedAttrs [1] AttrSpec OPTIONAL,
//   permitUnSpecified BOOLEAN DEFAULT TRUE }     AttrSpec ::= SEQUENCE OF OBJECT IDENTIFIER
// Slots 3 and 5 (the lists' encoding cursors) stay empty when decoding.
const ASN_TEMPLATE AA_CONTROL_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_INTEGER | ASN_OPTIONAL, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 1, nullptr},
    {ASN_IMPLICIT_OF(0) | ASN_OPTIONAL, nullptr, BERSetMoreItems, 3, nullptr},
    {ASN_TAG_OID, BERGetNextItemAlloc, BERSetNextItem, 4, nullptr},
    {ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, nullptr, BERSetMoreItems, 5, nullptr},
    {ASN_TAG_OID, BERGetNextItemAlloc, BERSetNextItem, 6, nullptr},
    {ASN_TAG_BOOLEAN | ASN_OPTIONAL, BERGetBool, BERSetBoolDefaultTrue, 2, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

int GetAAControlDERFromStructAlloc(ITEM *der, const AA_CONTROLS *c) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  if (!c) return TK_NULL_ARGUMENT;
  // Array and count must agree: both set or both zero. An array with count 0, or a count without
  // an array, is refused before the encoder would walk it.
  if (!c->permittedAttrs.items != !c->permittedAttrs.count ||
      !c->excludedAttrs.items != !c->excludedAttrs.count)
    return TK_BAD_ARGUMENT;
  AA_CONTROLS copy = *c;
  // The cursors point at the lists inside the local copy and start at item 0. One cursor fills
  // both slots of its list, so the template row for the list's tag and the row for its OIDs share
  // a single position.
  ITEM_LIST_CURSOR permitted{0, &copy.permittedAttrs}, excluded{0, &copy.excludedAttrs};
  bool hasPermitted = copy.permittedAttrs.count, hasExcluded = copy.excludedAttrs.count;
  // Slot numbers do not follow the encoding order: permitUnSpecified is slot 2 although its row
  // comes last in the template. It has no present flag and so gets a slot each time, whereas an
  // empty list gets two null slots and is left out.
  void *slots[7] = {nullptr,
                    copy.pathLenPresent ? &copy.pathLenConstraint : nullptr,
                    &copy.permitUnSpecified,
                    hasPermitted ? &permitted : nullptr,
                    hasPermitted ? &permitted : nullptr,
                    hasExcluded ? &excluded : nullptr,
                    hasExcluded ? &excluded : nullptr};
  return T_BEREncodeAlloc(der, AA_CONTROL_TEMPLATE, slots);
}

int GetAAControlStructFromDER(AA_CONTROLS *c, const ITEM *der) {
  if (!c || !der) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
  // The default has to be in place before decoding, because an encoding without the BOOLEAN leaves
  // this field alone, and absent means TRUE.
  c->permitUnSpecified = 1;
  OPTIONAL_INTEGER pathLen{0, 0};
  void *slots[7] = {nullptr, &pathLen, &c->permitUnSpecified, nullptr, &c->permittedAttrs,
                    nullptr, &c->excludedAttrs};
  int rc = T_BERDecode(nullptr, AA_CONTROL_TEMPLATE, slots, der->data, der->len);
  if (rc) {
    // The item arrays grow while decoding runs, so a failure late in the value can leave arrays
    // that must be released.
    FreeAAControl(c);
    return rc;
  }
  // Brings any non-zero reading to exactly 1, so callers may compare with 1.
  if (c->permitUnSpecified) c->permitUnSpecified = 1;
  c->pathLenConstraint = pathLen.value;
  c->pathLenPresent = pathLen.present ? 1 : 0;
  return 0;
}

// Releases only the two arrays, not the bytes of the items, which belong to the decoded value. Do
// not use it on a record whose arrays did not come from the toolkit's allocator.
void FreeAAControl(AA_CONTROLS *c) {
  if (!c) return;
  T_free(reinterpret_cast<POINTER>(c->permittedAttrs.items));
  T_free(reinterpret_cast<POINTER>(c->excludedAttrs.items));
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
}

int SetAAControlExtension(ExtensionObject ext, const AA_CONTROLS *c, UINT4 critical,
                          const EXTENSION_CHECK *check) {
  if (!c) return TK_NULL_ARGUMENT;
  ITEM der{};
  if (int rc = GetAAControlDERFromStructAlloc(&der, c)) return rc;
  return CheckAndStoreExtension(ext, &der, check, const_cast<AA_CONTROLS *>(c), AA_CONTROLS_OID,
                       sizeof AA_CONTROLS_OID, critical);
}

// The record is zeroed first and stays so if reading or decoding fails; permitUnSpecified is then
// 0 and not its default 1, so look at the return code before the fields. After a refusal by the
// check the arrays remain allocated, and FreeAAControl is still due.
int GetAAControlExtension(AA_CONTROLS *c, UINT4 *critical, ExtensionObject ext,
                          const EXTENSION_CHECK *check) {
  if (!c) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetAAControlStructFromDER(c, &value)) return rc;
  return RunExtensionCheck(check, c);
}
