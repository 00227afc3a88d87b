// Attribute-certificate field records: the fields object of a certificate,
// and the toBeSigned encoder that works from it.
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/acert.h"
#include "toolkit/x509/fields.h"

namespace {

const char kReadingFields[] = "reading certificate fields object";

// The finalizer doubles as the type key: GetMemoryValue is handed the same function the object was
// created with, so a memory object of another type is refused instead of being read as AC_FIELDS.
int FieldsBody(AC_FIELDS **body, MemoryObject fields) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), fields, FinalizeACFieldsObject);
}

// A new child name of the kind, empty.
int CreateChildACName(ACNameObject *name, MemoryObject parent, int kind) {
  if (int rc = CreateACNameObject(name, kind)) return rc;
  return MemoryAdoptChild(name, parent);
}

int CreateChildAttributes(AttributesObject *attributes, MemoryObject parent) {
  if (int rc = CreateAttributesObject(attributes)) return rc;
  return MemoryAdoptChild(attributes, parent);
}

// Builds the fields object from the decoded record, as a child of ac.
int BuildFields(MemoryObject *out, ACObject ac, ERROR_CTX *errorCtx) {
  // The record belongs to the certificate, so what the fields keep of it is copied or rebuilt
  // under the fields object. The fields have to outlive the decoded record, which SetACFields
  // drops while keeping them.
  AC_INFO *info = nullptr;
  if (int rc = GetACInfo(&info, ac, errorCtx)) return rc;
  MemoryObject fields = nullptr;
  AC_FIELDS *body = nullptr;
  if (int rc = CreateMemoryChild(&fields, reinterpret_cast<POINTER *>(&body), sizeof(AC_FIELDS),
                                 ac, FinalizeACFieldsObject))
    return rc;
  body->version = info->version;
  body->notBefore = info->notBefore;
  body->notAfter = info->notAfter;
  POINTER serial = nullptr;
  int rc = MemoryAllocAndCopy(&serial, info->serialNumber.data, info->serialNumber.len, fields);
  if (!rc) body->serialNumber = ITEM{serial, info->serialNumber.len};
  if (!rc) rc = GetSignatureTypeFromID(&body->signatureType, &info->signature, errorCtx);
  if (!rc)
    rc = CreateChildACNameFromDER(&body->issuer, &info->issuer, fields, AC_NAME_ISSUER, errorCtx);
  if (!rc)
    rc = CreateChildACNameFromDER(&body->holder, &info->holder, fields, AC_NAME_HOLDER, errorCtx);
  if (!rc) rc = CreateChildExtensionsListFromBER(&body->extensions, &info->extensions, fields);
  if (!rc) rc = CreateChildAttributes(&body->attributes, fields);
  if (!rc) rc = SetAttributesContentsBER(body->attributes, &info->attributes, errorCtx);
  // The serial, names, extensions and attributes made so far hang under the fields object, so
  // destroying it is the whole cleanup; out is written only on success.
  if (rc) {
    DestroyMemoryChild(&fields, ac);
    return rc;
  }
  *out = fields;
  return 0;
}

// An empty fields object: empty names, attributes and extensions list.
int NewFields(MemoryObject *out, ACObject ac) {
  MemoryObject fields = nullptr;
  AC_FIELDS *body = nullptr;
  int rc = CreateMemoryChild(&fields, reinterpret_cast<POINTER *>(&body), sizeof(AC_FIELDS), ac,
                             FinalizeACFieldsObject);
  if (rc) return rc;
  if (!(rc = CreateChildACName(&body->holder, fields, AC_NAME_HOLDER)) &&
      !(rc = CreateChildACName(&body->issuer, fields, AC_NAME_ISSUER)) &&
      !(rc = CreateChildAttributes(&body->attributes, fields)) &&
      !(rc = CreateExtensionsListObject(&body->extensions)))
    rc = MemoryAdoptChild(&body->extensions, fields);
  if (rc) {
    DestroyMemoryChild(&fields, ac);
    return rc;
  }
  *out = fields;
  return 0;
}

