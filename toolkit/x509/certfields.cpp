// Certificate field records: the fields object of a certificate, and the
// toBeSigned encoder that works from it.
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/dermemo.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/certmemo.h"
#include "toolkit/x509/fields.h"
#include "toolkit/objects/itemutil.h"

namespace {

const char kReadingFields[] = "reading certificate fields object";

// The finalizer tells GetMemoryValue which kind of object to expect, so it has to be the one that
// BuildFields and NewFields create the object with.
int FieldsBody(CERT_FIELDS **body, MemoryObject fields) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), fields, FinalizeCertFieldsObject);
}

// Builds the fields object from the decoded record, as a child of cert.
int BuildFields(MemoryObject *out, CertObject cert, ERROR_CTX *errorCtx) {
  CERT_INFO *info = nullptr;
  int status = GetCertInfo(&info, cert, errorCtx);
  if (status) return status;
  MemoryObject fields = nullptr;
  CERT_FIELDS *body = nullptr;
  if ((status = CreateMemoryChild(&fields, reinterpret_cast<POINTER *>(&body),
                                  sizeof(CERT_FIELDS), cert, FinalizeCertFieldsObject)))
    return status;
  body->version = info->version;
  body->notBefore = info->notBefore;
  body->notAfter = info->notAfter;
  POINTER serial = nullptr, key = nullptr;
  // The record's ITEMs point into the certificate's toBeSigned DER, which SetCertFields drops
  // while it keeps this object. Serial and key therefore get blocks of their own that belong to
  // the fields object.
  if (!(status = MemoryAllocAndCopy(&serial, info->serialNumber.data, info->serialNumber.len,
                                    fields)))
    body->serialNumber = ITEM{serial, info->serialNumber.len};
  if (!status && !(status = MemoryAllocAndCopy(&key, info->subjectPublicKeyInfo.data,
                                               info->subjectPublicKeyInfo.len, fields)))
    body->subjectPublicKeyInfo = ITEM{key, info->subjectPublicKeyInfo.len};
  // Each step runs only while status is still 0, so the first failure skips the rest and is the
  // one returned.
  if (!status) status = GetSignatureTypeFromID(&body->signatureType, &info->signature, errorCtx);
  if (!status) status = CreateChildNameFromDER(&body->issuer, &info->issuer, fields, errorCtx);
  if (!status) status = CreateChildNameFromDER(&body->subject, &info->subject, fields, errorCtx);
  if (!status)
    status = CreateChildDeferredExtensionsList(&body->extensions, &info->extensions, 1, fields);
  // One exit for all failures above: the half-built child is taken off cert again, and out stays
  // unwritten.
  if (status) {
    DestroyMemoryChild(&fields, cert);
    return status;
  }
  *out = fields;
  return 0;
}

// An empty fields object: empty names and extensions list.
int NewFields(MemoryObject *out, CertObject cert) {
  // Version, times, serial and key are not filled here; SetCertFields writes them right after it
  // has stored the new object.
  MemoryObject fields = nullptr;
  CERT_FIELDS *body = nullptr;
  int status = CreateMemoryChild(&fields, reinterpret_cast<POINTER *>(&body), sizeof(CERT_FIELDS),
                                 cert, FinalizeCertFieldsObject);
  if (status) return status;
  // The chain stops at the first non-zero status. Each part is created on its own and then
  // adopted, which ties its lifetime to the fields object.
  if (!(status = CreateNameObject(&body->issuer)) &&
      !(status = MemoryAdoptChild(&body->issuer, fields)) &&
      !(status = CreateNameObject(&body->subject)) &&
      !(status = MemoryAdoptChild(&body->subject, fields)) &&
      !(status = CreateExtensionsListObject(&body->extensions)))
    status = MemoryAdoptChild(&body->extensions, fields);
  if (status) {
    DestroyMemoryChild(&fields, cert);
    return status;
  }
  *out = fields;
  return 0;
}

