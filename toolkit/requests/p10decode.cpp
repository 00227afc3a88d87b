// PKCS#10 request decomposition: a received request, read whole from a
// stream, checked and turned into an unsigned certificate object.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tmplentries.h"
#include "toolkit/requests/pkcs10.h"
#include "toolkit/requests/reqshared.h"
#include "toolkit/x509/fields.h"

namespace {

enum {
  SLOT_INFO = 1, SLOT_VERSION, SLOT_SUBJECT, SLOT_SPKI, SLOT_ATTRIBUTES, SLOT_SIGNATURE_ALGORITHM,
  SLOT_SIGNATURE, SLOT_COUNT
};
static_assert(static_cast<int>(SLOT_ATTRIBUTES) == static_cast<int>(PKCS10_ATTRIBUTES_SLOT), "the attributes entry's slot");

// Tag words of the attributes entry: [0] IMPLICIT SET OF Attribute, DER-sorted
// for version 0, kept in received order for the others.
constexpr unsigned int kSortedAttributes =
    ASN_IMPLICIT_OF(0) | ASN_IMPLICIT_CONSTRUCTED | ASN_SORTED | ASN_OPTIONAL;
constexpr unsigned int kUnsortedAttributes =
    ASN_IMPLICIT_OF(0) | ASN_IMPLICIT_CONSTRUCTED | ASN_OPTIONAL;
constexpr UINT2 kHighestVersion = 2;

// The decode slots of the template; any output may be null.
void Slots(void **slots, ITEM *info, UINT2 *version, ITEM *subject, ITEM *spki, ITEM *attributes,
           ITEM *signatureAlgorithm, ASN_BIT_STRING *signature) {
  slots[SLOT_INFO] = info;
  slots[SLOT_VERSION] = version;
  slots[SLOT_SUBJECT] = subject;
  slots[SLOT_SPKI] = spki;
  slots[SLOT_ATTRIBUTES] = attributes;
  slots[SLOT_SIGNATURE_ALGORITHM] = signatureAlgorithm;
  slots[SLOT_SIGNATURE] = signature;
}

// A version 1 or 2 request may not ask for extensions.
int CheckVersionAndExtensions(UINT2 version, AttributesObject attributes, ERROR_CTX *errorCtx) {
  if (version == 0) return 0;
  unsigned int count = 0;
  int status = GetAttributeValueCount(&count, attributes, AT_EXTENSION_REQUEST_ATTRIBUTE,
                                      sizeof AT_EXTENSION_REQUEST_ATTRIBUTE, errorCtx);
  if (status == TK_UNKNOWN_ATTRIBUTE || (status == 0 && count == 0)) return 0;
  if (status) return status;
  return PromoteError("extensionRequest in a request above version 0", 0, TK_VERSION_MISMATCH,
                      errorCtx);
}

int FillAttributes(AttributesObject attributes, UINT2 version, const ITEM *contents,
                   ERROR_CTX *errorCtx) {
  if (int status = ResetAttributesObject(attributes)) return status;
  if (int status = SetAttributesFromContents(attributes, contents, errorCtx)) return status;
  return CheckVersionAndExtensions(version, attributes, errorCtx);
}

// The parts of a received request, all pointing into one DER block.
struct RequestParts {
  ITEM signedInfo = {}, subject = {}, spki = {}, signatureAlgorithm = {};
  ASN_BIT_STRING signature = {};
};

// One decode serves when the received bytes are already the DER the recode
// would write (minimal definite lengths, version 0 attributes in DER order).
// *done false sends the caller to the full recode path, which gives every
// failure of the decode its code; the attributes' failures are the same on
// both paths, the bytes being the same.
int DecodeReceivedDER(bool *done, RequestParts *parts, AttributesObject attrs,
                      const ITEM &received, ERROR_CTX *errorCtx) {
  *done = false;
  UINT2 version = 0xFFFF;
  ITEM contents = {nullptr, 0};
  void *slots[SLOT_COUNT] = {};
  Slots(slots, &parts->signedInfo, &version, &parts->subject, &parts->spki, &contents,
        &parts->signatureAlgorithm, &parts->signature);
  if (T_BERDecode(nullptr, PKCS10_REQUEST_TEMPLATE, slots, received.data, received.len) ||
      version > kHighestVersion || !cryptoC_ASN_IsDER(received.data, received.len) ||
      (version == 0 && !cryptoC_ASN_IsSortedSet(contents.data, contents.len)))
    return 0;
  *done = true;
  return FillAttributes(attrs, version, &contents, errorCtx);
}

// Version probe, recode as DER, decode of the DER, and the signed info from
// the received bytes.
int DecodeReceived(RequestParts *parts, OwnedBlock *der, AttributesObject attrs,
                   const ITEM &received, ERROR_CTX *errorCtx) {
  // This call's own copy of the template, its attributes entry set for the
  // request's version: the shared one is never written.
  UINT2 version = 0;
  int status = GetPKCSRequestVersion(&version, &received);
  if (status) return status;
  ASN_TEMPLATE t[PKCS10_TEMPLATE_ENTRIES];
  std::memcpy(t, PKCS10_REQUEST_TEMPLATE, sizeof t);
  if ((status = version == 0 ? MakeTemplate10(t) : MakeTemplate16(t))) return status;
  if ((status = T_BERRecodeAlloc(&der->item, t, nullptr, received.data, received.len)))
    return status;
  if ((status = DecodePKCSRequest(nullptr, &parts->subject, &parts->spki, attrs,
                                  &parts->signatureAlgorithm, &parts->signature, &der->item,
                                  errorCtx)))
    return status;
  // The signature covers the CertificationRequestInfo as it was received.
  void *slots[SLOT_COUNT] = {};
  slots[SLOT_INFO] = &parts->signedInfo;
  return T_BERDecode(nullptr, t, slots, received.data, received.len);
}

}  // namespace

