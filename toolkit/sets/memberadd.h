// Building a member before its set takes it: what the plain adds
// (meadd.cpp, youadd.cpp) and the SET adds (toolkit/setchains) share. A
// failed add leaves the set as it was. Internal to the trust layer.
#pragma once

#include "toolkit/objects/templateglue.h"
#include "toolkit/sets/meyoukind.h"

// A member under construction: destroyed unless the set took it.
struct NewMember {
  MemoryObject member = nullptr;
  NewMember() = default;
  NewMember(const NewMember &) = delete;
  NewMember &operator=(const NewMember &) = delete;
  ~NewMember() { DestroyMemoryObject(&member); }
  int JoinYouSet(unsigned int *index, YouSetObject set) {
    unsigned int at = 0;
    int rc = AdoptObjectIntoObjectList(&at, &member, 0, set, FinalizeYouSetObject);
    member = nullptr;  // taken, or destroyed by the list on failure
    if (!rc && index) *index = at;
    return rc;
  }
};

// Loads a me member's key pair for the first certificate of its chain.
typedef int (*ME_KEY_LOADER)(MeObject member, const unsigned char *password,
                             unsigned int passwordLen, DbaseContext *ctx, ERROR_CTX *errorCtx,
                             A_SURRENDER_CTX *surrender);

// Builds a me member with `chain` (which fills its tree), loads its key pair
// and hands it to the set.
template <typename Chain>
int AddMe(unsigned int *index, MeSetObject set, const unsigned char *password,
          unsigned int passwordLen, DbaseContext *ctx, ERROR_CTX *errorCtx,
          A_SURRENDER_CTX *surrender, Chain chain,
          ME_KEY_LOADER loadKeys = SetMeObjectFromCertChain) {
  ME_SET_BODY *sb = SetBodyOf<MeKind>(set);
  if (!sb) return TK_NOT_ME_SET;
  if (!ctx) return TK_NULL_ARGUMENT;
  MeObject member = nullptr;
  ME_OBJECT_BODY *b = nullptr;
  if (int rc = CreateMeObject(&member, &b)) return rc;
  int rc = chain(b->you.chainTree, &sb->chainInfo);
  if (!rc) rc = loadKeys(member, password, passwordLen, ctx, errorCtx, surrender);
  if (rc) {
    DestroyMemoryObject(&member);
    return rc;
  }
  unsigned int at = 0;
  if ((rc = AdoptObjectIntoObjectList(&at, &member, 0, set, FinalizeMeSetObject))) return rc;
  if (index) *index = at;
  return 0;
}

// The stored certificate of the issuer and serial (leading zeros of the
// serial ignored) handed to add.
template <typename Add>
int AddMeByStoredIssuerSerial(MeSetObject set, NameObject issuer, const unsigned char *serial,
                              unsigned int serialLen, DbaseContext *ctx, ERROR_CTX *errorCtx,
                              Add add) {
  if (!SetBodyOf<MeKind>(set)) return TK_NOT_ME_SET;
  if (!issuer || !serial || !ctx) return TK_NULL_ARGUMENT;
  unsigned char *digits = const_cast<unsigned char *>(serial);
  unsigned int digitsLen = serialLen;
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
    rc = add(cert, flags | DBASE_DO_NOT_STORE);
  }
  DestroyCertObject(&cert);
  return rc;
}
