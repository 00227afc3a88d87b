// The smaller shared elements: CA message, failed items, back-key data, CRL
// identifiers, the Kerberos principal name and certificate thumbs.
#include "toolkit/set/setelems.h"

#include "common/tmem.h"

// CAMsg ::= [1] IMPLICIT SEQUENCE {
//   cardLogoURL   [0] IMPLICIT URL OPTIONAL,
//   brandLogoURL  [1] IMPLICIT URL OPTIONAL,
//   cardCurr      [2] IMPLICIT Currency OPTIONAL,
//   cardholderMsg [3] { SETString } OPTIONAL }
const ASN_TEMPLATE CA_MESG_TEMPLATE[] = {
    {ASN_IMPLICIT_LIST(1), nullptr, nullptr, 0, "CAMsg"},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1,
     "cardLogoURL"},
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2,
     "brandLogoURL"},
    {ASN_IMPLICIT(2) | ASN_OPTIONAL, cryptoC_ASN_GetUINT2, BERSetUINT2IfSet, 3, "cardCurr"},
    {ASN_IMPLICIT_LIST(3) | ASN_OPTIONAL, nullptr, nullptr, 0, "cardholderMsg"},
    SET_STRING_OPTIONAL_ENTRIES(4, nullptr),
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// FailedItem ::= SEQUENCE { itemNumber INTEGER (1..50), itemReason SETString }
const ASN_TEMPLATE FAILED_ITEM_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "FailedItem"},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, "itemNumber"},
    SET_STRING_ENTRY(2, "itemReason"),
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// BackKeyData ::= SEQUENCE { backAlgID OBJECT IDENTIFIER, backKey OCTET STRING }
const ASN_TEMPLATE BACK_KEY_DATA_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "BackKeyData"},
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, "backAlgID"},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, "backKey"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

int BERGetCRLIssuerName(ASN_DECODE_RECORD *record, void *name);
int BERSetCRLIssuerName(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *name);

}  // namespace

// CRLIdentifier ::= SEQUENCE { issuerName Name, crlNumber INTEGER }; the
// lists of BrandCRLIdentifier are SEQUENCE OF it.
const ASN_TEMPLATE CRL_ID_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CRLIdentifier"},
    {ASN_ANY, BERGetCRLIssuerName, BERSetCRLIssuerName, 1, "issuerName"},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 2, "crlNumber"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// KRB5PrincipalName ::= SEQUENCE {                      (RFC 4556)
