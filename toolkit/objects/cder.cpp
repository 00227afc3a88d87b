/*
 * Parses BER into a tree of nodes that each own a copy of their element's bytes, and writes
 * changed elements back with definite lengths. Decoding goes through SetNewDERStruct, which copies
 * one element, into Parse and ParseChildren, which call each other once per nesting level. Edits
 * run the other way: a child is filled first, then RecalcLen climbs the parent links and rebuilds
 * each encoding from the bytes of its direct children. SetDERType and AddDER do not rebuild, so
 * stored encodings lag behind them until RecalcLen runs.
 */
#include "toolkit/objects/cder.h"

#include <cstdint>
#include <new>

#include "common/tmem.h"
#include "platform/asn1/reader.h"

// Indefinite lengths are measured by the engine under its own depth bound.
static_assert(static_cast<int>(CDER_MAX_DEPTH) == static_cast<int>(ASN_MAX_DEPTH),
              "one nesting bound for the tree and the engine");

namespace {

// The engine's reader judges every header and measures indefinite lengths;
// its verdicts in the tree's codes.
int TreeCode(int engineCode) {
  if (!engineCode) return 0;
  return engineCode == ASN_E_TRUNCATED ? CDER_E_DATA_ENDS : CDER_E_LENGTH_FORM;
}

// Child arrays grow by doubling; the capacity follows from the count.
unsigned int ChildCapacity(unsigned int count) {
  if (count == 0) return 0;
  // Four slots at first, then doubling: 4 children give 4, 5 give 8. After deletions the real
  // array may be larger than this, never smaller.
  unsigned int cap = 4;
  while (cap < count) cap *= 2;
  return cap;
}

unsigned int LengthOctets(unsigned int contentsLen) {
  // Up to 127 the length is its own single octet; above that a count octet precedes the value's
  // bytes, so 200 takes 2 and 300 takes 3.
  if (contentsLen < 0x80) return 1;
  unsigned int n = 1;
  for (unsigned int v = contentsLen; v; v >>= 8) ++n;
  return n;
}

// Writes a definite length; out has room for LengthOctets(len) bytes.
void PutLength(unsigned char *out, unsigned int len) {
  unsigned int n = LengthOctets(len);
  if (n == 1) {
    out[0] = static_cast<unsigned char>(len);
    return;
  }
  out[0] = static_cast<unsigned char>(0x80 | (n - 1));
  // Fills from the last octet back: 300 is 0x012C, so out[0] is 0x82, out[2] gets 0x2C and then
  // out[1] gets 0x01.
  for (unsigned int i = n - 1; i >= 1; --i, len >>= 8) out[i] = static_cast<unsigned char>(len);
}

}  // namespace

void InitializeNewDERStruct(NEW_DER_STRUCT *element) {
  if (element) *element = NEW_DER_STRUCT{nullptr, 0, nullptr, 0, 0, 0};
}

void FinalizeNewDERStruct(NEW_DER_STRUCT *element) {
  if (!element) return;
  T_SafeFree(element->encoding, element->encodingLen);
  InitializeNewDERStruct(element);
}

int BERDecodeType(unsigned int *totalLen, unsigned int *tag, unsigned int *extraTagOctets,
                  ITEM *contents, const unsigned char *data, unsigned int len) {
  const asn1::Reader in(data, len);
  ASN_HEADER h;
  if (int rc = asn1::PeekHeader(in, &h)) return TreeCode(rc);
  // Compared with the bytes left after the header, so the total is added up only once it is known
  // to fit.
  if (!h.indefinite && h.contentsLen > in.size() - h.headerLen) return CDER_E_DATA_ENDS;
  if (totalLen) *totalLen = h.indefinite ? 0 : h.headerLen + h.contentsLen;
  if (tag) *tag = h.identifier | (h.indefinite ? CDER_INDEFINITE : 0);
  if (extraTagOctets) *extraTagOctets = h.idLen - 1;
  if (contents) *contents = ITEM{const_cast<unsigned char *>(data) + h.headerLen, h.contentsLen};
  return 0;
}

int GetIndefiniteElementLen(unsigned int *totalLen, const ITEM *item) {
  if (!item) return CDER_E_DATA_ENDS;
  unsigned int total = 0;
  int status = CDER::BERDecodeTypeAndIndefinite(&total, nullptr, nullptr, nullptr, item->data,
                                                item->len);
  if (!status && totalLen) *totalLen = total;
  return status;
}

