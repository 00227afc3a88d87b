// No secret stays in freed memory: every block the process frees (free,
// realloc, every operator delete; libcrypto's, libstdc++'s and the C
// library's frees take the same roads) while each build of the library,
// loaded as an RA application loads it, runs a revocation and a renewal
// enrollment (signer start, request, post to the test CA, answer, clean-up)
// is searched for the RA key's private values in both byte orders, the key
// file's password and the key it derives, the HSM user PIN, the
// configuration cipher's keys when the password line is enciphered, the
// requests' challenges and secret code (which the CA echoes back), and the
// content keys of all four envelopes.
//
// The watch is first shown to see what it claims: a block freed holding a
// secret is reported for each road and each byte order, from the test
// program, libcrypto and both shared libraries, a BIGNUM's limbs included,
// and a wiped one is not.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tests/hsm/hsmtest.h"
#include "tests/support/apilib.h"
#include "tests/support/cfgcipher.h"
#include "tests/support/crsread.h"
#include "tests/support/freewatch.h"
#include "tests/support/keysecrets.h"
#include "tests/support/namelist.h"
#include "tests/support/testca.h"

namespace thkq::test {
namespace {

// Keeps the compiler from dropping a store into a block that is freed next.
void Escape(void *p) { asm volatile("" : : "g"(p) : "memory"); }

// A block of the road's kind with the image inside it, freed unwiped.
using Release = void (*)(const Bytes &image);

template <void *(*Allocate)(std::size_t), void (*Free)(void *)>
void Through(const Bytes &image) {
  auto *block = static_cast<std::uint8_t *>(Allocate(image.size() + 40));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, image.size() + 40);
  std::memcpy(block + 24, image.data(), image.size());
  Escape(block);
  Free(block);
}

void *Malloc(std::size_t n) { return std::malloc(n); }
void Free(void *p) { std::free(p); }
void *New(std::size_t n) { return ::operator new(n); }
void *NewArray(std::size_t n) { return ::operator new[](n); }
void *NewNothrow(std::size_t n) { return ::operator new(n, std::nothrow); }
void *NewArrayNothrow(std::size_t n) { return ::operator new[](n, std::nothrow); }
constexpr std::align_val_t kAlign{64};
void *NewAligned(std::size_t n) { return ::operator new(n, kAlign); }
void *NewArrayAligned(std::size_t n) { return ::operator new[](n, kAlign); }
void *NewAlignedNothrow(std::size_t n) { return ::operator new(n, kAlign, std::nothrow); }
void *NewArrayAlignedNothrow(std::size_t n) { return ::operator new[](n, kAlign, std::nothrow); }
void Delete(void *p) { ::operator delete(p); }
void DeleteArray(void *p) { ::operator delete[](p); }
void DeleteNothrow(void *p) { ::operator delete(p, std::nothrow); }
void DeleteArrayNothrow(void *p) { ::operator delete[](p, std::nothrow); }
void DeleteAligned(void *p) { ::operator delete(p, kAlign); }
void DeleteArrayAligned(void *p) { ::operator delete[](p, kAlign); }
void DeleteAlignedNothrow(void *p) { ::operator delete(p, kAlign, std::nothrow); }
void DeleteArrayAlignedNothrow(void *p) { ::operator delete[](p, kAlign, std::nothrow); }
void *OpensslMalloc(std::size_t n) { return OPENSSL_malloc(n); }
void OpensslFree(void *p) { OPENSSL_free(p); }

// The sized forms need the size the block was asked with.
template <bool Array, bool Aligned>
void SizedDelete(const Bytes &image) {
  const std::size_t n = image.size() + 40;
  void *block = Aligned ? (Array ? ::operator new[](n, kAlign) : ::operator new(n, kAlign))
                        : (Array ? ::operator new[](n) : ::operator new(n));
  std::memcpy(static_cast<std::uint8_t *>(block) + 8, image.data(), image.size());
  Escape(block);
  if (Aligned) {
    Array ? ::operator delete[](block, n, kAlign) : ::operator delete(block, n, kAlign);
  } else {
    Array ? ::operator delete[](block, n) : ::operator delete(block, n);
  }
}

// A realloc that moves the block leaves the old one behind; the new one is
// wiped before it goes, so only the old one holds the image.
void ReallocMoving(const Bytes &image) {
  auto *block = static_cast<std::uint8_t *>(std::malloc(image.size() + 16));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, image.data(), image.size());
  Escape(block);
  void *moved = std::realloc(block, std::size_t{1} << 20);
  ASSERT_NE(moved, nullptr);
  OPENSSL_cleanse(moved, image.size() + 16);
  std::free(moved);
}

