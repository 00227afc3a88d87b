// The one certificate of a subject for a use.
#include "toolkit/messages/certpick.h"

#include "toolkit/messages/aclist.h"

int PruneNonValidCerts(CertListObject list, YouSetObject set, DbaseContext *ctx) {
  unsigned int count = 0;
  if (int rc = GetCertListCount(&count, list)) return rc;
  // From the end, so that a deletion moves no certificate still to be seen.
  for (unsigned int i = count; i-- > 0;) {
    CertObject cert = nullptr;
    UINT4 flags = 0;
    if (int rc = GetCertListCert(&cert, &flags, list, i)) return rc;
    CERT_CHAIN_STATUS status = {};
    if (int rc = CertAndChainStatus(&status, cert, flags, set, ctx, 1, nullptr, nullptr))
      return rc;
    if (status.chainStatus == CERT_STATUS_GOOD) continue;
    if (int rc = DeleteCertListCert(list, i)) return rc;
  }
  return 0;
}

int GetSpecifiedCert(CertObject cert, NameObject subject, int kind, YouSetObject set,
                     DbaseContext *ctx) {
  if (!cert || !subject || !ctx) return TK_NULL_ARGUMENT;
  if (kind != CERT_KIND_ENCRYPTION && kind != CERT_KIND_CERT_SIGNING) return TK_UNKNOWN_CERT_KIND;
  CertListOwner list;
  if (int rc = CreateCertListObject(&list.h)) return rc;
  ITEM name{};
  if (int rc = GetNameDER(&name.data, &name.len, subject, nullptr)) return rc;
  int rc = SelectCertsEtcBySubject(list.h, &name, ctx, nullptr);
  if (rc && rc != TK_NOT_FOUND) return rc;
  if ((rc = PruneNonSpecifiedCerts(list.h, kind))) return rc;
  if ((rc = PruneNonValidCerts(list.h, set, ctx))) return rc;
  unsigned int count = 0;
  if ((rc = GetCertListCount(&count, list.h))) return rc;
  if (!count) return TK_NOT_FOUND;
  if (count > 1) return TK_SEVERAL_CERTS;
  CertObject chosen = nullptr;
  ITEM der{};
  if ((rc = GetCertListCert(&chosen, nullptr, list.h, 0))) return rc;
  if ((rc = GetCertDER(&der, chosen, nullptr))) return rc;
  return SetCertBER(cert, &der, nullptr);
}

int GetCertSigningCert(CertObject cert, NameObject subject, YouSetObject set, DbaseContext *ctx) {
  return GetSpecifiedCert(cert, subject, CERT_KIND_CERT_SIGNING, set, ctx);
}

int GetEncryptionCert(CertObject cert, NameObject subject, YouSetObject set, DbaseContext *ctx) {
  return GetSpecifiedCert(cert, subject, CERT_KIND_ENCRYPTION, set, ctx);
}