int CDER::BERDecodeTypeAndIndefinite(unsigned int *totalLen, unsigned int *tag,
                                     unsigned int *extraTagOctets, ITEM *contents,
                                     const unsigned char *data, unsigned int len) {
  asn1::Reader in(data, len), element;
  ASN_HEADER h;
  if (int rc = asn1::ReadElement(&in, &element, &h, 0)) return TreeCode(rc);
  const asn1::Reader body = asn1::ContentsOf(element, h);
  if (totalLen) *totalLen = static_cast<unsigned int>(element.size());
  if (tag) *tag = h.identifier | (h.indefinite ? CDER_INDEFINITE : 0);
  if (extraTagOctets) *extraTagOctets = h.idLen - 1;
  if (contents) {
    *contents =
        ITEM{const_cast<unsigned char *>(body.data()), static_cast<unsigned int>(body.size())};
  }
  return 0;
}

int SetNewDERStruct(NEW_DER_STRUCT *element, const ITEM *item) {
  if (!element || !item) return CDER_E_DATA_ENDS;
  unsigned int total = 0, tag = 0, extra = 0;
  ITEM contents = {nullptr, 0};
  int status = CDER::BERDecodeTypeAndIndefinite(&total, &tag, &extra, &contents, item->data,
                                                item->len);
  if (status) return status;
  if (total != item->len) return CDER_E_NOT_ONE_ELEMENT;
  unsigned char *copy = T_malloc(total);
  if (!copy) return CDER_E_NO_MEMORY;
  T_memcpy(copy, item->data, total);
  // The item may point into the old encoding: copy first, then release.
  FinalizeNewDERStruct(element);
  element->encoding = copy;
  element->encodingLen = total;
  // Moves the contents pointer to the same offset in the copy, which is 2 for 30 03 02 01 05.
  element->contents = copy + (contents.data - item->data);
  element->contentsLen = contents.len;
  element->tag = tag;
  element->extraTagOctets = extra;
  return 0;
}

int IsConstructed(const ITEM *item) {
  ASN_HEADER h;
  if (!item || asn1::PeekHeader(asn1::Reader(item->data, item->len), &h)) return 0;
  return (h.identifier & 0x20) ? 1 : 0;
}

int IsBuriedConstructed(const ITEM *item) {
  if (!item) return 0;
  unsigned int total = 0, tag = 0, extra = 0;
  ITEM contents = {nullptr, 0};
  if (CDER::BERDecodeTypeAndIndefinite(&total, &tag, &extra, &contents, item->data, item->len))
    return 0;
  // The whole tag word is compared, so an octet string in constructed or indefinite form is turned
  // away here too.
  if (total != item->len || tag != 0x04 || extra != 0) return 0;
  unsigned int inner = 0;
  if (CDER::BERDecodeTypeAndIndefinite(&inner, nullptr, nullptr, nullptr, contents.data,
                                       contents.len))
    return 0;
  // 04 02 05 00 holds 05 00, one element of 2 bytes, and gives 1; 04 03 05 00 00 has a byte left
  // over and gives 0.
  return inner == contents.len ? 1 : 0;
}

int DEREncodeType(ITEM *output, unsigned int capacity, unsigned int tag,
                  unsigned int tagNumberOctets, const ITEM *contents) {
  if (!output) return CDER_E_BUFFER;
  unsigned int tagOctet = tag & 0xFF;
  if (tagNumberOctets != 0 || (tagOctet & 0x1F) == 0x1F) return CDER_E_LENGTH_FORM;
  unsigned int contentsLen = contents ? contents->len : 0;
  // One identifier octet and at most five length octets are added, so this limit keeps the sum
  // from wrapping.
  if (contentsLen > UINT32_MAX - 6) return CDER_E_LENGTH_FORM;
  unsigned int needed = 1 + LengthOctets(contentsLen) + contentsLen;
  if (!output->data) {
    output->len = needed;
    return 0;
  }
  if (capacity < needed) return CDER_E_BUFFER;
  output->data[0] = static_cast<unsigned char>(tagOctet);
  PutLength(output->data + 1, contentsLen);
  T_memcpy(output->data + needed - contentsLen, contents ? contents->data : nullptr, contentsLen);
  output->len = needed;
  return 0;
}

