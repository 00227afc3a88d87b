// SET members of me and you sets: their chains by the SET builder, their
// keys by key usage.
#include "common/tmem.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/setchains/setmembers.h"
#include "toolkit/setchains/setwalk.h"
#include "toolkit/sets/memberadd.h"

// Adds members to me and you sets with chains built by SETChainByCert. The lookups by issuer and
// serial, and by subject and key usage, end in the matching ByCertObject function, which does the
// main work: it reads the key usage, derives the signer mode, and has the chain built and the keys
// set for a new member. A you member joins its set last, so a failed chain or key step leaves the
// set without it.
int SETAddMeByCertObject(unsigned int *index, MeSetObject set, CertObject cert,
                         const unsigned char *password, unsigned int passwordLen,
                         DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!cert) return TK_NULL_ARGUMENT;
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  if (int rc = CertKeyUsage(&usage, &critical, cert)) return rc;
  // Mode 1 is for a key that signs CRLs but not certificates: cRLSign alone gives 1, cRLSign
  // together with keyCertSign gives 0, and so does a certificate with neither.
  const UINT4 signerMode = usage.cRLSign && !usage.keyCertSign ? 1 : 0;
  // AddMe gets the two SET-specific steps as callables: the lambda builds the chain into the tree
  // it is given, and SETSetMeObjectFromCertChain sets up the member from that chain.
  return AddMe(
      index, set, {password, passwordLen, ctx, errorCtx, surrender},
      [&](CertChainTreeObject tree, CHAIN_INFO *ci) {
        return SETChainByCert({T_time(nullptr), ci, ctx, errorCtx, surrender}, tree, 0, cert, 0,
                              signerMode);
      },
      SETSetMeObjectFromCertChain);
}

int SETAddMeByIssuerSerial(unsigned int *index, MeSetObject set, NameObject issuer,
                           const unsigned char *serial, unsigned int serialLen,
                           const unsigned char *password, unsigned int passwordLen,
                           DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return AddMeByStoredIssuerSerial(set, issuer, serial, serialLen, ctx, errorCtx,
                                   [&](CertObject cert, UINT4) {
                                     return SETAddMeByCertObject(index, set, cert, password,
                                                                 passwordLen, ctx, errorCtx,
                                                                 surrender);
                                   });
}

int SETAddYouByCertObject(unsigned int *index, YouSetObject set, CertObject cert, UINT4 flags,
                          DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // The body is fetched first because its chainInfo is needed to build the chain; a handle that is
  // not a you set stops here.
  YOU_SET_BODY *sb = SetBodyOf<YouKind>(set);
  if (!sb) return TK_NOT_YOU_SET;
  if (!cert || !ctx) return TK_NULL_ARGUMENT;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  if (int rc = CertKeyUsage(&usage, &critical, cert)) return rc;
  const UINT4 signerMode = usage.cRLSign && !usage.keyCertSign ? 1 : 0;
  // m holds the member until JoinYouSet; the steps between may return early, while the member is
  // still outside the set.
  NewMember m;
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CreateYouObject(&m.h, &b, &info->subject, errorCtx)) return rc;
  if (int rc = SETChainByCert({T_time(nullptr), &sb->chainInfo, ctx, errorCtx, surrender},
                              b->chainTree, 0, cert, flags, signerMode))
    return rc;
  if (int rc = SETSetPublicKeysAndUsage(b, cert, errorCtx)) return rc;
  return JoinYouSet(index, &m, set);
}

int SETAddYouByIssuerSerial(unsigned int *index, YouSetObject set, const ITEM *issuer,
                            const ITEM *serial, DbaseContext *ctx, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender) {
  if (!SetBodyOf<YouKind>(set)) return TK_NOT_YOU_SET;
  if (!issuer || !serial || !ctx) return TK_NULL_ARGUMENT;
  CertOwner cert;
  if (int rc = CreateCertObject(&cert.h)) return rc;
  UINT4 flags = 0;
  int rc = SelectCertEtcByIS(cert.h, &flags, issuer, serial->data, serial->len, ctx, errorCtx);
  // Not found is returned unchanged, so callers can tell a missing certificate from a lookup that
  // failed.
  if (rc && rc != TK_NOT_FOUND) return PromoteError("selecting certificate", rc, TK_CERT_CHAIN, errorCtx);
  if (rc) return rc;
  return SETAddYouByCertObject(index, set, cert.h, flags, ctx, errorCtx, surrender);
}

int SETAddYouBySubjectAndKeyUsage(unsigned int *index, YouSetObject set, NameObject subject,
                                  const KeyUsagePattern *pattern, DbaseContext *ctx,
                                  ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!SetBodyOf<YouKind>(set)) return TK_NOT_YOU_SET;
  if (!subject || !pattern || !ctx) return TK_NULL_ARGUMENT;
  ITEM name{};
  if (int rc = GetNameDER(&name.data, &name.len, subject, errorCtx)) return rc;
  CertListOwner list;
  if (int rc = CreateCertListObject(&list.h)) return rc;
  int rc = SelectCertsEtcBySubject(list.h, &name, ctx, errorCtx);
  // Finding nothing is not an error yet: the list stays empty and the count test below turns it
  // into the chain failure.
  if (rc && rc != TK_NOT_FOUND)
    return PromoteError("selecting certificate", rc, TK_CERT_CHAIN, errorCtx);
  rc = KeepCertListCerts(list.h, [&](CertObject cert, UINT4, bool *kept) {
    int ok = 0;
    int usage = CertKeyUsageOK(&ok, cert, pattern);
    *kept = !usage && ok;
    // A candidate without key usage is dropped and the filtering goes on; another error ends the
    // whole call. One whose usage reads well but does not fit the pattern is dropped by ok being
    // 0.
    return usage == TK_NOT_FOUND ? 0 : usage;
  });
  if (rc) return rc;
  unsigned int count = 0;
  if ((rc = GetCertListCount(&count, list.h))) return rc;
  if (!count) return ChainFailure("no certificate of the subject fits the key usage", errorCtx);
  CertObject chosen = nullptr;
  UINT4 flags = 0;
  // With one candidate left there is nothing to rank, so GetBestCert is called only for two or
  // more.
  if (count == 1) {
    rc = GetCertListCert(&chosen, &flags, list.h, 0);
  } else {
    rc = GetBestCert(&chosen, &flags, list.h, set, ctx, errorCtx, surrender);
  }
  if (rc) return rc;
  return SETAddYouByCertObject(index, set, chosen, flags, ctx, errorCtx, surrender);
}
