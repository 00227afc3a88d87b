// Distinguished names: a name object holds an X.500 Name as its DER, as a
// decoded list of AVAs, or as printable text (formats), each made from another
// on demand and cached on the object. Also the AVA checks against the table
// of recognised attribute types, string-type promotion, name comparisons and
// name lists. Pointers handed out belong to the name and stay valid until the
// name changes.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/names/attrs.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/objlist.h"
#include "toolkit/objects/owned.h"
#include "toolkit/names/strtype.h"
#include "toolkit/objects/tkerrors.h"

typedef MemoryObject NameObject;
typedef ObjectListObject NameListObject;

// Produces the name's DER from the format's data, or answers 300.
typedef int (*NAME_FORMAT_FUNC)(ITEM *der, void *formatData, NameObject name, ERROR_CTX *ctx);

typedef struct NAME_FORMAT {
  NAME_FORMAT_FUNC func;
  void *data;
} NAME_FORMAT;

typedef struct NAME_BODY {
  ITEM der;                    // a data block of the name, or empty
  unsigned int formatCount;
  NAME_PROMOTE_FUNC chooser;   // of SetNameDERWithNamePromotion, or null
  int promoted;                // decoding re-tagged a value
  NAME_FORMAT *formats;        // a data block of the name
} NAME_BODY;

// One AVA. oid points to a global constant for a recognised type, else into
// the list. value: the contents; for postalAddress an ATTRIBUTE_VALUE_ENTRY
// {whole value element, its length, decoded POSTAL_ADDRESS}. A value of a
// type we do not know that is not a string (x500UniqueIdentifier's BIT
// STRING, say) has the tag ASN_ANY and is its whole DER element.
typedef struct AVA_ENTRY {
  const unsigned char *oid;
  unsigned int oidLen;
  int tag;
  void *value;
  unsigned int valueLen;
  int newRDN;          // 1 when the AVA opens an RDN (always for the first)
  unsigned int count;  // characters
} AVA_ENTRY;

typedef struct AVA_LIST_BODY {
  unsigned int count;
  AVA_ENTRY *entries;  // a data block of the list, in DER order
} AVA_LIST_BODY;

struct RECOGNIZED_TYPE {
  const unsigned char *oid;
  unsigned int oidLen;
  unsigned int maximum;
};

extern const unsigned char AT_COMMON_NAME[3], AT_SURNAME[3], AT_SERIAL_NUMBER[3],
    AT_COUNTRY[3], AT_LOCALITY[3], AT_STATE[3], AT_STREET_ADDRESS[3], AT_ORGANIZATION[3],
    AT_ORG_UNIT[3], AT_POSTAL_CODE[3], AT_PO_BOX[3], AT_TELEPHONE_NUMBER[3], AT_GIVEN_NAME[3],
    AT_EMAIL_ADDRESS[9], AT_DOMAIN_COMPONENT[10], AT_PSEUDONYM[3], AT_DN_QUALIFIER[3],
    AT_GENERATION_QUALIFIER[3], AT_INITIALS[3];

extern const RECOGNIZED_TYPE RECOGNIZED_TYPES[];
enum { RECOGNIZED_TYPE_COUNT = 22 };

extern const ASN_TEMPLATE NAME_TEMPLATE[];

void FinalizeNameObject(UINT4 *typeId, POINTER body);
void FinalizeAVAListObject(UINT4 *typeId, POINTER body);
void FinalizeNameListObject(UINT4 *typeId, POINTER body);

int CreateNameObject(NameObject *handle);
// A name holding a copy of the DER; destroyed again on failure.
int CreateNameFromDER(NameObject *handle, const ITEM *der, ERROR_CTX *ctx);
int SetNameBER(NameObject name, const unsigned char *ber, unsigned int len, ERROR_CTX *ctx);
int SetNameDER(NameObject name, const ITEM *der, ERROR_CTX *ctx);
// The DER (cached, else made by the first format that can); 296 when none can.
int GetNameDER(unsigned char **der, unsigned int *len, NameObject name, ERROR_CTX *ctx);
int ResetNameObject(NameObject name);
int DestroyNameObject(NameObject *handle);
using NameOwner = Owned<NameObject, DestroyNameObject>;

int AddNameFormat(NameObject name, NAME_FORMAT_FUNC func, void *data);
int GetNameFormat(void **data, NameObject name, NAME_FORMAT_FUNC func, ERROR_CTX *ctx);
// The AVA list (a child of the name); without any form: 296, or with create
// set an empty list.
int GetNameAVAList(MemoryObject *avaList, NameObject name, int create, ERROR_CTX *ctx);
int GetNameAVACount(unsigned int *count, NameObject name, ERROR_CTX *ctx);
// The AVA at the index (or the first of the type, *index optional) as a
// record; for postalAddress its value is the decoded POSTAL_ADDRESS.
int NameAVAAt(AVA_ENTRY *ava, NameObject name, unsigned int index, ERROR_CTX *ctx);
int NameAVAOfType(AVA_ENTRY *ava, unsigned int *index, const unsigned char *oid,
                  unsigned int oidLen, NameObject name, ERROR_CTX *ctx);
