// The request benchmarks' two libcrypto sides. RequestFloor: what a
// CRS-form request cannot avoid, done directly with EVP. OsslCrsRequest: the
// request made with libcrypto's PKCS#7 API: PKCS7_encrypt of the body for the recipient
// (DES-EDE3, a fresh key and IV), then a signedData over that envelope by
// the signer with the signed attributes contentType, messageDigest (over
// the envelope's contents octets, as ours), messageType, transactionID and
// senderNonce, written out with i2d_PKCS7.
#pragma once

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <vector>

namespace bench {

// A fresh DES-EDE3 key and IV drawn (as ours draws them), the key encrypted
// for the recipient (RSA PKCS #1 v1.5), DES-EDE3-CBC over the body into out
// (len + 16 bytes), SHA-1 over the result and one RSA signature; false when
// a step fails.
inline bool RequestFloor(EVP_PKEY *recipient, EVP_PKEY *signer, const unsigned char *body,
                         size_t len, unsigned char *out) {
  unsigned char key[24], iv[8], digest[20];
  bool ok = RAND_bytes(key, sizeof key) == 1 && RAND_bytes(iv, sizeof iv) == 1;
  int n = 0, m = 0;
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  ok = ok && EVP_EncryptInit_ex(c, EVP_des_ede3_cbc(), nullptr, key, iv) == 1 &&
       EVP_EncryptUpdate(c, out, &n, body, static_cast<int>(len)) == 1 &&
       EVP_EncryptFinal_ex(c, out + n, &m) == 1;
  EVP_CIPHER_CTX_free(c);
  unsigned char wrapped[512];
  size_t wlen = sizeof wrapped;
  EVP_PKEY_CTX *e = EVP_PKEY_CTX_new(recipient, nullptr);
  ok = ok && EVP_PKEY_encrypt_init(e) > 0 && EVP_PKEY_CTX_set_rsa_padding(e, RSA_PKCS1_PADDING) > 0 &&
       EVP_PKEY_encrypt(e, wrapped, &wlen, key, sizeof key) > 0;
  EVP_PKEY_CTX_free(e);
  unsigned char sig[512];
  size_t slen = sizeof sig;
  ok = ok && EVP_Digest(out, static_cast<size_t>(n + m), digest, nullptr, EVP_sha1(), nullptr) == 1;
  EVP_PKEY_CTX *s = EVP_PKEY_CTX_new(signer, nullptr);
  ok = ok && EVP_PKEY_sign_init(s) > 0 && EVP_PKEY_CTX_set_rsa_padding(s, RSA_PKCS1_PADDING) > 0 &&
       EVP_PKEY_CTX_set_signature_md(s, EVP_sha1()) > 0 &&
       EVP_PKEY_sign(s, sig, &slen, digest, sizeof digest) > 0;
  EVP_PKEY_CTX_free(s);
  return ok;
}

// The CRS attribute types (2.16.840.1.113733.1.9.x), registered once.
inline int CrsAttributeNid(int x) {
  static const int nids[3] = {
      OBJ_create("2.16.840.1.113733.1.9.2", "benchMessageType", "bench messageType"),
      OBJ_create("2.16.840.1.113733.1.9.7", "benchTransactionID", "bench transactionID"),
      OBJ_create("2.16.840.1.113733.1.9.5", "benchSenderNonce", "bench senderNonce")};
  return nids[x == 2 ? 0 : x == 7 ? 1 : 2];
}

inline bool AddStringAttribute(PKCS7_SIGNER_INFO *si, int nid, int type, const char *text, int len) {
  ASN1_STRING *s = ASN1_STRING_type_new(type);
  ASN1_STRING_set(s, text, len);
  return PKCS7_add_signed_attribute(si, nid, type, s) == 1;
}

// The request's DER into *out; false when a step fails.
inline bool OsslCrsRequest(X509 *signer, EVP_PKEY *key, X509 *recipient, const unsigned char *body,
                           size_t len, const EVP_MD *md, std::vector<unsigned char> *out) {
  STACK_OF(X509) *recipients = sk_X509_new_null();
  sk_X509_push(recipients, recipient);
  BIO *in = BIO_new_mem_buf(body, static_cast<int>(len));
  PKCS7 *inner = PKCS7_encrypt(recipients, in, EVP_des_ede3_cbc(), PKCS7_BINARY);
  BIO_free(in);
  sk_X509_free(recipients);
  if (!inner) return false;
  // The digest covers the EnvelopedData's contents octets.
  unsigned char *der = nullptr;
  const int envLen = i2d_PKCS7_ENVELOPE(inner->d.enveloped, &der);
  bool ok = envLen > 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (ok) {
    const unsigned char *p = der;
    long contentsLen = 0;
    int tag = 0, cls = 0;
    ASN1_get_object(&p, &contentsLen, &tag, &cls, envLen);
    ok = EVP_Digest(p, static_cast<size_t>(contentsLen), digest, &digestLen, md, nullptr) == 1;
  }
  OPENSSL_free(der);
  PKCS7 *p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7_SIGNER_INFO *si = PKCS7_add_signature(p7, signer, key, md);
  ok = ok && si && PKCS7_add_certificate(p7, signer) == 1 && PKCS7_set_content(p7, inner) == 1;
  if (!ok) PKCS7_free(inner);
  static const char kNonce[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  ok = ok &&
       PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                  OBJ_nid2obj(NID_pkcs7_enveloped)) == 1 &&
       AddStringAttribute(si, CrsAttributeNid(2), V_ASN1_PRINTABLESTRING, "19", 2) &&
       AddStringAttribute(si, CrsAttributeNid(7), V_ASN1_PRINTABLESTRING, "ABCD", 4) &&
       AddStringAttribute(si, CrsAttributeNid(5), V_ASN1_OCTET_STRING, kNonce, sizeof kNonce);
  if (ok) {
    ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, digest, static_cast<int>(digestLen));
    ok = PKCS7_add_signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, value) == 1 &&
         PKCS7_SIGNER_INFO_sign(si) == 1;
  }
  unsigned char *whole = nullptr;
  const int wholeLen = ok ? i2d_PKCS7(p7, &whole) : 0;
  if (wholeLen > 0) out->assign(whole, whole + wholeLen);
  OPENSSL_free(whole);
  PKCS7_free(p7);
  return ok && wholeLen > 0;
}

}  // namespace bench
