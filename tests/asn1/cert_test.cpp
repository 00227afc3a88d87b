// Every certificate of the machine's CA bundle through an RFC 5280 template:
// the fields agree with libcrypto's reading, recode gives the same bytes, and
// a BER rewriting of each certificate recodes to its DER.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "tests/asn1/bundle.h"
#include "tests/support/testsupport.h"
#include "tests/asn1/certtemplate.h"
#include "tests/asn1/util.h"

namespace {

using namespace asn1test;
using certtmpl::CertView;
using thkq::test::ToHex;

Bytes I2dName(const X509_NAME *name) {
  unsigned char *out = nullptr;
  int n = i2d_X509_NAME(name, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return b;
}

Bytes ItemBytes(const ITEM &i) { return Bytes(i.data, i.data + i.len); }

int RecodeCert(const Bytes &in, Bytes *out) {
  ITEM versionDefault;
  void *slots[certtmpl::kSlotCount];
  certtmpl::BindRecode(&versionDefault, slots);
  return Recode(certtmpl::kCertificate, slots, in, out);
}

class Bundle : public ::testing::Test {
 protected:
  void SetUp() override {
    certs_ = bundle::Certificates(thkq::test::SystemCertificateFiles());
    if (certs_.empty()) GTEST_SKIP();  // or failed under CI=true
    // The minted fixtures join the bundle.
    auto fixtures = bundle::Certificates(thkq::test::FilesIn(thkq::test::FixturePath(""), {".pem"}));
    ASSERT_GE(fixtures.size(), 11u);
    certs_.insert(certs_.end(), fixtures.begin(), fixtures.end());
  }
  // The named fixture certificate, for tests that take one.
  static Bytes Fixture(const char *name) {
    return thkq::test::ReadBytes(thkq::test::FixturePath(std::string(name) + ".cert.der"));
  }
  std::vector<Bytes> certs_;
};

TEST_F(Bundle, EveryCertificateDecodesAsLibcryptoReadsIt) {
  for (const Bytes &der : certs_) {
    const unsigned char *p = der.data();
    X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x, nullptr);
    CertView v{};
    void *slots[certtmpl::kSlotCount];
    certtmpl::BindDecode(&v, slots);
    ASSERT_EQ(Decode(certtmpl::kCertificate, slots, der), 0);
    SCOPED_TRACE(ToHex(ItemBytes(v.subject)));
    EXPECT_EQ(v.cert.data, der.data());
    EXPECT_EQ(v.cert.len, der.size());
    EXPECT_EQ(v.version, X509_get_version(x));
    EXPECT_EQ(ItemBytes(v.subject), I2dName(X509_get_subject_name(x)));
    EXPECT_EQ(ItemBytes(v.issuer), I2dName(X509_get_issuer_name(x)));
    ITEM serial{};
    ASSERT_EQ(cryptoC_ASN_DecodeAny(&serial, 0x02, &v.serial), 0);
    const ASN1_INTEGER *sn = X509_get0_serialNumber(x);
    Bytes magnitude = ItemBytes(serial);
    while (magnitude.size() > 1 && magnitude[0] == 0) magnitude.erase(magnitude.begin());
    EXPECT_EQ(magnitude,
              Bytes(ASN1_STRING_get0_data(sn), ASN1_STRING_get0_data(sn) + ASN1_STRING_length(sn)));
    const ASN1_BIT_STRING *sig = nullptr;
    X509_get0_signature(&sig, nullptr, x);
    EXPECT_EQ(
        Bytes(v.signatureValue.data, v.signatureValue.data + v.signatureValue.len),
        Bytes(ASN1_STRING_get0_data(sig), ASN1_STRING_get0_data(sig) + ASN1_STRING_length(sig)));
    EXPECT_EQ(static_cast<int>(v.extensionCount), X509_get_ext_count(x));
    unsigned char *tbs = nullptr;
    int tbsLen = i2d_re_X509_tbs(x, &tbs);
    EXPECT_EQ(ItemBytes(v.tbs), Bytes(tbs, tbs + tbsLen));
    OPENSSL_free(tbs);
    // The to-be-signed part decodes on its own through the sub-template.
    CertView inner{};
    certtmpl::BindDecode(&inner, slots);
    ASSERT_EQ(Decode(ASN_GetSubTemplate(certtmpl::kCertificate, certtmpl::kTbsIndex), slots,
                     ItemBytes(v.tbs)),
              0);
    EXPECT_EQ(inner.extensionCount, v.extensionCount);
    X509_free(x);
  }
}

TEST_F(Bundle, EveryCertificateRecodesByteIdentical) {
  for (const Bytes &der : certs_) {
    Bytes out;
    ASSERT_EQ(RecodeCert(der, &out), 0);
    EXPECT_EQ(out, der);
  }
}

// --- BER rewriting of a DER certificate --------------------------------------

struct Tlv {
  uint8_t id;
  const uint8_t *contents;
  size_t len;
};

std::vector<Tlv> ParseDer(const uint8_t *p, size_t n) {
  std::vector<Tlv> out;
  size_t i = 0;
  while (i < n) {
    uint8_t id = p[i++];
    size_t len = p[i++];
    if (len & 0x80) {
      size_t k = len & 0x7F;
      len = 0;
      while (k--) len = (len << 8) | p[i++];
    }
    out.push_back({id, p + i, len});
    i += len;
  }
  return out;
}

// DER length octets, or (longForm) always four length octets.
void PutLength(Bytes *out, size_t len, bool longForm) {
  if (!longForm && len < 0x80) {
    out->push_back(static_cast<uint8_t>(len));
    return;
  }
  int octets = longForm ? 4 : len < 0x100 ? 1 : len < 0x10000 ? 2 : 3;
  out->push_back(static_cast<uint8_t>(0x80 | octets));
  for (int s = 8 * (octets - 1); s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(len >> s));
}

// The string and time types the rewriting splits into segments.
bool IsString(uint8_t id) {
  static const uint8_t kStrings[] = {0x03, 0x04, 0x0C, 0x13, 0x14, 0x16, 0x17, 0x18, 0x1A, 0x1E};
  return std::find(std::begin(kStrings), std::end(kStrings), id) != std::end(kStrings);
}

// Rewrites DER as BER: indefinite lengths, four-octet lengths and strings
// split into constructed segments, chosen in turn. Segments are written as
// X.690 8.23.3 has them: BIT STRINGs for a BIT STRING, OCTET STRINGs for
// every other string and time type. An empty element that ends a
// definite-length parent keeps the short length form: OpenSSL's
// ASN1_get_object wants a byte after long-form length octets (it refuses
// the valid 30 03 05 81 00), and asn1parse checks this output.
Bytes Berify(const uint8_t *p, size_t n, unsigned *turn, bool definiteParent) {
  Bytes out;
  const std::vector<Tlv> tlvs = ParseDer(p, n);
  for (size_t i = 0; i < tlvs.size(); i++) {
    const Tlv &t = tlvs[i];
    const bool endsDefinite = definiteParent && i + 1 == tlvs.size();
    unsigned k = (*turn)++;
    if (t.id & 0x20) {
      Bytes inner = Berify(t.contents, t.len, turn, k % 3 != 0);
      out.push_back(t.id);
      if (k % 3 == 0) {
        out.push_back(0x80);
        out.insert(out.end(), inner.begin(), inner.end());
        out.push_back(0);
        out.push_back(0);
      } else {
        PutLength(&out, inner.size(), k % 3 == 1 && !(inner.empty() && endsDefinite));
        out.insert(out.end(), inner.begin(), inner.end());
      }
      continue;
    }
    const bool bits = t.id == 0x03;
    const size_t dataLen = bits ? t.len - 1 : t.len;
    if (IsString(t.id) && dataLen >= 2 && k % 2 == 0) {
      const uint8_t *data = t.contents + (bits ? 1 : 0);
      const uint8_t segment = bits ? 0x03 : 0x04;
      size_t half = dataLen / 2;
      out.push_back(static_cast<uint8_t>(t.id | 0x20));
      out.push_back(0x80);
      out.push_back(segment);
      PutLength(&out, half + (bits ? 1 : 0), false);
      if (bits) out.push_back(0);
      out.insert(out.end(), data, data + half);
      out.push_back(segment);
      PutLength(&out, dataLen - half + (bits ? 1 : 0), true);
      if (bits) out.push_back(t.contents[0]);
      out.insert(out.end(), data + half, data + dataLen);
      out.push_back(0);
      out.push_back(0);
      continue;
    }
    out.push_back(t.id);
    PutLength(&out, t.len, k % 3 == 1 && !(t.len == 0 && endsDefinite));
    out.insert(out.end(), t.contents, t.contents + t.len);
  }
  return out;
}

// The rewriting's first choice, from the certificate's own bytes (FNV-1a):
// the same BER for a certificate wherever it stands in the list.
unsigned FirstTurn(const Bytes &der) {
  uint32_t h = 2166136261u;
  for (uint8_t b : der) h = (h ^ b) * 16777619u;
  return h % 6;
}

TEST_F(Bundle, BerRewritingOfEveryCertificateRecodesToItsDer) {
  std::string all;
  for (const Bytes &der : certs_) {
    unsigned turn = FirstTurn(der);
    Bytes ber = Berify(der.data(), der.size(), &turn, true);
    ASSERT_NE(ber, der);
    Bytes out;
    ASSERT_EQ(RecodeCert(ber, &out), 0) << ToHex(ber);
    EXPECT_EQ(out, der);
    all.append(ber.begin(), ber.end());
  }
  // Every rewriting is BER the OpenSSL command line reads too.
  std::string parsed = thkq::test::Openssl({"asn1parse", "-inform", "DER"}, all);
  EXPECT_NE(parsed.find("l=inf"), std::string::npos);
  EXPECT_EQ(parsed.find("Error"), std::string::npos);
  size_t tops = 0;
  for (size_t at = parsed.find(":d=0 "); at != std::string::npos; at = parsed.find(":d=0 ", at + 1))
    tops++;
  EXPECT_EQ(tops, certs_.size());
}

TEST_F(Bundle, EmptyVersionWrapperIsDroppedOnRecode) {
  // A version-1 shaped certificate: no version, no extensions.
  const Bytes der = Fixture("ee-valid");
  CertView v{};
  void *slots[certtmpl::kSlotCount];
  certtmpl::BindDecode(&v, slots);
  ASSERT_EQ(Decode(certtmpl::kCertificate, slots, der), 0);
  auto build = [&](const Bytes &versionWrapper) {
    Bytes tbs = versionWrapper;
    for (const ITEM *f : {&v.serial, &v.tbsSignature, &v.issuer})
      tbs.insert(tbs.end(), f->data, f->data + f->len);
    const uint8_t *validity = v.issuer.data + v.issuer.len;
    tbs.insert(tbs.end(), validity, static_cast<const uint8_t *>(v.subject.data));
    for (const ITEM *f : {&v.subject, &v.spki}) tbs.insert(tbs.end(), f->data, f->data + f->len);
    Bytes body{0x30};
    PutLength(&body, tbs.size(), false);
    body.insert(body.end(), tbs.begin(), tbs.end());
    const uint8_t *rest = v.signatureAlgorithm.data;
    body.insert(body.end(), rest, der.data() + der.size());
    Bytes cert{0x30};
    PutLength(&cert, body.size(), false);
    cert.insert(cert.end(), body.begin(), body.end());
    return cert;
  };
  Bytes v1 = build({});
  Bytes withEmpty = build({0xA0, 0x00});
  Bytes withIndefinite = build({0xA0, 0x80, 0x00, 0x00});
  Bytes out;
  ASSERT_EQ(RecodeCert(v1, &out), 0);
  EXPECT_EQ(out, v1);
  ASSERT_EQ(RecodeCert(withEmpty, &out), 0);
  EXPECT_EQ(out, v1);
  ASSERT_EQ(RecodeCert(withIndefinite, &out), 0);
  EXPECT_EQ(out, v1);
  // Decoding the v1 shape leaves the version untouched at 0.
  CertView v1view{};
  certtmpl::BindDecode(&v1view, slots);
  ASSERT_EQ(Decode(certtmpl::kCertificate, slots, v1), 0);
  EXPECT_EQ(v1view.version, 0);
  EXPECT_EQ(v1view.versionWrapper.data, nullptr);
}

TEST_F(Bundle, TruncatedCertificatesFailWithACode) {
  const Bytes der = Fixture("ee-valid");
  for (size_t cut = 0; cut < der.size(); cut += 7) {
    Bytes part(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(cut));
    CertView v{};
    void *slots[certtmpl::kSlotCount];
    certtmpl::BindDecode(&v, slots);
    EXPECT_EQ(Decode(certtmpl::kCertificate, slots, part), ASN_E_TRUNCATED);
  }
}

}  // namespace
