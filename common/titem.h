// TItem, a typed byte value, and TArrayOfItems, an item holding a list of
// items of one type: the values a TDictionary stores.
#pragma once

#include "common/tstream.h"

enum {
  ITEM_E_TYPE = 0x3A00,    // wrong item type
  ITEM_E_MEMORY = 0x3A01,  // no memory
  ITEM_E_FORMAT = 0x3A02,  // a stream or form data that does not parse
};

class TItem {
 public:
  // Carried as a number: values other than these pass through unread.
  enum EItemType : int { eNone = 0, eText = 1, eInteger = 3, eArray = 6 };

  TItem();
  // strlen(text) bytes, without the NUL; null gives an empty item.
  TItem(const char *text, EItemType type);
  TItem(unsigned long count, const unsigned char *bytes, EItemType type);
  virtual ~TItem();
  TItem(const TItem &);
  TItem &operator=(const TItem &);

  // A copy of the bytes; null bytes empty the item and keep the old type.
  // 0, or ITEM_E_MEMORY with the item left as it was.
  int Set(unsigned long count, const unsigned char *bytes, EItemType type);
  virtual unsigned long GetCount() const { return m_count; }
  // The 4 bytes as a native int: 0; any other count: -1.
  virtual int GetInt(int &value) const;
  // The bytes followed by a NUL; null when empty. Owned by the item.
  virtual const char *GetBuf() const { return m_data; }
  EItemType GetType() const { return m_type; }
  virtual void ToStream(TStream &stream) const;
  // 0, ITEM_E_MEMORY, or ITEM_E_FORMAT for a record cut short.
  virtual int FromStream(TStream &stream);

 protected:
  unsigned long m_count;
  char *m_data;
  EItemType m_type;
};

class TArrayOfItems : public TItem {
 public:
  TArrayOfItems(unsigned long capacity, EItemType elementType);
  ~TArrayOfItems() override;
  TArrayOfItems(const TArrayOfItems &);
  TArrayOfItems &operator=(const TArrayOfItems &);

  // Each appends at the end: 0, ITEM_E_MEMORY, or ITEM_E_TYPE for an item
  // of another type (Adopt then leaves the item with the caller).
  int Add(unsigned long count, const unsigned char *bytes);
  int Add(const char *text);
  int Add(const TItem &item);
  int Adopt(TItem *item);

  // Slot i, or null when empty or i is not below the capacity. Growth
  // moves the slots: pointers taken before an Add may go stale.
  TItem *operator[](unsigned long i) const;
  EItemType GetElementType() const { return m_elementType; }
  unsigned long GetElementCount() const { return m_elementCount; }
  unsigned long GetCapacity() const { return m_capacity; }

  // The elements joined with ":".
  unsigned long GetCount() const override;
  const char *GetBuf() const override;
  void ToStream(TStream &stream) const override;
  // Replaces any elements held before. 0, ITEM_E_MEMORY, or ITEM_E_FORMAT
  // when the counts do not fit the bytes left or an element is not of the
  // element type.
  int FromStream(TStream &stream) override;

 private:
  int AddItem(TItem *item);
  void Clear();
  bool Join() const;

  EItemType m_elementType;
  unsigned long m_capacity;
  unsigned long m_elementCount;
  TItem **m_elements;
  mutable char *m_joined;
  mutable unsigned long m_joinedLength;
  mutable int m_dirty;
  // Slots actually allocated: a stated capacity (say, from a stream) is
  // kept, but slots are made only as elements arrive.
  unsigned long m_allocated;
};
