// Two configurations in one process whose hierarchies were minted apart
// with the same names and serials (a test and a production hierarchy, or a
// CA re-issued under its old serial): each signer signs with its own
// certificates, one after the other and with the other's context held
// started beside it (its chains alive). Each request is read back by
// libcrypto with its own world's administrator key and RA certificate.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "source/signerctx.h"
#include "tests/support/crsread.h"
#include "tests/support/namelist.h"
#include "tests/support/testca.h"

namespace thkq::test {
namespace {

constexpr const char *kCaName = "CN=Fixture CA, OU=Issuing, O=Fixture Org, C=US";

// A hierarchy minted apart by the fixtures' script (same names, serials
// and dates; keys of its own), and a software-key configuration naming it.
struct World {
  TempDir dir;
  std::string folder, conf;
  testca::X509Ptr admin, ra;
  testca::KeyPtr adminKey;

  explicit World(const std::string &from) : folder(from) {
    const std::string pass = ReadFile(folder + "/ra.key.pass");
    conf = dir.file("sw.conf");
    WriteFile(conf, "certfile " + folder + "/ra.cert.der\nencCert " + folder +
                        "/admin.cert.der\ncaCert " + folder + "/ca.cert.der\nrootCert " + folder +
                        "/root.cert.der\nkeyfile " + folder + "/ra.key.p8.der\npassword " + pass +
                        "\n");
    admin.reset(ReadPem(folder + "/admin.cert.pem"));
    ra.reset(ReadPem(folder + "/ra.cert.pem"));
    std::unique_ptr<BIO, testca::Freer<BIO_free>> in(
        BIO_new_file((folder + "/admin.key.pem").c_str(), "r"));
    adminKey.reset(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  }
  static X509 *ReadPem(const std::string &path) {
    std::unique_ptr<BIO, testca::Freer<BIO_free>> in(BIO_new_file(path.c_str(), "r"));
    return in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr;
  }
  std::set<Bytes> Certs() const {
    std::set<Bytes> out;
    for (const char *n : {"ra", "admin", "ca", "root"}) out.insert(ReadBytes(folder + "/" + n + ".cert.der"));
    return out;
  }
};

// A GetCert request of the configuration (or of the started context),
// read back with the world's administrator key: its signer and every
// certificate it carries must be the world's own. Empty when all is well.
std::string RequestProblem(const World &w, THSignerContext *ctx) {
  const Fields fields = {{"issuerName", kCaName}, {"certSerial", "1003"}};
  NameList request(fields);
  if (ctx) ctx->request = request.get();  // a context of the caller's carries its request
  THKQ_NAME *list = nullptr;
  const int status = THKQ_EncodeGetCert(request.get(), &list, nullptr,
                                        ctx ? nullptr : w.conf.c_str(), ctx);
  const Answer answer = AnswerOf(list);
  THKQ_FreeName(&list);
  if (status != 0) return "status " + std::to_string(status);
  if (!answer.count("csr")) return "no csr";
  auto der = OpensslUnBase64(answer.at("csr"));
  if (!der) return "csr is not Base64";
  crs::Reply r;
  ReadCrsMessage(Bytes(der->begin(), der->end()), w.admin.get(), w.adminKey.get(), w.ra.get(), r);
  if (!r.error.empty()) return r.error;
  if (!r.verified) return "the signature does not verify with the world's RA certificate";
  const std::set<Bytes> own = w.Certs();
  for (X509 *c : r.certs) {
    unsigned char *p = nullptr;
    const int len = i2d_X509(c, &p);
    const Bytes carried(p, p + (len > 0 ? len : 0));
    OPENSSL_free(p);
    X509_free(c);
    if (!own.count(carried)) return "a carried certificate is another world's";
  }
  return "";
}

TEST(TwoWorlds, SameNamesAndSerialsEachSignsWithItsOwnCertificates) {
  TempDir mint;
  const std::string twin = mint.file("twin");
  const CommandResult minted = thkq::test::Run({"bash", THKQ_MINT_SCRIPT, twin});
  ASSERT_EQ(minted.status, 0) << minted.err;
  // The shared fixtures beside it (requests leave their files as they are).
  World a(std::filesystem::path(FixturePath("ra.cert.der")).parent_path().string()), b(twin);
  ASSERT_NE(ReadBytes(a.folder + "/ca.cert.der"), ReadBytes(b.folder + "/ca.cert.der"));
  ASSERT_TRUE(a.admin && a.ra && a.adminKey && b.admin && b.ra && b.adminKey);

  // One after the other.
  for (const World *w : {&a, &b, &a, &b}) EXPECT_EQ(RequestProblem(*w, nullptr), "");

  // a's context started and held (its chains alive) while b's cycles run,
  // then a's own cycle on it.
  THSignerContext held;
  held.configPath = a.conf.c_str();
  ASSERT_EQ(THKQ_InitSigner(nullptr, &held), 0);
  EXPECT_EQ(RequestProblem(b, nullptr), "");
  EXPECT_EQ(RequestProblem(a, &held), "");
  EXPECT_EQ(RequestProblem(b, nullptr), "");
  THKQ_CleanupSigner(&held);
}

}  // namespace
}  // namespace thkq::test
