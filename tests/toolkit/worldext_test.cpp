// Extensions as CAs issue them: CRL numbers longer than 32 bits, and a
// subjectAltName holding an x400Address, made by the OpenSSL command line
// (from its ASN.1 generator syntax where needed) and read against
// libcrypto. Apart from worldcerts_test.cpp because libcrypto's x509v3 types
// clash with the toolkit's records.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <utility>
#include <vector>

#include "common/tmem.h"
#include "tests/support/testsupport.h"
#include "tests/toolkit/minica.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/names/gname.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/fields.h"

namespace thkq::test {

std::vector<std::pair<int, Bytes>> LibcryptoGeneralNames(const Bytes &der);

namespace {

Bytes V(const ITEM &i) { return Bytes(i.data, i.data + i.len); }

// 4. CRL numbers: 32 bits are read, longer ones (up to the 20 octets RFC
// 5280 allows) answer "does not fit".
TEST(WorldExtensions, CrlNumbers) {
  MiniCa ca;
  const struct {
    const char *number;
    int status;
  } cases[] = {
      {"01", 0},
      {"7FFFFFFF", 0},
      {"FFFFFFFF", 0},
      {"0100000000", TK_NUMBER_TOO_LARGE},
      {"0102030405060708090A0B0C0D0E0F1011121314", TK_NUMBER_TOO_LARGE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.number);
    Bytes der = ca.Crl({}, c.number, "20240101000000Z", "20300101000000Z");
    const unsigned char *p = der.data();
    X509_CRL *x = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x, nullptr);
    auto *number = static_cast<ASN1_INTEGER *>(X509_CRL_get_ext_d2i(x, NID_crl_number, nullptr, nullptr));
    ASSERT_NE(number, nullptr);
    CRLObject crl = nullptr;
    ASSERT_EQ(CreateCRLObject(&crl), 0);
    ITEM in = {der.data(), static_cast<unsigned int>(der.size())};
    ASSERT_EQ(SetCRL_DER(crl, &in, nullptr), 0);
    CRL_FIELDS f{};
    ASSERT_EQ(GetCRLFields(&f, crl, nullptr), 0);
    ExtensionObject ext = nullptr;
    const unsigned char oid[] = {0x55, 0x1D, 0x14};
    ITEM o = {const_cast<unsigned char *>(oid), sizeof oid};
    ASSERT_EQ(FindExtensionByOID(&ext, f.extensions, &o), 0);
    UINT4 value = 0, critical = 1;
    EXPECT_EQ(GetCRLNumberExtension(&value, &critical, ext, nullptr), c.status);
    if (!c.status) {
      uint64_t expected = 0;
      ASSERT_EQ(ASN1_INTEGER_get_uint64(&expected, number), 1);
      EXPECT_EQ(value, expected);
    }
    ASN1_INTEGER_free(number);
    X509_CRL_free(x);
    DestroyCRLObject(&crl);
  }
  // A negative CRL number is a bad value, not a long one.
  ExtensionObject ext = nullptr;
  ASSERT_EQ(CreateExtensionObject(&ext), 0);
  Bytes negative = FromHex("020180");
  const unsigned char oid[] = {0x55, 0x1D, 0x14};
  ITEM v = {negative.data(), static_cast<unsigned int>(negative.size())};
  ITEM o = {const_cast<unsigned char *>(oid), sizeof oid};
  ASSERT_EQ(SetExtensionParts(ext, &v, &o, 0), 0);
  UINT4 value = 0;
  EXPECT_EQ(GetCRLNumberExtension(&value, nullptr, ext, nullptr), TK_BAD_ENCODING);
  DestroyExtensionObject(&ext);
}

// 6. An x400Address in a subjectAltName is kept as its DER; the names
// around it are read.
TEST(WorldExtensions, X400AddressInSubjectAltName) {
  TempDir dir;
  WriteFile(dir.file("san.cnf"), R"([req]
distinguished_name = dn
[dn]
[ext]
subjectAltName = ASN1:SEQUENCE:san
[san]
a = IMPLICIT:0C,SEQUENCE:other
b = IMPLICIT:3C,SEQUENCE:or_address
c = IMPLICIT:2C,IA5STRING:host.example.test
[other]
type = OID:1.3.6.1.4.1.311.20.2.3
value = EXPLICIT:0C,UTF8String:upn@example.test
[or_address]
standard = SEQUENCE:standard
[standard]
country = EXPLICIT:1A,PRINTABLESTRING:US
admd = EXPLICIT:2A,PRINTABLESTRING:A
)");
  Openssl({"req", "-new", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
           "-nodes", "-keyout", dir.file("k.pem"), "-config", dir.file("san.cnf"), "-extensions",
           "ext", "-subj", "/CN=x400", "-days", "1", "-out", dir.file("c.pem")});
  Bytes der = PemToDer("x509", dir.file("c.pem"));
  CertObject cert = nullptr;
  ASSERT_EQ(CreateCertObject(&cert), 0);
  ITEM in = {der.data(), static_cast<unsigned int>(der.size())};
  ASSERT_EQ(SetCertDER(cert, &in, nullptr), 0);
  CERT_FIELDS f{};
  ASSERT_EQ(GetCertFields(&f, cert, nullptr), 0);
  const unsigned char sanOid[] = {0x55, 0x1D, 0x11};
  ITEM o = {const_cast<unsigned char *>(sanOid), sizeof sanOid};
  ExtensionObject ext = nullptr;
  ASSERT_EQ(FindExtensionByOID(&ext, f.extensions, &o), 0);
  ITEM value{};
  ASSERT_EQ(GetExtensionParts(&value, nullptr, nullptr, ext), 0);
  auto oracle = LibcryptoGeneralNames(V(value));
  ASSERT_EQ(oracle.size(), 3u);

  GENERAL_NAME *names = nullptr;
  unsigned int count = 0;
  UINT4 critical = 0;
  ASSERT_EQ(GetSubjectAltNameAlloc(&names, &count, &critical, ext, nullptr), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(names[0].choice, static_cast<UINT4>(GN_OTHER_NAME));
  Bytes other = V(names[0].otherName.type);
  Bytes otherValue = V(names[0].otherName.value);
  other.insert(other.end(), otherValue.begin(), otherValue.end());
  EXPECT_EQ(ToHex(other), ToHex(oracle[0].second));
  EXPECT_EQ(names[1].choice, static_cast<UINT4>(GN_X400_ADDRESS));
  ITEM contents{};
  ASSERT_EQ(T_BERDecodeAny(&contents, 0xA3, &names[1].x400Address.value), 0);
  EXPECT_EQ(ToHex(V(contents)), ToHex(oracle[1].second));
  EXPECT_EQ(names[2].choice, static_cast<UINT4>(GN_DNS_NAME));
  EXPECT_EQ(V(names[2].dNSName), oracle[2].second);
  // Written again, the names are the extension's value byte for byte.
  ITEM again{};
  ASSERT_EQ(GetGeneralNamesDERAlloc(&again, names, count), 0);
  EXPECT_EQ(ToHex(V(again)), ToHex(V(value)));
  T_free(again.data);
  // What is written for an x400Address must be one [3] element.
  ITEM kept = names[1].x400Address.value;
  Bytes octets = {0x04, 0x01, 0x00}, trailing = V(kept);
  trailing.push_back(0x00);
  for (Bytes *bad : {&octets, &trailing}) {
    names[1].x400Address.value = ITEM{bad->data(), static_cast<unsigned int>(bad->size())};
    EXPECT_NE(GetGeneralNamesDERAlloc(&again, names, count), 0);
  }
  names[1].x400Address.value = kept;
  FreeGeneralNameStruct(&names, count);
  DestroyCertObject(&cert);
}

}  // namespace
}  // namespace thkq::test
