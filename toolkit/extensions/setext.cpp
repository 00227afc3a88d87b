// SET 1.0 certificate extensions.
#include "toolkit/extensions/setext.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/objects/itemutil.h"

namespace {

// Writes and reads five SET certificate extensions on an extension object, and copies an ITEM into
// a memory object. A Set function encodes the caller's record through an ASN template, runs the
// optional check and hands the DER to StoreExtensionValue; a Get function clears its output,
// fetches the stored value, decodes it and then runs the check. The slot arrays are indexed by the
// number in each template row, so templates and slots must change together. Decoded items point
// into the extension object, so only the allocated OID arrays have free functions.
const unsigned char kSha1Null[] = {0x05, 0x00};

}  // namespace

// ValidateHashedRootKey walks this table until digestOID is null, so the closing zero row must
// stay last. A new digest is supported by adding a row before it.
const SUPPORTED_HASHED_ROOT_KEY SUPPORTED_HASHED_ROOT_KEY_TABLE[] = {
    {0, ID_SHA1, sizeof ID_SHA1, kSha1Null, sizeof kSha1Null, V10_HASHED_ROOT_KEY_THUMB_OID,
     sizeof V10_HASHED_ROOT_KEY_THUMB_OID},
    {0, nullptr, 0, nullptr, 0, nullptr, 0},
};

// HashedRootKey ::= SEQUENCE { rootThumb DetachedDigest }
// DetachedDigest ::= SEQUENCE {
//   ddVersion INTEGER, digestAlgorithm AlgorithmIdentifier,
//   contentInfo SEQUENCE { contentType OBJECT IDENTIFIER }, digest OCTET STRING }
const ASN_TEMPLATE HASHED_ROOT_KEY_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                                // SEQUENCE {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                                //   SEQUENCE {
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, nullptr},       //     ddVersion
    {ASN_ANY, BERGetTypeIdentifierFromEncoding, BERSetTypeIdentifierEncoding, 2, nullptr},  // alg
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                                //     SEQUENCE {
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3, nullptr},     //       contentType
    {ASN_END, nullptr, nullptr, 0, nullptr},                                         //     }
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 4,
     nullptr},                                                                       //     digest
    {ASN_END, nullptr, nullptr, 0, nullptr},                                         //   }
    {ASN_END, nullptr, nullptr, 0, nullptr},                                         // }
};

// CertificateType ::= BIT STRING
const ASN_TEMPLATE CERTIFICATE_TYPE_TEMPLATE[] = {
    {ASN_TAG_BIT_STRING, cryptoC_ASN_GetBitString, cryptoC_ASN_SetBitString, 1, nullptr},
};

// Slot 2 (the list's encoding cursor) stays empty when decoding.
// Tunneling ::= SEQUENCE {
//   tunneling BOOLEAN DEFAULT TRUE, tunnelAlgIDs SEQUENCE OF OBJECT IDENTIFIER }
const ASN_TEMPLATE TUNNELING_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                                 // SEQUENCE {
    {ASN_TAG_BOOLEAN | ASN_OPTIONAL, BERGetBool, BERSetBoolDefaultTrue, 1, nullptr},  //   tunneling
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERSetMoreItems, 2, nullptr},             //   tunnelAlgIDs
    {ASN_TAG_OID, BERGetNextItemAlloc, BERSetNextItem, 3, nullptr},                //     OID
    {ASN_END, nullptr, nullptr, 0, nullptr},                                       // }
};

// SETExtensions ::= SEQUENCE OF OBJECT IDENTIFIER (the shared OID-list template)
const ASN_TEMPLATE SET_EXTENSIONS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERSetMoreItems, 1, nullptr},
    {ASN_TAG_OID, BERGetNextItemAlloc, BERSetNextItem, 2, nullptr},
};

