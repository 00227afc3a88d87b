// Adding me members (a chain and its private key) and finding one by the
// issuer and serial of its certificate.
#include "common/tmem.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/trust/extcheckutil.h"
#include "toolkit/trust/meyou.h"
#include "toolkit/trust/setmembers.h"

namespace {

// Builds me members and files them in a me set, or searches the set for one. Each add supplies its
// own way to fill a chain tree, and AddMe does the rest: it creates the member, runs that step on
// the member's tree, loads the keys and hands the finished member to the set. The adds by issuer
// and serial first fetch the certificate from the store and then go on as if the caller had passed
// it. A member that fails on the way never enters the set, which stays as it was.
ME_SET_BODY *MeSetBody(MeSetObject set) {
  POINTER body = nullptr;
  return GetMemoryValue(&body, set, FinalizeMeSetObject) ? nullptr
                                                         : reinterpret_cast<ME_SET_BODY *>(body);
}

// Builds a me member with `chain` (which fills its tree), loads its key pair
// and hands it to the set.
template <typename Chain>
int AddMe(unsigned int *index, MeSetObject set, const unsigned char *password,
          unsigned int passwordLen, DbaseContext *ctx, ERROR_CTX *errorCtx,
          A_SURRENDER_CTX *surrender, Chain chain,
          int (*loadKeys)(MeObject, const unsigned char *, unsigned int, DbaseContext *,
                          ERROR_CTX *, A_SURRENDER_CTX *) = SetMeObjectFromCertChain) {
  ME_SET_BODY *sb = MeSetBody(set);
  if (!sb) return TK_NOT_ME_SET;
  if (!ctx) return TK_NULL_ARGUMENT;
  MeObject member = nullptr;
  ME_OBJECT_BODY *b = nullptr;
  if (int rc = CreateMeObject(&member, &b)) return rc;
  // The chain has to come before the keys: loadKeys receives only the member and the store, so the
  // tree must already hold the certificates by then. The set's chainInfo supplies the trust
  // settings for the build.
  int rc = chain(b->you.chainTree, &sb->chainInfo);
  if (!rc) rc = loadKeys(member, password, passwordLen, ctx, errorCtx, surrender);
  if (rc) {
    // Until the set adopts the member, this function owns it.
    DestroyMemoryObject(&member);
    return rc;
  }
  unsigned int at = 0;
  if ((rc = AdoptObjectIntoObjectList(&at, &member, 0, set, FinalizeMeSetObject))) return rc;
  // Written only after the adoption, so a failed add leaves the caller's index alone.
  if (index) *index = at;
  return 0;
}

// Issuer name and serial of a member's certificate, or of the member itself
// when it has no chain.
int MemberIdentity(ITEM *issuer, ITEM *serial, const ME_OBJECT_BODY &b, ERROR_CTX *errorCtx) {
  // The serial of a member without a chain is one zero byte, so IndexMeByIssuerSerial finds such a
  // member by its own subject name and the serial 00.
  static unsigned char kZero[1] = {0};
  unsigned int count = 0;
  if (int rc = GetCertChainTreeCount(&count, b.you.chainTree)) return rc;
  NameObject name = b.you.subjectName;
  *serial = ITEM{kZero, 1};
  if (count) {
    // With a chain, entry 0, the member's own certificate, replaces both defaults.
    if (int rc = GetCertChainTreeIssuerSerial(&name, &serial->data, &serial->len,
                                              b.you.chainTree, 0))
      return rc;
  }
  // The member has neither a chain nor a name of its own, so there is nothing to identify it by.
  if (!name) return TK_NOT_FOUND;
  return GetNameDER(&issuer->data, &issuer->len, name, errorCtx);
}

}  // namespace

// The chain is built as of the current time. The flags go along with the certificate into the
// chain build.
int AddMeByCertObject(unsigned int *index, MeSetObject set, CertObject cert, UINT4 flags,
                      const unsigned char *password, unsigned int passwordLen, DbaseContext *ctx,
                      ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!cert) return TK_NULL_ARGUMENT;
  return AddMe(index, set, password, passwordLen, ctx, errorCtx, surrender,
               [&](CertChainTreeObject tree, CHAIN_INFO *ci) {
                 return SelectCertChainByCert(tree, 0, cert, flags, T_time(nullptr), ci, ctx,
                                              errorCtx, surrender);
               });
}

// Adds the member by the same rules as AddMeByCertObject; nothing is checked here that is special
// to an issuer of attribute certificates.
int AddMeByACIssuerCertObject(unsigned int *index, MeSetObject set, CertObject cert, UINT4 flags,
                              const unsigned char *password, unsigned int passwordLen,
                              DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return AddMeByCertObject(index, set, cert, flags, password, passwordLen, ctx, errorCtx,
                           surrender);
}

namespace {

// The stored certificate of the issuer and serial (leading zeros of the
// serial ignored) handed to add.
template <typename Add>
int ByIssuerSerial(MeSetObject set, NameObject issuer, const unsigned char *serial,
                   unsigned int serialLen, DbaseContext *ctx, ERROR_CTX *errorCtx, Add add) {
  // AddMe tests the set again, but testing it here reports a wrong set before the store is asked
  // for anything.
  if (!MeSetBody(set)) return TK_NOT_ME_SET;
  if (!issuer || !serial || !ctx) return TK_NULL_ARGUMENT;
  unsigned char *digits = const_cast<unsigned char *>(serial);
  unsigned int digitsLen = serialLen;
  // Moves digits and shortens digitsLen. SelectCertEtcByIS compares serials byte for byte, so a
  // caller's 00 05 would miss a stored 05 if it were passed on as it is.
  if (int rc = ProcessSerialNumber(&digits, &digitsLen)) return rc;
  ITEM issuerDER{};
  if (int rc = GetNameDER(&issuerDER.data, &issuerDER.len, issuer, errorCtx)) return rc;
  CertObject cert = nullptr;
  if (int rc = CreateCertObject(&cert)) return rc;
  UINT4 flags = 0;
  int rc = SelectCertEtcByIS(cert, &flags, &issuerDER, digits, digitsLen, ctx, errorCtx);
  if (rc) {
    rc = PromoteError("selecting certificate", rc, TK_CERT_CHAIN, errorCtx);
  } else {
    // The certificate has just come from the store, so the flag is added to keep it from being
    // stored again.
    rc = add(cert, flags | DBASE_DO_NOT_STORE);
  }
  // Reached after a failed select and after add alike, because the scratch certificate belongs to
  // this function in both cases.
  DestroyCertObject(&cert);
  return rc;
}

}  // namespace

