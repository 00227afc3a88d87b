// libcrypto's reading of a CRS request the library built (never our own
// decoder): the signature checked with the RA certificate, the CRS
// attributes, and the body from the envelope opened with the
// administrator's key; and a flat walk over DER elements for the bodies.
#pragma once

#include <openssl/asn1.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/api/oracle.h"
#include "tests/interop/crsclient.h"
#include "tests/peer/testca/ossl.h"
#include "tests/support/testsupport.h"

namespace thkq::test {

// Message types and pkiStatus values of the CRS attributes.
enum CrsMessageType { kCertRep = 3, kPKCSReq = 19, kGetCert = 21, kGetCRL = 22, kRevReq = 25,
                      kRevResp = 26, kPassThru = 100 };
enum CrsStatus { kSuccess = 0, kPending = 1, kFailure = 2 };

// The fixture certificates and keys, loaded once.
inline X509 *FixtureCert(const std::string &name) {
  static std::map<std::string, testca::X509Ptr> *certs = new std::map<std::string, testca::X509Ptr>;
  auto &slot = (*certs)[name];
  if (!slot) {
    std::unique_ptr<BIO, testca::Freer<BIO_free>> in(BIO_new_file(FixturePath(name + ".cert.pem").c_str(), "r"));
    slot.reset(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
  }
  return slot.get();
}
inline EVP_PKEY *FixtureKey(const std::string &name) {
  static std::map<std::string, testca::KeyPtr> *keys = new std::map<std::string, testca::KeyPtr>;
  auto &slot = (*keys)[name];
  if (!slot) {
    std::unique_ptr<BIO, testca::Freer<BIO_free>> in(BIO_new_file(FixturePath(name + ".key.pem").c_str(), "r"));
    slot.reset(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  }
  return slot.get();
}

// A request's "csr" (Base64) as the CA reads it; r.error says what failed.
inline void ReadCrsRequest(const std::string &csr, crs::Reply &r) {
  auto der = OpensslUnBase64(csr);
  if (!der) {
    r.error = "csr is not Base64";
    return;
  }
  crs::ReadReply(*der, FixtureCert("admin"), FixtureKey("admin"), r, FixtureCert("ra"));
}

// An answer's "encryptedText" (Base64) as the RA reads it.
inline void ReadCrsAnswer(const std::string &text, crs::Reply &r) {
  auto der = OpensslUnBase64(text);
  if (!der) {
    r.error = "answer is not Base64";
    return;
  }
  crs::ReadReply(*der, FixtureCert("ra"), FixtureKey("ra"), r);
}

struct Element {
  int tag = -1, cls = 0;
  bool constructed = false;
  Bytes whole, contents;
};

// The elements that follow one another in the bytes (libcrypto's header
// parser); nullopt when they do not fill the bytes exactly.
inline std::optional<std::vector<Element>> Elements(const Bytes &der) {
  std::vector<Element> out;
  const unsigned char *p = der.data(), *end = der.data() + der.size();
  while (p < end) {
    const unsigned char *start = p;
    long len = 0;
    int tag = 0, cls = 0;
    int rc = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    if ((rc & 0x80) || rc == 0x21) return std::nullopt;  // error, or indefinite
    Element e;
    e.tag = tag;
    e.cls = cls;
    e.constructed = rc & V_ASN1_CONSTRUCTED;
    e.contents.assign(p, p + len);
    p += len;
    e.whole.assign(start, p);
    out.push_back(std::move(e));
  }
  return out;
}

// The children of the one element the bytes hold (nullopt otherwise).
inline std::optional<std::vector<Element>> Children(const Bytes &der) {
  auto top = Elements(der);
  if (!top || top->size() != 1) return std::nullopt;
  return Elements((*top)[0].contents);
}

inline Bytes Sha1(const Bytes &data) { return crs::DigestOf(EVP_sha1(), data.data(), data.size()); }

}  // namespace thkq::test
