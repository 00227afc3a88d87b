// The chain layer's status scale, key-usage matching and node keys.
#include <initializer_list>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/chaintrees/chaintree.h"

// Ranks certificate statuses so that a larger code is worse, matches key usage against patterns,
// and hashes up to three parts into fixed-length text keys. MakeCertChainStatus folds one status
// into a running worst, the time deciding between equals; CompareCertStatus orders two pairs on
// the same scale. MakeCertStatusByCRLSign takes back a verdict that rests on a CRL whose signer is
// not good.
void MakeCertChainStatus(CertStatusCode *status, UINT4 *time, CertStatusCode nodeStatus,
                         UINT4 nodeTime) {
  if (!status || !time) return;
  if (nodeStatus > *status) {
    *status = nodeStatus;
    *time = nodeTime;
  } else if (nodeStatus == *status) {
    // Not yet valid: the earliest start decides; otherwise the latest time.
    if (nodeStatus == CERT_STATUS_NOT_YET_VALID ? nodeTime < *time : nodeTime > *time)
      *time = nodeTime;
  }
}

// Answers 1 when the first pair is better, -1 when the second is. At equal status the later time
// is better, except for not yet valid, where the earlier start is.
int CompareCertStatus(CertStatusCode s1, UINT4 t1, CertStatusCode s2, UINT4 t2) {
  if (s1 < s2) return 1;
  if (s2 < s1) return -1;
  if (t1 == t2) return 0;
  if (s1 == CERT_STATUS_NOT_YET_VALID) return t1 < t2 ? 1 : -1;
  return t1 > t2 ? 1 : -1;
}

int MatchKeyUsage(const KeyUsagePattern *pattern, const KEY_USAGE_FLAGS *usage) {
  if (!pattern || !usage) return 0;
  // In a pattern 2 means any value; any other cRLSign decides alone, without a look at the other
  // fields.
  if (pattern->cRLSign != 2) return usage->cRLSign == pattern->cRLSign;
  if (pattern->keyCertSign == 1) {
    return usage->digitalSignature == 1 || usage->nonRepudiation == 1 ||
           usage->keyEncipherment == 1 || usage->dataEncipherment == 1 ||
           usage->keyAgreement == 1 || usage->keyCertSign == 1;
  }
  // Both structs are walked as UINT4 arrays, so their fields must keep the same order from
  // digitalSignature on.
  const UINT4 *p = &pattern->digitalSignature;
  const UINT4 *u = &usage->digitalSignature;
  for (unsigned int i = 0; i < sizeof(KEY_USAGE_FLAGS) / sizeof(UINT4); i++)
    if (p[i] != 2 && p[i] != u[i]) return 0;
  return 1;
}

void MakeCertStatusByCRLSign(CertStatusCode *status, UINT4 *time, CertStatusCode signerStatus,
                             UINT4 signerTime) {
  if (!status || !time || signerStatus == CERT_STATUS_GOOD) return;
  // What a CRL says is worth no more than its signer.
  if (*status == CERT_STATUS_GOOD || *status == CERT_STATUS_CRL_OUT_OF_DATE ||
      *status == CERT_STATUS_REVOKED) {
    *status = CERT_STATUS_UNKNOWN;
    *time = signerTime;
  }
}

int VMakeCertKey(char key[CHAIN_KEY_LEN], const ITEM *a, const ITEM *b, const ITEM *c) {
  if (!key) return TK_NULL_ARGUMENT;
  unsigned char digest[64];
  unsigned int len = 0;
  if (int rc = DigestParts(digest, &len, DIGEST_MD5, {a, b, c})) return rc;
  if (len != 16) return TK_DIGEST_FAILED;
  static const char kHex[] = "0123456789abcdef";
  // The letter, 32 hex digits and the NUL need 34 characters; a first digest byte of 0xA7 starts
  // the key "Ka7".
  key[0] = 'K';
  for (unsigned int i = 0; i < len; i++) {
    key[1 + 2 * i] = kHex[digest[i] >> 4];
    key[2 + 2 * i] = kHex[digest[i] & 0x0F];
  }
  key[CHAIN_KEY_LEN - 1] = '\0';
  return 0;
}
