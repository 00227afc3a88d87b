// Attribute-certificate names (RFC 3281 Holder and AttCertIssuer): an object
// that holds up to three entries, one per form (IssuerSerial, GeneralNames,
// ObjectDigestInfo), and the DER of the whole name, each made from the other
// on demand; and the recoding of names between the version-1 and version-2
// layouts. Pointers handed out (DER, parsed entries, directory names) belong
// to the name and stay valid until it changes or dies. Outputs of the Alloc
// functions are T_malloc blocks the caller frees.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/names/gname.h"
#include "toolkit/names/name.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/tkerrors.h"

typedef MemoryObject ACNameObject;

// Codes of attribute-certificate names and objects beyond the shared table.
enum {
  TK_AC_BAD_OBJECT = 444,        // unsigned certificate or bad object
  TK_AC_BAD_ENCODING = 445,      // undecodable attribute certificate
  TK_AC_ISSUER_UID = 446,        // IssuerSerial with issuerUID
  TK_AC_NO_OTHER_VERSION = 458,  // a name without a form in the other version
};

// Kinds of names.
enum { AC_NAME_HOLDER = 1, AC_NAME_ISSUER = 2 };

// Entry types.
enum { AC_ENTRY_ISSUER_SERIAL = 1, AC_ENTRY_GENERAL_NAMES = 2, AC_ENTRY_OBJECT_DIGEST = 3 };

// Parsed forms. In a value given to AddACName the caller owns everything;
// in one handed out by GetACNameByType the name owns the arrays and the
// items point into the entry's DER.
typedef struct AC_ISSUER_SERIAL {
  GENERAL_NAME *issuer;
  unsigned int issuerCount;
  ITEM serial;     // two's complement, shortest form
  ITEM issuerUID;  // never set: an IssuerSerial with issuerUID is refused
} AC_ISSUER_SERIAL;

typedef struct AC_GENERAL_NAMES {
  GENERAL_NAME *names;
  unsigned int count;
} AC_GENERAL_NAMES;

// digestedObjectType: 1 publicKey, 2 publicKeyCert, 3 otherObjectTypes.
typedef struct AC_OBJECT_DIGEST_INFO {
  UINT2 digestedObjectType;
  ITEM otherObjectTypeID;  // OID contents, type 3 only
  int digestAlgorithm;     // digest number (DIGEST_MD5, DIGEST_SHA1 ...)
  ITEM objectDigest;       // the digest bytes
} AC_OBJECT_DIGEST_INFO;

// The two kinds of names (their members read as whole elements; the same
// templates serve decoding, encoding and the version recoding), and the
// entry forms.
extern const ASN_TEMPLATE HOLDER_TEMPLATE[];
extern const ASN_TEMPLATE ISSUER_TEMPLATE[];
extern const ASN_TEMPLATE ISSUER_SERIAL_TEMPLATE[];
extern const ASN_TEMPLATE OBJ_DIGEST_INFO_TEMPLATE[];

void FinalizeACNameObject(UINT4 *typeId, POINTER body);

// 304 null out; 274 a kind other than holder or issuer.
int CreateACNameObject(ACNameObject *handle, int kind);
int DestroyACNameObject(ACNameObject *handle);
// Empties the name; its kind stays.
int ResetACNameObject(ACNameObject name);

// 296 null name or an entry of the type already there; 274 null value or an
// entry type other than 1, 2, 3 (checked before anything is touched); the
// value's own checks (274 incomplete, 446 issuerUID). A failed add leaves
// the name as it was. The cached DER is dropped.
int AddACName(ACNameObject name, const void *value, int entryType, ERROR_CTX *errorCtx);
// *value: the parsed record of the entry type (AC_ISSUER_SERIAL,
// AC_GENERAL_NAMES or AC_OBJECT_DIGEST_INFO). A name that has only DER is
// parsed first. 298 no such entry.
int GetACNameByType(void **value, int entryType, ACNameObject name, ERROR_CTX *errorCtx);
// The DER of the whole name (encoded from the entries when not cached).
int GetACNameDER(unsigned char **der, unsigned int *len, ACNameObject name, ERROR_CTX *errorCtx);
// Replace everything by the name in BER (recoded to DER) or DER (copied).
int SetACNameBER(ACNameObject name, const unsigned char *ber, unsigned int len,
                 ERROR_CTX *errorCtx);
int SetACNameDER(ACNameObject name, const unsigned char *der, unsigned int len,
                 ERROR_CTX *errorCtx);
int GetACNameTypeCount(unsigned int *count, ACNameObject name, ERROR_CTX *errorCtx);
int GetACNameTypeByIndex(int *entryType, unsigned int index, ACNameObject name,
                         ERROR_CTX *errorCtx);
int DeleteACNameByIndex(unsigned int index, ACNameObject name, ERROR_CTX *errorCtx);
int DeleteACNameByType(int entryType, ACNameObject name, ERROR_CTX *errorCtx);
// The first directoryName of the issuer's GeneralNames entry (owned by the
// AC name); 296 for a holder, 298 none.
int GetDirectoryNameInACIssuer(NameObject *directoryName, ACNameObject issuer,
                               ERROR_CTX *errorCtx);
// Its DER (owned by the AC name).
int GetACIssuerDNDER(ITEM *der, ACNameObject issuer, ERROR_CTX *errorCtx);

// Version recoding; 458 for a name that has no form in the target version.
// v2 Holder -> v1 subject ([0] or [1] EXPLICIT SEQUENCE).
int RecodeV2ToV1ACSubjectNameDERAlloc(ITEM *out, const ITEM *v2Holder);
// v1 subject of form 1 ([0]) or 2 ([1]) -> v2 Holder.
int RecodeV1ToV2ACSubjectNameDERAlloc(ITEM *out, const ITEM *v1Subject, int form);
// v2Form issuer holding only issuerName -> its GeneralNames.
int RecodeV2ToV1ACIssuerNameDERAlloc(ITEM *out, const ITEM *v2Issuer);