// Longer than the in-place buffer: a block of its own.
void StringBuffer(const Bytes &image) {
  std::string text(image.begin(), image.end());
  Escape(text.data());
}

// A block freed inside a shared library: THKQ_FreeName frees a list's
// array as it stands (it holds only pointers; the texts go wiped), so the
// image lies in an empty list's array, after its terminator.
template <bool Software>
void LibraryFreeName(const Bytes &image) {
  ApiLibrary &lib = Software ? SoftwareLibrary() : HsmLibrary();
  ASSERT_TRUE(lib.loaded());
  auto *list = static_cast<THKQ_NAME *>(std::calloc(1, sizeof(THKQ_NAME) + image.size()));
  ASSERT_NE(list, nullptr);
  std::memcpy(list + 1, image.data(), image.size());
  lib.FreeName(&list);
  EXPECT_EQ(list, nullptr);
}

struct Way {
  const char *name;
  Release release;
  FreeRoad road;  // reported so in the normal build
};

const Way kWays[] = {
    {"free", Through<Malloc, Free>, FreeRoad::kFree},
    {"realloc moving the block", ReallocMoving, FreeRoad::kRealloc},
    {"libcrypto's OPENSSL_free", Through<OpensslMalloc, OpensslFree>, FreeRoad::kFree},
    {"the software library's THKQ_FreeName", LibraryFreeName<true>, FreeRoad::kFree},
    {"the HSM library's THKQ_FreeName", LibraryFreeName<false>, FreeRoad::kFree},
    {"operator delete", Through<New, Delete>, FreeRoad::kDelete},
    {"operator delete[]", Through<NewArray, DeleteArray>, FreeRoad::kDelete},
    {"operator delete, nothrow", Through<NewNothrow, DeleteNothrow>, FreeRoad::kDelete},
    {"operator delete[], nothrow", Through<NewArrayNothrow, DeleteArrayNothrow>, FreeRoad::kDelete},
    {"operator delete, aligned", Through<NewAligned, DeleteAligned>, FreeRoad::kDelete},
    {"operator delete[], aligned", Through<NewArrayAligned, DeleteArrayAligned>, FreeRoad::kDelete},
    {"operator delete, aligned, nothrow", Through<NewAlignedNothrow, DeleteAlignedNothrow>, FreeRoad::kDelete},
    {"operator delete[], aligned, nothrow", Through<NewArrayAlignedNothrow, DeleteArrayAlignedNothrow>,
     FreeRoad::kDelete},
    {"operator delete, sized", SizedDelete<false, false>, FreeRoad::kDelete},
    {"operator delete[], sized", SizedDelete<true, false>, FreeRoad::kDelete},
    {"operator delete, sized, aligned", SizedDelete<false, true>, FreeRoad::kDelete},
    {"operator delete[], sized, aligned", SizedDelete<true, true>, FreeRoad::kDelete},
    {"a std::string's buffer", StringBuffer, FreeRoad::kDelete},
};

// The RA key's private values, as libcrypto reads them from the fixture.
std::vector<Secret> RaKeySecrets() {
  EVP_PKEY *key = FixtureKey("ra");
  EXPECT_NE(key, nullptr);
  return key ? PrivateValues(key) : std::vector<Secret>{};
}

Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

std::string Report(const std::vector<FreedSecret> &found) {
  std::string text;
  for (const FreedSecret &f : found) text += "\n  " + f.Describe();
  return text;
}

