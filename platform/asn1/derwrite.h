// DER writing shared by encode and recode: headers, member sorting, and the
// generic conversion of any BER element to DER.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "common/tmem.h"
#include "platform/asn1/reader.h"

namespace asn1 {

// The engine's growing buffer. What it writes may be a private key, so a
// block it leaves (growing or freed) is wiped first, as far as it was ever
// written; Release hands the block itself to the caller instead of a copy.
// Storage comes from T_malloc; std::bad_alloc when it fails.
class Bytes {
 public:
  Bytes() = default;
  Bytes(std::initializer_list<uint8_t> init) { append(init.begin(), init.size()); }
  Bytes(const uint8_t *first, const uint8_t *last) {
    append(first, static_cast<size_t>(last - first));
  }
  Bytes(const Bytes &) = delete;
  Bytes &operator=(const Bytes &) = delete;
  ~Bytes();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }
  uint8_t *data() { return p_; }
  const uint8_t *data() const { return p_; }
  uint8_t *begin() { return p_; }
  uint8_t *end() { return p_ + size_; }
  const uint8_t *begin() const { return p_; }
  const uint8_t *end() const { return p_ + size_; }
  uint8_t &operator[](size_t i) { return p_[i]; }

  void reserve(size_t n) {
    if (n > cap_) Grow(n);
  }
  // Room for len more bytes, doubling.
  void reserveMore(size_t len) {
    if (cap_ - size_ < len) Grow(size_ + len > 2 * cap_ ? size_ + len : 2 * cap_);
  }
  // New bytes are zero.
  void resize(size_t n);
  void clear() { size_ = 0; }
  void push_back(uint8_t b) {
    reserveMore(1);
    p_[size_++] = b;
    Touch();
  }
  void append(const uint8_t *data, size_t len) {
    if (!len) return;
    reserveMore(len);
    std::memcpy(p_ + size_, data, len);
    size_ += len;
    Touch();
  }
  // [first, last) before pos, which points into the buffer.
  void insert(uint8_t *pos, const uint8_t *first, const uint8_t *last);
  // The bytes in a T_malloc block the caller frees (a 1-byte block when
  // empty), which may be larger than out->len; the buffer is left empty.
  // ASN_E_BAD_ARGUMENT past 32 bits.
  int Release(ITEM *out);

 private:
  // To a block of exactly cap bytes (more than held).
  void Grow(size_t cap);
  void Touch() {
    if (size_ > touched_) touched_ = size_;
  }
  uint8_t *p_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  size_t touched_ = 0;  // the most bytes ever held: all that is wiped
};

// A one-octet identifier and the minimal definite length octets of len
// (X.690 10.1) into out; answers how many octets.
inline constexpr unsigned kHeaderRoom = 10;
unsigned PutHeader(uint8_t (&out)[kHeaderRoom], unsigned identifier, size_t len);
// len bytes at the end of out. Copied whole: the vector's own range insert
// copies byte by byte with an allocator of ours.
void AppendBytes(Bytes *out, const uint8_t *data, size_t len);
// Minimal definite length octets (X.690 10.1).
void AppendLength(Bytes *out, size_t len);
// identifier octet, DER length, contents.
void AppendElement(Bytes *out, unsigned identifier, const uint8_t *contents, size_t len);

// Sorts the elements in (*buf)[start..] by their encodings (X.690 11.6).
// 0, or the reader's code when the bytes are not a run of elements.
int SortElements(Bytes *buf, size_t start);

// True when the run of elements in is in the order SortElements gives, so
// sorting would leave it unchanged. Malformed input is not sorted.
bool IsSorted(Reader in);

// Appends the DER form of one BER element: minimal definite lengths at every
// level, constructed strings flattened. Sets keep their order.
int ElementToDer(Reader element, Bytes *out, int depth);

// True when ElementToDer would give every element of in back unchanged:
// definite minimal lengths at every level (X.690 10.1), no constructed
// universal strings (10.2). Malformed input is not DER.
bool IsDer(Reader in, int depth);

// Universal string and time types, which BER may send constructed.
bool IsStringType(unsigned tagNumber);

// Copies len bytes into a new T_malloc block (a 1-byte block when empty).
int ToAllocated(const uint8_t *data, size_t len, ITEM *out);

}  // namespace asn1
