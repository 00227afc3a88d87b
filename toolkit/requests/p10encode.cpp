// PKCS#10 request encoding: the CertificationRequestInfo, its signature,
// the form with [3] extensions, EC public keys on a named curve, and the
// subjectKeyIdentifier added to an extensionRequest.
#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tmplentries.h"
#include "toolkit/requests/pkcs10.h"
#include "toolkit/requests/reqshared.h"

namespace {

// Builds PKCS#10 requests by pointing an array of slots at the parts of a request and letting an
// ASN template encode them. Gather checks and collects the parts, Slots wires them up, and
// SignAndEncode makes two passes: it encodes the inner info, signs those bytes, then encodes the
// whole request around them. The signed entry points differ only in the template, the optional
// parts and the random object they choose, while the unsigned one stops after the first pass. The
// remaining functions prepare input for a request: an EC public key encoding, and attributes that
// ask for a subjectKeyIdentifier.
enum {
  SLOT_INFO = 1, SLOT_VERSION, SLOT_SUBJECT, SLOT_SPKI, SLOT_ATTRIBUTES, SLOT_EXTENSIONS,
  SLOT_SIGNATURE_ALGORITHM, SLOT_SIGNATURE, SLOT_COUNT
};

// RFC 2986 4.1, line by line; the subject, key and algorithm are complete
// encodings the caller has.
const ASN_TEMPLATE REQUEST_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CertificationRequest"},     // SEQUENCE {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_INFO, "certificationRequestInfo"},  //  SEQUENCE {
    {ASN_TAG_INTEGER, nullptr, cryptoC_ASN_SetUINT4, SLOT_VERSION,       //   version INTEGER,
     "version"},
    TMPL_NAME_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr,        //   subject Name,
                      SLOT_SUBJECT, "subject"),
    TMPL_PUBLIC_KEY_INFO_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr,      //   SubjectPublicKeyInfo,
                                 SLOT_SPKI, "subjectPKInfo"),
    {ASN_IMPLICIT_OF(0) | ASN_IMPLICIT_CONSTRUCTED | ASN_SORTED,         //   attributes [0] IMPLICIT
     nullptr, BERSetMembersFromContents, SLOT_ATTRIBUTES,                //     SET OF Attribute
     "attributes"},
    TMPL_ATTRIBUTE_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr, 0,       //     { type, values }
                           "Attribute"),
    {ASN_END, nullptr, nullptr, 0, nullptr},                             //  }
    TMPL_ALGORITHM_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_SIGNATURE_ALGORITHM,
                           "signatureAlgorithm"),
    {ASN_TAG_BIT_STRING, nullptr, cryptoC_ASN_SetBitString, SLOT_SIGNATURE,  // BIT STRING
     "signature"},
    {ASN_END, nullptr, nullptr, 0, nullptr},                             // }
};

