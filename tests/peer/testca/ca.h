// The certificate authority behind the test CA: checks each CRS request and
// answers it, issuing certificates and CRLs with the CA key.
#pragma once

#include "tests/peer/testca/crsmsg.h"

#include <map>
#include <string>
#include <vector>

namespace testca {

// How requests that pass every check are answered; a request's regInfo
// field "testca_answer" chooses for that request.
enum class Mode { kSuccess, kPending, kFailure, kRenewAdmin, kRenewCa, kRenewChain, kBadSigner };
bool ParseMode(const std::string &text, Mode &mode);

struct Config {
  X509Ptr ca_cert, admin_cert, ra_cert, renewed_admin, renewed_ca;
  std::vector<X509Ptr> extra;  // carried after the signer's chain in every answer
  KeyPtr ca_key, admin_key;
  Mode mode = Mode::kSuccess;
  int fail_info = kBadRequest;
};

using Fields = std::map<std::string, std::string>;
// "name=value%00&..." as the RA writes its regInfo; the last occurrence wins.
Fields ParseRegInfo(const std::string &text);

class Ca {
 public:
  explicit Ca(Config &config) : cfg_(config) {}
  // False when the request cannot be answered at all (why says what).
  bool Handle(const Bytes &request, Bytes &answer, std::string &log);

 private:
  struct Outcome {
    int fail_info = -1;
    std::string problem;
    Bytes body;       // CertRep body on success
    Fields reg_info;  // the request's registration fields, when it has any
  };
  Outcome Enroll(const Request &req, bool act);
  Outcome GetCert(const Request &req);
  Outcome GetCrl(const Request &req);
  Outcome Revoke(const Request &req, bool act);
  Outcome PassThru(const Request &req);

  X509 *Find(X509_NAME *issuer, const BIGNUM *serial);
  X509Ptr Issue(EVP_PKEY *key, X509_NAME *subject, const Fields &fields);
  CrlPtr MakeCrl();

  Config &cfg_;
  std::vector<X509Ptr> issued_;
  struct Revoked {
    X509 *cert;
    int reason;
  };
  std::vector<Revoked> revoked_;
  long next_serial_ = 0x3001;
  long crl_number_ = 1;
};

}  // namespace testca
