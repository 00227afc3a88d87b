// What a certificates-only message may bring into the store besides plain
// certificates: attribute certificates (signed by `openssl dgst -sign`,
// added as v2AttrCert choices to a message `openssl crl2pkcs7` made, which
// `openssl cms` reads back) stored once their issuer's chain is built and
// its key verifies them; CRLs (made by libcrypto) stored when their signer's
// chain is good or when a self-signed certificate of their issuer that the
// store holds as trusted signed them, never on the word of a self-signed
// certificate that is not trusted or came in the same message. A signed
// message stores neither on those grounds.
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>

#include "tests/messages/certsonly.h"
#include "tests/support/acmint.h"

namespace thkq::test {
namespace {

// The elements inside the one element the bytes hold, each whole
// (libcrypto's header parser; definite lengths).
std::vector<Bytes> Parts(const Bytes &der) {
  std::vector<Bytes> out;
  const unsigned char *p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) & 0x80) return out;
  const unsigned char *end = p + len;
  while (p < end) {
    const unsigned char *start = p;
    if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) return {};
    p += len;
    out.emplace_back(start, p);
  }
  return out;
}

Bytes Contents(const Bytes &element) {
  const unsigned char *p = element.data();
  long len = 0;
  int tag = 0, cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(element.size())) & 0x80) return {};
  return Bytes(p, p + len);
}

// The signedData of a ContentInfo with the attribute certificates added to
// its certificates as v2AttrCert choices ([2] in place of the SEQUENCE).
Bytes WithACs(const Bytes &contentInfo, const std::vector<Bytes> &acs) {
  const std::vector<Bytes> top = Parts(contentInfo);
  EXPECT_EQ(top.size(), 2u);
  if (top.size() != 2) return {};
  std::vector<Bytes> body = Parts(Contents(top[1]));
  Bytes added;
  for (Bytes ac : acs) {
    ac[0] = 0xA2;
    added.insert(added.end(), ac.begin(), ac.end());
  }
  // version, digestAlgorithms, contentInfo, then [0] certificates if any.
  if (body.size() > 3 && body[3][0] == 0xA0) {
    body[3] = AcElement(0xA0, AcJoin({Contents(body[3]), added}));
  } else {
    body.insert(body.begin() + 3, AcElement(0xA0, added));
  }
  Bytes joined;
  for (const Bytes &b : body) joined.insert(joined.end(), b.begin(), b.end());
  return AcElement(0x30, AcJoin({top[0], AcElement(0xA0, AcElement(0x30, joined))}));
}

// The attribute certificates the store was given: their serials.
std::vector<Bytes> *g_acInserts = nullptr;

int SpyInsertAC(const unsigned char *issuer, unsigned int issuerLen, const unsigned char *serial,
                unsigned int serialLen, const unsigned char *holder, unsigned int holderLen,
                ListObject der, void *handle) {
  if (g_acInserts) g_acInserts->emplace_back(serial, serial + serialLen);
  return InsertAttribCertIM(issuer, issuerLen, serial, serialLen, holder, holderLen, der, handle);
}

struct ACSpy {
  std::vector<Bytes> serials;
  explicit ACSpy(Store &store) {
    store.ctx.InsertAttribCert = SpyInsertAC;
    g_acInserts = &serials;
  }
  ~ACSpy() { g_acInserts = nullptr; }
  ACSpy(const ACSpy &) = delete;
  ACSpy &operator=(const ACSpy &) = delete;
};

const Bytes kACSerial = {0x2A, 0x01};

Bytes FixtureAC(const std::string &issuer, const std::string &key, const std::string &from,
                const std::string &to) {
  return MintAC(SubjectOf(Fixture("ee-valid")), SubjectOf(Fixture(issuer)), Key(key),
                kAcSha256WithRsa, from, to);
}

