// Version-2 attribute certificates for tests: the AttributeCertificateInfo
// assembled here (element headers by libcrypto's writer) and signed by
// `openssl dgst -sign` with a private-key file.
#pragma once

#include <openssl/asn1.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "tests/support/testsupport.h"

namespace thkq::test {

// One element: identifier octet (tag number below 31) and contents.
inline Bytes AcElement(unsigned char identifier, const Bytes &contents) {
  const int constructed = (identifier & 0x20) ? 1 : 0;
  const int len = static_cast<int>(contents.size());
  Bytes out(static_cast<std::size_t>(ASN1_object_size(constructed, len, identifier & 0x1F)));
  unsigned char *p = out.data();
  ASN1_put_object(&p, constructed, len, identifier & 0x1F, identifier & 0xC0);
  std::copy(contents.begin(), contents.end(), p);
  return out;
}

inline Bytes AcJoin(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// AlgorithmIdentifiers of the signatures `openssl dgst -sha256 -sign` makes.
inline const Bytes kAcEcdsaSha256 = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                     0xCE, 0x3D, 0x04, 0x03, 0x02};
inline const Bytes kAcSha256WithRsa = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                       0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00};

// An attribute certificate (serial 0x2A01, one IETF group attribute
// "staff") for the holder's and the issuer's directory names (Name DER),
// valid between the two GeneralizedTime texts, signed with the key file by
// the algorithm given.
inline Bytes MintAC(const Bytes &holderName, const Bytes &issuerName, const std::string &keyPem,
                    const Bytes &algorithm, const std::string &from, const std::string &to) {
  const Bytes holder = AcElement(0x30, AcElement(0xA1, AcElement(0xA4, holderName)));
  const Bytes issuer = AcElement(0xA0, AcElement(0x30, AcElement(0xA4, issuerName)));
  const Bytes groupOid = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x0A, 0x04};
  const Bytes attr = AcElement(
      0x30, AcJoin({groupOid, AcElement(0x31, AcElement(0x30, AcElement(0x30, AcElement(
                                                                  0x0C, ToBytes("staff")))))}));
  const Bytes validity =
      AcElement(0x30, AcJoin({AcElement(0x18, ToBytes(from)), AcElement(0x18, ToBytes(to))}));
  const Bytes tbs =
      AcElement(0x30, AcJoin({Bytes{0x02, 0x01, 0x01}, holder, issuer, algorithm,
                              Bytes{0x02, 0x02, 0x2A, 0x01}, validity, AcElement(0x30, attr)}));
  TempDir dir;
  WriteBytes(dir.file("tbs"), tbs);
  Openssl({"dgst", "-sha256", "-sign", keyPem, "-out", dir.file("sig"), dir.file("tbs")});
  const Bytes bits = AcJoin({Bytes{0x00}, ReadBytes(dir.file("sig"))});
  return AcElement(0x30, AcJoin({tbs, algorithm, AcElement(0x03, bits)}));
}

}  // namespace thkq::test
