// Tests over two SoftHSM2 tokens: the process's token and a second one made
// beside it, each with a logged-in session, and key objects the tests make
// from libcrypto keys.
#pragma once

#include <openssl/core_names.h>

#include "keytest.h"

namespace thkq::test {

inline constexpr const char *kSecondLabel = "thkq2";

// An RSA pair of the libcrypto key under the subject (the two halves
// share an id), able to wrap and unwrap; returns the private half.
inline CK_OBJECT_HANDLE CreateRsaPair(unsigned char *h, EVP_PKEY *key, const Bytes &subject,
                                      const Bytes &id) {
  Bytes n = BnParam(key, OSSL_PKEY_PARAM_RSA_N), e = BnParam(key, OSSL_PKEY_PARAM_RSA_E),
        d = BnParam(key, OSSL_PKEY_PARAM_RSA_D);
  CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY, privClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_BBOOL yes = CK_TRUE;
  auto v = [](const Bytes &b) { return (void *)b.data(); };
  CK_ATTRIBUTE pub[] = {{CKA_CLASS, &pubClass, sizeof pubClass}, {CKA_KEY_TYPE, &rsa, sizeof rsa},
                        {CKA_TOKEN, &yes, 1}, {CKA_WRAP, &yes, 1}, {CKA_ENCRYPT, &yes, 1},
                        {CKA_VERIFY, &yes, 1}, {CKA_MODULUS, v(n), n.size()},
                        {CKA_PUBLIC_EXPONENT, v(e), e.size()},
                        {CKA_SUBJECT, v(subject), subject.size()}, {CKA_ID, v(id), id.size()}};
  CK_ATTRIBUTE priv[] = {{CKA_CLASS, &privClass, sizeof privClass}, {CKA_KEY_TYPE, &rsa, sizeof rsa},
                         {CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_UNWRAP, &yes, 1},
                         {CKA_DECRYPT, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_EXTRACTABLE, &yes, 1},
                         {CKA_MODULUS, v(n), n.size()}, {CKA_PUBLIC_EXPONENT, v(e), e.size()},
                         {CKA_PRIVATE_EXPONENT, v(d), d.size()},
                         {CKA_SUBJECT, v(subject), subject.size()}, {CKA_ID, v(id), id.size()}};
  CK_OBJECT_HANDLE p = 0, q = 0;
  EXPECT_EQ(C_CreateObject(LunaRecord(h)->session, pub, sizeof pub / sizeof pub[0], &p, 0), CKR_OK);
  EXPECT_EQ(C_CreateObject(LunaRecord(h)->session, priv, sizeof priv / sizeof priv[0], &q, 0), CKR_OK);
  return q;
}

class TwoTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(token_.ready());
    ASSERT_TRUE(token_.AddToken(kSecondLabel));
    token_.UseStub();
    ASSERT_EQ(LunaInitialize(), CKR_OK);
    ITEM pin = PinItem(kUserPin);
    for (auto [h, slot] : {std::pair{&a_, token_.Slot()}, {&b_, Token::SlotOf(kSecondLabel)}}) {
      ASSERT_NE(slot, ~0UL);
      ASSERT_EQ(LunaDefaultCSUInitAlloc(h, slot, nullptr, nullptr, 0, 1), CKR_OK);
      ASSERT_EQ(LunaLogin(CKU_USER, &pin, *h), CKR_OK);
    }
  }
  void TearDown() override {
    for (unsigned char **h : {&a_, &b_}) {
      if (*h) LunaLogout(*h);
      LunaCloseASessionFree(h);
    }
    LunaFinalize();
  }
  static CK_SESSION_HANDLE S(unsigned char *h) { return LunaRecord(h)->session; }


  Token &token_ = Token::Get();
  unsigned char *a_ = nullptr, *b_ = nullptr;
};

}  // namespace thkq::test
