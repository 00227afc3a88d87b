// Standard certificate extensions: a certificate minted by openssl with every
// extension it writes, decoded against libcrypto's getters and re-encoded
// byte for byte; the rules of each codec.
#include <gtest/gtest.h>

#include "common/tmem.h"
#include "tests/toolkit/extmint.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/x509/fields.h"
#include "toolkit/extensions/stdext.h"

namespace thkq::test {
namespace {

// gtest builds a new fixture object for each test, so each one parses the certificate afresh and
// can't see another's changes. ossl must stay declared before exts, because members are
// initialised in declaration order and exts is built from ossl.extensions.
struct Minted : ::testing::Test {
  OracleCert ossl = ReadOracleCert(MintedExtCert());
  ExtList exts{ossl.extensions};
};

// Our GeneralName's value as the oracle holds it.
Bytes OurNameValue(const GENERAL_NAME &n) {
  switch (n.choice) {
    case GN_RFC822_NAME: return V(n.rfc822Name);
    case GN_DNS_NAME: return V(n.dNSName);
    case GN_URI: return V(n.uniformResourceIdentifier);
    case GN_IP_ADDRESS: return V(n.iPAddress);
    case GN_REGISTERED_ID: return V(n.registeredID);
    // A directory name has no single ITEM to compare, so it is written out as DER. If that fails
    // the result is empty, which shows up as a mismatch in ExpectNames against a non-empty oracle
    // value.
    case GN_DIRECTORY_NAME: {
      unsigned char *der = nullptr;
      unsigned int len = 0;
      if (GetNameDER(&der, &len, n.directoryName, nullptr)) return {};
      return Bytes(der, der + len);
    }
    // Only the type of an otherName is compared here. Its value is covered by the byte comparison
    // after re-encoding in AlternativeNamesEveryChoice.
    case GN_OTHER_NAME: return V(n.otherName.type);
    default: return {};
  }
}

}  // namespace

// Stands between the two unnamed namespaces and so has external linkage. The count is asserted
// first because the loop indexes oracle with it. A failed ASSERT returns from this function only,
// and the calling test goes on.
void ExpectNames(const GENERAL_NAME *names, unsigned int count,
                 const std::vector<OracleName> &oracle, const std::string &what) {
  ASSERT_EQ(count, oracle.size()) << what;
  for (unsigned i = 0; i < count; i++) {
    EXPECT_EQ(names[i].choice, static_cast<UINT4>(oracle[i].type)) << what << " " << i;
    EXPECT_EQ(OurNameValue(names[i]), oracle[i].value) << what << " " << i;
  }
}

namespace {

TEST_F(Minted, KeyIdentifiers) {
  ASSERT_TRUE(ossl.ok);
  ExtensionObject ext = exts.Find("2.5.29.14");
  ITEM ski{};
  // 9 is neither of the two flag values, so the later check for 0 proves that the getter wrote the
  // flag.
  UINT4 critical = 9;
  ASSERT_EQ(GetSubjectKeyIDExtension(&ski, &critical, ext, nullptr), 0);
  EXPECT_EQ(V(ski), ossl.ski);
  EXPECT_EQ(critical, 0u);
  NewExt again;
  ASSERT_EQ(SetSubjectKeyIDExtension(again.h, &ski, 0, nullptr), 0);
  EXPECT_EQ(again.Value(), ValueOf(ext));

  // Method 1 is OpenSSL's "hash"; method 2 its last 8 bytes with 0100 on top.
  ITEM s = I(ossl.spki);
  // Two fresh extensions, so that the value of one method can't be mistaken for that of the other.
  NewExt m1, m2;
  ASSERT_EQ(SetSKIExtensionWithPublicKeyInfo(m1.h, &s, 1, 0, nullptr), 0);
  EXPECT_EQ(m1.Value(), ValueOf(ext));
  ASSERT_EQ(SetSKIExtensionWithPublicKeyInfo(m2.h, &s, 2, 0, nullptr), 0);
  ITEM id2{};
  ASSERT_EQ(GetSubjectKeyIDExtension(&id2, nullptr, m2.h, nullptr), 0);
  ASSERT_EQ(id2.len, 8u);
  // Starts from libcrypto's identifier, which must hold at least 8 bytes for this range to be
  // valid.
  Bytes tail(ossl.ski.end() - 8, ossl.ski.end());
  // The high four bits of the first byte give way to 0100 and the low four stay, leaving 60 bits
  // of the hash. A byte B7 becomes 07 after the mask and 47 after the OR.
  tail[0] = static_cast<std::uint8_t>(0x40 | (tail[0] & 0x0F));
  EXPECT_EQ(V(id2), tail);
  EXPECT_EQ(SetSKIExtensionWithPublicKeyInfo(m2.h, &s, 3, 0, nullptr), TK_BAD_SKI_METHOD);
  // The lengths here add up: an 8-byte algorithm with OID 1.2.3.4.5, then a 5-byte BIT STRING,
  // make the 13 of 0D. The refusal therefore comes from the algorithm or key, not from broken DER.
  Bytes junk = FromHex("30 0D 30 06 06 04 2A 03 04 05 03 03 00 01 02");
  ITEM j = I(junk);
  EXPECT_EQ(SetSKIExtensionWithPublicKeyInfo(m2.h, &j, 1, 0, nullptr), TK_BAD_PUBLIC_KEY);

  ExtensionObject akiExt = exts.Find("2.5.29.35");
  AUTHORITY_KEY_ID aki;
  ASSERT_EQ(GetAuthorityIDExtension(&aki, &critical, akiExt, nullptr), 0);
  EXPECT_EQ(V(aki.keyIdentifier), ossl.akiKeyId);
  // Asserted rather than expected, because the next line indexes the issuer array.
  ASSERT_EQ(aki.issuerCount, static_cast<unsigned>(ossl.akiIssuers));
  EXPECT_EQ(aki.authorityCertIssuer[0].choice, static_cast<UINT4>(GN_DIRECTORY_NAME));
  EXPECT_EQ(V(aki.authorityCertSerialNumber), ossl.akiSerial);
  NewExt akiAgain;
  ASSERT_EQ(SetAuthorityIDExtension(akiAgain.h, &aki, 0, nullptr), 0);
  EXPECT_EQ(akiAgain.Value(), ValueOf(akiExt));
  // Freed only now, because the setter above still reads the decoded issuer names.
  FreeAuthorityKeyID(&aki);
}

TEST_F(Minted, ConstraintsUsageAndType) {
  ExtensionObject bcExt = exts.Find("2.5.29.19");
  BASIC_CONSTRAINTS bc;
  UINT4 critical = 0;
  ASSERT_EQ(GetBasicConstraintExtension(&bc, &critical, bcExt, nullptr), 0);
  EXPECT_EQ(bc.cA != 0, ossl.ca);
  EXPECT_EQ(bc.pathLenPresent, 1u);
  EXPECT_EQ(static_cast<long>(bc.pathLenConstraint), ossl.pathLen);
  EXPECT_EQ(critical, 1u);
  NewExt bcAgain;
  // Passes on the flag just decoded, so criticality makes the round trip along with the value.
  ASSERT_EQ(SetBasicConstraintExtension(bcAgain.h, &bc, critical, nullptr), 0);
  EXPECT_EQ(bcAgain.Value(), ValueOf(bcExt));
  EXPECT_EQ(bcAgain.Critical(), 1u);
  // A getter checks the extension's type before it accepts the value. keyUsage is refused here,
  // and the certificate's basicConstraints is refused by the attribute variant below. bc may be
  // overwritten by now, since its round trip is done.
  EXPECT_EQ(GetBasicConstraintExtension(&bc, &critical, exts.Find("2.5.29.15"), nullptr),
            TK_NOT_BASIC_CONSTRAINTS);
  EXPECT_EQ(GetBasicAttrConstraintExtension(&bc, &critical, bcExt, nullptr),
            TK_BAD_BASIC_ATTR_CONSTRAINTS);

  ExtensionObject kuExt = exts.Find("2.5.29.15");
  KEY_USAGE_FLAGS ku;
  ASSERT_EQ(GetKeyUsageExtension(&ku, &critical, kuExt, nullptr), 0);
  // Treats the flags as an array that starts at digitalSignature. This holds only while they are
  // consecutive UINT4 fields in bit order; a field moved or inserted among them would shift every
  // index after it.
  const UINT4 *f = &ku.digitalSignature;
  // Flag i matches bit 0x80 >> i of libcrypto's first byte: i = 0 tests 0x80, and i = 6 tests
  // 0x02.
  for (unsigned i = 0; i < 8; i++) EXPECT_EQ(f[i] != 0, (ossl.keyUsage & (0x80u >> i)) != 0) << i;
  // The ninth flag lies in the second byte of the BIT STRING, which libcrypto keeps in bits 8 to
  // 15. The loop's one-byte mask can't reach it.
  EXPECT_EQ(ku.decipherOnly != 0, (ossl.keyUsage & 0x8000u) != 0);
  // Insists that the certificate sets this bit, so the round trip below covers the two-byte form
  // of the BIT STRING.
  EXPECT_EQ(ku.decipherOnly, 1u);
  NewExt kuAgain;
  ASSERT_EQ(SetKeyUsageExtension(kuAgain.h, &ku, 0, nullptr), 0);
  EXPECT_EQ(kuAgain.Value(), ValueOf(kuExt));

  ExtensionObject nsExt = exts.Find("2.16.840.1.113730.1.1");
  UINT2 ns = 0;
  ASSERT_EQ(GetNetscapeCertTypeExtension(&ns, &critical, nsExt, nullptr), 0);
  // The toolkit keeps the type bits in the high byte and libcrypto in the low one, so 0x80 there
  // is 0x8000 here.
  EXPECT_EQ(ns, static_cast<UINT2>(ossl.nsCertType << 8));
  NewExt nsAgain;
  ASSERT_EQ(SetNetscapeCertTypeExtension(nsAgain.h, ns, 0, nullptr), 0);
  EXPECT_EQ(nsAgain.Value(), ValueOf(nsExt));

  ExtensionObject ekuExt = exts.Find("2.5.29.37");
  ITEM_LIST eku{};
  ASSERT_EQ(GetExtendedKeyUsageExtensionAlloc(&eku, &critical, ekuExt, nullptr), 0);
  // The sizes must agree before the loop, which indexes the oracle's list by our count.
  ASSERT_EQ(eku.count, ossl.eku.size());
  for (unsigned i = 0; i < eku.count; i++) EXPECT_EQ(V(eku.items[i]), ossl.eku[i]);
  NewExt ekuAgain;
  ASSERT_EQ(SetExtendedKeyUsageExtension(ekuAgain.h, &eku, 0, nullptr), 0);
  EXPECT_EQ(ekuAgain.Value(), ValueOf(ekuExt));
  FreeExtendedKeyUsage(&eku);
  // Freeing also clears the list, so no stale pointer is left in the caller's struct.
  EXPECT_EQ(eku.items, nullptr);
}

TEST_F(Minted, AlternativeNamesEveryChoice) {
  // Subject and issuer names share their function signatures, so one loop body serves both. Each
  // row ties an OID to the oracle's list and to its own getter and setter.
  const struct {
    const char *oid;
    const std::vector<OracleName> *oracle;
    int (*get)(GENERAL_NAME **, unsigned int *, UINT4 *, ExtensionObject, const EXTENSION_CHECK *);
    int (*set)(ExtensionObject, const GENERAL_NAME *, unsigned int, UINT4, const EXTENSION_CHECK *);
  } cases[] = {
      {"2.5.29.17", &ossl.san, GetSubjectAltNameAlloc, SetSubjectAltName},
      {"2.5.29.18", &ossl.ian, GetIssuerAltNameAlloc, SetIssuerAltName},
  };
  for (const auto &c : cases) {
    ExtensionObject ext = exts.Find(c.oid);
    GENERAL_NAME *names = nullptr;
    unsigned int count = 0;
    UINT4 critical = 0;
    ASSERT_EQ(c.get(&names, &count, &critical, ext, nullptr), 0) << c.oid;
    ExpectNames(names, count, *c.oracle, c.oid);
    NewExt again;
    ASSERT_EQ(c.set(again.h, names, count, 0, nullptr), 0);
    EXPECT_EQ(again.Value(), ValueOf(ext)) << c.oid;
    // The names pointer is still valid here, so it is the count of 0 alone that gets refused. This
    // comes after the value comparison because it reuses the same extension object.
    EXPECT_EQ(c.set(again.h, names, 0, 0, nullptr), TK_EMPTY_GENERAL_NAME);
    // The array doesn't carry its own length, so the count from the getter has to come back with
    // it.
    FreeGeneralNameStruct(&names, count);
  }
  // Guards the test input: were the certificate to lose a kind of name, the comparisons above
  // would still agree, on fewer names.
  EXPECT_EQ(ossl.san.size(), 8u) << "email, DNS, URI, two IPs, RID, dirName, otherName";
}

TEST_F(Minted, CertificatePoliciesWithQualifiers) {
  ExtensionObject ext = exts.Find("2.5.29.32");
  POLICY_SYNTAX pol;
  UINT4 critical = 0;
  ASSERT_EQ(GetPolicySyntaxExtensionAlloc(&pol, &critical, ext, nullptr), 0);
  ASSERT_EQ(pol.count, ossl.policies.size());
  // Counts the qualifiers visited, so that loops which run over nothing can't pass as success.
  unsigned qualifiers = 0;
  for (unsigned i = 0; i < pol.count; i++) {
    EXPECT_EQ(V(pol.policies[i].policyIdentifier), ossl.policies[i].oid);
    ASSERT_EQ(pol.policies[i].qualifierCount, ossl.policies[i].qualifiers.size());
    for (unsigned q = 0; q < pol.policies[i].qualifierCount; q++) {
      const POLICY_QUALIFIER &ours = pol.policies[i].qualifiers[q];
      const auto &theirs = ossl.policies[i].qualifiers[q];
      EXPECT_EQ(V(ours.policyQualifierId), theirs.first);
      // This OID marks a CPS URI, an IA5String with tag 0x16. The other kind expected here is a
      // SEQUENCE, tag 0x30.
      bool cps = OidText(ours.policyQualifierId.data, ours.policyQualifierId.len) == "1.3.6.1.5.5.7.2.1";
      EXPECT_EQ(ours.qualifierTag, cps ? 0x16 : 0x30);
      if (cps) {
        // Only the URI is compared directly. The content of the other qualifier is checked through
        // the re-encoded bytes at the end.
        EXPECT_EQ(V(ours.qualifier), theirs.second);
      }
      qualifiers++;
    }
  }
  EXPECT_EQ(qualifiers, 2u);
  NewExt again;
  ASSERT_EQ(SetPolicySyntaxExtension(again.h, &pol, 0, nullptr), 0);
  EXPECT_EQ(again.Value(), ValueOf(ext));
  FreePolicySyntaxStruct(&pol);
}

TEST_F(Minted, PrivateKeyUsagePeriod) {
  ExtensionObject ext = exts.Find("2.5.29.16");
  PRIVATE_KEY_USAGE_PERIOD p;
  ASSERT_EQ(GetPrivateKeyUsagePeriodExtension(&p, nullptr, ext, nullptr), 0);
  unsigned char text[GTIME_TEXT_MAX];
  unsigned int len = 0;
  ASSERT_EQ(TimeToGTime(text, &len, &p.notBefore), 0);
  // The text is built from the returned length and doesn't rely on a terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text), len), ossl.pkupNotBefore);
  ASSERT_EQ(TimeToGTime(text, &len, &p.notAfter), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text), len), ossl.pkupNotAfter);
  NewExt again;
  ASSERT_EQ(SetPrivateKeyUsagePeriodExtension(again.h, &p, 0, nullptr), 0);
  EXPECT_EQ(again.Value(), ValueOf(ext));
  // An end equal to the start is already refused, so a period needs a notAfter that differs from
  // its notBefore.
  p.notAfter = p.notBefore;
  EXPECT_EQ(SetPrivateKeyUsagePeriodExtension(again.h, &p, 0, nullptr),
            TK_BAD_PRIVATE_KEY_USAGE_PERIOD);
}

