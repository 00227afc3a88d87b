// What a CRL can say, and of which certificates (RFC 5280 5.2, 5.3, 6.3.3):
// read once per CRL, it tells whether the CRL may be used at all (a
// critical CRL or entry extension the chain does not process forbids it),
// whether it is a delta, and the scope its issuingDistributionPoint gives
// (certificate kinds, distribution point names, reasons, indirect). A
// serial is then looked up under the certificate's issuer: an indirect
// CRL's entries name theirs with certificateIssuer. Internal to the chain
// layer.
#pragma once

#include <string>
#include <vector>

#include "toolkit/extensions/cdp.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/crl.h"

// ReasonFlags as the 16-bit value of cdp.h: keyCompromise (bit 1) to
// aACompromise (bit 8).
enum : UINT2 { CRL_ALL_REASONS = 0x7F80 };
// CRLReason removeFromCRL (a delta CRL's release of a held certificate).
enum { CRL_REASON_REMOVE_FROM_CRL = 8 };

// A distribution point name as compared: a GeneralName's choice and DER
// (a directoryName: the Name DER, compared as names are).
struct ScopeName {
  UINT4 choice = 0;
  std::vector<unsigned char> der;
};

// One revoked entry, kept for CRLs whose entries must be read with their
// issuer or reason (indirect and delta CRLs).
struct ScopeEntry {
  std::vector<unsigned char> serial;  // shortest form
  UINT4 time = 0;
  int reason = -1;                    // CRLReason, -1 without reasonCode
  int issuer = -1;                    // index into CRLScope::issuers, -1: the CRL's issuer
};

struct CRLScope {
  // Why the CRL may not be used, naming the extension; empty when it may.
  std::string unusable;
  bool delta = false;
  std::vector<unsigned char> number;      // cRLNumber contents (empty without)
  std::vector<unsigned char> baseNumber;  // deltaCRLIndicator contents
  // issuingDistributionPoint: its value DER (empty without), the scope.
  std::vector<unsigned char> idp;
  bool onlyUser = false, onlyCA = false, onlyAttribute = false, indirect = false;
  UINT2 reasons = CRL_ALL_REASONS;
  std::vector<ScopeName> pointNames;  // the distributionPoint's names, full form
  // Entries with their issuer, for indirect and delta CRLs (entriesKept).
  bool entriesKept = false;
  std::vector<ScopeEntry> entries;
  std::vector<std::vector<unsigned char>> issuers;  // Name DERs of certificateIssuer
};

// Reads the CRL's scope; failures other than memory make the CRL unusable
// (scope->unusable says why) rather than fail.
int ReadCRLScope(CRLScope *scope, CRLObject crl);

// The certificate as a CRL's scope sees it.
struct CertForScope {
  const CERT_INFO *info = nullptr;
  bool isCA = false;
  bool hasPoints = false;  // a cRLDistributionPoints extension
  bool pointsCritical = false;
  // A point served by another CRL issuer (its cRLIssuer names not the
  // certificate's issuer): CRLs the chain does not look for.
  bool otherCRLIssuer = false;
  CRL_DISTRIBUTION_POINTS points{};  // owned: freed with the record
  CertForScope() = default;
  CertForScope(const CertForScope &) = delete;
  CertForScope &operator=(const CertForScope &) = delete;
  ~CertForScope() { FreeCRLDistributionPoints(&points); }
};
int ReadCertForScope(CertForScope *cert, const CERT_INFO &info);

// Whether the CRL (issued by the certificate's issuer) speaks for the
// certificate, and for which reasons; *why says why not.
bool CRLCovers(const CRLScope &scope, const CRL_INFO &crl, const CertForScope &cert,
               UINT2 *reasons, const char **why);

// The entry of the certificate (serial and issuer), if listed: *listed and
// the entry's time and reason.
struct ScopeListing {
  bool listed = false;
  UINT4 time = 0;
  int reason = -1;
};
int LookUpCertificate(ScopeListing *listing, const CRLScope &scope, CRLObject crl,
                      const CERT_INFO &cert, ERROR_CTX *errorCtx);

// Whether a delta CRL may stand beside a complete one: the same scope, its
// base not after the complete CRL's number and its own number after it.
bool DeltaFits(const CRLScope &delta, const CRLScope &complete);
