/*
 * Keeps typed byte values and lists of them, and moves both to and from a TStream as a u2 type, a
 * u4 length and the bytes. Replacing code builds the new bytes or slots first and frees the old
 * ones only once that has worked, so an error return leaves the object as it was. An array owns
 * its elements through pointer slots that grow on demand. Changes to the list set m_dirty, and
 * Join rebuilds the cached text when GetCount or GetBuf next asks for it.
 */
#include "common/titem.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/tutil.h"

namespace {

// Smallest item record: u2 type and a u4 length.
constexpr unsigned long kMinItemBytes = 6;

// A count + 1 byte copy with a NUL after the bytes; null when out of memory.
char *CopyBytes(unsigned long count, const unsigned char *bytes) {
  char *p = new (std::nothrow) char[count + 1];
  if (!p) return nullptr;
  std::memcpy(p, bytes, count);
  p[count] = '\0';
  return p;
}

// Only these two widths are swapped. An eInteger of, say, 3 bytes goes through the stream in the
// order it has in memory.
bool IsStreamInteger(TItem::EItemType type, unsigned long count) {
  return type == TItem::eInteger && (count == 2 || count == 4);
}

// Native-order integer bytes to big-endian and back (the same swap).
void SwapToFromBigEndian(unsigned char *dst, const unsigned char *src, unsigned long count) {
  if (count == 2) {
    UINT2 v;
    // Copied rather than cast, as src is a byte buffer with no promised alignment. The shifts then
    // work on the value, so the output order does not depend on the host.
    std::memcpy(&v, src, 2);
    dst[0] = static_cast<unsigned char>(v >> 8);
    dst[1] = static_cast<unsigned char>(v);
  } else {
    UINT4 v;
    std::memcpy(&v, src, 4);
    dst[0] = static_cast<unsigned char>(v >> 24);
    dst[1] = static_cast<unsigned char>(v >> 16);
    dst[2] = static_cast<unsigned char>(v >> 8);
    dst[3] = static_cast<unsigned char>(v);
  }
}

void BigEndianToNative(unsigned char *dst, const unsigned char *src, unsigned long count) {
  if (count == 2) {
    UINT2 v = static_cast<UINT2>((src[0] << 8) | src[1]);
    std::memcpy(dst, &v, 2);
  } else {
    // Each byte is widened to UINT4 before its shift; as an int, a byte of 0x80 or more moved up
    // by 24 would run into the sign bit.
    UINT4 v = (UINT4{src[0]} << 24) | (UINT4{src[1]} << 16) | (UINT4{src[2]} << 8) | src[3];
    std::memcpy(dst, &v, 4);
  }
}

}  // namespace

TItem::TItem() : m_count(0), m_data(nullptr), m_type(eNone) {}

// The type is stored before Set is tried, so null text or a failed copy still leaves an empty item
// of the requested type.
TItem::TItem(const char *text, EItemType type) : m_count(0), m_data(nullptr), m_type(type) {
  if (text) Set(std::strlen(text), reinterpret_cast<const unsigned char *>(text), type);
}

TItem::TItem(unsigned long count, const unsigned char *bytes, EItemType type)
    : m_count(0), m_data(nullptr), m_type(type) {
  if (bytes) Set(count, bytes, type);
}

TItem::~TItem() { delete[] m_data; }

// The members get empty values before the assert, so the object can still be destroyed if Assert
// returns.
TItem::TItem(const TItem &) : m_count(0), m_data(nullptr), m_type(eNone) {
  TUtil::Assert("TItem copy constructor may not be called", 1);
}

TItem &TItem::operator=(const TItem &) {
  TUtil::Assert("TItem assignment operator may not be called", 1);
  return *this;
}

// Non-null bytes with a count of 0 also empty the item, but unlike null bytes they do change its
// type.
int TItem::Set(unsigned long count, const unsigned char *bytes, EItemType type) {
  if (!bytes) {
    delete[] m_data;
    m_data = nullptr;
    m_count = 0;
    return 0;
  }
  char *fresh = nullptr;
  if (count) {
    fresh = CopyBytes(count, bytes);
    if (!fresh) return ITEM_E_MEMORY;
  }
  // Released only after the copy is made, so bytes may point into this item's own data.
  delete[] m_data;
  m_data = fresh;
  m_count = count;
  m_type = type;
  return 0;
}

// The type is not looked at: a text item of four characters is read as an int too. On -1 the value
// is left untouched.
int TItem::GetInt(int &value) const {
  if (m_count != 4 || !m_data) return -1;
  std::memcpy(&value, m_data, 4);
  return 0;
}

