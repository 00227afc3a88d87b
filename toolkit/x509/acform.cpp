// Holder and v2Form issuer templates, the elements that carry each entry,
// and the recoding of names between the version-1 and version-2 layouts of
// attribute certificates.
#include "toolkit/x509/acform.h"

#include "common/tmem.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"

namespace {

// Slots count from 1 because index 0 of the slot arrays stays null; template entries with slot 0
// deliver nothing. FORM_SLOTS, here 4, is the array size.
enum { FORM_SLOT_A = 1, FORM_SLOT_B, FORM_SLOT_C, FORM_SLOTS };

// Where each entry type travels in a name of each kind: its slot and the
// element's identifier (0x30: the entry's DER as it is; else the entry's
// contents under an implicit tag).
struct FormPlace {
  int entryType;
  unsigned int tag;
  unsigned int slot;
};

// In template order.
const FormPlace kHolderPlaces[3] = {
    {AC_ENTRY_ISSUER_SERIAL, 0xA0, FORM_SLOT_A},
    {AC_ENTRY_GENERAL_NAMES, 0xA1, FORM_SLOT_B},
    {AC_ENTRY_OBJECT_DIGEST, 0xA2, FORM_SLOT_C},
};
// The issuer's general names are a plain SEQUENCE, so tags differ from the holder's: 0xA1 is an
// object digest here but general names there. Both tables run in slot order A, B, C, which lets
// element i from DecodeSlots be matched with places[i].
const FormPlace kIssuerPlaces[3] = {
    {AC_ENTRY_GENERAL_NAMES, 0x30, FORM_SLOT_A},
    {AC_ENTRY_ISSUER_SERIAL, 0xA0, FORM_SLOT_B},
    {AC_ENTRY_OBJECT_DIGEST, 0xA1, FORM_SLOT_C},
};

// Anything but the holder kind falls to the issuer, so callers check the kind with ValidKind first
// or pass a constant.
const ASN_TEMPLATE *FormTemplate(int kind) {
  return kind == AC_NAME_HOLDER ? HOLDER_TEMPLATE : ISSUER_TEMPLATE;
}

const FormPlace *FormPlaces(int kind) {
  return kind == AC_NAME_HOLDER ? kHolderPlaces : kIssuerPlaces;
}

bool ValidKind(int kind) { return kind == AC_NAME_HOLDER || kind == AC_NAME_ISSUER; }

bool Present(const ITEM &item) { return item.data && item.len; }

// The three elements of a name, each empty when absent.
int DecodeSlots(ITEM elements[3], int kind, const ITEM *der) {
  if (!der || !der->data) return TK_NULL_ARGUMENT;
  // Elements missing from the DER keep this empty ITEM. Those found are whole elements, tag and
  // length included; they point into der and are not freed by the callers.
  elements[0] = elements[1] = elements[2] = ITEM{};
  void *slots[FORM_SLOTS] = {nullptr, &elements[0], &elements[1], &elements[2]};
  return T_BERDecode(nullptr, FormTemplate(kind), slots, der->data, der->len);
}

// tag { SEQUENCE { contents } }: the explicit v1 form of a v2 element.
int ExplicitV1FormAlloc(ITEM *out, const ITEM &element, unsigned int tag) {
  // The implicit tag stands in place of the SEQUENCE tag, so 0x30 is put back before the tag goes
  // around it: A0 05 and five bytes become 30 05 and the five, then A0 07 30 05 and the five.
  ITEM contents{};
  if (int rc = T_BERDecodeAny(&contents, tag, &element)) return rc;
  ITEM sequence{};
  if (int rc = T_BEREncodeAnyAlloc(&sequence, contents.data, contents.len, 0x30)) return rc;
  int rc = T_BEREncodeAnyAlloc(out, sequence.data, sequence.len, tag);
  T_free(sequence.data);
  return rc;
}

}  // namespace

// The members of the inner forms are read as whole elements here; each entry
// is parsed with its own template (acentry.cpp) when it is made.
//
// IssuerSerial ::= SEQUENCE { issuer, serial, issuerUID OPTIONAL }
#define ISSUER_SERIAL_ENTRIES(tag, slot, name)                   \
  {tag, nullptr, nullptr, slot, name},                           \
  {ASN_ANY, nullptr, nullptr, 0, "issuer"},                      \
  {ASN_ANY, nullptr, nullptr, 0, "serial"},                      \
  {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "issuerUID"},    \
  {ASN_END, nullptr, nullptr, 0, nullptr}

