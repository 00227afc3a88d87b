// CRL distribution points and the issuing distribution point.
#include "toolkit/extensions/cdp.h"

#include <algorithm>
#include <vector>

#include "common/tmem.h"
#include "toolkit/objects/cder.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/objects/itemutil.h"

namespace {

// One state for both directions: decoding fills `work` and appends it;
// encoding walks `in`.
struct DPState {
  // decoding
  CRL_DISTRIBUTION_POINTS *out = nullptr;
  // Holds the one point being decoded. It owns its names until BERGetDistributionPoint moves them
  // into `out`, so after a failure it has to be freed separately from the list.
  DISTRIBUTION_POINT work{};
  // encoding
  const CRL_DISTRIBUTION_POINTS *in = nullptr;
  // Index of the next point to encode; `current` is the one before it, which the field handlers
  // read.
  unsigned int index = 0;
  const DISTRIBUTION_POINT *current = nullptr;
};

// The distribution point name fields shared by both records.
struct NameFields {
  // Pointers to the fields rather than the fields themselves, so that DecodeDPName can fill a
  // DISTRIBUTION_POINT or an ISSUING_DISTRIBUTION_POINT with the same code.
  GENERAL_NAME **fullName;
  NameObject *relativeName;
  unsigned int *fullNameCount;
  // 0 while no name has been read, 1 for fullName, 2 for relativeName. It decides how the name is
  // freed.
  UINT4 *nameKind;
  UINT4 *present;
};

struct IDPState {
  // When decoding, the caller's record; when encoding, a local copy of it.
  ISSUING_DISTRIBUTION_POINT *idp;
};

// Adds the contents of a GeneralNames SEQUENCE under a context tag.
int AddNamesUnderTag(ASN_ENCODE_CTX *ctx, unsigned int tag, const GENERAL_NAME *names,
                     unsigned int count) {
  // GeneralNames must hold at least one name, so an empty list is refused instead of being written
  // as an empty element.
  if (!names || !count) return TK_BAD_ARGUMENT;
  ITEM der{};
  if (int rc = GetGeneralNamesDERAlloc(&der, names, count)) return rc;
  ITEM contents{};
  // The tag is IMPLICIT: it replaces the SEQUENCE header 0x30. The header is therefore stripped
  // and only the contents go under the new tag.
  int rc = T_BERDecodeAny(&contents, 0x30, &der);
  if (!rc) rc = cryptoC_ASN_AddElement(ctx, tag, contents.data, contents.len);
  FreeItemData(&der);
  return rc;
}

// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
const ASN_TEMPLATE RDN_TEMPLATE[] = {
    {ASN_TAG_SET | ASN_OF, nullptr, nullptr, 0, nullptr},  // SET OF
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},      //   AttributeTypeAndValue ::= SEQUENCE {
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},           //     type  OBJECT IDENTIFIER,
    {ASN_ANY, nullptr, nullptr, 0, nullptr},               //     value ANY }
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// identifier, DER length and contents appended to out.
int AppendDER(std::vector<unsigned char> *out, unsigned int tag, const ITEM &contents) {
  // DEREncodeType runs twice: with no buffer and a maximum of 0 it only yields the size, then it
  // writes into the space made for it.
  ITEM sized = {nullptr, 0};
  if (DEREncodeType(&sized, 0, tag, 0, &contents)) return TK_BAD_ENCODING;
  const std::size_t at = out->size();
  out->resize(at + sized.len);
  // Taken after the resize, which may move the buffer. For the same reason `contents` must not
  // point into `out`.
  ITEM into = {out->data() + at, 0};
  return DEREncodeType(&into, sized.len, tag, 0, &contents) ? TK_BAD_ENCODING : 0;
}

// The AVAs of an RDN SET's contents (or of an [n] IMPLICIT RDN), BER read
// in place and brought to DER in their order, each made an RDN of its own.
int RDNContentsToDN(NameObject name, const ITEM &contents) {
  // Works on contents without a header because an [1] IMPLICIT RDN and a plain SET differ only in
  // that header. A set with the two values A and B becomes SEQUENCE { SET { A }, SET { B } };
  // DNToRDNAlloc goes the other way.
  ITEM rdn{};
  if (int rc = T_BERRecodeContentsAlloc(&rdn, RDN_TEMPLATE, nullptr, &contents))
    return rc == TK_NO_MEMORY ? rc : TK_BAD_ENCODING;
  ITEM avaList{};
  std::vector<ITEM> avas;
  int rc = T_BERDecodeAny(&avaList, 0x31, &rdn);
  // An RDN needs at least one value, so an empty set is an encoding error.
  if (!rc && (SplitElements(&avas, avaList) || avas.empty())) rc = TK_BAD_ENCODING;
  if (!rc) {
    std::vector<unsigned char> sets, dn;
    // A header takes at most 6 bytes here: one for the tag and up to five for a 32-bit length.
    // Reserving that for each value keeps the buffer from growing in the loop.
    sets.reserve(avaList.len + 6 * avas.size());
    for (std::size_t i = 0; i < avas.size() && !rc; i++) rc = AppendDER(&sets, 0x31, avas[i]);
    if (!rc) rc = AppendDER(&dn, 0x30, ITEM{sets.data(), static_cast<unsigned int>(sets.size())});
    ITEM dnItem = {dn.data(), static_cast<unsigned int>(dn.size())};
    if (!rc) rc = SetNameDER(name, &dnItem, nullptr);
  }
  FreeItemData(&rdn);
  return rc;
}

