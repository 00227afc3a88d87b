// CRL field records: the fields object of a CRL, the toBeSigned encoder that
// works from it, and the codec between revokedCertificates and an entry set.
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/fields.h"
#include "toolkit/objects/itemutil.h"

namespace {

const char kReadingFields[] = "reading CRL fields object";

// The codec's entry record: decode fills it one entry at a time, for the
// entry set or for the index over the list (listing); encode walks the entry
// set through it.
struct EntryRecord {
  // Not touched when decoding into listing. Encoding walks this set's table.
  CRL_ENTRIES_BODY *body;
  // Non-null sends each decoded entry to this index; null sends it to the table of body.
  CRL_LISTED_INDEX *listing;
  // Borrowed, as is extensions: it points into the DER being decoded or into the stored entry
  // being encoded.
  ITEM serial;
  UINT4 time;
  ITEM extensions;
  // Counts the entries written in full; 0 is what makes the encoder start the traversal.
  unsigned int index;   // next entry to encode
  unsigned int live;
  unsigned char *key;   // of the entry being encoded
};

int FieldsBody(CRL_FIELDS **body, MemoryObject fields) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), fields, FinalizeCRLFieldsObject);
}

int EntriesBody(CRL_ENTRIES_BODY **body, CRLEntriesObject entries) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), entries, FinalizeCRLEntriesObject);
}

// The slots follow the numbers in CRL_ENTRIES_TEMPLATE. Slot 1 belongs to a handler that only
// encodes, so it is null here; slots 2 to 5 share one record, which lets the entry handler see
// what the field handlers have just read.
int ReadEntries(CRL_ENTRIES_BODY *body, CRL_LISTED_INDEX *listing, const ITEM *der) {
  EntryRecord record = {};
  record.body = body;
  record.listing = listing;
  void *slots[6] = {nullptr, nullptr, &record, &record, &record, &record};
  return T_BERDecode(nullptr, CRL_ENTRIES_TEMPLATE, slots, der->data, der->len);
}

// Reads the CRL's revokedCertificates, checking every entry as the entry set
// would, into an index over that DER: the set stands for the list, which the
// CRL holds, and builds its table from it when first asked for more than a
// count or a revocation time. No copy is taken until the CRL is reset
// (KeepReceivedEntries).
int DecodeEntries(CRLEntriesObject entries, const ITEM *revoked, ERROR_CTX *errorCtx) {
  CRL_ENTRIES_BODY *body = nullptr;
  if (EntriesBody(&body, entries))
    return PromoteError("reading CRL entries object", 0, TK_NOT_CRL_OBJECT, errorCtx);
  int status = StartListedIndex(&body->listed, revoked);
  if (!status) status = ReadEntries(body, &body->listed, revoked);
  if (!status) status = FinishListedIndex(&body->listed);
  // A half-built index must not stay behind, because a set that has one is taken to stand for its
  // whole list.
  if (status) {
    FreeListedIndex(&body->listed);
    return PromoteError("decoding CRL entries", status, TK_BAD_CRL_ENCODING, errorCtx);
  }
  // No DER copy together with derStale 0 means the set still matches the CRL's own list.
  // KeepReceivedEntries looks for exactly this pair before it copies that list.
  ResetCRLEntriesDER(body);
  body->derStale = 0;
  return 0;
}

// Before the CRL is reset: the set stops standing on the CRL's list, and a
// set that still matches that list takes a copy of it, so the list is
// encoded again as received.
int KeepReceivedEntries(CRLObject crl, CRLEntriesObject entries) {
  CRL_ENTRIES_BODY *body = nullptr;
  if (!entries || EntriesBody(&body, entries)) return 0;
  // The table has to be built while the CRL's bytes are still there. A failure goes back before
  // the caller has reset anything.
  if (int status = SettleCRLEntries(body)) return status;
  // A stale set no longer matches the list, and an existing copy already serves, so neither needs
  // the CRL's bytes.
  if (body->derStale || body->der) return 0;
  CRL_INFO *info = nullptr;
  if (GetCRLInfo(&info, crl, nullptr) == 0 && info->revokedCertificates.len)
    return SetCRLEntriesDER(body, &info->revokedCertificates);
  // There is no list to copy, so the set is marked stale and EncodeEntries will work from the
  // table.
  body->derStale = 1;
  return 0;
}