// RFC 2986 4.1. The attributes entry's tag word is set on a copy per call.
// Its size is checked against the declaration (PKCS10_TEMPLATE_ENTRIES).
const ASN_TEMPLATE PKCS10_REQUEST_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CertificationRequest"},   // SEQUENCE {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, SLOT_INFO, "certificationRequestInfo"},  //  SEQUENCE {
    {ASN_TAG_INTEGER, BERConstrainLessThanOrEqualUINT2, nullptr,       //   version INTEGER,
     SLOT_VERSION, "version"},
    TMPL_NAME_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr,        //   subject Name,
                      SLOT_SUBJECT, "subject"),
    TMPL_PUBLIC_KEY_INFO_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr,      //   SubjectPublicKeyInfo,
                                 SLOT_SPKI, "subjectPKInfo"),
    {kSortedAttributes, cryptoC_ASN_GetContents, nullptr, SLOT_ATTRIBUTES,  // attributes [0]
     "attributes"},                                                    //    SET OF Attribute
    TMPL_ATTRIBUTE_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr, 0,       //     { type, values }
                           "Attribute"),
    {ASN_END, nullptr, nullptr, 0, nullptr},                           //  }
    TMPL_ALGORITHM_ENTRIES(ASN_TAG_SEQUENCE, nullptr, nullptr,         //  AlgorithmIdentifier,
                           SLOT_SIGNATURE_ALGORITHM, "signatureAlgorithm"),
    {ASN_TAG_BIT_STRING, cryptoC_ASN_GetBitString, nullptr, SLOT_SIGNATURE,  // BIT STRING
     "signature"},
    {ASN_END, nullptr, nullptr, 0, nullptr},                           // }
};

int BERConstrainLessThanOrEqualUINT2(ASN_DECODE_RECORD *record, void *value) {
  UINT2 decoded = 0;
  if (int status = cryptoC_ASN_GetUINT2(record, &decoded)) return status;
  auto *limit = static_cast<UINT2 *>(value);
  if (decoded > *limit) return TK_BAD_ENCODING;
  *limit = decoded;
  return 0;
}

