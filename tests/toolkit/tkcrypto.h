// Helpers of the toolkit's crypto tests: DER that libcrypto writes for an
// algorithm, keys from the fixtures, seeded random objects.
#pragma once

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>

#include "tests/cryptokit/kittest.h"
#include "toolkit/algorithms/randobj.h"

namespace tkcrypto {

using kittest::AlgObj;
using kittest::Item;
using kittest::KeyObj;
using thkq::test::Bytes;

// AlgorithmIdentifier DER from X509_ALGOR_set0: params V_ASN1_UNDEF (none),
// V_ASN1_NULL, or V_ASN1_SEQUENCE with `seq` as the complete encoding.
inline Bytes AlgorDer(const std::string &oid, int ptype, const Bytes &seq = {}) {
  X509_ALGOR *a = X509_ALGOR_new();
  ASN1_OBJECT *obj = OBJ_txt2obj(oid.c_str(), 1);
  void *pval = nullptr;
  if (ptype == V_ASN1_SEQUENCE) {
    ASN1_STRING *s = ASN1_STRING_new();
    ASN1_STRING_set(s, seq.data(), static_cast<int>(seq.size()));
    pval = s;
  }
  X509_ALGOR_set0(a, obj, ptype, pval);
  unsigned char *der = nullptr;
  int n = i2d_X509_ALGOR(a, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_ALGOR_free(a);
  return out;
}

inline Bytes Fixture(const std::string &name) { return thkq::test::ReadBytes(thkq::test::FixturePath(name)); }

// A random object fed its 256 seed bytes.
struct SeededRandom {
  RandomObject obj = nullptr;
  SeededRandom() {
    EXPECT_EQ(CreateRandomObject(&obj), 0);
    unsigned char seed[RANDOM_SEED_BYTES] = {};
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    EXPECT_EQ(UpdateRandomObject(obj, seed, sizeof seed, nullptr), 0);
  }
  ~SeededRandom() { DestroyRandomObject(&obj); }
  SeededRandom(const SeededRandom &) = delete;
  SeededRandom &operator=(const SeededRandom &) = delete;
};

inline Bytes ItemBytes(const ITEM &i) { return Bytes(i.data, i.data + i.len); }

// A certificate's parts as libcrypto reads them.
struct CertParts {
  Bytes tbs, algorithm, signature, spki;
  unsigned unusedBits = 0;
};

inline CertParts SplitCert(const Bytes &der) {
  CertParts p;
  const unsigned char *in = der.data();
  X509 *x = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
  EXPECT_NE(x, nullptr);
  if (!x) return p;
  const ASN1_BIT_STRING *sig = nullptr;
  const X509_ALGOR *alg = nullptr;
  X509_get0_signature(&sig, &alg, x);
  p.signature.assign(sig->data, sig->data + sig->length);
  p.unusedBits = static_cast<unsigned>(sig->flags & 7);
  auto take = [](int n, unsigned char *buf) {
    Bytes b(buf, buf + (n > 0 ? n : 0));
    OPENSSL_free(buf);
    return b;
  };
  unsigned char *buf = nullptr;
  int n = i2d_X509_ALGOR(alg, &buf);
  p.algorithm = take(n, buf);
  buf = nullptr;
  n = i2d_re_X509_tbs(x, &buf);
  p.tbs = take(n, buf);
  buf = nullptr;
  n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &buf);
  p.spki = take(n, buf);
  X509_free(x);
  return p;
}

}  // namespace tkcrypto