// Implicitly tagged GeneralNames, decoded in place.
int DecodeTaggedNames(GENERAL_NAME **names, unsigned int *count, const ASN_DECODE_RECORD *r) {
  // An element without contents would be a GeneralNames with no entry, which the SIZE (1..MAX)
  // rule forbids.
  if (!r->contents.len) return TK_BAD_ENCODING;
  int rc = GetTaggedGeneralNamesAlloc(names, count, &r->contents);
  if (rc) {
    // A failure may leave names that were already decoded, so they are released here and callers
    // have nothing to clean up.
    FreeGeneralNameStruct(names, *count);
    *count = 0;
    return rc == TK_NO_MEMORY ? rc : TK_BAD_ENCODING;
  }
  return 0;
}

// DistributionPointName ::= CHOICE {
//   fullName [0] GeneralNames, nameRelativeToCRLIssuer [1] RelativeDistinguishedName }
int DecodeDPName(const ASN_DECODE_RECORD *r, NameFields f) {
  // The name is a CHOICE, so a second one is refused. Without this test it would overwrite, and
  // leak, the first.
  if (*f.nameKind) return TK_BAD_ENCODING;
  if (r->identifier == 0xA0) {
    // nameKind and the presence field are set only after success. The free functions rely on that:
    // a name that failed to decode has already been released and must not look present.
    if (int rc = DecodeTaggedNames(f.fullName, f.fullNameCount, r)) return rc;
    *f.nameKind = 1;
  } else if (r->identifier == 0xA1) {
    NameObject name = nullptr;
    if (int rc = CreateNameObject(&name)) return rc;
    int rc = RDNContentsToDN(name, r->contents);
    if (rc) {
      // The object is not yet in the record, so no later cleanup would find it.
      DestroyNameObject(&name);
      return rc == TK_NO_MEMORY ? rc : TK_BAD_ENCODING;
    }
    *f.relativeName = name;
    *f.nameKind = 2;
  } else {
    return TK_BAD_ENCODING;
  }
  *f.present = 1;
  return 0;
}

int EncodeDPName(ASN_ENCODE_CTX *ctx, UINT4 kind, const GENERAL_NAME *names, unsigned int count,
                 NameObject relative) {
  // The alternative sets the tag, 0xA0 or 0xA1, so the handlers that call this ignore the tag the
  // engine gives them.
  if (kind == 1) return AddNamesUnderTag(ctx, 0xA0, names, count);
  if (kind != 2 || !relative) return TK_BAD_ARGUMENT;
  ITEM rdn{};
  // Joins the values of the whole relative name into one SET, whose header is then replaced by
  // 0xA1.
  if (int rc = DNToRDNAlloc(&rdn, relative)) return rc;
  ITEM contents{};
  int rc = T_BERDecodeAny(&contents, 0x31, &rdn);
  if (!rc) rc = cryptoC_ASN_AddElement(ctx, 0xA1, contents.data, contents.len);
  FreeItemData(&rdn);
  return rc;
}

// ReasonFlags: at most two bytes, at most 7 unused bits; first byte high.
int DecodeReasons(UINT2 *value, const ASN_DECODE_RECORD *r) {
  const ITEM &c = r->contents;
  // The first content byte of a BIT STRING counts the unused bits, so a length of 3 means two
  // bytes of flags.
  if (!c.len || c.len > 3 || c.data[0] > 7) return TK_BAD_ENCODING;
  *value = 0;
  // The first flag byte goes into the high half: contents 05 60 give 0x6000, and 07 60 80 give
  // 0x6080. BERComputeSetReasons turns these values back into the same bytes.
  if (c.len > 1) *value = static_cast<UINT2>(c.data[1] << 8);
  if (c.len > 2) *value = static_cast<UINT2>(*value | c.data[2]);
  return 0;
}

