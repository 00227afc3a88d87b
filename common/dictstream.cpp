// TDictionary to and from its TStream form. The reader takes nothing on
// trust: every count and index is checked against the bytes left.
#include <cstring>
#include <memory>
#include <new>

#include "common/pf.h"
#include "common/tdict.h"
#include "common/textcopy.h"

namespace {

// Most buckets a stream may ask for (the table is allocated up front).
constexpr unsigned long kMaxStreamBuckets = 1ul << 20;
// Smallest entry record: hash, a name of one NUL, outer type, inner item.
constexpr unsigned long kMinEntryBytes = 4 + 4 + 1 + 2 + 6;

void WriteText(TStream &stream, const char *text) { stream.WriteAscii(text); }

// Load factor x 100, truncated. The float read back from n / 100 lies just
// below n for some n (0.53f * 100 = 52.99999...), so plain truncation would
// lower the value on every write and read; a margin far below one percent
// keeps it.
UINT4 LoadPercent(float loadFactor) {
  double percent = static_cast<double>(loadFactor) * 100.0 + 1e-4;
  if (!(percent > 0)) return 0;
  if (percent >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<UINT4>(percent);
}

// An ascii record: false unless it is empty (text null) or ends in its NUL.
bool ReadText(TStream &stream, const char *&text) {
  unsigned long n = 0;
  auto *p = reinterpret_cast<const char *>(stream.ReadChars(&n));
  text = p;
  if (stream.Overrun()) return false;
  return n == 0 || p[n - 1] == '\0';
}

}  // namespace

void TDictionary::ToStream(TStream &stream) const {
  stream.WriteUINT4(static_cast<UINT4>(m_id));
  stream.WriteUINT4(m_statusId);
  WriteText(stream, m_statusMsg);
  WriteText(stream, m_rowOffset);
  WriteText(stream, m_nextRecNumber);
  WriteText(stream, m_startRecNumber);
  stream.WriteUINT4(static_cast<UINT4>(m_cap));
  stream.WriteUINT4(static_cast<UINT4>(m_count));
  stream.WriteUINT4(static_cast<UINT4>(m_threshold));
  stream.WriteUINT4(LoadPercent(m_loadFactor));
  for (unsigned long i = 0; i < m_cap; ++i) {
    const TDictEntry *head = m_buckets[i];
    if (!head) continue;
    stream.WriteUINT4(static_cast<UINT4>(i));
    stream.WriteUINT4(static_cast<UINT4>(head->Count()));
    for (const TDictEntry *e = head; e; e = e->m_next) {
      stream.WriteUINT4(e->m_hash);
      WriteText(stream, e->m_name);
      stream.WriteUINT2(static_cast<UINT2>(e->m_value->GetType()));
      e->m_value->ToStream(stream);
    }
  }
}

TDictionary::TDictionary(TStream &stream)
    : m_cap(0), m_count(0), m_threshold(0), m_loadFactor(0), m_buckets(nullptr),
      m_id(TClassIDs::TDictionary), m_statusId(0), m_statusMsg(nullptr), m_rowOffset(nullptr),
      m_nextRecNumber(nullptr), m_startRecNumber(nullptr) {
  m_loadStatus = Load(stream);
  if (m_loadStatus) {
    Clear();
    delete[] m_statusMsg;
    delete[] m_rowOffset;
    delete[] m_nextRecNumber;
    delete[] m_startRecNumber;
    m_statusMsg = m_rowOffset = m_nextRecNumber = m_startRecNumber = nullptr;
    m_statusId = 0;
  }
  if (!m_buckets) {
    // Leave a usable empty table behind a refused stream.
    m_cap = 1;
    m_buckets = new TDictEntry *[1]();
  }
}

int TDictionary::Load(TStream &stream) {
  UINT4 id = stream.ReadUINT4();
  m_statusId = stream.ReadUINT4();
  const char *texts[4];
  for (const char *&t : texts) {
    if (!ReadText(stream, t)) return ITEM_E_FORMAT;
  }
  unsigned long cap = stream.ReadUINT4();
  unsigned long count = stream.ReadUINT4();
  m_threshold = stream.ReadUINT4();
  UINT4 percent = stream.ReadUINT4();
  m_loadFactor = static_cast<float>(percent) / 100.0f;
  // A load factor lies in (0, 1]; truncation may have made it 0.
  if (stream.Overrun() || id != TClassIDs::TDictionary || percent > 100 || cap == 0 ||
      cap > kMaxStreamBuckets ||
      count > stream.GetCountUnread() / kMinEntryBytes) {
    return ITEM_E_FORMAT;
  }
  char **fields[4] = {&m_statusMsg, &m_rowOffset, &m_nextRecNumber, &m_startRecNumber};
  for (int i = 0; i < 4; ++i) {
    if (texts[i] && !(*fields[i] = NewTextCopy(texts[i]))) return ITEM_E_MEMORY;
  }
  m_buckets = new (std::nothrow) TDictEntry *[cap]();
  if (!m_buckets) return ITEM_E_MEMORY;
  m_cap = cap;

  unsigned long left = count;
  unsigned long nextBucket = 0;
  while (left > 0) {
    unsigned long index = stream.ReadUINT4();
    unsigned long chain = stream.ReadUINT4();
    if (stream.Overrun() || index < nextBucket || index >= cap || chain == 0 || chain > left) {
      return ITEM_E_FORMAT;
    }
    nextBucket = index + 1;
    left -= chain;
    // Entries are appended so the chain keeps its order.
    TDictEntry **tail = &m_buckets[index];
    for (unsigned long k = 0; k < chain; ++k) {
      UINT4 hash = stream.ReadUINT4();
      unsigned long n = 0;
      auto *name = reinterpret_cast<const char *>(stream.ReadChars(&n));
      UINT2 type = stream.ReadUINT2();
      if (stream.Overrun() || n == 0 || name[n - 1] != '\0' || Hash(name) != hash ||
          hash % cap != index || Find(name, hash)) {
        return ITEM_E_FORMAT;
      }
      std::unique_ptr<TItem> value;
      if (type == TItem::eArray) {
        value.reset(new (std::nothrow) TArrayOfItems(0, TItem::eNone));
      } else {
        value.reset(new (std::nothrow) TItem());
      }
      if (!value) return ITEM_E_MEMORY;
      if (int rc = value->FromStream(stream)) return rc;
      if (value->GetType() != type) return ITEM_E_FORMAT;
      auto *e = new (std::nothrow) TDictEntry();
      if (!e) return ITEM_E_MEMORY;
      e->m_hash = hash;
      e->m_name = name;
      e->m_value = value.release();
      *tail = e;
      tail = &e->m_next;
      ++m_count;
    }
  }
  return 0;
}