namespace {

// Encodes the list by letting the SEQUENCE OF row and the OID row of the template work on one
// shared cursor, which starts at item 0.
int EncodeOIDList(ITEM *der, const ITEM_LIST *list) {
  // The copy is shallow: the items array is still the caller's.
  ITEM_LIST copy = *list;
  ITEM_LIST_CURSOR cursor{0, &copy};
  // Slot 0 belongs to rows that carry no data. Slots 1 and 2 must be the same cursor, or the two
  // rows would disagree on which item comes next.
  void *slots[3] = {nullptr, &cursor, &cursor};
  return T_BEREncodeAlloc(der, SET_EXTENSIONS_TEMPLATE, slots);
}

}  // namespace

// Looks for one row that agrees in version, digest OID, parameters and content type together;
// matches spread over different rows do not count. Parameters are compared as encoded bytes, so
// the supported row needs an explicit NULL, 05 00.
int ValidateHashedRootKey(const HASHED_ROOT_KEY *key) {
  // A null key gets the same code as a record not marked present.
  if (!key || !key->present) return TK_VERSION_MISMATCH;
  for (const SUPPORTED_HASHED_ROOT_KEY *row = SUPPORTED_HASHED_ROOT_KEY_TABLE; row->digestOID;
       row++) {
    if (row->version == key->version &&
        SameBytes(key->digestAlgorithm.type, {row->digestOID, row->digestOIDLen}) &&
        SameBytes(key->digestAlgorithm.value, {row->parameters, row->parametersLen}) &&
        SameBytes(key->contentType, {row->contentType, row->contentTypeLen}))
      return 0;
  }
  return TK_HASHED_ROOT_KEY_NOT_SUPPORTED;
}

// Validation and the check both come before encoding, so a refusal by either leaves nothing to
// free.
int SetHashedRootKeyExtension(ExtensionObject ext, const HASHED_ROOT_KEY *key, UINT4 critical,
                              const EXTENSION_CHECK *check) {
  if (int rc = ValidateHashedRootKey(key)) return rc;
  // This check receives the address of a pointer to the record, not the record itself; the getter
  // below does the same, so one callback can serve both.
  const HASHED_ROOT_KEY *given = key;
  if (int rc = RunExtensionCheck(check, &given)) return rc;
  // The slots hold non-const pointers, so they are aimed at a shallow copy instead of the caller's
  // const record.
  HASHED_ROOT_KEY copy = *key;
  void *slots[5] = {nullptr, &copy.version, &copy.digestAlgorithm, &copy.contentType, &copy.digest};
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, HASHED_ROOT_KEY_TEMPLATE, slots)) return rc;
  // None of the setters frees the DER once it has been handed to StoreExtensionValue; they free it
  // themselves only when a check refuses after encoding.
  return StoreExtensionValue(ext, &der, V10_HASHED_ROOT_KEY_OID, sizeof V10_HASHED_ROOT_KEY_OID,
                             critical);
}

int GetHashedRootKeyExtension(HASHED_ROOT_KEY *key, UINT4 *critical, ExtensionObject ext,
                              const EXTENSION_CHECK *check) {
  if (!key) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(key), 0, sizeof *key);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  void *slots[5] = {nullptr, &key->version, &key->digestAlgorithm, &key->contentType, &key->digest};
  if (int rc = T_BERDecode(nullptr, HASHED_ROOT_KEY_TEMPLATE, slots, value.data, value.len)) {
    // Decoding may have filled some fields before it failed, so the record is wiped again.
    T_memset(reinterpret_cast<POINTER>(key), 0, sizeof *key);
    return rc;
  }
  // Must be set before the check and the validation, since ValidateHashedRootKey refuses a record
  // without it.
  key->present = 1;
  HASHED_ROOT_KEY *given = key;
  if (int rc = RunExtensionCheck(check, &given)) return rc;
  // Runs after the caller's check, so the check also sees unsupported keys. A refusal from either
  // one leaves the decoded fields in place.
  return ValidateHashedRootKey(key);
}