void FreeNameFields(GENERAL_NAME **fullName, unsigned int *count, NameObject *relative,
                    UINT4 kind) {
  // The caller's kind decides which pointer is live; with kind 0 nothing is released and the
  // fields are only cleared.
  if (kind == 1) FreeGeneralNameStruct(fullName, *count);
  if (kind == 2) DestroyNameObject(relative);
  *fullName = nullptr;
  *count = 0;
  *relative = nullptr;
}

void FreePoint(DISTRIBUTION_POINT *p) {
  // The presence fields guard the frees, so a point that was zeroed or only partly decoded can be
  // passed in.
  if (p->distributionPointPresent)
    FreeNameFields(&p->fullName, &p->fullNameCount, &p->relativeName, p->nameKind);
  if (p->cRLIssuerPresent) FreeGeneralNameStruct(&p->cRLIssuer, p->cRLIssuerCount);
  // Clearing the whole point turns a second call into one that does nothing.
  T_memset(reinterpret_cast<POINTER>(p), 0, sizeof *p);
}

// ---- Handlers of CDP_TEMPLATE ------------------------------------------------------------

int BERIsNewDistributionPoint(ASN_ENCODE_CTX *, unsigned int, void *, void *slot) {
  auto *s = static_cast<DPState *>(slot);
  // Called once for each element of the SEQUENCE OF. TK_END_OF_LIST ends the list, and any other
  // call moves `current` on before the handlers of that point's fields run.
  if (s->index >= s->in->count) return TK_END_OF_LIST;
  s->current = &s->in->points[s->index++];
  return 0;
}

int BERSetDistributionPoint(ASN_ENCODE_CTX *, unsigned int, void *, void *slot) {
  auto *s = static_cast<DPState *>(slot);
  if (!s->current) return TK_BAD_ARGUMENT;
  // The explicit [0] wrapper is left out when the point has no name, so BERSetDPName is needed
  // only for points that have one.
  return s->current->distributionPointPresent ? 0 : TK_END_OF_LIST;
}

int BERSetDPName(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *slot) {
  const DISTRIBUTION_POINT *p = static_cast<DPState *>(slot)->current;
  return EncodeDPName(ctx, p->nameKind, p->fullName, p->fullNameCount, p->relativeName);
}

int BERGetDPName(ASN_DECODE_RECORD *record, void *slot) {
  DISTRIBUTION_POINT &w = static_cast<DPState *>(slot)->work;
  return DecodeDPName(record, {&w.fullName, &w.relativeName, &w.fullNameCount, &w.nameKind,
                               &w.distributionPointPresent});
}

int BERComputeSetReasons(ASN_ENCODE_CTX *ctx, unsigned int tag, UINT2 value) {
  // A value of 0 adds no element. Callers for which that would hide a contradiction test for it
  // beforehand.
  if (!value) return 0;
  unsigned char bytes[3] = {0, static_cast<unsigned char>(value >> 8),
                            static_cast<unsigned char>(value)};
  // DER drops trailing zero bits from a list of named bits, so the second byte is written only if
  // it has a bit set. 0x6000 takes one byte and 0x6080 takes two.
  unsigned int n = bytes[2] ? 2 : 1;
  // Cannot be zero: value is not 0, so if the low byte is empty the high byte has a bit. Counting
  // the zero bits at its low end gives the unused bits, 5 for 0x60 and 7 for 0x80.
  unsigned char last = bytes[n];
  unsigned char unused = 0;
  while (unused < 8 && !(last & (1u << unused))) unused++;
  bytes[0] = unused;
  return cryptoC_ASN_AddElement(ctx, tag, bytes, n + 1);
}

int BERSetReasonFlags(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *slot) {
  const DISTRIBUTION_POINT *p = static_cast<DPState *>(slot)->current;
  if (!p) return TK_BAD_ARGUMENT;
  if (!p->reasonsPresent) return 0;
  // Reasons marked present but without a bit would vanish silently in BERComputeSetReasons, so
  // they are refused.
  if (!p->reasons) return TK_BAD_ARGUMENT;
  return BERComputeSetReasons(ctx, tag, p->reasons);
}

int BERGetReasons(ASN_DECODE_RECORD *record, void *slot) {
  DISTRIBUTION_POINT &w = static_cast<DPState *>(slot)->work;
  if (int rc = DecodeReasons(&w.reasons, record)) return rc;
  // Set only after decoding has succeeded, so a refused value never looks present.
  w.reasonsPresent = 1;
  return 0;
}