int SetTemplateTypeByIndex(ASN_TEMPLATE *t, unsigned int count, unsigned int slot,
                           unsigned int tagWord) {
  if (!t) return TK_NULL_ARGUMENT;
  for (unsigned int i = 0; i < count; i++) {
    if (t[i].slot == slot) {
      t[i].tag = tagWord;
      return 0;
    }
  }
  return TK_INDEX_RANGE;
}

int MakeTemplate10(ASN_TEMPLATE *t) {
  return SetTemplateTypeByIndex(t, PKCS10_TEMPLATE_ENTRIES, SLOT_ATTRIBUTES, kSortedAttributes);
}

int MakeTemplate16(ASN_TEMPLATE *t) {
  return SetTemplateTypeByIndex(t, PKCS10_TEMPLATE_ENTRIES, SLOT_ATTRIBUTES, kUnsortedAttributes);
}

int ReadBlockAlloc(unsigned char **buffer, unsigned int *len, IO_CTX *input) {
  if (!buffer || !len) return TK_NULL_ARGUMENT;
  *buffer = nullptr;
  *len = 0;
  if (!input || !input->Read) return TK_IO_FAILURE;
  // Read straight into a block that doubles as the stream asks, up to one
  // byte past the limit (that byte tells a request that is too large). A
  // request is a few KB: a fixed block of the limit and a read chunk made
  // every caller grow and trim the heap for each request.
  constexpr unsigned int kLimit = PKCS10_MAX_REQUEST + 1u;
  unsigned int capacity = 4096;
  POINTER block = T_malloc(capacity);
  if (!block) return TK_NO_MEMORY;
  unsigned int total = 0;
  int status = 0;
  for (;;) {
    if (total == capacity) {
      if (capacity == kLimit) {
        status = TK_REQUEST_TOO_LARGE;
        break;
      }
      const unsigned int larger = capacity > kLimit / 2 ? kLimit : capacity * 2;
      POINTER grown = T_malloc(larger);
      if (!grown) {
        status = TK_NO_MEMORY;
        break;
      }
      T_memcpy(grown, block, total);
      T_SafeFree(block, total);
      block = grown;
      capacity = larger;
    }
    const unsigned int room = std::min(capacity - total, unsigned{PKCS10_READ_CHUNK});
    unsigned int got = 0;
    const int io = input->Read(block + total, &got, room, input->handle);
    if (io == IO_END_OF_DATA) break;
    if (io || got > room) {
      status = TK_IO_FAILURE;
      break;
    }
    total += got;
  }
  if (status) {
    T_SafeFree(block, capacity);  // a failed read may have written past total
    return status;
  }
  *buffer = block;
  *len = total;
  return 0;
}

int GetPKCSRequestVersion(UINT2 *version, const ITEM *request) {
  if (!version || !request || !request->data) return TK_NULL_ARGUMENT;
  UINT2 decoded = 0xFFFF;
  void *slots[SLOT_COUNT] = {};
  slots[SLOT_VERSION] = &decoded;
  int status = T_BERDecode(nullptr, PKCS10_REQUEST_TEMPLATE, slots, request->data, request->len);
  if (!status) *version = decoded;
  return status;
}

int DecodePKCSRequest(ITEM *info, ITEM *subject, ITEM *publicKeyInfo, AttributesObject attributes,
                      ITEM *signatureAlgorithm, ASN_BIT_STRING *signature, const ITEM *der,
                      ERROR_CTX *errorCtx) {
  if (!der || !der->data) return TK_NULL_ARGUMENT;
  UINT2 version = kHighestVersion;
  ITEM contents = {nullptr, 0};
  void *slots[SLOT_COUNT] = {};
  Slots(slots, info, &version, subject, publicKeyInfo, &contents, signatureAlgorithm, signature);
  int status = T_BERDecode(nullptr, PKCS10_REQUEST_TEMPLATE, slots, der->data, der->len);
  if (status) return status;
  if (!attributes) return 0;
  return FillAttributes(attributes, version, &contents, errorCtx);
}

