// No secret of the software-key build stays in freed memory: every block
// that T_free or libcrypto releases during a signer start, a revocation
// request, the exchange, the answer and the clean-ups is searched for
// windows of the RA key's private values (d, p, q and the CRT values), the
// key file's password and the revocation challenge. A program of its own:
// libcrypto's allocations are hooked before its first call, in main.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "source/kqlog.h"
#include "tests/support/namelist.h"
#include "tests/support/releasedblocks.h"
#include "tests/support/testca.h"

namespace thkq::test {
namespace {

// 16-byte windows (start, middle, end) of a secret: any of them found in a
// freed block is a leak.
void AddWindows(std::vector<BytePattern> *out, const std::string &name, const Bytes &value) {
  if (value.size() <= 16) {
    out->push_back({name, value});
    return;
  }
  for (std::size_t at : {std::size_t{0}, (value.size() - 16) / 2, value.size() - 16})
    out->push_back({name + "[" + std::to_string(at) + "]",
                    Bytes(value.begin() + static_cast<long>(at),
                          value.begin() + static_cast<long>(at) + 16)});
}

// The RA key's private values, as libcrypto reads them from the fixture.
std::vector<BytePattern> RaKeySecrets() {
  std::vector<BytePattern> out;
  FILE *f = std::fopen(FixturePath("ra.key.pem").c_str(), "r");
  EXPECT_NE(f, nullptr);
  if (!f) return out;
  EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  EXPECT_NE(key, nullptr);
  EXPECT_TRUE(key && EVP_PKEY_is_a(key, "RSA"));
  for (const char *param : {OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1,
                            OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                            OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
    BIGNUM *b = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key, param, &b) != 1) {
      ADD_FAILURE() << param;
      continue;
    }
    Bytes value(static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, value.data());
    BN_clear_free(b);
    AddWindows(&out, param, value);
  }
  EVP_PKEY_free(key);
  return out;
}

TEST(FreedSecrets, NoneAcrossAStartARequestAnAnswerAndTheCleanUps) {
  SignerFiles files;
  const std::string conf = files.WriteConfig("sw.conf", files.SoftwareLines());
  const std::string challenge = "revoke: 9Gx!challenge-of-this-test";
  std::vector<BytePattern> secrets = RaKeySecrets();
  ASSERT_EQ(secrets.size(), 18u);
  secrets.push_back({"password", ToBytes(files.password())});
  secrets.push_back({"challenge", ToBytes(challenge)});
  TestCa ca({"--max-requests", "1"});
  ASSERT_NE(ca.port(), 0);

  // A certificate of the CA to revoke: the RA's own serial will do.
  const Fields revocation = {{"issuerName", "CN=Fixture CA, OU=Issuing, O=Fixture Org, C=US"},
                             {"certSerial", "01"},
                             {"reason", "Key compromise"},
                             {"challenge", challenge}};
  Answer sent, exchanged, decoded;
  int encoded = -1, posted = -1, opened = -1;
  ReleasedBlocks blocks;
  {
    NameList request(revocation);
    THKQ_NAME *list = nullptr;
    encoded = THKQ_EncodeRevReq(request.get(), &list, nullptr, conf.c_str(), nullptr);
    sent = AnswerOf(list);
    THKQ_FreeName(&list);
    Fields csr = {{"csr", sent["csr"]}};
    NameList post(csr);
    posted = THKQ_ExchangeMsg(ca.url().c_str(), nullptr, 0, post.get(), &list);
    exchanged = AnswerOf(list);
    THKQ_FreeName(&list);
    Fields text = {{"encryptedText", exchanged["encryptedText"]}};
    NameList answer(text);
    opened = THKQ_DecodeCertRep(answer.get(), &list, nullptr, conf.c_str(), nullptr);
    decoded = AnswerOf(list);
    THKQ_FreeName(&list);
  }
  ASSERT_EQ(encoded, 0);
  ASSERT_EQ(posted, 0);
  ASSERT_EQ(opened, 0);
  EXPECT_EQ(decoded["transaction_id"], sent["transaction_id"]);
  EXPECT_EQ(decoded["operation"], "RevRep");
  // libcrypto's blocks were seen, and blocks large enough for the key.
  EXPECT_GT(blocks.CryptoCount(), 100u);
  EXPECT_GT(blocks.Largest(), 1024u);
  ExpectNoneFreed(blocks, secrets);
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
}

}  // namespace
}  // namespace thkq::test

int main(int argc, char **argv) {
  if (!thkq::test::ReleasedBlocks::InstallCryptoMemoryHooks()) {
    std::fprintf(stderr, "libcrypto allocated before its memory hooks were set\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
