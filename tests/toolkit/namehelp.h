// Helpers of the name, printable-name and attribute tests: names and
// certificates read through libcrypto (the independent oracle), and owning
// wrappers of toolkit objects.
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include "tests/support/testsupport.h"
#include "toolkit/names/name.h"
#include "toolkit/names/prtname.h"

namespace thkq::test {

// A certificate file (PEM or DER) through libcrypto; null when unreadable.
inline X509 *LoadCert(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  if (!cert) {
    std::rewind(f);
    cert = d2i_X509_fp(f, nullptr);
  }
  std::fclose(f);
  return cert;
}

inline Bytes NameDer(const X509_NAME *name) {
  unsigned char *der = nullptr;
  int len = i2d_X509_NAME(name, &der);
  Bytes out;
  if (len > 0) out.assign(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Subject (or issuer) DER of a certificate file, by libcrypto.
inline Bytes CertNameDer(const std::string &path, bool subject = true) {
  X509 *cert = LoadCert(path);
  if (!cert) return {};
  Bytes out = NameDer(subject ? X509_get_subject_name(cert) : X509_get_issuer_name(cert));
  X509_free(cert);
  return out;
}

inline ITEM Item(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
}

inline Bytes ToVec(const unsigned char *p, unsigned int n) { return Bytes(p, p + n); }

// A name object that dies with the scope.
class Name {
 public:
  Name() { EXPECT_EQ(CreateNameObject(&h_), 0); }
  explicit Name(const Bytes &der) : Name() { EXPECT_EQ(Set(der), 0); }
  ~Name() { DestroyNameObject(&h_); }
  Name(const Name &) = delete;
  Name &operator=(const Name &) = delete;
  int Set(const Bytes &der) {
    ITEM i = Item(der);
    return SetNameDER(h_, &i, nullptr);
  }
  NameObject get() const { return h_; }
  // DER as the name gives it (empty on failure).
  Bytes Der() const {
    unsigned char *d = nullptr;
    unsigned int n = 0;
    if (GetNameDER(&d, &n, h_, nullptr)) return {};
    return ToVec(d, n);
  }
  std::string Text() const {
    const char *t = nullptr;
    if (GetNamePrintableInfo(&t, h_, nullptr)) return "<error>";
    return t;
  }

 private:
  NameObject h_ = nullptr;
};

}  // namespace thkq::test
