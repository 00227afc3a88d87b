// The end-to-end fixtures themselves: the test CA starts and stops, renewals
// keep subject and key and end later, configurations name the copied files,
// and both libraries load with their exports.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "tests/support/apilib.h"
#include "tests/support/testca.h"

namespace thkq::test {
namespace {

// Checks the helpers that the end-to-end tests rely on: the CA process, minted renewals, written
// configurations and the two loaded libraries. The tests don't depend on each other's order; each
// makes its own CA or files, while the libraries come by reference from accessor functions.
// LoadPem returns null if the file can't be opened or parsed, and otherwise a certificate the
// caller must free.
X509 *LoadPem(const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  return x;
}

TEST(E2EFixture, TestCaStartsOnAPortAndStopsAfterItsRequests) {
  ApiLibrary &lib = SoftwareLibrary();
  ASSERT_TRUE(lib.loaded());
  TestCa ca({"--max-requests", "1"});
  ASSERT_NE(ca.port(), 0) << ca.Log();
  EXPECT_EQ(ca.url(), "http://127.0.0.1:" + std::to_string(ca.port()) + "/cgi-bin/crs");
  // Wait gives -1 while the CA is still running. After its single request the same call gives the
  // exit status, 0.
  EXPECT_EQ(ca.Wait(0), -1);
  // A request too broken to answer: the CA refuses it and stops after its
  // one request.
  char csr[] = "csr", junk[] = "MAMCAQU=";
  // The list ends at the entry with a null name. The strings are local arrays because the entries
  // take non-const pointers.
  THKQ_NAME request[] = {{csr, junk}, {nullptr, nullptr}};
  THKQ_NAME *answer = nullptr;
  // The status is not checked here; the CA's exit and its log decide the test.
  lib.ExchangeMsg(ca.url().c_str(), nullptr, 0, request, &answer);
  lib.FreeName(&answer);
  EXPECT_EQ(ca.Wait(10), 0);
  std::string log = ca.Log();
  EXPECT_NE(log.find("unanswerable request"), std::string::npos) << log;
}

TEST(E2EFixture, RenewalKeepsSubjectAndKeyAndEndsLater) {
  TempDir dir;
  // Each pair is a certificate and its issuer: "admin" is renewed under "ca", and "ca" under
  // "root".
  for (const auto &[name, issuer] : {std::pair<std::string, std::string>{"admin", "ca"},
                                     {"ca", "root"}}) {
    SCOPED_TRACE(name);
    std::string path = MintRenewal(name, issuer, "1101", 12000, dir.file(name + "2.pem"));
    ASSERT_FALSE(path.empty());
    X509 *old = LoadPem(FixturePath(name + ".cert.pem"));
    X509 *renewed = LoadPem(path);
    ASSERT_NE(old, nullptr);
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(old), X509_get_subject_name(renewed)), 0);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(old), X509_get0_pubkey(renewed)), 1);
    // -1 means the first time is the earlier one, so the old certificate ends before the renewed
    // one.
    EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(old), X509_get0_notAfter(renewed)), -1);
    // Compares the number of extensions, not their contents.
    EXPECT_EQ(X509_get_ext_count(old), X509_get_ext_count(renewed));
    // Freed only now because the get0 calls above return pointers into these certificates.
    X509_free(old);
    X509_free(renewed);
    // The renewed CA certificate is issued by the root and needs nothing else; the admin's also
    // needs its issuing CA, hence the chain file.
    std::string chain = name == "ca" ? FixturePath("root.cert.pem") : FixturePath("chain.pem");
    auto verify = thkq::test::Run({"openssl", "verify", "-CAfile", chain, path});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  }
}

TEST(E2EFixture, ConfigurationNamesTheCopiedFiles) {
  SignerFiles files;
  EXPECT_EQ(ReadBytes(files.ra()), ReadBytes(FixturePath("ra.cert.der")));
  EXPECT_EQ(files.password(), ReadFile(FixturePath("ra.key.pass")));
  // The extra pairs override the standard lines: an empty value removes "keyfile", and an unknown
  // name such as "extra" is added.
  std::string path = files.WriteConfig("sw.conf", files.SoftwareLines(), {{"keyfile", ""},
                                                                          {"extra", "1"}});
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("certfile " + files.ra() + "\n"), std::string::npos);
  EXPECT_NE(text.find("password " + files.password() + "\n"), std::string::npos);
  EXPECT_EQ(text.find("keyfile"), std::string::npos);
  EXPECT_NE(text.find("extra 1\n"), std::string::npos);
}

TEST(E2EFixture, BothLibrariesLoadWithTheirExports) {
  for (ApiLibrary *lib : {&SoftwareLibrary(), &HsmLibrary()}) {
    SCOPED_TRACE(lib->path());
    ASSERT_TRUE(lib->loaded());
    EXPECT_NE(lib->ExchangeMsg, nullptr);
    EXPECT_NE(lib->FreeName, nullptr);
  }
  // Confirms that the two accessors hand out different builds, not one library twice.
  EXPECT_TRUE(SoftwareLibrary().software());
  EXPECT_FALSE(HsmLibrary().software());
}

}  // namespace
}  // namespace thkq::test
