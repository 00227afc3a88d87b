// Chain building over certificates and CRLs from outside: the input is a
// run of DER elements, each stored (untrusted) as a certificate or else a
// CRL beside a fixed hierarchy (root, CA, leaf and their CRLs, made with
// libcrypto once); then the chain status of the leaf and of every input
// certificate is built against the fixed root. No crash, no leak, only
// toolkit codes; and a chain we call good (status 1) must really verify:
// libcrypto checks every link of the tree we built (issuer name, signature,
// CA, dates) up to the root's key.
// seeds: x509 crl
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "tests/trust/libcryptomint.h"
#include "toolkit/chains/chain.h"

namespace {

using libcryptomint::Bytes;
using fuzzcheck::Check;

constexpr UINT4 kTime = 1906502400;  // 2030-06-01
constexpr long kStart = 1577836800;  // 2020-01-01
constexpr long kEnd = 2524607999;    // 2049-12-31 23:59:59

X509 *Issue(const char *cn, long serial, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey,
            bool ca) {
  return libcryptomint::Issue(cn, serial, key, issuer, issuerKey, ca, kStart, kEnd);
}

Bytes CRLOf(X509 *issuer, EVP_PKEY *key) {
  X509_CRL *crl = libcryptomint::MakeCRL(issuer, key, kTime - 86400 * 30, kTime + 86400 * 30);
  Bytes out = libcryptomint::DerOf(crl);
  X509_CRL_free(crl);
  return out;
}

ITEM ItemOf(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
}

// What every input meets, made once per process: the hierarchy (root, CA,
// leaf and their CRLs) as DER and as libcrypto reads it, its certificates
// and CRLs decoded by the toolkit, and the chain info holding the root.
struct World {
  X509 *rootX = nullptr, *caX = nullptr, *leafX = nullptr;
  Bytes rootDer, caDer, leafDer;
  EVP_PKEY *rootPublic = nullptr;
  CertObject root = nullptr, ca = nullptr, leaf = nullptr;
  CRLObject rootCRL = nullptr, caCRL = nullptr;
  CHAIN_INFO ci;

  World() {
    EVP_PKEY *rk = EVP_EC_gen("P-256"), *ck = EVP_EC_gen("P-256"), *lk = EVP_EC_gen("P-256");
    rootX = Issue("Fuzz Root", 1, rk, nullptr, rk, true);
    caX = Issue("Fuzz CA", 2, ck, rootX, rk, true);
    leafX = Issue("Fuzz Leaf", 3, lk, caX, ck, false);
    rootDer = libcryptomint::DerOf(rootX);
    caDer = libcryptomint::DerOf(caX);
    leafDer = libcryptomint::DerOf(leafX);
    rootPublic = X509_get_pubkey(rootX);
    root = DecodedCert(rootDer);
    ca = DecodedCert(caDer);
    leaf = DecodedCert(leafDer);
    rootCRL = DecodedCRL(CRLOf(rootX, rk));
    caCRL = DecodedCRL(CRLOf(caX, ck));
    T_ChainInfoConstructor(&ci);
    const Bytes name = libcryptomint::SubjectDer(rootX), key = libcryptomint::SpkiDer(rootX);
    Check(T_ChainInfoAddRoot(nullptr, &ci, name.data(), static_cast<unsigned int>(name.size()),
                             key.data(), static_cast<unsigned int>(key.size()), nullptr, 0) == 0,
          "root refused");
    EVP_PKEY_free(rk);
    EVP_PKEY_free(ck);
    EVP_PKEY_free(lk);
  }

  // A fixed certificate or CRL decoded by the toolkit.
  template <typename Object>
  static Object Decoded(int (*create)(Object *), int (*set)(Object, const ITEM *, ERROR_CTX *),
                        const Bytes &der) {
    Object object = nullptr;
    create(&object);
    ITEM item = ItemOf(der);
    Check(set(object, &item, nullptr) == 0, "fixed object refused");
    return object;
  }
  static CertObject DecodedCert(const Bytes &der) {
    return Decoded(CreateCertObject, SetCertBER, der);
  }
  static CRLObject DecodedCRL(const Bytes &der) { return Decoded(CreateCRLObject, SetCRL_BER, der); }