TEST(StandardExtensions, KeyUsageEncodings) {
  const struct {
    const char *name;
    unsigned flag;  // index into the nine flags, 9 = none
    const char *der;
  } cases[] = {
      {"digitalSignature", 0, "03 02 07 80"},
      {"decipherOnly", 8, "03 03 07 00 80"},
      {"cRLSign", 6, "03 02 01 02"},
  };
  // DER drops the trailing zero bits of a named-bit list, and the first content byte counts the
  // unused ones. cRLSign has index 6, so its bit is 0x80 >> 6 = 02 with one unused bit: 01 02.
  // decipherOnly has index 8, the top bit of a second byte: 07 00 80.
  for (const auto &c : cases) {
    KEY_USAGE_FLAGS f{};
    (&f.digitalSignature)[c.flag] = 1;
    ITEM der{};
    ASSERT_EQ(GetKeyUsageDERFromStructAlloc(&der, &f), 0) << c.name;
    EXPECT_EQ(V(der), FromHex(c.der)) << c.name;
    // Left uninitialised on purpose of the comparison below: the decoder must write the clear
    // flags as well as the set one, or the structs differ.
    KEY_USAGE_FLAGS back;
    ASSERT_EQ(GetKeyUsageStructFromDER(&back, &der), 0);
    EXPECT_EQ(T_memcmp(reinterpret_cast<CPOINTER>(&back), reinterpret_cast<CPOINTER>(&f), sizeof f), 0);
    // The Alloc function hands its buffer to the caller, who releases it with T_free.
    T_free(der.data);
  }
  KEY_USAGE_FLAGS none{};
  ITEM der{};
  // A key usage without a single bit set is refused instead of being written as an empty BIT
  // STRING.
  EXPECT_EQ(GetKeyUsageDERFromStructAlloc(&der, &none), TK_BAD_KEY_USAGE);
  NewExt e;
  EXPECT_EQ(SetKeyUsageExtension(e.h, nullptr, 0, nullptr), TK_BAD_ARGUMENT);
  const struct {
    const char *der;
    int rc;
  } bad[] = {{"03 04 07 80 00 80", TK_BAD_KEY_USAGE}, {"03 03 06 80 80", TK_BAD_ENCODING},
             {"03 00", TK_BAD_ENCODING}};
  // The first value has three data bytes, more than nine flags can need. The second declares 6
  // unused bits although the last set bit leaves 7, so a trailing zero bit was kept. The third
  // lacks even the byte that counts unused bits.
  for (const auto &b : bad) {
    Bytes d = FromHex(b.der);
    ITEM i = I(d);
    KEY_USAGE_FLAGS out;
    EXPECT_EQ(GetKeyUsageStructFromDER(&out, &i), b.rc) << b.der;
  }
}