// Runs DEREncodeType twice, first without a buffer to learn the size, then into a block of exactly
// that size. The output is assigned only on success, and the caller then owns the block.
int BEREncodeAnyAlloc(ITEM *output, const ITEM *contents, unsigned int tag) {
  if (!output) return CDER_E_BUFFER;
  ITEM sized = {nullptr, 0};
  int status = DEREncodeType(&sized, 0, tag, 0, contents);
  if (status) return status;
  ITEM out = {T_malloc(sized.len), 0};
  if (!out.data) return CDER_E_NO_MEMORY;
  status = DEREncodeType(&out, sized.len, tag, 0, contents);
  if (status) {
    T_free(out.data);
    return status;
  }
  *output = out;
  return 0;
}

CDER::CDER() : m_children(nullptr), m_count(0), m_leaf(1), m_parent(nullptr) {
  InitializeNewDERStruct(&m_der);
}

// Deletes the whole subtree but does not touch the parent's array, so a node inside a tree must be
// removed through its parent's DeleteDER.
CDER::~CDER() {
  DestroyChildren();
  FinalizeNewDERStruct(&m_der);
}

void CDER::DestroyChildren() {
  for (unsigned int i = 0; i < m_count; ++i) delete m_children[i];
  T_free(reinterpret_cast<POINTER>(m_children));
  m_children = nullptr;
  m_count = 0;
}

int CDER::ResetDER() {
  DestroyChildren();
  FinalizeNewDERStruct(&m_der);
  m_leaf = 1;
  return 0;
}

int CDER::GetDERType(unsigned int *tag) const {
  if (tag) *tag = m_der.tag;
  return 0;
}

void CDER::GetDEREncoding(ITEM *encoding) const {
  if (encoding) *encoding = ITEM{m_der.encoding, m_der.encodingLen};
}

void CDER::GetDERContents(ITEM *contents) const {
  if (contents) *contents = ITEM{m_der.contents, m_der.contentsLen};
}

int CDER::GetDER(CDER **child, unsigned int index) const {
  if (child) *child = nullptr;
  if (index >= m_count) return CDER_E_INDEX;
  if (child) *child = m_children[index];
  return 0;
}

// Changes the tag word and leaf flag only; the encoding keeps its old identifier until ReEncode
// runs. With extraTagOctets cleared, that rebuild writes one identifier octet instead of copying
// the old ones.
int CDER::SetDERType(unsigned int tag) {
  m_der.tag = tag;
  m_der.extraTagOctets = 0;
  m_leaf = (tag & 0x20) ? 0 : 1;
  return 0;
}

int CDER::NewChildAt(unsigned int index, CDER **child) {
  if (child) *child = nullptr;
  if (m_count == UINT32_MAX / sizeof(CDER *) / 2) return CDER_E_NO_MEMORY;
  // No capacity is stored, so growth is judged from the count: the fifth child moves four pointers
  // into a block of eight.
  if (m_count + 1 > ChildCapacity(m_count)) {
    unsigned int cap = ChildCapacity(m_count + 1);
    auto **grown = reinterpret_cast<CDER **>(T_malloc(cap * sizeof(CDER *)));
    if (!grown) return CDER_E_NO_MEMORY;
    T_memcpy(reinterpret_cast<POINTER>(grown), reinterpret_cast<CPOINTER>(m_children),
             m_count * sizeof(CDER *));
    T_free(reinterpret_cast<POINTER>(m_children));
    m_children = grown;
  }
  CDER *node = new (std::nothrow) CDER;
  if (!node) return CDER_E_NO_MEMORY;
  node->m_parent = this;
  T_memmove(reinterpret_cast<POINTER>(m_children + index + 1),
            reinterpret_cast<CPOINTER>(m_children + index), (m_count - index) * sizeof(CDER *));
  m_children[index] = node;
  ++m_count;
  if (child) *child = node;
  return 0;
}

// The new child has no bytes yet and nothing is re-encoded. Calling SetDEREncoding on the child
// later brings this node and those above it up to date.
int CDER::AddDER(unsigned int *index, CDER **child) {
  int status = NewChildAt(m_count, child);
  if (!status && index) *index = m_count - 1;
  return status;
}

int CDER::AppendDER(const CDER *source) { return AppendDER(source, nullptr, nullptr); }