int BERSetCRLIssuer(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *slot) {
  const DISTRIBUTION_POINT *p = static_cast<DPState *>(slot)->current;
  // Returning 0 without adding an element leaves the optional field out.
  if (!p->cRLIssuerPresent) return 0;
  return AddNamesUnderTag(ctx, 0xA2, p->cRLIssuer, p->cRLIssuerCount);
}

int BERGetCRLIssuer(ASN_DECODE_RECORD *record, void *slot) {
  DISTRIBUTION_POINT &w = static_cast<DPState *>(slot)->work;
  // The template entry is ASN_ANY and lets through elements with other tags, so the [2] tag has to
  // be tested here. The presence test refuses a second cRLIssuer, which would otherwise overwrite
  // the first.
  if (record->identifier != 0xA2 || w.cRLIssuerPresent) return TK_BAD_ENCODING;
  if (int rc = DecodeTaggedNames(&w.cRLIssuer, &w.cRLIssuerCount, record)) return rc;
  w.cRLIssuerPresent = 1;
  return 0;
}

int BERGetDistributionPoint(ASN_DECODE_RECORD *, void *slot) {
  auto *s = static_cast<DPState *>(slot);
  CRL_DISTRIBUTION_POINTS *out = s->out;
  // Runs once the fields of a point are in `work`. The array grows by one entry each time, and the
  // old entries move over as plain bytes, taking ownership of their names along.
  auto *grown = reinterpret_cast<DISTRIBUTION_POINT *>(
      T_malloc((out->count + 1) * sizeof(DISTRIBUTION_POINT)));
  // `work` still owns its names here; GetCDPStructFromDER frees them when it sees the error.
  if (!grown) return TK_NO_MEMORY;
  if (out->count)
    T_memcpy(reinterpret_cast<POINTER>(grown), reinterpret_cast<CPOINTER>(out->points),
             out->count * sizeof(DISTRIBUTION_POINT));
  T_free(reinterpret_cast<POINTER>(out->points));
  out->points = grown;
  out->points[out->count++] = s->work;
  // The names now belong to the list. Without the reset a later error would free them twice, and
  // the next point would be refused because nameKind still shows a name.
  s->work = DISTRIBUTION_POINT{};
  return 0;
}

// ---- Handlers of IDP_TEMPLATE --------------------------------------------------------------

int BERSetIDPName(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *slot) {
  const ISSUING_DISTRIBUTION_POINT *p = static_cast<IDPState *>(slot)->idp;
  return EncodeDPName(ctx, p->nameKind, p->fullName, p->fullNameCount, p->relativeName);
}

int BERSetIDPPresent(ASN_ENCODE_CTX *, unsigned int, void *, void *slot) {
  // Plays the part of BERSetDistributionPoint for the single record: without a name, the [0]
  // wrapper is left out.
  return static_cast<IDPState *>(slot)->idp->distributionPointPresent ? 0 : TK_END_OF_LIST;
}

int BERGetIDPName(ASN_DECODE_RECORD *record, void *slot) {
  // Writes straight into the caller's record, as there is no list to append to and so no working
  // copy.
  ISSUING_DISTRIBUTION_POINT *p = static_cast<IDPState *>(slot)->idp;
  return DecodeDPName(record, {&p->fullName, &p->relativeName, &p->fullNameCount, &p->nameKind,
                               &p->distributionPointPresent});
}

int BERSetOnlySomeReasons(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *slot) {
  const ISSUING_DISTRIBUTION_POINT *p = static_cast<IDPState *>(slot)->idp;
  // A value of 0 marked as present does not get this far, because GetIDPDERFromStructAlloc refuses
  // it first.
  if (!p->onlySomeReasonsPresent) return 0;
  return BERComputeSetReasons(ctx, tag, p->onlySomeReasons);
}

int BERGetOnlySomeReasons(ASN_DECODE_RECORD *record, void *slot) {
  // Stores only the value; GetIDPStructFromDER sets the presence field afterwards.
  return DecodeReasons(&static_cast<IDPState *>(slot)->idp->onlySomeReasons, record);
}

}  // namespace

// CRLDistributionPoints ::= SEQUENCE SIZE (1..MAX) OF DistributionPoint
// DistributionPoint ::= SEQUENCE {
//   distributionPoint [0] DistributionPointName OPTIONAL,
//   reasons           [1] ReasonFlags OPTIONAL,
//   cRLIssuer         [2] GeneralNames OPTIONAL }
// Slot 1 serves both directions, slot 2 encoding only, slot 3 decoding only.
const ASN_TEMPLATE CDP_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERIsNewDistributionPoint, 2, nullptr},  // SEQUENCE OF
    {ASN_TAG_SEQUENCE, BERGetDistributionPoint, nullptr, 3, nullptr},             //   SEQUENCE {
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, BERSetDistributionPoint, 2,
     nullptr},                                                 //     [0] OPTIONAL
    {ASN_ANY, BERGetDPName, BERSetDPName, 1, nullptr},         //       DistributionPointName
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, BERGetReasons, BERSetReasonFlags, 1,
     nullptr},                                                 //     [1] reasons
    {ASN_ANY | ASN_OPTIONAL, BERGetCRLIssuer, BERSetCRLIssuer, 1,
     nullptr},                                                 //     [2] cRLIssuer (the last)
    {ASN_END, nullptr, nullptr, 0, nullptr},                   //   }
};

