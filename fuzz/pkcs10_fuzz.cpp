// PKCS#10 decomposition on hostile input, read from a memory stream: any
// answer is a toolkit code; a request that decomposes gives a certificate
// whose fields read back.
// seeds: asn1parse x509
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/requests/pkcs10.h"
#include "toolkit/x509/fields.h"

using fuzzcheck::Check;
using fuzzcheck::ToolkitCode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 40000) return 0;
  std::string copy(reinterpret_cast<const char *>(data), size);
  ITEM in = {reinterpret_cast<unsigned char *>(copy.data()), static_cast<unsigned>(size)};

  CertObject cert = nullptr;
  AttributesObject attrs = nullptr;
  Check(CreateCertObject(&cert) == 0 && CreateAttributesObject(&attrs) == 0, "no memory");
  IO_CTX io;
  Check(CreateMemIOContext(&io, &in) == 0, "no stream");
  unsigned char digest[64];
  unsigned int digestLen = 0;
  int status = DecomposePKCSRequest(cert, digest, &digestLen, attrs, &io, nullptr, nullptr);
  ToolkitCode(status);
  if (status == 0) {
    CERT_FIELDS fields;
    Check(GetCertFields(&fields, cert, nullptr) == 0, "decomposed certificate has no fields");
    Check(digestLen > 0 && digestLen <= 64, "digest length");
  }
  DestroyMemIOContext(&io, 0);

  // The decoder alone, with and without an attributes object.
  ITEM info = {}, subject = {}, spki = {}, alg = {};
  ASN_BIT_STRING signature = {};
  ToolkitCode(DecodePKCSRequest(&info, &subject, &spki, attrs, &alg, &signature, &in, nullptr));
  ToolkitCode(DecodePKCSRequest(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &in, nullptr));
  UINT2 version = 0;
  ToolkitCode(GetPKCSRequestVersion(&version, &in));
  DestroyAttributesObject(&attrs);
  DestroyCertObject(&cert);
  return 0;
}