//   realm [0] Realm,                                    -- GeneralString
//   principalName [1] PrincipalName }
// PrincipalName ::= SEQUENCE {                          (RFC 4120)
//   name-type [0] Int32, name-string [1] SEQUENCE OF KerberosString }
const ASN_TEMPLATE KERBEROS_NAME_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "KRB5PrincipalName"},
    {ASN_EXPLICIT(0), nullptr, nullptr, 0, "realm"},
    {ASN_TAG_GENERAL_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},
    {ASN_EXPLICIT(1), nullptr, nullptr, 0, "principalName"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "PrincipalName"},
    {ASN_EXPLICIT(0), nullptr, nullptr, 0, "name-type"},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 2, nullptr},
    {ASN_EXPLICIT(1), nullptr, nullptr, 0, "name-string"},
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERSetMoreItems, 3, nullptr},
    {ASN_TAG_GENERAL_STRING, BERGetNextItemAlloc, BERSetNextItem, 4, "KerberosString"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

int BERGetCRLIssuerName(ASN_DECODE_RECORD *record, void *value) {
  auto *name = static_cast<NameObject *>(value);
  // A name that is already set would be overwritten and its object lost, so it is refused along
  // with a tag other than SEQUENCE (0x30). The record therefore has to start with a null issuer.
  if (*name || record->identifier != 0x30) return TK_BAD_ENCODING;
  // The object goes into the record before it is parsed, so when SetNameBER fails the handle is
  // still in issuer, where ReleaseCRLId can destroy it.
  if (int rc = CreateNameObject(name)) return rc;
  // Takes the whole element, with its tag and length, and not just the contents, because the name
  // is parsed as a complete encoding.
  return SetNameBER(*name, record->element.data, record->element.len, nullptr);
}

int BERSetCRLIssuerName(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *value) {
  NameObject name = *static_cast<NameObject *>(value);
  if (!name) return TK_BAD_ARGUMENT;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  if (int rc = GetNameDER(&der, &len, name, nullptr)) return rc;
  // The bytes from GetNameDER already begin with their own SEQUENCE header, so they are added with
  // ASN_ANY and not under a second tag.
  return cryptoC_ASN_AddElement(ctx, ASN_ANY, der, len);
}

const DER_BINDING kCAMesgBindings[] = {
    DER_FIELD(1, CA_MESG, cardLogoURL),
    DER_FIELD(2, CA_MESG, brandLogoURL),
    DER_FIELD(3, CA_MESG, currency),
    DER_FIELD(4, CA_MESG, cardholderMsg),
};

const DER_BINDING kFailedItemBindings[] = {
    DER_FIELD(1, FAILED_ITEM, itemNumber),
    DER_FIELD(2, FAILED_ITEM, reason),
};

// itemNumber takes 1 to 50, so 0 and 51 give TK_BAD_FAILED_ITEM_NUMBER, and this is tested before
// the reason. The reason is mandatory: null data fails, and so do more than 512 characters.
int CheckFailedItem(const FAILED_ITEM *item) {
  if (item->itemNumber < 1 || item->itemNumber > 50) return TK_BAD_FAILED_ITEM_NUMBER;
  if (!item->reason.data || SETStringChars(&item->reason) > 512) return TK_BAD_REASON;
  return 0;
}

const DER_BINDING kBackKeyBindings[] = {
    DER_FIELD(1, BACK_KEY_DATA, algorithm),
    DER_FIELD(2, BACK_KEY_DATA, key),
};

const DER_BINDING kCRLIdBindings[] = {
    DER_FIELD(1, CRL_ID, issuer),
    DER_FIELD(2, CRL_ID, number),
};

// issuer is an object created while decoding and not a pointer into the input, so CRL_ID needs a
// release step of its own.
void ReleaseCRLId(void *record) { DestroyNameObject(&static_cast<CRL_ID *>(record)->issuer); }

// Slot 3 is the SEQUENCE OF and slot 4 its element; together they serve the one list nameStrings.
const DER_BINDING kKerberosBindings[] = {
    DER_FIELD(1, KERBEROS_NAME, realm),
    DER_FIELD(2, KERBEROS_NAME, nameType),
    DER_ITEMS(3, 4, KERBEROS_NAME, nameStrings),
};


const DER_BINDING kCertThumbBindings[] = {
    DER_FIELD(1, CERT_THUMB, digestAlgorithm),
    DER_FIELD(2, CERT_THUMB, thumbprint),
};

// Slots 2 to 4 are the lists whose arrays ReleaseThumbs frees; another list added here needs a
// matching line in FreeThumbsPointer.
const DER_BINDING kThumbsBindings[] = {
    DER_FIELD(1, THUMBS, algorithm),
    DER_FIELD(2, THUMBS, certThumbs),
    DER_FIELD(3, THUMBS, crlThumbs),
    DER_FIELD(4, THUMBS, brandCRLIdThumbs),
};

void ReleaseThumbs(void *record) { FreeThumbsPointer(static_cast<THUMBS *>(record)); }

}  // namespace

// The realm has to be non-null and non-empty, and at least one name string has to be present.
// nameType is not tested, so 0 is accepted. name itself is tested first because || then stops
// before reading through a null pointer.
int ValidateKerberosname(const KERBEROS_NAME *name) {
  if (!name || !name->realm.data || !name->realm.len || !name->nameStrings.count)
    return TK_BAD_ARGUMENT;
  return 0;
}

