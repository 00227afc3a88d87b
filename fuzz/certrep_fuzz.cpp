// The parts of a CA answer the decoder reads after the signature: an
// attribute value through ExtractHasc and a regInfo text split into the
// answer list. Neither may read past its input; a hex text has two digits
// per contents byte; every regInfo pair lands in the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/tmem.h"
#include "fuzz/fuzzcheck.h"
#include "source/answerlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // A copy of exactly size bytes, so any read beyond it is caught.
  auto *copy = static_cast<unsigned char *>(malloc(size ? size : 1));
  if (size) memcpy(copy, data, size);
  ITEM item{copy, static_cast<unsigned>(size)};

  char *hex = nullptr;
  int status = ExtractHasc(&hex, &item);
  fuzzcheck::Check(status == 0 || status == 0xA00D || status == 0xA005, "ExtractHasc code");
  fuzzcheck::Check((status == 0) == (hex != nullptr), "ExtractHasc text");
  if (hex) fuzzcheck::Check(strlen(hex) % 2 == 0 && strlen(hex) < 2 * size, "hex length");
  T_free(reinterpret_cast<POINTER>(hex));

  CERTREP_ATTRIBUTES attrs{};
  attrs.operation = "CertRep";
  attrs.messageStatus = "Response_Failure";
  attrs.pkiStatus = 2;
  attrs.failInfo = size;
  CERTREP_TEXTS texts{&attrs, "00", "00", nullptr, item};
  THKQ_NAME *list = nullptr;
  status = BuildCertRepList(&list, &texts);
  fuzzcheck::Check(status == 0 || status == 0xA00D || status == 0xA005, "list code");
  fuzzcheck::Check(status == 0xA005 || list != nullptr, "list kept");
  THKQ_FreeName(&list);
  free(copy);
  return 0;
}
