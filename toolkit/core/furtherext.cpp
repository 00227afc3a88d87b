// Policy mappings and constraints, name constraints, AA controls, the CRL
// entry extensions, the certificate template and the encrypted secret.
#include "toolkit/core/furtherext.h"

#include "common/tmem.h"
#include "toolkit/core/berglue.h"
#include "toolkit/core/morlaglobals.h"

namespace {

// Converts policy, name-constraint, attribute-authority, CRL-entry, template and encrypted-secret
// extensions between C structs and DER, driven by the ASN_TEMPLATE tables. A setter encodes the
// struct, lets the caller's check see it and stores the bytes under the extension's OID. A getter
// takes the stored value, decodes it and runs the check last, on the decoded struct. The getters
// do not compare the stored OID, so the caller must pass an extension object of the right kind.
// Lists are encoded member by member and joined, and decoded by splitting the contents and running
// a one-member template on each piece.
bool Empty(const ITEM &i) { return !i.data || !i.len; }

// Encode, check, store: the shared tail of every setter here.
int CheckAndStore(ExtensionObject ext, ITEM *der, const EXTENSION_CHECK *check, void *value,
                  const unsigned char *oid, unsigned int oidLen, UINT4 critical) {
  // The check comes before the store, so a refusal leaves the extension object untouched. The
  // encoding belongs to this function from the call on: it is freed here on refusal and by
  // StoreExtensionValue otherwise, which is why the setters never free it themselves.
  if (int rc = RunExtensionCheck(check, value)) {
    FreeItemData(der);
    return rc;
  }
  return StoreExtensionValue(ext, der, oid, oidLen, critical);
}

// Returns zeroed memory, or null when the allocation fails. The decoders depend on the zeros: when
// they stop halfway through an entry, the free functions then meet null pointers in the fields not
// yet filled.
template <typename T>
T *NewArray(unsigned int count) {
  auto *a = reinterpret_cast<T *>(T_malloc(count * sizeof(T)));
  if (a) T_memset(reinterpret_cast<POINTER>(a), 0, count * sizeof(T));
  return a;
}

// Encodes each member with its template and wraps them under tag.
template <typename F>
int EncodeMembers(ITEM *der, unsigned int count, unsigned int tag, F encodeOne) {
  // The parts start out empty, so the cleanup below can run over the whole vector even when
  // encoding stopped early. With three members and a failure on the second, part 0 holds data, the
  // third is still null, and FreeItemData is called on all three.
  std::vector<ITEM> parts(count);
  int rc = 0;
  for (unsigned int i = 0; i < count && !rc; i++) rc = encodeOne(&parts[i], i);
  if (!rc) rc = ConcatElements(der, parts, tag);
  for (ITEM &p : parts) FreeItemData(&p);
  return rc;
}

// The members of a SEQUENCE (or of an implicitly tagged one).
int Members(std::vector<ITEM> *members, const ITEM &der, unsigned int tag) {
  ITEM contents{};
  // The tag is a parameter because the same list appears as a plain SEQUENCE (0x30) or under an
  // implicit tag such as 0xA0. Any failure to open the element is reported as TK_BAD_ENCODING,
  // whatever the decoder returned.
  if (T_BERDecodeAny(&contents, tag, &der)) return TK_BAD_ENCODING;
  return SplitElements(members, contents);
}

}  // namespace

// ---- Policy mappings ------------------------------------------------------------------------