// Each road, each byte order: the block is reported, once, with the whole
// value, the order it lay in and the road that freed it.
TEST(FreeWatchSees, ASecretFreedByEveryRoadInEitherOrder) {
  std::vector<Secret> secrets = RaKeySecrets();
  ASSERT_EQ(secrets.size(), 6u);
  secrets.resize(1);  // d
  const Secret &d = secrets[0];
  const FreeRoad hook = FreeRoad::kSanitizerHook;
  for (const Way &road : kWays) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(road.name) + (reversed ? ", least significant byte first" : ""));
      const Bytes image = reversed ? Reversed(d.bytes) : d.bytes;
      FreeWatch watch;
      road.release(image);
      const std::vector<FreedSecret> found = watch.Holding(secrets);
      ASSERT_EQ(found.size(), 1u) << Report(found);
      EXPECT_EQ(found[0].secret, d.name);
      EXPECT_EQ(found[0].reversed, reversed);
      EXPECT_EQ(found[0].run, d.bytes.size());
      EXPECT_EQ(found[0].road, FreeWatch::SanitizerHook() ? hook : road.road) << FreeWatch::How();
      EXPECT_EQ(watch.Dropped(), 0u);
    }
  }
}

// What BN_free leaves: the limbs, least significant byte first, found as
// such; BN_clear_free wipes them, and a block wiped before its free is not
// reported either.
TEST(FreeWatchSees, BignumLimbsButNotWipedBlocks) {
  std::vector<Secret> secrets = RaKeySecrets();
  ASSERT_EQ(secrets.size(), 6u);
  const Secret &p = secrets[1];
  {
    BIGNUM *b = BN_bin2bn(p.bytes.data(), static_cast<int>(p.bytes.size()), nullptr);
    ASSERT_NE(b, nullptr);
    FreeWatch watch;
    BN_free(b);
    const std::vector<FreedSecret> found = watch.Holding(secrets);
    ASSERT_EQ(found.size(), 1u) << Report(found);
    EXPECT_EQ(found[0].secret, p.name);
    EXPECT_TRUE(found[0].reversed);
    EXPECT_EQ(found[0].run, p.bytes.size());
  }
  {
    BIGNUM *b = BN_bin2bn(p.bytes.data(), static_cast<int>(p.bytes.size()), nullptr);
    ASSERT_NE(b, nullptr);
    auto *block = static_cast<std::uint8_t *>(OPENSSL_malloc(p.bytes.size()));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, p.bytes.data(), p.bytes.size());
    FreeWatch watch;
    BN_clear_free(b);
    OPENSSL_clear_free(block, p.bytes.size());
    EXPECT_EQ(Report(watch.Holding(secrets)), "");
    EXPECT_GE(watch.Count(), 3u);  // the limbs, the BIGNUM, the block
  }
}

// A secret's part is found too: a run of 16 bytes from its middle, not one
// of 15.
TEST(FreeWatchSees, AnyRunOfSixteenBytes) {
  std::vector<Secret> secrets = RaKeySecrets();
  ASSERT_EQ(secrets.size(), 6u);
  const Bytes &q = secrets[2].bytes;
  for (std::size_t length : {SecretSearch::kRun, SecretSearch::kRun - 1}) {
    SCOPED_TRACE(length);
    const Bytes image(q.begin() + 37, q.begin() + 37 + static_cast<long>(length));
    FreeWatch watch;
    Through<Malloc, Free>(image);
    const std::vector<FreedSecret> found = watch.Holding(secrets);
    if (length == SecretSearch::kRun) {
      ASSERT_EQ(found.size(), 1u) << Report(found);
      EXPECT_EQ(found[0].secret, secrets[2].name);
      EXPECT_EQ(found[0].offset, 24u);
      EXPECT_EQ(found[0].run, length);
    } else {
      EXPECT_EQ(Report(found), "");
    }
  }
}

