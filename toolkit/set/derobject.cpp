// Typed DER objects and the table that dispatches their codecs.
#include "toolkit/set/derobject.h"

#include "common/tmem.h"
#include "toolkit/set/pkixsmall.h"
#include "toolkit/set/setmsgs.h"

namespace {

// Each wrapper fixes its codec at compile time, giving every codec its own plain functions with
// the signatures DER_TABLE_ROW needs; those pointers have no room for a codec argument.
template <const DER_CODEC &C>
int EncodeRow(ITEM *out, const void *record) {
  return DEREncodeAlloc(&C, out, record);
}
template <const DER_CODEC &C>
int DecodeRow(void **record, const ITEM *der) {
  return DERDecodeAlloc(&C, record, der);
}
template <const DER_CODEC &C>
void FreeRow(void **record) {
  DERFree(&C, record);
}
template <const DER_CODEC &C>
int RecodeRow(ITEM *out, const ITEM *ber) {
  return DERRecodeAlloc(&C, out, ber);
}

// Record must be the struct that codec decodes into: GetDERObjectFields copies sizeof(Record)
// bytes out of the decoded record.
#define DER_ROW(code, Record, codec) \
  {code, sizeof(Record), EncodeRow<codec>, DecodeRow<codec>, FreeRow<codec>, RecodeRow<codec>}

}  // namespace

// 0x14, 0x1B and 0x1F are not in the table; 0x07 and 0x08 share a codec.
const DER_TABLE_ROW DER_TABLE[DER_TABLE_ROWS + 1] = {
    DER_ROW(0x21, KERBEROS_NAME, KERBEROS_NAME_CODEC),
    DER_ROW(0x22, CERT_PAIR, CERT_PAIR_CODEC),
    DER_ROW(0x23, USER_NOTICE, USER_NOTICE_CODEC),
    DER_ROW(0x24, CERT_HASH, CERT_HASH_CODEC),
    DER_ROW(0x25, ARCHIVE_CUT_OFF, ARCHIVE_CUT_OFF_CODEC),
    DER_ROW(0x01, CARD_INIT_REQ, CARD_INIT_REQ_CODEC),
    DER_ROW(0x02, CARD_INIT_RES, CARD_INIT_RES_CODEC),
    DER_ROW(0x03, CERT_REQ_DATA, CERT_REQ_DATA_CODEC),
    DER_ROW(0x04, CERT_RES_DATA, CERT_RES_DATA_CODEC),
    DER_ROW(0x05, REG_FORM_REQ, REG_FORM_REQ_CODEC),
    DER_ROW(0x06, REG_FORM_RES, REG_FORM_RES_CODEC),
    DER_ROW(0x07, PAN_DATA, PAN_DATA_CODEC),
    DER_ROW(0x08, PAN_DATA, PAN_DATA_CODEC),
    DER_ROW(0x09, PAN_TOKEN, PAN_TOKEN_CODEC),
    DER_ROW(0x0A, PAN_ONLY, PAN_ONLY_CODEC),
    DER_ROW(0x0B, ACCOUNT_DATA, ACCOUNT_DATA_CODEC),
    DER_ROW(0x0C, MERCHANT_INIT_REQ, MERCHANT_INIT_REQ_CODEC),
    DER_ROW(0x0D, MERCHANT_INIT_RES, MERCHANT_INIT_RES_CODEC),
    DER_ROW(0x0E, MESSAGE_WRAPPER, MESSAGE_WRAPPER_CODEC),
    DER_ROW(0x0F, BRAND_CRL_ID, BRAND_CRL_ID_CODEC),
    DER_ROW(0x10, ERROR_TBS, ERROR_TBS_CODEC),
    DER_ROW(0x11, SET_SIGNED_DATA, SIGNED_DATA_CODEC),
    DER_ROW(0x12, ISSUER_AND_SUBJECT, ISSUER_AND_SUBJECT_CODEC),
    DER_ROW(0x13, ISSUER_AND_SERIAL, ISSUER_AND_SERIAL_CODEC),
    DER_ROW(0x15, CERT_INQ_REQ, CERT_INQ_REQ_CODEC),
    DER_ROW(0x17, SET_POLICY_QUALIFIER, SET_POLICY_QUALIFIER_CODEC),
    DER_ROW(0x18, REG_FIELDS, REG_FIELDS_CODEC),
    DER_ROW(0x16, SECRET_SHARE, SECRET_SHARE_CODEC),
    DER_ROW(0x19, MERCHANT_DATA, MERCHANT_DATA_CODEC),
    DER_ROW(0x1A, CRL_NOTIFICATION, CRL_NOTIFICATION_CODEC),
    DER_ROW(0x1C, BCI_DISTRIBUTION, BCI_DISTRIBUTION_CODEC),
    DER_ROW(0x1D, FIELD_VALUES, FIELD_VALUES_CODEC),
    DER_ROW(0x1E, SET_STRING, SET_STRING_CODEC),
    DER_ROW(0x20, MERCHANT_NAME, MERCHANT_NAME_CODEC),
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

#undef DER_ROW

namespace {

int Body(DER_OBJECT_BODY **body, DERObject object) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), object, FinalizeDERObject);
}