// PolicyMappings ::= SEQUENCE SIZE (1..MAX) OF SEQUENCE {
//   issuerDomainPolicy CertPolicyId, subjectDomainPolicy CertPolicyId }
// (POLICY_MAPPINGS_TEMPLATE: one member)
const ASN_TEMPLATE POLICY_MAPPING_TEMPLATE[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x06, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},
    {0x06, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

int GetPolicyMappingsDERAlloc(ITEM *der, const POLICY_MAPPINGS *mappings) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  // The ASN.1 type needs at least one member, so an empty list is refused here just as the decoder
  // refuses it.
  if (!mappings || !mappings->count || !mappings->mappings) return TK_BAD_ARGUMENT;
  return EncodeMembers(der, mappings->count, 0x30, [&](ITEM *out, unsigned int i) {
    POLICY_MAPPING m = mappings->mappings[i];
    // The cast gives both returns of the lambda the type int, which its deduced return type
    // requires.
    if (Empty(m.issuerDomainPolicy) || Empty(m.subjectDomainPolicy)) return int(TK_BAD_ARGUMENT);
    // The fourth number in a template row is the index into this array. The rows that open and
    // close the SEQUENCE have no handler and use index 0, so slot 0 stays null and the fields
    // start at 1.
    void *slots[3] = {nullptr, &m.issuerDomainPolicy, &m.subjectDomainPolicy};
    return T_BEREncodeAlloc(out, POLICY_MAPPING_TEMPLATE, slots);
  });
}

// Fills *mappings with its own copies, to be released with FreePolicyMappings. The struct is reset
// without freeing what it held, so release an earlier result before reusing it. On failure it is
// left empty.
int GetPolicyMappingsStruct(POLICY_MAPPINGS *mappings, const ITEM *der) {
  if (!mappings || !der) return TK_BAD_ARGUMENT;
  *mappings = POLICY_MAPPINGS{};
  std::vector<ITEM> members;
  if (int rc = Members(&members, *der, 0x30)) return rc;
  if (members.empty()) return TK_BAD_ENCODING;
  mappings->mappings = NewArray<POLICY_MAPPING>(static_cast<unsigned>(members.size()));
  if (!mappings->mappings) return TK_NO_MEMORY;
  int rc = 0;
  for (const ITEM &m : members) {
    ITEM a{}, b{};
    void *slots[3] = {nullptr, &a, &b};
    rc = T_BERDecode(nullptr, POLICY_MAPPING_TEMPLATE, slots, m.data, m.len);
    if (!rc && (Empty(a) || Empty(b))) rc = TK_BAD_ARGUMENT;
    // The entry is counted before its copies are made, so that cleanup reaches a half-filled one.
    // If the second mapping copies its issuer policy but fails on the subject policy, count is
    // already 2 and FreePolicyMappings releases the issuer copy too.
    POLICY_MAPPING &out = mappings->mappings[mappings->count++];
    if (!rc) rc = CopyITEM(&out.issuerDomainPolicy, &a);
    if (!rc) rc = CopyITEM(&out.subjectDomainPolicy, &b);
    if (rc) break;
  }
  if (rc) FreePolicyMappings(mappings);
  return rc;
}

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
  // The check receives the address of this pointer, not the struct itself, so a callback used when
  // setting must dereference once more than one used by the getter below, which is handed the
  // struct directly.
  const POLICY_MAPPINGS *given = mappings;
  return CheckAndStore(ext, &der, check, &given, POLICY_MAPPINGS_OID, sizeof POLICY_MAPPINGS_OID,
                       critical);
}

int GetPolicyMappingsExtensionAlloc(POLICY_MAPPINGS *mappings, UINT4 *critical,
                                    ExtensionObject ext, const EXTENSION_CHECK *check) {
  if (!mappings) return TK_BAD_ARGUMENT;
  *mappings = POLICY_MAPPINGS{};
  ITEM value{};
  // The critical flag is written as soon as the stored value has been read, so it can be set even
  // when the decoding or the check that follows fails.
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetPolicyMappingsStruct(mappings, &value)) return rc;
  return RunExtensionCheck(check, mappings);
}

// ---- Policy constraints ------------------------------------------------------------------------

// PolicyConstraints ::= SEQUENCE {
//   requireExplicitPolicy [0] SkipCerts OPTIONAL, inhibitPolicyMapping [1] SkipCerts OPTIONAL }
const ASN_TEMPLATE POLICY_CONSTRAINTS_TEMPLATE[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x280, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 1, nullptr},
    {0x281, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 2, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

int GetPolicyConstraintsDERAlloc(ITEM *der, const POLICY_CONSTRAINTS *c) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  if (!c) return TK_BAD_ARGUMENT;
  UINT4 require = c->requireExplicitPolicy, inhibit = c->inhibitPolicyMapping;
  // A null slot leaves an OPTIONAL field out, so the presence flags decide and not the values.
  // With requirePresent 1 and a value of 0, the field is written as 80 01 00; with requirePresent
  // 0 it is absent, which means no requirement at all.
  void *slots[3] = {nullptr, c->requirePresent ? &require : nullptr,
                    c->inhibitPresent ? &inhibit : nullptr};
  return T_BEREncodeAlloc(der, POLICY_CONSTRAINTS_TEMPLATE, slots);
}