TEST(StandardExtensions, RecordRules) {
  BASIC_CONSTRAINTS pathNoCA = {0, 0, 1};
  NewExt e;
  // The encoder refuses a path length without cA, while DecodingTakesWellFormedValues shows the
  // decoder accepting it. The two sides are meant to differ.
  EXPECT_EQ(SetBasicConstraintExtension(e.h, &pathNoCA, 1, nullptr), TK_BAD_ARGUMENT);
  BASIC_CONSTRAINTS caOnly = {1, 0, 0};
  ASSERT_EQ(SetBasicConstraintExtension(e.h, &caOnly, 1, nullptr), 0);
  // With no path length present, the SEQUENCE holds just the BOOLEAN TRUE, 01 01 FF.
  EXPECT_EQ(e.Value(), FromHex("30 03 01 01 FF"));

  // Netscape type: low byte set is refused; 0x8000 is one bit.
  ITEM der{};
  EXPECT_EQ(GetNetscapeCertTypeDERAlloc(&der, 0x80), TK_BAD_NETSCAPE_CERT_TYPE);
  ASSERT_EQ(GetNetscapeCertTypeDERAlloc(&der, 0x8000), 0);
  // The high byte 80 has one set bit at the top, which leaves 7 unused: 07 80.
  EXPECT_EQ(V(der), FromHex("03 02 07 80"));
  T_free(der.data);

  // Authority key identifier: issuer without serial is refused both ways.
  GENERAL_NAME dns{};
  dns.choice = GN_DNS_NAME;
  Bytes host = ToBytes("ca.example.test");
  dns.dNSName = I(host);
  AUTHORITY_KEY_ID aki{};
  aki.authorityCertIssuer = &dns;
  aki.issuerCount = 1;
  EXPECT_EQ(GetAuthorityID_DERFromStructAlloc(&der, &aki), TK_BAD_AUTHORITY_KEY_ID);
  AUTHORITY_KEY_ID none{};
  // A struct with no field set is refused when encoding, though an empty SEQUENCE is accepted when
  // decoding.
  EXPECT_EQ(GetAuthorityID_DERFromStructAlloc(&der, &none), TK_BAD_AUTHORITY_KEY_ID);
  // The lengths are fixed for the 15 characters of the host name (0F). Two header bytes make 17
  // (11), two more make 19 (13). A host of another length needs all three changed.
  Bytes issuerOnly = FromHex("30 13 A1 11 82 0F") ;
  Bytes h = ToBytes("ca.example.test");
  issuerOnly.insert(issuerOnly.end(), h.begin(), h.end());
  ITEM io = I(issuerOnly);
  EXPECT_EQ(GetAuthorityIDStructFromDER(&aki, &io), TK_BAD_AUTHORITY_KEY_ID);
  // aki went in pointing at the local dns. The refused decode must replace that pointer, or
  // cleaning up the struct would try to free a stack object.
  EXPECT_EQ(aki.authorityCertIssuer, nullptr);

  // An empty extKeyUsage decodes to 266 and leaves the list empty.
  Bytes empty = FromHex("30 00");
  ITEM oid = {const_cast<unsigned char *>(EXTENDED_KEY_USAGE_OID), sizeof EXTENDED_KEY_USAGE_OID};
  ITEM ev = I(empty);
  // The raw parts are stored directly, because the setter won't produce an empty list, as the last
  // check of this block shows.
  ASSERT_EQ(SetExtensionParts(e.h, &ev, &oid, 0), 0);
  ITEM_LIST list{};
  EXPECT_EQ(GetExtendedKeyUsageExtensionAlloc(&list, nullptr, e.h, nullptr), TK_BAD_ENCODING);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.items, nullptr);
  ITEM_LIST nothing{};
  EXPECT_EQ(SetExtendedKeyUsageExtension(e.h, &nothing, 0, nullptr), TK_NULL_ARGUMENT);

  // CRL number round trip; the check sees the number and can stop the call.
  UINT4 seen = 0;
  // Lambdas without captures convert to plain function pointers, so the result has to leave
  // through the user pointer. The first argument points at the UINT4 being set.
  EXTENSION_CHECK check = {[](void *v, void *u) {
                             *static_cast<UINT4 *>(u) = *static_cast<UINT4 *>(v);
                             return 0;
                           },
                           &seen};
  ASSERT_EQ(SetCRLNumberExtension(e.h, 0x80000000u, 0, &check), 0);
  EXPECT_EQ(seen, 0x80000000u);
  // The top bit of 80000000 is set, so DER needs a leading 00 to keep the INTEGER positive. That
  // makes five content bytes, not four.
  EXPECT_EQ(e.Value(), FromHex("02 05 00 80 00 00 00"));
  UINT4 number = 0;
  ASSERT_EQ(GetCRLNumberExtension(&number, nullptr, e.h, nullptr), 0);
  EXPECT_EQ(number, 0x80000000u);
  EXTENSION_CHECK refuse = {[](void *, void *) { return 77; }, nullptr};
  // The callback's non-zero status comes back unchanged. The extension keeps the number from the
  // earlier call, so the check runs before the value is stored.
  EXPECT_EQ(SetCRLNumberExtension(e.h, 5, 0, &refuse), 77);
  EXPECT_EQ(e.Value(), FromHex("02 05 00 80 00 00 00")) << "a refused value is not stored";
}

