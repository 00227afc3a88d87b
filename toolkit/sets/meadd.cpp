// Adding me members (a chain and its private key) and finding one by the
// issuer and serial of its certificate.
#include "common/tmem.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/sets/memberadd.h"

namespace {

// Issuer name and serial of a member's certificate, or of the member itself
// when it has no chain.
int MemberIdentity(ITEM *issuer, ITEM *serial, const ME_OBJECT_BODY &b, ERROR_CTX *errorCtx) {
  // Static because the caller's serial item still points at this byte after the return.
  static unsigned char kZero[1] = {0};
  unsigned int count = 0;
  if (int rc = GetCertChainTreeCount(&count, b.you.chainTree)) return rc;
  // The fallback for a member with an empty chain tree: its own subject name with a serial of one
  // zero byte. A tree with certificates replaces both with the issuer and serial at position 0.
  NameObject name = b.you.subjectName;
  *serial = ITEM{kZero, 1};
  if (count) {
    if (int rc = GetCertChainTreeIssuerSerial(&name, &serial->data, &serial->len,
                                              b.you.chainTree, 0))
      return rc;
  }
  if (!name) return TK_NOT_FOUND;
  return GetNameDER(&issuer->data, &issuer->len, name, errorCtx);
}

}  // namespace

// Supplies only the chain-building step. AddMe creates the member, runs the lambda on its tree
// with the set's own chain info, loads the private key and then hands the member to the set, so a
// chain or key failure never reaches the set.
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

// Takes the same path as AddMeByCertObject, with no extra check on the kind of certificate.
int AddMeByACIssuerCertObject(unsigned int *index, MeSetObject set, CertObject cert, UINT4 flags,
                              const unsigned char *password, unsigned int passwordLen,
                              DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return AddMeByCertObject(index, set, cert, flags, password, passwordLen, ctx, errorCtx,
                           surrender);
}

// Looks the certificate up in the store first, then adds it as AddMeByCertObject would. The flags
// that reach the lambda already carry DBASE_DO_NOT_STORE, as the certificate came from the store.
// The certificate object is destroyed once the lambda returns, so nothing may keep this handle.
int AddMeByIssuerSerial(unsigned int *index, MeSetObject set, NameObject issuer,
                        const unsigned char *serial, unsigned int serialLen,
                        const unsigned char *password, unsigned int passwordLen, DbaseContext *ctx,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return AddMeByStoredIssuerSerial(set, issuer, serial, serialLen, ctx, errorCtx,
                                   [&](CertObject cert, UINT4 flags) {
                                     return AddMeByCertObject(index, set, cert, flags, password,
                                                              passwordLen, ctx, errorCtx,
                                                              surrender);
                                   });
}

int AddMeBySubject(unsigned int *index, MeSetObject set, NameObject subject,
                   const unsigned char *password, unsigned int passwordLen, DbaseContext *ctx,
                   ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!subject) return TK_NULL_ARGUMENT;
  ITEM name{};
  // Encoded before AddMe starts, so a bad name fails before a member exists. The lambda captures
  // the item by reference, which holds because AddMe calls it before returning.
  if (int rc = GetNameDER(&name.data, &name.len, subject, errorCtx)) return rc;
  return AddMe(index, set, password, passwordLen, ctx, errorCtx, surrender,
               [&](CertChainTreeObject tree, CHAIN_INFO *ci) {
                 return SelectCertChainAndKeyBySubject(nullptr, nullptr, tree, 0, &name,
                                                       T_time(nullptr), ci, nullptr, ctx,
                                                       errorCtx, surrender);
               });
}

// A linear search that stops at the first match, so of two members with the same identity the
// lower index is returned. The serial is compared as given, without the ProcessSerialNumber step
// that AddMeByIssuerSerial goes through. An error while reading a member ends the search, even if
// a later one would match.
int IndexMeByIssuerSerial(unsigned int *index, MeSetObject set, const ITEM *issuer,
                          const ITEM *serial, ERROR_CTX *errorCtx) {
  ME_SET_BODY *sb = SetBodyOf<MeKind>(set);
  if (!sb) return TK_NOT_ME_SET;
  if (!index || !issuer || !serial) return TK_NULL_ARGUMENT;
  for (unsigned int i = 0; i < sb->list.count; i++) {
    POINTER raw = nullptr;
    if (int rc = GetMemoryValue(&raw, sb->list.entries[i].object, FinalizeMeObject)) return rc;
    const auto *b = reinterpret_cast<ME_OBJECT_BODY *>(raw);
    ITEM memberIssuer{}, memberSerial{};
    if (int rc = MemberIdentity(&memberIssuer, &memberSerial, *b, errorCtx)) return rc;
    if (!T_ItemEqual(&memberIssuer, issuer) || !T_ItemEqual(&memberSerial, serial)) continue;
    unsigned int count = 0;
    if (int rc = GetCertChainTreeCount(&count, b->you.chainTree)) return rc;
    // A match with a chain must also pass its chain state check; otherwise that code is returned
    // and the index is not written. A member without a chain has no state to check and is returned
    // at once.
    if (count) {
      if (int rc = GetMemberChainState(b->you.chainTree)) return rc;
    }
    *index = i;
    return 0;
  }
  return TK_NOT_FOUND;
}
