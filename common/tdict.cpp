/*
 * Keeps named items in a fixed array of hash chains and answers whether they form a table. A
 * name's hash modulo the bucket count picks the chain, and Find, Put and Remove all rely on that
 * same rule. The dictionary owns its entries and their values but only borrows the names, so Put
 * copies what it is given while Clear and Remove delete values and leave names alone. IsTable and
 * the iterators work on the stored values, either over the whole dictionary or as directed by a
 * template.
 */
#include "common/tdict.h"

#include <cstring>
#include <new>

#include "common/pf.h"
#include "common/textcopy.h"

namespace {

// Put's copy: an array becomes a new 10-slot array of copied elements, any
// other value a plain item with its bytes and type.
TItem *CopyValue(const TItem &value) {
  // The array case is tested first: the plain copy below would take only the item's own bytes, not
  // its elements.
  if (const auto *array = dynamic_cast<const TArrayOfItems *>(&value)) {
    auto *copy = new TArrayOfItems(10, array->GetElementType());
    for (unsigned long i = 0; i < array->GetElementCount(); ++i) {
      if (const TItem *e = (*array)[i]) copy->Add(*e);
    }
    return copy;
  }
  return new TItem(value.GetCount(), reinterpret_cast<const unsigned char *>(value.GetBuf()),
                   value.GetType());
}

// A null text leaves the field as it was, while an empty one replaces it. Copying before the
// delete lets the text be the field's own current value, and keeps the old value if memory runs
// out.
void ReplaceText(char *&field, const char *text) {
  if (!text) return;
  char *copy = NewTextCopy(text);
  if (!copy) throw std::bad_alloc();
  delete[] field;
  field = copy;
}

}  // namespace

TDictEntry::TDictEntry() : m_hash(0), m_name(nullptr), m_value(nullptr), m_next(nullptr) {}

// The rest of the chain is not deleted with the entry, so whoever deletes one must save or relink
// m_next first.
TDictEntry::~TDictEntry() {
  delete m_value;
  m_hash = 0;
  m_name = nullptr;
  m_value = nullptr;
  m_next = nullptr;
}

unsigned long TDictEntry::Count() const {
  unsigned long n = 0;
  for (const TDictEntry *e = this; e; e = e->m_next) ++n;
  return n;
}

// The trailing () nulls every chain head. With 0 buckets one slot is still allocated but m_cap
// stays 0, which the lookups test before dividing by it. The threshold is cut to a whole number:
// 10 buckets at 0.75 give 7.
TDictionary::TDictionary(unsigned long buckets, float loadFactor)
    : m_cap(buckets), m_count(0),
      m_threshold(static_cast<unsigned long>(loadFactor * static_cast<float>(buckets))),
      m_loadFactor(loadFactor), m_buckets(new TDictEntry *[buckets ? buckets : 1]()),
      m_id(TClassIDs::TDictionary), m_statusId(0), m_statusMsg(nullptr), m_rowOffset(nullptr),
      m_nextRecNumber(nullptr), m_startRecNumber(nullptr) {}

TDictionary::~TDictionary() {
  Clear();
  delete[] m_buckets;
  delete[] m_statusMsg;
  delete[] m_rowOffset;
  delete[] m_nextRecNumber;
  delete[] m_startRecNumber;
}

void TDictionary::Clear() {
  for (unsigned long i = 0; i < m_cap; ++i) {
    TDictEntry *e = m_buckets[i];
    while (e) {
      TDictEntry *next = e->m_next;
      delete e;
      e = next;
    }
    m_buckets[i] = nullptr;
  }
  m_count = 0;
}

TDictEntry *TDictionary::Find(const char *name, UINT4 hash) const {
  if (!name || m_cap == 0) return nullptr;
  // Different names can share a chain or even a full hash, so the cheap hash test only filters and
  // strcmp decides.
  for (TDictEntry *e = m_buckets[hash % m_cap]; e; e = e->m_next) {
    if (e->m_hash == hash && std::strcmp(e->m_name, name) == 0) return e;
  }
  return nullptr;
}

TItem *TDictionary::Get(const char *name, unsigned char *found) const {
  TDictEntry *e = name ? Find(name, Hash(name)) : nullptr;
  if (found) *found = e ? 1 : 0;
  return e ? e->m_value : nullptr;
}