// The same with each field to an output of its own (each optional).
int GetNameAVA(const unsigned char **oid, unsigned int *oidLen, int *tag, void **value,
               unsigned int *valueLen, int *newRDN, NameObject name, unsigned int index,
               ERROR_CTX *ctx);
int GetNameAVAByType(int *tag, void **value, unsigned int *valueLen, int *newRDN,
                     unsigned int *index, const unsigned char *oid, unsigned int oidLen,
                     NameObject name, ERROR_CTX *ctx);
// Appends an AVA (a postalAddress value is a POSTAL_ADDRESS); the DER and the
// printable text are dropped.
int AddNameAVA(unsigned int *index, NameObject name, const unsigned char *oid,
               unsigned int oidLen, int tag, const void *value, unsigned int valueLen,
               int newRDN, ERROR_CTX *ctx);
int AddNameAVAWithPromotion(unsigned int *index, int *promoted, int *tagOut, NameObject name,
                            const unsigned char *oid, unsigned int oidLen, int tag,
                            const void *value, unsigned int valueLen, int newRDN,
                            NAME_PROMOTE_FUNC chooser, ERROR_CTX *ctx);
int AVAListToDER(ITEM *der, void *avaList, NameObject name, ERROR_CTX *ctx);

// Appends one entry to an AVA list (checks included). forcePromote: the tag
// is known to need promotion.
int AddAVAPointer(MemoryObject avaList, const unsigned char *oid, unsigned int oidLen, int tag,
                  void *value, unsigned int valueLen, int newRDN, unsigned int maximum);
int AddAVAPointerWithPromotion(MemoryObject avaList, const unsigned char *oid,
                               unsigned int oidLen, int *tag, void *value,
                               unsigned int valueLen, int newRDN, unsigned int maximum,
                               int forcePromote, int *promoted, NAME_PROMOTE_FUNC chooser);
int RecognizeAVAType(const unsigned char **oidOut, unsigned int *maximum,
                     const unsigned char *oid, unsigned int oidLen, int tag,
                     unsigned int valueLen, NAME_PROMOTE_FUNC chooser);
int IsStringValid(unsigned int *count, int tag, const unsigned char *value, unsigned int len,
                  const TAG_STRING_VALIDATOR *table, unsigned int tableSize);
// A tag that takes the AVA's value: the one its type allows, else the first
// of the chooser's that does; *count gets the value's characters and
// *promoted (optional) 1.
int PromoteAVATag(unsigned int *count, int *newTag, const AVA_ENTRY &ava, int *promoted,
                  NAME_PROMOTE_FUNC chooser);
int PromoteNameTag(unsigned int *count, int *newTag, int tag, const unsigned char *value,
                   unsigned int len, int *promoted, const unsigned char *oid,
                   unsigned int oidLen, NAME_PROMOTE_FUNC chooser);
int SetNameDERWithNamePromotion(NameObject name, const ITEM *der, NAME_PROMOTE_FUNC chooser,
                                ERROR_CTX *ctx);
int GetNameAVAListWithPromotion(MemoryObject *avaList, const ITEM *der, NameObject name,
                                void *unused, ERROR_CTX *ctx);
int DecodeValidatePostalAddress(ATTRIBUTE_VALUE_ENTRY *record, MemoryObject avaList,
                                NAME_PROMOTE_FUNC chooser);

// Comparisons: 0 equal, else 298.
int CheckNamesIgnoreCase(const ITEM *a, const ITEM *b, ERROR_CTX *ctx);
int CompareNameObjects(NameObject a, NameObject b, ERROR_CTX *ctx);
int CompareNameAVAs(NameObject a, NameObject b, ERROR_CTX *ctx);
int SameCaseIgnoreBlocks(const unsigned char *a, const unsigned char *b, unsigned int len);
int ComparePostalAddressAvas(const POSTAL_ADDRESS *a, const POSTAL_ADDRESS *b);

// Name lists: object lists of name objects.
int CreateNameListObject(NameListObject *handle);
int AddNameListNameBER(unsigned int *index, NameListObject list, const unsigned char *ber,
                       unsigned int len, ERROR_CTX *ctx);
int GetNameListCount(unsigned int *count, NameListObject list);
int GetNameListEntry(NameObject *name, NameListObject list, unsigned int index);
int DeleteNameListEntry(NameListObject list, unsigned int index);
int ResetNameListObject(NameListObject list);
int DestroyNameListObject(NameListObject *handle);