// Slot 6 (encoding only) keeps the decoder from storing the [0] element.
// IssuingDistributionPoint ::= SEQUENCE {
//   distributionPoint          [0] DistributionPointName OPTIONAL,
//   onlyContainsUserCerts      [1] BOOLEAN DEFAULT FALSE,
//   onlyContainsCACerts        [2] BOOLEAN DEFAULT FALSE,
//   onlySomeReasons            [3] ReasonFlags OPTIONAL,
//   indirectCRL                [4] BOOLEAN DEFAULT FALSE,
//   onlyContainsAttributeCerts [5] BOOLEAN DEFAULT FALSE }
const ASN_TEMPLATE IDP_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                         // SEQUENCE {
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, BERSetIDPPresent, 6, nullptr},  //   [0] OPTIONAL
    {ASN_ANY, BERGetIDPName, BERSetIDPName, 1, nullptr},                      //     name
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, BERGetBool, BERSetBoolDefaultFalse, 2, nullptr},  //   [1]
    {ASN_IMPLICIT(2) | ASN_OPTIONAL, BERGetBool, BERSetBoolDefaultFalse, 3, nullptr},  //   [2]
    {ASN_IMPLICIT(3) | ASN_OPTIONAL, BERGetOnlySomeReasons, BERSetOnlySomeReasons, 1,
     nullptr},                                                                         //   [3]
    {ASN_IMPLICIT(4) | ASN_OPTIONAL, BERGetBool, BERSetBoolDefaultFalse, 4, nullptr},  //   [4]
    {ASN_IMPLICIT(5) | ASN_OPTIONAL, BERGetBool, BERSetBoolDefaultFalse, 5, nullptr},  //   [5]
    {ASN_END, nullptr, nullptr, 0, nullptr},                                           // }
};

int GetCDPDERFromStructAlloc(ITEM *der, const CRL_DISTRIBUTION_POINTS *cdps) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  // The SEQUENCE must hold at least one point. der has already been cleared, so it is empty after
  // a refusal.
  if (!cdps || !cdps->count || !cdps->points) return TK_BAD_ARGUMENT;
  DPState state;
  state.in = cdps;
  // The indexes are the slot numbers in CDP_TEMPLATE. Slot 3 stays null because it belongs to the
  // decoder's append step.
  void *slots[4] = {nullptr, &state, &state, nullptr};
  return T_BEREncodeAlloc(der, CDP_TEMPLATE, slots);
}

int GetCDPStructFromDER(CRL_DISTRIBUTION_POINTS *cdps, const ITEM *der) {
  if (!cdps || !der) return TK_NULL_ARGUMENT;
  *cdps = CRL_DISTRIBUTION_POINTS{};
  DPState state;
  state.out = cdps;
  // Here slot 2 is null, since the list and [0] handlers work only when encoding, and slot 3
  // carries the state for BERGetDistributionPoint.
  void *slots[4] = {nullptr, &state, nullptr, &state};
  int rc = T_BERDecode(nullptr, CDP_TEMPLATE, slots, der->data, der->len);
  // The template accepts a SEQUENCE OF without elements, but the extension needs at least one
  // point.
  if (!rc && !cdps->count) rc = TK_BAD_ENCODING;
  if (rc) {
    // Two owners have to be cleaned up: the point that was in progress and the points already
    // appended. After an error the caller gets an empty list.
    FreePoint(&state.work);
    FreeCRLDistributionPoints(cdps);
  }
  return rc;
}

void FreeCRLDistributionPoints(CRL_DISTRIBUTION_POINTS *cdps) {
  if (!cdps) return;
  // Each point owns its names, so these go before the array that holds the points.
  for (unsigned int i = 0; cdps->points && i < cdps->count; i++) FreePoint(&cdps->points[i]);
  T_free(reinterpret_cast<POINTER>(cdps->points));
  cdps->points = nullptr;
  cdps->count = 0;
}

