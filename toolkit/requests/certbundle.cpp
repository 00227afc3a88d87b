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

int CheckSignedData(ASN_DECODE_RECORD *record, void *) {
  int code = 0;
  if (GetContentTypeFromOID(&code, &record->contents, nullptr) || code != PKCS_SIGNED_DATA)
    return TK_NOT_SIGNED_DATA;
  return 0;
}

int AddCertificate(ASN_DECODE_RECORD *record, void *slotValue) {
  auto *r = static_cast<Reading *>(slotValue);
  return AddCertListCertBER(nullptr, r->list, &record->element, 0, r->errorCtx);
}

// ContentInfo ::= SEQUENCE {
//   contentType ContentType,             -- signedData
//   content [0] EXPLICIT SignedData }
// SignedData ::= SEQUENCE {
//   version Version,
//   digestAlgorithms SET OF DigestAlgorithmIdentifier,
//   contentInfo ContentInfo,
//   certificates [0] IMPLICIT SET OF Certificate OPTIONAL,
//   crls [1] IMPLICIT SET OF CertificateRevocationList OPTIONAL,
//   signerInfos SET OF SignerInfo }
const ASN_TEMPLATE SIGNED_DATA_CERTS_TEMPLATE[] = {
    {0x30, nullptr, nullptr, 0, "ContentInfo"},
    {0x06, CheckSignedData, nullptr, 1, "contentType"},
    {0xA0, nullptr, nullptr, 0, "[0]"},
    {0x30, nullptr, nullptr, 0, "SignedData"},
    {0x02, nullptr, nullptr, 0, "version"},
    {0x431, nullptr, nullptr, 0, "digestAlgorithms"},
    {0x102, nullptr, nullptr, 0, nullptr},
    {0x30, nullptr, nullptr, 0, "contentInfo"},
    {0x06, nullptr, nullptr, 0, "contentType"},
    {0x2A0, nullptr, nullptr, 0, "content"},
    {0x102, nullptr, nullptr, 0, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x6A0, nullptr, nullptr, 0, "certificates"},
    {0x102, AddCertificate, nullptr, 2, "certificate"},
    {0x6A1, nullptr, nullptr, 0, "crls"},
    {0x102, nullptr, nullptr, 0, nullptr},
    {0x431, nullptr, nullptr, 0, "signerInfos"},
    {0x102, nullptr, nullptr, 0, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

}  // namespace

int ReadBundleCerts(CertListObject list, IO_CTX *in, ERROR_CTX *errorCtx) {
  if (!list || !in) return TK_NULL_ARGUMENT;
  Reading reading{list, errorCtx};
  void *slots[3] = {nullptr, &reading, &reading};
  return T_BERDecodeFromStream(SIGNED_DATA_CERTS_TEMPLATE, slots, in);
}
