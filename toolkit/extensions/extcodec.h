// What the typed extension codecs share: the caller's check callback and the
// steps of the set and get pattern (store the encoded value with its OID and
// critical flag; read the stored value back).
#pragma once

#include "common/tmem.h"
#include "common/ttypes.h"
#include "toolkit/x509/extlist.h"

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
// The tail of every typed setter: runs the check on value, then stores der
// under the OID; der is freed on every path.
int CheckAndStoreExtension(ExtensionObject ext, ITEM *der, const EXTENSION_CHECK *check,
                           void *value, const unsigned char *oid, unsigned int oidLen,
                           UINT4 critical);
// 1 when the item holds no bytes.
inline int EmptyItem(const ITEM &i) { return !i.data || !i.len; }

#ifdef __cplusplus
#include <vector>
// The elements of a constructed element's contents, in order (pointing into
// it); 266 when they do not fill it exactly.
int SplitElements(std::vector<ITEM> *out, const ITEM &contents);
// The parts concatenated as the contents of one element under tag.
int ConcatElements(ITEM *out, const std::vector<ITEM> &parts, unsigned int tag);
// DER SET OF order (X.690 11.6).
void SortDerSet(std::vector<ITEM> *members);
// The members of a SEQUENCE, or of a constructed element under another tag
// (pointing into der); 266 when der is not one such element.
int SplitMembers(std::vector<ITEM> *members, const ITEM &der, unsigned int tag);
// Each member encoded by encodeOne(out, index), then concatenated as the
// contents of one element under tag; the parts are freed on every path.
template <typename F>
int EncodeMembers(ITEM *der, unsigned int count, unsigned int tag, F encodeOne) {
  std::vector<ITEM> parts(count);
  int rc = 0;
  for (unsigned int i = 0; i < count && !rc; i++) rc = encodeOne(&parts[i], i);
  if (!rc) rc = ConcatElements(der, parts, tag);
  for (ITEM &p : parts) FreeItemData(&p);
  return rc;
}
#endif