// Turns the decoded CRL_INFO into a fields object that is a child of the CRL. Issuer, extensions
// and entries are children of the fields object in turn, so destroying it on failure also releases
// what was already adopted. out is written only on success.
int BuildFields(MemoryObject *out, CRLObject crl, ERROR_CTX *errorCtx) {
  CRL_INFO *info = nullptr;
  int status = GetCRLInfo(&info, crl, errorCtx);
  if (status) return status;
  MemoryObject fields = nullptr;
  CRL_FIELDS *body = nullptr;
  if ((status = CreateMemoryChild(&fields, reinterpret_cast<POINTER *>(&body), sizeof(CRL_FIELDS),
                                  crl, FinalizeCRLFieldsObject)))
    return status;
  body->version = info->version;
  body->thisUpdate = info->thisUpdate;
  body->nextUpdate = info->nextUpdate;
  status = GetSignatureTypeFromID(&body->signatureType, &info->signature, errorCtx);
  if (!status) status = CreateChildNameFromDER(&body->issuer, &info->issuer, fields, errorCtx);
  // crlExtensions is the bare SEQUENCE without a [3] wrapper, hence the 0. The list is deferred:
  // malformed extensions do not fail here but in the first call that needs the members.
  if (!status)
    status = CreateChildDeferredExtensionsList(&body->extensions, &info->crlExtensions, 0, fields);
  if (!status && !(status = CreateCRLEntriesObject(&body->entries)))
    status = MemoryAdoptChild(&body->entries, fields);
  if (!status && info->revokedCertificates.len)
    status = DecodeEntries(body->entries, &info->revokedCertificates, errorCtx);
  if (status) {
    DestroyMemoryChild(&fields, crl);
    return status;
  }
  *out = fields;
  return 0;
}

// Gives a CRL that has no fields object empty issuer, entries and extensions objects for
// SetCRLFields to copy into. The chain stops at the first nonzero status, which then destroys the
// whole object.
int NewFields(MemoryObject *out, CRLObject crl) {
  MemoryObject fields = nullptr;
  CRL_FIELDS *body = nullptr;
  int status = CreateMemoryChild(&fields, reinterpret_cast<POINTER *>(&body), sizeof(CRL_FIELDS),
                                 crl, FinalizeCRLFieldsObject);
  if (status) return status;
  if (!(status = CreateNameObject(&body->issuer)) &&
      !(status = MemoryAdoptChild(&body->issuer, fields)) &&
      !(status = CreateCRLEntriesObject(&body->entries)) &&
      !(status = MemoryAdoptChild(&body->entries, fields)) &&
      !(status = CreateExtensionsListObject(&body->extensions)))
    status = MemoryAdoptChild(&body->extensions, fields);
  if (status) {
    DestroyMemoryChild(&fields, crl);
    return status;
  }
  *out = fields;
  return 0;
}

// Copies by way of DER: GetExtensionsDER strips the [3] wrapper, and the bare SEQUENCE is the form
// SetExtensionsBER takes. A null source empties the destination.
int CopyExtensions(ExtensionsListObject to, ExtensionsListObject from) {
  if (!from) return ResetExtensionsListObject(to);
  ITEM der = {nullptr, 0};
  int status = GetExtensionsDER(&der, from);
  if (status || der.len == 0) return status;
  ITEM copy = {nullptr, 0};
  if ((status = T_ItemAllocAndCopy(&copy, &der))) return status;
  status = SetExtensionsBER(to, &copy);
  T_free(copy.data);
  return status;
}

