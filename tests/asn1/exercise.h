// Properties every input must keep through the engine, shared by the fuzz
// harnesses and the seed replay test. Each returns "" when all hold, else
// what failed; no input may crash, leak or read out of bounds.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "platform/asn1/asn1.h"
#include "tests/asn1/certtemplate.h"

namespace exercise {

using Bytes = std::vector<uint8_t>;

inline bool IsDecodeCode(int rc) {
  return rc == 0 || rc == ASN_E_BAD_ENCODING || rc == ASN_E_TRUNCATED;
}

inline int RecodeBytes(const ASN_TEMPLATE *t, void **slots, const uint8_t *p, size_t n,
                       Bytes *out) {
  ITEM item{};
  int rc = cryptoC_ASN_RecodeAlloc(&item, t, slots, p, static_cast<unsigned>(n));
  if (rc == 0) {
    out->assign(item.data, item.data + item.len);
    T_free(item.data);
  }
  return rc;
}

// Recode output is DER: recoding it again changes nothing.
inline std::string CheckRecode(const char *what, const ASN_TEMPLATE *t, void **slots,
                               const uint8_t *p, size_t n) {
  Bytes der;
  int rc = RecodeBytes(t, slots, p, n, &der);
  if (!IsDecodeCode(rc)) return std::string(what) + ": recode answered " + std::to_string(rc);
  if (rc) return "";
  Bytes again;
  rc = RecodeBytes(t, slots, der.data(), der.size(), &again);
  if (rc) return std::string(what) + ": recoding the recode failed with " + std::to_string(rc);
  if (again != der) return std::string(what) + ": recode is not stable";
  return "";
}

inline std::string Certificate(const uint8_t *p, size_t n) {
  if (n > 0xFFFFFFFFu) return "";
  certtmpl::CertView v{};
  void *slots[certtmpl::kSlotCount];
  certtmpl::BindDecode(&v, slots);
  int rc = cryptoC_ASN_Decode(nullptr, certtmpl::kCertificate, slots, p, static_cast<unsigned>(n));
  if (!IsDecodeCode(rc)) return "certificate decode answered " + std::to_string(rc);
  if (rc == 0 && (v.cert.data != p || v.cert.len != n)) return "certificate slot is not the input";
  unsigned consumed = 0;
  certtmpl::CertView w{};
  certtmpl::BindDecode(&w, slots);
  int rc2 =
      cryptoC_ASN_Decode(&consumed, certtmpl::kCertificate, slots, p, static_cast<unsigned>(n));
  if (!IsDecodeCode(rc2) || consumed > n) return "decode with consumed length misbehaved";
  if (rc == 0 && (rc2 != 0 || consumed != n)) return "decode with consumed length disagrees";
  ITEM def;
  certtmpl::BindRecode(&def, slots);
  return CheckRecode("certificate", certtmpl::kCertificate, slots, p, n);
}

// clang-format off
inline const ASN_TEMPLATE kAny[] = {{0x102, nullptr, nullptr, 0, nullptr}};
inline const ASN_TEMPLATE kSortedSetOfAny[] = {{0x2431, nullptr, nullptr, 0, nullptr},
                                               {0x102, nullptr, nullptr, 0, nullptr}};
inline const ASN_TEMPLATE kEveryKind[] = {
    {0x30, nullptr, nullptr, 1, nullptr},
    {0x202, cryptoC_ASN_GetCanonicalInteger, nullptr, 2, nullptr},
    {0x2A0, nullptr, nullptr, 0, nullptr},
    {0x102, nullptr, nullptr, 3, nullptr},
    {0x32A1, nullptr, nullptr, 4, nullptr},
    {0x302, nullptr, nullptr, 0, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x631, nullptr, nullptr, 0, nullptr},
    {0x102, nullptr, nullptr, 0, nullptr},
    {0x46A4, nullptr, nullptr, 0, nullptr},
    {0x04, cryptoC_ASN_GetContents, nullptr, 5, nullptr},
    {0x217, OldBERGetUTCTime, nullptr, 6, nullptr},
    {0x203, cryptoC_ASN_GetBitString, nullptr, 7, nullptr},
    {0x20A, cryptoC_ASN_GetUINT4, nullptr, 8, nullptr},
    {0x302, nullptr, nullptr, 9, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};
// clang-format on

// The contents of the element at p decode in place (cryptoC_ASN_DecodeContents)
// with the verdict the same contents get under a fresh SEQUENCE header.
inline std::string ImplicitContents(const uint8_t *p, size_t n) {
  ASN_HEADER h;
  if (cryptoC_ASN_ReadHeader(&h, p, static_cast<unsigned>(n)) || h.indefinite ||
      h.contentsLen > n - h.headerLen)
    return "";
  const uint8_t *c = p + h.headerLen;
  ITEM wrapped{};
  if (cryptoC_ASN_EncodeAnyAlloc(&wrapped, c, h.contentsLen, 0x30)) return "";
  ITEM s1{}, s2{}, s3{}, s4{}, s5{}, s9{};
  UINT4 time = 0, number = 0;
  ASN_BIT_STRING bits{};
  void *a[10] = {nullptr, &s1, &s2, &s3, &s4, &s5, &time, &bits, &number, &s9};
  int inPlace = cryptoC_ASN_DecodeContents(kEveryKind, a, c, h.contentsLen);
  int rewrapped = cryptoC_ASN_Decode(nullptr, kEveryKind, a, wrapped.data, wrapped.len);
  Bytes recoded, expected;
  ITEM r{};
  int recodeInPlace = cryptoC_ASN_RecodeContentsAlloc(&r, kEveryKind, nullptr, c, h.contentsLen);
  if (!recodeInPlace) {
    recoded.assign(r.data, r.data + r.len);
    std::free(r.data);
  }
  int recodeRewrapped = RecodeBytes(kEveryKind, nullptr, wrapped.data, wrapped.len, &expected);
  std::free(wrapped.data);
  if (inPlace != rewrapped) return "contents decode in place disagrees with the re-wrapped element";
  if (recodeInPlace != recodeRewrapped || recoded != expected)
    return "contents recode in place disagrees with the re-wrapped element";
  return "";
}

inline std::string Elements(const uint8_t *p, size_t n) {
  if (n > 0xFFFFFFFFu) return "";
  const unsigned len = static_cast<unsigned>(n);
  ASN_HEADER h;
  int hrc = cryptoC_ASN_ReadHeader(&h, p, len);
  if (!IsDecodeCode(hrc)) return "header answered " + std::to_string(hrc);
  unsigned total = 0, id = 0, extra = 0;
  ITEM contents{};
  int trc = cryptoC_ASN_DecodeType(&total, &id, &extra, &contents, p, len);
  if (trc != 0 && trc != ASN_E_BAD_ARGUMENT)
    return "header decoder answered " + std::to_string(trc);
  if (trc == 0 && (contents.data < p || contents.data + contents.len > p + n))
    return "header decoder contents outside the input";
  unsigned elementLen = 0;
  int lrc = cryptoC__A_GetIndefiniteElementLen(&elementLen, p, len);
  if (!IsDecodeCode(lrc) || (lrc == 0 && elementLen > n)) return "element length misbehaved";
  if (n) {
    ITEM element{const_cast<unsigned char *>(p), len}, inner{};
    int arc = cryptoC_ASN_DecodeAny(&inner, p[0], &element);
    if (!IsDecodeCode(arc)) return "DecodeAny answered " + std::to_string(arc);
    if (arc == 0) {
      if (lrc != 0 || elementLen != n || h.indefinite)
        return "DecodeAny accepted what the scanner refused";
      ITEM out{};
      if (cryptoC_ASN_EncodeAnyAlloc(&out, inner.data, inner.len, p[0]))
        return "EncodeAnyAlloc failed";
      ITEM back{};
      bool same = cryptoC_ASN_DecodeAny(&back, p[0], &out) == 0 && back.len == inner.len &&
                  (inner.len == 0 || std::memcmp(back.data, inner.data, inner.len) == 0);
      T_free(out.data);
      if (!same) return "EncodeAnyAlloc does not read back";
    }
  }
  ITEM slot1{}, slot2{}, slot3{}, slot4{}, slot5{}, slot9{};
  UINT4 time = 0, number = 0;
  ASN_BIT_STRING bits{};
  void *slots[10] = {nullptr, &slot1, &slot2, &slot3,  &slot4,
                     &slot5,  &time,  &bits,  &number, &slot9};
  unsigned consumed = 0;
  for (const ASN_TEMPLATE *t : {kAny, kSortedSetOfAny, kEveryKind}) {
    int rc = cryptoC_ASN_Decode(&consumed, t, slots, p, len);
    if (!IsDecodeCode(rc) || (rc == 0 && consumed > n))
      return "decode answered " + std::to_string(rc);
    std::string e = CheckRecode("template", t, nullptr, p, n);
    if (!e.empty()) return e;
  }
  // Recode copies DER input when no slot holds a default; a slot value on the
  // outer entry makes it re-emit instead: both give the same answer.
  ITEM unused{};
  void *reemit[10] = {nullptr, &unused};
  Bytes copied, reemitted;
  int crc = RecodeBytes(kEveryKind, nullptr, p, n, &copied);
  int rrc = RecodeBytes(kEveryKind, reemit, p, n, &reemitted);
  if (crc != rrc || copied != reemitted) return "recode differs with a slot value";
  return ImplicitContents(p, n);
}

}  // namespace exercise
