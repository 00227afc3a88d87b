// Member-level accessors: subject, public key, chain and the certificates
// of the chain.
#include "common/tmem.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/sets/meyoukind.h"

namespace {

// Reads the subject, public key, chain status and certificates of a single member of a me or you
// set. Each template is written once for both kinds: CommonOf checks the set and index for kind K
// and yields the YOU_OBJECT_BODY the two kinds share, and the rest works on that body or its chain
// tree. The exported functions below mostly just choose MeKind or YouKind. Throughout, index picks
// the member and position picks a certificate within its chain.
template <typename K>
int SubjectName(NameObject *name, MemoryObject set, unsigned int index) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  if (!name) return TK_NULL_ARGUMENT;
  *name = b->subjectName;
  return 0;
}

// Returns the key type and the size information that the kind's keySize function works out. That
// information is computed on the first request and kept in the member, so later calls return the
// same pointer. The member owns it and the caller must not free it.
template <typename K>
int SubjectKeyInfo(int *keyType, UINT4 **keyInfo, MemoryObject set, unsigned int index,
                   const char *context, ERROR_CTX *errorCtx) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  if (!keyType || !keyInfo) return TK_NULL_ARGUMENT;
  // A member with no key kind yet, or a kind that cannot report a size, counts as having no key
  // information. K::kNotSet is handed to PromoteError so that me and you sets each report their
  // own code.
  if (!b->keyKind || !b->keyKind->keySize)
    return PromoteError(context, TK_NOT_FOUND, K::kNotSet, errorCtx);
  if (!b->publicKeyInfo) {
    if (int rc = b->keyKind->keySize(&b->publicKeyInfo, b->publicKey, errorCtx))
      return PromoteError(context, rc, K::kNotSet, errorCtx);
  }
  *keyType = b->keyKind->keyType;
  *keyInfo = b->publicKeyInfo;
  return 0;
}

// The output pointers are not checked here but passed straight to the chain tree call.
template <typename K>
int ChainStatus(CertStatusCode *status, UINT4 *time, MemoryObject set, unsigned int index) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  return GetCertChainTreeChainStatus(status, time, b->chainTree);
}

// Gives its answer as the return code alone, so callers have no status to inspect.
// IndexMeByIssuerSerial applies the same check to a member it has matched.
template <typename K>
int ChainState(MemoryObject set, unsigned int index) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  return GetMemberChainState(b->chainTree);
}

// Zero is a possible answer, as a member can exist with an empty chain tree; MemberIdentity relies
// on this to fall back to the subject name.
template <typename K>
int CertCount(unsigned int *count, MemoryObject set, unsigned int index) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  return GetCertChainTreeCount(count, b->chainTree);
}

// The shared way to a certificate for CertDER, CertValidity and SKI. The position goes to the tree
// unchecked, so the tree's own error is what callers see when it does not fit.
template <typename K>
int CertAt(CertObject *cert, MemoryObject set, unsigned int index, unsigned int position) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  return GetCertChainTreeCert(cert, b->chainTree, position);
}

template <typename K>
int CertDER(unsigned char **der, unsigned int *len, MemoryObject set, unsigned int index,
            unsigned int position, ERROR_CTX *errorCtx) {
  if (!der || !len) return TK_NULL_ARGUMENT;
  CertObject cert = nullptr;
  if (int rc = CertAt<K>(&cert, set, index, position)) return rc;
  // Read into a local item first, so the caller's pointer and length are written together and only
  // on success.
  ITEM item{};
  if (int rc = GetCertDER(&item, cert, errorCtx)) return rc;
  *der = item.data;
  *len = item.len;
  return 0;
}

// Asks the chain tree directly and needs no certificate object, unlike CertValidity.
template <typename K>
int CertIssuerSerial(NameObject *issuer, unsigned char **serial, unsigned int *serialLen,
                     MemoryObject set, unsigned int index, unsigned int position) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  return GetCertChainTreeIssuerSerial(issuer, serial, serialLen, b->chainTree, position);
}

template <typename K>
int CertValidity(UINT4 *notBefore, UINT4 *notAfter, MemoryObject set, unsigned int index,
                 unsigned int position, ERROR_CTX *errorCtx) {
  CertObject cert = nullptr;
  if (int rc = CertAt<K>(&cert, set, index, position)) return rc;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  // Either output may be null, so a caller can ask for just one end of the validity period.
  if (notBefore) *notBefore = info->notBefore;
  if (notAfter) *notAfter = info->notAfter;
  return 0;
}

// A null pattern asks for the plain status; SETGetYouCertStatus is the one caller that passes a
// real one. The tree call takes the pattern before the position.
template <typename K>
int CertStatus(CertStatusCode *status, UINT4 *time, MemoryObject set, unsigned int index,
               unsigned int position, const KeyUsagePattern *pattern) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  return GetCertChainTreeCertStatus(status, time, b->chainTree, pattern, position);
}

