// GeneralName (RFC 5280 4.2.1.6) as a GENERAL_NAME record, its element
// handlers and codecs. Decoded records own their fields (new blocks and, for
// a directoryName, a name object); FreeGeneralNameFields releases them.
#pragma once

#include "toolkit/objects/berhandlers.h"
#include "toolkit/names/name.h"

typedef struct EDI_PARTY_NAME {
  TAGGED_STRING nameAssigner;  // optional
  TAGGED_STRING partyName;
} EDI_PARTY_NAME;

enum {
  GN_OTHER_NAME = 0,
  GN_RFC822_NAME = 1,
  GN_DNS_NAME = 2,
  GN_X400_ADDRESS = 3,
  GN_DIRECTORY_NAME = 4,
  GN_EDI_PARTY_NAME = 5,
  GN_URI = 6,
  GN_IP_ADDRESS = 7,
  GN_REGISTERED_ID = 8,
};

// Every field present, only the one of the choice used; zeroed = empty.
typedef struct GENERAL_NAME {
  TYPE_IDENTIFIER otherName;  // type-id OID contents, value complete encoding
  ITEM rfc822Name;
  ITEM dNSName;
  TYPE_IDENTIFIER x400Address;  // value: the whole [3] element, not taken apart
  NameObject directoryName;
  EDI_PARTY_NAME ediPartyName;
  ITEM uniformResourceIdentifier;
  ITEM iPAddress;
  ITEM registeredID;  // OID contents
  UINT4 choice;       // the context tag number
} GENERAL_NAME;

// Decode slot of the GeneralNames member: where the array and count live.
typedef struct GENERAL_NAMES_OUT {
  GENERAL_NAME **array;
  unsigned int *count;
} GENERAL_NAMES_OUT;

// Encode slot: the array, its count and the next index.
typedef struct GENERAL_NAMES_CURSOR {
  const GENERAL_NAME *array;
  unsigned int count;
  unsigned int index;
} GENERAL_NAMES_CURSOR;

extern const ASN_TEMPLATE GENERAL_NAMES_TEMPLATE[];
extern const ASN_TEMPLATE EDI_PARTY_NAME_TEMPLATE[];

int BERGetAGeneralName(ASN_DECODE_RECORD *record, void *name);
int BERSetAGeneralName(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *name);
int BERGetGeneralName(ASN_DECODE_RECORD *record, void *out);
int BERSetNextName(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *cursor);
int BERSetGeneralName(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *cursor);

// GeneralNames DER (caller frees); count 0: 397.
int GetGeneralNamesDERAlloc(ITEM *out, const GENERAL_NAME *array, unsigned int count);
// Decoded array (free with FreeGeneralNameStruct, also after a failure);
// no name at all: 397.
int GetGeneralNamesStructAlloc(GENERAL_NAME **array, unsigned int *count, const ITEM *der);
// The same from the contents of an [n] IMPLICIT GeneralNames, in place.
int GetTaggedGeneralNamesAlloc(GENERAL_NAME **array, unsigned int *count, const ITEM *contents);
void FreeGeneralNameStruct(GENERAL_NAME **array, unsigned int count);
// A decoded array and its count, freed together.
struct GeneralNameArray {
  GENERAL_NAME *array = nullptr;
  unsigned int count = 0;
};
void FreeGeneralNameArray(GeneralNameArray *names);
using GeneralNamesOwner = Owned<GeneralNameArray, FreeGeneralNameArray>;
void FreeGeneralNameFields(GENERAL_NAME *name);

// OtherName-style pair: SEQUENCE { OID, [0] EXPLICIT ANY }. Decoding copies
// both items into new blocks.
int GetTypeIdentifierDERAlloc(ITEM *out, const TYPE_IDENTIFIER *pair);
int GetTypeIdentifierStruct(TYPE_IDENTIFIER *pair, const ITEM *der);
int GetEDINameDERAlloc(ITEM *out, const EDI_PARTY_NAME *edi);
int GetEDINameStruct(EDI_PARTY_NAME *edi, const ITEM *der);
