// The PKCS #9 extensionRequest attribute of certificate requests, read into
// and written from an extensions list.
#include "toolkit/names/attrs.h"
#include "toolkit/x509/extlist.h"

// Moves one encoded Extensions SEQUENCE between an attributes object and an extensions list:
// reading fetches the value at index 0 and has the list decode it, writing has the list encode
// itself and stores those bytes as the sole value.
int GetExtensionRequestAttribute(ExtensionsListObject list, MemoryObject attributes,
                                 ERROR_CTX *errorCtx) {
  if (!list) return TK_BAD_EXTENSIONS_LIST;
  if (!attributes) return TK_BAD_ATTRIBUTES;
  unsigned char *value = nullptr;
  unsigned int len = 0;
  int status = GetAttributeValueDER(&value, &len, attributes, AT_EXTENSION_REQUEST_ATTRIBUTE,
                                    sizeof(AT_EXTENSION_REQUEST_ATTRIBUTE), 0, errorCtx);
  if (status) return status;
  // Checked before the list is touched, because a zero length would otherwise load as an empty
  // list and report success.
  if (!value || len == 0) return TK_BAD_ATTRIBUTES;
  ITEM ber = {value, len};
  return SetExtensionsBER(list, &ber);
}

int SetExtensionRequestAttribute(MemoryObject attributes, ExtensionsListObject list,
                                 ERROR_CTX *errorCtx) {
  if (!list) return TK_BAD_EXTENSIONS_LIST;
  if (!attributes) return TK_BAD_ATTRIBUTES;
  ITEM der = {nullptr, 0};
  // Encoding comes before the delete, so a list that fails to encode or is empty leaves the
  // existing attribute in place. The DER belongs to the list, so nothing is freed here.
  int status = GetExtensionsDER(&der, list);
  if (status) return status;
  if (der.len == 0) return TK_BAD_STRING_CHARS;
  status = DeleteAttributeType(attributes, AT_EXTENSION_REQUEST_ATTRIBUTE,
                               sizeof(AT_EXTENSION_REQUEST_ATTRIBUTE), errorCtx);
  // A first-time set has nothing to delete, so not found counts as success.
  if (status && status != TK_NOT_FOUND) return status;
  return AddAttributeValueBER(attributes, AT_EXTENSION_REQUEST_ATTRIBUTE,
                              sizeof(AT_EXTENSION_REQUEST_ATTRIBUTE), der.data, der.len,
                              errorCtx);
}
