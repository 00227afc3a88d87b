// Further extensions: policy mappings, policy constraints and name
// constraints of the minted certificate and the CRL entry extensions of a
// minted CRL against libcrypto; QC statements, biometric info, AA controls,
// the certificate template and the encrypted secret from DER made by
// `openssl asn1parse -genconf`; everything re-encoded byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/tmem.h"
#include "tests/toolkit/extmint.h"
#include "toolkit/extensions/constraintext.h"
#include "toolkit/extensions/crlentryext.h"
#include "toolkit/extensions/qcstmt.h"
#include "toolkit/extensions/vendorext.h"
#include "toolkit/algorithms/sharedoids.h"

namespace thkq::test {

// Declared outside the unnamed namespace to have external linkage. Inside it, this would name
// another function, local to this translation unit, and the calls below would not link.
void ExpectNames(const GENERAL_NAME *names, unsigned int count,
                 const std::vector<OracleName> &oracle, const std::string &what);

namespace {

Bytes Genconf(const std::string &config) {
  // The folder lasts until the function returns, so the output is read into memory before its file
  // disappears.
  TempDir dir;
  WriteFile(dir.file("gen.cnf"), config);
  Openssl({"asn1parse", "-genconf", dir.file("gen.cnf"), "-noout", "-out", dir.file("out.der")});
  return ReadBytes(dir.file("out.der"));
}

// An extension object holding the value under the OID.
struct Loaded {
  NewExt ext;
  Loaded(const unsigned char *oid, unsigned int oidLen, const Bytes &value, UINT4 critical = 0) {
    // Both items only point at the caller's bytes, and the cast is needed because ITEM holds a
    // non-const pointer. Tests pass temporaries such as FromHex("30 00") as the value, so they
    // count on SetExtensionParts keeping its own copy.
    ITEM v = I(value);
    ITEM o = {const_cast<unsigned char *>(oid), oidLen};
    EXPECT_EQ(SetExtensionParts(ext.h, &v, &o, critical), 0);
  }
};

TEST(FurtherExtensions, MintedCertificatePolicyAndNameConstraints) {
  OracleCert ossl = ReadOracleCert(MintedExtCert());
  ExtList exts(ossl.extensions);

  ExtensionObject pmExt = exts.Find("2.5.29.33");
  POLICY_MAPPINGS pm;
  ASSERT_EQ(GetPolicyMappingsExtensionAlloc(&pm, nullptr, pmExt, nullptr), 0);
  // An ASSERT, because the loop uses the toolkit's count to index libcrypto's list.
  ASSERT_EQ(pm.count, ossl.mappings.size());
  for (unsigned i = 0; i < pm.count; i++) {
    EXPECT_EQ(V(pm.mappings[i].issuerDomainPolicy), ossl.mappings[i].first);
    EXPECT_EQ(V(pm.mappings[i].subjectDomainPolicy), ossl.mappings[i].second);
  }
  // The decoded record is encoded into a new extension and must give the original value byte for
  // byte. The record is the input here, so it is freed only afterwards.
  NewExt pmAgain;
  ASSERT_EQ(SetPolicyMappingsExtension(pmAgain.h, &pm, 0, nullptr), 0);
  EXPECT_EQ(pmAgain.Value(), ValueOf(pmExt));
  FreePolicyMappings(&pm);

  ExtensionObject pcExt = exts.Find("2.5.29.36");
  POLICY_CONSTRAINTS pc;
  ASSERT_EQ(GetPolicyConstraintsExtension(&pc, nullptr, pcExt, nullptr), 0);
  // Each number has its own present flag because 0 is a valid count and could not also mean
  // absent.
  EXPECT_EQ(pc.requirePresent, 1u);
  EXPECT_EQ(static_cast<long>(pc.requireExplicitPolicy), ossl.requireExplicit);
  EXPECT_EQ(pc.inhibitPresent, 1u);
  EXPECT_EQ(static_cast<long>(pc.inhibitPolicyMapping), ossl.inhibitMapping);
  NewExt pcAgain;
  ASSERT_EQ(SetPolicyConstraintsExtension(pcAgain.h, &pc, 0, nullptr), 0);
  EXPECT_EQ(pcAgain.Value(), ValueOf(pcExt));

  ExtensionObject ncExt = exts.Find("2.5.29.30");
  NAME_CONSTRAINTS nc;
  UINT4 critical = 0;
  ASSERT_EQ(GetNameConstraintsExtensionAlloc(&nc, &critical, ncExt, nullptr), 0);
  EXPECT_EQ(critical, 1u);
  EXPECT_EQ(nc.permittedPresent, 1u);
  EXPECT_EQ(nc.excludedPresent, 1u);
  // The bases are copied as plain structs that still point into nc, so nc has to stay allocated
  // until both ExpectNames calls are done.
  std::vector<GENERAL_NAME> permitted, excluded;
  for (unsigned i = 0; i < nc.permitted.count; i++) permitted.push_back(nc.permitted.subtrees[i].base);
  for (unsigned i = 0; i < nc.excluded.count; i++) excluded.push_back(nc.excluded.subtrees[i].base);
  ExpectNames(permitted.data(), static_cast<unsigned>(permitted.size()), ossl.permitted, "permitted");
  ExpectNames(excluded.data(), static_cast<unsigned>(excluded.size()), ossl.excluded, "excluded");
  NewExt ncAgain;
  ASSERT_EQ(SetNameConstraintsExtension(ncAgain.h, &nc, 1, nullptr), 0);
  EXPECT_EQ(ncAgain.Value(), ValueOf(ncExt));

  // Only the excluded list: no [0].
  NAME_CONSTRAINTS onlyExcluded{};
  // This borrows the list of nc and is never freed itself; freeing both records would release the
  // same list twice.
  onlyExcluded.excluded = nc.excluded;
  onlyExcluded.excludedPresent = 1;
  ITEM der{};
  ASSERT_EQ(GetNameConstraintsDERAlloc(&der, &onlyExcluded), 0);
  // Byte 0 is the SEQUENCE tag and byte 1 its length, so byte 2 is the first tag inside: A1, the
  // constructed context tag [1]. The index holds while the content is shorter than 128 bytes and
  // the length fits in one byte.
  EXPECT_EQ(der.data[2], 0xA1);
  NAME_CONSTRAINTS back;
  ASSERT_EQ(GetNameConstraintsStruct(&back, &der), 0);
  EXPECT_EQ(back.permittedPresent, 0u);
  EXPECT_EQ(back.excluded.count, nc.excluded.count);
  FreeNameConstraints(&back);
  T_free(der.data);
  FreeNameConstraints(&nc);

  // A zeroed subtree has no usable base name, so it cannot be encoded. A list without subtrees is
  // refused as well, both when encoding and, as 30 00, when decoding.
  GENERAL_SUBTREE zero{};
  GENERAL_SUBTREES zeros = {&zero, 1};
  EXPECT_EQ(EncodeGeneralSubtreeAlloc(&der, &zeros), TK_BAD_ARGUMENT);
  GENERAL_SUBTREES none{};
  EXPECT_EQ(EncodeGeneralSubtreeAlloc(&der, &none), TK_BAD_ARGUMENT);
  Bytes empty = FromHex("30 00");
  ITEM e = I(empty);
  EXPECT_EQ(DecodeSubtreesAlloc(&none, &e), TK_BAD_ENCODING);
}

TEST(FurtherExtensions, PolicyMappingsRules) {
  POLICY_MAPPINGS none{};
  NewExt e;
  EXPECT_EQ(SetPolicyMappingsExtension(e.h, &none, 0, nullptr), TK_BAD_ARGUMENT);
  EXPECT_EQ(SetPolicyMappingsExtension(e.h, nullptr, 0, nullptr), TK_BAD_ARGUMENT);
  Loaded empty(POLICY_MAPPINGS_OID, sizeof POLICY_MAPPINGS_OID, FromHex("30 00"));
  // Left uninitialised on purpose to the test: the null pointer checked after the failed read can
  // only have been written by the getter.
  POLICY_MAPPINGS out;
  EXPECT_EQ(GetPolicyMappingsExtensionAlloc(&out, nullptr, empty.ext.h, nullptr), TK_BAD_ENCODING);
  EXPECT_EQ(out.mappings, nullptr);
  POLICY_MAPPING m{};
  Bytes oid = OidBytes("1.2.3");
  // Only the issuer's side is set, and a mapping needs both policies.
  m.issuerDomainPolicy = I(oid);
  // half points at m instead of copying it, so filling in the subject policy below completes this
  // same record.
  POLICY_MAPPINGS half = {&m, 1};
  EXPECT_EQ(SetPolicyMappingsExtension(e.h, &half, 0, nullptr), TK_BAD_ARGUMENT);
  // The check gets a pointer to the record pointer.
  m.subjectDomainPolicy = I(oid);
  const POLICY_MAPPINGS *seen = nullptr;
  // A lambda without captures converts to a C function pointer, so the result has to travel
  // through the user pointer, here the address of seen. Returning 0 lets the encoding go on.
  EXTENSION_CHECK check = {[](void *v, void *u) {
                             *static_cast<const POLICY_MAPPINGS **>(u) =
                                 *static_cast<const POLICY_MAPPINGS **>(v);
                             return 0;
                           },
                           &seen};
  ASSERT_EQ(SetPolicyMappingsExtension(e.h, &half, 0, &check), 0);
  // The check was handed the caller's own record, not a copy of it.
  EXPECT_EQ(seen, &half);
}

TEST(FurtherExtensions, MintedCrlEntryExtensions) {
  Bytes crl = MintCrl("fullname = URI:http://crl.example.test/ca.crl");
  OracleCrl ossl = ReadOracleCrl(crl);
  ASSERT_TRUE(ossl.ok);
  ASSERT_EQ(ossl.entries.size(), 4u);
  // These counters prove that the branches in the loop ran. Without them a CRL that lost its entry
  // extensions would pass with nothing checked.
  unsigned dates = 0, holds = 0;
  for (const OracleCrlEntry &entry : ossl.entries) {
    ExtList exts(entry.extensions);
    if (!entry.invalidityDate.empty()) {
      ExtensionObject ext = exts.Find("2.5.29.24");
      GTIME t;
      ASSERT_EQ(GetInvalidityDateExtension(&t, nullptr, ext, nullptr), 0);
      unsigned char text[GTIME_TEXT_MAX];
      unsigned int len = 0;
      ASSERT_EQ(TimeToGTime(text, &len, &t), 0);
      // The time is rendered as text to compare it with libcrypto's. The length comes from the
      // call, so the string does not depend on a terminating zero.
      EXPECT_EQ(std::string(reinterpret_cast<char *>(text), len), entry.invalidityDate);
      NewExt again;
      ASSERT_EQ(SetInvalidityDateExtension(again.h, &t, 0, nullptr), 0);
      EXPECT_EQ(again.Value(), ValueOf(ext));
      dates++;
    }
    if (!entry.holdInstruction.empty()) {
      ExtensionObject ext = exts.Find("2.5.29.23");
      ITEM oid{};
      ASSERT_EQ(GetHoldInstructionCodeExtension(&oid, nullptr, ext, nullptr), 0);
      EXPECT_EQ(V(oid), entry.holdInstruction);
      // The value has already been compared with libcrypto's; this also ties the toolkit's
      // constant to it.
      EXPECT_EQ(V(oid), Bytes(HOLD_INSTRUCTION_CALL_ISSUER_OID,
                              HOLD_INSTRUCTION_CALL_ISSUER_OID + sizeof HOLD_INSTRUCTION_CALL_ISSUER_OID));
      NewExt again;
      ASSERT_EQ(SetHoldInstructionCodeExtension(again.h, &oid, 0, nullptr), 0);
      EXPECT_EQ(again.Value(), ValueOf(ext));
      holds++;
    }
  }
  EXPECT_EQ(dates, 2u);
  EXPECT_EQ(holds, 1u);
  NewExt e;
  EXPECT_EQ(SetInvalidityDateExtension(e.h, nullptr, 0, nullptr), TK_BAD_ARGUMENT);
  EXPECT_EQ(SetHoldInstructionCodeExtension(e.h, nullptr, 0, nullptr), TK_BAD_ARGUMENT);
}

// One statement for each form of info: none (s1, s5), a monetary value, an integer, a semantics
// record, and an unknown OID with a value of its own. IMPLICIT:2 gives the authority name the
// context tag of a dNSName.
const char kQcConfig[] = R"(asn1 = SEQUENCE:qcs
[qcs]
s1 = SEQUENCE:compliance
s2 = SEQUENCE:limit
s3 = SEQUENCE:retention
s4 = SEQUENCE:syntax2
s5 = SEQUENCE:sscd
s6 = SEQUENCE:unknown
[compliance]
id = OID:0.4.0.1862.1.1
[limit]
id = OID:0.4.0.1862.1.2
info = SEQUENCE:money
[money]
currency = PRINTABLESTRING:EUR
amount = INTEGER:1000
exponent = INTEGER:2
[retention]
id = OID:0.4.0.1862.1.3
years = INTEGER:15
[syntax2]
id = OID:1.3.6.1.5.5.7.11.2
info = SEQUENCE:semantics
[semantics]
sid = OID:0.4.0.194121.1.1
names = SEQUENCE:authorities
[authorities]
n1 = IMPLICIT:2,IA5STRING:ra.example.test
[sscd]
id = OID:0.4.0.1862.1.4
[unknown]
id = OID:1.2.3.4.5
info = UTF8String:hello
)";

TEST(FurtherExtensions, QcStatementsFromGenconf) {
  Bytes der = Genconf(kQcConfig);
  Loaded l(QUALIFIED_CERT_STATEMENT_OID, sizeof QUALIFIED_CERT_STATEMENT_OID, der);
  QC_STATEMENTS qc;
  ASSERT_EQ(GetQCStatementsExtensionAlloc(&qc, nullptr, l.ext.h, nullptr), 0);
  ASSERT_EQ(qc.count, 6u);
  EXPECT_EQ(qc.statements[0].info, nullptr);
  // info is an untyped pointer whose real type follows from the statement's OID, so each cast
  // below must match the order of s1 to s6 in the configuration. A wrong cast would read unrelated
  // memory without any error.
  auto *money = static_cast<QC_MONETARY_VALUE *>(qc.statements[1].info);
  ASSERT_NE(money, nullptr);
  EXPECT_EQ(money->currencyKind, static_cast<UINT4>(QC_CURRENCY_ALPHABETIC));
  EXPECT_EQ(std::string(money->currency.alphabetic, 3), "EUR");
  EXPECT_EQ(money->amount, 1000u);
  EXPECT_EQ(money->exponent, 2);
  EXPECT_EQ(*static_cast<UINT2 *>(qc.statements[2].info), 15);
  auto *sem = static_cast<QC_SEMANTICS_INFO *>(qc.statements[3].info);
  ASSERT_NE(sem, nullptr);
  EXPECT_EQ(OidText(sem->semanticsIdentifier.data, sem->semanticsIdentifier.len), "0.4.0.194121.1.1");
  ASSERT_EQ(sem->nameCount, 1u);
  EXPECT_EQ(V(sem->names[0].dNSName), ToBytes("ra.example.test"));
  auto *unknown = static_cast<ITEM *>(qc.statements[5].info);
  // For an unknown statement the whole element is kept, tag and length included: 0C 05 and then
  // the five letters of hello. That is what lets it be encoded again unchanged.
  EXPECT_EQ(V(*unknown), FromHex("0C 05 68 65 6C 6C 6F"));
  NewExt again;
  ASSERT_EQ(SetQCStatementsExtension(again.h, &qc, 0, nullptr), 0);
  EXPECT_EQ(again.Value(), der);

  // Currency rules, both ways.
  for (UINT4 code : {0u, 1000u}) {
    QC_MONETARY_VALUE bad{};
    bad.currencyKind = QC_CURRENCY_NUMERIC;
    bad.currency.numeric = code;
    ITEM out{};
    EXPECT_EQ(GetDERFromQCMonetaryValueAlloc(&out, &bad), TK_BAD_MONETARY_VALUE) << code;
    Bytes enc = Genconf("asn1 = SEQUENCE:m\n[m]\nc = INTEGER:" + std::to_string(code) +
                        "\na = INTEGER:1\ne = INTEGER:0\n");
    ITEM i = I(enc);
    void *info = nullptr;
    EXPECT_EQ(GetQCMonetaryValueFromDERAlloc(&info, &i), TK_BAD_MONETARY_VALUE) << code;
  }
  QC_MONETARY_VALUE numeric{};
  numeric.currencyKind = QC_CURRENCY_NUMERIC;
  // 978 is 3 * 256 + 210, hence 02 02 03 D2. With two three-byte zeros for amount and exponent the
  // content is 4 + 3 + 3 = 10 bytes, the 0A in the header.
  numeric.currency.numeric = 978;
  ITEM out{};
  ASSERT_EQ(GetDERFromQCMonetaryValueAlloc(&out, &numeric), 0);
  EXPECT_EQ(V(out), FromHex("30 0A 02 02 03 D2 02 01 00 02 01 00"));
  T_free(out.data);

  // QcCompliance carrying a statementInfo.
  Bytes withInfo = Genconf("asn1 = SEQUENCE:q\n[q]\ns = SEQUENCE:c\n[c]\nid = OID:0.4.0.1862.1.1\ni = INTEGER:1\n");
  Loaded bad(QUALIFIED_CERT_STATEMENT_OID, sizeof QUALIFIED_CERT_STATEMENT_OID, withInfo);
  QC_STATEMENTS none;
  EXPECT_EQ(GetQCStatementsExtensionAlloc(&none, nullptr, bad.ext.h, nullptr), TK_BAD_QC_STATEMENT);
  EXPECT_EQ(none.statements, nullptr);
  // A pointer with count 0 contradicts itself and is refused. The record borrows the statements of
  // qc, so it must be used before qc is freed below.
  QC_STATEMENTS disagree = {qc.statements, 0};
  EXPECT_EQ(SetQCStatementsExtension(again.h, &disagree, 0, nullptr), TK_BAD_ARGUMENT);
  FreeQCStatementsExtension(&qc);
  EXPECT_EQ(qc.statements, nullptr);
}

TEST(FurtherExtensions, BiometricInfoFromGenconf) {
  // The two elements cover both forms of the type, a predefined number and an OID, and the
  // optional URI present and absent.
  Bytes der = Genconf(R"(asn1 = SEQUENCE:bio
[bio]
b1 = SEQUENCE:b1
b2 = SEQUENCE:b2
[b1]
type = INTEGER:0
alg = SEQUENCE:sha256
hash = FORMAT:HEX,OCTETSTRING:00112233
uri = IA5STRING:http://bio.example.test/p.png
[b2]
type = OID:1.2.3.9
alg = SEQUENCE:sha256
hash = FORMAT:HEX,OCTETSTRING:AABB
[sha256]
oid = OID:sha256
p = NULL
)");
  Loaded l(BIOMETRIC_INFO_OID, sizeof BIOMETRIC_INFO_OID, der);
  BIOMETRIC_INFO bio;
  ASSERT_EQ(GetBiometricDataExtensionAlloc(&bio, nullptr, l.ext.h, nullptr), 0);
  ASSERT_EQ(bio.count, 2u);
  // typeKind tells which member of type is valid, so it is checked before the member is read.
  EXPECT_EQ(bio.data[0].typeKind, static_cast<UINT4>(BIOMETRIC_PREDEFINED));
  EXPECT_EQ(bio.data[0].type.predefined, 0u);
  EXPECT_EQ(V(bio.data[0].biometricDataHash), FromHex("00112233"));
  EXPECT_EQ(V(bio.data[0].sourceDataUri), ToBytes("http://bio.example.test/p.png"));
  // The algorithm is kept as the complete AlgorithmIdentifier, SEQUENCE header and NULL parameters
  // included.
  EXPECT_EQ(V(bio.data[0].hashAlgorithm), FromHex("30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00"));
  EXPECT_EQ(bio.data[1].typeKind, static_cast<UINT4>(BIOMETRIC_OID));
  EXPECT_EQ(OidText(bio.data[1].type.oid.data, bio.data[1].type.oid.len), "1.2.3.9");
  EXPECT_EQ(bio.data[1].sourceDataUri.len, 0u);
  NewExt again;
  ASSERT_EQ(SetBiometricDataExtension(again.h, &bio, 0, nullptr), 0);
  EXPECT_EQ(again.Value(), der);
  // Predefined types end at 1. The change is made after the round trip, on a record that was valid
  // until then.
  bio.data[0].type.predefined = 2;
  EXPECT_EQ(SetBiometricDataExtension(again.h, &bio, 0, nullptr), TK_BAD_BIOMETRIC_DATA);
  FreeBiometricDataExtension(&bio);

  // Bad elements: each gives 422 and leaves the record empty.
  const struct {
    const char *what;
    const char *fields;  // the element's fields in genconf
  } kBad[] = {
      {"predefined type 2", "type = INTEGER:2\n"},
      {"both type forms", "type = INTEGER:0\ntype2 = OID:1.2.3.9\n"},
      {"both type forms, OID first", "type = OID:1.2.3.9\ntype2 = INTEGER:1\n"},
      {"a type that is neither INTEGER nor OID", "type = NULL\n"},
  };
  for (const auto &b : kBad) {
    SCOPED_TRACE(b.what);
    // With two type fields, the second stands where the hash algorithm's SEQUENCE is expected.
    // Apart from the type fields the elements are well formed, so the type alone causes the error.
    Bytes der = Genconf(std::string("asn1 = SEQUENCE:bio\n[bio]\nb = SEQUENCE:b\n[b]\n") + b.fields +
                        "alg = SEQUENCE:a\nhash = FORMAT:HEX,OCTETSTRING:01\n[a]\noid = OID:sha1\n");
    ITEM t = I(der);
    // bio is reused from the case before, and the checks that follow make sure that a failed read
    // still leaves it empty.
    EXPECT_EQ(GetBiometricFromDERAlloc(&bio, &t), TK_BAD_BIOMETRIC_DATA);
    EXPECT_EQ(bio.data, nullptr);
    EXPECT_EQ(bio.count, 0u);
  }
}

TEST(FurtherExtensions, AAControlsTemplateAndSecretFromGenconf) {
  // The two attribute lists differ only in their context tag, 0 for permitted and 1 for excluded.
  // The flag is FALSE because TRUE is the default, which DER leaves out; only FALSE shows up in
  // the bytes.
  Bytes aa = Genconf(R"(asn1 = SEQUENCE:aa
[aa]
path = INTEGER:2
permitted = IMPLICIT:0,SEQUENCE:perm
excluded = IMPLICIT:1,SEQUENCE:excl
unspec = BOOLEAN:FALSE
[perm]
o1 = OID:2.5.4.3
o2 = OID:2.5.4.10
[excl]
o1 = OID:2.5.4.4
)");
  Loaded la(AA_CONTROLS_OID, sizeof AA_CONTROLS_OID, aa);
  AA_CONTROLS c;
  ASSERT_EQ(GetAAControlExtension(&c, nullptr, la.ext.h, nullptr), 0);
  EXPECT_EQ(c.pathLenPresent, 1u);
  EXPECT_EQ(c.pathLenConstraint, 2u);
  ASSERT_EQ(c.permittedAttrs.count, 2u);
  EXPECT_EQ(OidText(c.permittedAttrs.items[1].data, c.permittedAttrs.items[1].len), "2.5.4.10");
  ASSERT_EQ(c.excludedAttrs.count, 1u);
  EXPECT_EQ(c.permitUnSpecified, 0);
  NewExt aaAgain;
  ASSERT_EQ(SetAAControlExtension(aaAgain.h, &c, 0, nullptr), 0);
  EXPECT_EQ(aaAgain.Value(), aa);
  FreeAAControl(&c);
  // Every field is optional, so an empty SEQUENCE is valid here, unlike for the policy mappings,
  // and the flag takes its default.
  Loaded aaDefault(AA_CONTROLS_OID, sizeof AA_CONTROLS_OID, FromHex("30 00"));
  ASSERT_EQ(GetAAControlExtension(&c, nullptr, aaDefault.ext.h, nullptr), 0);
  EXPECT_EQ(c.permitUnSpecified, 1) << "DEFAULT TRUE";
  // A null record gives TK_NULL_ARGUMENT here, where the setters of policy mappings, invalidity
  // date and hold instruction give TK_BAD_ARGUMENT.
  EXPECT_EQ(SetAAControlExtension(aaAgain.h, nullptr, 0, nullptr), TK_NULL_ARGUMENT);

  Bytes tmpl = Genconf("asn1 = SEQUENCE:t\n[t]\nid = OID:1.3.6.1.4.1.311.21.8.1.2.3\n"
                       "major = INTEGER:100\nminor = INTEGER:4\n");
  Loaded lt(MS_CERT_TEMPLATE_OID, sizeof MS_CERT_TEMPLATE_OID, tmpl);
  CERT_TEMPLATE t;
  ASSERT_EQ(GetCertTemplateExtension(&t, nullptr, lt.ext.h, nullptr), 0);
  EXPECT_EQ(OidText(t.templateID.data, t.templateID.len), "1.3.6.1.4.1.311.21.8.1.2.3");
  EXPECT_EQ(t.majorVersion, 100u);
  EXPECT_EQ(t.minorVersionPresent, 1u);
  EXPECT_EQ(t.minorVersion, 4u);
  NewExt tAgain;
  ASSERT_EQ(SetCertTemplateExtension(tAgain.h, &t, 0, nullptr), 0);
  EXPECT_EQ(tAgain.Value(), tmpl);
  // Only the flag is cleared and the number 4 stays in the record, so the encoder must go by the
  // flag. The value loses 02 01 04, three bytes, while the outer length still takes one byte.
  t.minorVersionPresent = 0;
  ASSERT_EQ(SetCertTemplateExtension(tAgain.h, &t, 0, nullptr), 0);
  EXPECT_EQ(tAgain.Value().size(), tmpl.size() - 3) << "minorVersion left out";
  t.templateID = ITEM{};
  EXPECT_EQ(SetCertTemplateExtension(tAgain.h, &t, 0, nullptr), TK_BAD_ARGUMENT);

  const std::string secretConfig = R"(asn1 = SEQUENCE:es
[es]
v = INTEGER:VERSION
list = SEQUENCE:secrets
[secrets]
s1 = SEQUENCE:sec1
s2 = SEQUENCE:sec2
[sec1]
n = INTEGER:1
alg = SEQUENCE:aes
val = FORMAT:HEX,OCTETSTRING:0102030405
[sec2]
n = INTEGER:7
alg = SEQUENCE:rsa
val = FORMAT:HEX,OCTETSTRING:FFEE
[aes]
oid = OID:aes-128-cbc
iv = FORMAT:HEX,OCTETSTRING:000102030405060708090A0B0C0D0E0F
[rsa]
oid = OID:rsaEncryption
p = NULL
)";
  // Puts the version number in place of the seven letters VERSION in a copy of the configuration,
  // so that the two encodings differ in nothing else.
  auto secretDer = [&](const char *version) {
    std::string cfg = secretConfig;
    cfg.replace(cfg.find("VERSION"), 7, version);
    return Genconf(cfg);
  };
  Bytes secret = secretDer("1");
  Loaded ls(TH_ENCRYPT_SECRET_OID, sizeof TH_ENCRYPT_SECRET_OID, secret);
  TH_ENCRYPTED_SECRET s;
  ASSERT_EQ(GetTHEncryptedSecretExtensionAlloc(&s, nullptr, ls.ext.h, nullptr), 0);
  EXPECT_EQ(s.version, 1u);
  ASSERT_EQ(s.count, 2u);
  EXPECT_EQ(s.secrets[1].number, 7u);
  EXPECT_EQ(V(s.secrets[0].encryptedValue), FromHex("0102030405"));
  EXPECT_EQ(V(s.secrets[1].algorithm), FromHex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"));
  NewExt sAgain;
  ASSERT_EQ(SetTHEncryptedSecretExtension(sAgain.h, &s, 0, nullptr), 0);
  EXPECT_EQ(sAgain.Value(), secret);
  // Only version 1 is accepted. The record is valid otherwise, so the version is the sole reason
  // for refusal, and the read of a version 2 value further down fails with the same code.
  s.version = 2;
  EXPECT_EQ(SetTHEncryptedSecretExtension(sAgain.h, &s, 0, nullptr), TK_VERSION_MISMATCH);
  // Freed before s serves as output of the failing read, whose checks expect the getter to empty
  // it.
  FreeTHEncryptedSecret(&s);
  Loaded v2(TH_ENCRYPT_SECRET_OID, sizeof TH_ENCRYPT_SECRET_OID, secretDer("2"));
  EXPECT_EQ(GetTHEncryptedSecretExtensionAlloc(&s, nullptr, v2.ext.h, nullptr), TK_VERSION_MISMATCH);
  EXPECT_EQ(s.secrets, nullptr);
  EXPECT_EQ(s.count, 0u);
  TH_ENCRYPTED_SECRET empty{};
  // The version is made valid so that the error can come only from the missing secrets.
  empty.version = 1;
  EXPECT_EQ(SetTHEncryptedSecretExtension(sAgain.h, &empty, 0, nullptr), TK_BAD_ARGUMENT);
}

// A read that fails leaves the caller's record zeroed, never what it held
// before: an extension without a value, and one whose value is no SEQUENCE.
template <class Record, class Getter>
void ExpectZeroedAfterFailedReads(const unsigned char *oid, unsigned int oidLen, Getter get) {
  // Two ways to fail: the first extension never had a value, and the second holds INTEGER 5 (02 01
  // 05) where a SEQUENCE belongs.
  NewExt unset;
  Loaded notASequence(oid, oidLen, FromHex("02 01 05"));
  for (ExtensionObject ext : {unset.h, notASequence.ext.h}) {
    Record r;
    // The fill makes sure that any zero seen afterwards was written by the getter.
    std::memset(&r, 0xA5, sizeof r);
    EXPECT_NE(get(&r, nullptr, ext, nullptr), 0);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&r);
    // Every byte is checked, padding included, so a getter has to clear the whole record and not
    // just set its fields one by one. This works only for plain C records.
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof r, [](unsigned char b) { return b == 0; }));
  }
}

TEST(FurtherExtensions, FailedReadsZeroTheRecord) {
  {
    SCOPED_TRACE("policy constraints");
    // The record type is named explicitly because it cannot be deduced from the arguments; the
    // getter's type can.
    ExpectZeroedAfterFailedReads<POLICY_CONSTRAINTS>(POLICY_CONSTRAINTS_OID,
                                                     sizeof POLICY_CONSTRAINTS_OID,
                                                     GetPolicyConstraintsExtension);
  }
  {
    SCOPED_TRACE("AA controls");
    ExpectZeroedAfterFailedReads<AA_CONTROLS>(AA_CONTROLS_OID, sizeof AA_CONTROLS_OID,
                                              GetAAControlExtension);
  }
  {
    SCOPED_TRACE("certificate template");
    ExpectZeroedAfterFailedReads<CERT_TEMPLATE>(MS_CERT_TEMPLATE_OID, sizeof MS_CERT_TEMPLATE_OID,
                                                GetCertTemplateExtension);
  }
}

}  // namespace
}  // namespace thkq::test
