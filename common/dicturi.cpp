// TDictionary as a form-encoded query text, and back from decoded form
// entries.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/tdict.h"
#include "common/tmem.h"
#include "common/urlcode.h"

namespace {

void AppendEncoded(std::string &out, const TItem &item) {
  const char *bytes = item.GetBuf();
  // An item without a buffer is encoded as zero bytes, whatever its count says.
  char *encoded = URLEncodeAlloc(reinterpret_cast<const unsigned char *>(bytes),
                                 bytes ? static_cast<unsigned>(item.GetCount()) : 0);
  if (!encoded) throw std::bad_alloc();
  out += encoded;
  T_free(reinterpret_cast<POINTER>(encoded));
}

// The value must already be encoded. Each pair ends in an ampersand, so the closing END=YES can
// follow directly.
void AppendPair(std::string &out, const char *name, const std::string &value) {
  out += name;
  out += '=';
  out += value;
  out += '&';
}

// A count written by FlattenForURIAlloc: decimal digits only.
bool ReadCount(const char *text, unsigned long limit, unsigned long *count) {
  if (!text || !*text) return false;
  unsigned long n = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<unsigned long>(*p - '0');
    // Tested after each digit, so a long number is refused early: with limit 3, the text 12 passes
    // at 1 and fails at 12.
    if (n > limit) return false;
  }
  *count = n;
  return true;
}

// The decoded bytes of a form value (its NUL not kept) into item.
bool Decode(const char *value, TItem &item) {
  unsigned char *bytes = nullptr;
  unsigned count = 0;
  if (URLDecodeAlloc(value, &bytes, &count) < 0) return false;
  // The test for 0 keeps the unsigned count - 1 from wrapping to a huge length.
  int rc = item.Set(count ? count - 1 : 0, bytes, TItem::eText);
  T_free(bytes);
  return rc == 0;
}

}  // namespace

char *TDictionary::FlattenForURIAlloc() const { return FlattenForURIAlloc(nullptr, nullptr); }

// Both parameters are ignored. An array is written as its element count followed by that many
// pairs under one name, such as ARRAY=2&color=red&color=blue&, which is the layout
// ResurrectFromURI reads back.
char *TDictionary::FlattenForURIAlloc(void *, const char **) const {
  std::string out;
  AppendPair(out, "STATUS", std::to_string(m_statusId));
  AppendPair(out, "qmRowOffset", GetRowOffset());
  AppendPair(out, "qmStartRecNumber", GetStartRecNumber());
  AppendPair(out, "qmRecNumber", GetNextRecNumber());
  for (unsigned long i = 0; i < m_cap; ++i) {
    for (const TDictEntry *e = m_buckets[i]; e; e = e->m_next) {
      if (const auto *array = dynamic_cast<const TArrayOfItems *>(e->m_value)) {
        AppendPair(out, "ARRAY", std::to_string(array->GetElementCount()));
        for (unsigned long k = 0; k < array->GetElementCount(); ++k) {
          std::string value;
          // A null element still gets a pair, with an empty value, so that the number of pairs
          // matches the count written before them.
          if (const TItem *element = (*array)[k]) AppendEncoded(value, *element);
          AppendPair(out, e->m_name, value);
        }
      } else {
        std::string value;
        AppendEncoded(value, *e->m_value);
        AppendPair(out, e->m_name, value);
      }
    }
  }
  out += "END=YES";
  // Allocated with new[], so the caller releases it with delete[] and not with T_free.
  char *text = new char[out.size() + 1];
  std::memcpy(text, out.c_str(), out.size() + 1);
  return text;
}

// Adds the entries to what the dictionary already holds. An error stops at the entry concerned,
// and those stored before it remain. Values come back as text items, whatever type they had when
// flattened.
int TDictionary::ResurrectFromURI(ENTRY *entries, int count) {
  if (count < 0 || (count > 0 && !entries)) return ITEM_E_FORMAT;
  auto total = static_cast<unsigned long>(count);
  for (unsigned long i = 0; i < total; ++i) {
    const ENTRY &e = entries[i];
    if (!e.name || !e.value) return ITEM_E_FORMAT;
    if (std::strcmp(e.name, "STATUS") == 0) {
      m_statusId = static_cast<UINT4>(std::strtoul(e.value, nullptr, 10));
    } else if (std::strcmp(e.name, "ARRAY") == 0) {
      // The count may not reach past the entries that are left.
      unsigned long k = 0;
      if (!ReadCount(e.value, total - i - 1, &k)) return ITEM_E_FORMAT;
      // An empty array has no pairs after it and so no name to be stored under; it is passed over.
      if (k == 0) continue;
      TArrayOfItems array(k, TItem::eText);
      for (unsigned long j = i + 1; j <= i + k; ++j) {
        if (!entries[j].name || !entries[j].value) return ITEM_E_FORMAT;
        TItem element(0ul, nullptr, TItem::eText);
        if (!Decode(entries[j].value, element)) return ITEM_E_FORMAT;
        if (array.Add(element)) return ITEM_E_MEMORY;
      }
      // The first element's entry names the whole array; the names of the others are required but
      // not compared.
      Put(entries[i + 1].name, array);
      // Skips the elements just consumed: with i at 5 and k at 2, entries 6 and 7 are done, and
      // the loop's own step moves on to 8.
      i += k;
    } else {
      TItem item(0ul, nullptr, TItem::eText);
      if (!Decode(e.value, item)) return ITEM_E_FORMAT;
      Put(e.name, item);
    }
  }
  return 0;
}