int SetCRLDistributionPointsExtension(ExtensionObject ext, const CRL_DISTRIBUTION_POINTS *cdps,
                                      UINT4 critical, const EXTENSION_CHECK *check) {
  ITEM der{};
  // Encoding comes first, so a null or empty list is refused before the check sees it.
  if (int rc = GetCDPDERFromStructAlloc(&der, cdps)) return rc;
  if (int rc = RunExtensionCheck(check, const_cast<CRL_DISTRIBUTION_POINTS *>(cdps))) {
    // A refused value is not handed on to StoreExtensionValue, so it has to be freed here.
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, CRL_DISTRIBUTION_POINTS_OID,
                             sizeof CRL_DISTRIBUTION_POINTS_OID, critical);
}

int GetCRLDistributionPointsExtension(CRL_DISTRIBUTION_POINTS *cdps, UINT4 *critical,
                                      ExtensionObject ext, const EXTENSION_CHECK *check) {
  if (!cdps) return TK_NULL_ARGUMENT;
  *cdps = CRL_DISTRIBUTION_POINTS{};
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetCDPStructFromDER(cdps, &value)) return rc;
  // When the check refuses, the decoded points stay in cdps, so the caller has to free them after
  // that error too.
  return RunExtensionCheck(check, cdps);
}

int GetIDPDERFromStructAlloc(ITEM *der, const ISSUING_DISTRIBUTION_POINT *idp) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  // Without a record the answer is 0 and an empty der. SetIssuingDistPointExtension tests der.data
  // for this case.
  if (!idp) return 0;
  if (idp->onlySomeReasonsPresent && !idp->onlySomeReasons) return TK_BAD_ARGUMENT;
  // The slots take pointers to non-const fields, so the encoder works on a copy. The copy is
  // shallow and shares the names with the caller's record, so it must not be freed.
  ISSUING_DISTRIBUTION_POINT copy = *idp;
  IDPState state{&copy};
  // Slots 2 to 5 serve the tags [1], [2], [4] and [5] in that order, because [3] goes through slot
  // 1. The pointers are untyped, so swapping two of them would compile and exchange the meaning of
  // the flags.
  void *slots[7] = {nullptr, &state, &copy.onlyContainsUserCerts, &copy.onlyContainsCACerts,
                    &copy.indirectCRL, &copy.onlyContainsAttributeCerts, &state};
  return T_BEREncodeAlloc(der, IDP_TEMPLATE, slots);
}

int GetIDPStructFromDER(ISSUING_DISTRIBUTION_POINT *idp, const ITEM *der, MemoryObject) {
  if (!idp || !der) return TK_NULL_ARGUMENT;
  // DecodeDPName takes a nonzero nameKind for a second name, so leftover contents would make it
  // refuse a valid value.
  T_memset(reinterpret_cast<POINTER>(idp), 0, sizeof *idp);
  IDPState state{idp};
  void *slots[7] = {nullptr, &state, &idp->onlyContainsUserCerts, &idp->onlyContainsCACerts,
                    &idp->indirectCRL, &idp->onlyContainsAttributeCerts, nullptr};
  int rc = T_BERDecode(nullptr, IDP_TEMPLATE, slots, der->data, der->len);
  if (rc) {
    // DecodeDPName has already set distributionPointPresent if a name was read, so this finds the
    // name even though a later field failed.
    FreeIssuingDistPoints(idp);
    T_memset(reinterpret_cast<POINTER>(idp), 0, sizeof *idp);
    return rc;
  }
  idp->distributionPointPresent = idp->nameKind ? 1 : 0;
  // BERGetOnlySomeReasons stores only the value, so the presence field is derived from it: 0x6000
  // gives 1.
  idp->onlySomeReasonsPresent = idp->onlySomeReasons ? 1 : 0;
  return 0;
}

int SetIssuingDistPointExtension(ExtensionObject ext, const ISSUING_DISTRIBUTION_POINT *idp,
                                 UINT4 critical, const EXTENSION_CHECK *check) {
  // RFC 5280 makes this extension critical, so a request to store it as non-critical is refused
  // before anything is encoded.
  if (!critical) return TK_IDP_NOT_CRITICAL;
  ITEM der{};
  if (int rc = GetIDPDERFromStructAlloc(&der, idp)) return rc;
  // Empty here means that idp was null.
  if (!der.data) return TK_BAD_ARGUMENT;
  if (int rc = RunExtensionCheck(check, const_cast<ISSUING_DISTRIBUTION_POINT *>(idp))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, ISSUING_DISTRIBUTION_POINT_OID,
                             sizeof ISSUING_DISTRIBUTION_POINT_OID, critical);
}

