// Attributes objects: one SET OF Attribute held as its DER, as a decoded list
// of types and values, or both; typed accessors for the PKCS#9 and PKIX
// attribute types the toolkit knows; the postal-address codec that names
// share. Pointers handed out (DER, OIDs, values, cached records) belong to
// the object and stay valid until it is changed, reset or destroyed.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/tkerrors.h"

typedef MemoryObject AttributesObject;

typedef struct ATTRIBUTE_VALUE_ENTRY {
  unsigned char *der;  // the value's complete encoding
  unsigned int len;
  void *cache;         // decoded form once a typed accessor read it, else null
} ATTRIBUTE_VALUE_ENTRY;

typedef struct ATTRIBUTE_TYPE_ENTRY {
  unsigned char *oid;  // OID contents
  unsigned int oidLen;
  unsigned int valueCount;
  ATTRIBUTE_VALUE_ENTRY *values;
} ATTRIBUTE_TYPE_ENTRY;

typedef struct ATTRIBUTES_BODY {
  ITEM der;                // a data block of the object, or empty
  MemoryObject list;       // the list child, or null
} ATTRIBUTES_BODY;

typedef struct ATTRIBUTES_LIST_BODY {
  unsigned int typeCount;
  ATTRIBUTE_TYPE_ENTRY *types;  // a data block of the list
} ATTRIBUTES_LIST_BODY;

// A one-string attribute's decoded value (points into the stored value).
typedef struct STRING_VALUE {
  int tag;
  unsigned char *data;
  unsigned int len;
} STRING_VALUE;

typedef struct DIRECTORY_STRING {
  unsigned char *data;
  unsigned int len;
  int tag;               // 12, 19, 20, 28 or 30
  unsigned int count;    // characters
} DIRECTORY_STRING;

enum { POSTAL_ADDRESS_MAX_LINES = 6, POSTAL_LINE_MAX_CHARS = 30 };

typedef struct POSTAL_LINE {
  int tag;
  unsigned char *data;
  unsigned int len;
} POSTAL_LINE;

typedef struct POSTAL_ADDRESS {
  unsigned int count;  // 1..6
  POSTAL_LINE lines[POSTAL_ADDRESS_MAX_LINES];
} POSTAL_ADDRESS;

// A string-type chooser: the tags to try for a value of an attribute type
// that is invalid under currentTag (an allocated list the caller frees with
// T_free). DefaultNamePromoteAlloc has this shape.
typedef int (*NAME_PROMOTE_FUNC)(int **list, unsigned int *count, const unsigned char *oid,
                                 unsigned int oidLen, int currentTag);

// Attribute-type OIDs (contents octets).
extern const unsigned char AT_SIGNING_TIME[9], AT_CHALLENGE_PASSWORD[9],
    AT_UNSTRUCTURED_NAME[9], AT_UNSTRUCTURED_ADDRESS[9], AT_EXTENSION_REQUEST_ATTRIBUTE[9],
    AT_POSTAL_ADDRESS[3], AT_DATE_OF_BIRTH[8], AT_PLACE_OF_BIRTH[8], AT_NAME_AT_BIRTH[5],
    AT_GENDER[8], AT_COUNTRY_OF_CITIZENSHIP[8], AT_COUNTRY_OF_RESIDENCE[8], AT_TITLE[3],
    AT_FRIENDLY_NAME[9], AT_LOCAL_KEY_ID[9];

extern const ITEM EMPTY_SET;       // 31 00
extern const ITEM EMPTY_SEQUENCE;  // 30 00

extern const ASN_TEMPLATE ATTRIBUTES_TEMPLATE[];
extern const ASN_TEMPLATE SET_ATTRIBUTES_TEMPLATE[];
extern const ASN_TEMPLATE POSTAL_ADDRESS_TEMPLATE[];
extern const ASN_TEMPLATE DIRECTORY_STRING_TEMPLATE[];
extern const ASN_TEMPLATE UTC_TIME_TEMPLATE[];

void FinalizeAttributesObject(UINT4 *typeId, POINTER body);
void FinalizeAttributesListObject(UINT4 *typeId, POINTER body);

// Life and whole-set forms.
int CreateAttributesObject(AttributesObject *handle);
int ResetAttributesObject(AttributesObject obj);
int DestroyAttributesObject(AttributesObject *handle);
using AttributesOwner = Owned<AttributesObject, DestroyAttributesObject>;
int SetAttributesBER(AttributesObject obj, const unsigned char *ber, unsigned int len,
                     ERROR_CTX *ctx);
int SetSETAttributesBER(AttributesObject obj, const unsigned char *ber, unsigned int len,
                        ERROR_CTX *ctx);
int SetAttributesDER(AttributesObject obj, const ITEM *der, ERROR_CTX *ctx);
int SetAttributesContentsBER(AttributesObject obj, const ITEM *contents, ERROR_CTX *ctx);
int SetSETAttributesContentsBER(AttributesObject obj, const ITEM *contents, ERROR_CTX *ctx);
int SetAttributesFromContents(AttributesObject obj, const ITEM *contents, ERROR_CTX *ctx);
int GetAttributesDER(unsigned char **der, unsigned int *len, AttributesObject obj,
                     ERROR_CTX *ctx);
