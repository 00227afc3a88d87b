// The memo of built chains: keys, time spans, recorded reports and the
// remembered trees' contents.
#include "toolkit/chains/chainmemo.h"

#include <cstdlib>
#include <list>
#include <mutex>

namespace {

// A signer or two per peer: a few dozen chains cover every RA's peers.
constexpr size_t kMaxChains = 32;
// A larger certificate goes into its key by its digest: a key never copies
// megabytes.
constexpr unsigned int kWholeCertUpTo = 16384;

struct MemoChain {
  ChainMemoKey key{};
  StoreState before, after;
  TimeBounds bounds{0};
  std::vector<ChainMemoNode> nodes;  // certificates the memo owns
  std::vector<ChainReport> reports;
  MemoChain() = default;
  MemoChain(const MemoChain &) = delete;
  MemoChain &operator=(const MemoChain &) = delete;
  ~MemoChain() {
    for (ChainMemoNode &n : nodes) {
      if (n.cert) DestroyCertObject(&n.cert);
    }
  }
};

struct Memo {
  std::mutex lock;
  // Most recently used first; a chain being replayed outlives its eviction.
  std::list<std::shared_ptr<const MemoChain>> chains;
  unsigned long hits = 0;
};

void ClearAtExit() { ChainMemoClear(); }

// An object, not a block: a library unloaded by dlclose takes it along.
// Emptied at exit before it goes.
Memo &TheMemo() {
  static Memo memo;
  static const bool clearedAtExit = std::atexit(ClearAtExit) == 0;
  (void)clearedAtExit;
  return memo;
}

// Lengths go in before the bytes they count, so no two inputs read alike
// (a digest in place of bytes goes in after their length).
void AddField(ChainMemoKey *key, const unsigned char *data, unsigned int len,
              unsigned int counted) {
  const unsigned char size[4] = {static_cast<unsigned char>(counted >> 24),
                                 static_cast<unsigned char>(counted >> 16),
                                 static_cast<unsigned char>(counted >> 8),
                                 static_cast<unsigned char>(counted)};
  key->insert(key->end(), size, size + sizeof size);
  if (len) key->insert(key->end(), data, data + len);
}

void AddField(ChainMemoKey *key, const unsigned char *data, unsigned int len) {
  AddField(key, data, len, len);
}

void AddWord(ChainMemoKey *key, unsigned long long word) {
  unsigned char bytes[8];
  for (int i = 7; i >= 0; --i, word >>= 8) bytes[i] = static_cast<unsigned char>(word);
  key->insert(key->end(), bytes, bytes + sizeof bytes);
}

void AddRoots(ChainMemoKey *key, const CHAIN_INFO *ci) {
  AddWord(key, T_GetRootTreeCount(ci));
  RootEntry entry{};
  ROOT_HANDLE handle = nullptr;
  for (int found = T_ChainInfoGetFirstRoot(&entry, &handle, ci); found == 0;
       found = T_ChainInfoGetNextRoot(&entry, &handle, ci)) {
    AddField(key, entry.name, entry.nameLen);
    AddField(key, entry.serial, entry.serial ? entry.serialLen : 0);
    AddWord(key, entry.serial ? 1 : 0);
    AddField(key, entry.publicKey, entry.publicKeyLen);
    AddWord(key, entry.skipSelfSigned);
  }
}

// A copy of the node's certificate, decoded now, and its CRL as builds
// share it (CRLs may be megabytes: never copied here).
int CopyNode(ChainMemoNode *node, const CERT_NODE_INFO &info) {
  ITEM der{};
  if (int rc = GetCertDER(&der, info.cert, nullptr)) return rc;
  if (int rc = CreateCertObject(&node->cert)) return rc;
  CERT_INFO *certInfo = nullptr;
  if (int rc = SetCertDER(node->cert, &der, nullptr)) return rc;
  if (int rc = GetCertInfo(&certInfo, node->cert, nullptr)) return rc;
  node->status = info.status;
  node->time = info.statusTime;
  if (!info.crl) return 0;
  if (int rc = GetCRL_DER(&der, info.crl, nullptr)) return rc;
  DerDigest digest{};
  if (int rc = DigestDER(&digest, der.data, der.len)) return rc;
  node->crl = MemoFindCRL(digest);
  return node->crl ? 0 : TK_NOT_FOUND;  // the build shared it; gone since: not remembered
}

}  // namespace

