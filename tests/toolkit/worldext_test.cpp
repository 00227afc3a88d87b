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

}  // namespace
}  // namespace thkq::test