// Decoding takes what is well-formed, as libcrypto does, even where RFC 5280
// asks issuers not to write it (the chain checks judge the certificate):
// basicConstraints with a pathLenConstraint but no cA, an empty
// authorityKeyIdentifier. Issuer names without a serial stay refused.
TEST(StandardExtensions, DecodingTakesWellFormedValues) {
  const struct {
    const char *what;
    const char *der;
  } kConstraints[] = {
      {"empty", "30 00"},
      {"cA", "30 03 01 01 FF"},
      {"pathLen without cA", "30 03 02 01 00"},
      {"cA and pathLen 3", "30 06 01 01 FF 02 01 03"},
  };
  for (const auto &c : kConstraints) {
    SCOPED_TRACE(c.what);
    Bytes der = FromHex(c.der);
    OracleConstraints ossl = ReadOracleConstraints(der);
    ASSERT_TRUE(ossl.ok);
    ITEM i = I(der);
    BASIC_CONSTRAINTS ours;
    ASSERT_EQ(GetBasicConstraintStruct(&ours, &i), 0);
    EXPECT_EQ(ours.cA != 0, ossl.ca);
    // The oracle gives -1 for an absent path length, so absence is mapped to the same value. This
    // keeps it apart from a path length of 0 that is present, as in the third row.
    EXPECT_EQ(ours.pathLenPresent ? static_cast<long>(ours.pathLenConstraint) : -1L, ossl.pathLen);
  }

  Bytes issuerOnly = FromHex("30 13 A1 11 82 0F"), host = ToBytes("ca.example.test");
  issuerOnly.insert(issuerOnly.end(), host.begin(), host.end());
  const struct {
    const char *what;
    Bytes der;
    int status;
  } kAuthority[] = {
      {"empty", FromHex("30 00"), 0},
      {"keyIdentifier", FromHex("30 06 80 04 01 02 03 04"), 0},
      {"issuer without serial", issuerOnly, TK_BAD_AUTHORITY_KEY_ID},
  };
  for (const auto &c : kAuthority) {
    SCOPED_TRACE(c.what);
    OracleAuthority ossl = ReadOracleAuthority(c.der);
    ASSERT_TRUE(ossl.ok);  // well-formed for libcrypto, each of them
    ITEM i = I(c.der);
    // Not initialised, so the decoder has to set the fields on both outcomes: the checks and the
    // free below read them even after a refusal.
    AUTHORITY_KEY_ID ours;
    ASSERT_EQ(GetAuthorityIDStructFromDER(&ours, &i), c.status);
    if (c.status == 0) {
      EXPECT_EQ(V(ours.keyIdentifier), ossl.keyId);
      EXPECT_EQ(ours.issuerCount, static_cast<unsigned>(ossl.issuers));
      EXPECT_EQ(V(ours.authorityCertSerialNumber), ossl.serial);
    } else {
      EXPECT_EQ(ours.authorityCertIssuer, nullptr);
      EXPECT_EQ(ours.issuerCount, 0u);
    }
    // Runs after a refused decode too, which relies on the null issuer and zero count checked just
    // above.
    FreeAuthorityKeyID(&ours);
  }
}