int GetPolicyConstraintsStruct(POLICY_CONSTRAINTS *c, const ITEM *der) {
  if (!c || !der) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
  // OPTIONAL_INTEGER carries a presence mark with the number, which keeps an absent field apart
  // from an encoded 0. The results reach the struct only after the whole decode has succeeded, so
  // a failure leaves it zeroed.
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
  return CheckAndStore(ext, &der, check, &given, POLICY_CONSTRAINTS_OID,
                       sizeof POLICY_CONSTRAINTS_OID, critical);
}

int GetPolicyConstraintsExtension(POLICY_CONSTRAINTS *c, UINT4 *critical, ExtensionObject ext,
                                  const EXTENSION_CHECK *check) {
  if (!c) return TK_BAD_ARGUMENT;
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetPolicyConstraintsStruct(c, &value)) return rc;
  return RunExtensionCheck(check, c);
}

// ---- Name constraints ---------------------------------------------------------------------------

namespace {

int BERSetDefaultUINT4(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *value) {
  // DER forbids writing a field that equals its DEFAULT, so a minimum of 0 reports success without
  // emitting anything, while a minimum of 2 is written under its tag. The value is dereferenced
  // without a null test, so its slot must always be filled.
  if (!*static_cast<UINT4 *>(value)) return 0;
  return cryptoC_ASN_SetUINT4(ctx, tag, unused, value);
}

}  // namespace