void TItem::ToStream(TStream &stream) const {
  stream.WriteUINT2(static_cast<UINT2>(m_type));
  // An array's record has a length of 0; TArrayOfItems::ToStream writes the list itself after it.
  if (m_type == eArray) {
    stream.WriteUINT4(0);
  } else if (IsStreamInteger(m_type, m_count)) {
    // Four bytes are enough, as IsStreamInteger lets through only counts of 2 and 4. A 4-byte
    // integer 258 gives the record 00 03, 00 00 00 04, 00 00 01 02.
    unsigned char be[4];
    SwapToFromBigEndian(be, reinterpret_cast<const unsigned char *>(m_data), m_count);
    stream.WriteChars(be, m_count, 1);
  } else {
    stream.WriteChars(reinterpret_cast<const unsigned char *>(m_data), m_count, 1);
  }
}

int TItem::FromStream(TStream &stream) {
  auto type = static_cast<EItemType>(stream.ReadUINT2());
  unsigned long count = 0;
  const unsigned char *bytes = stream.ReadChars(&count);
  // The stream remembers a failed read, so one test covers type, length and bytes. It must come
  // before the count test, since a record cut short also reports a count of 0 and would pass for
  // an empty item.
  if (stream.Overrun()) return ITEM_E_FORMAT;
  if (count == 0) {
    // An empty record keeps the old bytes but counts none.
    m_count = 0;
    m_type = type;
    return 0;
  }
  char *fresh = CopyBytes(count, bytes);
  if (!fresh) return ITEM_E_MEMORY;
  if (IsStreamInteger(type, count)) {
    // Reads from the stream's bytes and writes over the copy, so no byte is overwritten before it
    // is used. The NUL after the copy stays.
    BigEndianToNative(reinterpret_cast<unsigned char *>(fresh), bytes, count);
  }
  delete[] m_data;
  m_data = fresh;
  m_count = count;
  m_type = type;
  return 0;
}

// The capacity is only recorded; the first AddItem allocates slots. m_dirty starts at 1 so that
// the first GetBuf builds a text even for an empty list.
TArrayOfItems::TArrayOfItems(unsigned long capacity, EItemType elementType)
    : TItem(), m_elementType(elementType), m_capacity(capacity), m_elementCount(0),
      m_elements(nullptr), m_joined(nullptr), m_joinedLength(0), m_dirty(1), m_allocated(0) {
  m_type = eArray;
}

TArrayOfItems::~TArrayOfItems() {
  Clear();
  delete[] m_joined;
}

TArrayOfItems::TArrayOfItems(const TArrayOfItems &)
    : TItem(), m_elementType(eNone), m_capacity(0), m_elementCount(0), m_elements(nullptr),
      m_joined(nullptr), m_joinedLength(0), m_dirty(1), m_allocated(0) {
  m_type = eArray;
  TUtil::Assert("TArrayOfItems copy constructor may not be called", 1);
}

TArrayOfItems &TArrayOfItems::operator=(const TArrayOfItems &) {
  TUtil::Assert("TArrayOfItems assignment operator may not be called", 1);
  return *this;
}

// Keeps m_capacity and m_joined. The old joined text is not handed out again, because m_dirty
// makes Join replace it first.
void TArrayOfItems::Clear() {
  for (unsigned long i = 0; i < m_elementCount; ++i) delete m_elements[i];
  delete[] m_elements;
  m_elements = nullptr;
  m_elementCount = 0;
  m_allocated = 0;
  m_dirty = 1;
}

// Owns the item only when it returns 0. With a capacity of 3, the first call allocates min(max(0,
// 10), 3) = 3 slots; the fourth raises the capacity to 13 and allocates min(max(6, 13), 13) = 13.
int TArrayOfItems::AddItem(TItem *item) {
  unsigned long capacity = m_capacity;
  if (m_elementCount >= capacity) capacity += 10;
  if (m_elementCount >= m_allocated) {
    // Slots beyond the allocated ones read as empty, so they are made as
    // the elements come rather than all at once for a large capacity.
    unsigned long want = std::max(2 * m_allocated, m_elementCount + 10);
    want = std::min(want, capacity);
    // The parentheses zero the slots, which is what lets operator[] return null for one not yet
    // filled.
    auto **slots = new (std::nothrow) TItem *[want]();
    if (!slots) return ITEM_E_MEMORY;
    for (unsigned long i = 0; i < m_elementCount; ++i) slots[i] = m_elements[i];
    delete[] m_elements;
    m_elements = slots;
    m_allocated = want;
  }
  // Stored only now, so a failed allocation does not leave a raised capacity behind.
  m_capacity = capacity;
  m_elements[m_elementCount++] = item;
  m_dirty = 1;
  return 0;
}

int TArrayOfItems::Add(unsigned long count, const unsigned char *bytes) {
  auto *item = new (std::nothrow) TItem(count, bytes, m_elementType);
  // The TItem constructor cannot report a failed copy. It shows as a null buffer although there
  // were bytes to copy; an empty item has a null buffer too, hence the tests of count and bytes.
  if (!item || (count && bytes && !item->GetBuf())) {
    delete item;
    return ITEM_E_MEMORY;
  }
  int rc = AddItem(item);
  if (rc) delete item;
  return rc;
}

