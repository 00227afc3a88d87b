// Signing a toBeSigned through the toolkit's crypto operations with a
// fixture key (no OpenSSL X.509v3 header, so it mixes with the toolkit's
// extension headers).
#pragma once

#include <string>

#include "tests/toolkit/tkcrypto.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/x509/fields.h"

namespace thkq::test {

// Signs a toBeSigned through the toolkit's crypto operations with a fixture
// key (PKCS #8 DER) under a signature number.
inline Bytes SignInner(const ITEM &inner, const std::string &keyName, int number) {
  kittest::AlgObj alg;
  kittest::KeyObj key;
  ITEM algId{};
  EXPECT_EQ(GetSignatureAlgorithmIDFromType(&algId, number, alg, nullptr), 0);
  Bytes keyDer = ReadBytes(FixturePath(keyName + ".key.der"));
  ITEM k = kittest::Item(keyDer);
  EXPECT_EQ(B_SetKeyInfo(key, KI_PKCS_RSAPrivateBER, reinterpret_cast<POINTER>(&k)), 0);
  Bytes sig(1024);
  unsigned int len = 0;
  EXPECT_EQ(ComputeASNSignature(alg, sig.data(), &len, static_cast<unsigned int>(sig.size()),
                                &inner, key, nullptr, nullptr),
            0);
  sig.resize(len);
  return sig;
}

}  // namespace thkq::test