// GeneralSubtree ::= SEQUENCE {
//   base GeneralName, minimum [0] BaseDistance DEFAULT 0, maximum [1] BaseDistance OPTIONAL }
// (one member of SUBTREES_TEMPLATE)
const ASN_TEMPLATE SUBTREE_TEMPLATE[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x102, BERGetAGeneralName, BERSetAGeneralName, 1, nullptr},
    {0x280, BERGetOptionalInteger, BERSetDefaultUINT4, 2, nullptr},
    {0x281, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 3, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

namespace {

// Takes a base name whose bytes are all zero as one the caller never filled in. It looks at the
// whole struct and not at one field, so a name with any nonzero byte goes on to the encoder.
bool ZeroName(const GENERAL_NAME &n) {
  GENERAL_NAME zero{};
  return !T_memcmp(reinterpret_cast<CPOINTER>(&n), reinterpret_cast<CPOINTER>(&zero), sizeof n);
}

// Writes the list under the given tag: 0x30 when it stands alone, 0xA0 or 0xA1 inside
// NameConstraints. The implicit tag replaces the SEQUENCE tag and the members stay the same. An
// empty list is an error here, so callers must leave an absent list out themselves.
int EncodeSubtrees(ITEM *der, const GENERAL_SUBTREES *list, unsigned int tag) {
  if (!list || !list->count || !list->subtrees) return TK_BAD_ARGUMENT;
  return EncodeMembers(der, list->count, tag, [&](ITEM *out, unsigned int i) {
    GENERAL_SUBTREE s = list->subtrees[i];
    if (ZeroName(s.base)) return int(TK_BAD_ARGUMENT);
    // The minimum is always passed, because its encoder drops the default by itself. The maximum
    // has no default and is left out through a null slot.
    void *slots[4] = {nullptr, &s.base, &s.minimum, s.maximumPresent ? &s.maximum : nullptr};
    return T_BEREncodeAlloc(out, SUBTREE_TEMPLATE, slots);
  });
}

// Expects a list pointer that is not null, though its array may be. The list is reset afterwards,
// so a second call finds nothing left to free.
void FreeSubtrees(GENERAL_SUBTREES *list) {
  for (unsigned int i = 0; list->subtrees && i < list->count; i++)
    FreeGeneralNameFields(&list->subtrees[i].base);
  T_free(reinterpret_cast<POINTER>(list->subtrees));
  *list = GENERAL_SUBTREES{};
}

int DecodeSubtreeMembers(GENERAL_SUBTREES *list, const ITEM &der, unsigned int tag) {
  *list = GENERAL_SUBTREES{};
  std::vector<ITEM> members;
  if (int rc = Members(&members, der, tag)) return rc;
  if (members.empty()) return TK_BAD_ENCODING;
  list->subtrees = NewArray<GENERAL_SUBTREE>(static_cast<unsigned>(members.size()));
  if (!list->subtrees) return TK_NO_MEMORY;
  int rc = 0;
  for (const ITEM &m : members) {
    // The decoder writes the name straight into the array entry, so the entry is counted first. If
    // the base decodes and the maximum is then malformed, FreeSubtrees still reaches that name.
    GENERAL_SUBTREE &s = list->subtrees[list->count++];
    OPTIONAL_INTEGER minimum{0, 0}, maximum{0, 0};
    void *slots[4] = {nullptr, &s.base, &minimum, &maximum};
    rc = T_BERDecode(nullptr, SUBTREE_TEMPLATE, slots, m.data, m.len);
    if (rc) break;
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
  std::vector<ITEM> parts;
  int rc = 0;
  if (c->permittedPresent) {
    // The list is encoded straight into the new last element. That pointer must not be kept,
    // because the next push_back may move the vector's storage.
    parts.push_back({});
    rc = EncodeSubtrees(&parts.back(), &c->permitted, 0xA0);
  }
  if (!rc && c->excludedPresent) {
    parts.push_back({});
    rc = EncodeSubtrees(&parts.back(), &c->excluded, 0xA1);
  }
  if (!rc) rc = ConcatElements(der, parts, 0x30);
  for (ITEM &p : parts) FreeItemData(&p);
  return rc;
}

int GetNameConstraintsStruct(NAME_CONSTRAINTS *c, const ITEM *der) {
  if (!c || !der) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
  std::vector<ITEM> members;
  if (int rc = Members(&members, *der, 0x30)) return rc;
  int rc = 0;
  // The lowest tag still acceptable, which enforces both order and uniqueness. After permitted
  // (0xA0) it becomes 0xA1, so a second 0xA0 is refused; after excluded (0xA1) it becomes 0xA2, so
  // nothing more can pass. An empty outer SEQUENCE is accepted and leaves both lists absent.
  unsigned int expect = 0xA0;
  for (const ITEM &m : members) {
    unsigned int id = m.data[0];
    if (id < expect || id > 0xA1) {
      rc = TK_BAD_ENCODING;
      break;
    }
    GENERAL_SUBTREES *list = id == 0xA0 ? &c->permitted : &c->excluded;
    // A failed list has already been released and reset by the callee, so the FreeNameConstraints
    // call below frees only a list decoded before it.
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
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
}

int SetNameConstraintsExtension(ExtensionObject ext, const NAME_CONSTRAINTS *c, UINT4 critical,
                                const EXTENSION_CHECK *check) {
  ITEM der{};
  if (int rc = GetNameConstraintsDERAlloc(&der, c)) return rc;
  const NAME_CONSTRAINTS *given = c;
  return CheckAndStore(ext, &der, check, &given, NAME_CONSTRAINTS_OID, sizeof NAME_CONSTRAINTS_OID,
                       critical);
}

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
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x202, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 1, nullptr},
    {0x6A0, nullptr, BERSetMoreItems, 3, nullptr},
    {0x06, BERGetNextItemAlloc, BERSetNextItem, 4, nullptr},
    {0x6A1, nullptr, BERSetMoreItems, 5, nullptr},
    {0x06, BERGetNextItemAlloc, BERSetNextItem, 6, nullptr},
    {0x201, BERGetBool, BERSetBoolDefaultTrue, 2, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

int GetAAControlDERFromStructAlloc(ITEM *der, const AA_CONTROLS *c) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  if (!c) return TK_NULL_ARGUMENT;
  // The pointer and the count must be both set or both empty. With items null and count 2, the two
  // negations are 1 and 0, they differ, and the struct is refused before the encoder could follow
  // the null pointer.
  if (!c->permittedAttrs.items != !c->permittedAttrs.count ||
      !c->excludedAttrs.items != !c->excludedAttrs.count)
    return TK_BAD_ARGUMENT;
  AA_CONTROLS copy = *c;
  // Each cursor starts at item 0 and fills two slots, so the handler for the list and the handler
  // for its items work on one shared position. An empty list gets null in both slots and is left
  // out, not written as an empty SEQUENCE.
  ITEM_LIST_CURSOR permitted{0, &copy.permittedAttrs}, excluded{0, &copy.excludedAttrs};
  bool hasPermitted = copy.permittedAttrs.count, hasExcluded = copy.excludedAttrs.count;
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
  // The field is DEFAULT TRUE and may be missing from the encoding, so the default has to be in
  // place before decoding. Setting it afterwards would overwrite an encoded FALSE.
  c->permitUnSpecified = 1;
  OPTIONAL_INTEGER pathLen{0, 0};
  // The slots follow the template's indexes and not the order on the wire: permitUnSpecified is
  // slot 2 although it is the last field encoded.
  void *slots[7] = {nullptr, &pathLen, &c->permitUnSpecified, nullptr, &c->permittedAttrs,
                    nullptr, &c->excludedAttrs};
  int rc = T_BERDecode(nullptr, AA_CONTROL_TEMPLATE, slots, der->data, der->len);
  if (rc) {
    // The lists are allocated as their items are decoded, so an error in a later field can leave
    // one already built.
    FreeAAControl(c);
    return rc;
  }
  // BER allows any nonzero byte for TRUE; this brings them all to 1, so callers can compare the
  // flag directly.
  if (c->permitUnSpecified) c->permitUnSpecified = 1;
  c->pathLenConstraint = pathLen.value;
  c->pathLenPresent = pathLen.present ? 1 : 0;
  return 0;
}

void FreeAAControl(AA_CONTROLS *c) {
  if (!c) return;
  // Only the two arrays are released. The OID bytes their items point to are not freed here.
  T_free(reinterpret_cast<POINTER>(c->permittedAttrs.items));
  T_free(reinterpret_cast<POINTER>(c->excludedAttrs.items));
  T_memset(reinterpret_cast<POINTER>(c), 0, sizeof *c);
}

int SetAAControlExtension(ExtensionObject ext, const AA_CONTROLS *c, UINT4 critical,
                          const EXTENSION_CHECK *check) {
  if (!c) return TK_NULL_ARGUMENT;
  ITEM der{};
  if (int rc = GetAAControlDERFromStructAlloc(&der, c)) return rc;
  // Here the check gets the struct itself, not the address of a pointer to it as in the policy and
  // name constraint setters. The const is cast away because the callback type takes a plain void
  // pointer.
  return CheckAndStore(ext, &der, check, const_cast<AA_CONTROLS *>(c), AA_CONTROLS_OID,
                       sizeof AA_CONTROLS_OID, critical);
}

int GetAAControlExtension(AA_CONTROLS *c, UINT4 *critical, ExtensionObject ext,
                          const EXTENSION_CHECK *check) {
  if (!c) return TK_NULL_ARGUMENT;
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetAAControlStructFromDER(c, &value)) return rc;
  return RunExtensionCheck(check, c);
}

// ---- CRL entry extensions ----------------------------------------------------------------------------

int SetInvalidityDateExtension(ExtensionObject ext, const GTIME *time, UINT4 critical,
                               const EXTENSION_CHECK *check) {
  if (!time) return TK_BAD_ARGUMENT;
  // The slots take non-const pointers, so the encoder works on a copy while the check below is
  // given the caller's own time.
  GTIME copy = *time;
  void *slots[2] = {nullptr, &copy};
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, GENERALIZED_TIME_TEMPLATE, slots)) return rc;
  return CheckAndStore(ext, &der, check, const_cast<GTIME *>(time), INVALIDITY_DATE_OID,
                       sizeof INVALIDITY_DATE_OID, critical);
}

