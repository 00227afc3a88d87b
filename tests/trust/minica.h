// CRLs and certificates minted in a test's temporary folder by the OpenSSL
// command line under the fixture CA (`openssl ca -gencrl`, `openssl x509
// -req`), with the distribution-point extensions the store keys CRLs by.
#pragma once

#include <string>

#include "tests/support/testsupport.h"

namespace thkq::test {

// Mints DER CRLs and certificates signed by the fixture CA by running the openssl command line.
// The constructor writes a CA database, a CRL counter and a config into a temporary folder; Crl
// and Cert then pick a section of that config by name to choose the extensions. A later call
// writes over the files of an earlier one, but results are returned as bytes, so they stay usable.
class MiniCA {
 public:
  MiniCA() {
    // The empty database lists no revoked certificates, so the CRLs have no entries; openssl ca
    // still needs the file to exist.
    WriteFile(dir_.file("index.txt"), "");
    // A hexadecimal counter that openssl ca raises with each CRL: the first gets number 1, the
    // next 2.
    WriteFile(dir_.file("crlnumber"), "01\n");
    WriteFile(dir_.file("ca.cnf"), Config());
    Openssl({"req", "-new", "-key", FixturePath("ee-valid.key.pem"), "-subj", "/CN=Holder",
             "-out", dir_.file("req.csr")});
  }

  // A CRL of the fixture CA with the CRL extensions of a section below.
  Bytes Crl(const std::string &exts, const std::string &thisUpdate,
            const std::string &nextUpdate = "20491231235959Z") {
    const std::string out = dir_.file("crl.der");
    // The config names no CA certificate, key or default CRL lifetime, so these must come from the
    // arguments.
    Openssl({"ca", "-config", dir_.file("ca.cnf"), "-batch", "-gencrl", "-cert",
             FixturePath("ca.cert.pem"), "-keyfile", FixturePath("ca.key.pem"), "-crlexts", exts,
             "-crl_lastupdate", thisUpdate, "-crl_nextupdate", nextUpdate, "-out",
             dir_.file("crl.pem")});
    // openssl ca writes the CRL as PEM, so a second command turns it into DER.
    Openssl({"crl", "-in", dir_.file("crl.pem"), "-outform", "DER", "-out", out});
    return ReadBytes(out);
  }

  // A certificate of the fixture CA with the extensions of a section below.
  Bytes Cert(const std::string &exts, const std::string &serial,
             const std::string &subject = "/CN=Holder") {
    Openssl({"req", "-new", "-key", FixturePath("ee-valid.key.pem"), "-subj", subject, "-out",
             dir_.file("subject.csr")});
    const std::string out = dir_.file("cert.der");
    // The extensions come from the config, not from the request. The serial is given outright, so
    // no serial file is needed; "10" is ten and "0x10" sixteen.
    Openssl({"x509", "-req", "-in", dir_.file("subject.csr"), "-CA", FixturePath("ca.cert.pem"),
             "-CAkey", FixturePath("ca.key.pem"), "-set_serial", serial, "-extfile",
             dir_.file("ca.cnf"), "-extensions", exts, "-days", "30", "-outform", "DER", "-out",
             out});
    return ReadBytes(out);
  }

 private:
  // Sections are chained by name: idp_uri points to idp_uri_dp, which gives the URI a.crl, the
  // same name cdp_uri puts in a certificate. cdp_dir_uri has two distribution points, while
  // cdp_mail_dir has one point with two names. Renaming a section means changing the references to
  // it as well.
  std::string Config() const {
    return "[ ca ]\ndefault_ca = mini\n[ mini ]\ndatabase = " + dir_.file("index.txt") +
           "\ncrlnumber = " + dir_.file("crlnumber") +
           "\ndefault_md = sha256\n"
           "[ plain ]\nauthorityKeyIdentifier = keyid:always\n"
           "[ idp_uri ]\nissuingDistributionPoint = critical, @idp_uri_dp\n"
           "[ idp_uri_dp ]\nfullname = URI:http://crl.fixture.test/a.crl\n"
           "[ idp_uri_b ]\nissuingDistributionPoint = critical, @idp_uri_b_dp\n"
           "[ idp_uri_b_dp ]\nfullname = URI:http://crl.fixture.test/b.crl\n"
           "[ idp_dir ]\nissuingDistributionPoint = critical, @idp_dir_dp\n"
           "[ idp_dir_dp ]\nfullname = dirName:dp_dn\n"
           "[ idp_rel ]\nissuingDistributionPoint = critical, @idp_rel_dp\n"
           "[ idp_rel_dp ]\nrelativename = rel_dn\n"
           "[ idp_two ]\nissuingDistributionPoint = critical, @idp_two_dp\n"
           "[ idp_two_dp ]\nfullname = URI:http://crl.fixture.test/a.crl, "
           "URI:ldap://crl.fixture.test/a\n"
           "[ idp_users ]\nissuingDistributionPoint = critical, @idp_users_dp\n"
           "[ idp_users_dp ]\nonlyuser = TRUE\n"
           "[ dp_dn ]\nO = Fixture Org\nCN = Partition 1\n"
           "[ rel_dn ]\nCN = Partition 2\n"
           "[ none ]\nsubjectKeyIdentifier = hash\n"
           // SET certificate type: card (bit 0).
           "[ set_card ]\n2.23.42.7.1 = DER:03:02:07:80\n"
           "[ cdp_uri ]\ncrlDistributionPoints = cdp_uri_dp\n"
           "[ cdp_uri_dp ]\nfullname = URI:http://crl.fixture.test/a.crl\n"
           "[ cdp_dir_uri ]\ncrlDistributionPoints = cdp_dir_dp, cdp_uri_dp\n"
           "[ cdp_dir_dp ]\nfullname = dirName:dp_dn\n"
           "[ cdp_mail_dir ]\ncrlDistributionPoints = cdp_mail_dir_dp\n"
           "[ cdp_mail_dir_dp ]\nfullname = email:crl@fixture.test, dirName:dp_dn\n"
           "[ cdp_rel ]\ncrlDistributionPoints = cdp_rel_dp\n"
           "[ cdp_rel_dp ]\nrelativename = rel_dn\n"
           "[ cdp_other ]\ncrlDistributionPoints = cdp_other_dp\n"
           "[ cdp_other_dp ]\nfullname = URI:http://crl.fixture.test/other.crl\n";
  }
  TempDir dir_;
};

}  // namespace thkq::test
