// Adding you members: by certificate (its chain built and checked), by
// issuer and serial or by subject from the store, or by a bare public key.
#include "common/tmem.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/sets/memberadd.h"

namespace {

int NameDER(ITEM *der, NameObject name, ERROR_CTX *errorCtx) {
  return GetNameDER(&der->data, &der->len, name, errorCtx);
}

// The member is built apart from the set and joins it as the last step, so a failure in decoding
// or chain building returns before this function has touched the set's member list.
int AddByCert(unsigned int *index, YouSetObject set, CertObject cert, UINT4 flags,
              bool allowUnknownCurve, DbaseContext *ctx, ERROR_CTX *errorCtx,
              A_SURRENDER_CTX *surrender) {
  YOU_SET_BODY *sb = SetBodyOf<YouKind>(set);
  if (!sb) return TK_NOT_YOU_SET;
  if (!cert || !ctx) return TK_NULL_ARGUMENT;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  NewMember m;
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CreateYouObject(&m.member, &b, &info->subject, errorCtx)) return rc;
  // The chain is selected for the current time, under the trusted roots and the limits in the
  // set's chain info. Roots must therefore be added to the set before its members.
  if (int rc = SelectCertChainByCert(b->chainTree, 0, cert, flags, T_time(nullptr),
                                     &sb->chainInfo, ctx, errorCtx, surrender))
    return rc;
  int rc = SetPublicKeyBER(b->publicKey, &b->keyKind, &info->subjectPublicKeyInfo, errorCtx);
  // Only two elliptic curve codes are tolerated, and only when the caller allows it. With
  // allowUnknownCurve false, TK_EC_CURVE_NOT_SET goes to PromoteError like other decoding
  // failures; with true, the member is still added.
  if (rc && !(allowUnknownCurve && (rc == TK_EC_COMPRESSED || rc == TK_EC_CURVE_NOT_SET)))
    return PromoteError("decoding public key", rc, TK_CERT_CHAIN, errorCtx);
  // Reached with a nonzero rc only in the tolerated case: the null keyKind then marks a member
  // whose key was not decoded.
  if (rc) b->keyKind = nullptr;
  return m.JoinYouSet(index, set);
}

// No chain is selected here, so the key rests on the caller's word alone. The new body is written
// to *added before the join, so it may be used only when the result is 0.
int AddByPublicKey(unsigned int *index, YouSetObject set, const ITEM *publicKey,
                   NameObject subject, YOU_OBJECT_BODY **added, ERROR_CTX *errorCtx) {
  if (!SetBodyOf<YouKind>(set)) return TK_NOT_YOU_SET;
  if (!publicKey || !subject) return TK_NULL_ARGUMENT;
  ITEM name{};
  if (int rc = NameDER(&name, subject, errorCtx)) return rc;
  NewMember m;
  YOU_OBJECT_BODY *b = nullptr;
  int rc = CreateYouObject(&m.member, &b, &name, errorCtx);
  // A bad encoding of the name gets its own code, while the same error from the key below passes
  // unchanged. The caller can so tell which of the two inputs was malformed.
  if (rc) return rc == TK_BAD_ENCODING ? TK_BAD_NAME_OBJECT : rc;
  if ((rc = SetPublicKeyBER(b->publicKey, &b->keyKind, publicKey, errorCtx))) return rc;
  if ((rc = SetNameDER(b->subjectName, &name, errorCtx)))
    return rc == TK_BAD_ENCODING ? TK_BAD_NAME_OBJECT : rc;
  *added = b;
  return m.JoinYouSet(index, set);
}

}  // namespace

int AddYouByCertObject(unsigned int *index, YouSetObject set, CertObject cert, UINT4 flags,
                       DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return AddByCert(index, set, cert, flags, false, ctx, errorCtx, surrender);
}

int AddYouByCertObjectAllowCerticomECC(unsigned int *index, YouSetObject set, CertObject cert,
                                       UINT4 flags, DbaseContext *ctx, ERROR_CTX *errorCtx,
                                       A_SURRENDER_CTX *surrender) {
  return AddByCert(index, set, cert, flags, true, ctx, errorCtx, surrender);
}

