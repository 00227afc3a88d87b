// One extension of a certificate or an extensions list, found and decoded.
#include "toolkit/chains/extcheckutil.h"

#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/extcheck.h"

namespace {

// Finds one extension by its OID and decodes it into the caller's record. The List functions go
// through FromList, which searches an extensions list, and the Cert functions through FromCert,
// which asks the certificate object; each wrapper pairs an OID with the decoder for it. Both
// templates clear the record first and then pass on the code of the lookup or of the decoder
// unchanged, so a caller can tell an absent extension from one that does not decode. WithinPeriod
// then tests a period read this way.
ITEM Oid(const unsigned char *oid, unsigned int len) {
  // ITEM holds a pointer to mutable bytes, hence the cast; the item only borrows the constant OID
  // and must not be freed or written through.
  return ITEM{const_cast<unsigned char *>(oid), len};
}

// Finds the extension of the OID in a list, or in a certificate (which
// refuses repeated extensions), and decodes it.
template <typename Record, typename Decode>
int FromList(Record *out, UINT4 *critical, ExtensionsListObject list, const unsigned char *oid,
             unsigned int oidLen, Decode decode) {
  *out = Record{};
  // When the lookup fails the record stays zeroed, but critical keeps whatever the caller put
  // there, since only the decoder is given it.
  ExtensionObject ext = nullptr;
  if (int rc = FindInList(&ext, list, oid, oidLen)) return rc;
  return decode(out, critical, ext, nullptr);
}

template <typename Record, typename Decode>
int FromCert(Record *out, UINT4 *critical, CertObject cert, const unsigned char *oid,
             unsigned int oidLen, Decode decode) {
  *out = Record{};
  ExtensionObject ext = nullptr;
  const ITEM wanted = Oid(oid, oidLen);
  if (int rc = GetExtensionByType(&ext, cert, &wanted)) return rc;
  return decode(out, critical, ext, nullptr);
}

}  // namespace

int ExtensionsOf(ExtensionsOwner *out, const CERT_INFO &info) {
  return CreateExtensionsListFromBERExplicit3(&out->list, &info.extensions);
}

int FindInList(ExtensionObject *ext, ExtensionsListObject list, const unsigned char *oid,
               unsigned int oidLen) {
  // A null list reads as a list without the extension, so callers need no test of their own.
  if (!list) return TK_NOT_FOUND;
  const ITEM wanted = Oid(oid, oidLen);
  return FindExtensionObjectByOID(ext, nullptr, &wanted, list);
}

int ListBasicConstraints(BASIC_CONSTRAINTS *bc, UINT4 *critical, ExtensionsListObject list) {
  return FromList(bc, critical, list, BASIC_CONSTRAINT_OID, sizeof BASIC_CONSTRAINT_OID,
                  GetBasicConstraintExtension);
}
int ListKeyUsage(KEY_USAGE_FLAGS *usage, UINT4 *critical, ExtensionsListObject list) {
  return FromList(usage, critical, list, KEY_USAGE_OID, sizeof KEY_USAGE_OID,
                  GetKeyUsageExtension);
}
int ListPrivateKeyUsagePeriod(PRIVATE_KEY_USAGE_PERIOD *period, UINT4 *critical,
                              ExtensionsListObject list) {
  return FromList(period, critical, list, PRIVATE_KEY_USAGE_PERIOD_OID,
                  sizeof PRIVATE_KEY_USAGE_PERIOD_OID, GetPrivateKeyUsagePeriodExtension);
}
int ListCertificateType(CERTIFICATE_TYPE_FLAGS *type, UINT4 *critical,
                        ExtensionsListObject list) {
  return FromList(type, critical, list, V10_CERTIFICATE_TYPE_OID, sizeof V10_CERTIFICATE_TYPE_OID,
                  GetCertificateTypeExtension);
}

int CertBasicConstraints(BASIC_CONSTRAINTS *bc, UINT4 *critical, CertObject cert) {
  return FromCert(bc, critical, cert, BASIC_CONSTRAINT_OID, sizeof BASIC_CONSTRAINT_OID,
                  GetBasicConstraintExtension);
}
int CertKeyUsage(KEY_USAGE_FLAGS *usage, UINT4 *critical, CertObject cert) {
  return FromCert(usage, critical, cert, KEY_USAGE_OID, sizeof KEY_USAGE_OID,
                  GetKeyUsageExtension);
}
int CertPrivateKeyUsagePeriod(PRIVATE_KEY_USAGE_PERIOD *period, UINT4 *critical,
                              CertObject cert) {
  return FromCert(period, critical, cert, PRIVATE_KEY_USAGE_PERIOD_OID,
                  sizeof PRIVATE_KEY_USAGE_PERIOD_OID, GetPrivateKeyUsagePeriodExtension);
}
int CertCertificateType(CERTIFICATE_TYPE_FLAGS *type, UINT4 *critical, CertObject cert) {
  return FromCert(type, critical, cert, V10_CERTIFICATE_TYPE_OID, sizeof V10_CERTIFICATE_TYPE_OID,
                  GetCertificateTypeExtension);
}

bool WithinPeriod(UINT4 seconds, const PRIVATE_KEY_USAGE_PERIOD &p) {
  // A period open at either end holds no second at all.
  if (IsEmptyGTime(&p.notBefore) || IsEmptyGTime(&p.notAfter)) return false;
  // Both ends are inclusive. A GTIME with a fraction compares as later than its own second:
  // against 12:00:00.5 the second 12:00:00 gives -1, so it is too early for that notBefore but
  // still inside that notAfter.
  return CompareUTCToGeneralizedTime(seconds, &p.notBefore) >= 0 &&
         CompareUTCToGeneralizedTime(seconds, &p.notAfter) <= 0;
}
