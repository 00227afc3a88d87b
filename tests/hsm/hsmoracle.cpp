/*
 * Reads fields out of PEM or DER certificates with libcrypto and hands them back as plain byte
 * vectors, so callers need no OpenSSL types. The certificate readers go through DecodeCert, and
 * PartDer shares the decode, encode and free steps between subject and public key. A certificate
 * that does not decode gives empty bytes or false.
 */
#include "hsmoracle.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace thkq::test {

namespace {

X509 *DecodeCert(const Bytes &der) {
  // d2i moves the pointer it is given past what it read, so it gets a local copy.
  const unsigned char *p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// The DER of one part of a PEM certificate, as i2d writes it.
template <typename Part>
Bytes PartDer(const std::string &pem_path, Part *(*get)(const X509 *),
              int (*i2d)(const Part *, unsigned char **)) {
  X509 *cert = DecodeCert(PemToDer("x509", pem_path));
  if (!cert) return {};
  unsigned char *out = nullptr;
  // get lends a part still owned by cert, so cert is freed after the encoding. With out null, i2d
  // allocates the buffer, which OPENSSL_free must release.
  int n = i2d(get(cert), &out);
  Bytes der = n > 0 ? Bytes(out, out + n) : Bytes();
  OPENSSL_free(out);
  X509_free(cert);
  return der;
}

}  // namespace

Bytes CertSpkiDer(const std::string &pem_path) {
  return PartDer<X509_PUBKEY>(pem_path, X509_get_X509_PUBKEY, i2d_X509_PUBKEY);
}

Bytes CertSubjectDer(const std::string &pem_path) {
  return PartDer<X509_NAME>(pem_path, X509_get_subject_name, i2d_X509_NAME);
}

bool VerifiesWithCert(const Bytes &certDer, const Bytes &message, const Bytes &sig) {
  X509 *cert = DecodeCert(certDer);
  if (!cert) return false;
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1 &&
            EVP_DigestVerify(md, sig.data(), sig.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(md);
  X509_free(cert);
  return ok;
}

Bytes CertSanDirNameDer(const std::string &pem_path) {
  X509 *cert = DecodeCert(PemToDer("x509", pem_path));
  if (!cert) return {};
  Bytes out;
  auto *names = static_cast<GENERAL_NAMES *>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  // names is null when the certificate has no subjectAltName; the loop is then skipped and out
  // stays empty.
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME *gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type != GEN_DIRNAME) continue;
    unsigned char *buf = nullptr;
    int n = i2d_X509_NAME(gn->d.directoryName, &buf);
    out = n > 0 ? Bytes(buf, buf + n) : Bytes();
    OPENSSL_free(buf);
  }
  GENERAL_NAMES_free(names);
  X509_free(cert);
  return out;
}

Bytes NameDer(const std::string &text) {
  X509_NAME *name = X509_NAME_new();
  std::string rest = text;
  while (!rest.empty() && rest[0] == '/') {
    // For "/C=US/O=Fixture Org" the first pass finds eq 2 and next 5, adds C with value US, and
    // goes on with "/O=Fixture Org". A value therefore cannot contain a slash.
    size_t eq = rest.find('=');
    size_t next = rest.find('/', eq);
    std::string type = rest.substr(1, eq - 1);
    std::string value = rest.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
    X509_NAME_add_entry_by_txt(name, type.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(value.c_str()), -1, -1, 0);
    rest = next == std::string::npos ? "" : rest.substr(next);
  }
  unsigned char *buf = nullptr;
  int n = i2d_X509_NAME(name, &buf);
  Bytes out = n > 0 ? Bytes(buf, buf + n) : Bytes();
  OPENSSL_free(buf);
  X509_NAME_free(name);
  return out;
}

}  // namespace thkq::test