int CDER::AppendDER(const CDER *source, unsigned int *index) {
  return AppendDER(source, index, nullptr);
}

int CDER::AppendDER(const CDER *source, CDER **child) { return AppendDER(source, nullptr, child); }

int CDER::AppendDER(const CDER *source, unsigned int *index, CDER **child) {
  if (m_leaf) return CDER_E_LEAF;
  unsigned int at = m_count;
  int status = InsertDER(at, child, source);
  // On failure the new, empty child stays; its index is still given.
  if (index && m_count > at) *index = at;
  return status;
}

int CDER::InsertDER(unsigned int index, const CDER *source) {
  return InsertDER(index, nullptr, source);
}

int CDER::InsertDER(unsigned int index, CDER **child, const CDER *source) {
  if (child) *child = nullptr;
  if (m_leaf) return CDER_E_LEAF;
  if (index > m_count) return CDER_E_INDEX;
  CDER *node = nullptr;
  int status = NewChildAt(index, &node);
  if (status) return status;
  if (child) *child = node;
  // This is only a view of the source's bytes. Parse copies them before RecalcLen replaces any
  // encoding, so the source may be this node or one of its ancestors.
  ITEM encoding = {nullptr, 0};
  if (source) source->GetDEREncoding(&encoding);
  // A copy is parsed tolerantly: its bytes, not its shape, are what counts.
  status = node->Parse(&encoding, 0, 1, 0);
  if (status) return status;
  return RecalcLen();
}

int CDER::DeleteDER(unsigned int index) {
  if (m_leaf) return CDER_E_LEAF;
  if (index >= m_count) return CDER_E_INDEX;
  delete m_children[index];
  T_memmove(reinterpret_cast<POINTER>(m_children + index),
            reinterpret_cast<CPOINTER>(m_children + index + 1),
            (m_count - index - 1) * sizeof(CDER *));
  --m_count;
  return RecalcLen();
}

int CDER::SetDEREncoding(const ITEM *encoding, int descend) {
  int status = SetDEREncodingSimple(encoding, descend, 0);
  // Even a failed parse changed this node (it is now empty): keep the
  // enclosing encodings consistent with it.
  int recalc = m_parent ? m_parent->RecalcLen() : 0;
  return status ? status : recalc;
}

// Leaves the enclosing encodings alone, unlike SetDEREncoding, so inside a tree the caller must
// run RecalcLen on the parent afterwards.
int CDER::SetDEREncodingSimple(const ITEM *encoding, int descend, int tolerant) {
  return Parse(encoding, descend, tolerant, 0);
}

int CDER::Parse(const ITEM *encoding, int descend, int tolerant, unsigned int depth) {
  NEW_DER_STRUCT fresh;
  InitializeNewDERStruct(&fresh);
  int status = depth >= CDER_MAX_DEPTH ? CDER_E_LENGTH_FORM : SetNewDERStruct(&fresh, encoding);
  ResetDER();  // after the copy: the item may point into this node
  if (status) return status;
  // The block passes to m_der by plain struct copy, so fresh must not be finalized after this.
  m_der = fresh;
  ITEM contents = {m_der.contents, m_der.contentsLen};
  ITEM whole = {m_der.encoding, m_der.encodingLen};
  // A constructed element is split into children. A primitive one is split only in a strict parse
  // with descend set, and only if it is an octet string wrapping one element: 04 02 05 00 then
  // gets the child 05 00.
  if (m_der.tag & 0x20) {
    m_leaf = 0;
  } else if (descend && !tolerant && IsBuriedConstructed(&whole)) {
    m_leaf = 0;
  } else {
    return 0;
  }
  status = ParseChildren(&contents, descend, tolerant, depth + 1);
  if (!status) return 0;
  // A tolerant parse keeps the copied bytes and gives up only the split, so a leaf may carry a
  // constructed tag. Returning 0 here lets the enclosing nodes keep their own children.
  if (tolerant) {
    DestroyChildren();
    m_leaf = 1;
    return 0;
  }
  ResetDER();
  return status;
}

