// Reading attribute values of any length off a token object, shared by the
// key files of this folder.
#pragma once

#include <vector>

#include "hsm/hwsign/lunahw.h"

typedef std::vector<unsigned char> AttributeValue;

// The values of the object's attributes, in two passes (lengths, then
// values). An attribute the token withholds, or one longer than the layer
// takes (64 KiB), gives TK_KIT_BAD_KEY; token codes pass up.
CK_RV ReadAttributeValues(std::vector<AttributeValue> *values, CK_OBJECT_HANDLE object,
                          const CK_ATTRIBUTE_TYPE *types, size_t count, unsigned char *device);
// One attribute of a CK_ULONG value (CKA_KEY_TYPE, CKA_CLASS).
CK_RV ReadULongAttribute(CK_ULONG *value, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                         unsigned char *device);
