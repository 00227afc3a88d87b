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
#include "toolkit/trust/chain.h"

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

struct Hierarchy {
  Bytes root, ca, leaf, rootCRL, caCRL, rootName, rootKey;
  EVP_PKEY *rootPublic = nullptr;
};

const Hierarchy &Fixed() {
  static const Hierarchy h = [] {
    Hierarchy out;
    EVP_PKEY *rk = EVP_EC_gen("P-256"), *ck = EVP_EC_gen("P-256"), *lk = EVP_EC_gen("P-256");
    X509 *root = Issue("Fuzz Root", 1, rk, nullptr, rk, true);
    X509 *ca = Issue("Fuzz CA", 2, ck, root, rk, true);
    X509 *leaf = Issue("Fuzz Leaf", 3, lk, ca, ck, false);
    out.root = libcryptomint::DerOf(root);
    out.ca = libcryptomint::DerOf(ca);
    out.leaf = libcryptomint::DerOf(leaf);
    out.rootCRL = CRLOf(root, rk);
    out.caCRL = CRLOf(ca, ck);
    out.rootName = libcryptomint::SubjectDer(root);
    out.rootKey = libcryptomint::SpkiDer(root);
    out.rootPublic = X509_get_pubkey(root);
    X509_free(root);
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(rk);
    EVP_PKEY_free(ck);
    EVP_PKEY_free(lk);
    return out;
  }();
  return h;
}

ITEM ItemOf(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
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

X509 *ReadX509(CertObject cert) {
  ITEM der{};
  if (GetCertDER(&der, cert, nullptr)) return nullptr;
  const unsigned char *p = der.data;
  return d2i_X509(nullptr, &p, der.len);
}

bool ValidAt(X509 *x) {
  time_t t = kTime;
  return X509_cmp_time(X509_get0_notBefore(x), &t) < 0 && X509_cmp_time(X509_get0_notAfter(x), &t) > 0;
}

// A tree of chain status 1: position 0 up to the root, each link checked by
// libcrypto.
void CheckGoodChain(CertChainTreeObject tree) {
  unsigned int count = 0;
  Check(GetCertChainTreeCount(&count, tree) == 0 && count > 0, "a good chain has certificates");
  std::vector<X509 *> chain;
  for (unsigned int i = 0; i < count; i++) {
    CertObject cert = nullptr;
    Check(GetCertChainTreeCert(&cert, tree, i) == 0, "chain position unreadable");
    X509 *x = ReadX509(cert);
    Check(x != nullptr, "a good chain holds a certificate libcrypto cannot read");
    chain.push_back(x);
  }
  for (size_t i = 0; i < chain.size(); i++) {
    X509 *x = chain[i];
    Check(ValidAt(x), "a good chain holds a certificate outside its validity");
    const bool top = i + 1 == chain.size();
    EVP_PKEY *key = top ? Fixed().rootPublic : X509_get0_pubkey(chain[i + 1]);
    Check(X509_verify(x, key) == 1, "a good chain holds a signature that does not verify");
    if (!top) {
      Check(X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(chain[i + 1])) == 0,
            "a good chain links by another name");
      // The fixed hierarchy's CAs say so in basicConstraints; nothing from
      // outside can stand above a certificate in a good chain.
      Check(libcryptomint::IsCA(chain[i + 1]), "a good chain has an issuer that is not a CA");
    } else {
      Check(X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(x)) == 0 ||
                chain.size() == 1,
            "a good chain ends below something other than the root");
    }
  }
  for (X509 *x : chain) X509_free(x);
}

void StatusOf(CertObject cert, CHAIN_INFO *ci, DbaseContext *ctx) {
  CertChainTreeObject tree = nullptr;
  Check(CreateCertChainTreeObject(&tree) == 0, "no tree");
  int rc = SelectCertChainByCert(tree, 0, cert, 0, kTime, ci, ctx, nullptr, nullptr);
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
  const Hierarchy &h = Fixed();
  DbaseContext ctx;
  InitDbaseContext(&ctx);
  Check(DefaultDbaseInit(&ctx.handle, nullptr) == 0, "no store");
  CHAIN_INFO ci;
  T_ChainInfoConstructor(&ci);
  Check(T_ChainInfoAddRoot(nullptr, &ci, h.rootName.data(), static_cast<unsigned int>(h.rootName.size()),
                           h.rootKey.data(), static_cast<unsigned int>(h.rootKey.size()), nullptr,
                           0) == 0,
        "root refused");
  std::vector<CertObject> certs;
  auto storeCert = [&](const Bytes &der, UINT4 flags, bool keep) {
    CertObject cert = nullptr;
    CreateCertObject(&cert);
    ITEM item = ItemOf(der);
    if (SetCertBER(cert, &item, nullptr) == 0) {
      fuzzcheck::ToolkitCode(InsertCertEtc(cert, flags, &ctx, nullptr));
      if (keep) {
        certs.push_back(cert);
        return true;
      }
    }
    DestroyCertObject(&cert);
    return false;
  };
  auto storeCRL = [&](const Bytes &der) {
    CRLObject crl = nullptr;
    CreateCRLObject(&crl);
    ITEM item = ItemOf(der);
    if (SetCRL_BER(crl, &item, nullptr) == 0) fuzzcheck::ToolkitCode(InsertCRLEtc(crl, 0, &ctx, nullptr));
    DestroyCRLObject(&crl);
  };
  storeCert(h.root, DBASE_FROM_STORE, false);
  storeCert(h.ca, 0, false);
  storeCRL(h.rootCRL);
  storeCRL(h.caCRL);
  for (const Bytes &element : Elements(data, size))
    if (!storeCert(element, 0, true)) storeCRL(element);
  storeCert(h.leaf, 0, true);
  for (CertObject cert : certs) StatusOf(cert, &ci, &ctx);
  for (CertObject &cert : certs) DestroyCertObject(&cert);
  T_ChainInfoDestroy(&ci);
  DefaultDbaseFinal(&ctx.handle);
  return 0;
}
