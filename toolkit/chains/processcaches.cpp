/*
 * Calls the clearing functions of the chain, certificate, algorithm and kit layers one after
 * another, and returns the chain trees' answer.
 */
#include "toolkit/chains/processcaches.h"

#include "platform/cryptokit/keycaches.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/chains/chainmemo.h"
#include "toolkit/chaintrees/chaintree.h"
#include "toolkit/x509/certmemo.h"

bool ClearProcessCaches(void) {
  // The chains first: they hold copies of certificates and CRLs.
  ChainMemoClear();
  // Kept for the return, so a false answer stops no later clear.
  const bool all = ClearChainTreeCaches();
  CertMemoClear();
  ClearRecognisedSignatureMemo();
  ClearWrittenSignatureMemo();
  ClearAlgorithmMemos();
  ClearDigestMemos();
  kit::ClearKeyCaches();
  return all;
}
