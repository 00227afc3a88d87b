// Lists of attributes objects: object lists with a flags word per entry,
// the same calls as certificate lists.
#pragma once

#include "toolkit/names/attrs.h"
#include "toolkit/objects/objlist.h"

typedef ObjectListObject AttributesListObject;

int CreateAttributesListObject(AttributesListObject *handle);
int GetAttributesListCount(unsigned int *count, AttributesListObject list);
// The attributes object stays owned by the list; flags may be null.
int GetAttributesListAttributes(AttributesObject *attributes, UINT4 *flags,
                                AttributesListObject list, unsigned int index);
int AddAttributesListAttributesBER(unsigned int *index, AttributesListObject list,
                                   const ITEM *ber, UINT4 flags, ERROR_CTX *errorCtx);
int DeleteAttributesListAttributes(AttributesListObject list, unsigned int index);
int DestroyAttributesListObject(AttributesListObject *handle);
