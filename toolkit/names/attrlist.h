// Internals of attributes objects shared by their source files.
#pragma once

#include "toolkit/names/attrs.h"

// The list form, built from the DER when needed (set: the SEQUENCE OF form).
// With create set an empty object gets an empty list; else it is 258.
int GetAttributeList(ATTRIBUTES_LIST_BODY **listBody, MemoryObject *list, AttributesObject obj,
                     int create, int set, ERROR_CTX *ctx);
// Type entry by OID (equal length and bytes); 260 when absent.
int GetAttributeTypeStruct(ATTRIBUTE_TYPE_ENTRY **type, unsigned int *index,
                           const ATTRIBUTES_LIST_BODY *list, const unsigned char *oid,
                           unsigned int oidLen);
int GetAttributeValueEntry(ATTRIBUTE_VALUE_ENTRY **entry, AttributesObject obj,
                           const unsigned char *oid, unsigned int oidLen, unsigned int index,
                           int set, ERROR_CTX *ctx);
// Appends to the list; copy 0 stores the pointer (into the list's own DER).
int AppendAttributeType(unsigned int *index, MemoryObject list, const unsigned char *oid,
                        unsigned int oidLen, int copy);
int AppendAttributeValueDER(MemoryObject list, unsigned int typeIndex,
                            const unsigned char *value, unsigned int len, int copy);
// Encodes the list and adopts the result as the object's DER.
int AttributeListToDER(AttributesObject obj, ERROR_CTX *ctx);
