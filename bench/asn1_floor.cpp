// The Certificate structure of RFC 5280 4.1 as libcrypto templates. Names
// are the SEQUENCE OF SET OF AttributeTypeAndValue itself (X509_NAME_ENTRY),
// not X509_NAME, which also builds a canonical form; the key is the
// SubjectPublicKeyInfo's two elements, not X509_PUBKEY, which also decodes
// the key.
#include "bench/asn1_floor.h"

#include <openssl/asn1t.h>
#include <openssl/x509.h>

namespace {

struct BenchSpki {
  X509_ALGOR *algorithm;
  ASN1_BIT_STRING *subjectPublicKey;
};

struct BenchTbs {
  ASN1_INTEGER *version;
  ASN1_INTEGER *serialNumber;
  X509_ALGOR *signature;
  ASN1_VALUE *issuer;  // BENCH_NAME
  X509_VAL *validity;
  ASN1_VALUE *subject;  // BENCH_NAME
  BenchSpki *subjectPublicKeyInfo;
  ASN1_BIT_STRING *issuerUniqueID;
  ASN1_BIT_STRING *subjectUniqueID;
  STACK_OF(X509_EXTENSION) *extensions;
};

struct BenchCert {
  BenchTbs *tbsCertificate;
  X509_ALGOR *signatureAlgorithm;
  ASN1_BIT_STRING *signatureValue;
};

}  // namespace

// RelativeDistinguishedName ::= SET OF AttributeTypeAndValue
ASN1_ITEM_TEMPLATE(BENCH_RDN) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, RDN, X509_NAME_ENTRY)
ASN1_ITEM_TEMPLATE_END(BENCH_RDN)

// Name ::= SEQUENCE OF RelativeDistinguishedName
ASN1_ITEM_TEMPLATE(BENCH_NAME) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, Name, BENCH_RDN)
ASN1_ITEM_TEMPLATE_END(BENCH_NAME)

typedef BenchSpki BENCH_SPKI;
ASN1_SEQUENCE(BENCH_SPKI) = {
    ASN1_SIMPLE(BENCH_SPKI, algorithm, X509_ALGOR),
    ASN1_SIMPLE(BENCH_SPKI, subjectPublicKey, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(BENCH_SPKI)

typedef BenchTbs BENCH_TBS;
ASN1_SEQUENCE(BENCH_TBS) = {
    ASN1_EXP_OPT(BENCH_TBS, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(BENCH_TBS, serialNumber, ASN1_INTEGER),
    ASN1_SIMPLE(BENCH_TBS, signature, X509_ALGOR),
    ASN1_SIMPLE(BENCH_TBS, issuer, BENCH_NAME),
    ASN1_SIMPLE(BENCH_TBS, validity, X509_VAL),
    ASN1_SIMPLE(BENCH_TBS, subject, BENCH_NAME),
    ASN1_SIMPLE(BENCH_TBS, subjectPublicKeyInfo, BENCH_SPKI),
    ASN1_IMP_OPT(BENCH_TBS, issuerUniqueID, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(BENCH_TBS, subjectUniqueID, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(BENCH_TBS, extensions, X509_EXTENSION, 3),
} ASN1_SEQUENCE_END(BENCH_TBS)

typedef BenchCert BENCH_CERT;
ASN1_SEQUENCE(BENCH_CERT) = {
    ASN1_SIMPLE(BENCH_CERT, tbsCertificate, BENCH_TBS),
    ASN1_SIMPLE(BENCH_CERT, signatureAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(BENCH_CERT, signatureValue, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(BENCH_CERT)

namespace asn1bench {

bool OpensslTemplateDecode(const unsigned char *der, size_t len) {
  const unsigned char *p = der;
  ASN1_VALUE *cert = ASN1_item_d2i(nullptr, &p, static_cast<long>(len), ASN1_ITEM_rptr(BENCH_CERT));
  // The whole input, as the engine's decode requires.
  const bool ok = cert && p == der + len;
  ASN1_item_free(cert, ASN1_ITEM_rptr(BENCH_CERT));
  return ok;
}

}  // namespace asn1bench
