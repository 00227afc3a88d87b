// What a chain certificate's extensions ask of its path (RFC 5280 4.2, 6.1):
// every critical extension must be one the chain processes, and the names
// of a certificate must lie within the name constraints of the CAs above
// it. Internal to the chain layer.
//
// Processed: basicConstraints, keyUsage, both key identifiers,
// privateKeyUsagePeriod, cRLDistributionPoints, the SET hashed-root-key,
// certificate-type and tunneling extensions (the checks read them), names
// without meaning for the chain (subjectAltName, issuerAltName),
// extKeyUsage, authority and subject information access, and
// certificatePolicies and policyMappings: the chain runs with the inputs of
// RFC 5280 6.1.1 (any policy, no explicit policy, mapping allowed), under
// which they change no answer. policyConstraints is processed while it does
// not require an explicit policy; inhibitAnyPolicy is not (no policy
// processing is built). nameConstraints is processed by the plain chain for
// directoryName, rfc822Name, dNSName, uniformResourceIdentifier and
// iPAddress subtrees whose minimum is 0 and maximum absent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/x509/cert.h"

// One subtree of a form the chain checks: base as the form holds it (a Name
// DER, the characters of a name, or an address followed by its mask).
struct NameSubtree {
  UINT4 form = 0;
  std::vector<unsigned char> base;
};

// The subtrees one CA's nameConstraints extension gives.
struct NameConstraintSet {
  std::vector<NameSubtree> permitted, excluded;
};

// The constraint sets of the CAs above a certificate, nearest last.
using PathNameConstraints = std::vector<std::shared_ptr<const NameConstraintSet>>;

// The dotted form of OID contents, for reports.
std::string DottedOID(const ITEM &oid);

// 0 when every critical extension of the certificate is processed; else
// *why names the first one that is not (its dotted OID) and the answer is
// 268.
// withNames: nameConstraints are processed (the plain chain); *own gets the
// certificate's constraint set (null without the extension).
int CheckCriticalExtensions(std::string *why, std::shared_ptr<const NameConstraintSet> *own,
                            const CERT_INFO &info, bool withNames);

// 0 when every name of the certificate (subject, its emailAddress
// attributes and subjectAltName) lies within each set's permitted subtrees
// of its form and in no excluded one; else 268 and *why says which.
int CheckNameConstraints(std::string *why, const CERT_INFO &info,
                         const PathNameConstraints &constraints);
