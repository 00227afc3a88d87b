// Everything attribute-certificate objects and names do with one outside
// input: shared by the truncation test and the libFuzzer harness. Answers 0
// when the input decoded as a certificate, else the first failure code; the
// sanitizers catch crashes, over-reads and leaks. Aborts when a re-encoding
// that must be stable is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "toolkit/x509/acert.h"

namespace acexercise {

inline int Fail(int first, int status) { return first ? first : status; }

// Reads every entry of a name and recodes it to the other version.
inline void Names(ACNameObject name) {
  unsigned int count = 0;
  if (GetACNameTypeCount(&count, name, nullptr)) return;
  for (unsigned int i = 0; i < count; i++) {
    int type = 0;
    void *value = nullptr;
    if (!GetACNameTypeByIndex(&type, i, name, nullptr))
      GetACNameByType(&value, type, name, nullptr);
  }
  ITEM dn{}, der{}, v1{};
  GetACIssuerDNDER(&dn, name, nullptr);
  if (!GetACNameDER(&der.data, &der.len, name, nullptr)) {
    if (!RecodeV2ToV1ACSubjectNameDERAlloc(&v1, &der)) {
      ITEM back{};
      if (!RecodeV1ToV2ACSubjectNameDERAlloc(&back, &v1, 1)) std::free(back.data);
      std::free(v1.data);
    }
    if (!RecodeV2ToV1ACIssuerNameDERAlloc(&v1, &der)) std::free(v1.data);
  }
}

inline int Certificate(const uint8_t *data, size_t size) {
  const ITEM in = {const_cast<unsigned char *>(data), static_cast<unsigned int>(size)};
  ACObject ac = nullptr;
  if (CreateACObject(&ac)) return TK_NO_MEMORY;
  int first = SetACBER(ac, &in, nullptr);
  if (!first) {
    AC_INFO *info = nullptr;
    ITEM der{}, inner{};
    first = Fail(first, GetACInfo(&info, ac, nullptr));
    first = Fail(first, GetACDER(&der, ac, nullptr));
    first = Fail(first, GetACInnerDER(&inner, ac, nullptr));
    // Recoding DER gives the same DER.
    if (!first) {
      ACObject again = nullptr;
      if (!CreateACObject(&again)) {
        ITEM second{};
        if (SetACBER(again, &der, nullptr) || GetACDER(&second, again, nullptr) ||
            second.len != der.len || std::memcmp(second.data, der.data, der.len) != 0) {
          std::fprintf(stderr, "recoding DER changed it\n");
          std::abort();
        }
        DestroyACObject(&again);
      }
    }
    AC_FIELDS f{};
    const int status = GetACFields(&f, ac, nullptr);
    first = Fail(first, status);
    if (!status) {
      Names(f.holder);
      Names(f.issuer);
      ACObject copy = nullptr;
      if (!CreateACObject(&copy)) {
        if (!SetACFields(copy, &f, nullptr)) GetACInnerDER(&inner, copy, nullptr);
        DestroyACObject(&copy);
      }
    }
  }
  DestroyACObject(&ac);
  return first;
}

// The input as a holder and as an issuer name.
inline void Name(const uint8_t *data, size_t size) {
  for (int kind : {AC_NAME_HOLDER, AC_NAME_ISSUER}) {
    ACNameObject name = nullptr;
    if (CreateACNameObject(&name, kind)) return;
    if (!SetACNameBER(name, data, static_cast<unsigned int>(size), nullptr)) Names(name);
    DestroyACNameObject(&name);
  }
}

}  // namespace acexercise
