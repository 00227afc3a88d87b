// TDictionary: a hashed table from names to TItem / TArrayOfItems values,
// with the status fields of a web request. It streams to and from TStream,
// flattens into a form-encoded query text and is rebuilt from form entries.
// Names are never copied: whatever holds them must outlive the dictionary.
#pragma once

#include <ostream>

#include "common/formentry.h"
#include "common/titem.h"
#include "common/tparser.h"
#include "common/tstream.h"

struct TClassIDs {
  enum EClassID : int { TDictionary = 1 };
};

class TDictEntry {
 public:
  TDictEntry();
  // Deletes the value; the name belongs to someone else.
  ~TDictEntry();
  TDictEntry(const TDictEntry &) = delete;
  TDictEntry &operator=(const TDictEntry &) = delete;

  // Entries in the chain from this one on.
  unsigned long Count() const;
  void Print(int depth) const;
  static void print(TDictEntry *entry);

  UINT4 m_hash;
  const char *m_name;
  TItem *m_value;
  TDictEntry *m_next;
};

class TNameValuePair {
 public:
  TNameValuePair(const char *name, const TItem *value) : m_name(name), m_value(value) {}
  const char *GetName() const { return m_name; }
  const TItem *GetValue() const { return m_value; }

 private:
  const char *m_name;
  const TItem *m_value;
};

class TNameValuePairIterator;
class TRowIterator;

class TDictionary {
 public:
  // buckets > 0 and 0 < loadFactor <= 1.
  TDictionary(unsigned long buckets, float loadFactor);
  // Rebuilds from ToStream's bytes; names point into the stream's buffer.
  // A stream that does not hold a sound dictionary leaves it empty with
  // LoadStatus() non-zero.
  explicit TDictionary(TStream &stream);
  virtual ~TDictionary();
  TDictionary(const TDictionary &) = delete;
  TDictionary &operator=(const TDictionary &) = delete;

  // The value (still owned here) with found = 1, or null with found = 0.
  TItem *Get(const char *name, unsigned char *found) const;
  // Stores a copy of value under name (the pointer is kept, not copied).
  void Put(const char *name, const TItem &value);
  void Put(const char *name, const char *text);
  void Remove(const char *name);
  void AppendToDictionary(TDictionary **target) const;

  unsigned long Count() const { return m_count; }
  unsigned long GetBucketCount() const { return m_cap; }
  UINT4 GetStatusId() const { return m_statusId; }
  void SetStatusId(unsigned long id) { m_statusId = static_cast<UINT4>(id); }
  const char *GetStatusMsg() const { return m_statusMsg ? m_statusMsg : ""; }
  const char *GetRowOffset() const { return m_rowOffset ? m_rowOffset : ""; }
  const char *GetNextRecNumber() const { return m_nextRecNumber ? m_nextRecNumber : ""; }
  const char *GetStartRecNumber() const { return m_startRecNumber ? m_startRecNumber : ""; }
  void SetStatusMsg(const char *text);
  void SetRowOffset(const char *text);
  void SetNextRecNumber(const char *text);
  void SetStartRecNumber(const char *text);
  // 0, or why the stream constructor refused its input.
  int LoadStatus() const { return m_loadStatus; }

  virtual void ToStream(TStream &stream) const;
  // Query text, array-new; the caller deletes it with delete[].
  char *FlattenForURIAlloc() const;
  char *FlattenForURIAlloc(void *reserved, const char **names) const;
  // 0, or ITEM_E_FORMAT at the first entry that does not fit (an ARRAY
  // count beyond the entries left, a value that does not decode); what came
  // before it stays in the dictionary.
  int ResurrectFromURI(ENTRY *entries, int count);

  int IsTable(const char *templateText) const;
  TNameValuePairIterator *NameValuePairIteratorAlloc(const char *templateText) const;
  TRowIterator *RowIteratorAlloc(const char *templateText) const;

  static void print(TDictionary *dictionary);
  friend std::ostream &operator<<(std::ostream &out, const TDictionary &dictionary);
  friend class TNameValuePairIterator;
  friend class TRowIterator;

 private:
  TDictEntry *Find(const char *name, UINT4 hash) const;
  int Load(TStream &stream);
  void Clear();

  unsigned long m_cap;
  unsigned long m_count;
  unsigned long m_threshold;
  float m_loadFactor;
  TDictEntry **m_buckets;
  int m_id;
  UINT4 m_statusId;
  char *m_statusMsg;
  char *m_rowOffset;
  char *m_nextRecNumber;
  char *m_startRecNumber;
  int m_loadStatus = 0;
};

std::ostream &operator<<(std::ostream &out, const TDictionary &dictionary);

// 1 when name equals an entry of the null-terminated list, else 0.
int inList(const char *name, const char **list);

class TNameValuePairIterator {
 public:
  TNameValuePairIterator(const char *templateText, const TDictionary *dictionary);
  ~TNameValuePairIterator();
  TNameValuePairIterator(const TNameValuePairIterator &) = delete;
  TNameValuePairIterator &operator=(const TNameValuePairIterator &) = delete;
  // A new pair (the caller deletes it), or null at the end.
  TNameValuePair *First();
  TNameValuePair *Next();

 private:
  TNameValuePair *NextFromTemplate();
  TNameValuePair *NextFromBuckets();

  const char *m_template;
  const TDictionary *m_dictionary;
  TTemplateParser *m_parser;
  unsigned long m_bucket;
  const TDictEntry *m_entry;
};

class TRowIterator {
 public:
  TRowIterator(const char *templateText, const TDictionary *dictionary);
  ~TRowIterator();
  TRowIterator(const TRowIterator &) = delete;
  TRowIterator &operator=(const TRowIterator &) = delete;
  // A new row dictionary (the caller deletes it), or null at the end.
  TDictionary *First();
  TDictionary *Next();

 private:
  TDictionary *Row();

  const char *m_template;
  const TDictionary *m_dictionary;
  TTemplateParser *m_parser;
  unsigned long m_row;
  unsigned long m_rowCount;
};
