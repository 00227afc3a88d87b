// The rule GetBestCert chooses by, apart from how it reads each candidate's
// statuses. Internal to the trust layer (and its tests).
#pragma once

#include "toolkit/chaintrees/chaintree.h"

struct BestCandidate {
  CertStatusCode chainStatus;
  UINT4 chainTime;
  CertStatusCode certStatus;
  UINT4 certTime;
  UINT4 notBefore;
  UINT4 notAfter;
};

// 1 valid, 2 not yet valid, 3 expired at the time.
unsigned int ValidityClass(UINT4 notBefore, UINT4 notAfter, UINT4 now);

// Whether a later candidate replaces the best so far: a lower chain status;
// between equal ones, good or expired: the later notAfter; not yet valid:
// the earlier notBefore; unknown (no CRL): the better validity class now,
// then within a class as those; out of date, revoked and others: a
// certificate status time later than the best's chain time.
bool ReplacesBest(const BestCandidate &candidate, const BestCandidate &best, UINT4 now);
