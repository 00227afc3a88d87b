// testca: a CRS certificate authority for tests and the demo, built on
// libcrypto alone. Usage in usage() below.
#include "tests/peer/testca/ca.h"
#include "tests/peer/testca/httpd.h"

#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Usage() {
  std::fputs(
      "usage: testca --ca-cert F --ca-key F --admin-cert F --admin-key F --ra-cert F\n"
      "              [--port N] [--answer MODE] [--fail-info N]\n"
      "              [--renewed-admin-cert F] [--renewed-ca-cert F] [--extra-cert F ...]\n"
      "              [--max-requests N] [--time-limit SECONDS] [--quiet]\n"
      "MODE: success (default), pending, failure, renew-admin, renew-ca, renew-chain,\n"
      "bad-signer;\n"
      "a request's regInfo field testca_answer=MODE chooses for that request.\n"
      "Prints the listening port (127.0.0.1) on stdout.\n",
      stderr);
}

// Parses a whole decimal argument within lo and hi, both included. Empty text and trailing
// characters such as "80x" are refused, and out keeps its value on failure.
bool Number(const char *text, long lo, long hi, long &out) {
  char *end = nullptr;
  // strtol reports overflow only through errno and never clears it, so an old value would look
  // like a failure.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace testca;
  Config cfg;
  ServeOptions serve;
  std::string ca_cert, ca_key, admin_cert, admin_key, ra_cert, renewed_admin, renewed_ca;
  std::vector<std::string> extra;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    // The one option without a value, so it must be handled before the test that another argument
    // follows.
    if (opt == "--quiet") {
      quiet = true;
      continue;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    // The next argument is taken as the value whatever it looks like, even when it starts with
    // dashes.
    const char *v = argv[++i];
    long n = 0;
    bool good = true;
    // The numeric options going through n assign even when Number fails; n is then still 0, and
    // the program exits below before using it. A repeated option overrides the earlier one, except
    // --extra-cert, which collects its values in order.
    if (opt == "--ca-cert") ca_cert = v;
    else if (opt == "--ca-key") ca_key = v;
    else if (opt == "--admin-cert") admin_cert = v;
    else if (opt == "--admin-key") admin_key = v;
    else if (opt == "--ra-cert") ra_cert = v;
    else if (opt == "--renewed-admin-cert") renewed_admin = v;
    else if (opt == "--renewed-ca-cert") renewed_ca = v;
    else if (opt == "--extra-cert") extra.push_back(v);
    else if (opt == "--answer") good = ParseMode(v, cfg.mode);
    else if (opt == "--fail-info") good = Number(v, 0, 0x7FFFFFFF, n), cfg.fail_info = static_cast<int>(n);
    else if (opt == "--port") good = Number(v, 0, 65535, n), serve.port = static_cast<unsigned>(n);
    else if (opt == "--max-requests") good = Number(v, 1, 100000, serve.max_requests);
    else if (opt == "--time-limit") good = Number(v, 1, 3600, serve.time_limit);
    else good = false;
    if (!good) {
      std::fprintf(stderr, "testca: bad option %s %s\n", opt.c_str(), v);
      Usage();
      return 2;
    }
  }
  if (ca_cert.empty() || ca_key.empty() || admin_cert.empty() || admin_key.empty() ||
      ra_cert.empty()) {
    Usage();
    return 2;
  }
  // Load failures only leave null pointers here; they are reported together below, so one message
  // covers every file.
  cfg.ca_cert = LoadCert(ca_cert);
  cfg.ca_key = LoadKey(ca_key);
  cfg.admin_cert = LoadCert(admin_cert);
  cfg.admin_key = LoadKey(admin_key);
  cfg.ra_cert = LoadCert(ra_cert);
  if (!renewed_admin.empty()) cfg.renewed_admin = LoadCert(renewed_admin);
  if (!renewed_ca.empty()) cfg.renewed_ca = LoadCert(renewed_ca);
  bool extra_read = true;
  for (const std::string &path : extra) {
    cfg.extra.push_back(LoadCert(path));
    // Keeps a failure from any earlier path, since only the newest entry is looked at in each
    // round.
    extra_read = extra_read && cfg.extra.back();
  }
  // A null renewed certificate is an error only when its path was given; otherwise it means that
  // no renewal was configured.
  if (!cfg.ca_cert || !cfg.ca_key || !cfg.admin_cert || !cfg.admin_key || !cfg.ra_cert ||
      (!renewed_admin.empty() && !cfg.renewed_admin) || (!renewed_ca.empty() && !cfg.renewed_ca) ||
      !extra_read) {
    std::fputs("testca: cannot read a certificate or key file\n", stderr);
    return 2;
  }
  // Catches swapped or mismatched files at start-up, before a port is opened, instead of as failed
  // signatures or decryption in a later exchange.
  if (X509_check_private_key(cfg.ca_cert.get(), cfg.ca_key.get()) != 1 ||
      X509_check_private_key(cfg.admin_cert.get(), cfg.admin_key.get()) != 1) {
    std::fputs("testca: a certificate does not match its key\n", stderr);
    return 2;
  }
  // A renewal keeps the subject and ends later; the administrator's keeps
  // its key too (requests stay enveloped for it), a CA's may be a new one.
  auto renews = [](X509 *renewed, X509 *old, bool same_key) {
    // A renewal that was not given passes. Otherwise the end must be strictly later: two
    // certificates ending in the same second compare as 0 and are refused, as is a time that
    // cannot be compared, which gives -2.
    return renewed == nullptr ||
           (X509_NAME_cmp(X509_get_subject_name(renewed), X509_get_subject_name(old)) == 0 &&
            (!same_key || EVP_PKEY_eq(X509_get0_pubkey(renewed), X509_get0_pubkey(old)) == 1) &&
            ASN1_TIME_compare(X509_get0_notAfter(renewed), X509_get0_notAfter(old)) > 0);
  };
  // Only the administrator's renewal has to hold the same key.
  if (!renews(cfg.renewed_admin.get(), cfg.admin_cert.get(), true) ||
      !renews(cfg.renewed_ca.get(), cfg.ca_cert.get(), false)) {
    std::fputs("testca: a renewed certificate must keep its subject (the administrator's its key "
               "too) and end later\n",
               stderr);
    return 2;
  }
  Ca ca(cfg);
  // The handler refers to ca by reference, which holds because Serve returns before ca is
  // destroyed. One log text serves both uses: it goes to stderr unless --quiet is set, and on
  // failure it is also the reason sent to the client. Exit status 2 marks bad options or files,
  // while 0 and 1 come from Serve.
  return Serve(serve, [&ca, quiet](const Bytes &body, Bytes &answer, std::string &why) {
    std::string log;
    bool ok = ca.Handle(body, answer, log);
    if (!quiet) std::fprintf(stderr, "testca: %s\n", log.c_str());
    if (!ok) why = log;
    return ok;
  });
}
