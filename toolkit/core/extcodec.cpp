// Shared steps of the typed extension codecs.
#include "toolkit/core/extcodec.h"

#include "common/tmem.h"

// These helpers carry an extension value between a codec and an extension object. A setter runs
// the caller's check and then hands its encoding to the store step, which uses it up. A getter
// reads the stored value, which stays owned by the object, and checks it after decoding.
int RunExtensionCheck(const EXTENSION_CHECK *check, void *value) {
  if (!check || !check->check) return 0;
  return check->check(value, check->userData);
}

int StoreExtensionValue(ExtensionObject ext, ITEM *der, const unsigned char *oid,
                        unsigned int oidLen, UINT4 critical) {
  ITEM oidItem = {const_cast<unsigned char *>(oid), oidLen};
  int rc = SetExtensionParts(ext, der, &oidItem, critical);
  FreeItemData(der);
  return rc;
}

int ReadExtensionValue(ITEM *value, UINT4 *critical, ExtensionObject ext) {
  ITEM v{};
  UINT4 c = 0;
  if (int rc = GetExtensionParts(&v, nullptr, &c, ext)) return rc;
  if (!v.data || !v.len) return TK_BAD_ENCODING;
  if (value) *value = v;
  if (critical) *critical = c;
  return 0;
}

int ReadExtensionValueOfType(ITEM *value, UINT4 *critical, ExtensionObject ext,
                             const unsigned char *oid, unsigned int oidLen, int wrongOid) {
  ITEM o{};
  if (int rc = GetExtensionParts(nullptr, &o, nullptr, ext)) return rc;
  // The lengths are compared first, so the byte comparison never runs past the end of a shorter
  // stored OID.
  if (o.len != oidLen || T_memcmp(o.data, oid, oidLen)) return wrongOid;
  return ReadExtensionValue(value, critical, ext);
}

void FreeItemData(ITEM *item) {
  if (!item) return;
  T_free(item->data);
  item->data = nullptr;
  item->len = 0;
}