// Finds a certificate by key usage in two steps: the tree proposes one for the pattern and
// position, and CertKeyUsageOK then has to confirm it. The output is cleared first and set only at
// the end, so it is null after any failure past the argument check.
template <typename K>
int CertByKeyUsage(CertObject *cert, const KeyUsagePattern *pattern, MemoryObject set,
                   unsigned int index, unsigned int position, bool pastEndNotFound) {
  if (!cert || !pattern) return TK_NULL_ARGUMENT;
  *cert = nullptr;
  YOU_OBJECT_BODY *b = nullptr;
  // The kinds differ on an index past the end. In a set of two members, index 2 gives TK_NOT_FOUND
  // for a me set, whose wrapper passes true, and TK_INDEX_RANGE for a you set. Other errors are
  // returned unchanged.
  if (int rc = CommonOf<K>(&b, set, index))
    return rc == TK_INDEX_RANGE && pastEndNotFound ? TK_NOT_FOUND : rc;
  CertObject found = nullptr;
  if (int rc = SETGetCertChainTreeCertByUsage(&found, b->chainTree, pattern, position)) return rc;
  // The tree call can succeed without finding anything, so an empty result has to be turned into
  // an error here.
  if (!found) return TK_NOT_FOUND;
  int ok = 0;
  if (int rc = CertKeyUsageOK(&ok, found, pattern)) return rc;
  if (!ok) return TK_NOT_FOUND;
  *cert = found;
  return 0;
}

template <typename K>
int SKI(ITEM *ski, MemoryObject set, unsigned int index, unsigned int position,
        ERROR_CTX *errorCtx) {
  if (!ski) return TK_NULL_ARGUMENT;
  CertObject cert = nullptr;
  if (int rc = CertAt<K>(&cert, set, index, position)) return rc;
  return GetSKIFromCert(cert, ski, errorCtx);
}

}  // namespace

// The name handed out is the member's own object, not a copy. SetMeSubjectFromCert destroys it
// when it sets a new one, so the handle should not be kept across that call.
int GetMeSubjectName(NameObject *name, MeSetObject set, unsigned int index) {
  return SubjectName<MeKind>(name, set, index);
}
int GetYouSubjectName(NameObject *name, YouSetObject set, unsigned int index) {
  return SubjectName<YouKind>(name, set, index);
}
// The text names the operation in the error report, which is the only other difference between the
// me and you versions.
int GetMeSubjectKeyInfo(int *keyType, UINT4 **keyInfo, MeSetObject set, unsigned int index,
                        ERROR_CTX *errorCtx) {
  return SubjectKeyInfo<MeKind>(keyType, keyInfo, set, index, "reading me set public key",
                                errorCtx);
}
int GetYouSubjectKeyInfo(int *keyType, UINT4 **keyInfo, YouSetObject set, unsigned int index,
                         ERROR_CTX *errorCtx) {
  return SubjectKeyInfo<YouKind>(keyType, keyInfo, set, index, "reading you set public key",
                                 errorCtx);
}

// Needs only the key kind, so it also answers for kinds without a keySize function, where
// GetYouSubjectKeyInfo returns an error.
int GetYouKeyType(int *keyType, YouSetObject set, unsigned int index) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<YouKind>(&b, set, index)) return rc;
  if (!keyType) return TK_NULL_ARGUMENT;
  if (!b->keyKind) return TK_NOT_FOUND;
  *keyType = b->keyKind->keyType;
  return 0;
}

// Changes which key kind the member's public key is treated as; the key object itself is not
// touched.
int SetYouPublicAlgorithm(YouSetObject set, int keyType, unsigned int index) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<YouKind>(&b, set, index)) return rc;
  // The table ends with a row whose key type is 0. A search for an unlisted type stops there, and
  // so does one for type 0, which is therefore refused as unknown.
  const PUBLIC_KEY_MAP *row = PUBLIC_KEY_MAP_TABLE;
  while (row->keyType && row->keyType != keyType) row++;
  if (!row->keyType) return TK_UNKNOWN_PUBLIC_ALGORITHM;
  b->keyKind = row;
  // The cached size information was computed under the old kind. Dropping it makes the next
  // GetYouSubjectKeyInfo compute it afresh, and pointers that function returned earlier are no
  // longer valid.
  T_free(reinterpret_cast<POINTER>(b->publicKeyInfo));
  b->publicKeyInfo = nullptr;
  return 0;
}