int GetIssuingDistPointExtension(ISSUING_DISTRIBUTION_POINT *idp, UINT4 *critical,
                                 ExtensionObject ext, const EXTENSION_CHECK *check) {
  if (!idp) return 0;
  // The criticality is not judged in this function, so the caller has to receive it;
  // CheckCDPsAndIDP is one that tests it.
  if (!critical) return TK_NULL_ARGUMENT;
  ITEM value{};
  // On an error here idp has not been touched yet, so a caller that frees it on all paths must
  // zero it first.
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetIDPStructFromDER(idp, &value, ext)) return rc;
  return RunExtensionCheck(check, idp);
}

void FreeIssuingDistPoints(ISSUING_DISTRIBUTION_POINT *idp) {
  // Needs a record that was zeroed or filled; in an uninitialised one the presence field could
  // send a stray pointer to the free functions.
  if (!idp || !idp->distributionPointPresent) return;
  FreeNameFields(&idp->fullName, &idp->fullNameCount, &idp->relativeName, idp->nameKind);
}

// ---- Relative names ------------------------------------------------------------------------

int DNToRDNAlloc(ITEM *rdn, NameObject name) {
  if (!rdn) return TK_NULL_ARGUMENT;
  *rdn = ITEM{};
  ITEM der{};
  if (int rc = GetNameDER(&der.data, &der.len, name, nullptr)) {
    // A name object that was never given a name has no DER and no AVAs.
    NAME_BODY *body = nullptr;
    // Getting the body shows that this is a real name object, merely an empty one, so the caller
    // learns that the name is missing and not that the object is bad.
    if (rc == TK_BAD_NAME_OBJECT &&
        GetMemoryValue(reinterpret_cast<POINTER *>(&body), name, FinalizeNameObject) == 0)
      return TK_NULL_ARGUMENT;
    return rc;
  }
  ITEM contents{};
  if (int rc = T_BERDecodeAny(&contents, 0x30, &der)) return rc;
  std::vector<ITEM> rdns, avas;
  if (SplitElements(&rdns, contents)) return TK_BAD_ENCODING;
  // Gathers the values of all RDNs in one vector, which counts on SplitElements adding to avas.
  // SEQUENCE { SET { A }, SET { B } } ends up as SET { A, B }.
  for (const ITEM &set : rdns) {
    ITEM inner{};
    if (T_BERDecodeAny(&inner, 0x31, &set) || SplitElements(&avas, inner)) return TK_BAD_ENCODING;
  }
  // A name without values cannot become an RDN, which needs at least one.
  if (avas.empty()) return TK_NULL_ARGUMENT;
  // DER wants the elements of a SET OF in ascending order of their encodings, whatever order the
  // name had.
  SortDerSet(&avas);
  return ConcatElements(rdn, avas, 0x31);
}

int RDNToDN(NameObject name, const ITEM *rdn) {
  if (!name || !rdn) return TK_NULL_ARGUMENT;
  ITEM contents{};
  // Only the SET header is checked and removed here; the values are validated by the shared
  // conversion.
  if (int rc = T_BERDecodeAny(&contents, 0x31, rdn)) return rc;
  return RDNContentsToDN(name, contents);
}

// ---- Matching --------------------------------------------------------------------------------

namespace {

bool SameString(const TAGGED_STRING &a, const TAGGED_STRING &b) {
  // The string type counts too: the same text as a UTF8String and as a PrintableString does not
  // match.
  return a.tag == b.tag && SameBytes(a.contents, b.contents);
}

}  // namespace

int CompareFullNames(const GENERAL_NAME *a, unsigned int aCount, const GENERAL_NAME *b,
                     unsigned int bCount, UINT4 choice, ERROR_CTX *errorCtx) {
  // The arguments are not interchangeable: the first name of the wanted choice in a is looked for
  // among the names of that choice in b. If a has no such name the answer is TK_BAD_ARGUMENT; if b
  // has no equal one it is TK_NOT_FOUND.
  const GENERAL_NAME *first = nullptr;
  for (unsigned int i = 0; i < aCount && !first; i++)
    if (a[i].choice == choice) first = &a[i];
  if (!first) return TK_BAD_ARGUMENT;
  for (unsigned int i = 0; i < bCount; i++) {
    const GENERAL_NAME &n = b[i];
    if (n.choice != choice) continue;
    bool same = false;
    switch (choice) {
      case GN_OTHER_NAME:
        same = SameBytes(first->otherName.type, n.otherName.type) &&
               SameBytes(first->otherName.value, n.otherName.value);
        break;
      case GN_X400_ADDRESS:
        same = SameBytes(first->x400Address.type, n.x400Address.type) &&
               SameBytes(first->x400Address.value, n.x400Address.value);
        break;
      case GN_DIRECTORY_NAME:
        // CompareNameObjects answers 0 for equal names. Any other result, an error included,
        // counts as no match and the search goes on.
        same = !CompareNameObjects(first->directoryName, n.directoryName, errorCtx);
        break;
      case GN_EDI_PARTY_NAME:
        same = SameString(first->ediPartyName.nameAssigner, n.ediPartyName.nameAssigner) &&
               SameString(first->ediPartyName.partyName, n.ediPartyName.partyName);
        break;
      case GN_RFC822_NAME: same = SameBytes(first->rfc822Name, n.rfc822Name); break;
      case GN_DNS_NAME: same = SameBytes(first->dNSName, n.dNSName); break;
      // Compared byte by byte, as are the other plain strings, so a difference in case is a
      // difference.
      case GN_URI:
        same = SameBytes(first->uniformResourceIdentifier, n.uniformResourceIdentifier);
        break;
      case GN_IP_ADDRESS: same = SameBytes(first->iPAddress, n.iPAddress); break;
      case GN_REGISTERED_ID: same = SameBytes(first->registeredID, n.registeredID); break;
      default: return TK_BAD_ARGUMENT;
    }
    if (same) return 0;
  }
  return TK_NOT_FOUND;
}