// The body and the row of the object's type.
int Typed(DER_OBJECT_BODY **body, const DER_TABLE_ROW **row, DERObject object) {
  if (int rc = Body(body, object)) return rc;
  unsigned int index = 0;
  // A type still 0, or an unknown code that SetDERObjectType stored unchecked, is refused here, so
  // fields and DER can be set or read only once a known type is in place.
  if (int rc = GetDERTableEntry(&index, (*body)->type)) return rc;
  *row = &DER_TABLE[index];
  return 0;
}

void DropDER(DER_OBJECT_BODY *body, DERObject object) {
  if (body->der.data) MemoryFree(&body->der.data, object);
  // Without this the finalizer, which overwrites der.len bytes at der.data, would write to freed
  // memory.
  body->der = ITEM{};
}

// The block (a T_malloc block, consumed in any case) becomes the DER.
int AdoptDER(DER_OBJECT_BODY *body, DERObject object, ITEM *block) {
  // The caller's item is emptied before the adoption, so it keeps no pointer to a block that is
  // consumed even on failure. The callers drop the old DER first, so a failure leaves body->der
  // empty.
  POINTER data = block->data;
  const unsigned int len = block->len;
  *block = ITEM{};
  if (int rc = MemoryAdoptData(&data, len, object)) return rc;
  body->der = ITEM{data, len};
  return 0;
}

}  // namespace

void FinalizeDERObject(UINT4 *typeId, POINTER value) {
  if (typeId) {
    *typeId = TYPE_ID_TYPED_DER;
    return;
  }
  auto *body = reinterpret_cast<DER_OBJECT_BODY *>(value);
  unsigned int index = 0;
  // A body of unknown type has nothing to release: a record or DER is stored only after Typed has
  // found the row, and a type once set to a nonzero code does not change.
  if (!body || GetDERTableEntry(&index, body->type)) return;
  DER_TABLE[index].release(&body->record);
  if (body->der.data) T_memset(body->der.data, 0, body->der.len);
}

int CreateDERObject(DERObject *handle) {
  return CreateMemoryObject(handle, nullptr, sizeof(DER_OBJECT_BODY), FinalizeDERObject);
}

int ResetDERObject(DERObject object) {
  DER_OBJECT_BODY *body = nullptr;
  if (int rc = Body(&body, object)) return rc;
  ResetMemoryObject(object);
  return 0;
}

int DestroyDERObject(DERObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  DER_OBJECT_BODY *body = nullptr;
  if (int rc = Body(&body, *handle)) return rc;
  return DestroyMemoryObject(handle);
}

int GetDERObjectType(UINT4 *type, DERObject object) {
  DER_OBJECT_BODY *body = nullptr;
  if (int rc = Body(&body, object)) return rc;
  if (!type) return TK_NULL_ARGUMENT;
  *type = body->type;
  return 0;
}

int SetDERObjectType(DERObject object, UINT4 type) {
  DER_OBJECT_BODY *body = nullptr;
  if (int rc = Body(&body, object)) return rc;
  // Storing 0 leaves the type unset, so a later call can still set it; after 0x21 a further call
  // fails, even with 0x21 again.
  if (body->type) return TK_DER_TYPE_ALREADY_SET;
  body->type = type;
  return 0;
}

