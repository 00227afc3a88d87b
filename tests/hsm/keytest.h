// Helpers of the key tests, beside those of the request tests (name
// objects, DER pieces, libcrypto digests and keys): blocks the code under
// test fills, attribute reads, the token's object list, numbers of
// libcrypto keys, and certification requests assembled around a signature
// made on the token.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "hsm/keys/lunakeys.h"
#include "hsmtest.h"
#include "tests/requests/reqtest.h"

namespace thkq::test {

// An ITEM the callee fills, freed with the test.
struct OutItem {
  ITEM item = {nullptr, 0};
  ~OutItem() { T_free(item.data); }
  Bytes bytes() const { return reqtest::ItemBytes(item); }
};

// One attribute's value, read straight from the token (empty when absent).
inline Bytes Attribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a = {type, nullptr, 0};
  if (C_GetAttributeValue(s, o, &a, 1, 0) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return {};
  Bytes v(a.ulValueLen);
  a.pValue = v.data();
  if (C_GetAttributeValue(s, o, &a, 1, 0) != CKR_OK) return {};
  v.resize(a.ulValueLen);
  return v;
}
inline bool BoolAttribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
  Bytes v = Attribute(s, o, type);
  return v.size() == 1 && v[0] == CK_TRUE;
}
inline std::string TextAttribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
  Bytes v = Attribute(s, o, type);
  return std::string(v.begin(), v.end());
}

// Every object the session sees, sorted.
inline std::vector<CK_OBJECT_HANDLE> TokenObjects(CK_SESSION_HANDLE s) {
  std::vector<CK_OBJECT_HANDLE> all;
  if (C_FindObjectsInit(s, nullptr, 0, 0) != CKR_OK) return all;
  CK_OBJECT_HANDLE batch[32];
  CK_ULONG n = 0;
  while (C_FindObjects(s, batch, 32, &n, 0) == CKR_OK && n > 0) all.insert(all.end(), batch, batch + n);
  C_FindObjectsFinal(s, 0);
  std::sort(all.begin(), all.end());
  return all;
}

// What the session sees of each object (class, label, id), sorted: unlike
// handles, it survives a logout and a new login.
inline std::vector<std::string> ObjectSummary(CK_SESSION_HANDLE s) {
  std::vector<std::string> out;
  for (CK_OBJECT_HANDLE o : TokenObjects(s))
    out.push_back(ToHex(Attribute(s, o, CKA_CLASS)) + "/" + TextAttribute(s, o, CKA_LABEL) + "/" +
                  ToHex(Attribute(s, o, CKA_ID)));
  std::sort(out.begin(), out.end());
  return out;
}

// A number of a libcrypto key (OSSL_PKEY_PARAM_...), big-endian, empty when absent.
inline Bytes BnParam(EVP_PKEY *key, const char *name) {
  BIGNUM *bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

// The fixture's DSA domain parameters (dsa1024.params.der) as big-endian
// numbers.
struct DsaDomain {
  Bytes p, q, g;
  DsaDomain() {
    Bytes params = ReadBytes(FixturePath("dsa1024.params.der"));
    const unsigned char *in = params.data();
    EVP_PKEY *domain = d2i_KeyParams(EVP_PKEY_DSA, nullptr, &in, static_cast<long>(params.size()));
    EXPECT_NE(domain, nullptr);
    p = BnParam(domain, OSSL_PKEY_PARAM_FFC_P);
    q = BnParam(domain, OSSL_PKEY_PARAM_FFC_Q);
    g = BnParam(domain, OSSL_PKEY_PARAM_FFC_G);
    EVP_PKEY_free(domain);
  }
};

// CertificationRequest { info, signatureAlgorithm, signature BIT STRING }.
inline Bytes SignedRequest(const Bytes &info, const Bytes &algorithmDer, const Bytes &signature) {
  return reqtest::Tlv(0x30, reqtest::Cat({info, algorithmDer,
                                           reqtest::Tlv(0x03, reqtest::Cat({{0x00}, signature}))}));
}

}  // namespace thkq::test