int GetInvalidityDateExtension(GTIME *time, UINT4 *critical, ExtensionObject ext,
                               const EXTENSION_CHECK *check) {
  if (!time) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(time), 0, sizeof *time);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  void *slots[2] = {nullptr, time};
  if (int rc = T_BERDecode(nullptr, GENERALIZED_TIME_TEMPLATE, slots, value.data, value.len))
    return rc;
  return RunExtensionCheck(check, time);
}

int SetHoldInstructionCodeExtension(ExtensionObject ext, const ITEM *oid, UINT4 critical,
                                    const EXTENSION_CHECK *check) {
  if (!oid || Empty(*oid)) return TK_BAD_ARGUMENT;
  ITEM der{};
  // The caller gives only the content bytes of the OID, and the 0x06 tag and length are added
  // here. The getter strips them again, so both sides exchange bare contents.
  if (int rc = T_BEREncodeAnyAlloc(&der, oid->data, oid->len, 0x06)) return rc;
  return CheckAndStore(ext, &der, check, const_cast<ITEM *>(oid), HOLD_INSTRUCTION_CODE_OID,
                       sizeof HOLD_INSTRUCTION_CODE_OID, critical);
}

int GetHoldInstructionCodeExtension(ITEM *oid, UINT4 *critical, ExtensionObject ext,
                                    const EXTENSION_CHECK *check) {
  if (!oid) return TK_BAD_ARGUMENT;
  *oid = ITEM{};
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  // The element 06 00 decodes without error but names no instruction, so an empty result is
  // refused as well. The output is cleared on either failure, so no partial result remains.
  if (T_BERDecodeAny(oid, 0x06, &value) || !oid->len) {
    *oid = ITEM{};
    return TK_BAD_ENCODING;
  }
  return RunExtensionCheck(check, oid);
}

