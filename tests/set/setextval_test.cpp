// SET values inside certificate extensions: a certificate minted by
// `openssl x509 -extfile` carries a certificatePolicies extension with the
// SET qualifier and the merchant-data extension as DER values written by
// `openssl asn1parse -genconf`; the getters read them back, an additional
// policy is added and read back by openssl and by us.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/set/settest.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/objects/templateglue.h"

namespace {

using namespace settest;

// Two policies with different qualifier sets. 2.23.42.5.1 carries a CPS qualifier and then the SET
// qualifier, so a reader has to look past the first one, while 2.23.42.5.2 carries just CPS and
// serves as the policy that cannot take an additional policy. AddAnAdditionalPolicy searches this
// text for the [value] section and its root line, so those two lines must stay as written.
const std::string kPolicies =
    "asn1=SEQUENCE:policies\n[policies]\np1=SEQUENCE:set\np2=SEQUENCE:plain\n"
    "[set]\nid=OID:2.23.42.5.1\nqualifiers=SEQUENCE:setQualifiers\n"
    "[setQualifiers]\nq1=SEQUENCE:cps\nq2=SEQUENCE:setQualifier\n"
    "[cps]\nid=OID:1.3.6.1.5.5.7.2.1\nuri=IA5STRING:http://cps.fixture.test\n"
    "[setQualifier]\nid=OID:2.23.42.7.6\nvalue=SEQUENCE:value\n"
    "[value]\nroot=SEQUENCE:root\n"
    "[root]\nterse=VISIBLESTRING:Fixture root policy\n"
    "url=IMP:0,VISIBLESTRING:http://policy.fixture.test/root\n"
    "[plain]\nid=OID:2.23.42.5.2\nqualifiers=SEQUENCE:plainQualifiers\n"
    "[plainQualifiers]\nq1=SEQUENCE:cps\n";

// The first octet packs two arcs: 0x67 is 103, which is 2 * 40 + 23. The arcs 42, 5 and 1 follow
// as one octet each.
const Bytes kSetPolicyOID = FromHex("672A0501");  // 2.23.42.5.1
// Borrows the storage of kSetPolicyOID, so it has to be defined after it, and the length 4 must
// follow any change to the OID.
const ITEM kSetPolicy = {const_cast<unsigned char *>(kSetPolicyOID.data()), 4};

// A certificate for the fixture request, issued by the fixture CA, with the
// given extension lines; its DER.
Bytes Mint(const std::string &extensions) {
  thkq::test::TempDir dir;
  // The section name has to match the `-extensions set` argument below. The [set] section inside
  // kPolicies does not clash with it, because that text has already become DER hex by the time it
  // gets here.
  thkq::test::WriteFile(dir.file("ext.cnf"), "[set]\n" + extensions);
  thkq::test::Openssl({"x509", "-req", "-in", thkq::test::FixturePath("req-rsa.pem"), "-CA",
                       thkq::test::FixturePath("ca.cert.pem"), "-CAkey",
                       thkq::test::FixturePath("ca.key.pem"), "-set_serial", "77", "-days", "1",
                       "-extfile", dir.file("ext.cnf"), "-extensions", "set", "-outform", "DER",
                       "-out", dir.file("cert.der")});
  return thkq::test::ReadBytes(dir.file("cert.der"));
}

// The certificate's extensions, through our certificate and list objects.
class CertExtensions {
 public:
  // Checks with EXPECT because the ASSERT macros return from the function, which a constructor
  // does not allow. The tests pass the result of Mint as a temporary, so the bytes behind `in` are
  // gone once the object is declared, while Find is called later.
  explicit CertExtensions(const Bytes &der) {
    EXPECT_EQ(CreateCertObject(&cert_), 0);
    const ITEM in = Item(der);
    EXPECT_EQ(SetCertBER(cert_, &in, nullptr), 0);
    CERT_INFO *info = nullptr;
    EXPECT_EQ(GetCertInfo(&info, cert_, nullptr), 0);
    EXPECT_EQ(CreateExtensionsListFromBERExplicit3(&list_, &info->extensions), 0);
  }
  ~CertExtensions() {
    // Taken down in the reverse order of creation, the list having been built from the
    // certificate's own extension data.
    DestroyExtensionsListObject(&list_);
    DestroyCertObject(&cert_);
  }
  // The handle returned belongs to the list: the tests use it while this object lives and do not
  // destroy it, unlike one from CreateExtensionObject. If the search fails, the EXPECT records it
  // and the caller still gets a handle back.
  ExtensionObject Find(const unsigned char *oid, unsigned int len) {
    const ITEM o = {const_cast<unsigned char *>(oid), len};
    ExtensionObject ext = nullptr;
    EXPECT_EQ(FindExtensionByOID(&ext, list_, &o), 0);
    return ext;
  }