int GetMeChainStatus(CertStatusCode *status, UINT4 *time, MeSetObject set, unsigned int index) {
  return ChainStatus<MeKind>(status, time, set, index);
}
int GetYouChainStatus(CertStatusCode *status, UINT4 *time, YouSetObject set, unsigned int index) {
  return ChainStatus<YouKind>(status, time, set, index);
}
int GetMeChainState(MeSetObject set, unsigned int index) { return ChainState<MeKind>(set, index); }
int GetYouChainState(YouSetObject set, unsigned int index) {
  return ChainState<YouKind>(set, index);
}
int GetMeCertCount(unsigned int *count, MeSetObject set, unsigned int index) {
  return CertCount<MeKind>(count, set, index);
}
int GetYouCertCount(unsigned int *count, YouSetObject set, unsigned int index) {
  return CertCount<YouKind>(count, set, index);
}
int GetMeCert(CertObject *cert, MeSetObject set, unsigned int index, unsigned int position) {
  return CertAt<MeKind>(cert, set, index, position);
}
int GetYouCert(CertObject *cert, YouSetObject set, unsigned int index, unsigned int position) {
  return CertAt<YouKind>(cert, set, index, position);
}
// Selects by position alone, with the same result as GetYouCert; SETGetYouCertByKeyUsage is the
// call that takes a usage pattern.
int GetYouCertByUsage(CertObject *cert, YouSetObject set, unsigned int index,
                      unsigned int position) {
  return CertAt<YouKind>(cert, set, index, position);
}
int GetMeCertDER(unsigned char **der, unsigned int *len, MeSetObject set, unsigned int index,
                 unsigned int position, ERROR_CTX *errorCtx) {
  return CertDER<MeKind>(der, len, set, index, position, errorCtx);
}
int GetYouCertDER(unsigned char **der, unsigned int *len, YouSetObject set, unsigned int index,
                  unsigned int position, ERROR_CTX *errorCtx) {
  return CertDER<YouKind>(der, len, set, index, position, errorCtx);
}
// The error context is accepted but not used, so a failure is reported only through the return
// code.
int GetMeCertIssuerSerial(NameObject *issuer, unsigned char **serial, unsigned int *serialLen,
                          MeSetObject set, unsigned int index, unsigned int position,
                          ERROR_CTX *) {
  return CertIssuerSerial<MeKind>(issuer, serial, serialLen, set, index, position);
}
int GetYouCertIssuerSerial(NameObject *issuer, unsigned char **serial, unsigned int *serialLen,
                           YouSetObject set, unsigned int index, unsigned int position,
                           ERROR_CTX *) {
  return CertIssuerSerial<YouKind>(issuer, serial, serialLen, set, index, position);
}
int GetMeCertValidity(UINT4 *notBefore, UINT4 *notAfter, MeSetObject set, unsigned int index,
                      unsigned int position, ERROR_CTX *errorCtx) {
  return CertValidity<MeKind>(notBefore, notAfter, set, index, position, errorCtx);
}
int GetYouCertValidity(UINT4 *notBefore, UINT4 *notAfter, YouSetObject set, unsigned int index,
                       unsigned int position, ERROR_CTX *errorCtx) {
  return CertValidity<YouKind>(notBefore, notAfter, set, index, position, errorCtx);
}
int GetMeCertStatus(CertStatusCode *status, UINT4 *time, MeSetObject set, unsigned int index,
                    unsigned int position) {
  return CertStatus<MeKind>(status, time, set, index, position, nullptr);
}
int GetYouCertStatus(CertStatusCode *status, UINT4 *time, YouSetObject set, unsigned int index,
                     unsigned int position) {
  return CertStatus<YouKind>(status, time, set, index, position, nullptr);
}
int SETGetYouCertStatus(CertStatusCode *status, UINT4 *time, YouSetObject set,
                        const KeyUsagePattern *pattern, unsigned int index,
                        unsigned int position) {
  // Refused because null means "no usage pattern" to CertStatus, and the call would silently turn
  // into GetYouCertStatus.
  if (!pattern) return TK_NULL_ARGUMENT;
  return CertStatus<YouKind>(status, time, set, index, position, pattern);
}
// Returns TK_NOT_FOUND once the index runs past the last member, so a caller stepping through the
// set sees one code both for no match and for the end.
int SETGetMeCertByKeyUsage(CertObject *cert, const KeyUsagePattern *pattern, MeSetObject set,
                           unsigned int index, unsigned int position) {
  return CertByKeyUsage<MeKind>(cert, pattern, set, index, position, true);
}
// Keeps TK_INDEX_RANGE for an index past the end, so a caller can tell that from a member with no
// matching certificate.
int SETGetYouCertByKeyUsage(CertObject *cert, const KeyUsagePattern *pattern, YouSetObject set,
                            unsigned int index, unsigned int position) {
  return CertByKeyUsage<YouKind>(cert, pattern, set, index, position, false);
}
int GetMeSKI(ITEM *ski, MeSetObject set, unsigned int index, unsigned int position,
             ERROR_CTX *errorCtx) {
  return SKI<MeKind>(ski, set, index, position, errorCtx);
}
int GetYouSKI(ITEM *ski, YouSetObject set, unsigned int index, unsigned int position,
              ERROR_CTX *errorCtx) {
  return SKI<YouKind>(ski, set, index, position, errorCtx);
}
