// The SET policy qualifier (certificatePolicies qualifier 2.23.42.7.6) and
// its additional policies.
#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tmplentries.h"
#include "toolkit/set/setpolicy.h"

namespace {

// Encodes, decodes and checks the qualifier and its additional policies through ASN.1 templates,
// whose nonzero slot numbers are tied to record fields by the binding tables; a codec joins the
// two. The BERGet and BERSet callbacks step in where a presence flag, a bit string or a nested
// encoding needs more than a plain copy. After decoding, CompleteQualifier derives
// policyDigestPresent and then validates; before encoding, ValidateSetQualifier runs alone. An
// additional policy carries its qualifier through a nested call to the same encode and decode
// functions, so both places follow one set of rules.
int BERGetPolicyDigestVersion(ASN_DECODE_RECORD *record, void *qualifier);
int BERSetPolicyDigestVersion(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *qualifier);
int BERSetOptionalAlgorithm(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *pair);
int BERGetSETQualifier(ASN_DECODE_RECORD *record, void *entry);
int BERSetSETQualifier(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *entry);
int BERGetPolicyAddedByAlloc(ASN_DECODE_RECORD *record, void *flags);
int BERSetPolicyAddedBy(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *flags);

}  // namespace

// SETQualifier ::= SEQUENCE {
//   policyDigest DetachedDigest OPTIONAL,
//   terseStatement SETString OPTIONAL,
//   policyURL [0] IMPLICIT URL OPTIONAL,
//   policyEmail [1] IMPLICIT URL OPTIONAL }
// DetachedDigest ::= SEQUENCE {
//   ddVersion INTEGER OPTIONAL, digestAlgorithm AlgorithmIdentifier OPTIONAL,
//   contentInfo SEQUENCE { contentType OBJECT IDENTIFIER OPTIONAL } OPTIONAL,
//   digest OCTET STRING OPTIONAL }
const ASN_TEMPLATE SET_QUALIFIER_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "SETQualifier"},
    {ASN_TAG_SEQUENCE | ASN_OPTIONAL, nullptr, nullptr, 0, "policyDigest"},
    {ASN_TAG_INTEGER | ASN_OPTIONAL, BERGetPolicyDigestVersion, BERSetPolicyDigestVersion, 1,
     "ddVersion"},
    TMPL_ALGORITHM_ENTRIES(ASN_TAG_SEQUENCE | ASN_OPTIONAL, BERGetTypeIdentifierFromEncoding,
                           BERSetOptionalAlgorithm, 2, "digestAlgorithm"),
    {ASN_TAG_SEQUENCE | ASN_OPTIONAL, nullptr, nullptr, 0, "contentInfo"},
    {ASN_TAG_OID | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3,
     "contentType"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OCTET_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 4,
     "digest"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    SET_STRING_OPTIONAL_ENTRIES(5, "terseStatement"),
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 6,
     "policyURL"},
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 7,
     "policyEmail"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// AdditionalPolicy ::= SEQUENCE {
//   policyOID CertPolicyId OPTIONAL,
//   policyQualifier SETQualifier OPTIONAL,
//   policyAddedBy CertificateType }
const ASN_TEMPLATE ADDITIONAL_POLICY_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "AdditionalPolicy"},
    {ASN_TAG_OID | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, "policyOID"},
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, BERGetSETQualifier, BERSetSETQualifier, 2,
     "policyQualifier"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_BIT_STRING, BERGetPolicyAddedByAlloc, BERSetPolicyAddedBy, 3, "policyAddedBy"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// AdditionalPolicies ::= SEQUENCE OF AdditionalPolicy
const ASN_TEMPLATE ADDITIONAL_POLICIES_TEMPLATE[] = {
    DER_ARRAY_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, 1, "AdditionalPolicies"),
};

// SETPolicyQualifier ::= SEQUENCE {
//   rootQualifier SETQualifier OPTIONAL,   -- required on decoding
//   additionalPolicies AdditionalPolicies OPTIONAL }
const ASN_TEMPLATE SET_POLICY_QUALIFIER_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "SETPolicyQualifier"},
    DER_WHOLE_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, 1, "rootQualifier"),
    DER_ARRAY_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, 2, "additionalPolicies"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

// The flag is raised only after a successful read, so an encoded version 0 stays distinct from an
// absent one, where digestVersion is 0 as well.
int BERGetPolicyDigestVersion(ASN_DECODE_RECORD *record, void *value) {
  auto *q = static_cast<SET_QUALIFIER *>(value);
  if (int rc = cryptoC_ASN_GetUINT4(record, &q->digestVersion)) return rc;
  q->versionPresent = 1;
  return 0;
}

// Returning 0 without adding anything leaves the optional INTEGER out. The test is on the flag
// because 0 is a valid version to write.
int BERSetPolicyDigestVersion(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *value) {
  auto *q = static_cast<SET_QUALIFIER *>(value);
  if (!q->versionPresent) return 0;
  return cryptoC_ASN_SetUINT4(ctx, tag, unused, &q->digestVersion);
}

