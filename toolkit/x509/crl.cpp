// CRL objects: the X.509 CRL template, decoding into CRL_INFO, encoding from
// it, and the revocation-time lookup.
#include "toolkit/x509/crl.h"

#include <sys/mman.h>

#include <cstdint>

#include "common/tmem.h"
#include "toolkit/x509/fields.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/itemutil.h"

namespace {

const char kReading[] = "reading CRL object";

constexpr unsigned int kTBS = 1;

enum {
  SLOT_TBS = 1, SLOT_VERSION, SLOT_SIGNATURE, SLOT_ISSUER, SLOT_THIS_UPDATE, SLOT_NEXT_UPDATE,
  SLOT_REVOKED, SLOT_EXTENSIONS, SLOT_CRL_CRITICAL, SLOT_EXTENSIONS_WRAPPER, SLOT_COUNT
};

// Blocks from this size on the C library maps afresh every time, and the
// kernel then faults them in 4 KB at a time as they are filled. A CRL that
// large (a million entries) has its copy's whole 2 MB pages advised as huge
// pages first: one fault each instead of 512.
constexpr unsigned int kHugeFrom = 32u << 20;
constexpr uintptr_t kHugePage = 2u << 20;

int CopyDER(ITEM *copy, const ITEM *der) {
  if (der->len < kHugeFrom) return T_ItemAllocAndCopy(copy, der);
  *copy = ITEM{static_cast<unsigned char *>(T_malloc(der->len)), der->len};
  if (!copy->data) return TK_NO_MEMORY;
  const uintptr_t at = reinterpret_cast<uintptr_t>(copy->data);
  const uintptr_t start = (at + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (at + der->len) & ~(kHugePage - 1);
  // Only advice: where the kernel has no huge pages the copy is made all the same.
  if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
  T_memcpy(copy->data, der->data, der->len);
  return 0;
}

void Slots(void **slots, CRL_INFO *info) {
  slots[SLOT_VERSION] = &info->version;
  slots[SLOT_SIGNATURE] = &info->signature;
  slots[SLOT_ISSUER] = &info->issuer;
  slots[SLOT_THIS_UPDATE] = &info->thisUpdate;
  slots[SLOT_NEXT_UPDATE] = &info->nextUpdate;
  slots[SLOT_REVOKED] = &info->revokedCertificates;
  slots[SLOT_EXTENSIONS] = &info->crlExtensions;
}

int AdoptSigned(CRLObject crl, ITEM *block, ERROR_CTX *errorCtx) {
  int status = AdoptAndSetSignedValueDER(crl, block, &CRL_HANDLER_INFO, errorCtx);
  return status ? PromoteCRLError(kReading, status, errorCtx) : 0;
}

// The decoded record as the CRL keeps it: CRL_INFO first (what callers see),
// then what the revocation lookups count.
struct CRL_RECORD {
  CRL_INFO info;
  unsigned int lookups;  // revocation lookups answered by reading the list
  int noIndex;           // the entry set could not be built: keep reading
};

// What the revocation-time search carries from entry to entry. A serial
// listed twice answers its earlier time, as the entry set keeps it.
struct RevocationSearch {
  const unsigned char *serial;
  unsigned int serialLen;
  int found;
  UINT4 time;
  int taken;
};

int BERCheckSerialNumber(ASN_DECODE_RECORD *record, void *state) {
  auto *search = static_cast<RevocationSearch *>(state);
  ITEM serial = {nullptr, 0};
  int status = T_BERGetSerialNumber(record, &serial);
  if (status) return status;
  search->found = serial.len == search->serialLen &&
                  T_memcmp(serial.data, search->serial, serial.len) == 0;
  return 0;
}

int BERCheckRevocationTime(ASN_DECODE_RECORD *record, void *state) {
  auto *search = static_cast<RevocationSearch *>(state);
  if (!search->found) return 0;
  UINT4 time = 0;
  int status = cryptoC_ASN_GetTime(record, &time);
  if (status) return status;
  if (!search->taken || time < search->time) search->time = time;
  search->taken = 1;
  return 0;
}

// Reads the revoked list through to the end.
int ScanRevocationTime(UINT4 *time, const CRL_INFO *info, const unsigned char *serial,
                       unsigned int serialLen, ERROR_CTX *errorCtx) {
  RevocationSearch search = {serial, serialLen, 0, 0, 0};
  void *slots[3] = {nullptr, &search, &search};
  int status = T_BERDecode(nullptr, REVOCATION_TIME_TEMPLATE, slots,
                           info->revokedCertificates.data, info->revokedCertificates.len);
  if (status) return PromoteError("decoding CRL entries", status, TK_BAD_CRL_ENCODING, errorCtx);
  if (!search.taken) return TK_NOT_FOUND;
  *time = search.time;
  return 0;
}

// The entry set of the CRL's field record (built when missing), or null
// when the set cannot be had: a list it cannot hold (a serial too long for
// its key) or a record that cannot be built is read instead.
int EntrySet(CRLEntriesObject *entries, CRLObject crl) {
  *entries = nullptr;
  CRL_FIELDS fields;
  int status = GetCRLFields(&fields, crl, nullptr);
  if (status == TK_NO_MEMORY) return status;
  if (!status) *entries = fields.entries;
  return 0;
}

}  // namespace

// RFC 5280 5.1, line by line. nextUpdate is required here. The issuer's
// RDNs and the revoked entries are taken whole: the name, the revocation
// lookups and the entry set read them when asked.
const ASN_TEMPLATE CRL_TEMPLATE[] = {
    {0x30, nullptr, nullptr, 0, "CertificateList"},                 // CertificateList ::= SEQUENCE {
    {0x30, nullptr, nullptr, SLOT_TBS, "tbsCertList"},              //  tbsCertList SEQUENCE {
    {0x202, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, SLOT_VERSION, "version"},  // INTEGER OPT
    {0x30, nullptr, nullptr, SLOT_SIGNATURE, "signature"},          //   signature AlgorithmIdentifier
    {0x06, nullptr, nullptr, 0, "algorithm"},
    {0x302, nullptr, nullptr, 0, "parameters"},
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x430, nullptr, nullptr, SLOT_ISSUER, "issuer"},               //   issuer Name
    {0x102, nullptr, nullptr, 0, "RDN"},                            //    (read as a name)
    {0x102, cryptoC_ASN_GetTime, cryptoC_ASN_SetTime, SLOT_THIS_UPDATE, "thisUpdate"},  // Time,
    {0x102, cryptoC_ASN_GetTime, cryptoC_ASN_SetTime, SLOT_NEXT_UPDATE, "nextUpdate"},  // Time,
    {0x630, nullptr, nullptr, SLOT_REVOKED, "revokedCertificates"}, //   SEQUENCE OF OPTIONAL
    {0x102, nullptr, nullptr, 0, "entry"},                          //    entry, read by lookups
    {0x2A0, nullptr, nullptr, SLOT_EXTENSIONS_WRAPPER, "crlExtensions"},  // [0] EXPLICIT OPT
    {0x430, nullptr, nullptr, SLOT_EXTENSIONS, "Extensions"},       //    SEQUENCE OF
    {0x30, nullptr, nullptr, 0, "Extension"},
    {0x06, nullptr, nullptr, 0, "extnID"},
    {0x201, BERGetCriticalExtensionCount, nullptr, SLOT_CRL_CRITICAL, "critical"},
    {0x04, nullptr, nullptr, 0, "extnValue"},
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},                          //  }
    {0x30, nullptr, nullptr, 0, "signatureAlgorithm"},
    {0x06, nullptr, nullptr, 0, nullptr},
    {0x302, nullptr, nullptr, 0, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x03, nullptr, nullptr, 0, "signatureValue"},
    {0x103, nullptr, nullptr, 0, nullptr},                          // }
};

