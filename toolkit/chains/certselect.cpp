// Certificate selection by usage.
#include "toolkit/chains/certselect.h"

#include "toolkit/chains/extcheckutil.h"

namespace {

// The critical basicConstraints and keyUsage both checks require.
int ReadRequired(BASIC_CONSTRAINTS *bc, KEY_USAGE_FLAGS *usage, ExtensionsListObject extensions) {
  UINT4 critical = 0;
  int rc = ListBasicConstraints(bc, &critical, extensions);
  // Absent and present-but-not-critical give the same code, which PruneNonSpecifiedCerts reads as
  // "does not qualify"; other errors pass through unchanged. With both extensions missing, this
  // test answers first.
  if (rc == TK_NOT_FOUND || (!rc && !critical)) return TK_NOT_BASIC_CONSTRAINTS;
  if (rc) return rc;
  rc = ListKeyUsage(usage, &critical, extensions);
  if (rc == TK_NOT_FOUND || (!rc && !critical)) return TK_BAD_KEY_USAGE;
  return rc;
}

}  // namespace

// The flag is cleared before anything is read, so a failing return leaves it 0, never stale.
int CheckEncryptionBit(int *flag, ExtensionsListObject extensions) {
  if (!flag) return TK_NULL_ARGUMENT;
  *flag = 0;
  BASIC_CONSTRAINTS bc;
  KEY_USAGE_FLAGS u;
  if (int rc = ReadRequired(&bc, &u, extensions)) return rc;
  *flag = u.keyEncipherment && u.dataEncipherment && !u.digitalSignature && !u.nonRepudiation &&
          !u.keyAgreement && !u.keyCertSign && !u.cRLSign && !u.encipherOnly &&
          !u.decipherOnly && !bc.cA;
  return 0;
}

// cRLSign, encipherOnly and decipherOnly are not tested here: a CA with keyCertSign and cRLSign
// qualifies, one with keyCertSign and digitalSignature does not.
int CheckCertSigningBit(int *flag, ExtensionsListObject extensions) {
  if (!flag) return TK_NULL_ARGUMENT;
  *flag = 0;
  BASIC_CONSTRAINTS bc;
  KEY_USAGE_FLAGS u;
  if (int rc = ReadRequired(&bc, &u, extensions)) return rc;
  *flag = u.keyCertSign && !u.digitalSignature && !u.nonRepudiation && !u.keyEncipherment &&
          !u.dataEncipherment && !u.keyAgreement && bc.cA;
  return 0;
}

int PruneNonSpecifiedCerts(CertListObject list, int kind) {
  // The check is chosen before the list is touched, so an unknown kind deletes nothing.
  int (*check)(int *, ExtensionsListObject) = nullptr;
  if (kind == CERT_KIND_ENCRYPTION) check = CheckEncryptionBit;
  else if (kind == CERT_KIND_CERT_SIGNING) check = CheckCertSigningBit;
  else return TK_UNKNOWN_CERT_KIND;
  return KeepCertListCerts(list, [&](CertObject cert, UINT4, bool *kept) {
    CERT_INFO *info = nullptr;
    if (int rc = GetCertInfo(&info, cert, nullptr)) return rc;
    int qualifies = 0;
    // X.509 encodes versions from zero, so 2 means version 3; other versions keep qualifies at 0
    // and are dropped without reading extensions.
    if (info->version == 2) {
      ExtensionsOwner exts;
      if (int rc = ExtensionsOf(&exts, *info)) return rc;
      int rc = check(&qualifies, exts.h);
      // These two codes fall through with qualifies still 0, dropping the certificate while the
      // pass goes on.
      if (rc && rc != TK_NOT_BASIC_CONSTRAINTS && rc != TK_BAD_KEY_USAGE) return rc;
    }
    *kept = qualifies != 0;
    return 0;
  });
}
