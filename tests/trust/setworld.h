// The SET hierarchy of mintchains.sh in a world to build chains in: the SET
// root trusted by name and serial, the hierarchy and its CRLs stored.
#pragma once

#include "tests/trust/chainworld.h"
#include "toolkit/setchains/setchain.h"

namespace thkq::test {

inline const char *const kHierarchy[] = {"s-brand", "s-brand-crl", "s-geo",     "s-geo-crl",
                                  "s-cca",   "s-mca",       "s-pca",     "s-pca-crl",
                                  "s-card",  "s-card-expired", "s-mer-sig", "s-mer-enc",
                                  "s-pgwy-sig", "s-pgwy-enc", "s-pgwy-revoked",
                                  "s-mer-under-cca"};
inline const char *const kCRLs[] = {"s-root", "s-brand", "s-geo", "s-pca"};

// The SET root trusted by name and serial, the hierarchy and its CRLs stored.
// With longCRLs also the CRLs in force from 2020 to 2049, for calls that
// check at the current time.
struct SetWorld : ChainWorld {
  explicit SetWorld(bool longCRLs = false) : ChainWorld("s-root", Bytes{0x01}) {
    for (const char *n : kHierarchy) EXPECT_EQ(StoreCert(n), 0) << n;
    for (const char *n : kCRLs) {
      EXPECT_EQ(StoreCRL(std::string(n)), 0) << n;
      if (longCRLs) {
        EXPECT_EQ(StoreCRL(std::string(n) + "-long"), 0) << n;
      }
    }
  }
  // The private key of a certificate of the hierarchy, stored under its
  // SubjectPublicKeyInfo (PKCS #8 DER by the OpenSSL command line).
  void StoreKey(const std::string &name, const std::string &keyName = "") {
    TempDir dir;
    Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", ChainPath((keyName.empty() ? name : keyName) + ".key"),
             "-outform", "DER", "-out", dir.file("key.der")});
    const Bytes key = ReadBytes(dir.file("key.der")), spki = ChainKey(name);
    EXPECT_EQ(InsertPrivateKeyIM(spki.data(), static_cast<unsigned int>(spki.size()), key.data(),
                                 static_cast<unsigned int>(key.size()), store.ctx.handle),
              0);
  }
  int Build(Tree &tree, const std::string &name, UINT4 mode = 0) {
    Cert c(ChainCert(name));
    return SETNewSelectCertChainByCerts(tree.h, 0, c.h, 0, mode, nullptr, kChainTime, &ci,
                                        &store.ctx, nullptr, nullptr);
  }
  int Status(CertStatusCode *status, UINT4 *time, const std::string &name) {
    Cert c(ChainCert(name));
    return SETSelectChainStatusByCert(status, time, c.h, kChainTime, &ci, &store.ctx, nullptr,
                                      nullptr);
  }
};

}  // namespace thkq::test
