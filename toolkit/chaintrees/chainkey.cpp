// What a chain node knows of its certificate: the keys that link it into
// trees and caches, its key usage, and its certificate type and level.
#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/extensions/setext.h"
#include "toolkit/chaintrees/chainkey.h"

namespace {

// Derives from a certificate or CRL the text keys by which trees find issuers and CRL signers, and
// the type and level that place a node. A certificate whose authorityKeyIdentifier names its
// issuer by directoryName and serial is linked by issuer-and-serial keys; otherwise both of its
// keys come from names alone. Type flags come from the SET extension where there is one, else from
// self-issue and basicConstraints, and MakeBitsCertType and CertTypeLevel condense them. Parsed
// extensions are released only after the key that reads them has been hashed.
ITEM OidItem(const unsigned char *oid, unsigned int len) {
  return ITEM{const_cast<unsigned char *>(oid), len};
}

// The first directoryName of an authorityKeyIdentifier's issuer and its
// serial; false when it names none.
bool AuthorityNameAndSerial(ITEM *name, ITEM *serial, const AUTHORITY_KEY_ID &aki) {
  // A key needs both parts, so without a serial the issuer names are not even looked at.
  if (!aki.authorityCertSerialNumber.len) return false;
  for (unsigned int i = 0; i < aki.issuerCount; i++) {
    const GENERAL_NAME &g = aki.authorityCertIssuer[i];
    if (g.choice != GN_DIRECTORY_NAME || !g.directoryName) continue;
    if (GetNameDER(&name->data, &name->len, g.directoryName, nullptr)) return false;
    *serial = aki.authorityCertSerialNumber;
    return true;
  }
  return false;
}

// The certificate-type extension under any of the SET OIDs.
int FindCertType(CERTIFICATE_TYPE_FLAGS *flags, CertObject cert) {
  const ITEM oids[] = {OidItem(V10_CERTIFICATE_TYPE_OID, sizeof V10_CERTIFICATE_TYPE_OID),
                       OidItem(V2_CERTIFICATE_TYPE_OID, sizeof V2_CERTIFICATE_TYPE_OID),
                       OidItem(CERTIFICATE_TYPE_OID, sizeof CERTIFICATE_TYPE_OID)};
  for (const ITEM &oid : oids) {
    ExtensionObject ext = nullptr;
    int rc = GetExtensionByType(&ext, cert, &oid);
    // Only an absent extension moves on to the next OID; the first one present decides, even when
    // reading it fails.
    if (rc == TK_NOT_FOUND) continue;
    if (rc) return rc;
    UINT4 critical = 0;
    return GetCertificateTypeExtension(flags, &critical, ext, nullptr);
  }
  return TK_NOT_FOUND;
}

}  // namespace

// Hashes name and serial in the same order as an identity key, so the result equals the identity
// key of the issuer that is named.
int VMakeCertKeyFromKeyId(char key[CHAIN_KEY_LEN], const AUTHORITY_KEY_ID *aki) {
  ITEM name{}, serial{};
  if (!aki || !AuthorityNameAndSerial(&name, &serial, *aki)) return TK_NOT_FOUND;
  return VMakeCertKey(key, &name, &serial, nullptr);
}

int MakeCertNodeKeys(const char identity[CHAIN_KEY_LEN], char own[CHAIN_KEY_LEN],
                     char issuer[CHAIN_KEY_LEN], UINT4 *flags, CertObject cert) {
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, nullptr)) return rc;
  AUTHORITY_KEY_ID aki{};
  int rc = GetAKIFromCert(cert, &aki, nullptr);
  if (rc && rc != TK_NOT_FOUND) return rc;
  // A nonzero rc can only be TK_NOT_FOUND here, so a missing extension and one without name and
  // serial both take the path by names.
  rc = rc ? TK_NOT_FOUND : VMakeCertKeyFromKeyId(issuer, &aki);
  FreeAuthorityKeyID(&aki);
  if (rc == TK_NOT_FOUND) {
    // Linked by names: the issuer's subject is this certificate's issuer.
    *flags |= NODE_KEYS_FROM_NAMES;
    // Each name is hashed alone, so a child's issuer key equals its issuer's own key when that one
    // is keyed by names too. A self-issued certificate gets two equal keys.
    if ((rc = VMakeCertKey(issuer, &info->issuer, nullptr, nullptr))) return rc;
    return VMakeCertKey(own, &info->subject, nullptr, nullptr);
  }
  if (rc) return rc;
  T_memcpy(reinterpret_cast<POINTER>(own), reinterpret_cast<CPOINTER>(identity), CHAIN_KEY_LEN);
  return 0;
}

