// What libcrypto reads from a PKCS#7 SignedData the control made: the signed
// attributes of its one signer, with the DER of each attribute's single
// value, and the certificates it carries.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace thkq::test {

// The bytes an i2d_* encoder writes: encode(&out) runs, its buffer is copied
// and freed; empty when it fails.
template <class Encode>
Bytes I2dBytes(Encode encode) {
  unsigned char *bytes = nullptr;
  int length = encode(&bytes);
  Bytes out;
  if (length > 0) out.assign(bytes, bytes + length);
  OPENSSL_free(bytes);
  return out;
}

struct SignedAttribute {
  std::string oid;
  int values = 0;
  Bytes value;  // DER of the first value
};

struct SignedMessage {
  bool parsed = false;
  int signers = 0;
  std::vector<SignedAttribute> attributes;
  std::vector<Bytes> certificates;
  const SignedAttribute *Find(const std::string &oid) const;
};

SignedMessage ReadSignedMessage(const Bytes &der);

// The issuer Name DER and the serial number's INTEGER content octets of a
// certificate (DER).
void IssuerAndSerial(const Bytes &certificate, Bytes *issuer, Bytes *serial);

}  // namespace thkq::test