int TArrayOfItems::Add(const char *text) {
  if (!text) return Add(0, nullptr);
  return Add(std::strlen(text), reinterpret_cast<const unsigned char *>(text));
}

int TArrayOfItems::Add(const TItem &item) {
  if (item.GetType() != m_elementType) return ITEM_E_TYPE;
  return Add(item.GetCount(), reinterpret_cast<const unsigned char *>(item.GetBuf()));
}

// After any nonzero return, ITEM_E_MEMORY included, the item still belongs to the caller.
int TArrayOfItems::Adopt(TItem *item) {
  if (!item || item->GetType() != m_elementType) return ITEM_E_TYPE;
  return AddItem(item);
}

TItem *TArrayOfItems::operator[](unsigned long i) const {
  // The capacity can be far above the slots that exist, so both limits are needed: a new array of
  // capacity 100 has no slot 0 to read.
  if (i >= m_capacity || i >= m_allocated) return nullptr;
  return m_elements[i];
}

// The first pass adds up the length and the second fills the text: "ab" and "c" give 2 + 1 + 1 = 4
// and "ab:c". A failed allocation keeps m_dirty set, so the next call tries again.
bool TArrayOfItems::Join() const {
  if (!m_dirty) return true;
  unsigned long length = 0;
  for (unsigned long i = 0; i < m_elementCount; ++i) {
    length += m_elements[i]->GetCount() + (i ? 1 : 0);
  }
  // Zero-filled, which supplies the final NUL and the padding after an element whose copy stops
  // early.
  char *text = new (std::nothrow) char[length + 1]();
  if (!text) return false;
  unsigned long at = 0;
  for (unsigned long i = 0; i < m_elementCount; ++i) {
    if (i) text[at++] = ':';
    const TItem *e = m_elements[i];
    const char *bytes = e->GetBuf();
    unsigned long n = e->GetCount();
    // Copying stops at a NUL inside the element; the rest stays zero.
    if (bytes) std::memcpy(text + at, bytes, strnlen(bytes, n));
    // Moves on by the full count even after a shortened copy, so the text keeps the length
    // computed above.
    at += n;
  }
  delete[] m_joined;
  m_joined = text;
  m_joinedLength = length;
  m_dirty = 0;
  return true;
}

unsigned long TArrayOfItems::GetCount() const { return Join() ? m_joinedLength : 0; }

// An empty list gives "", so null here means that memory ran out, while GetCount returns 0 in both
// cases.
const char *TArrayOfItems::GetBuf() const { return Join() ? m_joined : nullptr; }

void TArrayOfItems::ToStream(TStream &stream) const {
  TItem::ToStream(stream);
  stream.WriteUINT2(static_cast<UINT2>(m_elementType));
  stream.WriteUINT4(static_cast<UINT4>(m_capacity));
  stream.WriteUINT4(static_cast<UINT4>(m_elementCount));
  for (unsigned long i = 0; i < m_elementCount; ++i) m_elements[i]->ToStream(stream);
}

int TArrayOfItems::FromStream(TStream &stream) {
  UINT2 type = stream.ReadUINT2();
  unsigned long ignored = 0;
  stream.ReadChars(&ignored);
  auto elementType = static_cast<EItemType>(stream.ReadUINT2());
  unsigned long capacity = stream.ReadUINT4();
  unsigned long count = stream.ReadUINT4();
  // An element takes at least kMinItemBytes, so a count the remaining bytes cannot hold is refused
  // before slots are allocated for it. With 600 bytes left, a count above 100 fails.
  if (stream.Overrun() || type != eArray || ignored != 0 || count > capacity ||
      count > stream.GetCountUnread() / kMinItemBytes) {
    return ITEM_E_FORMAT;
  }
  TItem **slots = nullptr;
  if (count) {
    slots = new (std::nothrow) TItem *[count]();
    if (!slots) return ITEM_E_MEMORY;
  }
  int rc = 0;
  for (unsigned long i = 0; i < count && rc == 0; ++i) {
    slots[i] = new (std::nothrow) TItem();
    if (!slots[i]) {
      rc = ITEM_E_MEMORY;
    } else if ((rc = slots[i]->FromStream(stream)) == 0 &&
               slots[i]->GetType() != elementType) {
      rc = ITEM_E_FORMAT;
    }
  }
  if (rc) {
    // Slots not reached are still null from the zeroed allocation, and deleting null does nothing.
    for (unsigned long i = 0; i < count; ++i) delete slots[i];
    delete[] slots;
    return rc;
  }
  // The old elements go only after the whole new list has been read and its types checked.
  Clear();
  m_elements = slots;
  m_allocated = count;
  m_elementCount = count;
  m_capacity = capacity;
  m_elementType = elementType;
  m_dirty = 1;
  return 0;
}