// ---- Certificate template ---------------------------------------------------------------------------

// CertificateTemplate ::= SEQUENCE {
//   templateID OBJECT IDENTIFIER, templateMajorVersion INTEGER,
//   templateMinorVersion INTEGER OPTIONAL }
const ASN_TEMPLATE MSFT_CERT_TEMPLATE[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x06, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},
    {0x02, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 2, nullptr},
    {0x202, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 3, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

int GetCertTemplateDERAlloc(ITEM *der, const CERT_TEMPLATE *t) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  if (!t || Empty(t->templateID)) return TK_BAD_ARGUMENT;
  CERT_TEMPLATE copy = *t;
  // The major version is mandatory and always written, even when it is 0. The minor version is
  // written only when its flag is set, so a present 0 becomes 02 01 00 and an absent one adds no
  // bytes.
  void *slots[4] = {nullptr, &copy.templateID, &copy.majorVersion,
                    copy.minorVersionPresent ? &copy.minorVersion : nullptr};
  return T_BEREncodeAlloc(der, MSFT_CERT_TEMPLATE, slots);
}

int GetCertTemplateStruct(CERT_TEMPLATE *t, const ITEM *der) {
  if (!t || !der) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(t), 0, sizeof *t);
  OPTIONAL_INTEGER minor{0, 0};
  // The OID is filled in by the decoder and not duplicated with CopyITEM as policy mappings are,
  // and the failure path merely zeroes it. Treat templateID as pointing into der, keep that buffer
  // alive while it is used, and do not free it.
  void *slots[4] = {nullptr, &t->templateID, &t->majorVersion, &minor};
  int rc = T_BERDecode(nullptr, MSFT_CERT_TEMPLATE, slots, der->data, der->len);
  if (!rc && Empty(t->templateID)) rc = TK_BAD_ENCODING;
  if (rc) {
    T_memset(reinterpret_cast<POINTER>(t), 0, sizeof *t);
    return rc;
  }
  t->minorVersion = minor.value;
  t->minorVersionPresent = minor.present ? 1 : 0;
  return 0;
}

