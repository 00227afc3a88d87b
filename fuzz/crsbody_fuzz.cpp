// CRS message bodies on hostile input: every decoder over the input; a body
// that decodes encodes, decodes again and encodes to the same bytes.
// seeds: asn1parse cms
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "common/tmem.h"
#include "toolkit/messages/crsbody.h"

namespace {

using fuzzcheck::Check;
using fuzzcheck::ToolkitCode;

std::string Take(ITEM *der) {
  std::string out(reinterpret_cast<char *>(der->data), der->len);
  T_free(der->data);
  *der = ITEM{nullptr, 0};
  return out;
}

// decode -> encode -> decode -> encode: the two encodings agree.
template <typename Record>
void RoundTrip(int (*get)(Record *, const ITEM *), int (*set)(ITEM *, const Record *),
               const ITEM *in, void (*release)(Record *) = nullptr) {
  Record first;
  int status = get(&first, in);
  ToolkitCode(status);
  if (status) return;
  ITEM der = {nullptr, 0};
  status = set(&der, &first);
  if (release) release(&first);
  ToolkitCode(status);
  if (status) return;
  std::string once = Take(&der);
  ITEM again = {reinterpret_cast<unsigned char *>(once.data()), static_cast<unsigned>(once.size())};
  Record second;
  Check(get(&second, &again) == 0, "our encoding does not decode");
  Check(set(&der, &second) == 0, "a decoded body does not encode");
  if (release) release(&second);
  Check(Take(&der) == once, "encoding is not stable");
}

void FreeRequest(CRS_PKCSREQ *body) { T_free(body->request.data); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string copy(reinterpret_cast<const char *>(data), size);
  ITEM in = {reinterpret_cast<unsigned char *>(copy.data()), static_cast<unsigned>(size)};
  RoundTrip<CRS_PKCSREQ>(GetCRSPKCSReq, SetCRSPKCSReq, &in, FreeRequest);
  RoundTrip<CRS_CERTREP>(GetCRSCertRep, SetCRSCertRep, &in);
  RoundTrip<CRS_GETCERT>(GetCRSGetCert, SetCRSGetCert, &in);
  RoundTrip<CRS_GETCRL>(GetCRSGetCRL, SetCRSGetCRL, &in);
  RoundTrip<CRS_REVREQ>(GetCRSRevReq, SetCRSRevReq, &in);
  RoundTrip<CRS_PASSTHRU>(GetCRSPassThru, SetCRSPassThru, &in);
  return 0;
}