  // libcrypto's reading of a fixed certificate, null for any other DER.
  X509 *FixedX509(const ITEM &der) const {
    const Bytes bytes(der.data, der.data + der.len);
    if (bytes == rootDer) return rootX;
    if (bytes == caDer) return caX;
    if (bytes == leafDer) return leafX;
    return nullptr;
  }
  // The fixed chain's own links (leaf under CA, CA under root, root under
  // its key), made by libcrypto's signing: no need to verify them again.
  bool FixedLink(const X509 *x, const X509 *above) const {
    return (x == leafX && above == caX) || (x == caX && above == rootX) ||
           (x == rootX && above == nullptr);
  }
};

World &TheWorld() {
  static World *world = new World;  // lives as long as the process
  return *world;
}

// The DER elements of the input, at most 24.
std::vector<Bytes> Elements(const uint8_t *data, size_t size) {
  std::vector<Bytes> out;
  const unsigned char *p = data, *end = data + size;
  while (p < end && out.size() < 24) {
    const unsigned char *start = p;
    long len = 0;
    int tag = 0, cls = 0;
    int ret = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    if (ret & 0x80 || len < 0 || len > end - p) break;
    p += len;
    out.emplace_back(start, p);
  }
  if (out.empty() && size) out.emplace_back(data, data + size);
  return out;
}

bool ValidAt(X509 *x) {
  time_t t = kTime;
  return X509_cmp_time(X509_get0_notBefore(x), &t) < 0 && X509_cmp_time(X509_get0_notAfter(x), &t) > 0;
}

// A tree of chain status 1: position 0 up to the root, each link checked by
// libcrypto.
void CheckGoodChain(CertChainTreeObject tree) {
  const World &w = TheWorld();
  unsigned int count = 0;
  Check(GetCertChainTreeCount(&count, tree) == 0 && count > 0, "a good chain has certificates");
  std::vector<X509 *> chain, owned;
  for (unsigned int i = 0; i < count; i++) {
    CertObject cert = nullptr;
    ITEM der{};
    Check(GetCertChainTreeCert(&cert, tree, i) == 0 && GetCertDER(&der, cert, nullptr) == 0,
          "chain position unreadable");
    X509 *x = w.FixedX509(der);
    if (!x) {
      const unsigned char *p = der.data;
      x = d2i_X509(nullptr, &p, der.len);
      Check(x != nullptr, "a good chain holds a certificate libcrypto cannot read");
      owned.push_back(x);
    }
    chain.push_back(x);
  }
  for (size_t i = 0; i < chain.size(); i++) {
    X509 *x = chain[i];
    Check(ValidAt(x), "a good chain holds a certificate outside its validity");
    const bool top = i + 1 == chain.size();
    X509 *above = top ? nullptr : chain[i + 1];
    if (!w.FixedLink(x, above)) {
      EVP_PKEY *key = top ? w.rootPublic : X509_get0_pubkey(above);
      Check(X509_verify(x, key) == 1, "a good chain holds a signature that does not verify");
    }
    if (!top) {
      Check(X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(above)) == 0,
            "a good chain links by another name");
      // The fixed hierarchy's CAs say so in basicConstraints; nothing from
      // outside can stand above a certificate in a good chain.
      Check(libcryptomint::IsCA(above), "a good chain has an issuer that is not a CA");
    } else {
      Check(X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(x)) == 0 ||
                chain.size() == 1,
            "a good chain ends below something other than the root");
    }
  }
  for (X509 *x : owned) X509_free(x);
}

void StatusOf(CertObject cert, DbaseContext *ctx) {
  CertChainTreeObject tree = nullptr;
  Check(CreateCertChainTreeObject(&tree) == 0, "no tree");
  int rc = SelectCertChainByCert(tree, 0, cert, 0, kTime, &TheWorld().ci, ctx, nullptr,
                                 nullptr);
  fuzzcheck::ToolkitCode(rc);
  if (!rc) {
    CertStatusCode status = 0;
    UINT4 time = 0;
    Check(GetCertChainTreeChainStatus(&status, &time, tree) == 0, "chain status unreadable");
    Check(status >= 1 && status <= 6, "status off the scale");
    if (status == CERT_STATUS_GOOD) CheckGoodChain(tree);
  }
  DestroyCertChainTreeObject(&tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  World &w = TheWorld();
  DbaseContext ctx;
  InitDbaseContext(&ctx);
  Check(DefaultDbaseInit(&ctx.handle, nullptr) == 0, "no store");
  fuzzcheck::ToolkitCode(InsertCertEtc(w.root, DBASE_FROM_STORE, &ctx, nullptr));
  fuzzcheck::ToolkitCode(InsertCertEtc(w.ca, 0, &ctx, nullptr));
  fuzzcheck::ToolkitCode(InsertCRLEtc(w.rootCRL, 0, &ctx, nullptr));
  fuzzcheck::ToolkitCode(InsertCRLEtc(w.caCRL, 0, &ctx, nullptr));
  std::vector<CertObject> certs;
  for (const Bytes &element : Elements(data, size)) {
    ITEM item = ItemOf(element);
    CertObject cert = nullptr;
    CreateCertObject(&cert);
    if (SetCertBER(cert, &item, nullptr) == 0) {
      fuzzcheck::ToolkitCode(InsertCertEtc(cert, 0, &ctx, nullptr));
      certs.push_back(cert);
      continue;
    }
    DestroyCertObject(&cert);
    CRLObject crl = nullptr;
    CreateCRLObject(&crl);
    if (SetCRL_BER(crl, &item, nullptr) == 0)
      fuzzcheck::ToolkitCode(InsertCRLEtc(crl, 0, &ctx, nullptr));
    DestroyCRLObject(&crl);
  }
  fuzzcheck::ToolkitCode(InsertCertEtc(w.leaf, 0, &ctx, nullptr));
  for (CertObject cert : certs) StatusOf(cert, &ctx);
  StatusOf(w.leaf, &ctx);
  for (CertObject &cert : certs) DestroyCertObject(&cert);
  DefaultDbaseFinal(&ctx.handle);
  return 0;
}