TEST(StandardExtensions, CertificateLookups) {
  // Two subjectAltName extensions in one certificate.
  const struct {
    Bytes der;
    int rc;
  } cases[] = {{CertWithTwoSubjectAltNames(), TK_NOT_CERT_OBJECT}, {MintedExtCert(), 0}};
  for (const auto &c : cases) {
    CertObject cert = nullptr;
    ASSERT_EQ(CreateCertObject(&cert), 0);
    ITEM d = I(c.der);
    // Loading succeeds even for the certificate with the repeated extension. The duplicate is
    // noticed only when that type is looked up.
    ASSERT_EQ(SetCertDER(cert, &d, nullptr), 0);
    Bytes oid = OidBytes("2.5.29.17");
    ITEM o = I(oid);
    ExtensionObject ext = nullptr;
    // With two extensions of the type, the lookup returns an error and doesn't pick one of them.
    EXPECT_EQ(GetExtensionByType(&ext, cert, &o), c.rc);
    if (!c.rc) {
      OracleCert ossl = ReadOracleCert(c.der);
      ITEM ski{};
      ASSERT_EQ(GetSKIFromCert(cert, &ski, nullptr), 0);
      EXPECT_EQ(V(ski), ossl.ski);
      AUTHORITY_KEY_ID aki;
      ASSERT_EQ(GetAKIFromCert(cert, &aki, nullptr), 0);
      EXPECT_EQ(V(aki.keyIdentifier), ossl.akiKeyId);
      FreeAuthorityKeyID(&aki);
    }
    DestroyCertObject(&cert);
  }
}

}  // namespace
}  // namespace thkq::test

