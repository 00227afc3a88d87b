// Helpers shared by the kit's tests: owning wrappers for kit objects and
// one-shot runs of the B_ calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cryptokit/cryptokit.h"
#include "tests/support/testsupport.h"

namespace kittest {

using thkq::test::Bytes;

// Owns one algorithm object for the length of a scope. Copying is deleted because two owners would
// destroy the same handle. The conversion operator lets the wrapper be passed straight to the B_
// calls.
struct AlgObj {
  B_ALGORITHM_OBJ obj = nullptr;
  AlgObj() { EXPECT_EQ(B_CreateAlgorithmObject(&obj), 0); }
  ~AlgObj() { B_DestroyAlgorithmObject(&obj); }
  AlgObj(const AlgObj &) = delete;
  AlgObj &operator=(const AlgObj &) = delete;
  operator B_ALGORITHM_OBJ() const { return obj; }
};

// The same ownership for a key object.
struct KeyObj {
  B_KEY_OBJ obj = nullptr;
  KeyObj() { EXPECT_EQ(B_CreateKeyObject(&obj), 0); }
  ~KeyObj() { B_DestroyKeyObject(&obj); }
  KeyObj(const KeyObj &) = delete;
  KeyObj &operator=(const KeyObj &) = delete;
  operator B_KEY_OBJ() const { return obj; }
};

// A view, not a copy: the bytes must outlive the ITEM and must not be resized while it is in use.
// The const_cast is there only because the field is not const.
inline ITEM Item(const Bytes &b) { return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())}; }
inline POINTER Ptr(const void *p) { return reinterpret_cast<POINTER>(const_cast<void *>(p)); }
// Copies the bytes, so the result no longer depends on the record it came from.
inline Bytes FromItem(const ITEM *i) { return Bytes(i->data, i->data + i->len); }

inline int SetKeyItem(KeyObj &k, B_INFO_TYPE type, const Bytes &der) {
  ITEM i = Item(der);
  return B_SetKeyInfo(k, type, Ptr(&i));
}

// An empty result can mean failure or an empty value; pass status to tell them apart.
inline Bytes GetKeyItem(KeyObj &k, B_INFO_TYPE type, int *status = nullptr) {
  POINTER info = nullptr;
  int s = B_GetKeyInfo(&info, k, type);
  if (status) *status = s;
  if (s) return {};
  return FromItem(reinterpret_cast<ITEM *>(info));
}

inline Bytes GetBer(AlgObj &a, B_INFO_TYPE type) {
  POINTER info = nullptr;
  EXPECT_EQ(B_GetAlgorithmInfo(&info, a, type), 0);
  return info ? FromItem(reinterpret_cast<ITEM *>(info)) : Bytes{};
}

// Runs Update over the data in pieces of `chunk` bytes, then Final.
inline int Crypt(B_ALGORITHM_OBJ a, B_KEY_OBJ key, bool encrypt, const Bytes &in, Bytes *out,
                 std::size_t chunk = 0) {
  int s = encrypt ? B_EncryptInit(a, key, nullptr, nullptr) : B_DecryptInit(a, key, nullptr, nullptr);
  if (s) return s;
  // Room beyond the input for padding and for RSA, whose output can be far longer than its input:
  // a 24-byte key under a 2048-bit modulus becomes 256 bytes.
  out->assign(in.size() + 64 + 1024, 0);
  unsigned total = 0, n = 0;
  // Zero means all in one piece. The fallback to 1 keeps the step nonzero; with empty input the
  // loop doesn't run and Final alone produces the output.
  if (chunk == 0) chunk = in.size() ? in.size() : 1;
  for (std::size_t off = 0; off < in.size(); off += chunk) {
    // The last piece may be short: 10 bytes in chunks of 4 go as 4, 4 and 2.
    unsigned len = static_cast<unsigned>(std::min(chunk, in.size() - off));
    s = encrypt ? B_EncryptUpdate(a, out->data() + total, &n, static_cast<unsigned>(out->size()) - total,
                                  in.data() + off, len, nullptr, nullptr)
                : B_DecryptUpdate(a, out->data() + total, &n, static_cast<unsigned>(out->size()) - total,
                                  in.data() + off, len, nullptr, nullptr);
    // On an error out keeps its scratch size and contents, so callers must check the status before
    // using it.
    if (s) return s;
    total += n;
  }
  s = encrypt ? B_EncryptFinal(a, out->data() + total, &n, static_cast<unsigned>(out->size()) - total, nullptr, nullptr)
              : B_DecryptFinal(a, out->data() + total, &n, static_cast<unsigned>(out->size()) - total, nullptr, nullptr);
  if (s) return s;
  // Final's bytes are not yet in total, hence the sum.
  out->resize(total + n);
  return 0;
}

inline int Sign(B_ALGORITHM_OBJ a, B_KEY_OBJ key, const Bytes &data, Bytes *sig) {
  if (int s = B_SignInit(a, key, nullptr, nullptr)) return s;
  if (int s = B_SignUpdate(a, data.data(), static_cast<unsigned>(data.size()), nullptr)) return s;
  // Scratch space for the signature, cut down to the length Final reports.
  sig->assign(1024, 0);
  unsigned n = 0;
  if (int s = B_SignFinal(a, sig->data(), &n, static_cast<unsigned>(sig->size()), nullptr, nullptr)) return s;
  sig->resize(n);
  return 0;
}

// Returns the first nonzero status, so 0 means that all three steps succeeded.
inline int Verify(B_ALGORITHM_OBJ a, B_KEY_OBJ key, const Bytes &data, const Bytes &sig) {
  if (int s = B_VerifyInit(a, key, nullptr, nullptr)) return s;
  if (int s = B_VerifyUpdate(a, data.data(), static_cast<unsigned>(data.size()), nullptr)) return s;
  return B_VerifyFinal(a, sig.data(), static_cast<unsigned>(sig.size()), nullptr, nullptr);
}

inline std::string Hex(const Bytes &b) { return thkq::test::ToHex(b); }

// Writes the bytes into the folder and returns the path.
inline std::string Put(const thkq::test::TempDir &dir, const std::string &name, const Bytes &b) {
  std::string path = dir.file(name);
  thkq::test::WriteBytes(path, b);
  return path;
}

inline Bytes Out(const std::string &s) { return Bytes(s.begin(), s.end()); }

}  // namespace kittest
