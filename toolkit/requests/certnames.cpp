// The first common name, organization or organizational unit of a name, as
// its bytes stand.
#include <string.h>

#include "common/tmem.h"
#include "toolkit/requests/certdisplay.h"
#include "toolkit/x509/fields.h"

namespace {

// The first AVA of the type: its value bytes and a NUL in a new text; null
// and 0 when the name has none.
int FirstValueAlloc(char **text, NameObject name, const unsigned char *oid, unsigned int oidLen) {
  if (!text) return TK_NULL_ARGUMENT;
  *text = nullptr;
  int tag = 0;
  void *value = nullptr;
  unsigned int len = 0;
  int rc = GetNameAVAByType(&tag, &value, &len, nullptr, nullptr, oid, oidLen, name, nullptr);
  if (rc == TK_NOT_FOUND) return 0;
  if (rc) return rc;
  if (len > 0xFFFFFFFEu) return TK_BAD_ARGUMENT;
  auto *copy = reinterpret_cast<char *>(T_malloc(len + 1));
  if (!copy) return TK_NO_MEMORY;
  if (len) memcpy(copy, value, len);
  copy[len] = '\0';
  *text = copy;
  return 0;
}

// The same for a certificate's subject or issuer.
int CertValueAlloc(char **text, CertObject cert, bool issuer, const unsigned char *oid,
                   unsigned int oidLen) {
  if (!text) return TK_NULL_ARGUMENT;
  *text = nullptr;
  CERT_FIELDS fields{};
  if (int rc = GetCertFields(&fields, cert, nullptr)) return rc;
  return FirstValueAlloc(text, issuer ? fields.issuer : fields.subject, oid, oidLen);
}

}  // namespace

int GetCommonNameAllocInternal(char **text, NameObject name) {
  return FirstValueAlloc(text, name, AT_COMMON_NAME, sizeof AT_COMMON_NAME);
}
int GetOrganizationAllocInternal(char **text, NameObject name) {
  return FirstValueAlloc(text, name, AT_ORGANIZATION, sizeof AT_ORGANIZATION);
}
int GetOrgUnitAllocInternal(char **text, NameObject name) {
  return FirstValueAlloc(text, name, AT_ORG_UNIT, sizeof AT_ORG_UNIT);
}

int GetCommonNameAlloc(char **text, CertObject cert) {
  return CertValueAlloc(text, cert, false, AT_COMMON_NAME, sizeof AT_COMMON_NAME);
}
int GetOrganizationAlloc(char **text, CertObject cert) {
  return CertValueAlloc(text, cert, false, AT_ORGANIZATION, sizeof AT_ORGANIZATION);
}
int GetOrgUnitAlloc(char **text, CertObject cert) {
  return CertValueAlloc(text, cert, false, AT_ORG_UNIT, sizeof AT_ORG_UNIT);
}
int GetIssuerCommonNameAlloc(char **text, CertObject cert) {
  return CertValueAlloc(text, cert, true, AT_COMMON_NAME, sizeof AT_COMMON_NAME);
}
int GetIssuerOrganizationAlloc(char **text, CertObject cert) {
  return CertValueAlloc(text, cert, true, AT_ORGANIZATION, sizeof AT_ORGANIZATION);
}
int GetIssuerOrgUnitAlloc(char **text, CertObject cert) {
  return CertValueAlloc(text, cert, true, AT_ORG_UNIT, sizeof AT_ORG_UNIT);
}