// The content key of a CRS message's envelope, as its recipient's key
// unwraps it (libcrypto).
Bytes ContentKey(const Bytes &envelope, EVP_PKEY *recipientKey) {
  const Bytes ci = Tlv(0x30, crs::CatBytes({FromHex("06092A864886F70D010703"), Tlv(0xA0, envelope)}));
  const unsigned char *p = ci.data();
  testca::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(ci.size())));
  if (!p7 || !PKCS7_type_is_enveloped(p7.get())) return {};
  STACK_OF(PKCS7_RECIP_INFO) *infos = p7->d.enveloped->recipientinfo;
  if (sk_PKCS7_RECIP_INFO_num(infos) != 1) return {};
  const ASN1_OCTET_STRING *wrapped = sk_PKCS7_RECIP_INFO_value(infos, 0)->enc_key;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(recipientKey, nullptr);
  Bytes key(512);
  std::size_t len = key.size();
  const bool opened = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
                      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                      EVP_PKEY_decrypt(ctx, key.data(), &len, wrapped->data,
                                       static_cast<std::size_t>(wrapped->length)) == 1;
  EVP_PKEY_CTX_free(ctx);
  key.resize(opened ? len : 0);
  return key;
}

struct Build {
  const char *name;
  bool software;
  bool enciphered;  // the password or PIN line enciphered in the configuration
};
void PrintTo(const Build &build, std::ostream *out) { *out << build.name; }

// One request through the library: encoded, posted, its answer opened; the
// answer lists as the library gave them.
struct Road {
  int encoded = -1, posted = -1, opened = -1;
  Answer sent, exchanged, decoded;
};

class FreedSecrets : public ::testing::TestWithParam<Build> {
 protected:
  void Travel(ApiLibrary &lib, ApiLibrary::Cycle encoder, const Fields &fields, Road *road) {
    NameList request(fields);
    THKQ_NAME *list = nullptr;
    road->encoded = encoder(request.get(), &list, nullptr, conf_.c_str(), nullptr);
    road->sent = AnswerOf(list);
    lib.FreeName(&list);
    Fields csr = {{"csr", road->sent["csr"]}};
    NameList post(csr);
    road->posted = lib.ExchangeMsg(ca_.url().c_str(), nullptr, 0, post.get(), &list);
    road->exchanged = AnswerOf(list);
    lib.FreeName(&list);
    Fields text = {{"encryptedText", road->exchanged["encryptedText"]}};
    NameList answer(text);
    road->opened = lib.DecodeCertRep(answer.get(), &list, nullptr, conf_.c_str(), nullptr);
    road->decoded = AnswerOf(list);
    lib.FreeName(&list);
  }

  // The content keys of both envelopes, as their recipients' keys unwrap
  // them: the request's for the administrator, the answer's for the RA.
  static void AddContentKeys(const std::string &what, const Road &road, std::vector<Secret> *secrets) {
    crs::Reply request, reply;
    ReadCrsRequest(road.sent.at("csr"), request);
    ASSERT_EQ(request.error, "");
    ReadCrsAnswer(road.exchanged.at("encryptedText"), reply);
    ASSERT_EQ(reply.error, "");
    secrets->push_back({what + " request's content key", ContentKey(request.envelope, FixtureKey("admin"))});
    ASSERT_GE(secrets->back().bytes.size(), 16u);
    secrets->push_back({what + " answer's content key", ContentKey(reply.envelope, FixtureKey("ra"))});
    ASSERT_GE(secrets->back().bytes.size(), 16u);
  }

  std::string conf_;
  TestCa ca_{{"--max-requests", "2"}};
};