int SetCertTemplateExtension(ExtensionObject ext, const CERT_TEMPLATE *t, UINT4 critical,
                             const EXTENSION_CHECK *check) {
  if (!t) return TK_BAD_ARGUMENT;
  ITEM der{};
  if (int rc = GetCertTemplateDERAlloc(&der, t)) return rc;
  const CERT_TEMPLATE *given = t;
  return CheckAndStore(ext, &der, check, &given, MS_CERT_TEMPLATE_OID, sizeof MS_CERT_TEMPLATE_OID,
                       critical);
}

int GetCertTemplateExtension(CERT_TEMPLATE *t, UINT4 *critical, ExtensionObject ext,
                             const EXTENSION_CHECK *check) {
  if (!t) return TK_BAD_ARGUMENT;
  ITEM value{};
  // The struct is cleared only once decoding starts, so if the value cannot be read, *t keeps what
  // it held before.
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetCertTemplateStruct(t, &value)) return rc;
  return RunExtensionCheck(check, t);
}

// ---- Encrypted secret ------------------------------------------------------------------------------

// EncryptedSecret ::= SEQUENCE { version INTEGER, secrets SEQUENCE OF SEQUENCE {
//   number INTEGER, algorithm AlgorithmIdentifier, encryptedValue OCTET STRING } }
// (TH_ENCRYPTED_SECRET_TEMPLATE: the outer SEQUENCE, then one member)
const ASN_TEMPLATE TH_ENCRYPTED_SECRET_TEMPLATE[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x02, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, nullptr},
    {0x102, nullptr, nullptr, 2, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};
// Describes one member of the secrets list. The algorithm passes through as a complete element
// with its own tag and length, whereas the encrypted value is only the contents of the OCTET
// STRING.
const ASN_TEMPLATE ENCRYPTED_SECRET_TEMPLATE[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x02, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, nullptr},
    {0x102, nullptr, nullptr, 2, nullptr},
    {0x04, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

namespace {

// Besides a missing item, this catches the two bytes 30 00, a SEQUENCE with nothing in it. As an
// algorithm that names none, and the decoder below applies the same test to the encrypted value.
bool EmptyOrNullSequence(const ITEM &i) {
  return Empty(i) || (i.len == 2 && i.data[0] == 0x30 && i.data[1] == 0x00);
}

}  // namespace

int GetEncryptedSecretDERAlloc(ITEM *der, const TH_ENCRYPTED_SECRET *s) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  if (!s) return TK_NULL_ARGUMENT;
  // Version 1 is the only one handled in either direction. It is tested before the list, so an
  // unsupported version is reported as such even when the secrets are missing too.
  if (s->version != 1) return TK_VERSION_MISMATCH;
  if (!s->count || !s->secrets) return TK_BAD_ARGUMENT;
  // The inner list is encoded first as a complete SEQUENCE, because the outer template inserts it
  // as one finished element. It is a temporary buffer and is freed after the outer encoding,
  // whether that succeeded or not.
  ITEM list{};
  int rc = EncodeMembers(&list, s->count, 0x30, [&](ITEM *out, unsigned int i) {
    ENCRYPTED_SECRET e = s->secrets[i];
    if (Empty(e.algorithm) || Empty(e.encryptedValue)) return int(TK_BAD_ARGUMENT);
    void *slots[4] = {nullptr, &e.number, &e.algorithm, &e.encryptedValue};
    return T_BEREncodeAlloc(out, ENCRYPTED_SECRET_TEMPLATE, slots);
  });
  if (rc) return rc;
  UINT4 version = s->version;
  void *slots[3] = {nullptr, &version, &list};
  rc = T_BEREncodeAlloc(der, TH_ENCRYPTED_SECRET_TEMPLATE, slots);
  FreeItemData(&list);
  return rc;
}

