// Pair and row iterators over a TDictionary, in bucket order or in the order
// a template names the entries.
#include <new>

#include "common/pf.h"
#include "common/tdict.h"

TNameValuePairIterator::TNameValuePairIterator(const char *templateText,
                                               const TDictionary *dictionary)
    : m_template(templateText), m_dictionary(dictionary), m_parser(nullptr), m_bucket(0),
      m_entry(nullptr) {}

TNameValuePairIterator::~TNameValuePairIterator() { delete m_parser; }

TNameValuePair *TNameValuePairIterator::First() {
  if (m_template) {
    // The parser is made on the first call and reused after a Reset, so First can restart the
    // walk. Until then Next has no parser and returns null; without a template, Next on a fresh
    // iterator starts at the first bucket.
    if (!m_parser) m_parser = new TTemplateParser(m_template);
    if (m_parser->Reset() != 0) return nullptr;
    return NextFromTemplate();
  }
  m_bucket = 0;
  m_entry = nullptr;
  return NextFromBuckets();
}

TNameValuePair *TNameValuePairIterator::Next() {
  if (m_template) return m_parser ? NextFromTemplate() : nullptr;
  return NextFromBuckets();
}

TNameValuePair *TNameValuePairIterator::NextFromTemplate() {
  char *token;
  TTemplateParser::ETokenType type;
  while (m_parser->GetNextToken(token, type) == 0) {
    if (type != TTemplateParser::eName) continue;
    unsigned char found = 0;
    const TItem *value = m_dictionary->Get(token, &found);
    // A name the dictionary lacks gives null, the same answer as the end of the template.
    if (!found) return nullptr;
    return new TNameValuePair(token, value);
  }
  return nullptr;
}

TNameValuePair *TNameValuePairIterator::NextFromBuckets() {
  // m_bucket already stands one past the current entry's bucket, so when the chain ends the search
  // goes on there. The entry last returned must still exist at this point, because its m_next is
  // read.
  if (m_entry) m_entry = m_entry->m_next;
  while (!m_entry && m_bucket < m_dictionary->m_cap) m_entry = m_dictionary->m_buckets[m_bucket++];
  if (!m_entry) return nullptr;
  // The iterator keeps no pointer to the new pair, so freeing it falls to the caller.
  return new TNameValuePair(m_entry->m_name, m_entry->m_value);
}

TRowIterator::TRowIterator(const char *templateText, const TDictionary *dictionary)
    : m_template(templateText), m_dictionary(dictionary), m_parser(nullptr), m_row(0),
      m_rowCount(0) {}

TRowIterator::~TRowIterator() { delete m_parser; }

TDictionary *TRowIterator::First() {
  m_row = 0;
  return Row();
}

TDictionary *TRowIterator::Next() {
  // m_rowCount is filled in while Row builds a row, so Next returns null until First has run. With
  // arrays of three elements m_row reaches 3 after the third row, and the next call stops here.
  if (m_row >= m_rowCount) return nullptr;
  return Row();
}

TDictionary *TRowIterator::Row() {
  if (m_dictionary->Count() == 0 || !m_dictionary->IsTable(m_template)) return nullptr;
  auto *row = new TDictionary(101, 0.75f);
  // Every source entry named by the template (or all of them) gives its
  // element at the row index, under the source's own name pointer.
  auto take = [&](const TDictEntry *e) {
    const auto *array = dynamic_cast<const TArrayOfItems *>(e->m_value);
    if (!array) return;
    m_rowCount = array->GetElementCount();
    if (m_row < m_rowCount) {
      // A null element leaves its name out of this row.
      if (const TItem *element = (*array)[m_row]) row->Put(e->m_name, *element);
    }
  };
  if (m_template) {
    if (!m_parser) m_parser = new TTemplateParser(m_template);
    if (m_parser->Reset() == 0) {
      char *token;
      TTemplateParser::ETokenType type;
      while (m_parser->GetNextToken(token, type) == 0) {
        if (type != TTemplateParser::eName) continue;
        // Find is used here because take needs the entry itself, for its name pointer as well as
        // its value.
        if (const TDictEntry *e = m_dictionary->Find(token, Hash(token))) take(e);
      }
    }
  } else {
    for (unsigned long i = 0; i < m_dictionary->m_cap; ++i) {
      for (const TDictEntry *e = m_dictionary->m_buckets[i]; e; e = e->m_next) take(e);
    }
  }
  // This also covers a row whose elements are all null; m_row then stays where it is.
  if (row->Count() == 0) {
    // Arrays without elements give no rows.
    delete row;
    return nullptr;
  }
  ++m_row;
  return row;
}