TEST(CertsOnlyAC, CheckedAgainstTheIssuerChain) {
  const struct {
    const char *what, *issuer, *key, *from, *to;
    bool stored;
    int code;  // of the warning "selecting attribute certificate status"
  } cases[] = {
      {"current", "ca", "ca", "20200101000000Z", "20491231235959Z", true, 0},
      // The check reports the validity as a status; the issuer vouches all the same.
      {"expired", "ca", "ca", "20100101000000Z", "20200101000000Z", true, 0},
      {"another key under the CA's name", "ca", "admin", "20200101000000Z", "20491231235959Z",
       false, TK_SIGNATURE_NOT_VERIFIED},
      {"issuer that is not a CA", "admin", "admin", "20200101000000Z", "20491231235959Z", false,
       TK_CERT_CHAIN},
      {"issuer without a trusted chain", "pca", "pca", "20200101000000Z", "20491231235959Z",
       false, TK_CERT_CHAIN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Store store;
    YouSet you;
    Warnings w;
    ACSpy spy(store);
    const Bytes ac = FixtureAC(c.issuer, c.key, c.from, c.to);
    ASSERT_EQ(ReadBack(WithACs(Crl2Pkcs7({"admin", "pca"}), {ac}), you.h, store, false, &w.ctx),
              0);
    EXPECT_TRUE(Stored(store, Fixture("admin")));
    EXPECT_EQ(spy.serials, c.stored ? std::vector<Bytes>{kACSerial} : std::vector<Bytes>{});
    EXPECT_EQ(w.CodeOf("selecting attribute certificate status"), c.code);
    // The issuer members the check added are gone again.
    EXPECT_EQ(MemberCount(you.h), 0u);
  }
}

TEST(CertsOnlyAC, OpensslReadsTheChoiceAndTheGoodOneOfThreeIsStored) {
  const Bytes good = FixtureAC("ca", "ca", "20200101000000Z", "20491231235959Z");
  const Bytes forged = FixtureAC("ca", "ra", "20200101000000Z", "20491231235959Z");
  const Bytes malformed = AcElement(0x30, {0x02, 0x01, 0x05});
  const Bytes message = WithACs(Crl2Pkcs7({}), {forged, malformed, good});
  TempDir dir;
  WriteBytes(dir.file("m.der"), message);
  const std::string printed =
      Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", dir.file("m.der")});
  EXPECT_NE(printed.find("v2AttrCert"), std::string::npos) << printed;

  Store store;
  YouSet you;
  Warnings w;
  ACSpy spy(store);
  ASSERT_EQ(ReadBack(message, you.h, store, false, &w.ctx), 0);
  EXPECT_EQ(spy.serials, std::vector<Bytes>{kACSerial});
  EXPECT_EQ(w.CodeOf("selecting attribute certificate status"), TK_SIGNATURE_NOT_VERIFIED);
  EXPECT_NE(w.CodeOf("decoding certificate"), 0);
  // Trusted reception stores certificates only.
  Store other;
  ACSpy none(other);
  ASSERT_EQ(ReadBack(message, you.h, other, true), 0);
  EXPECT_TRUE(none.serials.empty());
  // The good one under an indefinite length.
  const Bytes inner = Contents(good);
  const Bytes indefinite = AcJoin({Bytes{0x30, 0x80}, inner, Bytes{0x00, 0x00}});
  Store third;
  ACSpy again(third);
  ASSERT_EQ(ReadBack(WithACs(Crl2Pkcs7({}), {indefinite}), you.h, third), 0);
  EXPECT_EQ(again.serials, std::vector<Bytes>{kACSerial});
}

// A CRL of the issuer certificate's name, signed with the key given, in
// force now; PEM in the folder.
std::string MintCRL(const TempDir &dir, const std::string &issuer, const std::string &key) {
  X509 *cert = LoadCert(Cert(issuer));
  EVP_PKEY *pkey = LoadKey(Key(key));
  X509_CRL *crl = X509_CRL_new();
  const std::time_t now = std::time(nullptr);
  ASN1_TIME *last = ASN1_TIME_adj(nullptr, now, -1, 0);
  ASN1_TIME *next = ASN1_TIME_adj(nullptr, now, 30, 0);
  EXPECT_EQ(X509_CRL_set_version(crl, 1), 1);
  EXPECT_EQ(X509_CRL_set_issuer_name(crl, X509_get_subject_name(cert)), 1);
  EXPECT_EQ(X509_CRL_set1_lastUpdate(crl, last), 1);
  EXPECT_EQ(X509_CRL_set1_nextUpdate(crl, next), 1);
  EXPECT_GT(X509_CRL_sign(crl, pkey, EVP_sha256()), 0);
  const std::string path = dir.file(issuer + "-by-" + key + ".crl.pem");
  FILE *f = std::fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr);
  if (f) {
    PEM_write_X509_CRL(f, crl);
    std::fclose(f);
  }
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  X509_CRL_free(crl);
  EVP_PKEY_free(pkey);
  X509_free(cert);
  return path;
}

bool CRLStored(Store &store, const std::string &issuer) {
  CRLObject crl = nullptr;
  EXPECT_EQ(CreateCRLObject(&crl), 0);
  const Bytes name = SubjectOf(Fixture(issuer));
  ITEM i = {const_cast<unsigned char *>(name.data()), static_cast<unsigned int>(name.size())};
  UINT4 flags = 0;
  const int s = SelectCRLEtcByIT(crl, &flags, &i, T_time(nullptr), &store.ctx, nullptr);
  DestroyCRLObject(&crl);
  return s == 0;
}

