// Extension objects (one Extension {extnID, critical, extnValue}) and
// extensions lists (the Extensions SEQUENCE of a certificate, CRL, CRL entry,
// request or attribute certificate). A list holds no two members with the
// same OID. Pointers handed out (parts, DER) belong to the object or list and
// stay valid until it changes or dies; members are owned by their list.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/tkerrors.h"

typedef MemoryObject ExtensionObject;
typedef MemoryObject ExtensionsListObject;

// Codes of this module beyond the shared table.
enum {
  TK_BAD_EXTENSIONS_LIST = 324,
  TK_CRITICAL_MESSAGE_EXTENSION = 407,
};

typedef struct EXTENSION_BODY {
  ITEM value;         // extnValue contents, a data block of the object
  ITEM oid;           // extnID contents, a data block of the object
  UINT2 critical;     // non-zero: critical
  ITEM der;           // whole Extension DER once encoded or set, a data block
  UINT4 messageForm;  // the value travels as [0] EXPLICIT (SET message extensions)
} EXTENSION_BODY;

// One member's parts, pointing into the list's DER.
typedef struct EXTENSION_PARTS {
  ITEM value;
  ITEM oid;
  UINT4 critical;
} EXTENSION_PARTS;

// Members read from the list's DER get their objects when first asked for:
// until then a slot of extensions is null and parts holds what was read.
typedef struct EXTENSIONS_LIST_BODY {
  ExtensionObject *extensions;  // a data block of the list; members are its children
  unsigned int count;
  unsigned int criticalCount;
  ITEM der;                     // [3]-wrapped Extensions DER, a data block or a view
                                // the list holds (sharedbytes.h), or empty
  // A deferred list: the encoding as given (a T_malloc block the list owns,
  // or with unsplitHeld bytes of a shared block the list holds), taken
  // apart on first use; plain: a SEQUENCE without the [3] wrapper.
  ITEM unsplit;
  UINT4 unsplitPlain;
  UINT4 unsplitHeld;
  UINT4 splitStatus;            // what taking the deferred encoding apart answered
  EXTENSION_PARTS *parts;       // a data block, as long as extensions
} EXTENSIONS_LIST_BODY;

extern const ASN_TEMPLATE EXTENSION_TEMPLATE[];
extern const ASN_TEMPLATE EXTENSIONS_TEMPLATE[];

void FinalizeExtensionObject(UINT4 *typeId, POINTER body);
void FinalizeExtensionsListObject(UINT4 *typeId, POINTER body);

// ---- Extension objects ----------------------------------------------------------
int CreateExtensionObject(ExtensionObject *handle);
int ResetExtensionObject(ExtensionObject ext);
int DestroyExtensionObject(ExtensionObject *handle);
// Copies value and OID; an empty or null value gives 266, an empty OID 274.
int SetExtensionParts(ExtensionObject ext, const ITEM *value, const ITEM *oid,
                      unsigned int critical);
// Views into the object; each output may be null.
int GetExtensionParts(ITEM *value, ITEM *oid, UINT4 *critical, ExtensionObject ext);
// The Extension DER, encoded once and cached (owned by the object).
int GetExtensionDER(ITEM *der, ExtensionObject ext);
// Resets the object and loads one Extension from BER (kept as DER).
int SetExtensionBER(ExtensionObject ext, const ITEM *ber);
// The parts of one Extension element, pointing into it; messageForm 1: the
// value came as [0] EXPLICIT (a critical one is refused with 407).
int DecodeExtensionParts(ITEM *value, ITEM *oid, UINT2 *critical, int *messageForm,
                         const ITEM *der);
// The same for an Extension of the usual shape (SEQUENCE { OID, [BOOLEAN
// TRUE,] primitive OCTET STRING }) whose every header is DER; false (and
// nothing set) for any other element.
bool ReadUsualExtensionDER(ITEM *value, ITEM *oid, UINT2 *critical, const ITEM *der);

