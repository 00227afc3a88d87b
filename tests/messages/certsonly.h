// What the certificates-only tests share: fixture certificates and CRLs,
// whether the store holds a certificate, messages `openssl crl2pkcs7` makes,
// a reception of one, and the warnings reported on the way.
#pragma once

#include <string>
#include <vector>

#include "tests/messages/recvworld.h"
#include "toolkit/messages/pkcscerts.h"
#include "toolkit/x509/crl.h"

namespace thkq::test {

inline Bytes Fixture(const std::string &name) { return CertDer(FixturePath(name + ".cert.pem")); }

// Whether the store holds the certificate, and with which flags.
inline bool Stored(Store &store, const Bytes &cert, UINT4 *flags = nullptr) {
  CertObject c = nullptr;
  EXPECT_EQ(CreateCertObject(&c), 0);
  const Bytes issuer = IssuerOf(cert);
  const Bytes serial = SerialOf(cert);
  // The store keys serials in their two's-complement form.
  Bytes twos = serial;
  if (!twos.empty() && (twos[0] & 0x80)) twos.insert(twos.begin(), 0);
  ITEM i = {const_cast<unsigned char *>(issuer.data()), static_cast<unsigned int>(issuer.size())};
  UINT4 f = 0;
  const int s = SelectCertEtcByIS(c, &f, &i, twos.data(), static_cast<unsigned int>(twos.size()),
                                  &store.ctx, nullptr);
  DestroyCertObject(&c);
  if (flags) *flags = f;
  return s == 0;
}

struct Crl {
  CRLObject h = nullptr;
  explicit Crl(const std::string &pem) {
    EXPECT_EQ(CreateCRLObject(&h), 0);
    const Bytes der = PemToDer("crl", pem);
    ITEM i = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
    EXPECT_EQ(SetCRL_BER(h, &i, nullptr), 0);
  }
  ~Crl() { DestroyCRLObject(&h); }
  Crl(const Crl &) = delete;
  Crl &operator=(const Crl &) = delete;
};

inline int ReadBack(const Bytes &message, YouSetObject you, Store &store, bool all = false,
                    ERROR_CTX *errorCtx = nullptr) {
  MemStream in(message);
  return all ? ReceiveAllPKCSCerts(&in.io, you, &store.ctx, errorCtx, nullptr)
             : ReceivePKCSCertsAndCRLs(&in.io, you, &store.ctx, errorCtx, nullptr);
}

// The warnings reported, each with its code.
struct Warnings {
  std::vector<std::string> seen;
  std::vector<int> codes;
  ERROR_CTX ctx{Report, this, 0};
  static int Report(const char *context, int warning, int code, void *user) {
    auto *w = static_cast<Warnings *>(user);
    if (warning) {
      w->seen.emplace_back(context ? context : "");
      w->codes.push_back(code);
    }
    return 0;
  }
  // The code of the first warning with this context; 0 when none.
  int CodeOf(const std::string &context) const {
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == context) return codes[i];
    return 0;
  }
};

inline Bytes Crl2Pkcs7(const std::vector<std::string> &certs, const std::string &crl = "") {
  TempDir dir;
  std::vector<std::string> args = {"crl2pkcs7", "-outform", "DER", "-out", dir.file("m.der")};
  if (crl.empty()) args.push_back("-nocrl");
  else args.insert(args.end(), {"-in", crl});
  for (const auto &c : certs) args.insert(args.end(), {"-certfile", Cert(c)});
  Openssl(args);
  return ReadBytes(dir.file("m.der"));
}

}  // namespace thkq::test