int SetCertificateTypeExtension(ExtensionObject ext, const CERTIFICATE_TYPE_FLAGS *flags,
                                UINT4 critical, const EXTENSION_CHECK *check) {
  // As with the hashed root key, the check gets a pointer to the pointer, and it runs before
  // anything is allocated.
  const CERTIFICATE_TYPE_FLAGS *given = flags;
  if (int rc = RunExtensionCheck(check, &given)) return rc;
  unsigned char buffer[2] = {0, 0};
  // Only borrows the stack buffer; the encoder allocates its own output in der.
  ASN_BIT_STRING bits = {buffer, sizeof buffer, 0};
  if (int rc = SetCertTypeBitString(&bits, flags)) return rc;
  void *slots[2] = {nullptr, &bits};
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, CERTIFICATE_TYPE_TEMPLATE, slots)) return rc;
  return StoreExtensionValue(ext, &der, V10_CERTIFICATE_TYPE_OID, sizeof V10_CERTIFICATE_TYPE_OID,
                             critical);
}

// Decodes in two steps: the template yields a raw bit string, then GetCertTypeBitString turns it
// into flags and is given the caller's check in adapted form.
int GetCertificateTypeExtension(CERTIFICATE_TYPE_FLAGS *flags, UINT4 *critical,
                                ExtensionObject ext, const EXTENSION_CHECK *check) {
  if (!flags) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(flags), 0, sizeof *flags);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  ASN_BIT_STRING bits = {nullptr, 0, 0};
  void *slots[2] = {nullptr, &bits};
  if (int rc = T_BERDecode(nullptr, CERTIFICATE_TYPE_TEMPLATE, slots, value.data, value.len))
    return rc;
  // The caller's check has the certificate-type form; adapt ours to it.
  struct Adapter {
    static int Run(const CERTIFICATE_TYPE_FLAGS *f, void *user) {
      // The user pointer carries the whole EXTENSION_CHECK, from which the caller's function and
      // its own userData are unpacked.
      auto *c = static_cast<const EXTENSION_CHECK *>(user);
      return c->check(const_cast<CERTIFICATE_TYPE_FLAGS *>(f), c->userData);
    }
  };
  // Run calls through the pointer without testing it, so the adapter is passed on only when a
  // check with a function exists.
  CERT_TYPE_CHECK adapted = {Adapter::Run, const_cast<EXTENSION_CHECK *>(check)};
  return GetCertTypeBitString(flags, &bits, check && check->check ? &adapted : nullptr);
}

int SetCardCertRequiredExtension(ExtensionObject ext, UINT2 flag, UINT4 critical,
                                 const EXTENSION_CHECK *check) {
  // Any non-zero flag becomes FF, so flag 1 is stored as 01 01 FF, while the check still sees 1.
  const unsigned char value = flag ? 0xFF : 0x00;
  ITEM der{};
  if (int rc = T_BEREncodeAnyAlloc(&der, &value, 1, 0x01)) return rc;
  // The check gets the flag's value, carried in the pointer.
  if (int rc = RunExtensionCheck(check, reinterpret_cast<void *>(static_cast<uintptr_t>(flag)))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, V10_CARD_CERT_REQUIRED_OID,
                             sizeof V10_CARD_CERT_REQUIRED_OID, critical);
}

// The check gets a pointer to the decoded flag here, but the value itself inside the pointer in
// the setter. A callback used for both directions must tell them apart.
int GetCardCertRequiredExtension(UINT2 *flag, UINT4 *critical, ExtensionObject ext,
                                 const EXTENSION_CHECK *check) {
  if (!flag) return TK_NULL_ARGUMENT;
  *flag = 0;
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  ITEM contents{};
  // The order matters: data[0] may be read only once decoding has succeeded and the length is
  // known to be 1.
  if (T_BERDecodeAny(&contents, 0x01, &value) || contents.len != 1 ||
      (contents.data[0] != 0x00 && contents.data[0] != 0xFF))
    return TK_BAD_ENCODING;
  *flag = contents.data[0] ? 255 : 0;
  return RunExtensionCheck(check, flag);
}

