// Certificates minted with the OpenSSL command line for the answer tests:
// renewals (same subject DER, later end) and forgeries of the configured
// administrator and CA certificates.
#pragma once

#include <string>

#include "tests/support/testsupport.h"

namespace thkq::test {

struct MintRequest {
  std::string subjectCert;  // the subject is copied from this certificate (PEM)
  std::string subjectKey;   // the new certificate's key (PEM)
  std::string issuerCert;   // empty: self-signed with subjectKey
  std::string issuerKey;
  int days = 9000;          // from now
  std::string serial = "0x7001";
  bool ca = false;          // basicConstraints cA and keyCertSign
  bool v1 = false;          // the first X.509 version: no extensions at all
  std::string extensions;   // openssl extension lines in place of the ones `ca` picks
};

// Writes <name>.cert.pem and <name>.cert.der into the folder; the DER.
inline Bytes MintCert(const TempDir &dir, const std::string &name, const MintRequest &r) {
  const std::string csr = dir.file(name + ".csr"), pem = dir.file(name + ".cert.pem"),
                    der = dir.file(name + ".cert.der"), ext = dir.file(name + ".ext");
  Openssl({"x509", "-x509toreq", "-in", r.subjectCert, "-signkey", r.subjectKey, "-out", csr});
  WriteFile(ext, !r.extensions.empty() ? r.extensions
                 : r.ca ? "basicConstraints=critical,CA:TRUE,pathlen:0\n"
                          "keyUsage=critical,keyCertSign,cRLSign,digitalSignature\n"
                        : "keyUsage=critical,digitalSignature,keyEncipherment\n");
  std::vector<std::string> args{"x509", "-req", "-in", csr, "-sha256", "-days",
                                std::to_string(r.days), "-set_serial", r.serial, "-out", pem};
  if (!r.v1) args.insert(args.end(), {"-extfile", ext});
  if (r.issuerCert.empty()) {
    args.insert(args.end(), {"-signkey", r.subjectKey});
  } else {
    args.insert(args.end(), {"-CA", r.issuerCert, "-CAkey", r.issuerKey});
  }
  Openssl(args);
  Openssl({"x509", "-in", pem, "-outform", "DER", "-out", der});
  return ReadBytes(der);
}

// A fresh RSA key in <name>.key.pem.
inline std::string MintKey(const TempDir &dir, const std::string &name) {
  std::string path = dir.file(name + ".key.pem");
  Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path});
  return path;
}

}  // namespace thkq::test
