// End-to-end fixtures around the test CA (tests/peer/testca): the CA as a
// child process on an ephemeral port of 127.0.0.1, a private copy of the
// fixture hierarchy for signer configurations (answers may rewrite the CA
// and administrator certificate files), renewals minted with the OpenSSL
// command line, and the configuration files of both library builds.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"

namespace thkq::test {

// The test CA with the fixture CA, administrator and RA; extra arguments are
// appended (--answer, --max-requests, --renewed-admin-cert...). It serves for
// at most 30 seconds unless the arguments say otherwise; the object stops it.
class TestCa {
 public:
  explicit TestCa(const std::vector<std::string> &extra = {});
  ~TestCa();
  TestCa(const TestCa &) = delete;
  TestCa &operator=(const TestCa &) = delete;
  // 0 when the CA did not start.
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/cgi-bin/crs".
  std::string url() const;
  // Waits up to the given seconds for the process to end by itself; its exit
  // status, or -1 while it runs.
  int Wait(int seconds);
  // Its standard error so far (one line per request; all of it once ended).
  std::string Log();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int err_fd_ = -1;
};

// A folder with DER copies of the RA, administrator, CA and root
// certificates, the RA's encrypted PKCS#8 key file and its password.
class SignerFiles {
 public:
  SignerFiles();
  std::string ra() const { return dir_.file("ra.cert.der"); }
  std::string admin() const { return dir_.file("admin.cert.der"); }
  std::string ca() const { return dir_.file("ca.cert.der"); }
  std::string root() const { return dir_.file("root.cert.der"); }
  std::string keyFile() const { return dir_.file("ra.key.p8.der"); }
  const std::string &password() const { return password_; }
  std::string file(std::string_view name) const { return dir_.file(name); }

  // Configuration lines ("key value") naming these files; software build:
  // keyfile and password, HSM build: slot and password (the user PIN).
  using Lines = std::vector<std::pair<std::string, std::string>>;
  Lines SoftwareLines() const;
  Lines HsmLines(int slot, const std::string &pin) const;
  // Writes the lines into a file of the folder, after replacing or adding
  // the changed keys (an empty value drops the line); its path.
  std::string WriteConfig(const std::string &name, Lines lines, const Lines &changes = {}) const;

 private:
  TempDir dir_;
  std::string password_;
};

// A certificate with the same subject, key and extensions as `cert` (a
// fixture name such as "admin" or "ca"), issued by `issuer` with the given
// serial (hex) and a notAfter `days` from now, written as PEM to `path`
// with the OpenSSL command line. Empty on failure (the test then fails).
std::string MintRenewal(const std::string &cert, const std::string &issuer,
                        const std::string &serialHex, int days, const std::string &path);

}  // namespace thkq::test
