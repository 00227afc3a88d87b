// What libcrypto reads from the fixture certificates, kept out of the test
// sources: OpenSSL's x509v3 names collide with the toolkit's.
#pragma once

#include <string>

#include "tests/support/testsupport.h"

namespace thkq::test {

// DER of the subject of a PEM certificate.
Bytes CertSubjectDer(const std::string &pem_path);
// DER of the last directoryName in a PEM certificate's subjectAltName.
Bytes CertSanDirNameDer(const std::string &pem_path);
// DER of a PEM certificate's SubjectPublicKeyInfo.
Bytes CertSpkiDer(const std::string &pem_path);
// DER of a name written as /type=value/...
Bytes NameDer(const std::string &text);
// Whether sig is the DER certificate key's SHA-256 PKCS #1 v1.5 signature
// of the message.
bool VerifiesWithCert(const Bytes &certDer, const Bytes &message, const Bytes &sig);

}  // namespace thkq::test