int GetAttributesContentsDER(ITEM *contents, AttributesObject obj, ERROR_CTX *ctx);
// Gives to (empty) what SetAttributesBER would give it from from's DER: the
// records copied when from holds a changed list of DER values that decode
// would accept, else from's DER set. Nothing is done for a null from or one
// without attributes.
int CopyAttributesObject(AttributesObject to, AttributesObject from, ERROR_CTX *ctx);

// Generic access.
int GetAttributeTypeCount(unsigned int *count, AttributesObject obj, ERROR_CTX *ctx);
int GetAttributeType(unsigned char **oid, unsigned int *oidLen, AttributesObject obj,
                     unsigned int index, ERROR_CTX *ctx);
int GetAttributeValueCount(unsigned int *count, AttributesObject obj, const unsigned char *oid,
                           unsigned int oidLen, ERROR_CTX *ctx);
int GetAttributeValueDER(unsigned char **value, unsigned int *len, AttributesObject obj,
                         const unsigned char *oid, unsigned int oidLen, unsigned int index,
                         ERROR_CTX *ctx);
int GetSETAttributeValueDER(unsigned char **value, unsigned int *len, AttributesObject obj,
                            const unsigned char *oid, unsigned int oidLen, unsigned int index,
                            ERROR_CTX *ctx);
int AddAttributeValueBER(AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
                         const unsigned char *value, unsigned int valueLen, ERROR_CTX *ctx);
int DeleteAttributeType(AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
                        ERROR_CTX *ctx);
int AddStringAttribute(AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
                       int tag, const unsigned char *contents, unsigned int len,
                       ERROR_CTX *ctx);
int GetStringAttribute(int *tag, unsigned char **contents, unsigned int *len,
                       AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
                       unsigned int index, ERROR_CTX *ctx);
int GetSETStringAttribute(int *tag, unsigned char **contents, unsigned int *len,
                          AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
                          unsigned int index, ERROR_CTX *ctx);

// Typed accessors.
int GetSigningTimeAttribute(UINT4 *seconds, AttributesObject obj, ERROR_CTX *ctx);
int SetSigningTimeAttribute(AttributesObject obj, UINT4 seconds, ERROR_CTX *ctx);
int GetChallengePasswordAttribute(int *tag, unsigned char **contents, unsigned int *len,
                                  AttributesObject obj, ERROR_CTX *ctx);
int SetChallengePasswordAttribute(AttributesObject obj, int tag, const unsigned char *contents,
                                  unsigned int len, ERROR_CTX *ctx);
int GetUnstructuredNameAttribute(int *tag, unsigned char **contents, unsigned int *len,
                                 AttributesObject obj, ERROR_CTX *ctx);
int GetUnstructuredAddressAttribute(int *tag, unsigned char **contents, unsigned int *len,
                                    AttributesObject obj, ERROR_CTX *ctx);
int SetUnstructuredNameAttribute(AttributesObject obj, int tag, const unsigned char *contents,
                                 unsigned int len, ERROR_CTX *ctx);
int IncludedExtensionRequestAttribute(AttributesObject obj, ERROR_CTX *ctx);
int AddDirectoryStringAttribute(AttributesObject obj, const unsigned char *oid,
                                unsigned int oidLen, const DIRECTORY_STRING *value,
                                ERROR_CTX *ctx);
int GetDirectoryStringAttribute(unsigned int *count, DIRECTORY_STRING **value,
                                AttributesObject obj, const unsigned char *oid,
                                unsigned int oidLen, unsigned int index, ERROR_CTX *ctx);
int GetPostalAddressValueCount(unsigned int *count, AttributesObject obj, ERROR_CTX *ctx);
int GetPostalAddressValue(POSTAL_ADDRESS **value, AttributesObject obj, unsigned int index,
                          ERROR_CTX *ctx);
int AddPostalAddressValue(AttributesObject obj, const POSTAL_ADDRESS *value, ERROR_CTX *ctx);
int DeletePostalAddressAttribute(AttributesObject obj, ERROR_CTX *ctx);

// The single value of a type: 260 absent, 259 not exactly one value.
int GetSingleAttributeValueEntry(ATTRIBUTE_VALUE_ENTRY **entry, AttributesObject obj,
                                 const unsigned char *oid, unsigned int oidLen, ERROR_CTX *ctx);

// Postal address codec (also used by names). Encoding gives a T_malloc block
// the caller frees; a line invalid under its tag is re-tagged through the
// chooser when one is given (*promoted then 1). Decoding caches the record in
// the entry (a data block of owner; lines point into entry->der).
int EncodePostalAddress(ITEM *out, int *promoted, const POSTAL_ADDRESS *value,
                        NAME_PROMOTE_FUNC chooser);
int DecodePostalAddress(POSTAL_ADDRESS **value, ATTRIBUTE_VALUE_ENTRY *entry,
                        MemoryObject owner, NAME_PROMOTE_FUNC chooser, int *promoted);

// 0 valid, 263 bad characters, 261 a tag outside the DirectoryString types.
int ValidateDirectoryAttribute(unsigned int *count, int tag, const unsigned char *contents,
                               unsigned int len);
// Checks a value of a rule-table type (tag 0: contents is a complete
// encoding); a single-valued type is deleted from obj (when given) first.
int ValidateStringAttribute(const unsigned char *oid, unsigned int oidLen,
                            const unsigned char *contents, unsigned int len, int tag,
                            AttributesObject obj);
