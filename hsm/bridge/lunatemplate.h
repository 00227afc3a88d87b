// Building PKCS#11 attribute templates: entries point at constants or at
// the caller's values; the token only reads them.
#pragma once

#include "hsm/bridge/cryptoki.h"

namespace thkq::hsm {

inline CK_BBOOL kTrue = CK_TRUE;
inline CK_BBOOL kFalse = CK_FALSE;

template <size_t N>
CK_ATTRIBUTE Text(CK_ATTRIBUTE_TYPE type, const char (&text)[N]) {
  return {type, const_cast<char *>(text), N - 1};
}
inline CK_ATTRIBUTE Flag(CK_ATTRIBUTE_TYPE type, bool on) {
  return {type, on ? &kTrue : &kFalse, 1};
}
template <class T>
CK_ATTRIBUTE Value(CK_ATTRIBUTE_TYPE type, T *value) {
  return {type, value, sizeof *value};
}
inline CK_ATTRIBUTE Bytes(CK_ATTRIBUTE_TYPE type, const unsigned char *data, CK_ULONG len) {
  return {type, const_cast<unsigned char *>(data), len};
}

}  // namespace thkq::hsm
