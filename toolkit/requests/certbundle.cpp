// Certificates of a signedData, read through the stream decoder: the bundle
// is never held whole, only one certificate at a time.
#include "toolkit/requests/certbundle.h"

#include "toolkit/messages/pkcshead.h"
#include "toolkit/messages/streamdecode.h"

namespace {

struct Reading {
  CertListObject list;
  ERROR_CTX *errorCtx;
};

int AddCertificate(void *ctx, const ITEM *certificate) {
  auto *r = static_cast<Reading *>(ctx);
  return AddCertListCertBER(nullptr, r->list, certificate, 0, r->errorCtx);
}

}  // namespace

int ReadBundleCerts(CertListObject list, IO_CTX *in, ERROR_CTX *errorCtx) {
  if (!list || !in) return TK_NULL_ARGUMENT;
  Reading reading{list, errorCtx};
  SIGNED_DATA_CERT_SINK sink{AddCertificate, &reading};
  int checkType = 1;
  void *slots[4] = {nullptr, &checkType, &sink, nullptr};
  return T_BERDecodeFromStream(SIGNED_DATA_TEMPLATE, slots, in);
}
