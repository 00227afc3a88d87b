// The best certificate of a list for a you set: each candidate is added to
// the set for a moment to read its chain status and its own status.
#include "common/tmem.h"
#include "toolkit/sets/bestcert.h"
#include "toolkit/sets/meyou.h"

namespace {

// Picks one certificate from a list by trying each in a you set: GetBestCert has ReadCandidate add
// it, read its statuses and take it out again, then asks ReplacesBest whether it beats the best so
// far. The date comparisons are strict, so on equal dates the certificate that came earlier in the
// list stays. The clock is read once before the loop, so validity classes are all judged at one
// time.
bool LaterEnd(const BestCandidate &c, const BestCandidate &best) {
  return c.notAfter > best.notAfter;
}
bool EarlierStart(const BestCandidate &c, const BestCandidate &best) {
  return c.notBefore < best.notBefore;
}

// The statuses of one candidate; the member added for it goes again.
int ReadCandidate(BestCandidate *out, CertObject cert, UINT4 flags, YouSetObject set,
                  DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  out->notBefore = info->notBefore;
  out->notAfter = info->notAfter;
  unsigned int index = 0;
  // The set must be writable even though the search leaves no member behind: the add is what
  // builds the chain tree read below.
  if (int rc = AddYouByCertObject(&index, set, cert, flags, ctx, errorCtx, surrender)) return rc;
  POINTER raw = nullptr;
  MemoryObject member = nullptr;
  int rc = GetObjectListEntry(&member, nullptr, set, index, FinalizeYouSetObject);
  if (!rc) rc = GetMemoryValue(&raw, member, FinalizeYouObject);
  if (!rc) {
    auto *b = reinterpret_cast<YOU_OBJECT_BODY *>(raw);
    rc = GetCertChainTreeChainStatus(&out->chainStatus, &out->chainTime, b->chainTree);
    if (!rc)
      rc = GetCertChainTreeCertStatus(&out->certStatus, &out->certTime, b->chainTree, nullptr, 0);
  }
  // Runs whether or not the reads succeeded, so a failed read does not leave the trial member in
  // the set.
  DestroyYouSetMembers(set, index);
  return rc;
}

}  // namespace

// Both ends count as valid: with notBefore 100 and notAfter 200, a time of 100 or 200 gives 1, 99
// gives 2 and 201 gives 3.
unsigned int ValidityClass(UINT4 notBefore, UINT4 notAfter, UINT4 now) {
  if (now < notBefore) return 2;
  if (now > notAfter) return 3;
  return 1;
}

bool ReplacesBest(const BestCandidate &c, const BestCandidate &best, UINT4 now) {
  if (c.chainStatus != best.chainStatus) return c.chainStatus < best.chainStatus;
  switch (c.chainStatus) {
    case CERT_STATUS_GOOD:
    case CERT_STATUS_EXPIRED:
      return LaterEnd(c, best);
    case CERT_STATUS_NOT_YET_VALID:
      return EarlierStart(c, best);
    case CERT_STATUS_UNKNOWN: {
      const unsigned int mine = ValidityClass(c.notBefore, c.notAfter, now);
      const unsigned int theirs = ValidityClass(best.notBefore, best.notAfter, now);
      // At time 100, a certificate valid 50 to 150 (class 1) beats one valid 120 to 300 (class 2),
      // although the second ends later.
      if (mine != theirs) return mine < theirs;
      return mine == 2 ? EarlierStart(c, best) : LaterEnd(c, best);
    }
    default:
      return c.certTime > best.chainTime;
  }
}

int GetBestCert(CertObject *cert, UINT4 *flags, CertListObject list, YouSetObject set,
                DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!cert || !list || !ctx) return TK_NULL_ARGUMENT;
  *cert = nullptr;
  unsigned int count = 0;
  if (int rc = GetCertListCount(&count, list)) return rc;
  if (!count) return TK_NOT_FOUND;
  const UINT4 now = T_time(nullptr);
  BestCandidate best{};
  CertObject bestCert = nullptr;
  UINT4 bestFlags = 0;
  for (unsigned int i = 0; i < count; i++) {
    CertObject candidate = nullptr;
    UINT4 candidateFlags = 0;
    if (int rc = GetCertListCert(&candidate, &candidateFlags, list, i)) return rc;
    BestCandidate c{};
    if (int rc = ReadCandidate(&c, candidate, candidateFlags, set, ctx, errorCtx, surrender))
      return rc;
    // The first candidate is taken without a comparison, since best holds only zeros until then.
    if (bestCert && !ReplacesBest(c, best, now)) continue;
    best = c;
    bestCert = candidate;
    bestFlags = candidateFlags;
  }
  *cert = bestCert;
  if (flags) *flags = bestFlags;
  return 0;
}
