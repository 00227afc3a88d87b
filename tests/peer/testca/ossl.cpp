/*
 * Loads a certificate or private key by trying PEM first, then rewinding and trying DER, and
 * returns an owning pointer that is null when both fail.
 */
#include "tests/peer/testca/ossl.h"

#include <openssl/pem.h>

namespace testca {

X509Ptr LoadCert(const std::string &path) {
  BioPtr in(BIO_new_file(path.c_str(), "rb"));
  if (!in) return nullptr;
  X509 *x = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
  // A file BIO returns 0 from BIO_reset on success, unlike other BIO types, which return 1.
  if (x == nullptr && BIO_reset(in.get()) == 0) x = d2i_X509_bio(in.get(), nullptr);
  return X509Ptr(x);
}

KeyPtr LoadKey(const std::string &path) {
  BioPtr in(BIO_new_file(path.c_str(), "rb"));
  if (!in) return nullptr;
  EVP_PKEY *k = PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr);
  if (k == nullptr && BIO_reset(in.get()) == 0) k = d2i_PrivateKey_bio(in.get(), nullptr);
  return KeyPtr(k);
}

}  // namespace testca