void TimeBounds::Note(UINT4 moment) {
  if (moment < now_ && moment > below_) below_ = moment;
  if (moment > now_ && moment < above_) above_ = moment;
  if (moment == now_) at_ = true;
}

bool TimeBounds::Holds(UINT4 then) const {
  if (then == now_) return true;
  return !at_ && below_ < then && then < above_;
}

ReportRecorder::ReportRecorder(ERROR_CTX *inner) : inner_(inner) {
  ctx_.ReportError = Record;
  ctx_.userData = this;
}

int ReportRecorder::Record(const char *context, int warning, int code, void *self) {
  auto *r = static_cast<ReportRecorder *>(self);
  r->reports.push_back({context ? context : "", warning, code});
  if (r->inner_ && r->inner_->ReportError)
    return r->inner_->ReportError(context, warning, code, r->inner_->userData);
  return 0;
}

bool ChainMemoKeyOf(ChainMemoKey *key, CertObject cert, UINT4 flags, unsigned int depth,
                    const CHAIN_INFO *ci) {
  if (!ci || ci->constraint) return false;
  ITEM der{};
  if (GetCertDER(&der, cert, nullptr)) return false;
  key->clear();
  if (der.len <= kWholeCertUpTo) {
    key->reserve(der.len + 256);
    AddField(key, der.data, der.len);
  } else {
    // Its length (above any whole one's, so no key reads alike) and then
    // its SHA-256 instead of its bytes.
    DerDigest digest{};
    if (DigestDER(&digest, der.data, der.len)) return false;
    AddField(key, digest.data(), static_cast<unsigned int>(digest.size()), der.len);
  }
  AddWord(key, flags);
  AddWord(key, depth);
  AddWord(key, ci->maxChainCertCount);
  AddRoots(key, ci);
  return true;
}

bool ChainMemoFind(ChainMemoHit *hit, const ChainMemoKey &key, const StoreState &before,
                   UINT4 now) {
  Memo &m = TheMemo();
  std::shared_ptr<const MemoChain> chain;
  {
    std::lock_guard<std::mutex> guard(m.lock);
    for (auto it = m.chains.begin(); it != m.chains.end(); ++it) {
      if ((*it)->key != key || (*it)->before != before || !(*it)->bounds.Holds(now)) continue;
      m.chains.splice(m.chains.begin(), m.chains, it);
      chain = m.chains.front();
      ++m.hits;
      break;
    }
  }
  if (!chain) return false;
  hit->after = &chain->after;
  hit->reports = &chain->reports;
  hit->nodes = &chain->nodes;
  hit->hold = chain;
  return true;
}

void ChainMemoRemember(const ChainMemoKey &key, StoreState before, StoreState after,
                       const TimeBounds &bounds, CertChainTreeObject tree,
                       std::vector<ChainReport> reports) {
  auto chain = std::make_shared<MemoChain>();
  chain->key = key;
  chain->before = std::move(before);
  chain->after = std::move(after);
  chain->bounds = bounds;
  chain->reports = std::move(reports);
  unsigned int count = 0;
  if (GetCertChainTreeCount(&count, tree) || count == 0) return;
  chain->nodes.resize(count);
  for (unsigned int i = 0; i < count; ++i) {
    CERT_NODE_INFO info{};
    if (GetCertChainTreeCertInfoByIndex(&info, tree, i) || CopyNode(&chain->nodes[i], info))
      return;
  }
  Memo &m = TheMemo();
  std::lock_guard<std::mutex> guard(m.lock);
  m.chains.remove_if([&](const std::shared_ptr<const MemoChain> &c) {
    return c->key == chain->key && c->before == chain->before;
  });
  m.chains.push_front(std::move(chain));
  while (m.chains.size() > kMaxChains) m.chains.pop_back();
}

unsigned long ChainMemoHits(void) {
  Memo &m = TheMemo();
  std::lock_guard<std::mutex> guard(m.lock);
  return m.hits;
}

void ChainMemoClear(void) {
  {
    Memo &m = TheMemo();
    std::lock_guard<std::mutex> guard(m.lock);
    m.chains.clear();
  }
  // The signatures verified outlive the trees as the results do: they go
  // with them.
  MemoClear();
}