// ObjectDigestInfo ::= SEQUENCE { digestedObjectType,
//   otherObjectTypeID OPTIONAL, digestAlgorithm, objectDigest }
#define OBJECT_DIGEST_INFO_ENTRIES(tag, slot, name)                      \
  {tag, nullptr, nullptr, slot, name},                                   \
  {ASN_ANY, nullptr, nullptr, 0, "digestedObjectType"},                  \
  {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "otherObjectTypeID"},    \
  {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "digestAlgorithm"},      \
  {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "objectDigest"},         \
  {ASN_END, nullptr, nullptr, 0, nullptr}

// Holder ::= SEQUENCE {
const ASN_TEMPLATE HOLDER_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "holder name"},
    //   baseCertID [0] IssuerSerial OPTIONAL,
    ISSUER_SERIAL_ENTRIES(ASN_IMPLICIT_LIST(0) | ASN_OPTIONAL, FORM_SLOT_A, "baseCertID"),
    {ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, nullptr, nullptr, FORM_SLOT_B,
     "end-entity name"},                                        // [1] GeneralNames OPTIONAL,
    {ASN_ANY, nullptr, nullptr, 0, "GeneralName"},
    //   objectDigestInfo [2] ObjectDigestInfo OPTIONAL
    OBJECT_DIGEST_INFO_ENTRIES(ASN_IMPLICIT_LIST(2) | ASN_OPTIONAL, FORM_SLOT_C,
                               "digestObjectInfo"),
    {ASN_END, nullptr, nullptr, 0, nullptr},  // }
};

// v2Form [0] V2Form ::= SEQUENCE {
const ASN_TEMPLATE ISSUER_TEMPLATE[] = {
    {ASN_IMPLICIT_LIST(0), nullptr, nullptr, 0, "v2Form"},
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, nullptr, nullptr, FORM_SLOT_A,
     "issuerName"},                                        //   issuerName GeneralNames OPTIONAL,
    {ASN_ANY, nullptr, nullptr, 0, "GeneralName"},
    //   baseCertificateID [0] IssuerSerial OPTIONAL,
    ISSUER_SERIAL_ENTRIES(ASN_IMPLICIT_LIST(0) | ASN_OPTIONAL, FORM_SLOT_B, "issuerBaseCertID"),
    //   objectDigestInfo [1] ObjectDigestInfo OPTIONAL
    OBJECT_DIGEST_INFO_ENTRIES(ASN_IMPLICIT_LIST(1) | ASN_OPTIONAL, FORM_SLOT_C,
                               "issuerObjectDigestinfo"),
    {ASN_END, nullptr, nullptr, 0, nullptr},  // }
};

#undef ISSUER_SERIAL_ENTRIES
#undef OBJECT_DIGEST_INFO_ENTRIES

int DecodeACNameForm(ACNameFormElements *out, int kind, const ITEM *der) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = ACNameFormElements{};
  if (!ValidKind(kind)) return TK_BAD_ARGUMENT;
  ITEM elements[3];
  if (int rc = DecodeSlots(elements, kind, der)) return rc;
  const FormPlace *places = FormPlaces(kind);
  // Absent elements are skipped, so the output is packed in template order: a holder with nothing
  // but [2] gives count 1 and an object digest in element[0]. A form without any element is no
  // error here and gives count 0.
  for (unsigned int i = 0; i < 3; i++) {
    if (Present(elements[i]))
      out->element[out->count++] =
          ACNameFormElement{places[i].entryType, places[i].tag, elements[i]};
  }
  return 0;
}

int ACNameElementToEntryDERAlloc(ITEM *entryDER, const ACNameFormElement *element) {
  if (!entryDER || !element) return TK_NULL_ARGUMENT;
  *entryDER = ITEM{};
  ITEM contents{};
  // Undoes the implicit tagging: A1 03 and three bytes become 30 03 and the same three, a SEQUENCE
  // again. With a tag of 0x30 the entry keeps its form.
  if (int rc = T_BERDecodeAny(&contents, element->tag, &element->element)) return rc;
  return T_BEREncodeAnyAlloc(entryDER, contents.data, contents.len, 0x30);
}