int DecomposePKCSRequest(CertObject cert, unsigned char *digest, unsigned int *digestLen,
                         AttributesObject attributes, IO_CTX *input, ERROR_CTX *errorCtx,
                         A_SURRENDER_CTX *surrender) {
  return DecomposePKCSRequestWithNamePromotion(cert, digest, digestLen, attributes, input, nullptr,
                                               errorCtx, surrender);
}

int DecomposePKCSRequestWithNamePromotion(CertObject cert, unsigned char *digest,
                                          unsigned int *digestLen, AttributesObject attributes,
                                          IO_CTX *input, NAME_PROMOTE_FUNC chooser,
                                          ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!input) return TK_IO_FAILURE;
  // The issuer is the subject: one name object serves for both unless a
  // chooser is to be asked for each.
  NameOwner issuer, subject;
  KeyOwner key;
  int status = CreateNameObject(&subject.h);
  if (!status && chooser) status = CreateNameObject(&issuer.h);
  if (!status && B_CreateKeyObject(&key.h)) status = TK_NO_MEMORY;
  if (status) return status;

  OwnedBlock received;
  if ((status = ReadBlockAlloc(&received.item.data, &received.item.len, input))) return status;

  AttributesObject attrs = attributes;
  AttributesOwner temporary;
  if (!attrs) {
    if ((status = CreateAttributesObject(&temporary.h))) return status;
    attrs = temporary.h;
  }
  RequestParts parts;
  OwnedBlock der;
  bool done = false;
  if ((status = DecodeReceivedDER(&done, &parts, attrs, received.item, errorCtx))) return status;
  if (!done) {
    parts = RequestParts{};
    if ((status = DecodeReceived(&parts, &der, attrs, received.item, errorCtx))) return status;
  }
  const ITEM &signedInfo = parts.signedInfo, &subjectDER = parts.subject, &spki = parts.spki,
             &signatureAlgorithm = parts.signatureAlgorithm;
  const ASN_BIT_STRING &signature = parts.signature;

  const PUBLIC_KEY_MAP *row = nullptr;
  if ((status = SetPublicKeyBER(key.h, &row, &spki, errorCtx))) return status;
  if (row->keyType == KEY_TYPE_RSA_OAEP)
    return PromoteError("encryption-only key in a PKCS request", 0, TK_OAEP_KEY_SIGNING, errorCtx);
  if ((status = VerifyASNSignature(&signedInfo, &signature, &signatureAlgorithm, key.h,
                                   errorCtx, surrender)))
    return status;

  int signatureType = SIG_MD5_RSA;
  if (digest || digestLen) {
    if ((status = GetSignatureTypeFromID(&signatureType, &signatureAlgorithm, errorCtx)) ||
        (status = SignatureDigest(digest, digestLen, signatureType, &signedInfo, errorCtx)))
      return status;
  }

  status = chooser ? SetNameDERWithNamePromotion(subject.h, &subjectDER, chooser, errorCtx)
                   : SetNameDER(subject.h, &subjectDER, errorCtx);
  if (!status && chooser)
    status = SetNameDERWithNamePromotion(issuer.h, &subjectDER, chooser, errorCtx);
  if (status) return status;

  POINTER keyInfo = nullptr;
  if (B_GetKeyInfo(&keyInfo, key.h, row->publicBER) || !keyInfo)
    return PromoteError("reading the request's public key", 0, TK_BAD_PUBLIC_KEY, errorCtx);

  const std::uint64_t now = T_time(nullptr);
  if (now + PKCS10_CERT_LIFETIME > UINT32_MAX)
    return PromoteError("certificate validity past 2106", 0, TK_BAD_ARGUMENT, errorCtx);
  CERT_FIELDS fields = {};
  fields.version = 0;
  fields.signatureType = signatureType;
  fields.issuer = chooser ? issuer.h : subject.h;
  fields.subject = subject.h;
  fields.notBefore = static_cast<UINT4>(now);
  fields.notAfter = static_cast<UINT4>(now + PKCS10_CERT_LIFETIME);
  fields.subjectPublicKeyInfo = *reinterpret_cast<ITEM *>(keyInfo);
  return SetCertFields(cert, &fields, errorCtx);
}