// As above with the attributes OPTIONAL and the extensions list after them
// as [3] IMPLICIT SEQUENCE OF Extension.
const ASN_TEMPLATE REQUEST_TEMPLATE_V3[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CertificationRequest"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_INFO, "certificationRequestInfo"},
    {ASN_TAG_INTEGER, nullptr, cryptoC_ASN_SetUINT4, SLOT_VERSION, "version"},
    TMPL_NAME_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, SLOT_SUBJECT, "subject"),
    TMPL_PUBLIC_KEY_INFO_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_SPKI, "subjectPKInfo"),
    {ASN_IMPLICIT_OF(0) | ASN_IMPLICIT_CONSTRUCTED | ASN_SORTED | ASN_OPTIONAL,  //   attributes [0] OPTIONAL
     nullptr, BERSetMembersFromContents, SLOT_ATTRIBUTES,
     "attributes"},
    TMPL_ATTRIBUTE_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr, 0,       //     { type, values }
                           "Attribute"),
    {ASN_IMPLICIT_OF(3) | ASN_IMPLICIT_CONSTRUCTED | ASN_OPTIONAL,       //   extensions [3] IMPLICIT
     nullptr, BERSetMembersFromContents, SLOT_EXTENSIONS,                //     SEQUENCE OF Extension
     "extensions"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "Extension"},                //     OPTIONAL
    {ASN_TAG_OID, nullptr, nullptr, 0, "extnID"},
    {ASN_TAG_BOOLEAN | ASN_OPTIONAL, nullptr, nullptr, 0, "critical"},
    {ASN_TAG_OCTET_STRING, nullptr, nullptr, 0, "extnValue"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    TMPL_ALGORITHM_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_SIGNATURE_ALGORITHM,
                           "signatureAlgorithm"),
    {ASN_TAG_BIT_STRING, nullptr, cryptoC_ASN_SetBitString, SLOT_SIGNATURE, "signature"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Holds for both request templates, since entry 0 is the outer SEQUENCE in each. An entry inserted
// ahead of the info would make the signature cover the wrong element.
constexpr unsigned int kInfo = 1;  // index of the CertificationRequestInfo

// EC SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { id-ecPublicKey, curve OID },
// BIT STRING point }.
const unsigned char EC_PUBLIC_ID[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// Slots 1 to 3 here are private to this template and unrelated to the SLOT_ values above.
// EncodeECPublicKeyWithNamedOIDAlloc fills them by position, so the two must change together.
const ASN_TEMPLATE EC_PUBLIC_KEY_INFO[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "SubjectPublicKeyInfo"},  // SEQUENCE {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "algorithm"},        //  SEQUENCE {
    {ASN_TAG_OID, nullptr, nullptr, 1, "algorithm"},             //   id-ecPublicKey,
    {ASN_TAG_OID, nullptr, nullptr, 2, "namedCurve"},            //   namedCurve OID }
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_BIT_STRING, nullptr, cryptoC_ASN_SetBitString, 3, "subjectPublicKey"},  // BIT STRING }
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// The parts a request's CertificationRequestInfo is made of.
struct InfoParts {
  UINT4 version = 0;
  ITEM subject = {nullptr, 0};
  // Copies the caller's pointer and length, not the key bytes, so the caller's block must last
  // until encoding is done.
  ITEM spki = {nullptr, 0};
  ITEM attributes = {nullptr, 0};  // contents of the SET
  ITEM extensions = {nullptr, 0};  // contents of the SEQUENCE
  // The plain form leaves this true because its attributes entry is not OPTIONAL: the slot is
  // filled even when there are no attributes. Only the form with extensions may clear it.
  bool withAttributes = true;
};

// Fills parts for either form. The subject and attributes come from their objects as encodings,
// while the key is taken as the caller encoded it, with no look at its structure. Nothing in this
// file frees these encodings, so the objects must stay alive and unchanged until the request is
// built.
int Gather(InfoParts *parts, NameObject subject, const ITEM *spki, AttributesObject attributes,
           UINT4 version, ERROR_CTX *errorCtx) {
  // Versions 0, 1 and 2 pass and 3 is refused, before any object is read.
  if (version > 2) return TK_VERSION_MISMATCH;
  if (!spki || !spki->data || !spki->len) return TK_NULL_ARGUMENT;
  parts->version = version;
  parts->spki = *spki;
  if (int status = GetNameDER(&parts->subject.data, &parts->subject.len, subject, errorCtx))
    return status;
  // Without an attributes object the ITEM keeps its empty initial value and the call still
  // succeeds.
  if (attributes)
    return GetAttributesContentsDER(&parts->attributes, attributes, errorCtx);
  return 0;
}

// The slots point into parts rather than copying it, so parts must outlive each encode that uses
// the array. A null slot stands for an OPTIONAL entry that is left out.
void Slots(void **slots, InfoParts *parts, const ASN_TEMPLATE *t) {
  slots[SLOT_VERSION] = &parts->version;
  slots[SLOT_SUBJECT] = &parts->subject;
  slots[SLOT_SPKI] = &parts->spki;
  slots[SLOT_ATTRIBUTES] = parts->withAttributes ? &parts->attributes : nullptr;
  // Only this template has an entry for the extensions slot. An empty list is left out altogether
  // instead of being written as an empty [3].
  if (t == REQUEST_TEMPLATE_V3)
    slots[SLOT_EXTENSIONS] = parts->extensions.len ? &parts->extensions : nullptr;
}

// Encodes the info, signs it (with the random object when one is given),
// optionally digests it, and encodes the whole request into a new block.
int SignAndEncode(ITEM *request, const CERT_REQUEST_SPEC *r, const ASN_TEMPLATE *t,
                  InfoParts *parts, B_KEY_OBJ privateKey, RandomObject random) {
  // The output is cleared before any work, so a caller that sees an error finds an empty ITEM and
  // not an old pointer.
  if (!request) return TK_NULL_ARGUMENT;
  *request = ITEM{nullptr, 0};
  const char *context = "encoding PKCS request";
  ERROR_CTX *errorCtx = r->errorCtx;
  // Starts all null. The info, algorithm and signature slots stay that way through the first pass,
  // because their values do not exist yet.
  void *slots[SLOT_COUNT] = {};
  Slots(slots, parts, t);
  ITEM info = {nullptr, 0};
  // First pass: only the CertificationRequestInfo, in a temporary block. These are the exact bytes
  // that get signed and digested.
  int status = T_BEREncodeAlloc(&info, ASN_GetSubTemplate(t, kInfo), slots);
  if (status) return PromoteError(context, status, TK_BAD_ARGUMENT, errorCtx);

  SignatureAlgorithm alg;
  B_ALGORITHM_OBJ kitRandom = nullptr;
  // 512 bytes hold an RSA signature of up to 4096 bits (512 * 8). The size is also passed to the
  // signing call as its limit.
  unsigned char signature[PKCS10_SIGNATURE_MAX];
  unsigned int signatureLen = 0;
  // With no random object kitRandom stays null and is passed on as null. From here each step runs
  // only if status is still zero, so that control always reaches the T_free below.
  if (!(status = alg.Set(r->signatureType, errorCtx)) && random)
    status = GetRandomAlgorithmObject(&kitRandom, random);
  if (!status)
    status = ComputeASNSignatureWithRandomObject(alg.obj, signature, &signatureLen,
                                                 sizeof signature, &info, privateKey, kitRandom,
                                                 errorCtx, r->surrender);
  // Asking for either output is enough: a caller may want the length without the digest, or the
  // reverse.
  if (!status && (r->digest || r->digestLen))
    status = SignatureDigest(r->digest, r->digestLen, r->signatureType, &info, errorCtx);
  if (!status) {
    // A signature is a whole number of bytes, hence zero unused bits in the BIT STRING.
    ASN_BIT_STRING bits = {signature, signatureLen, 0};
    // Second pass: with its slot filled, the info SEQUENCE is taken from the finished block, so
    // the request carries the very bytes that were signed.
    slots[SLOT_INFO] = &info;
    slots[SLOT_SIGNATURE_ALGORITHM] = &alg.algId;
    slots[SLOT_SIGNATURE] = &bits;
    status = T_BEREncodeAlloc(request, t, slots);
  }
  // Reached on success and failure alike. The request has a block of its own by now and does not
  // refer to this one.
  T_free(info.data);
  // TK_UNKNOWN_SIGNATURE and the unpromotable codes go back unchanged, so callers can still tell
  // them apart. Other failures gain this function's context.
  if (status && !IsUnpromotableError(status) && status != TK_UNKNOWN_SIGNATURE)
    return PromoteError(context, status, TK_BAD_ARGUMENT, errorCtx);
  return status;
}

}  // namespace

