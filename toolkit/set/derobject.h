// Typed DER objects: the DER of one SET or small PKIX structure with a type
// code saying which, converted to and from the structure's record on demand.
// All type-specific work goes through DER_TABLE.
//
// Ownership: the object owns its DER (a data block) and its decoded record
// (released with the row's free function). GetDERObjectDER points into the
// object; GetDERObjectFields hands out a flat copy whose pointers point into
// the object's record and stay valid as long as the object keeps it (until
// its DER is replaced, it is reset or destroyed).
#pragma once

#include "toolkit/objects/memobj.h"
#include "toolkit/set/setcodes.h"

typedef MemoryObject DERObject;

typedef struct DER_OBJECT_BODY {
  UINT4 type;    // 0 until set
  void *record;  // decoded record, or null
  ITEM der;      // a data block of the object, or empty
} DER_OBJECT_BODY;

// encode (ITEM out, record), decode (record out, DER), free (record pointer),
// recode (ITEM out, BER).
typedef struct DER_TABLE_ROW {
  UINT4 type;
  unsigned int recordSize;
  int (*encode)(ITEM *out, const void *record);
  int (*decode)(void **record, const ITEM *der);
  void (*release)(void **record);
  int (*recode)(ITEM *out, const ITEM *ber);
} DER_TABLE_ROW;

// 34 rows, then an all-zero row; searched in this order.
extern const DER_TABLE_ROW DER_TABLE[];
enum { DER_TABLE_ROWS = 34 };

void FinalizeDERObject(UINT4 *typeId, POINTER body);
int CreateDERObject(DERObject *handle);
int ResetDERObject(DERObject object);
int DestroyDERObject(DERObject *handle);
int GetDERObjectType(UINT4 *type, DERObject object);
// Sets the type once (342 afterwards); the code is not checked here.
int SetDERObjectType(DERObject object, UINT4 type);
// Encodes the caller's record as the object's DER and keeps a decoded copy
// of that DER; a failed encoding leaves the object as it was.
int SetDERObjectFields(DERObject object, const void *record);
// A flat copy of the object's record (decoded on first use; 77 without DER).
int GetDERObjectFields(void *record, DERObject object);
int GetDERObjectDER(ITEM *der, DERObject object);
// The BER recoded as DER becomes the object's DER.
int SetDERObjectBER(DERObject object, const ITEM *ber);
// A copy of the bytes becomes the object's DER, neither checked nor recoded.
int SetDERObjectBERCopy(DERObject object, const ITEM *der);
// The row index of a type code; 332 when it is not in the table.
int GetDERTableEntry(unsigned int *index, UINT4 type);
