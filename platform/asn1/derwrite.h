// DER writing shared by encode and recode: headers, member sorting, and the
// generic conversion of any BER element to DER.
#pragma once

#include <cstdint>

#include "common/cleansing.h"
#include "platform/asn1/reader.h"

namespace asn1 {

// What the engine writes may be a private key: its scratch is wiped.
using Bytes = thkq::SecureBytes;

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

// Copies der into a new T_malloc block (a 1-byte block when empty).
int ToAllocated(const Bytes &der, ITEM *out);

}  // namespace asn1
