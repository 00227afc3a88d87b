// CRMF decoding on hostile input: a CertReqMsg and a CertRequest; a request
// that decodes encodes again and that encoding decodes to the same fields.
// seeds: asn1parse x509
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "common/tmem.h"
#include "toolkit/requests/crmf.h"

namespace {

using fuzzcheck::Check;
using fuzzcheck::ToolkitCode;

void Again(const CRMF_REQUEST &first) {
  ITEM der = {nullptr, 0};
  int status = GetCertRequestDERAlloc(&der, &first, nullptr);
  ToolkitCode(status);
  if (status) return;  // e.g. a signing algorithm it cannot name
  CRMF_REQUEST second;
  Check(DecodeCRMFCertRequestAlloc(&second, &der) == 0, "our CertRequest does not decode");
  Check(second.presentFields == first.presentFields, "fields changed");
  Check(second.publicKey.len == first.publicKey.len, "public key changed");
  FreeCRMFRequest(&second);
  T_free(der.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string copy(reinterpret_cast<const char *>(data), size);
  ITEM in = {reinterpret_cast<unsigned char *>(copy.data()), static_cast<unsigned>(size)};
  CRMF_REQUEST request;
  int status = DecodeCRMFRequestAlloc(&request, &in, nullptr, nullptr);
  ToolkitCode(status);
  if (status == 0) Again(request);
  FreeCRMFRequest(&request);
  status = DecodeCRMFCertRequestAlloc(&request, &in);
  ToolkitCode(status);
  if (status == 0) Again(request);
  FreeCRMFRequest(&request);
  return 0;
}
