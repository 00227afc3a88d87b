// The chain hierarchies of tests/trust/mintchains.sh (minted at build time),
// read through libcrypto, and a world to build chains in: an in-memory
// store, a chain info whose trusted root is the hierarchy's root (its
// certificate stored as the caller's trusted one), and the fixed time the
// hierarchies are made for.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "tests/trust/trusthelp.h"
#include "toolkit/chains/chain.h"

namespace thkq::test {

// 2030-06-01 00:00:00 UTC.
constexpr UINT4 kChainTime = 1906502400;

inline std::string ChainPath(const std::string &file) {
  return std::string(THKQ_CHAINS_DIR) + "/" + file;
}

// DER of <name>.pem (a certificate) or <name>.crl.pem.
inline Bytes ChainCert(const std::string &name) {
  Bytes out;
  X509 *x = LoadCert(ChainPath(name + ".pem"));
  if (!x) return out;
  unsigned char *der = nullptr;
  int len = i2d_X509(x, &der);
  if (len > 0) out.assign(der, der + len);
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

inline Bytes ChainCRL(const std::string &name) {
  Bytes out;
  FILE *f = std::fopen(ChainPath(name + ".crl.pem").c_str(), "rb");
  if (!f) return out;
  X509_CRL *crl = PEM_read_X509_CRL(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!crl) return out;
  unsigned char *der = nullptr;
  int len = i2d_X509_CRL(crl, &der);
  if (len > 0) out.assign(der, der + len);
  OPENSSL_free(der);
  X509_CRL_free(crl);
  return out;
}

// Subject name DER and SubjectPublicKeyInfo DER, by libcrypto.
inline Bytes ChainSubject(const std::string &name) {
  return CertNameDer(ChainPath(name + ".pem"));
}
inline Bytes ChainKey(const std::string &name) {
  Bytes out;
  X509 *x = LoadCert(ChainPath(name + ".pem"));
  if (!x) return out;
  unsigned char *der = nullptr;
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &der);
  if (len > 0) out.assign(der, der + len);
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

// A store and a chain info trusting a hierarchy's root (by its name, or by
// its name and the serial given).
class ChainWorld {
 public:
  explicit ChainWorld(const std::string &rootName = "root", const Bytes &serial = {}) {
    T_ChainInfoConstructor(&ci);
    const Bytes name = ChainSubject(rootName), key = ChainKey(rootName);
    EXPECT_EQ(T_ChainInfoAddRoot(&root, &ci, name.data(), static_cast<unsigned int>(name.size()),
                                 key.data(), static_cast<unsigned int>(key.size()),
                                 serial.empty() ? nullptr : serial.data(),
                                 static_cast<unsigned int>(serial.size())),
              0);
    EXPECT_EQ(StoreCert(rootName, DBASE_FROM_STORE), 0);
  }
  ~ChainWorld() { T_ChainInfoDestroy(&ci); }
  ChainWorld(const ChainWorld &) = delete;
  ChainWorld &operator=(const ChainWorld &) = delete;

  int StoreCert(const std::string &name, UINT4 flags = 0) {
    Cert c(ChainCert(name));
    return InsertCertEtc(c.h, flags, &store.ctx, nullptr);
  }
  int StoreCRL(const Bytes &der, UINT4 flags = 0) {
    Crl c(der);
    return InsertCRLEtc(c.h, flags, &store.ctx, nullptr);
  }
  int StoreCRL(const std::string &name, UINT4 flags = 0) { return StoreCRL(ChainCRL(name), flags); }
  // As a receiver would: only a CRL whose signer chain is good is stored.
  int ReceiveCRL(const Bytes &der) {
    Crl c(der);
    if (int rc = CheckCRLChainStatus(c.h, kChainTime, &ci, &store.ctx, nullptr, nullptr)) return rc;
    return InsertCRLEtc(c.h, 0, &store.ctx, nullptr);
  }

  // The chain status of a certificate at the fixed time, or the failure.
  int Status(CertStatusCode *status, UINT4 *time, const std::string &name, UINT4 when = kChainTime) {
    Cert c(ChainCert(name));
    return SelectChainStatusByCert(status, time, c.h, when, &ci, &store.ctx, nullptr, nullptr);
  }

  Store store;
  CHAIN_INFO ci{};
  ROOT_HANDLE root = nullptr;
};

}  // namespace thkq::test