// Copies bytes (a serial in its shortest form) into a fresh data
// block of the fields object, replacing the old one.
int CopyBlock(ITEM *field, const ITEM *in, bool serial, MemoryObject fields) {
  // Serial and key are both mandatory, so a null or empty value is refused before anything is
  // touched.
  if (!in || !in->data || !in->len) return TK_BAD_ARGUMENT;
  unsigned char *data = in->data;
  unsigned int len = in->len;
  if (serial) {
    // Works on the local pointer and length, so the caller's ITEM keeps its own values while the
    // copy below takes the shortened range.
    int status = ProcessSerialNumber(&data, &len);
    if (status) return status;
  }
  POINTER copy = nullptr;
  int status = MemoryAllocAndCopy(&copy, data, len, fields);
  if (status) return status;
  // The old block goes only after the new one is filled. A failed allocation thus leaves the field
  // as it was, and input lying inside the old block can still be read while it is copied.
  POINTER old = field->data;
  MemoryFree(&old, fields);
  *field = ITEM{copy, len};
  return 0;
}

int CopyExtensions(ExtensionsListObject to, ExtensionsListObject from) {
  if (!from) return ResetExtensionsListObject(to);
  ITEM der = {nullptr, 0};
  int status = GetExtensionsDERExplicit3(&der, from);
  if (status || der.len == 0) return status;
  ITEM copy = {nullptr, 0};
  if ((status = T_ItemAllocAndCopy(&copy, &der))) return status;
  status = SetExtensionsBERExplicit3(to, &copy);
  // The temporary copy is released whether or not the set succeeded; status carries the set's
  // answer past the free.
  T_free(copy.data);
  return status;
}

// The AlgorithmIdentifier this thread last wrote for each signature number
// it encoded: the number alone decides the bytes, and the kit's way there
// through an algorithm object costs more than the rest of the encoding.
thread_local DerMemo<> g_written;

}  // namespace

// The memo is thread_local, so this empties the calling thread's copy and no other.
void ClearWrittenSignatureMemo(void) { g_written.Clear(); }

// Frees nothing itself: the serial and key blocks were allocated on the object and the names and
// extensions list are its children. Its one task is to report the type, and typeId may be null.
void FinalizeCertFieldsObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_CERT_FIELDS;
}

// Hands out a flat copy of the body: its pointers and handles still belong to the certificate's
// fields object, so the caller must not free them, and a later SetCertFields may replace the
// serial and key blocks behind them.
int GetCertFields(CERT_FIELDS *out, CertObject cert, ERROR_CTX *errorCtx) {
  if (!out) return TK_NULL_ARGUMENT;
  MemoryObject *slot = nullptr;
  int status = GetCertFieldsObject(&slot, cert, errorCtx);
  if (status) return status;
  // The first call decodes and stores the object in the slot; later calls find it there and skip
  // the decoding.
  if (!*slot) {
    MemoryObject fields = nullptr;
    if ((status = BuildFields(&fields, cert, errorCtx))) return status;
    // Decoding may have moved nothing, but read the slot again all the same.
    if ((status = GetCertFieldsObject(&slot, cert, errorCtx))) return status;
    *slot = fields;
  }
  CERT_FIELDS *body = nullptr;
  if ((status = FieldsBody(&body, *slot))) return PromoteCertError(kReadingFields, status, errorCtx);
  *out = *body;
  return 0;
}