// Rebuilds the entries DER from the set when it no longer matches.
int EncodeEntries(CRL_ENTRIES_BODY *body) {
  // Both tests are needed: a freshly decoded set has derStale 0 but no copy to hand out.
  if (!body->derStale && body->der) return 0;
  ResetCRLEntriesDER(body);
  EntryRecord record = {};
  record.body = body;
  record.live = PTableActiveInfo(body->table);
  // Slot 2 has no encode handler and stays null. Slot 5 is marked as not encoded because
  // BERSetCRLRevocationTime writes the extensions itself.
  void *slots[6] = {nullptr, &record, nullptr, &record, &record, &cryptoC_ASN_NoEncoding};
  ITEM der = {nullptr, 0};
  int status = T_BEREncodeAlloc(&der, CRL_ENTRIES_TEMPLATE, slots);
  // Ended before the status is looked at, so a failed encode does not leave the table's traversal
  // open.
  if (body->table) PTableEndTraverse(body->table);
  if (status) return status;
  status = SetCRLEntriesDER(body, &der);
  T_free(der.data);
  return status;
}

}  // namespace

// revokedCertificates SEQUENCE OF SEQUENCE {         (RFC 5280 5.1)
//   userCertificate     CertificateSerialNumber,
//   revocationDate      Time,
//   crlEntryExtensions  Extensions OPTIONAL } OPTIONAL
// The entry's extensions are written by the revocation-date handler.
const ASN_TEMPLATE CRL_ENTRIES_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, nullptr, BERIsNewCRLEntry, 1, "revokedCertificates"},
    {ASN_TAG_SEQUENCE, BERGetCRLEntry, nullptr, 2, "entry"},
    {ASN_TAG_INTEGER, BERGetCRLSerialNumber, BERSetCRLSerialNumber, 3, "userCertificate"},
    {ASN_ANY, BERGetCRLRevocationTime, BERSetCRLRevocationTime, 4, "revocationDate"},
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, BERSetEntryExtension, nullptr, 5,
     "crlEntryExtensions"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "Extension"},
    {ASN_TAG_OID, nullptr, nullptr, 0, "extnID"},
    {ASN_TAG_BOOLEAN | ASN_OPTIONAL, nullptr, nullptr, 0, "critical"},
    {ASN_TAG_OCTET_STRING, nullptr, nullptr, 0, "extnValue"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// The serial is an entry's first field, so the previous entry's values are cleared here. Otherwise
// an entry without crlEntryExtensions would take over those of the entry before it.
int BERGetCRLSerialNumber(ASN_DECODE_RECORD *record, void *entry) {
  auto *r = static_cast<EntryRecord *>(entry);
  r->serial = ITEM{nullptr, 0};
  r->time = 0;
  r->extensions = ITEM{nullptr, 0};
  return T_BERGetSerialNumber(record, &r->serial);
}

int BERGetCRLRevocationTime(ASN_DECODE_RECORD *record, void *entry) {
  return cryptoC_ASN_GetTime(record, &static_cast<EntryRecord *>(entry)->time);
}

// Runs on decode and keeps the whole element, header included, as a pointer into the DER.
int BERSetEntryExtension(ASN_DECODE_RECORD *record, void *entry) {
  static_cast<EntryRecord *>(entry)->extensions = record->element;
  return 0;
}

// Acts on a complete entry, once the handlers of slots 3 to 5 have filled the record.
int BERGetCRLEntry(ASN_DECODE_RECORD *, void *entry) {
  auto *r = static_cast<EntryRecord *>(entry);
  // The index gets only serial and time; extensions are read when the table is filled from the
  // list. A key has 66 bytes, one of them the length, so a 65-byte serial passes and a 66-byte one
  // is refused.
  if (r->listing) {
    // The set's own limit (MakeKey), checked now: the table is built later.
    if (r->serial.len > CRL_MAX_SERIAL_LEN) return TK_BAD_ARGUMENT;
    return AddListedSerial(r->listing, &r->serial, r->time);
  }
  CRL_ENTRY_INFO info = {r->serial, r->time, r->extensions};
  return AddCRLEntryInfo(r->body, &info);
}

// With no listing, each entry goes through AddCRLEntryInfo into the table. Entries added before a
// failing one are not taken out here.
int FillCRLEntriesFromDER(CRL_ENTRIES_BODY *body, const ITEM *der) {
  if (!body || !der || !der->data) return TK_NULL_ARGUMENT;
  return ReadEntries(body, nullptr, der);
}

// Loads the next entry into the record for the field handlers. With live 2, index 0 starts the
// traversal, index 1 steps it and index 2 ends the list. Entries come in key order and a key
// begins with the serial's length, so serial 05 is written before 01 00, whichever was added
// first.
int BERIsNewCRLEntry(ASN_ENCODE_CTX *, unsigned int, void *, void *entry) {
  auto *r = static_cast<EntryRecord *>(entry);
  if (r->index >= r->live) return ASN_NO_MORE_MEMBERS;
  CRL_ENTRY *stored = nullptr;
  int status = r->index == 0 ? GetFirstCRLEntryFromStruct(&stored, &r->key, r->body)
                             : GetNextCRLEntryFromStruct(&stored, &r->key, r->body);
  // The table ran out before live entries were written, so the encode fails instead of giving a
  // short list.
  if (status == TK_NOT_FOUND) return TK_NOT_CRL_ENTRIES;
  if (status) return status;
  r->serial = stored->serialNumber;
  r->time = stored->revocationTime;
  r->extensions = ITEM{nullptr, 0};
  if (stored->extensions && (status = GetExtensionsDER(&r->extensions, stored->extensions)))
    return status;
  return 0;
}

int BERSetCRLSerialNumber(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *entry) {
  return T_BERSetSerialNumber(ctx, tag, nullptr, &static_cast<EntryRecord *>(entry)->serial);
}

// Writes the stored extensions right behind the time, as the entry's last field. index moves on
// only when both succeed, and that makes the next BERIsNewCRLEntry call step to the following
// entry.
int BERSetCRLRevocationTime(ASN_ENCODE_CTX *ctx, unsigned int tag, void *, void *entry) {
  auto *r = static_cast<EntryRecord *>(entry);
  int status = cryptoC_ASN_SetTime(ctx, tag, nullptr, &r->time);
  if (!status && r->extensions.len)
    status = cryptoC_ASN_AddElement(ctx, ASN_ANY, r->extensions.data, r->extensions.len);
  if (!status) r->index++;
  return status;
}

// Only answers the type id. The handles in CRL_FIELDS are children of the object, so there is
// nothing to release here.
void FinalizeCRLFieldsObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_CRL_FIELDS;
}