int CheckCDPAndIDP(const DISTRIBUTION_POINT *dp, const ISSUING_DISTRIBUTION_POINT *idp,
                   const CDPMatch *selector, ERROR_CTX *errorCtx) {
  if (!dp || !idp || !selector) return TK_NULL_ARGUMENT;
  // The presence fields are reduced to true or false first, so two different nonzero values still
  // agree. Reasons on one side only are a mismatch.
  if ((dp->reasonsPresent != 0) != (idp->onlySomeReasonsPresent != 0)) return TK_NOT_FOUND;
  if (dp->reasonsPresent && dp->reasons != idp->onlySomeReasons) return TK_NOT_FOUND;
  // The selector picks the kind of name to compare, and both sides must have that kind.
  if (selector->nameKind == 2) {
    if (dp->nameKind != 2 || idp->nameKind != 2) return TK_NOT_FOUND;
    return CompareNameObjects(dp->relativeName, idp->relativeName, errorCtx) ? TK_NOT_FOUND : 0;
  }
  if (selector->nameKind == 1) {
    // The counts must agree before names are compared: two names against one is TK_NOT_FOUND even
    // if they share a URI.
    if (dp->nameKind != 1 || idp->nameKind != 1 || !dp->fullNameCount ||
        dp->fullNameCount != idp->fullNameCount)
      return TK_NOT_FOUND;
    return CompareFullNames(dp->fullName, dp->fullNameCount, idp->fullName, idp->fullNameCount,
                            selector->generalNameChoice, errorCtx);
  }
  // For a selector kind other than 1 or 2, only the reasons above were compared.
  return 0;
}

int CheckCDPsAndIDP(const CRL_DISTRIBUTION_POINTS *cdps, const CDPMatch *selector,
                    const CRL_INFO *crl, ERROR_CTX *errorCtx) {
  if (!cdps || !selector || !crl) return TK_NULL_ARGUMENT;
  // Also covers an empty list, since index 0 is already out of range for a count of 0.
  if (selector->index >= cdps->count) return TK_BAD_ARGUMENT;
  ExtensionsListObject list = nullptr;
  if (int rc = CreateExtensionsListFromBER(&list, &crl->crlExtensions)) return rc;
  ITEM oid = {const_cast<unsigned char *>(ISSUING_DISTRIBUTION_POINT_OID),
              sizeof ISSUING_DISTRIBUTION_POINT_OID};
  ExtensionObject ext = nullptr;
  int rc = GetExtensionByTypeFromExtensionsList(&ext, list, &oid);
  // Zeroed so that the cleanup below does nothing when the extension was not found or could not be
  // read.
  ISSUING_DISTRIBUTION_POINT idp{};
  UINT4 critical = 0;
  // A CRL without this extension does not match: the lookup's error is returned as it is.
  if (!rc) rc = GetIssuingDistPointExtension(&idp, &critical, ext, nullptr);
  // Repeats on reading the rule that SetIssuingDistPointExtension enforces on writing, because the
  // CRL may come from another encoder.
  if (!rc && !critical) rc = TK_IDP_NOT_CRITICAL;
  if (!rc) rc = CheckCDPAndIDP(&cdps->points[selector->index], &idp, selector, errorCtx);
  // All results after the list was created pass through here, so the names and the list are
  // released on success and on failure alike.
  FreeIssuingDistPoints(&idp);
  DestroyExtensionsListObject(&list);
  return rc;
}
