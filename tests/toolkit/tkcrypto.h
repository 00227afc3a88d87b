// Helpers of the toolkit's crypto tests: DER that libcrypto writes for an
// algorithm, keys from the fixtures, seeded random objects.
#pragma once

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>

#include "tests/cryptokit/kittest.h"
#include "toolkit/core/randobj.h"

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

}  // namespace tkcrypto
