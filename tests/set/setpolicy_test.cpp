// SET policy, merchant and registration structures against
// `openssl asn1parse -genconf`, with their rules as tables of cases.
#include <gtest/gtest.h>

#include "tests/set/settest.h"

namespace {

using namespace settest;

// ---- SET policy qualifier ------------------------------------------------------------------

SET_QUALIFIER RootQualifier(Pool *pool) {
  // Value-initialising leaves digestVersion at 0, the version that the rule table below accepts
  // alongside a digest. Fields not assigned here also stay zero, so a caller can change one of
  // them without first clearing the rest.
  SET_QUALIFIER q{};
  q.versionPresent = 1;
  q.digestAlgorithm = Sha1Algorithm(pool);
  // The first octet packs two arcs: 0x67 is 103 = 2 * 40 + 23, giving 2.23. The octets 2A 03 00 00
  // then give 42.3.0.0.
  q.contentType = pool->Hex("672A030000");  // 2.23.42.3.0.0
  q.digest = pool->Hex(kThumb);
  q.terseStatement = pool->Visible("Fixture root policy");
  q.policyURL = pool->Text("http://policy.fixture.test/root");
  q.policyEmail = pool->Text("policy@fixture.test");
  // A flag tells the encoder that the digest group exists. The rule cases below clear it to turn
  // off the version check.
  q.policyDigestPresent = 1;
  return q;
}

TEST(SETPolicyQualifier, GenconfValue) {
  Pool pool;
  // The list in built stores the address of this local, so extra has to stay in scope until
  // ExpectGenconf returns.
  ADDITIONAL_POLICY extra{};
  extra.policyOID = pool.Hex("672A0501");  // 2.23.42.5.1
  extra.qualifier.terseStatement = pool.Bmp("Brand addendum");
  extra.qualifierPresent = 1;
  // The flags are separate members, and the check below expects mca alone to come back out of mca,
  // cca and card.
  extra.policyAddedBy.mca = 1;
  const SET_POLICY_QUALIFIER built{RootQualifier(&pool), ADDITIONAL_POLICIES{&extra, 1}};
  ExpectGenconf("set-policy-qualifier.cnf", SET_CODEC(SETPolicyQualifier, FreeSETPolicyQualifier),
                built, [](const SET_POLICY_QUALIFIER &p) {
                  const SET_QUALIFIER &q = p.qualifier;
                  EXPECT_TRUE(q.versionPresent && q.policyDigestPresent);
                  EXPECT_EQ(q.digestVersion, 0u);
                  // SHA-1 is 1.3.14.3.2.26: 0x2B is 43 = 1 * 40 + 3, then 0E, 03, 02 and 1A are
                  // 14, 3, 2 and 26.
                  EXPECT_EQ(Hex(q.digestAlgorithm.type), "2B0E03021A");
                  EXPECT_EQ(Hex(q.contentType), "672A030000");
                  EXPECT_EQ(Hex(q.digest), kThumb);
                  EXPECT_EQ(Str(q.terseStatement), "Fixture root policy");
                  EXPECT_EQ(Str(q.policyURL), "http://policy.fixture.test/root");
                  EXPECT_EQ(Str(q.policyEmail), "policy@fixture.test");
                  // A fatal assertion returns from the lambda here, so policies[0] is not read
                  // when the list came back empty.
                  ASSERT_EQ(p.additional.count, 1u);
                  const ADDITIONAL_POLICY &a = p.additional.policies[0];
                  EXPECT_EQ(Hex(a.policyOID), "672A0501");
                  EXPECT_EQ(a.qualifierPresent, 1u);
                  EXPECT_EQ(Str(a.qualifier.terseStatement), "Brand addendum");
                  EXPECT_EQ(a.policyAddedBy.mca, 1u);
                  // The sum is zero just when neither flag is set, so one comparison covers both.
                  EXPECT_EQ(a.policyAddedBy.cca + a.policyAddedBy.card, 0u);
                });
}

// The additional list is empty, so a failing status comes from the root qualifier unless a case
// installs a list of its own.
SET_POLICY_QUALIFIER JustRoot(Pool *pool) { return SET_POLICY_QUALIFIER{RootQualifier(pool), {}}; }

TEST(SETPolicyQualifier, QualifierRules) {
  // A row holds a label, an edit applied to a valid value, and the status expected from encoding
  // the result; 0 means success. Limits are tested in pairs where possible, such as 2048
  // characters accepted and 2049 refused with 392, so an off-by-one in either direction shows up.
  const Rule<SET_POLICY_QUALIFIER> kRules[] = {
      {"policy digest of version 0", [](SET_POLICY_QUALIFIER *, Pool *) {}, 0},
      {"policy digest of version 1",
       [](SET_POLICY_QUALIFIER *p, Pool *) { p->qualifier.digestVersion = 1; }, 391},
      {"a version without a policy digest",
       [](SET_POLICY_QUALIFIER *p, Pool *) {
         // Version 1 is refused above, yet 7 passes here, because the version is not judged once
         // policyDigestPresent is 0.
         p->qualifier.digestVersion = 7;
         p->qualifier.policyDigestPresent = 0;
         p->qualifier.digestAlgorithm = TYPE_IDENTIFIER{};
       },
       0},
      {"terse statement of 2048 VisibleString characters",
       [](SET_POLICY_QUALIFIER *p, Pool *pool) {
         p->qualifier.terseStatement = pool->Visible(std::string(2048, 't'));
       },
       0},
      {"terse statement of 2049 characters",
       [](SET_POLICY_QUALIFIER *p, Pool *pool) {
         p->qualifier.terseStatement = pool->Visible(std::string(2049, 't'));
       },
       392},
      {"terse statement of 2048 BMPString characters (4096 octets)",
       [](SET_POLICY_QUALIFIER *p, Pool *pool) {
         // The limit counts characters, not octets. A BMPString character takes two octets, so
         // 2048 characters fill 4096 octets and must still pass; a check on the raw length would
         // refuse them.
         p->qualifier.terseStatement = pool->Bmp(std::string(2048, 't'));
       },
       0},
      {"policy URL of 512 octets",
       [](SET_POLICY_QUALIFIER *p, Pool *pool) { p->qualifier.policyURL = pool->Repeat('u', 512); },
       0},
      {"policy URL of 513 octets",
       [](SET_POLICY_QUALIFIER *p, Pool *pool) { p->qualifier.policyURL = pool->Repeat('u', 513); },
       364},
      {"empty policy e-mail",
       [](SET_POLICY_QUALIFIER *p, Pool *pool) { p->qualifier.policyEmail = pool->Text(""); }, 364},
      {"policy added by card and merchant",
       [](SET_POLICY_QUALIFIER *p, Pool *pool) {
         // The policy is placed in pool memory because it is used after this lambda returns, when
         // a local would be gone. Only two flags are written afterwards, so the case relies on the
         // block starting as zeros, which read as absent members.
         auto *a = reinterpret_cast<ADDITIONAL_POLICY *>(
             pool->Keep(Bytes(sizeof(ADDITIONAL_POLICY))).data);
         // Either flag may name who added the policy, but the pair together is refused with 393.
         a->policyAddedBy.card = a->policyAddedBy.mer = 1;
         p->additional = ADDITIONAL_POLICIES{a, 1};
       },
       393},
  };
  ExpectEncodeRules(SET_CODEC(SETPolicyQualifier, FreeSETPolicyQualifier), JustRoot, kRules);
}

// The root lines continue section [p], so they must come before the text that opens further
// sections. Passing "r=SEQUENCE:r\n" and "[r]\n" yields a SEQUENCE holding an empty SEQUENCE, 30
// 02 30 00; two empty strings yield just 30 00.
Bytes PolicyQualifier(const std::string &root, const std::string &sections) {
  return GenconfText("asn1=SEQUENCE:p\n[p]\n" + root + sections);
}

TEST(SETPolicyQualifier, RulesWhenDecoding) {
  const auto codec = SET_CODEC(SETPolicyQualifier, FreeSETPolicyQualifier);
  // This section holds version 1 and an algorithm. The algorithm matters: the next case sends the
  // same version without it and expects success, which mirrors the encoder ignoring the version
  // when no digest is present.
  const std::string digest =
      "[d]\nv=INT:1\na=SEQUENCE:a\n[a]\no=OID:sha1\nn=NULL\n";
  EXPECT_EQ(DecodeStatus(codec, PolicyQualifier("r=SEQUENCE:r\n", "[r]\nd=SEQUENCE:d\n" + digest)),
            391);
  EXPECT_EQ(DecodeStatus(codec, PolicyQualifier("r=SEQUENCE:r\n",
                                                "[r]\nd=SEQUENCE:d\n[d]\nv=INT:1\n")),
            0)
      << "a version without a digest algorithm";
  // The qualifier is there but has no members, 30 02 30 00, which gives 408. The next case leaves
  // the qualifier out altogether, 30 00, and gets the different status 266.
  EXPECT_EQ(DecodeStatus(codec, PolicyQualifier("r=SEQUENCE:r\n", "[r]\n")), 408);
  EXPECT_EQ(DecodeStatus(codec, PolicyQualifier("", "")), 266) << "no SET qualifier";
  // The root qualifier carries a terse statement so that it is not empty; otherwise 408 could hide
  // the result wanted here. Bits 0 and 1 set together must give 393, the same status as the
  // encoder's card and merchant case.
  EXPECT_EQ(DecodeStatus(codec, PolicyQualifier(
                                    "r=SEQUENCE:r\nx=SEQUENCE:x\n",
                                    "[r]\nt=VISIBLESTRING:T\n[x]\ne=SEQUENCE:e\n"
                                    "[e]\nb=FORMAT:BITLIST,BITSTRING:0,1\n")),
            393);
  // The struct can stay uninitialised because it is only a destination and is not read after the
  // call. The input has a null pointer and zero length, which must produce a status and not a
  // read.
  SET_QUALIFIER q;
  const ITEM empty{};
  EXPECT_EQ(DecodeSETQualifier(&q, &empty), 408);
}

TEST(AdditionalPolicies, AnEmptyQualifierIsSkipped) {
  // The entry has an OID, a qualifier SEQUENCE with no members (30 00), and a bit string with bit
  // 3 set, which is read back below as cca.
  const Bytes der = GenconfText(
      "asn1=SEQUENCE:l\n[l]\ne=SEQUENCE:e\n[e]\no=OID:2.23.42.5.1\nq=SEQUENCE:q\n"
      "b=FORMAT:BITLIST,BITSTRING:3\n[q]\n");
  // This decoder fills a list struct owned by the caller, unlike the merchant decoders below,
  // which hand back a pointer. The list has no initial value, so the assertion on the status must
  // come before any use of it.
  ADDITIONAL_POLICIES list;
  const ITEM in = Item(der);
  ASSERT_EQ(DecodeAdditionalPoliciesAlloc(&list, &in), 0);
  ASSERT_EQ(list.count, 1u);
  // The empty qualifier is treated as absent instead of failing with 408. As a result, encoding
  // the list again does not reproduce the input: the two octets 30 00 disappear and the enclosing
  // lengths shrink.
  EXPECT_EQ(list.policies[0].qualifierPresent, 0u);
  EXPECT_EQ(list.policies[0].policyAddedBy.cca, 1u);
  ITEM out{};
  ASSERT_EQ(EncodeAdditionalPoliciesAlloc(&out, &list), 0);
  // Written without the empty qualifier.
  EXPECT_EQ(ToHex(Take(&out)),
            ToHex(GenconfText("asn1=SEQUENCE:l\n[l]\ne=SEQUENCE:e\n[e]\no=OID:2.23.42.5.1\n"
                              "b=FORMAT:BITLIST,BITSTRING:3\n")));
  // Freeing also resets the pointer in the caller's struct, so no dangling address is left behind.
  FreeAdditionalPolicies(&list);
  EXPECT_EQ(list.policies, nullptr);
}

// ---- Merchant names and data ---------------------------------------------------------------

MERCHANT_NAME BooksName(Pool *pool) {
  // The state is left unset on purpose of the decoding check, which expects a null stateProvince,
  // and so its tag is skipped in the expected encodings.
  MERCHANT_NAME n{};
  n.language = pool->Text("en");
  n.name = pool->Visible("Fixture Books");
  n.city = pool->Visible("Springfield");
  n.postalCode = pool->Visible("12345");
  n.countryName = pool->Visible("USA");
  return n;
}

MERCHANT_DATA Merchant(Pool *pool) {
  // MERCHANT_DATA refers to its names by pointer, so the array has to outlive this function and is
  // kept in the pool. It is also writable, which lets a rule case edit names[0] in place.
  auto *name = reinterpret_cast<MERCHANT_NAME *>(pool->Keep(Bytes(sizeof(MERCHANT_NAME))).data);
  *name = BooksName(pool);
  MERCHANT_DATA d{};
  d.merchantID = pool->Visible("MER-0001");
  d.BIN = pool->Text("411111");
  d.names = name;
  d.nameCount = 1;
  d.country = 840;
  // TRUE is the default and is left out of the encoding. Zero from the initialiser would mean
  // FALSE and add a BOOLEAN to the output.
  d.authorization = 1;
  return d;
}

TEST(MerchantData, GenconfValue) {
  Pool pool;
  ExpectGenconf("set-merchant-data.cnf", SET_CODEC(MerchantData, FreeMerchantData),
                Merchant(&pool), [](const MERCHANT_DATA &d) {
                  EXPECT_EQ(Str(d.merchantID), "MER-0001");
                  EXPECT_EQ(Str(d.BIN), "411111");
                  EXPECT_EQ(d.country, 840u);
                  EXPECT_EQ(d.authorization, 1u) << "BOOLEAN DEFAULT TRUE absent";
                  ASSERT_EQ(d.nameCount, 1u);
                  EXPECT_EQ(Str(d.names[0].language), "en");
                  EXPECT_EQ(Str(d.names[0].name), "Fixture Books");
                  EXPECT_EQ(Str(d.names[0].city), "Springfield");
                  EXPECT_EQ(d.names[0].stateProvince.data, nullptr);
                  EXPECT_EQ(Str(d.names[0].postalCode), "12345");
                  EXPECT_EQ(Str(d.names[0].countryName), "USA");
                });
}

// The tail lands inside [d] straight after country, so it can add trailing members such as auth.
// It has to end with a newline, because the [names] header is appended directly behind it.
std::string MerchantConfig(const std::string &tail, unsigned int names = 1) {
  std::string config = "asn1=SEQUENCE:d\n[d]\nid=VISIBLESTRING:MER-0001\nbin=NUMERIC:411111\n"
                       "names=SEQUENCE:names\ncountry=INT:840\n" + tail + "[names]\n";
  // The keys n0, n1 and so on keep the entries distinct while they all point at the one [name]
  // section. Asking for 33 names therefore repeats the same name 33 times.
  for (unsigned int i = 0; i < names; i++) config += "n" + std::to_string(i) + "=SEQUENCE:name\n";
  return config +
         "[name]\nn=EXP:1,VISIBLESTRING:Books\nc=EXP:2,VISIBLESTRING:Town\n"
         "k=EXP:5,VISIBLESTRING:USA\n";
}

TEST(MerchantData, AuthorisationFlag) {
  Pool pool;
  MERCHANT_DATA d = Merchant(&pool);
  // FALSE differs from the default, so it must appear in the output, as the auth line in the
  // expected configuration shows.
  d.authorization = 0;
  ITEM out{};
  ASSERT_EQ(EncodeMerchantDataAlloc(&out, &d), 0);
  const Bytes ours = Take(&out);
  // The names use explicit tags because the string may be a VisibleString or a BMPString, and an
  // implicit tag would overwrite the inner tag that tells them apart. The language has a single
  // type, so an implicit tag is enough. Tag 3 is missing because BooksName sets no state.
  const std::string lines = "lang=IMP:0,VISIBLESTRING:en\nn=EXP:1,VISIBLESTRING:Fixture Books\n"
                            "c=EXP:2,VISIBLESTRING:Springfield\np=EXP:4,VISIBLESTRING:12345\n"
                            "k=EXP:5,VISIBLESTRING:USA\n";
  EXPECT_EQ(ToHex(ours), ToHex(GenconfText(
                             "asn1=SEQUENCE:d\n[d]\nid=VISIBLESTRING:MER-0001\nbin=NUMERIC:411111\n"
                             "names=SEQUENCE:names\ncountry=INT:840\nauth=BOOL:FALSE\n"
                             "[names]\nn=SEQUENCE:name\n[name]\n" + lines)));
  // The decoder allocates the struct and stores its address here. FreeMerchantData takes the
  // address of this pointer, not the pointer itself.
  MERCHANT_DATA *decoded = nullptr;
  const ITEM in = Item(ours);
  ASSERT_EQ(DecodeMerchantDataAlloc(&decoded, &in), 0);
  EXPECT_EQ(decoded->authorization, 0u);
  FreeMerchantData(&decoded);
  // An explicit TRUE is not DER: recoding drops it.
  const Bytes explicitTrue = GenconfText(MerchantConfig("auth=BOOL:TRUE\n"));
  const ITEM ber = Item(explicitTrue);
  ITEM recoded{};
  ASSERT_EQ(DERRecodeMerchantDataAlloc(&recoded, &ber), 0);
  EXPECT_EQ(ToHex(Take(&recoded)), ToHex(GenconfText(MerchantConfig(""))));
}

TEST(MerchantData, Rules) {
  // The country cases pin both ends of the range: 0 and 1000 give 384 while 999 passes. The
  // merchant ID of 30 characters is a BMPString of 60 octets, so that limit too is counted in
  // characters.
  const Rule<MERCHANT_DATA> kRules[] = {
      {"valid", [](MERCHANT_DATA *, Pool *) {}, 0},
      {"33 names",
       [](MERCHANT_DATA *d, Pool *p) {
         // One more than the 32 names that the decoding test accepts. The count and the array grow
         // together, so the encoder has 33 real entries should it walk them before checking the
         // count.
         auto *names = reinterpret_cast<MERCHANT_NAME *>(p->Keep(Bytes(33 * sizeof(MERCHANT_NAME))).data);
         for (int i = 0; i < 33; i++) names[i] = BooksName(p);
         d->names = names;
         d->nameCount = 33;
       },
       386},
      {"no names",
       [](MERCHANT_DATA *d, Pool *) {
         // The pointer and the count are cleared together so that the value stays consistent and
         // describes an empty list, which is refused like an overlong one.
         d->names = nullptr;
         d->nameCount = 0;
       },
       386},
      {"BIN of 5 digits", [](MERCHANT_DATA *d, Pool *p) { d->BIN = p->Text("41111"); }, 360},
      {"BIN with a letter", [](MERCHANT_DATA *d, Pool *p) { d->BIN = p->Text("41111A"); }, 360},
      {"country 1000", [](MERCHANT_DATA *d, Pool *) { d->country = 1000; }, 384},
      {"country 0", [](MERCHANT_DATA *d, Pool *) { d->country = 0; }, 384},
      {"country 999", [](MERCHANT_DATA *d, Pool *) { d->country = 999; }, 0},
      {"merchant ID of 30 characters",
       [](MERCHANT_DATA *d, Pool *p) { d->merchantID = p->Bmp(std::string(30, 'm')); }, 0},
      {"merchant ID of 31 characters",
       [](MERCHANT_DATA *d, Pool *p) { d->merchantID = p->Visible(std::string(31, 'm')); }, 383},
      {"name of 26 characters",
       [](MERCHANT_DATA *d, Pool *p) { d->names[0].name = p->Visible(std::string(26, 'n')); }, 385},
  };
  // The builder is passed as a function, not as a finished value, and the rows depend on starting
  // afresh: country 999 expects success although the rows before it broke the BIN and the country
  // and repaired neither.
  ExpectEncodeRules(SET_CODEC(MerchantData, FreeMerchantData), Merchant, kRules);
}

TEST(MerchantData, RulesWhenDecoding) {
  const auto codec = SET_CODEC(MerchantData, FreeMerchantData);
  // Both sides of the limit are tried on decoding as well: 32 names pass and 33 give the status
  // that the encoder uses.
  EXPECT_EQ(DecodeStatus(codec, GenconfText(MerchantConfig("", 32))), 0);
  EXPECT_EQ(DecodeStatus(codec, GenconfText(MerchantConfig("", 33))), 386);
  std::string config = MerchantConfig("");
  // The length 14 covers exactly "NUMERIC:411111", 8 characters of type and 6 digits, so the
  // newline that ends the line survives the replacement.
  config.replace(config.find("NUMERIC:411111"), 14, "NUMERIC:41111");
  EXPECT_EQ(DecodeStatus(codec, GenconfText(config)), 360);
  // Starting again from a valid configuration matters, since the short BIN would otherwise still
  // be there and could be reported instead of the country.
  config = MerchantConfig("");
  config.replace(config.find("INT:840"), 7, "INT:1000");
  EXPECT_EQ(DecodeStatus(codec, GenconfText(config)), 384);
}

TEST(MerchantName, GenconfValue) {
  Pool pool;
  MERCHANT_NAME built{};
  built.name = pool.Bmp("Fixture Books");
  built.city = pool.Visible("Springfield");
  built.stateProvince = pool.Visible("Illinois");
  built.countryName = pool.Visible("USA");
  ExpectGenconf("set-merchant-name.cnf", SET_CODEC(MerchantName, FreeMerchantName), built,
                [](const MERCHANT_NAME &n) {
                  EXPECT_EQ(n.language.data, nullptr);
                  // Tag 30 is the universal tag of BMPString. Str yields the same text for either
                  // string type, so the tag needs a check of its own to show that the type
                  // survived.
                  EXPECT_EQ(n.name.tag, 30u);
                  EXPECT_EQ(Str(n.name), "Fixture Books");
                  EXPECT_EQ(Str(n.stateProvince), "Illinois");
                  EXPECT_EQ(n.postalCode.data, nullptr);
                });
}

TEST(MerchantName, Rules) {
  const Rule<MERCHANT_NAME> kRules[] = {
      {"name of 25 characters, postal code of 14",
       [](MERCHANT_NAME *n, Pool *p) {
         // Both values sit exactly on their limits. The postal code is a BMPString of 28 octets,
         // which passes because its 14 characters are what counts.
         n->name = p->Visible(std::string(25, 'n'));
         n->postalCode = p->Bmp(std::string(14, '9'));
       },
       0},
      {"name of 26 characters",
       [](MERCHANT_NAME *n, Pool *p) { n->name = p->Visible(std::string(26, 'n')); }, 385},
      {"no name", [](MERCHANT_NAME *n, Pool *) { n->name = SET_STRING{}; }, 385},
      {"city of 51 characters",
       [](MERCHANT_NAME *n, Pool *p) { n->city = p->Visible(std::string(51, 'c')); }, 387},
      {"state of 51 characters",
       [](MERCHANT_NAME *n, Pool *p) { n->stateProvince = p->Visible(std::string(51, 's')); }, 388},
      {"state of 50 characters",
       [](MERCHANT_NAME *n, Pool *p) { n->stateProvince = p->Bmp(std::string(50, 's')); }, 0},
      {"postal code of 15 characters",
       [](MERCHANT_NAME *n, Pool *p) { n->postalCode = p->Visible(std::string(15, '9')); }, 389},
      {"country name of 51 characters",
       [](MERCHANT_NAME *n, Pool *p) { n->countryName = p->Visible(std::string(51, 'k')); }, 390},
      {"language of 36 octets",
       [](MERCHANT_NAME *n, Pool *p) { n->language = p->Repeat('l', 36); }, 363},
      {"empty language", [](MERCHANT_NAME *n, Pool *p) { n->language = p->Text(""); }, 363},
      {"BMPString name of odd length",
       [](MERCHANT_NAME *n, Pool *p) {
         // Three octets are relabelled as BMPString, where a character takes two, so they make one
         // and a half characters. The status is 274 for a malformed string, not 385 for a bad name
         // length. The tag is changed by hand because building through Bmp would give an even
         // length.
         n->name = p->Visible("abc");
         n->name.tag = SET_BMP_STRING;
       },
       274},
  };
  ExpectEncodeRules(SET_CODEC(MerchantName, FreeMerchantName), BooksName, kRules);
}

// ---- Merchant initialisation response -------------------------------------------------------

MERCHANT_INIT_RES InitRes(Pool *pool) {
  MERCHANT_INIT_RES r{};
  // Fills in the rrpid, lid-EE and chall-EE that the referral test expects at the front of the
  // message.
  FillIds(&r, pool);
  r.lidCA = pool->Text("lid-ca-0001");
  r.challCA = pool->Hex(kChallCA);
  r.requestType = 6;
  r.formOrReferral.regForm.policy = pool->Visible("Merchant policy");
  // The value 1 selects the registration form and 0 the referral. The unselected side is ignored,
  // so setting a referral without changing this has no effect.
  r.formOrReferral.formChosen = 1;
  r.accountDataField.fieldId = pool->Hex("2A0304");
  r.accountDataField.name = pool->Visible("Account number");
  r.accountDataField.description = pool->Visible("The merchant account");
  r.accountDataField.length = 128;
  r.accountDataFieldPresent = 1;
  r.caEncryptionThumb = CERT_THUMB{Sha1Algorithm(pool), pool->Hex(kThumb)};
  // The CRL thumbprint list points at this ITEM, so it is kept in the pool to remain valid after
  // the function returns.
  auto *crl = reinterpret_cast<ITEM *>(pool->Keep(Bytes(sizeof(ITEM))).data);
  *crl = pool->Hex(kThumb);
  r.thumbs.algorithm = Sha1Algorithm(pool);
  r.thumbs.crlThumbs = ITEM_LIST{crl, 1};
  r.thumbsPresent = 1;
  return r;
}

TEST(MerchantInitRes, GenconfValue) {
  Pool pool;
  ExpectGenconf("set-merchant-init-res.cnf", SET_CODEC(MerchantInitRes, FreeMerchantInitResFields),
                InitRes(&pool), [](const MERCHANT_INIT_RES &r) {
                  EXPECT_EQ(Hex(r.rrpid), kRrpid);
                  EXPECT_EQ(Str(r.lidCA), "lid-ca-0001");
                  EXPECT_EQ(r.requestType, 6u);
                  EXPECT_EQ(r.formOrReferral.formChosen, 1u);
                  EXPECT_EQ(Str(r.formOrReferral.regForm.policy), "Merchant policy");
                  EXPECT_EQ(r.accountDataFieldPresent, 1u);
                  EXPECT_EQ(Str(r.accountDataField.name), "Account number");
                  EXPECT_EQ(r.accountDataField.length, 128u);
                  EXPECT_EQ(Hex(r.caEncryptionThumb.thumbprint), kThumb);
                  EXPECT_EQ(r.thumbsPresent, 1u);
                  ASSERT_EQ(r.thumbs.crlThumbs.count, 1u);
                  // No certificate thumbprints were supplied, and the missing list decodes as a
                  // count of zero, so callers can loop over it without a separate presence check.
                  EXPECT_EQ(r.thumbs.certThumbs.count, 0u);
                  EXPECT_EQ(r.brandCRLIdentifierPresent, 0u);
                });
}

TEST(MerchantInitRes, Rules) {
  // Request types are bounded at both ends: 0 and 19 give 359, while 18 passes. An empty lid-CA is
  // not the same as a missing one: it is present with zero length and is refused with 356.
  const Rule<MERCHANT_INIT_RES> kRules[] = {
      {"valid", [](MERCHANT_INIT_RES *, Pool *) {}, 0},
      {"rrpid of 19 octets", [](MERCHANT_INIT_RES *r, Pool *p) { r->rrpid = p->Repeat('r', 19); },
       355},
      {"lid-EE of 21 octets", [](MERCHANT_INIT_RES *r, Pool *p) { r->lidEE = p->Repeat('l', 21); },
       356},
      {"chall-EE of 21 octets",
       [](MERCHANT_INIT_RES *r, Pool *p) { r->challEE = p->Repeat('c', 21); }, 357},
      {"empty lid-CA", [](MERCHANT_INIT_RES *r, Pool *p) { r->lidCA = p->Text(""); }, 356},
      {"no chall-CA", [](MERCHANT_INIT_RES *r, Pool *) { r->challCA = ITEM{}; }, 357},
      {"request type 0", [](MERCHANT_INIT_RES *r, Pool *) { r->requestType = 0; }, 359},
      {"request type 19", [](MERCHANT_INIT_RES *r, Pool *) { r->requestType = 19; }, 359},
      {"request type 18", [](MERCHANT_INIT_RES *r, Pool *) { r->requestType = 18; }, 0},
      {"registration form without a policy",
       [](MERCHANT_INIT_RES *r, Pool *) { r->formOrReferral.regForm.policy = SET_STRING{}; }, 369},
      {"policy of 20001 characters",
       [](MERCHANT_INIT_RES *r, Pool *p) {
         // One character over the limit; the RegFormOrReferral test shows that 20000 still passes.
         r->formOrReferral.regForm.policy = p->Visible(std::string(20001, 'p'));
       },
       369},
      {"referral with neither reason nor URLs",
       [](MERCHANT_INIT_RES *r, Pool *) { r->formOrReferral.formChosen = 0; }, 372},
      {"referral reason of 513 characters",
       [](MERCHANT_INIT_RES *r, Pool *p) {
         // The policy set by InitRes is still in place, but with the referral chosen only the
         // referral is judged, hence 371 for its reason.
         r->formOrReferral.formChosen = 0;
         r->formOrReferral.referral.reason = p->Visible(std::string(513, 'r'));
       },
       371},
      {"account field name of 129 characters",
       [](MERCHANT_INIT_RES *r, Pool *p) {
         // The name is checked because InitRes marks the account field as present.
         r->accountDataField.name = p->Visible(std::string(129, 'a'));
       },
       365},
  };
  ExpectEncodeRules(SET_CODEC(MerchantInitRes, FreeMerchantInitResFields), InitRes, kRules);
}

TEST(MerchantInitRes, ReferralChoice) {
  Pool pool;
  MERCHANT_INIT_RES r = InitRes(&pool);
  r.formOrReferral.formChosen = 0;
  r.formOrReferral.regForm = REG_FORM_DATA{};
  // The list refers to this local array, which therefore has to live until the encoding call is
  // done.
  ITEM urls[2] = {pool.Text("http://a.fixture.test"), pool.Text("http://b.fixture.test")};
  r.formOrReferral.referral.urls = ITEM_LIST{urls, 2};
  // The account field and the thumbprints keep their contents; clearing the flags alone must keep
  // them out of the output, and the expected text has neither.
  r.accountDataFieldPresent = 0;
  r.thumbsPresent = 0;
  ITEM out{};
  ASSERT_EQ(EncodeMerchantInitResAlloc(&out, &r), 0);
  const Bytes ours = Take(&out);
  // The implicit tag 0 on lid-CA keeps it apart from chall-CA, which follows as a plain OCTET
  // STRING. The referral is told from the registration form by its own tag, 1, and that tag is
  // what the decoder turns back into formChosen 0.
  const Bytes theirs = GenconfText(
      "asn1=SEQUENCE:r\n[r]\nrrpid=FORMAT:HEX,OCT:" + std::string(kRrpid) +
      "\nlid=OCT:lid-ee-0001\nchall=FORMAT:HEX,OCT:" + kChallEE +
      "\nlidCA=IMP:0,OCT:lid-ca-0001\nchallCA=FORMAT:HEX,OCT:" + kChallCA +
      "\ntype=ENUM:6\nreferral=IMP:1,SEQUENCE:referral\nthumb=EXP:2,SEQUENCE:thumb\n"
      "[referral]\nurls=SEQUENCE:urls\n[urls]\na=VISIBLESTRING:http://a.fixture.test\n"
      "b=VISIBLESTRING:http://b.fixture.test\n[thumb]\na=SEQUENCE:sha1\nt=FORMAT:HEX,OCT:" +
      kThumb + "\n[sha1]\no=OID:sha1\nn=NULL\n");
  EXPECT_EQ(ToHex(ours), ToHex(theirs));
  MERCHANT_INIT_RES *decoded = nullptr;
  // Decoding starts from the OpenSSL bytes, so this half does not depend on our encoder's output.
  const ITEM in = Item(theirs);
  ASSERT_EQ(DecodeMerchantInitResAlloc(&decoded, &in), 0);
  EXPECT_EQ(decoded->formOrReferral.formChosen, 0u);
  ASSERT_EQ(decoded->formOrReferral.referral.urls.count, 2u);
  EXPECT_EQ(Str(decoded->formOrReferral.referral.urls.items[1]), "http://b.fixture.test");
  FreeMerchantInitResFields(&decoded);
}

// ---- CRL notification, BCI distribution, field values ---------------------------------------

TEST(CRLNotification, GenconfValue) {
  Pool pool;
  // The initialiser runs year, month, day, hour, minute. The checks on day 15 and minute 30 would
  // catch members swapped on the way through.
  const CRL_NOTIFICATION built{GTIME{2024, 3, 15, 8, 30, 0, 0, 0}, pool.Hex(kThumb)};
  ExpectGenconf("set-crl-notification.cnf", SET_CODEC(CRLNotification, FreeCRLNotification),
                built, [](const CRL_NOTIFICATION &n) {
                  EXPECT_EQ(n.date.day, 15u);
                  EXPECT_EQ(n.date.minute, 30u);
                  EXPECT_EQ(Hex(n.crlThumbprint), kThumb);
                });
}

TEST(BCIDistribution, GenconfValueKeepsItsOwnBrandCRLIdentifier) {
  Pool pool;
  // The identifier is encoded separately and then embedded as a finished block. Decoding must
  // return the same octets, including the outer SEQUENCE header, and not a parsed form.
  const Bytes bci = GenconfText(
      "asn1=SEQUENCE:bci\n[bci]\nversion=INT:0\nsequenceNum=INT:5\n"
      "brandID=VISIBLESTRING:Fixture Brand\nnotBefore=GENTIME:20240101000000Z\n"
      "notAfter=GENTIME:20250101000000Z\n");
  const BCI_DISTRIBUTION built{GTIME{2024, 3, 15, 8, 30, 0, 0, 0}, pool.Keep(bci)};
  const Bytes theirs = Genconf("set-bci-distribution.cnf");
  ExpectGenconf("set-bci-distribution.cnf", SET_CODEC(BCIDistribution, FreeBCIDistribution), built,
                [&](const BCI_DISTRIBUTION &d) {
                  EXPECT_EQ(ToHex(d.brandCRLIdentifier.data, d.brandCRLIdentifier.len),
                            ToHex(bci));
                  EXPECT_EQ(d.date.year, 2024u);
                });
  // The copy lives in its own block, not in the input.
  BCI_DISTRIBUTION *d = nullptr;
  const ITEM in = Item(theirs);
  ASSERT_EQ(DecodeBCIDistributionAlloc(&d, &in), 0);
  // The input covers the half-open range from in.data to in.data + in.len, so an address equal to
  // the end already lies outside it. The buffer theirs has to be alive for this comparison to mean
  // anything.
  EXPECT_TRUE(d->brandCRLIdentifier.data < in.data || d->brandCRLIdentifier.data >= in.data + in.len);
  FreeBCIDistribution(&d);
}

FIELD_VALUES OneValue(Pool *pool) {
  // Only the string is written, so octetValue must already be null from the zeroed block for the
  // entry to hold a single value.
  auto *v = reinterpret_cast<FIELD_VALUE *>(pool->Keep(Bytes(sizeof(FIELD_VALUE))).data);
  v->stringValue = pool->Visible("x");
  return FIELD_VALUES{v, 1};
}

TEST(FieldValues, GenconfValue) {
  Pool pool;
  // Which kind of value an entry holds is shown by which data pointer is set, so the array starts
  // zeroed and each entry receives just one.
  FIELD_VALUE values[3] = {};
  values[0].stringValue = pool.Visible("Smith");
  values[1].octetValue = pool.Hex("DEADBEEF");
  values[2].stringValue = pool.Bmp("Code");
  const FIELD_VALUES built{values, 3};
  ExpectGenconf("set-field-values.cnf", SET_CODEC(FieldValues, FreeFieldValues), built,
                [](const FIELD_VALUES &f) {
                  ASSERT_EQ(f.count, 3u);
                  EXPECT_EQ(Str(f.values[0].stringValue), "Smith");
                  EXPECT_EQ(f.values[0].octetValue.data, nullptr);
                  EXPECT_EQ(Hex(f.values[1].octetValue), "DEADBEEF");
                  EXPECT_EQ(f.values[1].stringValue.data, nullptr);
                  EXPECT_EQ(f.values[2].stringValue.tag, 30u);
                });
}

TEST(FieldValues, Rules) {
  const Rule<FIELD_VALUES> kRules[] = {
      {"string value of 128 BMPString characters (256 octets)",
       [](FIELD_VALUES *f, Pool *p) { f->values->stringValue = p->Bmp(std::string(128, 'v')); }, 0},
      {"string value of 129 characters",
       [](FIELD_VALUES *f, Pool *p) { f->values->stringValue = p->Bmp(std::string(129, 'v')); },
       373},
      {"octet value of 129 octets and no string",
       [](FIELD_VALUES *f, Pool *p) {
         // The string has to be removed first, or the entry would hold two values and the case
         // would no longer test an octet value on its own.
         f->values->stringValue = SET_STRING{};
         f->values->octetValue = p->Repeat('o', 129);
       },
       373},
      {"neither value", [](FIELD_VALUES *f, Pool *) { f->values->stringValue = SET_STRING{}; }, 373},
  };
  ExpectEncodeRules(SET_CODEC(FieldValues, FreeFieldValues), OneValue, kRules);
}

TEST(FieldValues, BothWays) {
  const auto codec = SET_CODEC(FieldValues, FreeFieldValues);
  // Wraps a single value in a SEQUENCE, so a case needs to give only the type and contents of the
  // entry.
  auto list = [](const std::string &value) {
    return GenconfText("asn1=SEQUENCE:l\n[l]\nv=" + value + "\n");
  };
  EXPECT_EQ(DecodeStatus(codec, list("BMPSTRING:" + std::string(128, 'v'))), 0);
  EXPECT_EQ(DecodeStatus(codec, list("BMPSTRING:" + std::string(129, 'v'))), 373);
  // Written as raw octets: 30 02 opens a list of two octets and 04 00 is an OCTET STRING of length
  // zero. It counts as no value and gets 373, whereas the PrintableString in the next case is a
  // type the list does not take and gets 266.
  EXPECT_EQ(DecodeStatus(codec, FromHex("30020400")), 373) << "empty OCTET STRING";
  EXPECT_EQ(DecodeStatus(codec, list("PRINTABLESTRING:p")), 266);
  // An entry holding both values is written with its octet value.
  Pool pool;
  // The string "x" from OneValue is valid by itself, yet it is dropped without an error when an
  // octet value is present, so a caller that sets both loses the string.
  FIELD_VALUES both = OneValue(&pool);
  both.values->octetValue = pool.Hex("0102");
  ITEM out{};
  ASSERT_EQ(EncodeFieldValuesAlloc(&out, &both), 0);
  EXPECT_EQ(ToHex(Take(&out)), ToHex(list("FORMAT:HEX,OCT:0102")));
}

TEST(RegFormOrReferral, Rules) {
  Pool pool;
  // The same struct is carried through all the steps, so their order matters: a later expectation
  // builds on what earlier lines left in it.
  REG_FORM_OR_REFERRAL c{};
  c.formChosen = 1;
  EXPECT_EQ(ValidateRegFormOrReferral(&c), 369);
  c.regForm.policy = pool.Bmp(std::string(20000, 'p'));
  EXPECT_EQ(ValidateRegFormOrReferral(&c), 0);
  // The policy of 20000 characters is still set, but switching to the referral makes it
  // irrelevant, and an empty referral gives 372.
  c.formChosen = 0;
  EXPECT_EQ(ValidateRegFormOrReferral(&c), 372);
  // One URL is enough to make a referral valid without a reason. It stays in the list for the
  // remaining steps, so the 371 at the end can only come from the reason's length.
  ITEM url = pool.Text("u");
  c.referral.urls = ITEM_LIST{&url, 1};
  EXPECT_EQ(ValidateRegFormOrReferral(&c), 0);
  c.referral.reason = pool.Visible(std::string(512, 'r'));
  EXPECT_EQ(ValidateRegFormOrReferral(&c), 0);
  c.referral.reason = pool.Visible(std::string(513, 'r'));
  EXPECT_EQ(ValidateRegFormOrReferral(&c), 371);
}

}  // namespace
