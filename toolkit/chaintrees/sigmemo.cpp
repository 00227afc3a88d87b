// The memo of verified signatures and shared decoded CRLs.
#include "toolkit/chaintrees/sigmemo.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/recentdigests.h"

namespace {

// Bounds: verified pairs are small; shared CRLs may be megabytes each.
constexpr size_t kMaxVerified = 4096;
constexpr size_t kMaxCRLs = 16;

std::string Key(const DerDigest &object, const ITEM &spki) {
  std::string key(reinterpret_cast<const char *>(object.data()), object.size());
  key.append(reinterpret_cast<const char *>(spki.data), spki.len);
  return key;
}

struct Memo {
  std::mutex lock;
  std::set<std::string> verified;
  std::deque<std::string> verifiedOrder;  // oldest first, for eviction
  std::map<DerDigest, std::shared_ptr<SharedCRL>> crls;
  std::deque<DerDigest> crlOrder;
};

// The thread's last certificate digests, a memo of their own: the digests
// of messages, each met once, never push them out.
thread_local RecentDigests<8, 4096> g_recentCertDigests;

void ClearAtExit() { MemoClear(); }

Memo &TheMemo() {
  static Memo *memo = new Memo;  // never destroyed: the exit clean-up may still use it
  // CRLs shared outside any chain tree (a direct revocation check) go at exit
  // too, not only when the node caches do.
  static const bool clearedAtExit = std::atexit(ClearAtExit) == 0;
  (void)clearedAtExit;
  return *memo;
}

}  // namespace

SharedCRL::~SharedCRL() { DestroyCRLObject(&crl); }

int DigestDER(DerDigest *out, const unsigned char *der, unsigned int len) {
  // Every lookup of the memo digests its object's DER, and the same few
  // certificates (the configured ones, each read afresh by every signer
  // cycle) come back with every chain: comparing their bytes costs far less
  // than hashing them.
  RecentDigests<8, 4096> &recent = g_recentCertDigests;
  const ITEM whole{const_cast<unsigned char *>(der), len};
  unsigned int digestLen = 0;
  if (const unsigned char *kept = recent.Find(DIGEST_SHA256, {&whole}, &digestLen)) {
    if (digestLen != out->size()) return TK_DIGEST_FAILED;
    std::copy(kept, kept + digestLen, out->begin());
    return 0;
  }
  // The thread's kept digest object: making one costs more than hashing a
  // certificate.
  unsigned char digest[RecentDigests<8, 4096>::kMaxDigest];
  int rc = DigestParts(digest, &digestLen, DIGEST_SHA256, {&whole});
  if (!rc && digestLen != out->size()) rc = TK_DIGEST_FAILED;
  if (rc) return rc;
  std::copy(digest, digest + digestLen, out->begin());
  recent.Keep(DIGEST_SHA256, {&whole}, digest, digestLen);
  return 0;
}

bool MemoVerified(const DerDigest &object, const ITEM &spki) {
  if (!spki.data || !spki.len) return false;
  Memo &m = TheMemo();
  std::lock_guard<std::mutex> guard(m.lock);
  return m.verified.count(Key(object, spki)) != 0;
}

void MemoRememberVerified(const DerDigest &object, const ITEM &spki) {
  if (!spki.data || !spki.len) return;
  Memo &m = TheMemo();
  std::lock_guard<std::mutex> guard(m.lock);
  std::string key = Key(object, spki);
  if (!m.verified.insert(key).second) return;
  m.verifiedOrder.push_back(std::move(key));
  if (m.verifiedOrder.size() > kMaxVerified) {
    m.verified.erase(m.verifiedOrder.front());
    m.verifiedOrder.pop_front();
  }
}

std::shared_ptr<SharedCRL> MemoFindCRL(const DerDigest &digest) {
  Memo &m = TheMemo();
  std::lock_guard<std::mutex> guard(m.lock);
  auto it = m.crls.find(digest);
  return it == m.crls.end() ? nullptr : it->second;
}

std::shared_ptr<SharedCRL> MemoShareCRL(const DerDigest &digest, CRLObject *crl) {
  auto shared = std::make_shared<SharedCRL>();
  shared->crl = *crl;
  shared->digest = digest;
  *crl = nullptr;
  Memo &m = TheMemo();
  std::lock_guard<std::mutex> guard(m.lock);
  auto [it, added] = m.crls.emplace(digest, shared);
  if (!added) return it->second;  // ours goes when `shared` does
  m.crlOrder.push_back(digest);
  if (m.crlOrder.size() > kMaxCRLs) {
    m.crls.erase(m.crlOrder.front());
    m.crlOrder.pop_front();
  }
  return shared;
}

namespace {

void Forget(bool verified) {
  Memo &m = TheMemo();
  std::map<DerDigest, std::shared_ptr<SharedCRL>> crls;
  {
    std::lock_guard<std::mutex> guard(m.lock);
    if (verified) {
      m.verified.clear();
      m.verifiedOrder.clear();
    }
    crls.swap(m.crls);
    m.crlOrder.clear();
  }
  // The CRLs no build holds go here, outside the lock.
}

}  // namespace

void MemoClear() {
  Forget(true);
  g_recentCertDigests = {};  // the calling thread's
}

void MemoReleaseCRLs() { Forget(false); }