int SetCertFields(CertObject cert, const CERT_FIELDS *in, ERROR_CTX *errorCtx) {
  if (!in) return TK_NULL_ARGUMENT;
  MemoryObject *slot = nullptr;
  int status = GetCertFieldsObject(&slot, cert, errorCtx);
  if (status) return status;
  // No decoding here, unlike GetCertFields: the old content is about to be replaced, so an empty
  // object is enough.
  if (!*slot) {
    MemoryObject fields = nullptr;
    if ((status = NewFields(&fields, cert))) return status;
    *slot = fields;
  }
  MemoryObject fields = *slot;
  CERT_FIELDS *body = nullptr;
  if ((status = FieldsBody(&body, fields))) return PromoteCertError(kReadingFields, status, errorCtx);

  // Drop the DER, toBeSigned, decoded record and signature; keep the fields.
  ResetMemoryExceptChild(cert, fields);
  // The local handle carried the fields object across the reset; the slot is looked up afresh and
  // given it back.
  if ((status = GetCertFieldsObject(&slot, cert, errorCtx))) return status;
  *slot = fields;

  body->version = in->version;
  body->signatureType = in->signatureType;
  // Equal times pass; notBefore 100 with notAfter 99 is refused. The old DER and signature are
  // already dropped, so no error from here on brings them back.
  if (in->notAfter < in->notBefore) return TK_END_BEFORE_START;
  body->notBefore = in->notBefore;
  body->notAfter = in->notAfter;
  // A record obtained from GetCertFields and passed back with a few changes still holds the
  // object's own pointers. Equal pointers mean nothing to copy, here and in the three comparisons
  // below.
  if (in->serialNumber.data != body->serialNumber.data &&
      (status = CopyBlock(&body->serialNumber, &in->serialNumber, true, fields)))
    return status;
  if (in->subjectPublicKeyInfo.data != body->subjectPublicKeyInfo.data &&
      (status = CopyBlock(&body->subjectPublicKeyInfo, &in->subjectPublicKeyInfo, false, fields)))
    return status;
  if (in->issuer != body->issuer && (status = CopyNameByDER(body->issuer, in->issuer, errorCtx)))
    return status;
  if (in->subject != body->subject && (status = CopyNameByDER(body->subject, in->subject, errorCtx)))
    return status;
  if (in->extensions != body->extensions &&
      (status = CopyExtensions(body->extensions, in->extensions)))
    return status;
  // Only v1 without extensions and v3 with them can be encoded; say so
  // before the encoder's answer is folded into 269.
  unsigned int count = 0;
  if ((status = GetExtensionsListCount(&count, body->extensions))) return status;
  // Version 0 with no extensions and version 2 with three pass. Version 2 with none or version 0
  // with one fails the first test; version 1 with three passes it and needs the second.
  if ((body->version != 0) != (count != 0) || body->version == 1) return TK_VERSION_MISMATCH;
  // The callback encodes from the fields object, so this must come after every field is written.
  return EncodeCertInnerDERFromFields(cert, EncodeCertInnerDERAlloc, errorCtx);
}

int EncodeCertInnerDERAlloc(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx) {
  if (!inner) return TK_NULL_ARGUMENT;
  *inner = ITEM{nullptr, 0};
  CERT_FIELDS *body = nullptr;
  int status = FieldsBody(&body, fields);
  if (status) return PromoteCertError(kReadingFields, status, errorCtx);
  // Borrows pointers from the fields object without copying. Starting from zeros leaves extensions
  // empty when the body has no list.
  CERT_INFO info = {};
  info.version = static_cast<UINT2>(body->version);
  info.serialNumber = body->serialNumber;
  info.notBefore = body->notBefore;
  info.notAfter = body->notAfter;
  info.subjectPublicKeyInfo = body->subjectPublicKeyInfo;
  if ((status = GetNameDER(&info.issuer.data, &info.issuer.len, body->issuer, errorCtx)) ||
      (status = GetNameDER(&info.subject.data, &info.subject.len, body->subject, errorCtx)))
    return status;
  if (body->extensions &&
      (status = GetExtensionsDERExplicit3(&info.extensions, body->extensions)))
    return status;
  // Catches just the missing extensions; a version 0 record that has some is left to
  // EncodeCertInnerDERFromInfoAlloc.
  if (body->version != 0 && info.extensions.len == 0) return TK_VERSION_MISMATCH;
  // On a hit the remembered bytes serve directly and no algorithm object is created.
  if (g_written.FindDer(body->signatureType, &info.signature))
    return EncodeCertInnerDERFromInfoAlloc(inner, &info);
  B_ALGORITHM_OBJ alg = nullptr;
  if (B_CreateAlgorithmObject(&alg)) return TK_NO_MEMORY;
  status = GetSignatureAlgorithmIDFromType(&info.signature, body->signatureType, alg, errorCtx);
  // Kept even if the encoding below fails, because the bytes depend on the signature number and
  // not on this certificate.
  if (!status) g_written.Keep(info.signature, body->signatureType);
  if (!status) status = EncodeCertInnerDERFromInfoAlloc(inner, &info);
  // Destroyed only after the encoding, which still reads info.signature, obtained with the help of
  // alg.
  B_DestroyAlgorithmObject(&alg);
  return status;
}