const DER_CODEC CA_MESG_CODEC = {
    DER_CODEC_OF(CA_MESG_TEMPLATE, CA_MESG, kCAMesgBindings),
};

const DER_CODEC FAILED_ITEM_CODEC = {
    DER_CODEC_OF(FAILED_ITEM_TEMPLATE, FAILED_ITEM, kFailedItemBindings),
    DER_CHECKED_BY(FAILED_ITEM, CheckFailedItem),
};

const DER_CODEC BACK_KEY_DATA_CODEC = {
    DER_CODEC_OF(BACK_KEY_DATA_TEMPLATE, BACK_KEY_DATA, kBackKeyBindings),
};

const DER_CODEC CRL_ID_CODEC = {
    DER_CODEC_OF(CRL_ID_TEMPLATE, CRL_ID, kCRLIdBindings),
    .release = ReleaseCRLId,
};

const DER_CODEC KERBEROS_NAME_CODEC = {
    DER_CODEC_OF(KERBEROS_NAME_TEMPLATE, KERBEROS_NAME, kKerberosBindings),
    DER_CHECKED_BY(KERBEROS_NAME, ValidateKerberosname),
};

const DER_CODEC CERT_THUMB_CODEC = {
    DER_CODEC_OF(CERT_THUMB_TEMPLATE, CERT_THUMB, kCertThumbBindings),
};

const DER_CODEC THUMBS_CODEC = {
    DER_CODEC_OF(THUMBS_TEMPLATE, THUMBS, kThumbsBindings),
    .release = ReleaseThumbs,
};

DEFINE_DER_CODEC(KerberosName, FreeKerberosName, KERBEROS_NAME, KERBEROS_NAME_CODEC)

int BERDecodeCertThumbAlloc(const ITEM *der, CERT_THUMB *thumb) {
  if (!thumb) return TK_NULL_ARGUMENT;
  // Clears whatever thumb held without freeing it, so the caller has to release old contents
  // beforehand. A decode that fails early then leaves no earlier values in the record.
  T_memset(reinterpret_cast<POINTER>(thumb), 0, sizeof *thumb);
  return DERDecodeInPlace(&CERT_THUMB_CODEC, thumb, der, 0);
}

int BEREncodeCertThumbAlloc(ITEM *out, const CERT_THUMB *thumb) {
  return DEREncodeAlloc(&CERT_THUMB_CODEC, out, thumb);
}

// Frees the array of ITEMs but not the octets they point to, which suits lists whose items refer
// to memory held elsewhere. The size comes from count, so count has to be unchanged since the
// allocation.
void FreeDigestsPointer(ITEM_LIST *digests) {
  if (!digests) return;
  if (digests->items)
    T_SafeFree(reinterpret_cast<POINTER>(digests->items), digests->count * sizeof(ITEM));
  *digests = ITEM_LIST{};
}

// Empties the three lists and leaves algorithm and the struct itself alone. Each list is reset to
// zero, so a second call finds nothing to free.
void FreeThumbsPointer(THUMBS *thumbs) {
  if (!thumbs) return;
  FreeDigestsPointer(&thumbs->certThumbs);
  FreeDigestsPointer(&thumbs->crlThumbs);
  FreeDigestsPointer(&thumbs->brandCRLIdThumbs);
}

// For lists that own their octets as well as the array. A list of three 20-octet digests causes
// three frees of 20 octets and then one of 3 * sizeof(ITEM).
void FreeDigests(ITEM_LIST *digests) {
  if (!digests) return;
  // The items go first because the array holds their pointers; a null array skips the loop even
  // when count is not zero.
  for (unsigned int i = 0; digests->items && i < digests->count; i++) {
    ITEM &item = digests->items[i];
    if (item.data) T_SafeFree(item.data, item.len);
    item = ITEM{};
  }
  FreeDigestsPointer(digests);
}
