// The memo of decoded certificates: the bytes, and everything the decoding
// found in them as offsets into them.
#include "toolkit/x509/certmemo.h"

#include <cstdlib>
#include <list>
#include <mutex>
#include <vector>

#include "common/tmem.h"
#include "toolkit/objects/itemutil.h"

namespace {

// The certificates an RA meets again and again (its own, its CA's, its
// peers' chains) are a few dozen.
constexpr size_t kMaxCerts = 64;
// Larger certificates are read every time: the memory stays small whatever
// the peers send.
constexpr unsigned int kMaxRememberedLen = 16384;

// An ITEM as a place in the bytes.
struct Span {
  bool present = false;
  unsigned int offset = 0;
  unsigned int len = 0;
};

// Null stays null; anything else must lie inside the bytes.
bool SpanOf(Span *span, const ITEM &item, const ITEM &bytes) {
  *span = Span{};
  if (!item.data) return item.len == 0;
  if (item.data < bytes.data || item.len > bytes.len ||
      static_cast<size_t>(item.data - bytes.data) > bytes.len - item.len)
    return false;
  *span = Span{true, static_cast<unsigned int>(item.data - bytes.data), item.len};
  return true;
}

ITEM ItemAt(const Span &span, unsigned char *base) {
  return span.present ? ITEM{base + span.offset, span.len} : ITEM{nullptr, 0};
}

struct Decoded {
  std::vector<unsigned char> der;
  Span inner, signature;
  unsigned int unusedBits = 0;
  CERT_INFO info{};  // its ITEMs' places are in the spans below
  Span serial, algorithm, issuer, subject, spki, extensions;
};

struct Memo {
  std::mutex lock;
  std::list<Decoded> certs;  // most recently used first
  unsigned long hits = 0;
};

void ClearAtExit();

// An object, not a block: a library unloaded by dlclose takes it along.
// Emptied at exit before it goes.
Memo &TheMemo() {
  static Memo memo;
  static const bool clearedAtExit = std::atexit(ClearAtExit) == 0;
  (void)clearedAtExit;
  return memo;
}

void ClearAtExit() { CertMemoClear(); }

}  // namespace

bool SetCertFromMemo(int *status, CertObject cert, const ITEM *der, ERROR_CTX *errorCtx) {
  if (!status || !der || !der->data || !der->len) return false;
  Memo &m = TheMemo();
  std::lock_guard<std::mutex> guard(m.lock);
  auto it = m.certs.begin();
  for (; it != m.certs.end(); ++it) {
    if (SameBytes({it->der.data(), static_cast<unsigned int>(it->der.size())}, *der)) break;
  }
  if (it == m.certs.end()) return false;
  m.certs.splice(m.certs.begin(), m.certs, it);
  ++m.hits;
  const Decoded &d = m.certs.front();
  *status = 0;
  ITEM block{T_malloc(der->len), der->len};
  if (!block.data) {
    *status = TK_NO_MEMORY;
    return true;
  }
  T_memcpy(block.data, d.der.data(), der->len);
  unsigned char *base = block.data;
  SIGNED_VALUE *body = nullptr;
  if (int s = AdoptSignedValueDERAsRead(&body, cert, &block, &HANDLER_INFO_V3)) {
    *status = PromoteCertError("reading certificate object", s, errorCtx);
    return true;
  }
  body->innerDER = ItemAt(d.inner, base);
  const ITEM bits = ItemAt(d.signature, base);
  body->signature = ASN_BIT_STRING{bits.data, bits.len, d.unusedBits};
  POINTER record = nullptr;
  if (int s = MemoryAlloc(&record, sizeof(CERT_INFO), cert)) {
    *status = s;
    return true;
  }
  auto *info = reinterpret_cast<CERT_INFO *>(record);
  *info = d.info;
  info->serialNumber = ItemAt(d.serial, base);
  info->signature = ItemAt(d.algorithm, base);
  info->issuer = ItemAt(d.issuer, base);
  info->subject = ItemAt(d.subject, base);
  info->subjectPublicKeyInfo = ItemAt(d.spki, base);
  info->extensions = ItemAt(d.extensions, base);
  // The allocation may have moved the body.
  reinterpret_cast<SIGNED_VALUE *>(cert->body)->innerInfo = record;
  return true;
}

void RememberCertDecoding(CertObject cert) {
  ITEM der{}, inner{};
  ASN_BIT_STRING *signature = nullptr;
  POINTER record = nullptr;
  if (GetSignedValueDER(&der, cert, &HANDLER_INFO_V3, nullptr) ||
      GetSignedValueInnerDER(&inner, cert, &HANDLER_INFO_V3, nullptr) ||
      GetSignedValueSignature(&signature, cert, &HANDLER_INFO_V3) ||
      GetSignedValueInnerInfo(&record, cert, &HANDLER_INFO_V3, nullptr) || !der.data || !record)
    return;
  const auto *info = reinterpret_cast<const CERT_INFO *>(record);
  Decoded d;
  const ITEM bits{signature->data, signature->len};
  if (!SpanOf(&d.inner, inner, der) || !SpanOf(&d.signature, bits, der) ||
      !SpanOf(&d.serial, info->serialNumber, der) || !SpanOf(&d.algorithm, info->signature, der) ||
      !SpanOf(&d.issuer, info->issuer, der) || !SpanOf(&d.subject, info->subject, der) ||
      !SpanOf(&d.spki, info->subjectPublicKeyInfo, der) ||
      !SpanOf(&d.extensions, info->extensions, der) || der.len > kMaxRememberedLen)
    return;
  d.unusedBits = signature->unusedBits;
  d.info = *info;
  for (ITEM *item : {&d.info.serialNumber, &d.info.signature, &d.info.issuer, &d.info.subject,
                     &d.info.subjectPublicKeyInfo, &d.info.extensions})
    *item = ITEM{nullptr, 0};  // kept as spans
  d.der.assign(der.data, der.data + der.len);
  Memo &m = TheMemo();
  std::lock_guard<std::mutex> guard(m.lock);
  for (const Decoded &known : m.certs) {
    if (known.der == d.der) return;
  }
  m.certs.push_front(std::move(d));
  if (m.certs.size() > kMaxCerts) m.certs.pop_back();
}

unsigned long CertMemoHits(void) {
  Memo &m = TheMemo();
  std::lock_guard<std::mutex> guard(m.lock);
  return m.hits;
}

void CertMemoClear(void) {
  Memo &m = TheMemo();
  std::lock_guard<std::mutex> guard(m.lock);
  m.certs.clear();
}