// A copy of the DER of a given name, which must read as a name of the kind.
int GivenNameDERAlloc(ITEM *der, ACNameObject given, int kind) {
  ITEM view{};
  if (!given || GetACNameDER(&view.data, &view.len, given, nullptr)) return TK_BAD_NAME_OBJECT;
  ACNameObject probe = nullptr;
  if (int rc = CreateACNameObject(&probe, kind)) return rc;
  // Loading the DER into an object of the wanted kind and counting its entries makes it prove its
  // form; the count itself is not used. A holder starts with 0x30 and a v2Form issuer with 0xA0,
  // so one given in place of the other does not read.
  int rc = SetACNameDER(probe, view.data, view.len, nullptr);
  unsigned int count = 0;
  if (!rc) rc = GetACNameTypeCount(&count, probe, nullptr);
  DestroyACNameObject(&probe);
  if (rc) return rc == TK_NO_MEMORY ? rc : TK_BAD_NAME_OBJECT;
  return T_ItemAllocAndCopy(der, &view) ? TK_NO_MEMORY : 0;
}

// Copies of everything SetACFields takes from other objects, read and checked
// before the certificate changes (a given object may even be a child of it).
struct Checked {
  ITEM serial{};  // normalised view of the caller's serial
  OwnedBlock holder, issuer;
  OwnedBlock attributes;  // the attributes object's DER
  OwnedBlock extensions;  // plain Extensions SEQUENCE, empty for none
};

int CopyOf(ITEM *out, const ITEM &in) {
  if (!in.len) return 0;
  return T_ItemAllocAndCopy(out, &in) ? TK_NO_MEMORY : 0;
}

// Checks the number by looking up its AlgorithmIdentifier, the same step the encoder takes later;
// the result is dropped together with alg.
int CheckSignatureType(int number) {
  AlgorithmOwner alg;
  if (B_CreateAlgorithmObject(&alg.h)) return TK_NO_MEMORY;
  ITEM algId{};
  return GetSignatureAlgorithmIDFromType(&algId, number, alg.h, nullptr);
}

// Objects are compared with the stored record by pointer. An equal pointer means the certificate's
// own child came back, perhaps edited in place: it is not copied, and the encoder reads it where
// it stands. Any other holder, issuer, attributes or extensions object is foreign, and its DER is
// copied into c.
int CheckInput(Checked *c, const AC_FIELDS *in, const AC_FIELDS *stored) {
  if (in->version > 1) return TK_VERSION_MISMATCH;
  if (CompareGeneralizedTimes(&in->notBefore, &in->notAfter) > 0) return TK_END_BEFORE_START;
  if (!in->attributes) return TK_BAD_ATTRIBUTES;
  if (in->attributes != stored->attributes) {
    ITEM der{};
    ITEM contents{};
    if (GetAttributesDER(&der.data, &der.len, in->attributes, nullptr) || !der.len ||
        T_BERDecodeAny(&contents, 0x31, &der))
      return TK_BAD_ATTRIBUTES;
    if (int rc = CopyOf(&c->attributes.item, der)) return rc;
  }
  if (in->serialNumber.data != stored->serialNumber.data) {
    c->serial = in->serialNumber;
    if (int rc = ProcessSerialNumber(&c->serial.data, &c->serial.len)) return rc;
  }
  if (int rc = CheckSignatureType(in->signatureType)) return rc;
  if (in->holder != stored->holder) {
    if (int rc = GivenNameDERAlloc(&c->holder.item, in->holder, AC_NAME_HOLDER)) return rc;
  }
  if (in->issuer != stored->issuer) {
    if (int rc = GivenNameDERAlloc(&c->issuer.item, in->issuer, AC_NAME_ISSUER)) return rc;
  }
  // A null extensions pointer is allowed and leaves c->extensions empty; Apply then sets the
  // stored list from that empty ITEM.
  if (in->extensions && in->extensions != stored->extensions) {
    ITEM der{};
    if (int rc = GetExtensionsDER(&der, in->extensions)) return rc;
    if (int rc = CopyOf(&c->extensions.item, der)) return rc;
  }
  if (in->version == 0) {
    // The names must have version-1 forms.
    ITEM holder = c->holder.item, issuer = c->issuer.item;
    // A name that is not being replaced is judged in its stored form, so moving an existing record
    // from version 1 to 0 is checked too.
    if (!holder.data && GetACNameDER(&holder.data, &holder.len, stored->holder, nullptr))
      return TK_BAD_NAME_OBJECT;
    if (!issuer.data && GetACNameDER(&issuer.data, &issuer.len, stored->issuer, nullptr))
      return TK_BAD_NAME_OBJECT;
    ITEM v1{};
    int rc = RecodeV2ToV1ACSubjectNameDERAlloc(&v1, &holder);
    T_free(v1.data);
    // Cleared because a failed holder step skips the issuer step, and the T_free below would then
    // release the same block twice.
    v1 = ITEM{};
    if (!rc) rc = RecodeV2ToV1ACIssuerNameDERAlloc(&v1, &issuer);
    T_free(v1.data);
    if (rc) return rc == TK_NO_MEMORY ? rc : TK_AC_NO_OTHER_VERSION;
  }
  return 0;
}

