// The mail message parsers over arbitrary messages.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/mail.h"
#include "common/tmem.h"

// Each parser gets the raw bytes with an explicit length, as the input carries no NUL of its own.
// An output block is freed only after a 0 return, and a is cleared between calls so that no freed
// pointer is handed to the next parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  const unsigned len = static_cast<unsigned>(size);
  ITEM a = {nullptr, 0}, b = {nullptr, 0};
  if (GetNetscapePKCS10FromMessageAlloc(&a, data, len) == 0) T_free(a.data);
  a = {nullptr, 0};
  if (GetUuencodedBlockFromMessageAlloc(&a, data, len) == 0) T_free(a.data);
  a = {nullptr, 0};
  if (GetEmailHeaderAndBodyFromMessageAlloc(&a, &b, data, len) == 0) {
    T_free(a.data);
    T_free(b.data);
  }
  char *value = nullptr;
  if (GetSMTPHeaderValueFromMessageHeaderAlloc(&value, "Subject:", data, len) == 0) {
    T_free(reinterpret_cast<POINTER>(value));
  }
  char type[] = "application/pkcs10", encoding[] = "base64";
  a = {nullptr, 0};
  if (GetMIMEBodyPartFromMessageBodyAlloc(&a, type, encoding, data, len) == 0) T_free(a.data);
  return 0;
}