enum class Proot { kAbsent, kTrusted, kUntrusted, kCarried };

TEST(CertsOnlyCRL, VouchedForOnlyByATrustedSelfSignedIssuer) {
  const struct {
    const char *what, *issuer, *key;
    Proot proot;
    bool stored;
  } cases[] = {
      {"the you set's trusted root", "root", "root", Proot::kAbsent, true},
      {"a self-signed certificate the store trusts", "proot", "proot", Proot::kTrusted, true},
      {"a self-signed certificate stored without trust", "proot", "proot", Proot::kUntrusted,
       false},
      {"a self-signed certificate in the same message", "proot", "proot", Proot::kCarried, false},
      {"another key under a trusted name", "proot", "root", Proot::kTrusted, false},
      {"no certificate of the issuer", "proot", "proot", Proot::kAbsent, false},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Store store;
    YouSet you;
    Warnings w;
    if (c.proot == Proot::kTrusted) store.AddCert(Fixture("proot"), DBASE_FROM_STORE);
    if (c.proot == Proot::kUntrusted) store.AddCert(Fixture("proot"));
    const std::vector<std::string> carried =
        c.proot == Proot::kCarried ? std::vector<std::string>{"proot"} : std::vector<std::string>{};
    ASSERT_EQ(ReadBack(Crl2Pkcs7(carried, MintCRL(dir, c.issuer, c.key)), you.h, store, false,
                       &w.ctx),
              0);
    EXPECT_EQ(CRLStored(store, c.issuer), c.stored);
    if (!c.stored) {
      EXPECT_EQ(w.CodeOf("verifying CRL in message by issuer self-signed cert"), TK_NOT_FOUND);
    }
    // Nothing gained trust on the way.
    UINT4 flags = 0;
    if (c.proot != Proot::kAbsent) {
      EXPECT_TRUE(Stored(store, Fixture("proot"), &flags));
      const UINT4 trusted = c.proot == Proot::kTrusted ? DBASE_FROM_STORE : 0;
      EXPECT_EQ(flags & DBASE_FROM_STORE, trusted);
    } else {
      EXPECT_FALSE(Stored(store, Fixture("proot")));
    }
  }
}

// A signedData by libcrypto (signer admin, its certificate carried) that
// also carries the CRL and the attribute certificate.
Bytes SignedWith(const std::string &crlPem, const Bytes &ac) {
  X509 *cert = LoadCert(Cert("admin"));
  EVP_PKEY *key = LoadKey(Key("admin"));
  const std::string text = "content";
  BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  PKCS7 *p7 = PKCS7_sign(cert, key, nullptr, in, PKCS7_BINARY);
  EXPECT_NE(p7, nullptr);
  FILE *f = std::fopen(crlPem.c_str(), "r");
  X509_CRL *crl = f ? PEM_read_X509_CRL(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  EXPECT_EQ(PKCS7_add_crl(p7, crl), 1);
  Bytes out = WithACs(P7Der(p7), {ac});
  X509_CRL_free(crl);
  PKCS7_free(p7);
  BIO_free(in);
  EVP_PKEY_free(key);
  X509_free(cert);
  return out;
}

TEST(CertsOnlyCRL, SignedMessagesStoreNeitherOnThoseGrounds) {
  TempDir dir;
  Store store;
  YouSet you;
  ACSpy spy(store);
  store.AddCert(Fixture("proot"), DBASE_FROM_STORE);
  const Bytes message = SignedWith(MintCRL(dir, "proot", "proot"),
                                   FixtureAC("ca", "ca", "20200101000000Z", "20491231235959Z"));
  ReceiveArgs args;
  args.you = you.h;
  args.store = &store.ctx;
  const Received r = Receive(message, args);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.content, ToBytes("content"));
  EXPECT_FALSE(CRLStored(store, "proot"));
  EXPECT_TRUE(spy.serials.empty());
  // The same CRL and attribute certificate without a signer are taken.
  ASSERT_EQ(ReadBack(WithACs(Crl2Pkcs7({}, MintCRL(dir, "proot", "proot")),
                             {FixtureAC("ca", "ca", "20200101000000Z", "20491231235959Z")}),
                     you.h, store),
            0);
  EXPECT_TRUE(CRLStored(store, "proot"));
  EXPECT_EQ(spy.serials, std::vector<Bytes>{kACSerial});
}

}  // namespace
}  // namespace thkq::test
