// What the typed extension codecs share: the caller's check callback and the
// steps of the set and get pattern (store the encoded value with its OID and
// critical flag; read the stored value back).
#pragma once

#include "common/ttypes.h"
#include "toolkit/core/extlist.h"

// The caller's check: 0 accepts; any other answer ends the operation with it.
typedef struct EXTENSION_CHECK {
  int (*check)(void *value, void *userData);
  void *userData;
} EXTENSION_CHECK;

// Runs the check when one is given; 0 otherwise.
int RunExtensionCheck(const EXTENSION_CHECK *check, void *value);
// Stores {OID, value, critical} in the extension object and frees *der (also
// on failure).
int StoreExtensionValue(ExtensionObject ext, ITEM *der, const unsigned char *oid,
                        unsigned int oidLen, UINT4 critical);
// The stored value (pointing into the object) and its critical flag (either
// output may be null); an empty value is 266.
int ReadExtensionValue(ITEM *value, UINT4 *critical, ExtensionObject ext);
// As ReadExtensionValue, also refusing an extension of another OID with
// wrongOid.
int ReadExtensionValueOfType(ITEM *value, UINT4 *critical, ExtensionObject ext,
                             const unsigned char *oid, unsigned int oidLen, int wrongOid);
void FreeItemData(ITEM *item);

#ifdef __cplusplus
#include <vector>
// The elements of a constructed element's contents, in order (pointing into
// it); 266 when they do not fill it exactly.
int SplitElements(std::vector<ITEM> *out, const ITEM &contents);
// The parts concatenated as the contents of one element under tag.
int ConcatElements(ITEM *out, const std::vector<ITEM> &parts, unsigned int tag);
// DER SET OF order (X.690 11.6).
void SortDerSet(std::vector<ITEM> *members);
#endif