// Without extensions the key is the hash of the issuer's name alone, which is also the own key of
// a signer keyed by names.
int VMakeCRLKey(char key[CHAIN_KEY_LEN], CRLObject crl) {
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, nullptr)) return rc;
  if (!info->crlExtensions.len) return VMakeCertKey(key, &info->issuer, nullptr, nullptr);
  ExtensionsListObject list = nullptr;
  if (int rc = CreateExtensionsListFromBER(&list, &info->crlExtensions)) return rc;
  const ITEM idpOid =
      OidItem(ISSUING_DISTRIBUTION_POINT_OID, sizeof ISSUING_DISTRIBUTION_POINT_OID);
  const ITEM akiOid = OidItem(AUTHORITY_ID_OID, sizeof AUTHORITY_ID_OID);
  ExtensionObject idp = nullptr, akiExt = nullptr;
  ITEM idpDER{};
  int rc = FindExtensionObjectByOID(&idp, nullptr, &idpOid, list);
  if (!rc) rc = GetExtensionDER(&idpDER, idp);
  // The distribution point is optional; without it idpDER stays empty.
  if (rc == TK_NOT_FOUND) rc = 0;
  AUTHORITY_KEY_ID aki{};
  ITEM name{}, serial{};
  bool byAuthority = false;
  if (!rc && !FindExtensionObjectByOID(&akiExt, nullptr, &akiOid, list)) {
    UINT4 critical = 0;
    rc = GetAuthorityIDExtension(&aki, &critical, akiExt, nullptr);
    if (!rc) byAuthority = AuthorityNameAndSerial(&name, &serial, aki);
  }
  if (!rc) {
    // The distribution point goes into the hash on both paths, so CRLs of one issuer for different
    // points get different keys.
    rc = byAuthority ? VMakeCertKey(key, &name, &serial, &idpDER)
                     : VMakeCertKey(key, &info->issuer, &idpDER, nullptr);
  }
  // serial borrows its bytes from aki, and idp was found in list, so both must outlive the hashing
  // above.
  FreeAuthorityKeyID(&aki);
  DestroyExtensionsListObject(&list);
  return rc;
}

// Each group of three flags has its own byte: a type with mer and pca set gives 0x2 | 0x400 =
// 0x402.
UINT4 MakeBitsCertType(const CERTIFICATE_TYPE_FLAGS &t) {
  UINT4 bits = 0;
  if (t.card) bits |= 0x1;
  if (t.mer) bits |= 0x2;
  if (t.pgwy) bits |= 0x4;
  if (t.cca) bits |= 0x100;
  if (t.mca) bits |= 0x200;
  if (t.pca) bits |= 0x400;
  if (t.rca) bits |= 0x10000;
  if (t.bca) bits |= 0x20000;
  if (t.gca) bits |= 0x40000;
  return bits;
}

// The highest flag wins: with rca and cca both set the level is 4, not 1.
UINT4 CertTypeLevel(const CERTIFICATE_TYPE_FLAGS &t) {
  if (t.rca) return 4;
  if (t.bca) return 3;
  if (t.gca) return 2;
  if (t.cca || t.mca || t.pca) return 1;
  return 0;
}

int MakeCertNodeType(CERTIFICATE_TYPE_FLAGS *type, KEY_USAGE_FLAGS *usage, UINT4 *flags,
                     CertObject cert) {
  *type = CERTIFICATE_TYPE_FLAGS{};
  *usage = KEY_USAGE_FLAGS{};
  const ITEM kuOid = OidItem(KEY_USAGE_OID, sizeof KEY_USAGE_OID);
  ExtensionObject ext = nullptr;
  UINT4 critical = 0;
  int rc = GetExtensionByType(&ext, cert, &kuOid);
  if (!rc) rc = GetKeyUsageExtension(usage, &critical, ext, nullptr);
  // A certificate without the key usage extension is accepted and keeps all usage flags zero.
  if (rc && rc != TK_NOT_FOUND) return rc;
  rc = FindCertType(type, cert);
  if (!rc) {
    *flags |= NODE_SET_TYPE;
    return 0;
  }
  if (rc != TK_NOT_FOUND) return rc;
  // Without the SET extension: a self-issued certificate is a root, and a
  // CA by basicConstraints a certificate CA.
  CERT_INFO *info = nullptr;
  if ((rc = GetCertInfo(&info, cert, nullptr))) return rc;
  if (T_ItemEqual(&info->subject, &info->issuer)) type->rca = 1;
  const ITEM bcOid = OidItem(BASIC_CONSTRAINT_OID, sizeof BASIC_CONSTRAINT_OID);
  BASIC_CONSTRAINTS bc{};
  rc = GetExtensionByType(&ext, cert, &bcOid);
  if (!rc) rc = GetBasicConstraintExtension(&bc, &critical, ext, nullptr);
  // No basicConstraints is no error: the type keeps rca if it was set above, and otherwise stays
  // empty, which is level 0.
  if (rc == TK_NOT_FOUND) return 0;
  if (rc) return rc;
  if (bc.cA) type->cca = 1;
  return 0;
}