int GetEncryptedSecretStruct(TH_ENCRYPTED_SECRET *s, const ITEM *der) {
  if (!s || !der) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(s), 0, sizeof *s);
  if (!der->len) return TK_BAD_ENCODING;
  UINT4 version = 0;
  ITEM list{};
  void *slots[3] = {nullptr, &version, &list};
  if (T_BERDecode(nullptr, TH_ENCRYPTED_SECRET_TEMPLATE, slots, der->data, der->len))
    return TK_BAD_ENCODING;
  // The version is judged once the outer structure has decoded but before the members are looked
  // at. Malformed outer DER therefore gives TK_BAD_ENCODING, while a well-formed value of version
  // 2 gives TK_VERSION_MISMATCH whatever its list contains.
  if (version != 1) return TK_VERSION_MISMATCH;
  std::vector<ITEM> members;
  if (Members(&members, list, 0x30) || members.empty()) return TK_BAD_ENCODING;
  s->secrets = NewArray<ENCRYPTED_SECRET>(static_cast<unsigned>(members.size()));
  if (!s->secrets) return TK_NO_MEMORY;
  s->version = version;
  int rc = 0;
  for (const ITEM &m : members) {
    UINT4 number = 0;
    ITEM algorithm{}, value{};
    void *ms[4] = {nullptr, &number, &algorithm, &value};
    if (T_BERDecode(nullptr, ENCRYPTED_SECRET_TEMPLATE, ms, m.data, m.len) ||
        EmptyOrNullSequence(algorithm) || EmptyOrNullSequence(value)) {
      rc = TK_BAD_ENCODING;
      break;
    }
    // The entry is counted only after its member has decoded and passed the tests, but before the
    // copies. A malformed third member leaves count at 2; a failed copy in the third leaves it at
    // 3, so the part already copied is freed as well.
    ENCRYPTED_SECRET &out = s->secrets[s->count++];
    out.number = number;
    if ((rc = CopyITEM(&out.algorithm, &algorithm)) || (rc = CopyITEM(&out.encryptedValue, &value)))
      break;
  }
  if (rc) FreeTHEncryptedSecret(s);
  return rc;
}

void FreeTHEncryptedSecret(TH_ENCRYPTED_SECRET *s) {
  if (!s) return;
  for (unsigned int i = 0; s->secrets && i < s->count; i++) {
    FreeItemData(&s->secrets[i].algorithm);
    // The encrypted value is still a secret: wipe before freeing.
    ITEM &v = s->secrets[i].encryptedValue;
    // The length must still be intact at this point, since it tells T_SafeFree how many bytes to
    // deal with; the item is reset only afterwards. The algorithm is not secret and gets an
    // ordinary free.
    if (v.data) T_SafeFree(v.data, v.len);
    v = ITEM{};
  }
  T_free(reinterpret_cast<POINTER>(s->secrets));
  T_memset(reinterpret_cast<POINTER>(s), 0, sizeof *s);
}

int SetTHEncryptedSecretExtension(ExtensionObject ext, const TH_ENCRYPTED_SECRET *s,
                                  UINT4 critical, const EXTENSION_CHECK *check) {
  ITEM der{};
  if (int rc = GetEncryptedSecretDERAlloc(&der, s)) return rc;
  const TH_ENCRYPTED_SECRET *given = s;
  return CheckAndStore(ext, &der, check, &given, TH_ENCRYPT_SECRET_OID,
                       sizeof TH_ENCRYPT_SECRET_OID, critical);
}

int GetTHEncryptedSecretExtensionAlloc(TH_ENCRYPTED_SECRET *s, UINT4 *critical,
                                       ExtensionObject ext, const EXTENSION_CHECK *check) {
  if (!s) return TK_NULL_ARGUMENT;
  // Clearing first means that a failed read leaves an empty struct, on which FreeTHEncryptedSecret
  // has nothing to free. Secrets from an earlier call would be lost here without being wiped, so
  // release them beforehand.
  T_memset(reinterpret_cast<POINTER>(s), 0, sizeof *s);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetEncryptedSecretStruct(s, &value)) return rc;
  if (int rc = RunExtensionCheck(check, s)) {
    // A refused secret is wiped and released before returning, so the caller gets the check's own
    // code and an empty struct.
    FreeTHEncryptedSecret(s);
    return rc;
  }
  return 0;
}