int EncodeACNameFormAlloc(ITEM *out, int kind, const ACNameFormElements *entries) {
  if (!out || !entries) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  if (!ValidKind(kind)) return TK_BAD_ARGUMENT;
  const FormPlace *places = FormPlaces(kind);
  ITEM tagged[3] = {};
  // Places not filled below stay marked as not encoded, which leaves the optional element out.
  void *slots[FORM_SLOTS] = {nullptr, &cryptoC_ASN_NoEncoding, &cryptoC_ASN_NoEncoding,
                             &cryptoC_ASN_NoEncoding};
  int rc = 0;
  for (unsigned int i = 0; !rc && i < entries->count; i++) {
    const ACNameFormElement &e = entries->element[i];
    for (unsigned int p = 0; p < 3; p++) {
      if (places[p].entryType != e.entryType) continue;
      ITEM contents{};
      // Each entry must be its own DER here, starting with 0x30; elements from DecodeACNameForm
      // carry the tag of their place and have to pass through ACNameElementToEntryDERAlloc first.
      // The tag member of the entry is not read, since places[p] supplies it, and the slot, not
      // the order of the entries, decides the position.
      rc = T_BERDecodeAny(&contents, 0x30, &e.element);
      if (!rc) rc = T_BEREncodeAnyAlloc(&tagged[p], contents.data, contents.len, places[p].tag);
      slots[places[p].slot] = &tagged[p];
    }
  }
  if (!rc) rc = T_BEREncodeAlloc(out, FormTemplate(kind), slots);
  // The slots point at these blocks, so they are freed only after the encoding, on failure as
  // well.
  for (ITEM &t : tagged) T_free(t.data);
  return rc;
}

int RecodeACNameFormAlloc(ITEM *out, int kind, const unsigned char *ber, unsigned int len) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  if (!ValidKind(kind)) return TK_BAD_ARGUMENT;
  // No slots are passed: the template serves only to check the layout while the DER is produced.
  return T_BERRecodeAlloc(out, FormTemplate(kind), nullptr, ber, len);
}

int RecodeV2ToV1ACSubjectNameDERAlloc(ITEM *out, const ITEM *v2Holder) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  ITEM elements[3];
  if (int rc = DecodeSlots(elements, AC_NAME_HOLDER, v2Holder)) return rc;
  // Comparing the two flags below catches both bad cases at once, neither present and both
  // present.
  const bool base = Present(elements[0]), entity = Present(elements[1]);
  // A v1 subject is either a baseCertificateID or a subjectName.
  if (Present(elements[2]) || base == entity) return TK_AC_NO_OTHER_VERSION;
  return base ? ExplicitV1FormAlloc(out, elements[0], kHolderPlaces[0].tag)
              : ExplicitV1FormAlloc(out, elements[1], kHolderPlaces[1].tag);
}

int RecodeV1ToV2ACSubjectNameDERAlloc(ITEM *out, const ITEM *v1Subject, int form) {
  if (!out || !v1Subject) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  if (form != 1 && form != 2) return TK_AC_NO_OTHER_VERSION;
  const unsigned int tag = form == 1 ? 0xA0 : 0xA1;
  ITEM explicitContents{}, sequenceContents{};
  // The reverse of ExplicitV1FormAlloc, with the holder SEQUENCE added: A1 07 30 05 and five bytes
  // are opened twice down to the five, tagged as A1 05, then wrapped as 30 07 A1 05 and the five.
  // A subject whose outer tag does not match form is refused.
  if (int rc = T_BERDecodeAny(&explicitContents, tag, v1Subject)) return rc;
  if (int rc = T_BERDecodeAny(&sequenceContents, 0x30, &explicitContents)) return rc;
  ITEM tagged{};
  if (int rc = T_BEREncodeAnyAlloc(&tagged, sequenceContents.data, sequenceContents.len, tag))
    return rc;
  int rc = T_BEREncodeAnyAlloc(out, tagged.data, tagged.len, 0x30);
  T_free(tagged.data);
  return rc;
}

int RecodeV2ToV1ACIssuerNameDERAlloc(ITEM *out, const ITEM *v2Issuer) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  ITEM elements[3];
  if (int rc = DecodeSlots(elements, AC_NAME_ISSUER, v2Issuer)) return rc;
  // v1Form is GeneralNames alone.
  if (!Present(elements[0]) || Present(elements[1]) || Present(elements[2]))
    return TK_AC_NO_OTHER_VERSION;
  // The issuerName element already has the version-1 layout, so no tag changes: A0 07 30 05 and
  // five bytes give 30 05 and the five. It is copied because the element lies in the caller's
  // v2Issuer.
  return T_ItemAllocAndCopy(out, &elements[0]) ? TK_NO_MEMORY : 0;
}
