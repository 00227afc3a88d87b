// The X.509 certificate pair (a cross-certificate pair).
#include "toolkit/set/pkixsmall.h"

namespace {

// Declared ahead because the template names both handlers, while their bodies come after it.
int BERGetCertPair(ASN_DECODE_RECORD *record, void *cert);
int BERSetCertPair(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *cert);

}  // namespace

// CertificatePair ::= SEQUENCE {
//   issuedToThisCA [0] EXPLICIT Certificate OPTIONAL,
//   issuedByThisCA [1] EXPLICIT Certificate OPTIONAL }
const ASN_TEMPLATE CERT_PAIR_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "Sequence"},
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, nullptr, 0, "issuedToThisCA"},
    {ASN_ANY, BERGetCertPair, BERSetCertPair, 1, nullptr},
    {ASN_EXPLICIT(1) | ASN_OPTIONAL, nullptr, nullptr, 0, "issuedByThisCA"},
    {ASN_ANY, BERGetCertPair, BERSetCertPair, 2, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

// The slot is bound with DER_FIELD, so value is the address of the CertObject field in the record.
int BERGetCertPair(ASN_DECODE_RECORD *record, void *value) {
  auto *cert = static_cast<CertObject *>(value);
  // A field that already holds an object is refused, since creating another would overwrite the
  // only handle to it.
  if (*cert) return TK_BAD_ENCODING;
  if (int rc = CreateCertObject(cert)) return rc;
  // The new object is already in the record, so if this fails ReleasePair still destroys it.
  return SetCertBER(*cert, &record->element, nullptr);
}

int BERSetCertPair(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *value) {
  CertObject cert = *static_cast<CertObject *>(value);
  // A missing certificate adds nothing and counts as success, which lets a pair with one
  // certificate be encoded.
  if (!cert) return 0;
  ITEM der{};
  if (int rc = GetCertDER(&der, cert, nullptr)) return rc;
  return cryptoC_ASN_AddElement(ctx, ASN_ANY, der.data, der.len);
}

const DER_BINDING kPairBindings[] = {
    DER_FIELD(1, CERT_PAIR, issuedTo),
    DER_FIELD(2, CERT_PAIR, issuedBy),
};

// Both members are OPTIONAL in the template, so an empty SEQUENCE (30 00) gets through the walk
// and is rejected here.
int CompletePair(void *record, ITEM *) {
  const auto *p = static_cast<CERT_PAIR *>(record);
  return p->issuedTo || p->issuedBy ? 0 : TK_BAD_ENCODING;
}
// The same rule before encoding, but reported as the caller's bad argument rather than bad input.
int PreparePair(const void *record, ITEM *) {
  const auto *p = static_cast<const CERT_PAIR *>(record);
  return p->issuedTo || p->issuedBy ? 0 : TK_BAD_ARGUMENT;
}
// Also runs on a partly decoded pair, where either handle may still be null.
void ReleasePair(void *record) {
  auto *p = static_cast<CERT_PAIR *>(record);
  if (p->issuedTo) DestroyCertObject(&p->issuedTo);
  if (p->issuedBy) DestroyCertObject(&p->issuedBy);
}

}  // namespace

const DER_CODEC CERT_PAIR_CODEC = {
    DER_CODEC_OF(CERT_PAIR_TEMPLATE, CERT_PAIR, kPairBindings),
    .complete = CompletePair,
    .prepare = PreparePair,
    .release = ReleasePair,
};

DEFINE_DER_CODEC(CertPair, FreeCertPair, CERT_PAIR, CERT_PAIR_CODEC)
