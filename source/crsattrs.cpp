/*
 * Holds the byte constants of the CRS attributes and makes the digests and the seeded random
 * object a request needs. Both digest functions go through DigestParts and differ only in
 * algorithm and trailing bytes. CreateRandom creates the object, asks how many seed bytes it
 * wants, gathers them from getrandom and feeds them in, destroying the object when a step after
 * its creation fails.
 */
#include "source/crsattrs.h"

#include <errno.h>
#include <sys/random.h>
#include <sys/time.h>

#include "common/tmem.h"
#include "source/kqlog.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"

// Base-128 form of the identifier: 2.16 becomes 2*40+16 = 0x60, 840 becomes 86 48 (6*128+72) and
// 113733 becomes 86 F8 45. An n below 128 stays one byte, which keeps the length at 10.
#define CRS_OID(n) {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x45, 0x01, 0x09, (n)}
const unsigned char oidMessageType[CRS_OID_LEN] = CRS_OID(2);
const unsigned char oidTransactionStatus[CRS_OID_LEN] = CRS_OID(3);
const unsigned char oidFailInfo[CRS_OID_LEN] = CRS_OID(4);
const unsigned char oidSenderNonce[CRS_OID_LEN] = CRS_OID(5);
const unsigned char oidRcverNonce[CRS_OID_LEN] = CRS_OID(6);
const unsigned char oidTransID[CRS_OID_LEN] = CRS_OID(7);
#undef CRS_OID

// Each value is below 128, so one contents byte holds it without a sign byte; 100 is 02 01 64.
const unsigned char derPKCSReq[CRS_SMALL_INT_LEN] = {0x02, 0x01, 19};
const unsigned char derGetCert[CRS_SMALL_INT_LEN] = {0x02, 0x01, 21};
const unsigned char derGetCRL[CRS_SMALL_INT_LEN] = {0x02, 0x01, 22};
const unsigned char derStatReq[CRS_SMALL_INT_LEN] = {0x02, 0x01, 23};
const unsigned char derRevReq[CRS_SMALL_INT_LEN] = {0x02, 0x01, 25};
const unsigned char derPassThru[CRS_SMALL_INT_LEN] = {0x02, 0x01, 100};
const unsigned char derUpdReq[CRS_SMALL_INT_LEN] = {0x02, 0x01, 4};
const unsigned char derCertRep[CRS_SMALL_INT_LEN] = {0x02, 0x01, 3};
const unsigned char derRevResp[CRS_SMALL_INT_LEN] = {0x02, 0x01, 26};
const unsigned char derSuccess[CRS_SMALL_INT_LEN] = {0x02, 0x01, 0};
const unsigned char derPending[CRS_SMALL_INT_LEN] = {0x02, 0x01, 1};
const unsigned char derFailure[CRS_SMALL_INT_LEN] = {0x02, 0x01, 2};

namespace {

constexpr const char *kRandomRoutine = "CreateRandom";

// Digest of the parts, then the extra bytes. Every step's status counts:
// a failed update or final is never reported as success.
int DigestParts(ITEM *out, int digestNumber, std::initializer_list<ITEM> parts,
                const unsigned char *extra, unsigned int extraLen) {
  out->len = 0;
  DigestObject digest = nullptr;
  int status = CreateDigestObject(&digest, digestNumber);
  for (const ITEM &part : parts) {
    // A null pointer ends the list without an error; the extra bytes are still added after the
    // parts taken before it.
    if (status != 0 || !part.data) break;
    if (part.len) status = DigestUpdate(digest, part.data, part.len, &logCtx);
  }
  if (status == 0 && extraLen) status = DigestUpdate(digest, extra, extraLen, &logCtx);
  unsigned int len = 0;
  // DigestFinal is given no capacity, so the buffer behind out->data must already be large enough.
  if (status == 0) status = DigestFinal(out->data, &len, digest, &logCtx);
  if (status == 0) out->len = len;
  DestroyDigestObject(&digest);
  return status;
}

}  // namespace

int ComputeHash(ITEM *out, std::initializer_list<ITEM> parts) {
  return DigestParts(out, DIGEST_MD5, parts, nullptr, 0);
}

int ComputeNonce(ITEM *out, std::initializer_list<ITEM> parts) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Only the low 32 bits of the product are kept.
  auto stamp = static_cast<UINT4>(static_cast<unsigned long long>(now.tv_usec) * 1000u);
  // Microseconds stay below 1000000, so the product is at most 999999000; 500000 gives 0x1DCD6500,
  // written as 00 65 CD 1D whatever the host's byte order.
  const unsigned char extra[4] = {static_cast<unsigned char>(stamp),
                                  static_cast<unsigned char>(stamp >> 8),
                                  static_cast<unsigned char>(stamp >> 16),
                                  static_cast<unsigned char>(stamp >> 24)};
  return DigestParts(out, DIGEST_SHA1, parts, extra, sizeof extra);
}

int CreateRandom(RandomObject *random) {
  *random = nullptr;
  int status = CreateRandomObject(random);
  if (status != 0) {
    KQ_LOG_STEP(status, "CreateRandomObject", kRandomRoutine);
    return THKQ_E_INTERNAL;
  }
  unsigned int count = 0;
  status = GetRandomBytesNeeded(&count, *random, &logCtx);
  if (status != 0) {
    KQ_LOG_STEP(status, "GetRandomBytesNeeded", kRandomRoutine);
    DestroyRandomObject(random);
    return THKQ_E_CODING;
  }
  // With a count of 0, seed stays null, the loop is skipped and the object is updated with no
  // bytes.
  unsigned char *seed = count ? reinterpret_cast<unsigned char *>(T_malloc(count)) : nullptr;
  if (count && !seed) {
    KQ_LOG_NO_MEMORY(count);
    DestroyRandomObject(random);
    return THKQ_E_INTERNAL;
  }
  // getrandom never returns fewer than 256 bytes once the pool is ready;
  // loop for larger requests and interruptions.
  unsigned int filled = 0;
  while (filled < count) {
    ssize_t n = getrandom(seed + filled, count - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<unsigned int>(n);
  }
  // A short fill, after getrandom failed, must not seed the object; it takes the error path of a
  // refused update and is logged under that step's name.
  status = filled == count ? UpdateRandomObject(*random, seed, count, &logCtx) : THKQ_E_CODING;
  T_SafeFree(reinterpret_cast<POINTER>(seed), count);
  if (status != 0) {
    KQ_LOG_STEP(status, "UpdateRandomObject", kRandomRoutine);
    DestroyRandomObject(random);
    return THKQ_E_CODING;
  }
  return 0;
}