// The algorithm counts as absent when its type has no data. TK_END_OF_LIST then tells the encoder
// to drop the whole SEQUENCE, where a plain 0 is used for simple fields.
int BERSetOptionalAlgorithm(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *pair) {
  if (!static_cast<TYPE_IDENTIFIER *>(pair)->type.data) return TK_END_OF_LIST;
  return BERSetTypeIdentifierEncoding(ctx, tag, unused, pair);
}

// An empty qualifier element is skipped.
int BERGetSETQualifier(ASN_DECODE_RECORD *record, void *value) {
  auto *entry = static_cast<ADDITIONAL_POLICY *>(value);
  // Without this test an element of 30 00 would fail the whole policy, since CompleteQualifier
  // answers TK_EMPTY_SET_QUALIFIER when no field is there. qualifierPresent keeps its value.
  if (!record->contents.len) return 0;
  // The nested decoder gets the element with its header, not the contents, because its own
  // template starts at the outer SEQUENCE.
  if (int rc = DecodeSETQualifier(&entry->qualifier, &record->element)) return rc;
  entry->qualifierPresent = 1;
  return 0;
}

// On the OF entry: the qualifier's contents become the element's contents;
// an encoding without contents leaves the element out.
int BERSetSETQualifier(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *value) {
  auto *entry = static_cast<ADDITIONAL_POLICY *>(value);
  if (!entry->qualifierPresent) return TK_END_OF_LIST;
  ITEM der{};
  if (int rc = EncodeSETQualifierAlloc(&der, &entry->qualifier)) return rc;
  ITEM contents{};
  // The template's OF entry supplies the SEQUENCE header, so the one in der (tag 0x30) has to be
  // taken off first; otherwise the qualifier would be wrapped twice.
  int rc = T_BERDecodeAny(&contents, 0x30, &der);
  if (!rc) rc = cryptoC_ASN_AddElement(ctx, ASN_ANY, contents.data, contents.len);
  // The block is freed after the add, on success and on failure alike, because contents is taken
  // from der.
  T_free(der.data);
  // Success is reported as TK_END_OF_LIST too: the list entry is used to write one qualifier, and
  // this keeps it from being asked for another.
  return rc ? rc : TK_END_OF_LIST;
}

int BERGetPolicyAddedByAlloc(ASN_DECODE_RECORD *record, void *flags) {
  ASN_BIT_STRING bits{};
  // Whatever the reader's error was, the caller sees TK_BAD_ENCODING; errors from the flag
  // conversion below pass through unchanged.
  if (cryptoC_ASN_GetBitString(record, &bits)) return TK_BAD_ENCODING;
  return GetCertTypeBitString(static_cast<CERTIFICATE_TYPE_FLAGS *>(flags), &bits, nullptr);
}

int BERSetPolicyAddedBy(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *flags) {
  // The bit string lives on the stack and is valid only until this function returns, so it must be
  // written out here. SetCertTypeBitString has these two zeroed bytes as its room.
  unsigned char buffer[2] = {0, 0};
  ASN_BIT_STRING bits = {buffer, sizeof buffer, 0};
  if (int rc = SetCertTypeBitString(&bits, static_cast<CERTIFICATE_TYPE_FLAGS *>(flags)))
    return rc;
  return cryptoC_ASN_SetBitString(ctx, tag, unused, &bits);
}

// Slot 1 is bound to the whole record because the version callbacks use both digestVersion and
// versionPresent. The numbers must match the slots in SET_QUALIFIER_TEMPLATE.
const DER_BINDING kQualifierBindings[] = {
    DER_RECORD(1),
    DER_FIELD(2, SET_QUALIFIER, digestAlgorithm),
    DER_FIELD(3, SET_QUALIFIER, contentType),
    DER_FIELD(4, SET_QUALIFIER, digest),
    DER_FIELD(5, SET_QUALIFIER, terseStatement),
    DER_FIELD(6, SET_QUALIFIER, policyURL),
    DER_FIELD(7, SET_QUALIFIER, policyEmail),
};

// Presence is judged by data pointers and versionPresent, not by lengths: a terseStatement with
// data but length 0 still makes the qualifier non-empty. policyDigestPresent is left out because
// it is derived only after this test.
bool IsEmptyQualifier(const SET_QUALIFIER &q) {
  return !q.versionPresent && !q.digestAlgorithm.type.data && !q.contentType.data &&
         !q.digest.data && !q.terseStatement.data && !q.policyURL.data && !q.policyEmail.data;
}

int CompleteQualifier(void *record, ITEM *) {
  auto *q = static_cast<SET_QUALIFIER *>(record);
  if (IsEmptyQualifier(*q)) return TK_EMPTY_SET_QUALIFIER;
  // This must come before ValidateSetQualifier, which reads the flag for its version check. With
  // an algorithm present, ddVersion 0 passes and ddVersion 1 gives TK_BAD_DIGEST_VERSION.
  q->policyDigestPresent = q->digestAlgorithm.type.data ? 1 : 0;
  return ValidateSetQualifier(q);
}

// Slot 2 gets the whole record, as its callbacks handle both qualifier and qualifierPresent.
const DER_BINDING kPolicyBindings[] = {
    DER_FIELD(1, ADDITIONAL_POLICY, policyOID),
    DER_RECORD(2),
    DER_FIELD(3, ADDITIONAL_POLICY, policyAddedBy),
};