int SetDERObjectFields(DERObject object, const void *record) {
  DER_OBJECT_BODY *body = nullptr;
  const DER_TABLE_ROW *row = nullptr;
  if (int rc = Typed(&body, &row, object)) return rc;
  ITEM der{};
  // Encoding comes before any release because the caller's record may be a flat copy from
  // GetDERObjectFields, whose pointers lead into body->record.
  if (int rc = row->encode(&der, record)) return rc;
  row->release(&body->record);
  DropDER(body, object);
  if (int rc = AdoptDER(body, object, &der)) return rc;
  // Decoding the object's own DER gives a record that does not depend on the caller's memory. If
  // it fails, the new DER stays in place and the error is returned.
  int rc = row->decode(&body->record, &body->der);
  if (rc) row->release(&body->record);
  return rc;
}

int GetDERObjectFields(void *record, DERObject object) {
  DER_OBJECT_BODY *body = nullptr;
  const DER_TABLE_ROW *row = nullptr;
  if (int rc = Typed(&body, &row, object)) return rc;
  if (!record) return TK_NULL_ARGUMENT;
  // SetDERObjectBER and SetDERObjectBERCopy leave no record behind, so it is made here. Bytes
  // stored by the latter are first decoded at this point, so malformed ones fail here and not when
  // they were set.
  if (!body->record) {
    if (!body->der.data) return DER_OBJECT_NO_DER;
    if (int rc = row->decode(&body->record, &body->der)) {
      row->release(&body->record);
      return rc;
    }
  }
  // The buffer must hold the whole struct of the object's type, such as a CERT_PAIR for 0x22; its
  // size is not passed and cannot be checked.
  T_memcpy(static_cast<POINTER>(record), static_cast<CPOINTER>(body->record), row->recordSize);
  return 0;
}

int GetDERObjectDER(ITEM *der, DERObject object) {
  DER_OBJECT_BODY *body = nullptr;
  const DER_TABLE_ROW *row = nullptr;
  if (int rc = Typed(&body, &row, object)) return rc;
  if (!der) return TK_NULL_ARGUMENT;
  if (!body->der.data) return DER_OBJECT_NO_DER;
  *der = body->der;
  return 0;
}

int SetDERObjectBER(DERObject object, const ITEM *ber) {
  DER_OBJECT_BODY *body = nullptr;
  const DER_TABLE_ROW *row = nullptr;
  if (int rc = Typed(&body, &row, object)) return rc;
  // The record would no longer match the new DER. If the recoding fails, the old DER is still
  // there and the next GetDERObjectFields decodes it again.
  row->release(&body->record);
  ITEM der{};
  if (int rc = row->recode(&der, ber)) return rc;
  DropDER(body, object);
  return AdoptDER(body, object, &der);
}

int SetDERObjectBERCopy(DERObject object, const ITEM *der) {
  DER_OBJECT_BODY *body = nullptr;
  const DER_TABLE_ROW *row = nullptr;
  if (int rc = Typed(&body, &row, object)) return rc;
  if (!der || (!der->data && der->len)) return TK_NULL_ARGUMENT;
  row->release(&body->record);
  POINTER copy = nullptr;
  // Copying before DropDER lets der be the object's own DER, as handed out by GetDERObjectDER, and
  // keeps the old DER if the allocation fails.
  if (int rc = MemoryAllocAndCopy(&copy, der->data, der->len, object)) return rc;
  DropDER(body, object);
  body->der = ITEM{copy, der->len};
  return 0;
}

int GetDERTableEntry(unsigned int *index, UINT4 type) {
  if (!index) return TK_NULL_ARGUMENT;
  // The rows are not sorted by code, so the search is linear: 0x21 gives index 0, 0x01 gives 5,
  // and 0x14 passes all 34 rows and is unknown.
  for (unsigned int i = 0; i < DER_TABLE_ROWS; i++) {
    if (DER_TABLE[i].type == type && type) {
      *index = i;
      return 0;
    }
  }
  return TK_UNKNOWN_DER_TYPE;
}
