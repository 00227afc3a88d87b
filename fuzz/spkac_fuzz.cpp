// Browser key requests on hostile input: the input as DER (Base64-encoded
// first) and as Base64 text; any answer is a toolkit or codec code, and a
// key is handed out only on success.
// seeds: asn1parse x509
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "common/base64.h"
#include "common/ormslog.h"
#include "common/tmem.h"
#include "toolkit/requests/netpubky.h"

namespace {

using fuzzcheck::Check;
using fuzzcheck::ToolkitCode;

void Run(const char *text) {
  ITEM key = {nullptr, 0};
  unsigned char digest[64];
  unsigned int digestLen = 0;
  int status = DecomposeNetscapeBase64PublicKeyBlockAlloc(&key, digest, &digestLen, text, nullptr,
                                                          nullptr);
  Check(status == 0 || (status >= 256 && status <= 511) || (status >= 0x3A00 && status <= 0x3AFF),
        "not a toolkit or codec code");
  Check((status == 0) == (key.data != nullptr), "a key block exactly on success");
  T_free(key.data);
}

}  // namespace

// The Base64 codec logs every bad character; the log is not under test.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gORMSLogLevel = -1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 15) return 0;
  char *text = nullptr;
  Check(Base64StringAlloc(&text, data, static_cast<unsigned>(size)) == 0, "no memory");
  Run(text);
  std::free(text);
  std::string raw(reinterpret_cast<const char *>(data), size);  // NUL-terminated
  Run(raw.c_str());
  ITEM in = {reinterpret_cast<unsigned char *>(raw.data()), static_cast<unsigned>(size)};
  ITEM pkac = {}, spki = {}, alg = {};
  ASN_BIT_STRING signature = {};
  int status = DecodeNETSCAPERequest(&pkac, &spki, &alg, &signature, &in);
  ToolkitCode(status);
  return 0;
}