int AddYouByIssuerSerial(unsigned int *index, YouSetObject set, const ITEM *issuer,
                         const ITEM *serial, DbaseContext *ctx, ERROR_CTX *errorCtx,
                         A_SURRENDER_CTX *surrender) {
  if (!SetBodyOf<YouKind>(set)) return TK_NOT_YOU_SET;
  if (!issuer || !serial || !ctx) return TK_NULL_ARGUMENT;
  CertObject cert = nullptr;
  if (int rc = CreateCertObject(&cert)) return rc;
  UINT4 flags = 0;
  int rc = SelectCertEtcByIS(cert, &flags, issuer, serial->data, serial->len, ctx, errorCtx);
  // Not found stays as it is, so callers can tell an absent certificate from a failed search.
  if (rc && rc != TK_NOT_FOUND) rc = PromoteError("selecting certificate", rc, TK_CERT_CHAIN, errorCtx);
  // The flags that the selection filled in are handed on to the chain building for the same
  // certificate.
  if (!rc) rc = AddYouByCertObject(index, set, cert, flags, ctx, errorCtx, surrender);
  // The temporary certificate object is destroyed on success and failure alike, once the add no
  // longer needs it.
  DestroyCertObject(&cert);
  return rc;
}

int AddYouBySubject(unsigned int *index, YouSetObject set, NameObject subject, DbaseContext *ctx,
                    ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  YOU_SET_BODY *sb = SetBodyOf<YouKind>(set);
  if (!sb) return TK_NOT_YOU_SET;
  if (!subject || !ctx) return TK_NULL_ARGUMENT;
  ITEM name{};
  if (int rc = NameDER(&name, subject, errorCtx)) return rc;
  NewMember m;
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CreateYouObject(&m.member, &b, &name, errorCtx)) return rc;
  // One call fills both the public key and the chain tree, so unlike AddByCert there is no
  // separate decoding step. The search uses the DER of the caller's subject.
  if (int rc = SelectCertChainAndKeyBySubject(b->publicKey, &b->keyKind, b->chainTree, 0, &name,
                                              T_time(nullptr), &sb->chainInfo, nullptr, ctx,
                                              errorCtx, surrender))
    return rc;
  return m.JoinYouSet(index, set);
}

int AddYouByPublicKey(unsigned int *index, YouSetObject set, const ITEM *publicKey,
                      NameObject subject, ERROR_CTX *errorCtx) {
  // The body is of no use here, but AddByPublicKey writes through the pointer without a check.
  YOU_OBJECT_BODY *b = nullptr;
  return AddByPublicKey(index, set, publicKey, subject, &b, errorCtx);
}

int AddYouByTrustedPublicKey(unsigned int *index, YouSetObject set, const ITEM *publicKey,
                             NameObject subject, const ITEM *trustedData, ERROR_CTX *errorCtx) {
  // Empty data is accepted: null with length 0 passes, null with length 4 is refused.
  if (!trustedData || (!trustedData->data && trustedData->len)) return TK_NULL_ARGUMENT;
  YOU_OBJECT_BODY *b = nullptr;
  // The index is taken locally because the caller's may be null, and it is needed below to find
  // the member object.
  unsigned int at = 0;
  if (int rc = AddByPublicKey(&at, set, publicKey, subject, &b, errorCtx)) return rc;
  if (index) *index = at;
  MemoryObject member = nullptr;
  // The allocation needs the member object as its parent, and AddByPublicKey gives back only the
  // body.
  if (int rc = GetObjectListEntry(&member, nullptr, set, at, FinalizeYouSetObject)) return rc;
  POINTER copy = nullptr;
  if (int rc = MemoryAllocAndCopy(&copy, trustedData->data, trustedData->len, member)) return rc;
  b->trustedData = ITEM{copy, trustedData->len};
  // The mark is set last, once the copied data is in place.
  b->trusted = 1;
  return 0;
}
