// Extensions of a certificate found by OID.
#include "common/tmem.h"
#include "toolkit/x509/fields.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/stdext.h"


int GetExtensionByType(ExtensionObject *ext, CertObject cert, const ITEM *oid) {
  if (!ext || !oid) return TK_NULL_ARGUMENT;
  *ext = nullptr;
  // The fields' extensions list already refuses a repeated OID (417).
  int duplicate = 0;
  // Repeated extensions are looked for across the whole certificate, so a repeat makes the lookup
  // fail even when the OID asked for occurs once.
  int rc = HasDuplicateExtensions(&duplicate, cert, nullptr);
  // The duplicate can be reported through the return code or through the flag; both become
  // TK_NOT_CERT_OBJECT.
  if (rc == TK_DUPLICATE_EXTENSION || (!rc && duplicate)) return TK_NOT_CERT_OBJECT;
  if (rc) return rc;
  CERT_FIELDS fields;
  if (int rc = GetCertFields(&fields, cert, nullptr)) return rc;
  // A certificate without an extensions list gives the "not found" answer, not an error about the
  // certificate.
  if (!fields.extensions) return TK_NOT_FOUND;
  return GetExtensionByTypeFromExtensionsList(ext, fields.extensions, oid);
}

namespace {

// Shared lookup behind the two key identifier getters. Unlike GetExtensionByType it makes no
// separate duplicate check and passes the caller's error context on.
int FindCertExtension(ExtensionObject *ext, CertObject cert, const unsigned char *oid,
                      unsigned int oidLen, ERROR_CTX *errorCtx) {
  CERT_FIELDS fields;
  if (int rc = GetCertFields(&fields, cert, errorCtx)) return rc;
  // X.509 encodes version 3 as 2, and extensions exist only from that version on, so lower values
  // are answered as not found.
  if (fields.version < 2 || !fields.extensions) return TK_NOT_FOUND;
  ITEM o = {const_cast<unsigned char *>(oid), oidLen};
  return GetExtensionByTypeFromExtensionsList(ext, fields.extensions, &o);
}

}  // namespace

int GetSKIFromCert(CertObject cert, ITEM *keyId, ERROR_CTX *errorCtx) {
  if (!keyId) return TK_NULL_ARGUMENT;
  *keyId = ITEM{};
  ExtensionObject ext = nullptr;
  if (int rc = FindCertExtension(&ext, cert, SUBJECT_KEY_ID_OID, sizeof SUBJECT_KEY_ID_OID,
                                 errorCtx))
    return rc;
  // The typed getter's critical flag is read into a local and dropped; callers of this shortcut do
  // not learn it.
  UINT4 critical = 0;
  return GetSubjectKeyIDExtension(keyId, &critical, ext, nullptr);
}

int GetAKIFromCert(CertObject cert, AUTHORITY_KEY_ID *aki, ERROR_CTX *errorCtx) {
  if (!aki) return TK_NULL_ARGUMENT;
  // Zeroed before the lookup, so the caller sees an empty structure when the certificate lacks the
  // extension.
  T_memset(reinterpret_cast<POINTER>(aki), 0, sizeof *aki);
  ExtensionObject ext = nullptr;
  if (int rc = FindCertExtension(&ext, cert, AUTHORITY_ID_OID, sizeof AUTHORITY_ID_OID, errorCtx))
    return rc;
  UINT4 critical = 0;
  return GetAuthorityIDExtension(aki, &critical, ext, nullptr);
}