 private:
  CertObject cert_ = nullptr;
  ExtensionsListObject list_ = nullptr;
};

// The SET policy qualifier of a policy, decoded from the extension; the
// record points into the element kept beside it.
struct DecodedQualifier {
  Bytes element;
  SET_POLICY_QUALIFIER *record = nullptr;
  // The destructor body runs before the members are destroyed, so the record is freed while the
  // element it points into still exists. A copy of this struct would free the same record a second
  // time, which is why it is filled through a pointer.
  ~DecodedQualifier() { FreeSETPolicyQualifier(&record); }
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves just this function, so
// callers test q.record for null before they read it.
void SetQualifierOf(DecodedQualifier *out, ExtensionObject ext, const ITEM &policy) {
  POLICY_SYNTAX syntax{};
  ASSERT_EQ(GetPolicySyntaxExtensionAlloc(&syntax, nullptr, ext, nullptr), 0);
  for (unsigned int i = 0; i < syntax.count; i++) {
    // Comparing the hex text checks length and contents of the two OIDs in one step.
    if (Hex(syntax.policies[i].policyIdentifier) != Hex(policy)) continue;
    for (unsigned int k = 0; k < syntax.policies[i].qualifierCount; k++) {
      const POLICY_QUALIFIER &q = syntax.policies[i].qualifiers[k];
      // 672A0706 is 2.23.42.7.6, the id that kPolicies gives the SET qualifier. The CPS qualifier
      // in front of it is skipped here.
      if (Hex(q.policyQualifierId) != "672A0706") continue;
      ITEM element{};
      // The parsed syntax holds the qualifier as a tag and its contents, apart from each other,
      // whereas the decoder below wants one complete element. The header is therefore written
      // again in front of the contents.
      ASSERT_EQ(T_BEREncodeAnyAlloc(&element, q.qualifier.data, q.qualifier.len, q.qualifierTag), 0);
      // The element moves into the caller's struct before the syntax is freed, since the record
      // decoded below points into it and has to outlive this function.
      out->element = Take(&element);
    }
  }
  FreePolicySyntaxStruct(&syntax);
  const ITEM in = Item(out->element);
  ASSERT_EQ(DecodeSETPolicyQualifierAlloc(&out->record, &in), 0);
}

// What `openssl x509 -text` prints for a certificate.
std::string CertText(const Bytes &der) {
  thkq::test::TempDir dir;
  thkq::test::WriteBytes(dir.file("c.der"), der);
  return thkq::test::Openssl({"x509", "-inform", "DER", "-in", dir.file("c.der"), "-noout", "-text"});
}

// An application check whose status comes from its second argument. The tests choose 999, 998 and
// 997, so a returned value can be traced to the callback and not to a rule of the library.
int RefuseAll(void *, void *answer) { return *static_cast<int *>(answer); }

TEST(SETExtensionValues, ReadFromAMintedCertificate) {
  const Bytes merchant = Genconf("set-merchant-data.cnf");
  // The `DER:` prefix makes openssl store the hex as the raw extension value. The merchant
  // extension is marked critical and the policies are not, which gives the getters one flag of
  // each kind to report.
  CertExtensions exts(Mint("certificatePolicies = DER:" + ToHex(GenconfText(kPolicies)) +
                           "\n2.23.42.7.2 = critical,DER:" + ToHex(merchant) + "\n"));

  ExtensionObject merchantExt = exts.Find(V10_MERCHANT_DATA_OID, sizeof V10_MERCHANT_DATA_OID);
  MERCHANT_DATA data;
  UINT4 critical = 0;
  ASSERT_EQ(GetMerchantDataExtensionAlloc(&data, &critical, merchantExt, nullptr), 0);
  EXPECT_EQ(critical, 1u);
  EXPECT_EQ(Str(data.merchantID), "MER-0001");
  ASSERT_EQ(data.nameCount, 1u);
  EXPECT_EQ(Str(data.names[0].city), "Springfield");
  FreeMerchantDataStruct(&data);
  // The comparison covers the raw bytes of the record, so freeing has to clear pointers, lengths
  // and counts alike.
  const MERCHANT_DATA zero{};
  EXPECT_EQ(std::memcmp(&data, &zero, sizeof data), 0) << "the record is left all zero";
  int answer = 999;
  const EXTENSION_CHECK refuse = {RefuseAll, &answer};
  // The same extension was read without trouble above, so the refusal can come from nowhere but
  // the check.
  EXPECT_EQ(GetMerchantDataExtensionAlloc(&data, &critical, merchantExt, &refuse), 999);

  ExtensionObject policies = exts.Find(POLICY_SYNTAX_OID, sizeof POLICY_SYNTAX_OID);
  DecodedQualifier q;
  SetQualifierOf(&q, policies, kSetPolicy);
  ASSERT_NE(q.record, nullptr);
  EXPECT_EQ(Str(q.record->qualifier.terseStatement), "Fixture root policy");
  EXPECT_EQ(Str(q.record->qualifier.policyURL), "http://policy.fixture.test/root");
  EXPECT_EQ(q.record->additional.count, 0u);
}

TEST(SETExtensionValues, AddAnAdditionalPolicy) {
  CertExtensions exts(Mint("certificatePolicies = DER:" + ToHex(GenconfText(kPolicies)) + "\n"));
  ExtensionObject policies = exts.Find(POLICY_SYNTAX_OID, sizeof POLICY_SYNTAX_OID);
  ITEM before{};
  ASSERT_EQ(GetExtensionParts(&before, nullptr, nullptr, policies), 0);
  // The add calls below rewrite the extension value, so its bytes are copied out now for the
  // comparison after the refusals.
  const Bytes original(before.data, before.data + before.len);

  // Owns the bytes that entry, plain and unknown point to, and so has to live until the last add
  // call.
  Pool pool;
  ADDITIONAL_POLICY entry{};
  entry.policyOID = pool.Hex("672A0503");  // 2.23.42.5.3
  entry.qualifier.terseStatement = pool.Bmp("Brand addendum");
  entry.qualifier.policyURL = pool.Text("http://brand.fixture.test");
  entry.qualifierPresent = 1;
  entry.policyAddedBy.pca = 1;

  // Refusals leave the extension as it was.
  const ITEM plain = pool.Hex("672A0502"), unknown = pool.Hex("672A0509");
  // 344 means the policy is there but has no SET qualifier to extend, as with 2.23.42.5.2. 343
  // below means the extension has no such policy at all, as with 2.23.42.5.9.
  EXPECT_EQ(AddPolicySyntaxAdditionalPolicyAlloc(policies, &plain, &entry, nullptr), 344);
  EXPECT_EQ(AddPolicySyntaxAdditionalPolicyAlloc(policies, &unknown, &entry, nullptr), 343);
  int answer = 998;
  const EXTENSION_CHECK refuse = {RefuseAll, &answer};
  // Policy and entry are both good here, as the same pair succeeds further down, so 998 shows that
  // a refusing check stops the change.
  EXPECT_EQ(AddPolicySyntaxAdditionalPolicyAlloc(policies, &kSetPolicy, &entry, &refuse), 998);
  ITEM unchanged{};
  ASSERT_EQ(GetExtensionParts(&unchanged, nullptr, nullptr, policies), 0);
  EXPECT_EQ(Hex(unchanged), ToHex(original));

  ASSERT_EQ(AddPolicySyntaxAdditionalPolicyAlloc(policies, &kSetPolicy, &entry, nullptr), 0);
  // The same entry goes in twice on purpose: entries are appended without looking for duplicates,
  // hence the count of 2 below.
  ASSERT_EQ(AddPolicySyntaxAdditionalPolicyAlloc(policies, &kSetPolicy, &entry, nullptr), 0);
  DecodedQualifier q;
  SetQualifierOf(&q, policies, kSetPolicy);
  ASSERT_NE(q.record, nullptr);
  EXPECT_EQ(Str(q.record->qualifier.terseStatement), "Fixture root policy");
  ASSERT_EQ(q.record->additional.count, 2u);
  for (unsigned int i = 0; i < 2; i++) {
    const ADDITIONAL_POLICY &a = q.record->additional.policies[i];
    EXPECT_EQ(Hex(a.policyOID), "672A0503");
    EXPECT_EQ(Str(a.qualifier.terseStatement), "Brand addendum");
    EXPECT_EQ(a.policyAddedBy.pca, 1u);
  }

  // The rewritten value is what another encoder writes for it, and openssl
  // takes it into a certificate.
  ITEM after{};
  // Starts at 1 so that the 0 expected below must have been written by the call.
  UINT4 critical = 1;
  ASSERT_EQ(GetExtensionParts(&after, nullptr, &critical, policies), 0);
  EXPECT_EQ(critical, 0u);
  std::string expected = kPolicies;
  // 27 is the length of the searched text: 8 characters for the [value] line and 19 for the root
  // line, line ends included. The new text adds a second element holding two equal entries. Bit 5
  // in the BITLIST stands for pca, the one policyAddedBy flag set in entry.
  expected.replace(expected.find("[value]\nroot=SEQUENCE:root\n"), 27,
                   "[value]\nroot=SEQUENCE:root\nmore=SEQUENCE:more\n"
                   "[more]\na1=SEQUENCE:added\na2=SEQUENCE:added\n"
                   "[added]\noid=OID:2.23.42.5.3\nq=SEQUENCE:addedQualifier\n"
                   "by=FORMAT:BITLIST,BITSTRING:5\n[addedQualifier]\nt=BMPSTRING:Brand addendum\n"
                   "u=IMP:0,VISIBLESTRING:http://brand.fixture.test\n");
  EXPECT_EQ(Hex(after), ToHex(GenconfText(expected)));
  const std::string text = CertText(Mint("certificatePolicies = DER:" + Hex(after) + "\n"));
  EXPECT_NE(text.find("Policy: 2.23.42.5.1"), std::string::npos) << text;
  // The second policy was not touched by the add, so finding it here shows that rewriting the
  // first one kept its neighbour.
  EXPECT_NE(text.find("Policy: 2.23.42.5.2"), std::string::npos) << text;
}

TEST(SETExtensionValues, SetMerchantDataWritesTheGenconfValue) {
  const Bytes theirs = Genconf("set-merchant-data.cnf");
  const ITEM in = Item(theirs);
  MERCHANT_DATA *data = nullptr;
  ASSERT_EQ(DecodeMerchantDataAlloc(&data, &in), 0);
  ExtensionObject ext = nullptr;
  ASSERT_EQ(CreateExtensionObject(&ext), 0);
  ASSERT_EQ(SetMerchantDataExtension(ext, data, 0, nullptr), 0);
  ITEM value{}, oid{};
  // Preset to 9 so that the 0 checked below must come from the call.
  UINT4 critical = 9;
  ASSERT_EQ(GetExtensionParts(&value, &oid, &critical, ext), 0);
  EXPECT_EQ(Hex(value), ToHex(theirs));
  // 672A0702 is 2.23.42.7.2. The test gives the new extension no OID, so the setter must have
  // stored it along with the value.
  EXPECT_EQ(Hex(oid), "672A0702");
  EXPECT_EQ(critical, 0u);
  int answer = 997;
  const EXTENSION_CHECK refuse = {RefuseAll, &answer};
  EXPECT_EQ(SetMerchantDataExtension(ext, data, 1, &refuse), 997);
  data->country = 1000;
  // No check is passed this time, so 384 comes from the validation of the record, which refuses
  // country 1000.
  EXPECT_EQ(SetMerchantDataExtension(ext, data, 1, nullptr), 384);
  FreeMerchantData(&data);
  DestroyExtensionObject(&ext);
}

TEST(SETExtensionValues, CopyAdditionalPolicy) {
  Pool pool;
  MemoryObject owner = nullptr;
  // The copies are made in this memory object, so `out` is not freed by itself: destroying the
  // owner at the end is the whole cleanup.
  ASSERT_EQ(CreateMemoryObject(&owner, nullptr, 0, nullptr), 0);
  ADDITIONAL_POLICY out{};
  // A marker value: a null input is answered with 0, and the 7 must still be there afterwards.
  out.qualifierPresent = 7;
  EXPECT_EQ(CopyAdditionalPolicyAlloc(owner, &out, nullptr), 0);
  EXPECT_EQ(out.qualifierPresent, 7u) << "output untouched";
  ADDITIONAL_POLICY in{};
  in.policyOID = pool.Hex("672A0503");
  in.qualifier.digestAlgorithm = Sha1Algorithm(&pool);
  in.qualifier.digest = pool.Hex(kThumb);
  in.qualifier.terseStatement = pool.Bmp("T");
  in.qualifier.policyEmail = pool.Text("p@fixture.test");
  in.qualifier.digestVersion = 3;
  in.policyAddedBy.gca = 1;
  // qualifierPresent is still 0 in the input, yet the checks below expect the qualifier fields in
  // the output, so the copy does not depend on that flag.
  ASSERT_EQ(CopyAdditionalPolicyAlloc(owner, &out, &in), 0);
  // Different addresses with equal contents show that the octets were copied and not shared with
  // the pool.
  EXPECT_NE(out.policyOID.data, in.policyOID.data);
  EXPECT_EQ(Hex(out.policyOID), "672A0503");
  EXPECT_NE(out.qualifier.digest.data, in.qualifier.digest.data);
  // 0500 is a DER NULL, here the parameters of the SHA-1 algorithm.
  EXPECT_EQ(Hex(out.qualifier.digestAlgorithm.value), "0500");
  EXPECT_NE(out.qualifier.terseStatement.data, in.qualifier.terseStatement.data);
  // 30 is the universal tag of BMPString. The tag has to travel with the octets, or the two-octet
  // characters would be read as another string type.
  EXPECT_EQ(out.qualifier.terseStatement.tag, 30u);
  EXPECT_EQ(Str(out.qualifier.policyEmail), "p@fixture.test");
  EXPECT_EQ(out.qualifier.digestVersion, 3u);
  EXPECT_EQ(out.policyAddedBy.gca, 1u);
  DestroyMemoryObject(&owner);
}

}  // namespace