// revokedCertificates, read only as far as the wanted serial.
const ASN_TEMPLATE REVOCATION_TIME_TEMPLATE[] = {
    {0x430, nullptr, nullptr, 0, "revokedCertificates"},
    {0x30, nullptr, nullptr, 0, "entry"},
    {0x02, BERCheckSerialNumber, nullptr, 1, "userCertificate"},
    {0x102, BERCheckRevocationTime, nullptr, 2, "revocationDate"},
    {0x302, nullptr, nullptr, 0, "crlEntryExtensions"},
    {0x103, nullptr, nullptr, 0, nullptr},
};

const HANDLER_INFO CRL_HANDLER_INFO = {FinalizeCRLObject, GetCRLSignatureAlgorithmID,
                                       EncodeCRLStub, AllocCRLInfoAndDecodeInnerDER};

void FinalizeCRLObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_CRL;
}

int PromoteCRLError(const char *context, int code, ERROR_CTX *errorCtx) {
  if (code == 0) return 0;
  if (code == TK_BAD_OBJECT) return PromoteError(context, code, TK_NOT_CRL_OBJECT, errorCtx);
  return PromoteError(context, code, TK_BAD_CRL_ENCODING, errorCtx);
}

int BERGetCriticalExtensionCount(ASN_DECODE_RECORD *record, void *counter) {
  if (record->contents.len && record->contents.data[0]) ++*static_cast<unsigned int *>(counter);
  return 0;
}

