/*
 * Turns DER into plain values that tests can compare byte for byte, using libcrypto as the parser.
 * ReadSignedMessage copies what it needs out of the CMS structure before freeing it, and Find then
 * searches that copy by OID. IssuerAndSerial works on a lone certificate instead, giving the parts
 * from which an expected value can be built.
 */
#include "tests/windows/signedmessage.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

namespace thkq::test {
// The pointer refers into attributes, so it lasts only as long as the message and that vector stay
// unchanged.
const SignedAttribute *SignedMessage::Find(const std::string &oid) const {
  for (const auto &a : attributes) {
    if (a.oid == oid) return &a;
  }
  return nullptr;
}

SignedMessage ReadSignedMessage(const Bytes &der) {
  SignedMessage message;
  const unsigned char *p = der.data();
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  if (!cms) return message;
  message.parsed = true;
  STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
  message.signers = signers ? sk_CMS_SignerInfo_num(signers) : 0;
  if (message.signers > 0) {
    CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(signers, 0);
    for (int i = 0; i < CMS_signed_get_attr_count(signer); ++i) {
      X509_ATTRIBUTE *attribute = CMS_signed_get_attr(signer, i);
      SignedAttribute a;
      char oid[128];
      // The final 1 forces dotted digits even for OIDs libcrypto can name, which is the form Find
      // compares.
      OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(attribute), 1);
      a.oid = oid;
      a.values = X509_ATTRIBUTE_count(attribute);
      a.value =
          I2dBytes([&](unsigned char **out) { return i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(attribute, 0), out); });
      message.attributes.push_back(a);
    }
  }
  // Unlike the signer stack, this one holds its own references and must be freed; without
  // certificates it is null, whose count of -1 skips the loop.
  STACK_OF(X509) *certificates = CMS_get1_certs(cms);
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    message.certificates.push_back(
        I2dBytes([&](unsigned char **out) { return i2d_X509(sk_X509_value(certificates, i), out); }));
  }
  sk_X509_pop_free(certificates, X509_free);
  CMS_ContentInfo_free(cms);
  return message;
}

void IssuerAndSerial(const Bytes &certificate, Bytes *issuer, Bytes *serial) {
  const unsigned char *p = certificate.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  // A failure returns from this function only, leaving both outputs untouched while the caller
  // carries on.
  ASSERT_NE(x, nullptr);
  *issuer = I2dBytes([&](unsigned char **out) { return i2d_X509_NAME(X509_get_issuer_name(x), out); });
  const ASN1_INTEGER *number = X509_get0_serialNumber(x);
  // libcrypto stores just the magnitude: content octets 00 9B arrive here as 9B.
  serial->assign(ASN1_STRING_get0_data(number), ASN1_STRING_get0_data(number) + ASN1_STRING_length(number));
  // INTEGER content octets: a leading zero keeps a set top bit positive.
  if (!serial->empty() && (*serial)[0] & 0x80) serial->insert(serial->begin(), 0);
  X509_free(x);
}

}  // namespace thkq::test
