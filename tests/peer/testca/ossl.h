// Owning pointers for the OpenSSL objects the test CA holds.
#pragma once

#include "tests/peer/testca/der.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace testca {

template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T *p) const { Free(p); }
};

using X509Ptr = std::unique_ptr<X509, Freer<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Freer<PKCS7_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Freer<X509_REQ_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Freer<X509_NAME_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Freer<X509_CRL_free>>;

// DER of an OpenSSL object; empty when it cannot be encoded.
template <typename T, int (*I2d)(const T *, unsigned char **)>
Bytes ToDer(const T *obj) {
  unsigned char *der = nullptr;
  int n = I2d(obj, &der);
  Bytes out;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

// PEM or DER files; null when unreadable.
X509Ptr LoadCert(const std::string &path);
KeyPtr LoadKey(const std::string &path);

}  // namespace testca
