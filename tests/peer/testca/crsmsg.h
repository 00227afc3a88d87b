// CRS messages on the wire: a PKCS#7 1.5 signedData whose content is an
// envelopedData (the SEQUENCE itself, not an OCTET STRING), with the CRS
// attributes among the authenticated attributes.
#pragma once

#include "tests/peer/testca/der.h"
#include "tests/peer/testca/ossl.h"

#include <string>

namespace testca {

// Attribute object identifiers and values shared with the RA.
inline constexpr const char *kOidMessageType = "2.16.840.1.113733.1.9.2";
inline constexpr const char *kOidPkiStatus = "2.16.840.1.113733.1.9.3";
inline constexpr const char *kOidFailInfo = "2.16.840.1.113733.1.9.4";
inline constexpr const char *kOidSenderNonce = "2.16.840.1.113733.1.9.5";
inline constexpr const char *kOidRecipientNonce = "2.16.840.1.113733.1.9.6";
inline constexpr const char *kOidTransId = "2.16.840.1.113733.1.9.7";

enum MessageType {
  kCertRep = 3,
  kPKCSReq = 19,
  kGetCert = 21,
  kGetCRL = 22,
  kRevReq = 25,
  kRevResp = 26,
  kPassThru = 100,
};
enum PkiStatus { kSuccess = 0, kPending = 1, kFailure = 2 };
enum FailInfo { kBadAlg = 0, kBadMessageCheck = 1, kBadRequest = 2, kBadTime = 3, kBadCertId = 4 };

inline constexpr std::size_t kNonceLen = 20;
inline constexpr std::size_t kMaxTransIdLen = 64;

struct Request {
  int message_type = -1;
  Bytes trans_id;      // contents of the transactionID INTEGER, unchanged
  Bytes sender_nonce;  // contents of the senderNonce OCTET STRING
  Bytes body;          // the decrypted message body
  int fail_info = -1;  // set when a check failed
  std::string problem;
};

// Reads a request. False when it is too broken to answer at all (no
// transaction identifier or nonce to answer to); otherwise req.fail_info
// tells whether it passed the signer, signature, attribute and envelope checks.
bool ReadRequest(const Bytes &der, X509 *ra, X509 *admin, EVP_PKEY *admin_key, Request &req,
                 std::string &why);

struct Answer {
  int message_type = kCertRep;
  int status = kSuccess;
  int fail_info = -1;
  Bytes trans_id;
  Bytes recipient_nonce;
  Bytes body;  // CertRep body, enveloped for the recipient
};

// Signs the answer with signer/key, carrying the certificates in order.
Bytes WriteAnswer(const Answer &a, X509 *signer, EVP_PKEY *key, const std::vector<X509 *> &certs,
                  X509 *recipient);

// ContentInfo of a certificates-only signedData.
Bytes CertsOnly(const std::vector<X509 *> &certs, X509_CRL *crl);

}  // namespace testca