int EncodeCRLStub(ITEM *, MemoryObject, ERROR_CTX *) { return TK_NOT_SUPPORTED; }

int AllocCRLInfoAndDecodeInnerDER(POINTER *record, const ITEM *inner, MemoryObject crl,
                                  ERROR_CTX *errorCtx) {
  if (!record || !inner) return TK_NULL_ARGUMENT;
  *record = nullptr;
  POINTER block = nullptr;
  int status = MemoryAlloc(&block, sizeof(CRL_RECORD), crl);
  if (status) return status;
  auto *info = &reinterpret_cast<CRL_RECORD *>(block)->info;
  unsigned int critical = 0;
  void *slots[SLOT_COUNT] = {};
  Slots(slots, info);
  slots[SLOT_CRL_CRITICAL] = &critical;
  status = T_BERDecode(nullptr, ASN_GetSubTemplate(CRL_TEMPLATE, kTBS), slots, inner->data,
                       inner->len);
  if (status) {
    MemoryFree(&block, crl);
    return PromoteError("decoding inner CRL", status, TK_BAD_CRL_ENCODING, errorCtx);
  }
  // The slot held the whole Extensions SEQUENCE: the [0] wrapper's contents.
  if (info->nextUpdate < info->thisUpdate) {
    MemoryFree(&block, crl);
    return PromoteError("CRL update times", 0, TK_BAD_CRL_ENCODING, errorCtx);
  }
  *record = block;
  return 0;
}

int EncodeCRLInnerDERFromInfoAlloc(ITEM *inner, const CRL_INFO *info) {
  if (!inner || !info) return TK_NULL_ARGUMENT;
  *inner = ITEM{nullptr, 0};
  CRL_INFO copy = *info;
  void *slots[SLOT_COUNT] = {};
  Slots(slots, &copy);
  if (copy.version == 0) slots[SLOT_VERSION] = &cryptoC_ASN_NoEncoding;
  if (!copy.revokedCertificates.data || !copy.revokedCertificates.len)
    slots[SLOT_REVOKED] = &cryptoC_ASN_NoEncoding;
  if (!copy.crlExtensions.data || !copy.crlExtensions.len)
    slots[SLOT_EXTENSIONS_WRAPPER] = &cryptoC_ASN_NoEncoding;
  return T_BEREncodeAlloc(inner, ASN_GetSubTemplate(CRL_TEMPLATE, kTBS), slots);
}

// A CRL is public: its copy (megabytes for a large one) is cleared, not
// wiped three times.
int CreateCRLObject(CRLObject *handle) {
  int status = CreateSignedValueObject(handle, &CRL_HANDLER_INFO);
  if (!status) MarkMemoryObjectPublic(*handle);
  return status;
}

// As for certificates, DER input is kept byte for byte (an empty revoked
// list included): those are the bytes the issuer signed.
int SetCRL_BER(CRLObject crl, const ITEM *ber, ERROR_CTX *errorCtx) {
  if (!ber || !ber->data) return PromoteCRLError(kReading, TK_NULL_ARGUMENT, errorCtx);
  void *slots[SLOT_COUNT] = {};
  ITEM der = {nullptr, 0};
  int status = T_BERRecodeAlloc(&der, CRL_TEMPLATE, slots, ber->data, ber->len);
  if (status) return PromoteError("recoding CRL", status, TK_BAD_CRL_ENCODING, errorCtx);
  return AdoptSigned(crl, &der, errorCtx);
}

int SetCRL_DER(CRLObject crl, const ITEM *der, ERROR_CTX *errorCtx) {
  if (!der || !der->data || !der->len)
    return PromoteCRLError(kReading, TK_NULL_ARGUMENT, errorCtx);
  ITEM copy = {nullptr, 0};
  if (CopyDER(&copy, der)) return TK_NO_MEMORY;
  return AdoptSigned(crl, &copy, errorCtx);
}

int SetCRLInnerBER(CRLObject crl, const ITEM *ber, ERROR_CTX *errorCtx) {
  if (!ber || !ber->data) return PromoteCRLError(kReading, TK_NULL_ARGUMENT, errorCtx);
  void *slots[SLOT_COUNT] = {};
  ITEM der = {nullptr, 0};
  int status = T_BERRecodeAlloc(&der, ASN_GetSubTemplate(CRL_TEMPLATE, kTBS), slots, ber->data,
                                ber->len);
  if (status) return PromoteError("recoding CRL", status, TK_BAD_CRL_ENCODING, errorCtx);
  status = AdoptAndSetSignedValueInnerDER(crl, &der, &CRL_HANDLER_INFO, errorCtx);
  return PromoteCRLError(kReading, status, errorCtx);
}

