// A self-signing CA in a temporary folder, driven by `openssl ca`: the
// certificates and CRLs of the tests of things CAs issue.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"

namespace thkq::test {

// Builds a throwaway certificate authority in one temporary folder and hands out DER certificates
// and CRLs made by the openssl command line. The constructor writes the database, counters and
// configuration, then makes a key, a request and a self-signed certificate, in that order, because
// each command reads what earlier steps wrote. Issue and Crl reuse that key and those files, so
// they share state: Crl replaces the index that Issue adds to.
class MiniCa {
 public:
  MiniCa() {
    WriteFile(dir_.file("index.txt"), "");
    WriteFile(dir_.file("serial"), "01\n");
    WriteFile(dir_.file("crlnumber"), "01\n");
    // Issue signs the same subject again and again, which openssl ca would refuse without
    // unique_subject = no. The policy asks for a common name only.
    WriteFile(dir_.file("ca.cnf"), "[ca]\ndefault_ca = t\n[t]\ndatabase = " + dir_.file("index.txt") +
                                       "\nnew_certs_dir = " + dir_.path().string() +
                                       "\nserial = " + dir_.file("serial") +
                                       "\ncrlnumber = " + dir_.file("crlnumber") +
                                       "\ndefault_md = sha256\npolicy = p\nunique_subject = no\n"
                                       "[p]\ncommonName = supplied\n[req]\nprompt = no\n"
                                       "distinguished_name = dn\n[dn]\nCN = x\n");
    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
             Key()});
    Openssl({"req", "-config", Cnf(), "-new", "-key", Key(), "-subj", "/CN=World CA", "-out",
             dir_.file("ca.csr")});
    Openssl({"ca", "-config", Cnf(), "-batch", "-notext", "-selfsign", "-keyfile", Key(),
             "-startdate", "20200101000000Z", "-enddate", "20400101000000Z", "-in",
             dir_.file("ca.csr"), "-out", dir_.file("ca.pem")});
  }
  std::string Cnf() const { return dir_.file("ca.cnf"); }
  std::string Key() const { return dir_.file("ca.key"); }
  const TempDir &dir() const { return dir_; }

  // A certificate of the CA's key with the given dates (openssl ca forms).
  Bytes Issue(const std::string &start, const std::string &end) {
    const std::string out = dir_.file("issued.pem");
    // Same request and same key as the CA certificate, so subject and public key match it; only
    // the serial and the dates differ.
    Openssl({"ca", "-config", Cnf(), "-batch", "-notext", "-selfsign", "-keyfile", Key(),
             "-startdate", start, "-enddate", end, "-in", dir_.file("ca.csr"), "-out", out});
    return PemToDer("x509", out);
  }

  // A CRL over index lines "R <expiry> <revocation> <serial hex>".
  Bytes Crl(const std::vector<std::pair<std::string, std::string>> &revoked,
            const std::string &number, const std::string &thisUpdate,
            const std::string &nextUpdate) {
    // Tab-separated fields: status, expiry, revocation date, serial, file name, subject.
    std::string index;
    for (const auto &[serial, when] : revoked)
      index += "R\t491231235959Z\t" + when + "\t" + serial + "\tunknown\t/CN=Gone\n";
    // The whole index is overwritten, so certificates issued before drop out and the CRL lists
    // exactly the entries passed in. An empty list gives a CRL without entries.
    WriteFile(dir_.file("index.txt"), index);
    WriteFile(dir_.file("crlnumber"), number + "\n");
    const std::string out = dir_.file("crl.pem");
    Openssl({"ca", "-config", Cnf(), "-batch", "-gencrl", "-cert", dir_.file("ca.pem"),
             "-keyfile", Key(), "-crl_lastupdate", thisUpdate, "-crl_nextupdate", nextUpdate,
             "-out", out});
    return PemToDer("crl", out);
  }

 private:
  TempDir dir_;
};

}  // namespace thkq::test
