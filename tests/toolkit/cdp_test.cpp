// CRL distribution points of the minted certificate and issuing distribution
// points of CRLs minted by openssl ca, against libcrypto; re-encoding byte
// for byte; the matching of the two.
#include <gtest/gtest.h>

#include "common/tmem.h"
#include "platform/asn1/reader.h"
#include "tests/toolkit/extmint.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/extensions/cdp.h"

namespace thkq::test {

// Stays outside the unnamed namespace below so that it keeps external linkage; moved inside, it
// would declare a different function that has no definition.
void ExpectNames(const GENERAL_NAME *names, unsigned int count,
                 const std::vector<OracleName> &oracle, const std::string &what);

namespace {

// Sets onlyuser and indirectCRL but leaves the CA and attribute flags out, so the decoder is
// checked for flags that are set and for flags that are absent.
const char kIdpFull[] =
    "fullname = URI:http://crl.example.test/ca.crl, URI:ldap://ldap.example.test/cn=ca\n"
    "onlysomereasons = keyCompromise, CACompromise\nonlyuser = TRUE\nindirectCRL = TRUE";

// Writes the name as a single RDN, then strips the SET tag (0x31) and length so that only the
// attribute encodings remain to compare. The bytes are copied into b before rdn.data is freed.
// Either call failing gives an empty result.
Bytes RdnAvas(NameObject name) {
  ITEM rdn{};
  if (DNToRDNAlloc(&rdn, name)) return {};
  ITEM contents{};
  Bytes b;
  if (!T_BERDecodeAny(&contents, 0x31, &rdn)) b = V(contents);
  T_free(rdn.data);
  return b;
}

// The libcrypto reading supplies both the expected values and the raw extensions, so both decoders
// work from the same certificate bytes.
TEST(CrlDistributionPoints, MintedCertificate) {
  OracleCert ossl = ReadOracleCert(MintedExtCert());
  ExtList exts(ossl.extensions);
  ExtensionObject ext = exts.Find("2.5.29.31");
  CRL_DISTRIBUTION_POINTS cdps;
  UINT4 critical = 0;
  ASSERT_EQ(GetCRLDistributionPointsExtension(&cdps, &critical, ext, nullptr), 0);
  // Fatal on a mismatch because the loop runs to cdps.count and uses the same index into ossl.cdp.
  ASSERT_EQ(cdps.count, ossl.cdp.size());
  for (unsigned i = 0; i < cdps.count; i++) {
    const DISTRIBUTION_POINT &dp = cdps.points[i];
    const OracleDistPoint &o = ossl.cdp[i];
    std::string what = "point " + std::to_string(i);
    EXPECT_EQ(dp.distributionPointPresent, o.nameType >= 0 ? 1u : 0u) << what;
    // The two sides number the name form one apart: nameKind 0, 1 and 2 (absent, full, relative)
    // become -1, 0 and 1 in the oracle, where a negative value means no name.
    EXPECT_EQ(static_cast<int>(dp.nameKind) - 1, o.nameType) << what;
    if (dp.nameKind == 1) ExpectNames(dp.fullName, dp.fullNameCount, o.fullName, what);
    if (dp.nameKind == 2) {
      // The relative name is held as a whole name object. Its two attributes sit in separate RDNs
      // there, so it has to be joined into one SET again before comparison.
      EXPECT_EQ(RdnAvas(dp.relativeName), o.relativeName) << what;
      unsigned int avas = 0;
      ASSERT_EQ(GetNameAVACount(&avas, dp.relativeName, nullptr), 0);
      EXPECT_EQ(avas, 2u) << "one RDN per AVA";
    }
    EXPECT_EQ(dp.reasonsPresent, o.reasons >= 0 ? 1u : 0u) << what;
    // An absent reasons field is negative in the oracle, and the cast to UINT2 would turn that
    // into a large mask, so the values are compared only when present.
    if (o.reasons >= 0) {
      EXPECT_EQ(dp.reasons, static_cast<UINT2>(o.reasons)) << what;
    }
    EXPECT_EQ(dp.cRLIssuerPresent, o.crlIssuer.empty() ? 0u : 1u) << what;
    ExpectNames(dp.cRLIssuer, dp.cRLIssuerCount, o.crlIssuer, what);
  }
  // Bit n of the ASN.1 bit string is 0x8000 >> n, so bits 1, 2 and 8 give 0x4000 + 0x2000 + 0x0080
  // = 0x6080.
  EXPECT_EQ(cdps.points[0].reasons, 0x6080) << "keyCompromise, cACompromise, aACompromise";
  NewExt again;
  // Encodes from the decoded structure, so this has to come before cdps is freed.
  ASSERT_EQ(SetCRLDistributionPointsExtension(again.h, &cdps, 0, nullptr), 0);
  EXPECT_EQ(again.Value(), ValueOf(ext));
  FreeCRLDistributionPoints(&cdps);
  EXPECT_EQ(cdps.points, nullptr);
  // A list with no points is refused rather than written as an empty SEQUENCE.
  CRL_DISTRIBUTION_POINTS none{};
  EXPECT_EQ(SetCRLDistributionPointsExtension(again.h, &none, 0, nullptr), TK_BAD_ARGUMENT);
}

TEST(CrlDistributionPoints, Encodings) {
  Bytes uri = ToBytes("http://a.test/c.crl");
  GENERAL_NAME n{};
  n.choice = GN_URI;
  // The chain n, dp, cdps only borrows these locals and the bytes of uri, so all of them must live
  // until the encode is done. Only back, which the decoder filled, goes to
  // FreeCRLDistributionPoints.
  n.uniformResourceIdentifier = I(uri);
  DISTRIBUTION_POINT dp{};
  dp.fullName = &n;
  dp.fullNameCount = 1;
  dp.nameKind = 1;
  dp.distributionPointPresent = 1;
  CRL_DISTRIBUTION_POINTS cdps = {&dp, 1};
  ITEM der{};
  ASSERT_EQ(GetCDPDERFromStructAlloc(&der, &cdps), 0);
  // The lengths nest around the 19-byte URI: 0x13 for the URI, 0x15 for fullName [0], 0x17 for
  // distributionPoint [0], 0x19 for the point and 0x1B for the list.
  Bytes expect = FromHex("30 1B 30 19 A0 17 A0 15 86 13");
  expect.insert(expect.end(), uri.begin(), uri.end());
  EXPECT_EQ(V(der), expect);
  CRL_DISTRIBUTION_POINTS back;
  ASSERT_EQ(GetCDPStructFromDER(&back, &der), 0);
  ASSERT_EQ(back.count, 1u);
  EXPECT_EQ(back.points[0].nameKind, 1u);
  EXPECT_EQ(back.points[0].distributionPointPresent, 1u);
  EXPECT_EQ(back.points[0].reasonsPresent, 0u);
  EXPECT_EQ(back.points[0].cRLIssuerPresent, 0u);
  FreeCRLDistributionPoints(&back);
  T_free(der.data);

  const struct {
    UINT2 reasons;
    // Trailing zero bits are dropped. 0x4000 needs one octet, 40, with 6 unused bits; 0x4080 needs
    // two, 40 80, with 7 unused bits.
    const char *bits;
  } reasons[] = {{0x4000, "81 02 06 40"}, {0x4080, "81 03 07 40 80"}};
  for (const auto &r : reasons) {
    DISTRIBUTION_POINT only{};
    only.reasons = r.reasons;
    only.reasonsPresent = 1;
    CRL_DISTRIBUTION_POINTS one = {&only, 1};
    ASSERT_EQ(GetCDPDERFromStructAlloc(&der, &one), 0);
    Bytes b = FromHex(r.bits);
    // Two SEQUENCE headers wrap the field. For the four bytes 81 02 06 40 the inner length is 4
    // and the outer 6, giving 30 06 30 04 and then the field.
    Bytes want = {0x30, static_cast<std::uint8_t>(b.size() + 2), 0x30, static_cast<std::uint8_t>(b.size())};
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(V(der), want) << r.bits;
    T_free(der.data);
    // The list points at only, so this change reaches the next encode. With reasonsPresent still
    // 1, an empty mask is an error and is not treated as an absent field.
    only.reasons = 0;
    EXPECT_EQ(GetCDPDERFromStructAlloc(&der, &one), TK_BAD_ARGUMENT);
  }

  // Both name forms in one point, and a bad reasons bit string.
  const char *bad[] = {"30 0E 30 0C A0 0A A0 03 86 01 61 A1 03 06 01 00",
                       "30 08 30 06 81 04 06 40 00 00"};
  // The first value holds both [0] and [1] where the choice allows one. The second has three bit
  // octets, one more than the 16-bit mask can hold.
  for (const char *h : bad) {
    Bytes b = FromHex(h);
    ITEM i = I(b);
    EXPECT_EQ(GetCDPStructFromDER(&back, &i), TK_BAD_ENCODING) << h;
    // A failed decode leaves no list behind, so the loop has nothing to free.
    EXPECT_EQ(back.points, nullptr);
  }
}

TEST(IssuingDistributionPoint, MintedCrl) {
  Bytes crl = MintCrl(kIdpFull);
  OracleCrl ossl = ReadOracleCrl(crl);
  ASSERT_TRUE(ossl.ok);
  ExtList exts(ossl.extensions);
  ExtensionObject ext = exts.Find("2.5.29.28");
  ISSUING_DISTRIBUTION_POINT idp;
  UINT4 critical = 0;
  ASSERT_EQ(GetIssuingDistPointExtension(&idp, &critical, ext, nullptr), 0);
  // Flags are compared as zero or nonzero, since a true value need not be 1.
  EXPECT_EQ(critical != 0, ossl.idpCritical);
  EXPECT_EQ(idp.nameKind, 1u);
  ExpectNames(idp.fullName, idp.fullNameCount, ossl.idpFullName, "idp");
  EXPECT_EQ(idp.onlyContainsUserCerts != 0, ossl.onlyUser);
  EXPECT_EQ(idp.onlyContainsCACerts != 0, ossl.onlyCA);
  EXPECT_EQ(idp.onlyContainsAttributeCerts != 0, ossl.onlyAttr);
  EXPECT_EQ(idp.indirectCRL != 0, ossl.indirect);
  EXPECT_EQ(idp.onlySomeReasonsPresent, 1u);
  EXPECT_EQ(static_cast<long>(idp.onlySomeReasons), ossl.onlySomeReasons);
  NewExt again;
  ASSERT_EQ(SetIssuingDistPointExtension(again.h, &idp, 1, nullptr), 0);
  EXPECT_EQ(again.Value(), ValueOf(ext));
  // The same structure was accepted with the critical flag just above, so the flag alone causes
  // this refusal.
  EXPECT_EQ(SetIssuingDistPointExtension(again.h, &idp, 0, nullptr), TK_IDP_NOT_CRITICAL);
  FreeIssuingDistPoints(&idp);
  // A caller may pass null for the structure to read only the criticality.
  EXPECT_EQ(GetIssuingDistPointExtension(nullptr, &critical, ext, nullptr), 0);

  ISSUING_DISTRIBUTION_POINT userOnly{};
  userOnly.onlyContainsUserCerts = 1;
  ITEM der{};
  ASSERT_EQ(GetIDPDERFromStructAlloc(&der, &userOnly), 0);
  // Flags that are FALSE are the DER default and are left out, so only tag [1] with the octet FF
  // remains.
  EXPECT_EQ(V(der), FromHex("30 03 81 01 FF"));
  ISSUING_DISTRIBUTION_POINT back;
  ASSERT_EQ(GetIDPStructFromDER(&back, &der, nullptr), 0);
  // The 1 set above is written as FF and comes back as 255, so callers must test for nonzero and
  // not for 1.
  EXPECT_EQ(back.onlyContainsUserCerts, 255);
  EXPECT_EQ(back.distributionPointPresent, 0u);
  EXPECT_EQ(back.onlySomeReasonsPresent, 0u);
  T_free(der.data);
  // The mask is still zero, and a mask marked present but empty is refused here as it is for a
  // distribution point.
  userOnly.onlySomeReasonsPresent = 1;
  EXPECT_EQ(GetIDPDERFromStructAlloc(&der, &userOnly), TK_BAD_ARGUMENT);
}

// Every constructed element of a DER value rewritten with an indefinite
// length (read through the engine's reader).
Bytes AllIndefinite(asn1::Reader in) {
  Bytes out;
  // The loop walks the siblings at one level and the recursion walks the children. The reader is
  // passed by value, so the caller's position does not move.
  while (!in.empty()) {
    asn1::Reader element;
    ASN_HEADER h;
    if (asn1::ReadElement(&in, &element, &h, 0)) return {};
    const asn1::Reader contents = asn1::ContentsOf(element, h);
    // Bit 0x20 marks a constructed element. Primitive elements cannot take an indefinite length,
    // so they are copied whole.
    if (!(h.identifier & 0x20)) {
      out.insert(out.end(), element.data(), element.data() + element.size());
      continue;
    }
    // Keeps the identifier octets and replaces the length with 80, then closes the contents with
    // 00 00. For example, 30 03 81 01 FF becomes 30 80 81 01 FF 00 00.
    out.insert(out.end(), element.data(), element.data() + h.idLen);
    out.push_back(0x80);
    Bytes inner = AllIndefinite(contents);
    out.insert(out.end(), inner.begin(), inner.end());
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

// Implicitly tagged names (fullName [0], nameRelativeToCRLIssuer [1],
// cRLIssuer [2], otherName [0], directoryName [4]) decode in place from BER
// to what the DER gives.
TEST(CrlDistributionPoints, IndefiniteLengthsDecodeAsTheDer) {
  OracleCert ossl = ReadOracleCert(MintedExtCert());
  ExtList exts(ossl.extensions);
  const Bytes cdpDer = ValueOf(exts.Find("2.5.29.31"));
  const Bytes cdpBer = AllIndefinite(asn1::Reader(cdpDer.data(), cdpDer.size()));
  // Guards against a rewrite that changed nothing, which would let the test pass on plain DER.
  ASSERT_NE(cdpBer, cdpDer);
  ITEM ber = I(cdpBer);
  CRL_DISTRIBUTION_POINTS cdps;
  ASSERT_EQ(GetCDPStructFromDER(&cdps, &ber), 0);
  ASSERT_EQ(cdps.count, ossl.cdp.size());
  // Makes sure a relative name, and so tag [1], is among the points decoded from BER.
  EXPECT_EQ(cdps.points[1].nameKind, 2u);
  ITEM der{};
  ASSERT_EQ(GetCDPDERFromStructAlloc(&der, &cdps), 0);
  EXPECT_EQ(V(der), cdpDer);
  T_free(der.data);
  FreeCRLDistributionPoints(&cdps);

  const Bytes sanDer = ValueOf(exts.Find("2.5.29.17"));
  const Bytes sanBer = AllIndefinite(asn1::Reader(sanDer.data(), sanDer.size()));
  ber = I(sanBer);
  GENERAL_NAME *names = nullptr;
  unsigned int count = 0;
  ASSERT_EQ(GetGeneralNamesStructAlloc(&names, &count, &ber), 0);
  ExpectNames(names, count, ossl.san, "subjectAltName from BER");
  ASSERT_EQ(GetGeneralNamesDERAlloc(&der, names, count), 0);
  EXPECT_EQ(V(der), sanDer);
  T_free(der.data);
  FreeGeneralNameStruct(&names, count);
}

// The certificate's points against CRLs with several issuing points.
TEST(IssuingDistributionPoint, MatchingTable) {
  OracleCert cert = ReadOracleCert(MintedExtCert());
  ExtList exts(cert.extensions);
  CRL_DISTRIBUTION_POINTS cdps;
  ASSERT_EQ(GetCRLDistributionPointsExtension(&cdps, nullptr, exts.Find("2.5.29.31"), nullptr), 0);
  // Ends in a newline so that a row can append onlysomereasons as its own configuration line.
  const std::string uris =
      "fullname = URI:http://crl.example.test/ca.crl, URI:ldap://ldap.example.test/cn=ca\n";
  // The selectors follow the certificate's points: {1, 2, 0} goes with points[1], whose nameKind
  // is 2. Reasons must match exactly: point 0 has 0x6080, so a CRL with keyCompromise alone
  // (0x4000) or with no reasons is not found.
  const struct {
    const char *name;
    std::string idp;
    // The last two rows differ only in this flag, which ties TK_IDP_NOT_CRITICAL to criticality
    // and not to the names.
    bool critical;
    CDPMatch selector;
    int rc;
  } cases[] = {
      {"full names and reasons agree", uris + "onlysomereasons = keyCompromise, CACompromise, AACompromise",
       true, {0, 1, GN_URI}, 0},
      {"reasons differ", uris + "onlysomereasons = keyCompromise", true, {0, 1, GN_URI}, TK_NOT_FOUND},
      {"reasons absent on the CRL", uris, true, {0, 1, GN_URI}, TK_NOT_FOUND},
      {"no name of the choice", uris + "onlysomereasons = keyCompromise, CACompromise, AACompromise",
       true, {0, 1, GN_DNS_NAME}, TK_BAD_ARGUMENT},
      {"other URIs", "fullname = URI:http://other.test/a.crl, URI:http://other.test/b.crl\n"
       "onlysomereasons = keyCompromise, CACompromise, AACompromise", true, {0, 1, GN_URI}, TK_NOT_FOUND},
      {"relative names agree", "relativename = rdn\nonlysomereasons = superseded\n[rdn]\nCN = Partition 7\n+O = Part Org",
       true, {1, 2, 0}, 0},
      {"relative names differ", "relativename = rdn\nonlysomereasons = superseded\n[rdn]\nCN = Partition 8",
       true, {1, 2, 0}, TK_NOT_FOUND},
      {"single URI", "fullname = URI:http://crl.example.test/only.crl", true, {2, 1, GN_URI}, 0},
      {"not critical", "fullname = URI:http://crl.example.test/only.crl", false, {2, 1, GN_URI},
       TK_IDP_NOT_CRITICAL},
  };
  for (const auto &c : cases) {
    Bytes der = MintCrl(c.idp, c.critical);
    CRLObject crl = nullptr;
    ASSERT_EQ(CreateCRLObject(&crl), 0);
    ITEM d = I(der);
    ASSERT_EQ(SetCRL_DER(crl, &d, nullptr), 0) << c.name;
    CRL_INFO *info = nullptr;
    ASSERT_EQ(GetCRLInfo(&info, crl, nullptr), 0);
    // info was obtained from crl, so it is used before the object is destroyed. The one cdps
    // serves each row in turn.
    EXPECT_EQ(CheckCDPsAndIDP(&cdps, &c.selector, info, nullptr), c.rc) << c.name;
    DestroyCRLObject(&crl);
  }
  // A CRL without an issuing distribution point.
  CRLObject crl = nullptr;
  ASSERT_EQ(CreateCRLObject(&crl), 0);
  Bytes plain = ReadBytes(FixturePath("current.crl.der"));
  ITEM d = I(plain);
  ASSERT_EQ(SetCRL_DER(crl, &d, nullptr), 0);
  CRL_INFO *info = nullptr;
  ASSERT_EQ(GetCRLInfo(&info, crl, nullptr), 0);
  // The same selector as the first table row, which succeeds, so the missing extension is what
  // makes this one fail.
  CDPMatch sel = {0, 1, GN_URI};
  EXPECT_EQ(CheckCDPsAndIDP(&cdps, &sel, info, nullptr), TK_NOT_FOUND);
  DestroyCRLObject(&crl);
  FreeCRLDistributionPoints(&cdps);
}

TEST(RelativeNames, ManyRdnsBecomeOne) {
  NameObject name = nullptr;
  ASSERT_EQ(CreateNameObject(&name), 0);
  // CN=b / O=a as two RDNs; written back as one sorted SET.
  Bytes dn = FromHex("30 18 31 0A 30 08 06 03 55 04 03 0C 01 62 31 0A 30 08 06 03 55 04 0A 0C 01 61");
  ITEM d = I(dn);
  ASSERT_EQ(SetNameDER(name, &d, nullptr), 0);
  ITEM rdn{};
  ASSERT_EQ(DNToRDNAlloc(&rdn, name), 0);
  // Each attribute takes 10 bytes, so the SET length is 20, or 0x14. The encodings are equal up to
  // the last OID octet, where 03 sorts before 0A and puts CN first.
  EXPECT_EQ(V(rdn), FromHex("31 14 30 08 06 03 55 04 03 0C 01 62 30 08 06 03 55 04 0A 0C 01 61"));
  NameObject back = nullptr;
  ASSERT_EQ(CreateNameObject(&back), 0);
  // Splits the SET into one RDN for each attribute, undoing the join above.
  ASSERT_EQ(RDNToDN(back, &rdn), 0);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(GetNameDER(&der, &len, back, nullptr), 0);
  EXPECT_EQ(Bytes(der, der + len), dn);
  T_free(rdn.data);
  // O=a before CN=b: the same sorted SET (DER's SET OF order, X.690 11.6),
  // so the name comes back as CN=b / O=a.
  Bytes reversed =
      FromHex("30 18 31 0A 30 08 06 03 55 04 0A 0C 01 61 31 0A 30 08 06 03 55 04 03 0C 01 62");
  ITEM r = I(reversed);
  // Reuses name, and later back, to show that setting a name replaces the old contents; leftover
  // RDNs would lengthen the result.
  ASSERT_EQ(SetNameDER(name, &r, nullptr), 0);
  ASSERT_EQ(DNToRDNAlloc(&rdn, name), 0);
  EXPECT_EQ(V(rdn), FromHex("31 14 30 08 06 03 55 04 03 0C 01 62 30 08 06 03 55 04 0A 0C 01 61"));
  ASSERT_EQ(RDNToDN(back, &rdn), 0);
  ASSERT_EQ(GetNameDER(&der, &len, back, nullptr), 0);
  EXPECT_EQ(Bytes(der, der + len), dn);
  T_free(rdn.data);
  NameObject empty = nullptr;
  ASSERT_EQ(CreateNameObject(&empty), 0);
  Bytes none = FromHex("30 00");
  ITEM n = I(none);
  // A name with no RDNs is valid and can be set; only turning it into an RDN fails, as a SET needs
  // at least one attribute.
  ASSERT_EQ(SetNameDER(empty, &n, nullptr), 0);
  EXPECT_EQ(DNToRDNAlloc(&rdn, empty), TK_NULL_ARGUMENT);
  DestroyNameObject(&empty);
  // A name never set has no AVAs either; what is no name object stays 296.
  NameObject unset = nullptr;
  ASSERT_EQ(CreateNameObject(&unset), 0);
  EXPECT_EQ(DNToRDNAlloc(&rdn, unset), TK_NULL_ARGUMENT);
  // rdn last held a buffer that has been freed. Null here shows that a failed conversion clears
  // the output, so freeing it after an error would not free that buffer twice.
  EXPECT_EQ(rdn.data, nullptr);
  DestroyNameObject(&unset);
  EXPECT_EQ(DNToRDNAlloc(&rdn, nullptr), TK_BAD_NAME_OBJECT);
  DestroyNameObject(&back);
  DestroyNameObject(&name);
}

}  // namespace
}  // namespace thkq::test