// A revocation (its challenge) and a renewal enrollment (its secret code
// and challenge, which the CA echoes in the answer's regInfo), each with a
// signer start and clean-up of its own, and a clean-up of the global
// context after them.
TEST_P(FreedSecrets, NoneAcrossStartsRequestsAnswersAndCleanUps) {
  ApiLibrary &lib = GetParam().software ? SoftwareLibrary() : HsmLibrary();
  ASSERT_TRUE(lib.loaded());
  ASSERT_NE(ca_.port(), 0);
  SignerFiles files;
  std::vector<Secret> secrets = RaKeySecrets();
  ASSERT_EQ(secrets.size(), 6u);
  SignerFiles::Lines lines;
  if (GetParam().software) {
    lines = files.SoftwareLines();
    secrets.push_back({"key file password", ToBytes(files.password())});
    secrets.push_back({"key file's derived key", PbeDerivedKey(ReadBytes(files.keyFile()), files.password())});
    ASSERT_EQ(secrets.back().bytes.size(), 24u);
  } else {
    Token &token = Token::Get();
    ASSERT_TRUE(token.ready());
    token.UseStub();
    const int slot = TokenSlotNumber();
    ASSERT_GE(slot, 0);
    lines = files.HsmLines(slot, kUserPin);
    secrets.push_back({"user PIN", ToBytes(kUserPin)});
  }
  if (GetParam().enciphered) {
    // The reader tries the older key first, then the current one (no seed
    // file in the working folder: the build-time seed).
    const std::string password = GetParam().software ? files.password() : kUserPin;
    conf_ = files.WriteConfig("signer.conf", lines, {{"password", ""}});
    WriteFile(conf_, ReadFile(conf_) + "# DECRYPT VALUE ON THE FOLLOWING LINE\npassword " +
                         CfgOpensslEncipher(password) + "\n");
    for (bool older : {false, true}) {
      const Bytes k = CfgCipherKey(FromHex(THKQ_CFG_SEED_B), older);
      secrets.push_back({older ? "configuration cipher's older key" : "configuration cipher's key",
                         Bytes(k.begin(), k.begin() + 24)});
    }
  } else {
    conf_ = files.WriteConfig("signer.conf", lines);
  }
  // Letters and digits only: the regInfo text carries them as they are.
  const std::string revocationChallenge = "revoke9GxChallengeOfThisTest";
  const std::string secretCode = "renewalSecretCode4Qm7Zt";
  const std::string renewalChallenge = "renewalChallenge8Vw2Lp";
  secrets.push_back({"revocation challenge", ToBytes(revocationChallenge)});
  secrets.push_back({"renewal secret code", ToBytes(secretCode)});
  secrets.push_back({"renewal challenge", ToBytes(renewalChallenge)});

  // A certificate of the CA to revoke: the RA's own serial will do.
  const Fields revocation = {{"issuerName", "CN=Fixture CA, OU=Issuing, O=Fixture Org, C=US"},
                             {"certSerial", "01"},
                             {"reason", "Key compromise"},
                             {"challenge", revocationChallenge}};
  const Fields renewal = {{"public_key", Base64Of(ReadBytes(FixturePath("spki.der")))},
                          {"corp_company", "Fixture Org"},
                          {"org_unit", "Users"},
                          {"thenroll_url", "x"},
                          {"lifecycle_request", "renew"},
                          {"getMethod", "renewalID"},
                          {"secretCode", secretCode},
                          {"challenge", renewalChallenge}};
  Road revoked, renewed;
  FreeWatch watch;
  Travel(lib, lib.EncodeRevReq, revocation, &revoked);
  Travel(lib, lib.EncodePKCSReq, renewal, &renewed);
  lib.CleanupSigner(nullptr);
  watch.Stop();
  for (const Road *road : {&revoked, &renewed}) {
    ASSERT_EQ(road->encoded, 0);
    ASSERT_EQ(road->posted, 0);
    ASSERT_EQ(road->opened, 0);
    EXPECT_EQ(road->decoded.at("transaction_id"), road->sent.at("transaction_id"));
  }
  EXPECT_EQ(revoked.decoded["operation"], "RevRep");
  EXPECT_EQ(renewed.decoded["operation"], "CertRep");
  EXPECT_EQ(renewed.decoded["secretCode"], secretCode);  // the answer carried it back
  AddContentKeys("revocation", revoked, &secrets);
  AddContentKeys("renewal", renewed, &secrets);

  // Blocks of every size were seen: libcrypto's, the library's, the key's.
  EXPECT_GT(watch.Count(), 1000u);
  EXPECT_GT(watch.Largest(), 4096u);
  EXPECT_EQ(watch.Dropped(), 0u);
  for (const FreedSecret &f : watch.Holding(secrets))
    ADD_FAILURE() << "freed unwiped: " << f.Describe() << " (seen through " << FreeWatch::How() << ")";
  EXPECT_EQ(ca_.Wait(10), 0) << ca_.Log();
}

INSTANTIATE_TEST_SUITE_P(Builds, FreedSecrets,
                         ::testing::Values(Build{"Software", true, false}, Build{"Hsm", false, false},
                                           Build{"SoftwareEnciphered", true, true},
                                           Build{"HsmEnciphered", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace thkq::test