// Splits the contents into consecutive elements: 02 01 05 05 00 gives children at offsets 0 and 3.
// Empty contents succeed with no children. After an error the children made so far remain, and
// Parse clears them.
int CDER::ParseChildren(const ITEM *contents, int descend, int tolerant, unsigned int depth) {
  unsigned int pos = 0;
  while (pos < contents->len) {
    unsigned int total = 0;
    int status = BERDecodeTypeAndIndefinite(&total, nullptr, nullptr, nullptr,
                                            contents->data + pos, contents->len - pos);
    // A child running past the contents: they are not filled exactly.
    if (status == CDER_E_DATA_ENDS) return CDER_E_NOT_ONE_ELEMENT;
    if (status) return status;
    CDER *child = nullptr;
    status = NewChildAt(m_count, &child);
    if (status) return status;
    ITEM element = {contents->data + pos, total};
    status = child->Parse(&element, descend, tolerant, depth);
    if (status) return status;
    pos += total;
  }
  return 0;
}

int CDER::ReEncode() {
  // A node never typed nor set has nothing to encode.
  if (m_leaf && !m_der.encoding && m_der.tag == 0) return 0;
  // Summed in 64 bits so that many children cannot wrap the total before the limit is tested. A
  // child without bytes adds nothing.
  uint64_t contentsLen = 0;
  if (m_leaf) {
    contentsLen = m_der.contentsLen;
  } else {
    for (unsigned int i = 0; i < m_count; ++i) contentsLen += m_children[i]->m_der.encodingLen;
  }
  unsigned int idLen = 1;
  if (m_der.extraTagOctets && m_der.encoding) idLen += m_der.extraTagOctets;
  if (contentsLen > UINT32_MAX - 6 - idLen) return CDER_E_NO_MEMORY;
  unsigned int clen = static_cast<unsigned int>(contentsLen);
  unsigned int total = idLen + LengthOctets(clen) + clen;
  unsigned char *out = T_malloc(total);
  if (!out) return CDER_E_NO_MEMORY;
  // A high tag number keeps its identifier octets as read.
  if (idLen > 1)
    T_memcpy(out, m_der.encoding, idLen);
  else
    out[0] = static_cast<unsigned char>(m_der.tag & 0xFF);
  PutLength(out + idLen, clen);
  unsigned char *contents = out + total - clen;
  if (m_leaf) {
    T_memcpy(contents, m_der.contents, clen);
  } else {
    unsigned char *p = contents;
    for (unsigned int i = 0; i < m_count; ++i) {
      T_memcpy(p, m_children[i]->m_der.encoding, m_children[i]->m_der.encodingLen);
      p += m_children[i]->m_der.encodingLen;
    }
  }
  unsigned int tag = m_der.tag & ~static_cast<unsigned int>(CDER_INDEFINITE);
  unsigned int extra = idLen - 1;
  // Released only now, because the identifier octets and a leaf's contents are copied from this
  // block. An earlier error return leaves the old encoding in place.
  FinalizeNewDERStruct(&m_der);
  m_der = NEW_DER_STRUCT{out, total, contents, clen, tag, extra};
  return 0;
}

// Works from this node up to the root, since each element copies its children's finished bytes.
// Descendants are not rebuilt, and a failure leaves the levels above with their old encodings.
int CDER::RecalcLen() {
  for (CDER *node = this; node; node = node->m_parent) {
    int status = node->ReEncode();
    if (status) return status;
  }
  return 0;
}

// Wraps the contents in a temporary element and parses that, so the contents may point into this
// node. With a constructed tag they must split into whole elements, or the node ends up empty.
int CDER::SetDERContents(const ITEM *contents, unsigned int tag, int descend) {
  ITEM encoding = {nullptr, 0};
  int status = BEREncodeAnyAlloc(&encoding, contents, tag);
  if (status) return status;
  status = SetDEREncoding(&encoding, descend);
  T_SafeFree(encoding.data, encoding.len);
  return status;
}

int CDER::IsDER(int *isDer) const {
  int ok = (m_der.tag & CDER_INDEFINITE) ? 0 : 1;
  // Each child overwrites ok, so the loop has to stop at the first 0 or a later child would hide
  // it.
  for (unsigned int i = 0; ok && i < m_count; ++i) m_children[i]->IsDER(&ok);
  if (isDer) *isDer = ok;
  return 0;
}

// Answers for this node alone, and a leaf gives 1 whatever its tag word says.
int CDER::IsDefiniteLen() const {
  return (m_leaf || !(m_der.tag & CDER_INDEFINITE)) ? 1 : 0;
}