// Chooses the form by withExtensions. The record must stay valid for the whole call, since the
// signing step reads its signature type, digest outputs and contexts again.
int EncodeSignedPKCSRequest(const CERT_REQUEST_SPEC *r, const ITEM *publicKeyBER,
                            B_KEY_OBJ privateKey, ITEM *request) {
  if (!r) return TK_NULL_ARGUMENT;
  InfoParts parts;
  if (int status =
          Gather(&parts, r->subject, publicKeyBER, r->attributes, r->version, r->errorCtx))
    return status;
  if (!r->withExtensions)
    return SignAndEncode(request, r, REQUEST_TEMPLATE, &parts, privateKey, r->random);
  // Here a null attributes object drops the [0] element, which the plain form would still write.
  parts.withAttributes = r->attributes != nullptr;
  if (r->extensions) {
    ITEM der = {nullptr, 0};
    if (int status = GetExtensionsDER(&der, r->extensions)) return status;
    // Strips the outer SEQUENCE header (tag 0x30), because the IMPLICIT [3] tag takes its place.
    // For example 30 05 followed by five bytes leaves just those five. An empty encoding skips
    // this and the [3] is omitted.
    if (der.len && T_BERDecodeAny(&parts.extensions, 0x30, &der)) return TK_BAD_EXTENSIONS_LIST;
  }
  // The record's random object is deliberately not passed on: this form signs without one even
  // when the field is set.
  return SignAndEncode(request, r, REQUEST_TEMPLATE_V3, &parts, privateKey, nullptr);
}

int EncodePKCSRequestAlloc(ITEM *request, unsigned char *digest, unsigned int *digestLen,
                           NameObject subject, const ITEM *publicKeyBER, B_KEY_OBJ privateKey,
                           AttributesObject attributes, int signatureType, UINT4 version,
                           RandomObject random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // Fields not named here are zero, so withExtensions is off and the plain template is used.
  const CERT_REQUEST_SPEC r = {.subject = subject, .version = version,
                               .signatureType = signatureType, .attributes = attributes,
                               .digest = digest, .digestLen = digestLen, .random = random,
                               .errorCtx = errorCtx, .surrender = surrender};
  return EncodeSignedPKCSRequest(&r, publicKeyBER, privateKey, request);
}

int EncodePKCSRequestV3Alloc(ITEM *request, unsigned char *digest, unsigned int *digestLen,
                             NameObject subject, const ITEM *publicKeyBER, B_KEY_OBJ privateKey,
                             AttributesObject attributes, ExtensionsListObject extensions,
                             int signatureType, UINT4 version, ERROR_CTX *errorCtx,
                             A_SURRENDER_CTX *surrender) {
  // There is no random parameter because this form would not use it.
  const CERT_REQUEST_SPEC r = {.withExtensions = 1, .subject = subject, .version = version,
                               .signatureType = signatureType, .attributes = attributes,
                               .extensions = extensions, .digest = digest,
                               .digestLen = digestLen, .errorCtx = errorCtx,
                               .surrender = surrender};
  return EncodeSignedPKCSRequest(&r, publicKeyBER, privateKey, request);
}

