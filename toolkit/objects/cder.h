// CDER: a template-free BER/DER element tree. Each node keeps a private copy
// of its own encoding; changing a child re-emits every enclosing element with
// a definite length, so the root always holds a consistent encoding of the
// whole tree. Headers are read by the ASN.1 engine's reader (its verdicts,
// the tree's codes): every header is checked against the bytes left and
// nesting stops at CDER_MAX_DEPTH.
#pragma once

#include "common/ttypes.h"

// Status codes of the element tree.
enum {
  CDER_E_DATA_ENDS = 1281,       // data ends inside a header or element
  CDER_E_LENGTH_FORM = 1282,     // malformed header (also nested), too deep
  CDER_E_LEAF = 1283,            // the node is a leaf
  CDER_E_NO_MEMORY = 1285,
  CDER_E_NOT_ONE_ELEMENT = 1287, // not exactly one element, or children do not fill the contents
  CDER_E_INDEX = 1288,           // child index out of range
  CDER_E_BUFFER = 1289,          // output buffer too small
};

// Deepest nesting parsed (certificates need about ten levels); deeper input
// is refused rather than walked recursively.
enum { CDER_MAX_DEPTH = 64 };

// Tag-word bit of an element read with the indefinite length form.
enum { CDER_INDEFINITE = 0x2000 };

// One parsed element. encoding is a private T_malloc copy, wiped when freed;
// contents points into it.
typedef struct {
  unsigned char *encoding;
  unsigned int encodingLen;
  unsigned char *contents;
  unsigned int contentsLen;  // indefinite form: without the end-of-contents octets
  unsigned int tag;          // first identifier octet, + CDER_INDEFINITE
  unsigned int extraTagOctets;
} NEW_DER_STRUCT;

void InitializeNewDERStruct(NEW_DER_STRUCT *element);
void FinalizeNewDERStruct(NEW_DER_STRUCT *element);
// One header, with definite contents present. The indefinite form gives a
// total and contents length of 0.
int BERDecodeType(unsigned int *totalLen, unsigned int *tag, unsigned int *extraTagOctets,
                  ITEM *contents, const unsigned char *data, unsigned int len);
// Total length of the element at the start of the item, walking nested
// elements of indefinite-length ones.
int GetIndefiniteElementLen(unsigned int *totalLen, const ITEM *item);
// The item must be exactly one element; its bytes are copied.
int SetNewDERStruct(NEW_DER_STRUCT *element, const ITEM *item);
int IsConstructed(const ITEM *item);
// 1 for a primitive OCTET STRING whose contents are exactly one element.
int IsBuriedConstructed(const ITEM *item);
// Writes tag, definite length and contents into output->data (capacity
// bytes) and sets output->len; with a null output->data only the length is
// set. One-octet tags only: tagNumberOctets must be 0.
int DEREncodeType(ITEM *output, unsigned int capacity, unsigned int tag,
                  unsigned int tagNumberOctets, const ITEM *contents);
// New T_malloc block holding tag, definite length and contents.
int BEREncodeAnyAlloc(ITEM *output, const ITEM *contents, unsigned int tag);

class CDER {
 public:
  CDER();
  ~CDER();
  CDER(const CDER &) = delete;
  CDER &operator=(const CDER &) = delete;

  // As BERDecodeType, measuring indefinite-length elements (the tree's own
  // header walk with its 1281/1282 codes).
  static int BERDecodeTypeAndIndefinite(unsigned int *totalLen, unsigned int *tag,
                                        unsigned int *extraTagOctets, ITEM *contents,
                                        const unsigned char *data, unsigned int len);

  int ResetDER();
  int IsLeaf() const { return m_leaf; }
  int GetDERType(unsigned int *tag) const;
  // Views into this node's encoding, valid until the node changes.
  void GetDEREncoding(ITEM *encoding) const;
  void GetDERContents(ITEM *contents) const;
  unsigned int GetDERCount() const { return m_count; }
  // The child stays owned by this node.
  int GetDER(CDER **child, unsigned int index) const;
  int SetDERType(unsigned int tag);
  // Appends a new empty child (owned by this node).
  int AddDER(unsigned int *index, CDER **child);
  // Appends a child holding a copy of the source's encoding.
  int AppendDER(const CDER *source);
  int AppendDER(const CDER *source, unsigned int *index);
  int AppendDER(const CDER *source, CDER **child);
  int AppendDER(const CDER *source, unsigned int *index, CDER **child);
  int InsertDER(unsigned int index, CDER **child, const CDER *source);
  int InsertDER(unsigned int index, const CDER *source);
  int DeleteDER(unsigned int index);
  int SetDEREncoding(const ITEM *encoding, int descend);
  int SetDEREncodingSimple(const ITEM *encoding, int descend, int tolerant);
  int SetDERContents(const ITEM *contents, unsigned int tag, int descend);
  int RecalcLen();
  int IsDER(int *isDer) const;
  int IsDefiniteLen() const;

 private:
  int Parse(const ITEM *encoding, int descend, int tolerant, unsigned int depth);
  int ParseChildren(const ITEM *contents, int descend, int tolerant, unsigned int depth);
  int NewChildAt(unsigned int index, CDER **child);
  int ReEncode();
  void DestroyChildren();

  NEW_DER_STRUCT m_der;
  CDER **m_children;
  unsigned int m_count;
  int m_leaf;
  CDER *m_parent;
};