const DER_BINDING kPoliciesBindings[] = {
    DER_ARRAY(1, ADDITIONAL_POLICIES, policies, count, ADDITIONAL_POLICY_CODEC, 0),
};

// The additional policies are bound straight to the inner array and count, with the same element
// codec that ADDITIONAL_POLICIES_CODEC uses, so the list is read alike in both places.
const DER_BINDING kPolicyQualifierBindings[] = {
    DER_NESTED(1, SET_POLICY_QUALIFIER, qualifier, SET_QUALIFIER_CODEC),
    DER_ARRAY(2, SET_POLICY_QUALIFIER, additional.policies, additional.count,
              ADDITIONAL_POLICY_CODEC, 0),
};

}  // namespace

// Shared by decoding and encoding, so a limit changed here applies to both directions. Absent
// fields are accepted.
int ValidateSetQualifier(const SET_QUALIFIER *q) {
  if (!q) return TK_BAD_ARGUMENT;
  if (q->policyDigestPresent && q->versionPresent && q->digestVersion != 0)
    return TK_BAD_DIGEST_VERSION;
  // The limit is in characters, not bytes: a BMPString of 4096 bytes counts as 2048 and passes,
  // while a VisibleString of 2049 bytes fails.
  if (q->terseStatement.data && SETStringChars(&q->terseStatement) > 2048)
    return TK_BAD_TERSE_STATEMENT;
  // A URL or e-mail that is present needs 1 to 512 bytes, so one with data but no length is
  // refused, unlike one without data.
  if ((q->policyURL.data && !ItemLenIn(q->policyURL, 1, 512)) ||
      (q->policyEmail.data && !ItemLenIn(q->policyEmail, 1, 512)))
    return TK_BAD_URL;
  return 0;
}

// The prepare step applies the limits but does not test for emptiness; that test belongs to
// CompleteQualifier.
const DER_CODEC SET_QUALIFIER_CODEC = {
    DER_CODEC_OF(SET_QUALIFIER_TEMPLATE, SET_QUALIFIER, kQualifierBindings),
    .complete = CompleteQualifier,
    .prepare = PrepareBy<SET_QUALIFIER, ValidateSetQualifier>,
    .emptyInput = TK_EMPTY_SET_QUALIFIER,
};

const DER_CODEC ADDITIONAL_POLICY_CODEC = {
    DER_CODEC_OF(ADDITIONAL_POLICY_TEMPLATE, ADDITIONAL_POLICY, kPolicyBindings),
};

const DER_CODEC ADDITIONAL_POLICIES_CODEC = {
    DER_CODEC_OF(ADDITIONAL_POLICIES_TEMPLATE, ADDITIONAL_POLICIES, kPoliciesBindings),
};

const DER_CODEC SET_POLICY_QUALIFIER_CODEC = {
    DER_CODEC_OF(SET_POLICY_QUALIFIER_TEMPLATE, SET_POLICY_QUALIFIER, kPolicyQualifierBindings),
};

DEFINE_DER_CODEC(SETPolicyQualifier, FreeSETPolicyQualifier, SET_POLICY_QUALIFIER,
                 SET_POLICY_QUALIFIER_CODEC)

int EncodeSETQualifierAlloc(ITEM *out, const SET_QUALIFIER *qualifier) {
  return DEREncodeAlloc(&SET_QUALIFIER_CODEC, out, qualifier);
}

int DecodeSETQualifier(SET_QUALIFIER *qualifier, const ITEM *der) {
  if (!qualifier) return TK_NULL_ARGUMENT;
  // Clearing first matters because the presence flags are only ever raised by the callbacks.
  // Earlier contents are overwritten, not released, so the caller must have dealt with them.
  T_memset(reinterpret_cast<POINTER>(qualifier), 0, sizeof *qualifier);
  // An item of length 0 is answered here, while a null item goes on to DERDecodeInPlace.
  if (der && !der->len) return TK_EMPTY_SET_QUALIFIER;
  return DERDecodeInPlace(&SET_QUALIFIER_CODEC, qualifier, der, 0);
}

int DecodeAdditionalPoliciesAlloc(ADDITIONAL_POLICIES *policies, const ITEM *der) {
  if (!policies) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(policies), 0, sizeof *policies);
  int rc = DERDecodeInPlace(&ADDITIONAL_POLICIES_CODEC, policies, der, 0);
  // Policies decoded before the failure are released here, so the caller has nothing to free after
  // an error. This relies on the clearing above, which leaves no stray pointers.
  if (rc) FreeAdditionalPolicies(policies);
  return rc;
}

int EncodeAdditionalPoliciesAlloc(ITEM *out, const ADDITIONAL_POLICIES *policies) {
  return DEREncodeAlloc(&ADDITIONAL_POLICIES_CODEC, out, policies);
}

void FreeAdditionalPolicies(ADDITIONAL_POLICIES *policies) {
  DERReleaseInPlace(&ADDITIONAL_POLICIES_CODEC, policies);
}