int EncodeUnsignedPKCSRequestAlloc(ITEM *info, NameObject subject, const ITEM *publicKeyInfo,
                                   AttributesObject attributes, UINT4 version) {
  if (!info) return TK_NULL_ARGUMENT;
  *info = ITEM{nullptr, 0};
  InfoParts parts;
  // This function takes no error context, so failures come back only as codes.
  if (int status = Gather(&parts, subject, publicKeyInfo, attributes, version, nullptr))
    return status;
  void *slots[SLOT_COUNT] = {};
  Slots(slots, &parts, REQUEST_TEMPLATE);
  // The same encoding as the first pass of SignAndEncode, so a signature made elsewhere over this
  // block matches a plain request with the same parts.
  return T_BEREncodeAlloc(info, ASN_GetSubTemplate(REQUEST_TEMPLATE, kInfo), slots);
}

int EncodeECPublicKeyWithNamedOIDAlloc(ITEM *spki, const ITEM *curveOID, const ITEM *point) {
  if (!spki) return TK_NULL_ARGUMENT;
  *spki = ITEM{nullptr, 0};
  // Both arguments must be whole elements with tag and length, as the curve OID is copied into the
  // result as it stands.
  if (!curveOID || !curveOID->data || !curveOID->len || !point || !point->data || !point->len)
    return TK_NULL_ARGUMENT;
  // The point arrives as an OCTET STRING element; its contents become the
  // key bits.
  ITEM octets = {nullptr, 0};
  // 0x04 is the OCTET STRING tag here, not the marker of an uncompressed point. For such a point
  // on P-256 the element is 04 41 04 and so on: the header 04 41 goes, and 65 bytes starting with
  // the marker 04 become the key bits.
  if (int status = T_BERDecodeAny(&octets, 0x04, point)) return status;
  ITEM id = {const_cast<unsigned char *>(EC_PUBLIC_ID), sizeof EC_PUBLIC_ID};
  ASN_BIT_STRING bits = {octets.data, octets.len, 0};
  // Element 0 is never used, because slot number 0 in a template means that the entry has no slot.
  void *slots[4] = {nullptr, &id, const_cast<ITEM *>(curveOID), &bits};
  return T_BEREncodeAlloc(spki, EC_PUBLIC_KEY_INFO, slots);
}

int CopyAndAddSKIToAttributesAlloc(AttributesObject *attributes, AttributesObject from,
                                   const ITEM *publicKeyInfo, int skiMethod, UINT4 skiParameter,
                                   ERROR_CTX *errorCtx) {
  if (!attributes || !publicKeyInfo) return TK_NULL_ARGUMENT;
  // Remembers who owns the object, so that a failure destroys only one made here.
  bool created = false;
  if (!*attributes) {
    if (int status = CreateAttributesObject(attributes)) return status;
    created = true;
  }
  ExtensionsListObject list = nullptr;
  ExtensionObject ski = nullptr;
  int status = 0;
  if (from) {
    unsigned char *der = nullptr;
    unsigned int len = 0;
    // The copy goes by way of the DER encoding, so the source object itself is not altered.
    if (!(status = GetAttributesDER(&der, &len, from, errorCtx))) {
      ITEM copy = {der, len};
      status = SetAttributesDER(*attributes, &copy, errorCtx);
    }
  }
  // If the read below finds no usable extensionRequest, that is not an error: status stays zero
  // and the new identifier goes into this list.
  if (!status) status = CreateExtensionsListObject(&list);
  // Keep what the request already asks for; a new identifier replaces an old.
  if (!status && GetExtensionRequestAttribute(list, *attributes, errorCtx) == 0) {
    unsigned char skiOid[] = {0x55, 0x1D, 0x0E};
    ITEM oid = {skiOid, sizeof skiOid};
    status = DeleteExtensionObjectByOID(list, &oid);
  }
  if (!status) status = CreateExtensionObject(&ski);
  if (!status)
    status = SetSKIExtensionWithPublicKeyInfo(ski, publicKeyInfo, skiMethod, skiParameter, nullptr);
  if (!status) status = AddExtensionObject(list, nullptr, ski);
  // Writes the whole list back, so the extensions read above are kept along with the new
  // identifier.
  if (!status) status = SetExtensionRequestAttribute(*attributes, list, errorCtx);
  DestroyExtensionObject(&ski);
  DestroyExtensionsListObject(&list);
  // An object the caller passed in survives a failure, but it may already hold what was copied
  // from the source.
  if (status && created) DestroyAttributesObject(attributes);
  return status;
}