void TDictionary::Put(const char *name, const TItem &value) {
  if (!name || m_cap == 0) return;
  UINT4 hash = Hash(name);
  // Copy before releasing the old value: it may be the value passed in.
  TItem *copy = CopyValue(value);
  // A replaced value stays in its old entry, which keeps the name pointer of the first Put; that
  // pointer, not the new one, must remain valid.
  if (TDictEntry *e = Find(name, hash)) {
    delete e->m_value;
    e->m_value = copy;
    return;
  }
  auto *e = new TDictEntry();
  e->m_hash = hash;
  e->m_name = name;
  e->m_value = copy;
  e->m_next = m_buckets[hash % m_cap];
  m_buckets[hash % m_cap] = e;
  ++m_count;
}

// The item can be a local because Put stores a copy. A null text stores nothing and leaves an
// earlier value in place.
void TDictionary::Put(const char *name, const char *text) {
  if (!text) return;
  TItem item(text, TItem::eText);
  Put(name, item);
}

void TDictionary::Remove(const char *name) {
  if (!name || m_cap == 0) return;
  UINT4 hash = Hash(name);
  // Here link addresses the pointer that leads to the entry, be it the bucket head or the previous
  // m_next, so unlinking needs no special case for the first entry.
  for (TDictEntry **link = &m_buckets[hash % m_cap]; *link; link = &(*link)->m_next) {
    TDictEntry *e = *link;
    if (e->m_hash == hash && std::strcmp(e->m_name, name) == 0) {
      *link = e->m_next;
      delete e;
      --m_count;
      return;
    }
  }
}

// Values are copied but name pointers are shared, so the names must outlive both dictionaries. A
// name already in the target gets the new value.
void TDictionary::AppendToDictionary(TDictionary **target) const {
  if (!target || !*target) return;
  for (unsigned long i = 0; i < m_cap; ++i) {
    for (const TDictEntry *e = m_buckets[i]; e; e = e->m_next) (*target)->Put(e->m_name, *e->m_value);
  }
}

void TDictionary::SetStatusMsg(const char *text) { ReplaceText(m_statusMsg, text); }
void TDictionary::SetRowOffset(const char *text) { ReplaceText(m_rowOffset, text); }
void TDictionary::SetNextRecNumber(const char *text) { ReplaceText(m_nextRecNumber, text); }
void TDictionary::SetStartRecNumber(const char *text) { ReplaceText(m_startRecNumber, text); }

int TDictionary::IsTable(const char *templateText) const {
  if (m_count == 0) return 0;
  bool seen = false;
  unsigned long rows = 0;
  // False when the value breaks the table's shape.
  auto fits = [&](const TItem *value) {
    // The first array sets the row count and later ones must match it: arrays of 3 and 3 fit, 3
    // and 4 do not, and a plain item never does.
    const auto *array = dynamic_cast<const TArrayOfItems *>(value);
    if (!array) return false;
    if (seen && array->GetElementCount() != rows) return false;
    rows = array->GetElementCount();
    seen = true;
    return true;
  };
  if (!templateText) {
    for (unsigned long i = 0; i < m_cap; ++i) {
      for (const TDictEntry *e = m_buckets[i]; e; e = e->m_next) {
        if (!fits(e->m_value)) return 0;
      }
    }
    return 1;
  }
  TTemplateParser parser(templateText);
  if (parser.Reset() != 0) return 1;
  char *token;
  TTemplateParser::ETokenType type;
  while (parser.GetNextToken(token, type) == 0) {
    if (type != TTemplateParser::eName) continue;
    unsigned char found = 0;
    const TItem *value = Get(token, &found);
    if (found && !fits(value)) return 0;
  }
  // Template names absent from the dictionary were passed over, so a template that matched none of
  // them does not make a table.
  return seen ? 1 : 0;
}

TNameValuePairIterator *TDictionary::NameValuePairIteratorAlloc(const char *templateText) const {
  return new TNameValuePairIterator(templateText, this);
}

TRowIterator *TDictionary::RowIteratorAlloc(const char *templateText) const {
  return new TRowIterator(templateText, this);
}

int inList(const char *name, const char **list) {
  if (!name || !list) return 0;
  for (; *list; ++list) {
    if (std::strcmp(*list, name) == 0) return 1;
  }
  return 0;
}