// The fields object is built on the first call and kept in the CRL's slot. out receives a plain
// struct copy, so its issuer, extensions and entries are still the CRL's own handles: the caller
// must not destroy them or use them after the CRL is gone.
int GetCRLFields(CRL_FIELDS *out, CRLObject crl, ERROR_CTX *errorCtx) {
  if (!out) return TK_NULL_ARGUMENT;
  MemoryObject *slot = nullptr;
  int status = GetCRLFieldsObject(&slot, crl, errorCtx);
  if (status) return status;
  if (!*slot) {
    MemoryObject fields = nullptr;
    if ((status = BuildFields(&fields, crl, errorCtx))) return status;
    *slot = fields;
  }
  CRL_FIELDS *body = nullptr;
  if ((status = FieldsBody(&body, *slot)))
    return PromoteError(kReadingFields, status, TK_NOT_CRL_OBJECT, errorCtx);
  *out = *body;
  return 0;
}

int SetCRLFields(CRLObject crl, const CRL_FIELDS *in, ERROR_CTX *errorCtx) {
  if (!in) return TK_NULL_ARGUMENT;
  MemoryObject *slot = nullptr;
  int status = GetCRLFieldsObject(&slot, crl, errorCtx);
  if (status) return status;
  if (!*slot) {
    MemoryObject fields = nullptr;
    if ((status = NewFields(&fields, crl))) return status;
    *slot = fields;
  }
  MemoryObject fields = *slot;
  CRL_FIELDS *body = nullptr;
  if ((status = FieldsBody(&body, fields)))
    return PromoteError(kReadingFields, status, TK_NOT_CRL_OBJECT, errorCtx);

  // Must precede the reset, since a decoded set may still be an index over bytes the CRL holds.
  if ((status = KeepReceivedEntries(crl, body->entries))) return status;
  ResetMemoryExceptChild(crl, fields);
  // The reset spares the fields object, but the CRL's reference to it has to be looked up and set
  // again.
  if ((status = GetCRLFieldsObject(&slot, crl, errorCtx))) return status;
  *slot = fields;

  body->version = in->version;
  body->signatureType = in->signatureType;
  if (in->nextUpdate < in->thisUpdate) return TK_END_BEFORE_START;
  body->thisUpdate = in->thisUpdate;
  body->nextUpdate = in->nextUpdate;
  // Handles that came from GetCRLFields are the CRL's own and are left alone, with the changes
  // made through them. For entries, copying onto itself would first reset the very set to be
  // copied.
  if (in->issuer != body->issuer && (status = CopyNameByDER(body->issuer, in->issuer, errorCtx)))
    return status;
  if (in->extensions != body->extensions &&
      (status = CopyExtensions(body->extensions, in->extensions)))
    return status;
  if (in->entries != body->entries) {
    if ((status = ResetCRLEntries(body->entries))) return status;
    if (in->entries && (status = CopyCRLEntriesObject(body->entries, in->entries))) return status;
  }
  return EncodeCRLInnerDERFromFields(crl, EncodeCRLInnerDERAlloc, errorCtx);
}