namespace thkq::test {
namespace {

// Subject directory attributes: SEQUENCE OF Attribute made by asn1parse,
// loaded into an attributes object and written back unchanged.
TEST(StandardExtensions, SubjectDirectoryAttributes) {
  TempDir dir;
  WriteFile(dir.file("sda.cnf"),
            "asn1 = SEQUENCE:sda\n[sda]\na1 = SEQUENCE:dob\n[dob]\nt = OID:1.3.6.1.5.5.7.9.1\n"
            "v = SET:dobv\n[dobv]\nd = GENTIME:19700101000000Z\n");
  // openssl builds the expected bytes from the config, so the toolkit's encoder has no part in
  // making its own reference.
  Openssl({"asn1parse", "-genconf", dir.file("sda.cnf"), "-noout", "-out", dir.file("sda.der")});
  Bytes der = ReadBytes(dir.file("sda.der"));
  NewExt ext;
  ITEM v = I(der);
  ITEM oid = {const_cast<unsigned char *>(SUBJECT_DIRECTORY_ATTRIBUTES_OID), 3};
  ASSERT_EQ(SetExtensionParts(ext.h, &v, &oid, 0), 0);
  AttributesObject attrs = nullptr;
  ASSERT_EQ(CreateAttributesObject(&attrs), 0);
  // Fills an object that the caller has created and must destroy, unlike the Alloc getters, which
  // return memory of their own.
  ASSERT_EQ(GetSubjectDirectoryAttributesExtension(attrs, nullptr, ext.h, nullptr), 0);
  unsigned int types = 0;
  ASSERT_EQ(GetAttributeTypeCount(&types, attrs, nullptr), 0);
  EXPECT_EQ(types, 1u);
  NewExt again;
  ASSERT_EQ(SetSubjectDirectoryAttributesExtension(again.h, attrs, 0, nullptr), 0);
  EXPECT_EQ(again.Value(), der);
  EXPECT_EQ(SetSubjectDirectoryAttributesExtension(again.h, nullptr, 0, nullptr), TK_NULL_ARGUMENT);
  AttributesObject empty = nullptr;
  ASSERT_EQ(CreateAttributesObject(&empty), 0);
  // An existing object without attributes gets a different status from a null one, so callers can
  // tell the two apart.
  EXPECT_EQ(SetSubjectDirectoryAttributesExtension(again.h, empty, 0, nullptr), TK_BAD_ARGUMENT);
  DestroyAttributesObject(&empty);
  DestroyAttributesObject(&attrs);
}

}  // namespace
}  // namespace thkq::test