int AddMeByIssuerSerial(unsigned int *index, MeSetObject set, NameObject issuer,
                        const unsigned char *serial, unsigned int serialLen,
                        const unsigned char *password, unsigned int passwordLen, DbaseContext *ctx,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return ByIssuerSerial(set, issuer, serial, serialLen, ctx, errorCtx,
                        [&](CertObject cert, UINT4 flags) {
                          // The flags here are those found in the store plus DBASE_DO_NOT_STORE.
                          return AddMeByCertObject(index, set, cert, flags, password,
                                                   passwordLen, ctx, errorCtx, surrender);
                        });
}

int SETAddMeByCertObject(unsigned int *index, MeSetObject set, CertObject cert,
                         const unsigned char *password, unsigned int passwordLen,
                         DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!cert) return TK_NULL_ARGUMENT;
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  if (int rc = CertKeyUsage(&usage, &critical, cert)) return rc;
  // Mode 1 is for a certificate that signs CRLs but not certificates. With cRLSign alone the mode
  // is 1 and the certificate is also passed as the CRL signer; with both bits, or with keyCertSign
  // alone, the mode is 0 and the signer is null.
  const UINT4 signerMode = usage.cRLSign && !usage.keyCertSign ? 1 : 0;
  return AddMe(
      index, set, password, passwordLen, ctx, errorCtx, surrender,
      [&](CertChainTreeObject tree, CHAIN_INFO *ci) {
        return SETNewSelectCertChainByCerts(tree, 0, cert, 0, signerMode,
                                            signerMode ? cert : nullptr, T_time(nullptr), ci,
                                            ctx, errorCtx, surrender);
      },
      SETSetMeObjectFromCertChain);
}

int SETAddMeByIssuerSerial(unsigned int *index, MeSetObject set, NameObject issuer,
                           const unsigned char *serial, unsigned int serialLen,
                           const unsigned char *password, unsigned int passwordLen,
                           DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // The stored flags are dropped in the lambda, since SETAddMeByCertObject takes none and builds
  // its chain with 0.
  return ByIssuerSerial(set, issuer, serial, serialLen, ctx, errorCtx,
                        [&](CertObject cert, UINT4) {
                          return SETAddMeByCertObject(index, set, cert, password, passwordLen,
                                                      ctx, errorCtx, surrender);
                        });
}

// No certificate is given, so the select has to find one for the name along with its key. The
// first two arguments are null because neither result is needed here: the chain lands in the
// member's tree, and AddMe then loads the keys into the member in its usual way.
int AddMeBySubject(unsigned int *index, MeSetObject set, NameObject subject,
                   const unsigned char *password, unsigned int passwordLen, DbaseContext *ctx,
                   ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!subject) return TK_NULL_ARGUMENT;
  ITEM name{};
  if (int rc = GetNameDER(&name.data, &name.len, subject, errorCtx)) return rc;
  return AddMe(index, set, password, passwordLen, ctx, errorCtx, surrender,
               [&](CertChainTreeObject tree, CHAIN_INFO *ci) {
                 return SelectCertChainAndKeyBySubject(nullptr, nullptr, tree, 0, &name,
                                                       T_time(nullptr), ci, nullptr, ctx,
                                                       errorCtx, surrender);
               });
}

// Walks the set from the front and returns the first match, so of two members with the same issuer
// and serial the lower index wins. An error while reading a member ends the search.
int IndexMeByIssuerSerial(unsigned int *index, MeSetObject set, const ITEM *issuer,
                          const ITEM *serial, ERROR_CTX *errorCtx) {
  ME_SET_BODY *sb = MeSetBody(set);
  if (!sb) return TK_NOT_ME_SET;
  if (!index || !issuer || !serial) return TK_NULL_ARGUMENT;
  for (unsigned int i = 0; i < sb->list.count; i++) {
    POINTER raw = nullptr;
    if (int rc = GetMemoryValue(&raw, sb->list.entries[i].object, FinalizeMeObject)) return rc;
    const auto *b = reinterpret_cast<ME_OBJECT_BODY *>(raw);
    ITEM memberIssuer{}, memberSerial{};
    if (int rc = MemberIdentity(&memberIssuer, &memberSerial, *b, errorCtx)) return rc;
    // Both items are compared as given. Unlike in ByIssuerSerial, leading zeros are not stripped
    // from the caller's serial.
    if (!T_ItemEqual(&memberIssuer, issuer) || !T_ItemEqual(&memberSerial, serial)) continue;
    unsigned int count = 0;
    if (int rc = GetCertChainTreeCount(&count, b->you.chainTree)) return rc;
    // A match is not enough when the member has a chain: a failure reported for the state of that
    // chain is returned in place of the index, and *index stays unwritten. A member without a
    // chain has no state to ask for.
    if (count) {
      if (int rc = GetMemberChainState(b->you.chainTree)) return rc;
    }
    *index = i;
    return 0;
  }
  return TK_NOT_FOUND;
}