// Copies the checked input into the fields object.
int Apply(AC_FIELDS *body, MemoryObject fields, const AC_FIELDS *in, const Checked &c,
          ERROR_CTX *errorCtx) {
  body->version = in->version;
  body->signatureType = in->signatureType;
  body->notBefore = in->notBefore;
  body->notAfter = in->notAfter;
  if (c.serial.data) {
    // The copy is made before the old block is released, so a failed allocation leaves the stored
    // serial in place. Records handed out earlier still hold the old pointer, which must not be
    // used after this.
    POINTER copy = nullptr;
    if (int rc = MemoryAllocAndCopy(&copy, c.serial.data, c.serial.len, fields)) return rc;
    POINTER old = body->serialNumber.data;
    if (old) MemoryFree(&old, fields);
    body->serialNumber = ITEM{copy, c.serial.len};
  }
  if (c.holder.item.data) {
    if (int rc = SetACNameDER(body->holder, c.holder.item.data, c.holder.item.len, errorCtx))
      return rc;
  }
  if (c.issuer.item.data) {
    if (int rc = SetACNameDER(body->issuer, c.issuer.item.data, c.issuer.item.len, errorCtx))
      return rc;
  }
  // Tested by pointer and not by whether c.extensions has data, because an empty list is a real
  // value here: it replaces the extensions held so far.
  if (in->extensions != body->extensions) {
    if (int rc = SetExtensionsBER(body->extensions, &c.extensions.item)) return rc;
  }
  if (c.attributes.item.data) {
    if (int rc = SetAttributesDER(body->attributes, &c.attributes.item, errorCtx)) return rc;
  }
  return 0;
}

}  // namespace

// The body needs no release of its own: the serial is a block of the fields object, and the names,
// attributes and extensions are its children.
void FinalizeACFieldsObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_AC_FIELDS;
}

int CreateChildACNameFromDER(ACNameObject *name, const ITEM *der, MemoryObject parent, int kind,
                             ERROR_CTX *errorCtx) {
  if (!name || !der) return TK_NULL_ARGUMENT;
  *name = nullptr;
  ACNameObject made = nullptr;
  if (int rc = CreateACNameObject(&made, kind)) return rc;
  if (int rc = SetACNameDER(made, der->data, der->len, errorCtx)) {
    DestroyACNameObject(&made);
    return rc;
  }
  if (int rc = MemoryAdoptChild(&made, parent)) return rc;
  *name = made;
  return 0;
}

int GetACFields(AC_FIELDS *out, ACObject ac, ERROR_CTX *errorCtx) {
  if (!out) return TK_NULL_ARGUMENT;
  MemoryObject *slot = nullptr;
  if (int rc = GetACFieldsObject(&slot, ac, errorCtx)) return rc;
  // Built only while there is no fields object yet; later calls hand out the same children.
  if (!*slot) {
    MemoryObject fields = nullptr;
    if (int rc = BuildFields(&fields, ac, errorCtx)) return rc;
    if (int rc = GetACFieldsObject(&slot, ac, errorCtx)) return rc;
    *slot = fields;
  }
  // The record is copied member by member, so out shares the serial block and the objects with the
  // certificate. Editing an object through out edits the stored one; changing a number or a time
  // in out does not.
  AC_FIELDS *body = nullptr;
  if (int rc = FieldsBody(&body, *slot))
    return PromoteError(kReadingFields, rc, TK_NOT_CERT_OBJECT, errorCtx);
  *out = *body;
  return 0;
}

