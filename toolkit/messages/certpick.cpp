// The one certificate of a subject for a use.
#include "toolkit/messages/certpick.h"

#include "toolkit/messages/aclist.h"

// Narrows a subject's stored certificates down to one and loads it into the caller's object.
// Certificates selected by name are pruned by kind, then by SET chain status, and the choice
// stands only if exactly one is left.
int PruneNonValidCerts(CertListObject list, YouSetObject set, DbaseContext *ctx) {
  return KeepCertListCerts(list, [&](CertObject cert, UINT4 flags, bool *kept) {
    CERT_CHAIN_STATUS status = {};
    // The certificate's own status is not judged, but a failure to read it still ends the pass
    // through rc.
    int rc = CertAndChainStatus(&status, cert, flags, set, ctx, 1, nullptr, nullptr);
    *kept = status.chainStatus == CERT_STATUS_GOOD;
    return rc;
  });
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
  // Finding nothing is not an error yet; an empty list passes both prunings and is answered by the
  // count below.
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
  // The only write to cert, so each earlier return leaves it as it was.
  return SetCertBER(cert, &der, nullptr);
}

int GetCertSigningCert(CertObject cert, NameObject subject, YouSetObject set, DbaseContext *ctx) {
  return GetSpecifiedCert(cert, subject, CERT_KIND_CERT_SIGNING, set, ctx);
}

int GetEncryptionCert(CertObject cert, NameObject subject, YouSetObject set, DbaseContext *ctx) {
  return GetSpecifiedCert(cert, subject, CERT_KIND_ENCRYPTION, set, ctx);
}
