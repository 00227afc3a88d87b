// Attribute-certificate objects: certificates made by `openssl asn1parse
// -genconf` decode, their fields read as the configuration says, re-encode
// byte for byte, re-sign so that `openssl dgst -verify` accepts them, and
// refuse bad field records before anything changes.
#include <gtest/gtest.h>

#include "tests/trust/acexercise.h"
#include "tests/trust/trusthelp.h"
#include "toolkit/objects/itemutil.h"

namespace thkq::test {
namespace {

// Takes attribute-certificate objects through a loop: SetBer loads octets, GetACInfo gives the
// encoded members, GetACFields the parsed fields, SetACFields builds a new toBeSigned and
// AddACSignature makes it a whole certificate again. The parameterized suite runs each row of
// kCases through it, while the single tests change a field, the encoding or the octets and look at
// the answer. Genconf supplies the DER, and Children and ContentsOf split it so that results are
// compared with the source octets. Where fields are changed and the certificate is signed again,
// the signature is added after SetACFields, as it must cover the new toBeSigned.
struct AcCase {
  const char *file;
  // As encoded, one less than the version's name: 0 for v1, 1 for v2.
  UINT2 version;
  // In the order the name object lists its entries, since the vectors are compared element by
  // element.
  std::vector<int> holderTypes;
  std::vector<int> issuerTypes;
  // The INTEGER's contents, sign octet included: 0081 is 129, whereas 81 alone would be -127.
  const char *serialHex;
  const char *notAfter;  // as the file writes it
  unsigned int attributeTypes;
  bool extensions;
};

const AcCase kCases[] = {
    {"v2-basecert", 1, {AC_ENTRY_ISSUER_SERIAL}, {AC_ENTRY_GENERAL_NAMES}, "2A01",
     "20341231235959Z", 1, true},
    {"v2-entity", 1, {AC_ENTRY_GENERAL_NAMES}, {AC_ENTRY_GENERAL_NAMES}, "0081",
     "20240101000000.5Z", 2, false},
    {"v2-digest", 1, {AC_ENTRY_OBJECT_DIGEST}, {AC_ENTRY_GENERAL_NAMES, AC_ENTRY_OBJECT_DIGEST},
     "07", "20341231235959Z", 1, false},
    {"v1-subject", 0, {AC_ENTRY_GENERAL_NAMES}, {AC_ENTRY_GENERAL_NAMES}, "1001",
     "20341231235959Z", 1, false},
    {"v1-basecert", 0, {AC_ENTRY_ISSUER_SERIAL}, {AC_ENTRY_GENERAL_NAMES}, "1002",
     "20341231235959Z", 1, true},
};

// A failed count leaves n at 0, so the caller gets an empty vector and its own comparison fails as
// well.
std::vector<int> EntryTypes(ACNameObject name) {
  std::vector<int> types;
  unsigned int n = 0;
  EXPECT_EQ(GetACNameTypeCount(&n, name, nullptr), 0);
  for (unsigned int i = 0; i < n; i++) {
    int t = 0;
    EXPECT_EQ(GetACNameTypeByIndex(&t, i, name, nullptr), 0);
    types.push_back(t);
  }
  return types;
}

// The string is built from the returned length, so no terminating zero is needed. Fractions of a
// second stay in the text, as in the v2-entity row.
std::string TimeText(const GTIME &t) {
  unsigned char text[GTIME_TEXT_MAX];
  unsigned int len = 0;
  EXPECT_EQ(TimeToGTime(text, &len, &t), 0);
  return std::string(reinterpret_cast<char *>(text), len);
}

// The signature bytes of a signed DER (BIT STRING contents after the
// unused-bits octet), by libcrypto.
Bytes SignatureOf(const Bytes &der) {
  // A signed certificate has three children: toBeSigned, the algorithm and the signature.
  Bytes bits = ContentsOf(Children(der).at(2));
  return Bytes(bits.begin() + 1, bits.end());
}

class AcFiles : public ::testing::TestWithParam<AcCase> {};

TEST_P(AcFiles, DecodeReadFieldsAndReencodeByteIdentical) {
  const AcCase &c = GetParam();
  const Bytes der = Genconf(c.file);
  const std::vector<Bytes> parts = Children(der);
  ASSERT_EQ(parts.size(), 3u);
  const Bytes tbs = parts[0];
  const std::vector<Bytes> members = Children(tbs);

  Ac ac;
  ASSERT_EQ(ac.SetBer(der), 0);
  EXPECT_EQ(ac.Der(), der);
  AC_INFO *info = nullptr;
  ASSERT_EQ(GetACInfo(&info, ac.h, nullptr), 0);
  EXPECT_EQ(info->version, c.version);
  EXPECT_EQ(ToHex(Bytes_(info->serialNumber)), c.serialHex);
  const size_t first = c.version ? 1 : 0;  // v1 has no version member
  // Version 2 starts with version, holder, issuer, signature, so the algorithm is at 1 + 2 = 3;
  // without the version member it is at 0 + 2 = 2.
  EXPECT_EQ(Bytes_(info->signature), members.at(first + 2));
  // Holder and issuer are compared as octets for version 2 only; the version 1 rows are covered by
  // the entry types further down.
  if (c.version) {
    EXPECT_EQ(Bytes_(info->holder), members.at(1));
    EXPECT_EQ(Bytes_(info->issuer), members.at(2));
  }
  EXPECT_EQ(Bytes_(info->extensions).empty(), !c.extensions);
  if (c.extensions) {
    // Extensions close toBeSigned, so back() finds them whichever optional members come before.
    EXPECT_EQ(Bytes_(info->extensions), members.back());
  }

  AC_FIELDS fields{};
  ASSERT_EQ(GetACFields(&fields, ac.h, nullptr), 0);
  EXPECT_EQ(fields.version, c.version);
  // The one SHA-1 file is picked by its name, so another row signed that way has to be added to
  // this condition.
  EXPECT_EQ(fields.signatureType, c.version ? SIG_SHA256_RSA
                                            : (std::string(c.file) == "v1-subject" ? SIG_SHA1_RSA
                                                                                   : SIG_SHA256_RSA));
  EXPECT_EQ(EntryTypes(fields.holder), c.holderTypes);
  EXPECT_EQ(EntryTypes(fields.issuer), c.issuerTypes);
  // The start time is not in the table: a new file must begin its validity at this same moment.
  EXPECT_EQ(TimeText(fields.notBefore), "20240101000000Z");
  EXPECT_EQ(TimeText(fields.notAfter), c.notAfter);
  unsigned int types = 0;
  EXPECT_EQ(GetAttributeTypeCount(&types, fields.attributes, nullptr), 0);
  EXPECT_EQ(types, c.attributeTypes);

  // Written back unchanged: the same toBeSigned, version-1 layout included,
  // and with the old signature the same certificate.
  ASSERT_EQ(SetACFields(ac.h, &fields, nullptr), 0);
  EXPECT_EQ(ac.Inner(), tbs);
  // The old signature still fits because toBeSigned came back octet for octet.
  const Bytes sig = SignatureOf(der);
  ASSERT_EQ(AddACSignature(ac.h, sig.data(), static_cast<unsigned int>(sig.size()), nullptr), 0);
  EXPECT_EQ(ac.Der(), der);
}

INSTANTIATE_TEST_SUITE_P(Genconf, AcFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AcCase> &i) {
                           std::string n = i.param.file;
                           // GoogleTest does not accept a dash in a parameter name, so v2-basecert
                           // becomes v2_basecert. The names must still differ after this change.
                           for (char &ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

TEST(AcObject, ReSignedThroughToolkitVerifiesWithOpenssl) {
  const Bytes der = Genconf("v2-basecert");
  Ac ac;
  ASSERT_EQ(ac.SetBer(der), 0);
  AC_FIELDS fields{};
  ASSERT_EQ(GetACFields(&fields, ac.h, nullptr), 0);
  Bytes serial = FromHex("0BADCAFE");
  fields.serialNumber = Item(serial);
  fields.signatureType = SIG_SHA256_RSA;
  ASSERT_EQ(SetACFields(ac.h, &fields, nullptr), 0);
  ITEM inner{};
  ASSERT_EQ(GetACInnerDER(&inner, ac.h, nullptr), 0);
  // The octets signed are those read after SetACFields; taken earlier, they would still carry the
  // old serial. The signature type has to match the one put in the fields.
  const Bytes sig = SignInner(inner, "ca", SIG_SHA256_RSA);
  ASSERT_EQ(AddACSignature(ac.h, sig.data(), static_cast<unsigned int>(sig.size()), nullptr), 0);
  const Bytes signedDer = ac.Der();
  ASSERT_FALSE(signedDer.empty());

  TempDir dir;
  // What openssl verifies is cut out of the finished certificate, not taken from inner, so a
  // change made while the signature was added would show.
  WriteBytes(dir.file("tbs.der"), Children(signedDer).at(0));
  WriteBytes(dir.file("sig.bin"), SignatureOf(signedDer));
  Openssl({"x509", "-in", FixturePath("ca.cert.pem"), "-pubkey", "-noout", "-out",
           dir.file("ca.pub")});
  const std::string out = Openssl({"dgst", "-sha256", "-verify", dir.file("ca.pub"), "-signature",
                                   dir.file("sig.bin"), dir.file("tbs.der")});
  EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;

  // The new serial is what a fresh decoder reads.
  Ac again;
  ASSERT_EQ(again.SetBer(signedDer), 0);
  AC_INFO *info = nullptr;
  ASSERT_EQ(GetACInfo(&info, again.h, nullptr), 0);
  EXPECT_EQ(Bytes_(info->serialNumber), serial);
}

// Serials are two's complement: octets that only repeat the sign go.
TEST(AcObject, SerialStoredInItsShortestForm) {
  // In 000081 the first 00 goes, but the second stays because 81 has its top bit set and would
  // turn negative without it. In FFFF81 both FF octets go, as 81 is already negative.
  const struct {
    const char *given;
    const char *stored;
    const char *encoded;  // the INTEGER in the new toBeSigned
  } cases[] = {{"000081", "0081", "020200 81"},
               {"0000", "00", "020100"},
               {"7F", "7F", "02017F"},
               {"FFFF81", "81", "020181"}};
  for (const auto &c : cases) {
    Ac ac;
    ASSERT_EQ(ac.SetBer(Genconf("v2-entity")), 0);
    AC_FIELDS fields{};
    ASSERT_EQ(GetACFields(&fields, ac.h, nullptr), 0);
    Bytes serial = FromHex(c.given);
    fields.serialNumber = Item(serial);
    ASSERT_EQ(SetACFields(ac.h, &fields, nullptr), 0) << c.given;
    AC_INFO *info = nullptr;
    ASSERT_EQ(GetACInfo(&info, ac.h, nullptr), 0);
    EXPECT_EQ(ToHex(Bytes_(info->serialNumber)), c.stored) << c.given;
    // Child 4 is the serial, after version, holder, issuer and signature algorithm.
    EXPECT_EQ(Children(ac.Inner()).at(4), FromHex(c.encoded)) << c.given;
  }
}

TEST(AcObject, FieldObjectsAreStableAndEditable) {
  Ac ac;
  ASSERT_EQ(ac.SetBer(Genconf("v2-basecert")), 0);
  AC_FIELDS a{}, b{};
  ASSERT_EQ(GetACFields(&a, ac.h, nullptr), 0);
  ASSERT_EQ(GetACFields(&b, ac.h, nullptr), 0);
  // Both calls hand out the same objects, so an edit through one record is seen through the other.
  EXPECT_EQ(a.holder, b.holder);
  EXPECT_EQ(a.issuer, b.issuer);
  EXPECT_EQ(a.attributes, b.attributes);

  // The holder becomes an entity name: the issuer's names, reused.
  void *value = nullptr;
  ASSERT_EQ(GetACNameByType(&value, AC_ENTRY_GENERAL_NAMES, a.issuer, nullptr), 0);
  AC_GENERAL_NAMES names = *static_cast<AC_GENERAL_NAMES *>(value);
  // The new entry goes in before the old one is deleted, so the holder is never empty in between.
  ASSERT_EQ(AddACName(a.holder, &names, AC_ENTRY_GENERAL_NAMES, nullptr), 0);
  ASSERT_EQ(DeleteACNameByType(AC_ENTRY_ISSUER_SERIAL, a.holder, nullptr), 0);
  ASSERT_EQ(SetACFields(ac.h, &a, nullptr), 0);

  AC_INFO *info = nullptr;
  ASSERT_EQ(GetACInfo(&info, ac.h, nullptr), 0);
  const Bytes holder = Bytes_(info->holder);
  // Holder { [1] GeneralNames contents }: the issuer's GeneralNames retagged.
  const Bytes issuerNames = Children(Bytes_(info->issuer)).at(0);
  // One child shows that the issuer-and-serial entry is gone and not merely joined by the names.
  ASSERT_EQ(Children(holder).size(), 1u);
  EXPECT_EQ(ContentsOf(Children(holder)[0]), ContentsOf(issuerNames));
  EXPECT_EQ(Children(holder)[0][0], 0xA1);
}

TEST(AcObject, DigestHolderHasNoVersion1Form) {
  const Bytes der = Genconf("v2-digest");
  Ac ac;
  ASSERT_EQ(ac.SetBer(der), 0);
  AC_FIELDS fields{};
  ASSERT_EQ(GetACFields(&fields, ac.h, nullptr), 0);
  // Only the version changes; the digest entry stays, and version 1 has no place for it in the
  // holder.
  fields.version = 0;
  EXPECT_EQ(SetACFields(ac.h, &fields, nullptr), TK_AC_NO_OTHER_VERSION);
  EXPECT_EQ(ac.Der(), der);
}

// Every refusal comes before the certificate changes: it still holds its
// signed DER and its fields.
TEST(AcObject, SetACFieldsRefusesBeforeAnythingChanges) {
  const Bytes der = Genconf("v2-basecert");
  const struct {
    const char *what;
    int expected;
    void (*spoil)(AC_FIELDS *, ACNameObject spare);
  } cases[] = {
      {"version above 1", TK_VERSION_MISMATCH, [](AC_FIELDS *f, ACNameObject) { f->version = 2; }},
      {"validity reversed", TK_END_BEFORE_START,
       [](AC_FIELDS *f, ACNameObject) { std::swap(f->notBefore, f->notAfter); }},
      {"no attributes", TK_BAD_ATTRIBUTES,
       [](AC_FIELDS *f, ACNameObject) { f->attributes = nullptr; }},
      {"empty serial", TK_BAD_ARGUMENT,
       [](AC_FIELDS *f, ACNameObject) { f->serialNumber = ITEM{nullptr, 0}; }},
      {"no holder", TK_BAD_NAME_OBJECT, [](AC_FIELDS *f, ACNameObject) { f->holder = nullptr; }},
      {"empty holder", TK_BAD_NAME_OBJECT,
       [](AC_FIELDS *f, ACNameObject spare) { f->holder = spare; }},
      {"issuer of holder kind", TK_BAD_NAME_OBJECT,
       [](AC_FIELDS *f, ACNameObject) { f->issuer = f->holder; }},
      {"unknown signature", TK_UNKNOWN_SIGNATURE,
       [](AC_FIELDS *f, ACNameObject) { f->signatureType = 9999; }},
  };
  for (const auto &c : cases) {
    // A new object for each row, so that no row depends on what an earlier one left behind.
    Ac ac;
    ASSERT_EQ(ac.SetBer(der), 0);
    AC_FIELDS fields{};
    ASSERT_EQ(GetACFields(&fields, ac.h, nullptr), 0);
    // An empty name of the right kind, used by the "empty holder" row alone.
    AcName spare(AC_NAME_HOLDER);
    // The copy shares its name objects with fields, so a spoil function may replace members of the
    // record but must not edit the objects behind them.
    AC_FIELDS spoiled = fields;
    c.spoil(&spoiled, spare.h);
    EXPECT_EQ(SetACFields(ac.h, &spoiled, nullptr), c.expected) << c.what;
    EXPECT_EQ(ac.Der(), der) << c.what;
    AC_FIELDS after{};
    ASSERT_EQ(GetACFields(&after, ac.h, nullptr), 0) << c.what;
    EXPECT_EQ(Bytes_(after.serialNumber), FromHex("2A01")) << c.what;
  }
  EXPECT_EQ(SetACFields(nullptr, nullptr, nullptr), TK_NULL_ARGUMENT);
}

// The element with an indefinite length (its header rewritten, end-of-
// contents octets appended), by libcrypto's reading of the header.
Bytes Indefinite(const Bytes &der) {
  const unsigned char *p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size()));
  // Copying one octet as the tag is enough for tag numbers below 31. For example, 30 03 02 01 05
  // becomes 30 80 02 01 05 00 00.
  Bytes out = {der[0], 0x80};
  out.insert(out.end(), p, p + len);
  out.insert(out.end(), {0, 0});
  return out;
}

TEST(AcObject, BerIsRecodedToDer) {
  for (const char *file : {"v2-basecert", "v1-subject"}) {
    const Bytes der = Genconf(file);
    const std::vector<Bytes> parts = Children(der);
    // Only toBeSigned and the outer SEQUENCE get indefinite lengths; everything inside is still
    // DER, so recoding must give the original octets.
    Bytes inner = Indefinite(parts[0]);
    Bytes body = inner;
    body.insert(body.end(), parts[1].begin(), parts[1].end());
    body.insert(body.end(), parts[2].begin(), parts[2].end());
    Bytes ber = {0x30, 0x80};
    ber.insert(ber.end(), body.begin(), body.end());
    ber.insert(ber.end(), {0, 0});
    Ac ac;
    ASSERT_EQ(ac.SetBer(ber), 0) << file;
    EXPECT_EQ(ac.Der(), der) << file;
    Ac unsignedAc;
    ITEM i = Item(inner);
    ASSERT_EQ(SetACInnerBER(unsignedAc.h, &i, nullptr), 0) << file;
    EXPECT_EQ(unsignedAc.Inner(), parts[0]) << file;
  }
}

TEST(AcObject, BadInputAnswersCodes) {
  const Bytes good = Genconf("v2-basecert");
  // The outer length now promises five octets more than there are.
  Bytes truncated(good.begin(), good.end() - 5);
  Bytes version3 = good;
  // Octet 9 is the version's value if the outer header takes four octets and that of toBeSigned
  // three: 4 + 3 + 2 for the INTEGER's tag and length. Other lengths need another offset.
  version3[9] = 0x02;  // INTEGER 01 -> 02 (offset by the genconf layout)
  ASSERT_EQ(Children(Children(good)[0])[0], FromHex("020101"));
  const struct {
    const char *what;
    Bytes der;
  } cases[] = {{"truncated", truncated}, {"version 3", version3}, {"not DER", FromHex("0500")}};
  for (const auto &c : cases) {
    Ac ac;
    ITEM i = Item(c.der);
    int rc = SetACBER(ac.h, &i, nullptr);
    AC_INFO *info = nullptr;
    // The refusal may come on loading or only when the members are read; either way the code must
    // be the same.
    if (!rc) rc = GetACInfo(&info, ac.h, nullptr);
    EXPECT_EQ(rc, TK_AC_BAD_ENCODING) << c.what;
  }
  Ac unsignedAc;
  ASN_BIT_STRING *sig = nullptr;
  EXPECT_EQ(GetACSignature(&sig, unsignedAc.h, nullptr), TK_AC_BAD_OBJECT);
}

// Every prefix and every one-byte change of the genconf certificates is
// refused with a toolkit code or decodes; names are read either way.
TEST(AcObject, DamagedCertificatesAnswerToolkitCodes) {
  for (const AcCase &c : kCases) {
    const Bytes der = Genconf(c.file);
    // The undamaged certificate has to pass first, otherwise the refusals below would prove
    // nothing.
    ASSERT_EQ(acexercise::Certificate(der.data(), der.size()), 0) << c.file;
    // n serves as the length of the prefix, starting with empty input, and as the index of the
    // octet to change.
    for (size_t n = 0; n < der.size(); n++) {
      const int rc = acexercise::Certificate(der.data(), n);
      EXPECT_TRUE(rc >= 256 && rc <= 511) << c.file << " prefix " << n << ": " << rc;
      Bytes flipped = der;
      // Flips the top bit but one and the lowest bit, so 30 becomes 71.
      flipped[n] ^= 0x41;
      const int frc = acexercise::Certificate(flipped.data(), flipped.size());
      // Unlike a prefix, a changed octet may still decode, for instance inside the signature, so 0
      // is allowed here.
      EXPECT_TRUE(frc == 0 || (frc >= 256 && frc <= 511)) << c.file << " byte " << n << ": " << frc;
      // The result is not compared: damaged octets read as a name only have to come back with some
      // answer.
      acexercise::Name(flipped.data(), flipped.size());
    }
  }
}

}  // namespace
}  // namespace thkq::test
