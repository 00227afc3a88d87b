// Checks the minted fixtures against the OpenSSL command line, so that every
// later test can trust what they claim to be.
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace thkq::test {
namespace {

// Runs the openssl command over the fixture files and compares its answers with what later tests
// take the fixtures to be. F turns a short name into a path, Verify builds a chain check for the
// public or the private hierarchy, RunOpenssl covers commands that may fail, and Text joins both
// output streams for searching. Acceptance checks are paired with refusals, so a check that lets
// everything through would be noticed. The tests share no state and can run in any order. Expected
// strings follow openssl's own wording and column layout, spaces included.
std::string F(const std::string &name) { return FixturePath(name); }

// openssl verify over the public hierarchy, with extra options before the
// certificate.
CommandResult Verify(const std::string &cert, const std::vector<std::string> &extra = {},
                     const std::string &root = "root", const std::string &ca = "ca") {
  // Only the root is trusted here. The intermediate goes in as untrusted, so it helps to build the
  // chain but must itself verify up to the root.
  std::vector<std::string> argv{"openssl", "verify", "-CAfile", F(root + ".cert.pem"),
                                "-untrusted", F(ca + ".cert.pem")};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(F(cert + ".cert.pem"));
  return Run(argv);
}

// openssl with the arguments, when a non-zero exit is a possible answer.
CommandResult RunOpenssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  return Run(args);
}

std::string Text(const CommandResult &r) { return r.out + r.err; }

// Each certificate must chain to the root of its own hierarchy. The intermediates are checked as
// targets too, although they are also passed as untrusted helpers.
TEST(Fixtures, ChainAcceptsValidCertificates) {
  struct Case {
    std::string cert, root, ca;
  };
  for (const Case &c : std::vector<Case>{{"ee-valid", "root", "ca"},
                                         {"ra", "root", "ca"},
                                         {"admin", "root", "ca"},
                                         {"ca", "root", "ca"},
                                         {"pra", "proot", "pca"},
                                         {"pca", "proot", "pca"}}) {
    SCOPED_TRACE(c.cert);
    CommandResult r = Verify(c.cert, {}, c.root, c.ca);
    EXPECT_EQ(r.status, 0) << Text(r);
    // The ": OK" text is required besides the zero exit status, so a run that checked nothing does
    // not count as a pass.
    EXPECT_NE(r.out.find(": OK"), std::string::npos) << Text(r);
  }
}

// -crl_check_all wants a CRL for each certificate in the chain below the root, hence two files:
// the root's for the intermediate and the intermediate's for the leaf.
TEST(Fixtures, ChainWithCrlsAcceptsUnrevokedCertificates) {
  const std::vector<std::string> crls{"-crl_check_all", "-CRLfile", F("root.crl.pem"),
                                      "-CRLfile", F("current.crl.pem")};
  for (const std::string cert : {"ee-valid", "ra", "admin"}) {
    SCOPED_TRACE(cert);
    CommandResult r = Verify(cert, crls);
    EXPECT_EQ(r.status, 0) << Text(r);
  }
  // -crl_check looks at the leaf alone, so one CRL from the private intermediate is enough here.
  CommandResult r = Verify("pra", {"-crl_check", "-CRLfile", F("private.crl.pem")}, "proot", "pca");
  EXPECT_EQ(r.status, 0) << Text(r);
}

// Each row breaks one thing and names the message openssl must give for it. The intermediate stays
// "ca" throughout, so the last two rows fail because an issuer is out of reach: "pra" lacks its
// intermediate and "ra" lacks its root.
TEST(Fixtures, ChainRefusesBadCertificates) {
  struct Case {
    const char *what;
    std::string cert;
    std::vector<std::string> extra;
    std::string root;
    const char *error;
  };
  const std::vector<Case> cases{
      {"revoked", "ee-revoked", {"-crl_check", "-CRLfile", F("current.crl.pem")}, "root",
       "certificate revoked"},
      {"revoked, crl with many entries", "ee-revoked",
       {"-crl_check", "-CRLfile", F("multi.crl.pem")}, "root", "certificate revoked"},
      {"expired", "ee-expired", {}, "root", "certificate has expired"},
      {"not yet valid", "ee-notyet", {}, "root", "certificate is not yet valid"},
      {"stale crl", "ee-valid", {"-crl_check", "-CRLfile", F("stale.crl.pem")}, "root",
       "CRL has expired"},
      {"crl check without a crl", "ee-valid", {"-crl_check"}, "root",
       "unable to get certificate CRL"},
      {"other hierarchy", "pra", {}, "root", "unable to get local issuer certificate"},
      {"public ra under private root", "ra", {}, "proot",
       "unable to get local issuer certificate"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CommandResult r = Verify(c.cert, c.extra, c.root);
    EXPECT_NE(r.status, 0) << Text(r);
    // Matching the message matters, since a missing file or a mistyped option would also end with
    // a non-zero status.
    EXPECT_NE(Text(r).find(c.error), std::string::npos) << Text(r);
  }
}

// Compares the files byte for byte, so a test may load either form and work on the same object,
// and a fixture regenerated in one form only is caught.
TEST(Fixtures, DerFormsMatchPem) {
  for (const std::string name : {"root", "ca", "admin", "ra", "ee-valid", "ee-expired",
                                 "ee-notyet", "ee-revoked", "proot", "pca", "pra"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PemToDer("x509", F(name + ".cert.pem")), ReadBytes(F(name + ".cert.der")));
    EXPECT_EQ(PemToDer("pkey", F(name + ".key.pem")), ReadBytes(F(name + ".key.der")));
  }
  for (const std::string name : {"root", "current", "stale", "multi", "private"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PemToDer("crl", F(name + ".crl.pem")), ReadBytes(F(name + ".crl.der")));
  }
  for (const std::string name : {"req-rsa", "req-p256", "req-p384", "req-attrs"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PemToDer("req", F(name + ".pem")), ReadBytes(F(name + ".der")));
  }
  for (const std::string name : {"rsa2048", "dsa1024", "ec-p256", "ec-p384"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PemToDer("pkey", F(name + ".key.pem")), ReadBytes(F(name + ".key.der")));
    // The public half is derived from the private key, which proves that the .pub.der file belongs
    // to that key.
    EXPECT_EQ(ToBytes(Openssl({"pkey", "-in", F(name + ".key.pem"), "-pubout", "-outform", "DER"})),
              ReadBytes(F(name + ".pub.der")));
  }
  // The loop above tied rsa2048.pub.der to its private key, so this ties spki.der to the same key.
  EXPECT_EQ(ReadBytes(F("spki.der")), ReadBytes(F("rsa2048.pub.der")));
}

// Other tests rely on these serials and dates. The whole output is compared, so an extra or
// missing line fails as well.
TEST(Fixtures, FixedDatesAndSerials) {
  struct Case {
    std::string cert, serial, not_before, not_after;
  };
  // openssl prints serials in hex, so "1001" is 0x1001, or 4097. Days below ten are padded with a
  // second space.
  const std::vector<Case> cases{
      {"root", "01", "Jan  1 00:00:00 2020 GMT", "Dec 31 23:59:59 2049 GMT"},
      {"admin", "1001", "Jan  1 00:00:00 2020 GMT", "Dec 31 23:59:59 2049 GMT"},
      {"ra", "1002", "Jan  1 00:00:00 2020 GMT", "Dec 31 23:59:59 2049 GMT"},
      {"ee-valid", "1003", "Jan  1 00:00:00 2020 GMT", "Dec 31 23:59:59 2049 GMT"},
      {"ee-expired", "1004", "Jan  1 00:00:00 2001 GMT", "Jan  1 00:00:00 2002 GMT"},
      {"ee-notyet", "1005", "Jan  1 00:00:00 2045 GMT", "Dec  1 00:00:00 2049 GMT"},
      {"ee-revoked", "1006", "Jan  1 00:00:00 2020 GMT", "Dec 31 23:59:59 2049 GMT"},
      {"pra", "2001", "Jan  1 00:00:00 2020 GMT", "Dec 31 23:59:59 2049 GMT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cert);
    EXPECT_EQ(Openssl({"x509", "-in", F(c.cert + ".cert.pem"), "-noout", "-serial", "-startdate",
                       "-enddate"}),
              "serial=" + c.serial + "\nnotBefore=" + c.not_before + "\nnotAfter=" + c.not_after +
                  "\n");
  }
  // This window closed in 2002, which is what makes the stale CRL case above fail with "CRL has
  // expired".
  EXPECT_EQ(Openssl({"crl", "-in", F("stale.crl.pem"), "-noout", "-lastupdate", "-nextupdate"}),
            "lastUpdate=Jan  1 00:00:00 2001 GMT\nnextUpdate=Jan  1 00:00:00 2002 GMT\n");
}

// One CRL holds many entry extensions, so a parser can be run over the different reason codes,
// hold instructions and invalidity dates in one go.
TEST(Fixtures, MultiEntryCrlCarriesReasons) {
  std::string text = Openssl({"crl", "-in", F("multi.crl.pem"), "-noout", "-text"});
  // Serials are in hex here too: 2A is 42, and 1006 is the serial of ee-revoked, which is why that
  // certificate is refused against this CRL as well.
  for (const char *want : {"Serial Number: 2A", "Unspecified", "Superseded",
                           "Cessation Of Operation", "Affiliation Changed", "CA Compromise",
                           "Certificate Hold", "Hold Instruction Reject", "Key Compromise",
                           "Invalidity Date", "Serial Number: 1006"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  // The CRL is signed by the intermediate CA.
  CommandResult r = RunOpenssl({"crl", "-in", F("multi.crl.pem"), "-noout", "-CAfile",
                         F("ca.cert.pem")});
  EXPECT_EQ(r.status, 0) << r.err;
  // openssl writes the verdict on standard error, apart from the CRL itself.
  EXPECT_NE(r.err.find("verify OK"), std::string::npos) << r.err;
}

// Checks each request against the public key it carries, then shows that the same command notices
// damage.
TEST(Fixtures, RequestsVerify) {
  for (const std::string name : {"req-rsa", "req-p256", "req-p384", "req-attrs"}) {
    SCOPED_TRACE(name);
    CommandResult r = RunOpenssl({"req", "-verify", "-noout", "-inform", "DER", "-in",
                           F(name + ".der")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Text(r).find("verify OK"), std::string::npos) << Text(r);

    // A flipped bit in the signature (the last byte of the DER) must be seen.
    TempDir tmp;
    Bytes der = ReadBytes(F(name + ".der"));
    // The signature is the last element of a request, so this leaves all lengths valid and the
    // request still parses.
    der.back() ^= 0x01;
    WriteBytes(tmp.file("bad.der"), der);
    CommandResult bad =
        RunOpenssl({"req", "-verify", "-noout", "-inform", "DER", "-in", tmp.file("bad.der")});
    // The verdict text decides here; the exit status is not looked at.
    EXPECT_EQ(Text(bad).find("verify OK"), std::string::npos) << Text(bad);
  }
  // The gap before the colon is openssl's column padding, so it must stay as it is.
  std::string attrs = Openssl({"req", "-in", F("req-attrs.pem"), "-noout", "-text"});
  EXPECT_NE(attrs.find("challengePassword        :fixture-challenge"), std::string::npos);
  EXPECT_NE(attrs.find("Requested Extensions"), std::string::npos);
  EXPECT_NE(attrs.find("DNS:attrs.fixture.test"), std::string::npos);
  // The RSA request carries the bare public key fixture.
  EXPECT_EQ(ToBytes(Openssl({"req", "-in", F("req-rsa.pem"), "-noout", "-pubkey"})),
            ReadBytes(F("rsa2048.pub.pem")));
}

TEST(Fixtures, SpkacVerifies) {
  CommandResult r = RunOpenssl({"spkac", "-in", F("spkac.txt"), "-verify", "-noout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Signature OK"), std::string::npos) << r.err;

  // The DER file is the same structure as the text line.
  std::string line = ReadFile(F("spkac.txt"));
  // The check is fatal because the substr below cuts off exactly these six characters.
  ASSERT_EQ(line.rfind("SPKAC=", 0), 0u);
  std::string b64 = line.substr(6);
  while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
  // -A makes openssl read the Base64 as one long line, however long it is.
  EXPECT_EQ(ToBytes(Openssl({"base64", "-d", "-A"}, b64)), ReadBytes(F("spkac.der")));

  // Another challenge breaks the signature.
  std::string text = Openssl({"spkac", "-in", F("spkac.txt")});
  EXPECT_NE(text.find("Challenge String: fixture-spkac"), std::string::npos) << text;
  TempDir tmp;
  Bytes der = ReadBytes(F("spkac.der"));
  // Changes the end of the signature and leaves the key and the challenge as they were, so the two
  // no longer match.
  der.back() ^= 0x01;
  std::string bad = Openssl({"base64", "-A"}, std::string(der.begin(), der.end()));
  // openssl spkac reads the SPKAC= text form, so the damaged DER has to go back into Base64 first.
  WriteFile(tmp.file("bad.txt"), "SPKAC=" + bad + "\n");
  CommandResult refused = RunOpenssl({"spkac", "-in", tmp.file("bad.txt"), "-verify", "-noout"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("Signature Failure"), std::string::npos) << refused.err;
}

// Opens each PKCS#8 file with the password stored beside it and looks at the encryption scheme, as
// a reader has to support exactly these algorithms.
TEST(Fixtures, EncryptedKeyFilesOpenWithTheirPassword) {
  for (const std::string name : {"ra", "pra"}) {
    SCOPED_TRACE(name);
    const std::string p8 = F(name + ".key.p8.der");
    std::string opened = Openssl({"pkey", "-inform", "DER", "-in", p8, "-passin",
                                  "file:" + F(name + ".key.pass"), "-pubout"});
    // The same public key on both sides proves that the decrypted key is the one the certificate
    // was issued for.
    EXPECT_EQ(opened, Openssl({"x509", "-in", F(name + ".cert.pem"), "-noout", "-pubkey"}));

    CommandResult wrong = RunOpenssl({"pkey", "-inform", "DER", "-in", p8, "-passin",
                               "pass:not-the-password", "-noout"});
    EXPECT_NE(wrong.status, 0);

    std::string layout = Openssl({"asn1parse", "-inform", "DER", "-in", p8});
    // asn1parse prints integers in hex: 0400 is 1024, the PBKDF2 iteration count.
    for (const char *want : {":PBES2", ":PBKDF2", ":hmacWithSHA256", "INTEGER           :0400",
                             ":des-ede3-cbc"}) {
      EXPECT_NE(layout.find(want), std::string::npos) << want << "\n" << layout;
    }
    std::string pass = ReadFile(F(name + ".key.pass"));
    // With no line end in the file, a reader that takes it whole gets exactly the password.
    EXPECT_EQ(pass.find('\n'), std::string::npos);
    EXPECT_FALSE(pass.empty());
  }
}

TEST(Fixtures, KeySizesAndCurves) {
  struct Case {
    std::string key, want;
  };
  // The RSA strings leave the parenthesis open because openssl may print the number of primes
  // after the size; for DSA the size closes it.
  for (const Case &c : std::vector<Case>{{"rsa2048", "Private-Key: (2048 bit"},
                                         {"ra", "Private-Key: (2048 bit"},
                                         {"dsa1024", "Private-Key: (1024 bit)"},
                                         {"ec-p256", "NIST CURVE: P-256"},
                                         {"ec-p384", "NIST CURVE: P-384"}}) {
    SCOPED_TRACE(c.key);
    std::string text = Openssl({"pkey", "-in", F(c.key + ".key.pem"), "-noout", "-text"});
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
  }
  // DSA parameters are SEQUENCE { p, q, g }: a 160-bit q takes 21 bytes with
  // its sign byte.
  std::string params =
      Openssl({"asn1parse", "-inform", "DER", "-in", F("dsa1024.params.der")});
  EXPECT_NE(params.find("l=  21 prim: INTEGER"), std::string::npos) << params;
}

}  // namespace
}  // namespace thkq::test