int EncodeCRLInnerDERFromFields(CRLObject crl, CRL_INNER_ENCODER encoder, ERROR_CTX *errorCtx) {
  HANDLER_INFO handler = CRL_HANDLER_INFO;
  handler.encodeInnerDER = encoder;
  ITEM inner = {nullptr, 0};
  return PromoteCRLError(kReading, GetSignedValueInnerDER(&inner, crl, &handler, errorCtx),
                         errorCtx);
}

int AddCRLSignature(CRLObject crl, const unsigned char *signature, unsigned int len,
                    ERROR_CTX *errorCtx) {
  return PromoteCRLError(kReading,
                         AddSignedValueSignature(crl, signature, len, &CRL_HANDLER_INFO),
                         errorCtx);
}

int GetCRL_DER(ITEM *der, CRLObject crl, ERROR_CTX *errorCtx) {
  return PromoteCRLError(kReading, GetSignedValueDER(der, crl, &CRL_HANDLER_INFO, errorCtx),
                         errorCtx);
}

int GetCRLInnerDER(ITEM *inner, CRLObject crl, ERROR_CTX *errorCtx) {
  return PromoteCRLError(kReading,
                         GetSignedValueInnerDER(inner, crl, &CRL_HANDLER_INFO, errorCtx),
                         errorCtx);
}

int GetCRLInfo(CRL_INFO **info, CRLObject crl, ERROR_CTX *errorCtx) {
  POINTER record = nullptr;
  int status = GetSignedValueInnerInfo(&record, crl, &CRL_HANDLER_INFO, errorCtx);
  if (info) *info = status ? nullptr : reinterpret_cast<CRL_INFO *>(record);
  return PromoteCRLError(kReading, status, errorCtx);
}

int GetCRLSignature(ASN_BIT_STRING **signature, CRLObject crl, ERROR_CTX *errorCtx) {
  return PromoteCRLError(kReading, GetSignedValueSignature(signature, crl, &CRL_HANDLER_INFO),
                         errorCtx);
}

int GetCRLFieldsObject(MemoryObject **slot, CRLObject crl, ERROR_CTX *errorCtx) {
  return PromoteCRLError(kReading, GetSignedValueFieldsObject(slot, crl, &CRL_HANDLER_INFO),
                         errorCtx);
}

int GetCRLSignatureAlgorithmID(ITEM *algId, CRLObject crl, ERROR_CTX *errorCtx) {
  if (!algId) return TK_NULL_ARGUMENT;
  *algId = ITEM{nullptr, 0};
  CRL_INFO *info = nullptr;
  int status = GetCRLInfo(&info, crl, errorCtx);
  if (status) return status;
  *algId = info->signature;
  return 0;
}

// A fresh CRL answers its first lookup by reading the revoked list; from the
// second on (or once the CRL has a field record) the entry set answers.
int GetCRLRevocationTime(UINT4 *time, CRLObject crl, const unsigned char *serial,
                         unsigned int serialLen, ERROR_CTX *errorCtx) {
  if (!time || !serial || !serialLen)
    return PromoteCRLError("reading serial number", TK_NULL_ARGUMENT, errorCtx);
  CRL_INFO *info = nullptr;
  int status = GetCRLInfo(&info, crl, errorCtx);
  if (status) return status;
  auto *record = reinterpret_cast<CRL_RECORD *>(info);
  unsigned char *wanted = const_cast<unsigned char *>(serial);
  unsigned int wantedLen = serialLen;
  if ((status = ProcessSerialNumber(&wanted, &wantedLen)))
    return PromoteCRLError("reading serial number", status, errorCtx);
  MemoryObject *fields = nullptr;
  if ((status = GetCRLFieldsObject(&fields, crl, errorCtx))) return status;
  if (!record->noIndex && (*fields || record->lookups > 0)) {
    CRLEntriesObject entries = nullptr;
    if ((status = EntrySet(&entries, crl))) return status;
    if (entries) {
      ITEM want = {wanted, wantedLen};
      return FindCRLEntryTime(time, entries, &want);
    }
    record->noIndex = 1;
  }
  record->lookups++;
  if (!info->revokedCertificates.len) return TK_NOT_FOUND;
  return ScanRevocationTime(time, info, wanted, wantedLen, errorCtx);
}

int DestroyCRLObject(CRLObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  return DestroySignedValueObject(handle);
}