// ---- Extensions lists -------------------------------------------------------------
int CreateExtensionsListObject(ExtensionsListObject *handle);
int ResetExtensionsListObject(ExtensionsListObject list);
int DestroyExtensionsListObject(ExtensionsListObject *handle);
// Adds a copy of the extension (OID, value, critical; not the message form).
// An OID already listed gives 417. index may be null.
int AddExtensionObject(ExtensionsListObject list, unsigned int *index, ExtensionObject ext);
int GetExtensionsListCount(unsigned int *count, ExtensionsListObject list);
// *repeated: 1 when two members carry one OID (read from the parts; no
// member objects are made).
int HasRepeatedExtensionOID(int *repeated, ExtensionsListObject list);
// The member is owned by the list; 285 out of range.
int GetExtensionObject(ExtensionObject *ext, ExtensionsListObject list, unsigned int index);
// A null list counts 0; a handle that is not a list gives 324.
int GetCriticalExtensionsCount(unsigned int *count, ExtensionsListObject list);
// First member with the OID; 298 when none. ext and index may be null.
int FindExtensionObjectByOID(ExtensionObject *ext, unsigned int *index, const ITEM *oid,
                             ExtensionsListObject list);
int FindExtensionByOID(ExtensionObject *ext, ExtensionsListObject list, const ITEM *oid);
int GetExtensionByTypeFromExtensionsList(ExtensionObject *ext, ExtensionsListObject list,
                                         const ITEM *oid);
// Removes the member with the OID; none listed is no error.
int DeleteExtensionObjectByOID(ExtensionsListObject list, const ITEM *oid);
// [3]-wrapped Extensions DER (empty for an empty list), cached by the list.
int GetExtensionsDERExplicit3(ITEM *der, ExtensionsListObject list);
// The plain Extensions SEQUENCE (inside the cached [3] form); empty when none.
int GetExtensionsDER(ITEM *der, ExtensionsListObject list);
// Replaces the members from [3]-wrapped BER (length 0: empty list). A
// repeated OID fails with 417; after any failure the list is partly filled.
int SetExtensionsBERExplicit3(ExtensionsListObject list, const ITEM *ber);
int SetExtensionsBER(ExtensionsListObject list, const ITEM *ber);
// New lists from BER (length 0: empty); destroyed again on failure.
int CreateExtensionsListFromBERExplicit3(ExtensionsListObject *handle, const ITEM *ber);
int CreateExtensionsListFromBER(ExtensionsListObject *handle, const ITEM *ber);
// The same, adopted as a child of parent; the handle is null on failure.
int CreateChildExtensionsListFromBERExplicit3(ExtensionsListObject *handle, const ITEM *ber,
                                              MemoryObject parent);
int CreateChildExtensionsListFromBER(ExtensionsListObject *handle, const ITEM *ber,
                                     MemoryObject parent);

// Large encodings that lie in a shared block (sharedbytes.h) are held where
// they lie, members' large values too, instead of copied.
//
// Deferred lists keep a copy of the encoding and take it apart on the first
// call that reads or changes the list; what the decoding answers (417 for a
// repeated OID, 266 for a bad member) is then the answer of every such call.
// explicit3: the encoding is [3]-wrapped, else a plain SEQUENCE.
int CreateDeferredExtensionsList(ExtensionsListObject *handle, const ITEM *ber, int explicit3);
int CreateChildDeferredExtensionsList(ExtensionsListObject *handle, const ITEM *ber,
                                      int explicit3, MemoryObject parent);

// Member decode handler of EXTENSIONS_TEMPLATE (slot value: the list).
int BERAddExtension(ASN_DECODE_RECORD *record, void *list);
// [0] form of EXTENSION_TEMPLATE (slot value: the decoder's state).
int BERGetMsgExtensionContents(ASN_DECODE_RECORD *record, void *state);

// ---- The PKCS #9 extensionRequest attribute ---------------------------------------
// Loads the attribute's single value into the list.
int GetExtensionRequestAttribute(ExtensionsListObject list, MemoryObject attributes,
                                 ERROR_CTX *errorCtx);
// Replaces the attribute with the list's Extensions DER (an empty list: 263).
int SetExtensionRequestAttribute(MemoryObject attributes, ExtensionsListObject list,
                                 ERROR_CTX *errorCtx);