int EncodeCRLInnerDERAlloc(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx) {
  if (!inner) return TK_NULL_ARGUMENT;
  *inner = ITEM{nullptr, 0};
  CRL_FIELDS *body = nullptr;
  int status = FieldsBody(&body, fields);
  if (status) return PromoteError(kReadingFields, status, TK_NOT_CRL_OBJECT, errorCtx);
  // info only borrows: the issuer, extensions and entries DER stay with their objects.
  CRL_INFO info = {};
  info.version = body->version;
  info.thisUpdate = body->thisUpdate;
  info.nextUpdate = body->nextUpdate;
  if ((status = GetNameDER(&info.issuer.data, &info.issuer.len, body->issuer, errorCtx)))
    return status;
  if (body->extensions && (status = GetExtensionsDER(&info.crlExtensions, body->extensions)))
    return status;
  CRL_ENTRIES_BODY *entries = nullptr;
  if (body->entries) {
    if (EntriesBody(&entries, body->entries))
      return PromoteError("reading CRL entries object", 0, TK_NOT_CRL_OBJECT, errorCtx);
    // A set that still stands for its list has no table yet; the test below would take it for
    // empty and drop its revocations.
    if ((status = SettleCRLEntries(entries))) return status;
    // An empty set leaves revokedCertificates at length 0, which BuildFields reads as no list.
    if (entries->table && PTableActiveInfo(entries->table)) {
      if ((status = EncodeEntries(entries)))
        return PromoteError("encoding CRL entries", status, TK_BAD_CRL_ENCODING, errorCtx);
      info.revokedCertificates = ITEM{entries->der, entries->derLen};
    }
  }
  // alg is kept until the encode is done, because info.signature is obtained through it.
  B_ALGORITHM_OBJ alg = nullptr;
  if (B_CreateAlgorithmObject(&alg)) return TK_NO_MEMORY;
  status = GetSignatureAlgorithmIDFromType(&info.signature, body->signatureType, alg, errorCtx);
  if (!status) status = EncodeCRLInnerDERFromInfoAlloc(inner, &info);
  B_DestroyAlgorithmObject(&alg);
  return status;
}