int SetACFields(ACObject ac, const AC_FIELDS *in, ERROR_CTX *errorCtx) {
  if (!in) return TK_NULL_ARGUMENT;
  MemoryObject *slot = nullptr;
  if (int rc = GetACFieldsObject(&slot, ac, errorCtx)) return rc;
  AC_FIELDS none{};
  // Without a fields object the comparison runs against an empty record, so each object given
  // counts as foreign. The contents of a loaded certificate are not read in here: a caller who
  // wants to keep them calls GetACFields first.
  AC_FIELDS *stored = &none;
  if (*slot) {
    if (int rc = FieldsBody(&stored, *slot))
      return PromoteError(kReadingFields, rc, TK_NOT_CERT_OBJECT, errorCtx);
  }
  // Check first: a refused input leaves the certificate as it was.
  Checked checked;
  if (int rc = CheckInput(&checked, in, stored)) return rc;

  if (!*slot) {
    MemoryObject fields = nullptr;
    if (int rc = NewFields(&fields, ac)) return rc;
    *slot = fields;
  }
  MemoryObject fields = *slot;
  AC_FIELDS *body = nullptr;
  if (int rc = FieldsBody(&body, fields))
    return PromoteError(kReadingFields, rc, TK_NOT_CERT_OBJECT, errorCtx);

  // Drop the DER, toBeSigned, decoded record and signature; keep the fields.
  ResetMemoryExceptChild(ac, fields);
  // Past the reset the old DER and signature are gone and a later failure does not bring them
  // back, which is why refusals belong in CheckInput. The slot is looked up anew and the kept
  // object put back into it.
  if (int rc = GetACFieldsObject(&slot, ac, errorCtx)) return rc;
  *slot = fields;
  if (int rc = Apply(body, fields, in, checked, errorCtx)) return rc;
  // A local copy takes the real encoder, so the shared table stays as it is. With the old DER
  // dropped, the toBeSigned has to be produced through this encoder.
  HANDLER_INFO handler = HANDLER_AC_INFO;
  handler.encodeInnerDER = EncodeACCertInnerDERAlloc;
  ITEM inner{};
  return PromoteACError("encoding attribute certificate",
                        GetSignedValueInnerDER(&inner, ac, &handler, errorCtx), errorCtx);
}

int EncodeACCertInnerDERAlloc(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx) {
  if (!inner) return TK_NULL_ARGUMENT;
  *inner = ITEM{};
  AC_FIELDS *body = nullptr;
  if (int rc = FieldsBody(&body, fields))
    return PromoteError(kReadingFields, rc, TK_NOT_CERT_OBJECT, errorCtx);
  // A temporary record of views: the serial, names, attributes and extensions belong to the fields
  // object and its children and are not freed here. Only inner becomes a new block.
  AC_INFO info{};
  info.version = body->version;
  info.serialNumber = body->serialNumber;
  info.notBefore = body->notBefore;
  info.notAfter = body->notAfter;
  if (int rc = GetACNameDER(&info.holder.data, &info.holder.len, body->holder, errorCtx))
    return rc;
  if (int rc = GetACNameDER(&info.issuer.data, &info.issuer.len, body->issuer, errorCtx))
    return rc;
  if (int rc = GetAttributesContentsDER(&info.attributes, body->attributes, errorCtx)) return rc;
  if (int rc = GetExtensionsDER(&info.extensions, body->extensions)) return rc;
  // Created last so that none of the early returns above has to destroy it, and kept until the
  // encoding is done because info.signature was obtained through it.
  B_ALGORITHM_OBJ alg = nullptr;
  if (B_CreateAlgorithmObject(&alg)) return TK_NO_MEMORY;
  int rc = GetSignatureAlgorithmIDFromType(&info.signature, body->signatureType, alg, errorCtx);
  if (!rc) rc = EncodeACInnerDERFromInfoAlloc(inner, &info);
  B_DestroyAlgorithmObject(&alg);
  return rc;
}