int SetTunnelingExtension(ExtensionObject ext, const TUNNELING *tunneling, UINT4 critical,
                          const EXTENSION_CHECK *check) {
  if (!tunneling) return TK_BAD_ARGUMENT;
  TUNNELING copy = *tunneling;
  ITEM_LIST_CURSOR cursor{0, &copy.algorithms};
  // The list row and the OID row share one cursor, as in EncodeOIDList.
  void *slots[4] = {nullptr, &copy.tunneling, &cursor, &cursor};
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, TUNNELING_TEMPLATE, slots)) return rc;
  if (int rc = RunExtensionCheck(check, const_cast<TUNNELING *>(tunneling))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, V10_TUNNELING_OID, sizeof V10_TUNNELING_OID, critical);
}

int GetTunnelingExtension(TUNNELING *tunneling, UINT4 *critical, ExtensionObject ext,
                          const EXTENSION_CHECK *check) {
  if (!tunneling) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(tunneling), 0, sizeof *tunneling);
  // An absent tunneling element means TRUE, so the default has to be in place before decoding.
  tunneling->tunneling = 255;
  ITEM value{};
  int rc = ReadExtensionValue(&value, critical, ext);
  if (!rc) {
    void *slots[4] = {nullptr, &tunneling->tunneling, nullptr, &tunneling->algorithms};
    rc = T_BERDecode(nullptr, TUNNELING_TEMPLATE, slots, value.data, value.len);
  }
  if (!rc) rc = RunExtensionCheck(check, tunneling);
  // Each failure from here on, including a refusal by the check, releases the OID array, so the
  // caller frees it only after a return of 0.
  if (rc) FreeTunneling(tunneling);
  return rc;
}

void FreeTunneling(TUNNELING *tunneling) {
  if (!tunneling) return;
  // Frees the array only; the OID bytes belong to the extension object. Emptying the list keeps a
  // second call from freeing the same array twice.
  T_free(reinterpret_cast<POINTER>(tunneling->algorithms.items));
  tunneling->algorithms = ITEM_LIST{};
}

int SetSETExtensionsSyntaxExtension(ExtensionObject ext, const ITEM_LIST *oids, UINT4 critical,
                                    const EXTENSION_CHECK *check) {
  // An empty list is refused, so this setter never stores a SEQUENCE without OIDs.
  if (!oids || !oids->count || !oids->items) return TK_NULL_ARGUMENT;
  ITEM der{};
  if (int rc = EncodeOIDList(&der, oids)) return rc;
  if (int rc = RunExtensionCheck(check, const_cast<ITEM_LIST *>(oids))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, V10_SET_EXTENSIONS_OID, sizeof V10_SET_EXTENSIONS_OID,
                             critical);
}

int GetSETExtensionsSyntaxExtension(ITEM_LIST *oids, UINT4 *critical, ExtensionObject ext,
                                    const EXTENSION_CHECK *check) {
  if (!oids) return TK_NULL_ARGUMENT;
  *oids = ITEM_LIST{};
  ITEM value{};
  int rc = ReadExtensionValue(&value, critical, ext);
  if (!rc) {
    void *slots[3] = {nullptr, nullptr, oids};
    rc = T_BERDecode(nullptr, SET_EXTENSIONS_TEMPLATE, slots, value.data, value.len);
  }
  if (!rc) rc = RunExtensionCheck(check, oids);
  // Frees whatever part of the list was built before the failure and leaves the output empty.
  if (rc) FreeSETExtensionsSyntax(oids);
  return rc;
}

void FreeSETExtensionsSyntax(ITEM_LIST *oids) {
  if (!oids) return;
  T_free(reinterpret_cast<POINTER>(oids->items));
  *oids = ITEM_LIST{};
}

int MemoryObjectCopyITEMAlloc(MemoryObject owner, ITEM *out, const ITEM *in) {
  if (!out || !in) return TK_NULL_ARGUMENT;
  if (int rc = CopyITEM(out, in)) return rc;
  // An empty copy has no block to hand over, so the owner is left alone.
  if (!out->data || !out->len) return 0;
  // The object takes the block, freeing it itself on failure.
  int rc = MemoryAdoptData(&out->data, out->len, owner);
  // The block is already gone at this point, so the output must not keep pointing at it. After
  // success the block belongs to the owner and the caller must not free it.
  if (rc) *out = ITEM{};
  return rc;
}
