// Certificate display on hostile input: the input as a DER bundle, as Base64
// text, and through THKQ_ExtractCert and THKQ_DecodeCert. Every answer is 0,
// 69 (no certificate) or a toolkit code; texts are handed out only on
// success.
// seeds: cms x509
#include <cstdint>
#include <string>

#include "common/base64.h"
#include "common/ormslog.h"
#include "common/tmem.h"
#include "fuzz/fuzzcheck.h"
#include "include/thkq.h"
#include "toolkit/requests/certdisplay.h"

namespace {

using fuzzcheck::Check;

void Display(const std::string &input, int base64) {
  THString html("-"), script("-"), serial("-"), certBase64("-");
  int status = BuildCertVars(reinterpret_cast<const unsigned char *>(input.data()),
                             static_cast<unsigned>(input.size()), base64, &html, &script, &serial,
                             &certBase64);
  Check(status == 0 || status == TK_NO_BUNDLE_CERT || (status >= 256 && status <= 511),
        "not a display code");
  Check((status == 0) == (serial != "-"), "texts exactly on success");
}

void Api(int (*call)(const THKQ_NAME *, THKQ_NAME **), const char *key, std::string value) {
  std::string k = key;
  THKQ_NAME request[2] = {{k.data(), value.data()}, {nullptr, nullptr}};
  THKQ_NAME *answer = nullptr;
  int status = call(request, &answer);
  Check(status == 0 || (status >= 0xA000 && status <= 0xA0FF), "not an API code");
  Check((status == 0) == (answer != nullptr), "a list exactly on success");
  THKQ_FreeName(&answer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gORMSLogLevel = -1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string raw(reinterpret_cast<const char *>(data), size);
  Display(raw, 0);
  Display(raw, 1);
  char *text = nullptr;
  Check(Base64StringAlloc(&text, data, static_cast<unsigned>(size)) == 0, "no memory");
  Display(text, 1);
  Api(THKQ_ExtractCert, "certOrCRL", text);
  Api(THKQ_DecodeCert, "cert_base64", text);
  T_free(reinterpret_cast<POINTER>(text));
  Api(THKQ_ExtractCert, "certOrCRL", raw.c_str());
  return 0;
}
