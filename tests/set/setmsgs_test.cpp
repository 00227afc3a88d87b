// SET certificate-management messages against `openssl asn1parse -genconf`:
// every message decodes to the expected record and encodes back byte for
// byte, the record built in code encodes to the same bytes, and the rules of
// each message are tables of cases.
#include <gtest/gtest.h>

#include "tests/set/settest.h"

namespace {

using namespace settest;

// Gives n zeroed elements in pool memory, so the array lasts as long as the pool and needs no
// freeing. No constructor runs, so T has to be a plain struct for which all-zero bytes mean
// "empty". The builders below rely on that when they leave fields unset.
template <typename T>
T *Array(Pool *pool, unsigned int n) {
  return reinterpret_cast<T *>(pool->Keep(Bytes(n * sizeof(T))).data);
}

// One SHA-1 thumbprint in a list of one. The struct is returned by value, but its list lies in the
// pool, so the pool must outlive the record that receives it.
THUMBS CertThumbs(Pool *pool) {
  ITEM *list = Array<ITEM>(pool, 1);
  list[0] = pool->Hex(kThumb);
  THUMBS t{};
  t.algorithm = Sha1Algorithm(pool);
  t.certThumbs = ITEM_LIST{list, 1};
  return t;
}

// A name with a single commonName, encoded as a UTF8String. It has to match the issuer in the
// config files octet for octet, because the tests below compare names as DER.
Bytes FixtureCAName() {
  return GenconfText(
      "asn1=SEQUENCE:n\n[n]\ncn=SET:cn\n[cn]\na=SEQUENCE:a\n[a]\nt=OID:commonName\n"
      "v=UTF8:Fixture CA\n");
}

// ---- Card initialisation ---------------------------------------------------------------------

CARD_INIT_REQ InitReq(Pool *pool) {
  // Each message has a builder of this form, and the rule tests pass the function itself, not a
  // finished record, so that a case can start from a record no other case has changed.
  CARD_INIT_REQ r{};
  // Supplies rrpid, lidEE and challEE, the three fields the message records here share, with the
  // values that the config files use.
  FillIds(&r, pool);
  r.fourth = pool->Text("extra");
  r.brandID = pool->Visible("Fixture Brand");
  r.thumbs = CertThumbs(pool);
  r.thumbsPresent = 1;
  return r;
}

TEST(CardCInitReq, GenconfValue) {
  Pool pool;
  ExpectGenconf("set-card-init-req.cnf", SET_CODEC(CardCInitReq, FreeCardCInitReqFields),
                InitReq(&pool), [](const CARD_INIT_REQ &r) {
                  EXPECT_EQ(Hex(r.rrpid), kRrpid);
                  EXPECT_EQ(Str(r.lidEE), "lid-ee-0001");
                  EXPECT_EQ(Hex(r.challEE), kChallEE);
                  EXPECT_EQ(Str(r.fourth), "extra");
                  EXPECT_EQ(Str(r.brandID), "Fixture Brand");
                  EXPECT_EQ(r.thumbsPresent, 1u);
                  // Has to be an ASSERT, since the next line reads the first item and would go out
                  // of bounds on an empty list.
                  ASSERT_EQ(r.thumbs.certThumbs.count, 1u);
                  EXPECT_EQ(Hex(r.thumbs.certThumbs.items[0]), kThumb);
                });
}

TEST(CardCInitReq, Rules) {
  // A case is a title, a change to the good record and the status that encoding must return, with
  // 0 for accepted. Limits are tried from both sides where possible: a lid-EE of 20 octets passes
  // and an empty one fails. The brand limit counts characters, not octets: 40 BMPString characters
  // take 80 octets and still pass, while 41 one-octet characters fail.
  const Rule<CARD_INIT_REQ> kRules[] = {
      {"rrpid of 19 octets", [](CARD_INIT_REQ *r, Pool *p) { r->rrpid = p->Repeat('r', 19); }, 355},
      {"empty lid-EE", [](CARD_INIT_REQ *r, Pool *p) { r->lidEE = p->Text(""); }, 356},
      {"lid-EE of 20 octets", [](CARD_INIT_REQ *r, Pool *p) { r->lidEE = p->Repeat('l', 20); }, 0},
      {"chall-EE of 19 octets", [](CARD_INIT_REQ *r, Pool *p) { r->challEE = p->Repeat('c', 19); },
       357},
      {"no brand ID", [](CARD_INIT_REQ *r, Pool *) { r->brandID = SET_STRING{}; }, 358},
      {"brand ID of 41 characters",
       [](CARD_INIT_REQ *r, Pool *p) { r->brandID = p->Visible(std::string(41, 'b')); }, 358},
      {"brand ID of 40 BMPString characters",
       [](CARD_INIT_REQ *r, Pool *p) { r->brandID = p->Bmp(std::string(40, 'b')); }, 0},
      {"fourth octet string not checked",
       [](CARD_INIT_REQ *r, Pool *p) { r->fourth = p->Repeat('f', 300); }, 0},
  };
  ExpectEncodeRules(SET_CODEC(CardCInitReq, FreeCardCInitReqFields), InitReq, kRules);
  std::string config = thkq::test::ReadFile(THKQ_GENCONF_DIR "/set-card-init-req.cnf");
  // The rrpid is 40 hex digits for 20 octets. Keeping 38 of them leaves 19 octets, and decoding
  // must answer with the same 355 as encoding does.
  config.replace(config.find(kRrpid), 40, std::string(kRrpid).substr(0, 38));
  EXPECT_EQ(DecodeStatus(SET_CODEC(CardCInitReq, FreeCardCInitReqFields), GenconfText(config)),
            355);
}

TEST(CardCInitRes, GenconfValue) {
  Pool pool;
  CARD_INIT_RES built{};
  FillIds(&built, &pool);
  built.lidCA = pool.Text("lid-ca-0001");
  // This message has one thumbprint of its own, next to the optional list. The list is left out
  // here, so its flag must read 0 after decoding.
  built.thumb = CERT_THUMB{Sha1Algorithm(&pool), pool.Hex(kThumb)};
  // A ready-made element that the codec carries as it stands: a SEQUENCE of 6 octets holding the
  // INTEGERs 0 and 9. The flag on the next line is what marks it as present.
  built.brandCRLIdentifier = pool.Hex("3006020100020109");
  built.brandCRLIdentifierPresent = 1;
  ExpectGenconf("set-card-init-res.cnf", SET_CODEC(CardCInitRes, FreeCardCInitResFields), built,
                [](const CARD_INIT_RES &r) {
                  EXPECT_EQ(Str(r.lidCA), "lid-ca-0001");
                  EXPECT_EQ(Hex(r.thumb.thumbprint), kThumb);
                  EXPECT_EQ(r.brandCRLIdentifierPresent, 1u);
                  EXPECT_EQ(Hex(r.brandCRLIdentifier), "3006020100020109");
                  EXPECT_EQ(r.thumbsPresent, 0u);
                });
  // One octet over the limit of 20. lid-CA shares the status 356 with lid-EE, so the code alone
  // does not tell which of the two was wrong.
  built.lidCA = pool.Repeat('l', 21);
  EXPECT_EQ(EncodeStatus(SET_CODEC(CardCInitRes, FreeCardCInitResFields), built), 356);
}

// ---- Certificate request data ------------------------------------------------------------------

CERT_REQ_DATA CertReq(Pool *pool) {
  CERT_REQ_DATA r{};
  FillIds(&r, pool);
  r.lidCA = pool->Text("lid-ca-0001");
  r.requestType = 2;
  // Year, month, day, hour, minute and second come first, so this is noon on 1 March 2024.
  r.requestDate = GTIME{2024, 3, 1, 12, 0, 0, 0, 0};
  r.idData.merchantBIN = pool->Text("411111");
  r.idData.merchantID = pool->Visible("MER-0001");
  // Selects which pair of idData is in use: 1 stands for merchant BIN and merchant ID, 0 for
  // acquirer BIN and business ID, as MerchantReq has it.
  r.idData.merchantAcquirer = 1;
  r.idDataPresent = 1;
  r.formId = 3;
  // An entry must carry exactly one of stringValue and octetValue. The one not set below is empty
  // because Array zeroes its memory.
  FORM_ENTRY *entries = Array<FORM_ENTRY>(pool, 2);
  entries[0].name = pool->Visible("Maiden name");
  entries[0].stringValue = pool->Visible("Smith");
  entries[1].name = pool->Bmp("Code");
  entries[1].octetValue = pool->Hex("DEADBEEF");
  r.form = REG_FORM{entries, 2};
  // The OID of DES-EDE3-CBC, whose key is 24 octets long. The key on the next line has exactly
  // that length, which is also the longest the codec takes.
  r.backKey.algorithm = pool->Hex("2A864886F70D0307");
  r.backKey.key = pool->Hex("000102030405060708090A0B0C0D0E0F1011121314151617");
  r.backKeyPresent = 1;
  // A complete SubjectPublicKeyInfo for rsaEncryption with a tiny key, modulus 1 and exponent 3.
  // The signature key stays empty, since one of the two public keys is enough.
  r.encryptionPublicKey = pool->Hex("301A300D06092A864886F70D0101010500030900" "3006020101020103");
  return r;
}

TEST(CertReqData, GenconfValue) {
  Pool pool;
  ExpectGenconf("set-cert-req.cnf", SET_CODEC(CertReqData, FreeCertReqDataFields), CertReq(&pool),
                [](const CERT_REQ_DATA &r) {
                  EXPECT_EQ(Str(r.lidCA), "lid-ca-0001");
                  // chall-CA is optional in this message, and a field that is absent decodes to a
                  // null pointer.
                  EXPECT_EQ(r.challCA.data, nullptr);
                  EXPECT_EQ(r.requestType, 2u);
                  EXPECT_EQ(r.requestDate.month, 3u);
                  EXPECT_EQ(r.idDataPresent, 1u);
                  EXPECT_EQ(r.idData.merchantAcquirer, 1u);
                  EXPECT_EQ(Str(r.idData.merchantBIN), "411111");
                  EXPECT_EQ(Str(r.idData.merchantID), "MER-0001");
                  EXPECT_EQ(r.formId, 3u);
                  ASSERT_EQ(r.form.count, 2u);
                  EXPECT_EQ(Str(r.form.entries[0].stringValue), "Smith");
                  EXPECT_EQ(Hex(r.form.entries[1].octetValue), "DEADBEEF");
                  EXPECT_EQ(r.backKeyPresent, 1u);
                  EXPECT_EQ(r.backKey.key.len, 24u);
                  EXPECT_EQ(r.signaturePublicKey.len, 0u);
                  EXPECT_EQ(r.encryptionPublicKey.data[0], 0x30);
                  // The flags are unsigned, so a sum of 0 means that both are 0.
                  EXPECT_EQ(r.certThumbPresent + r.thumbsPresent, 0u);
                });
}

TEST(CertReqData, Rules) {
  // The first case changes nothing and shows that an encryption key alone will do. A missing
  // merchant ID (362) and one that is too long (383) have different codes, while the form values
  // share 373 for having both, neither or too many octets. Form names are counted in characters:
  // 128 in a BMPString pass and 129 fail.
  const Rule<CERT_REQ_DATA> kRules[] = {
      {"only an encryption key", [](CERT_REQ_DATA *, Pool *) {}, 0},
      {"neither public key",
       [](CERT_REQ_DATA *r, Pool *) { r->encryptionPublicKey = ITEM{}; }, 375},
      {"chall-CA of 19 octets", [](CERT_REQ_DATA *r, Pool *p) { r->challCA = p->Repeat('c', 19); },
       357},
      {"request type 19", [](CERT_REQ_DATA *r, Pool *) { r->requestType = 19; }, 359},
      {"back key of 25 octets",
       [](CERT_REQ_DATA *r, Pool *p) { r->backKey.key = p->Repeat('k', 25); }, 374},
      {"empty back key", [](CERT_REQ_DATA *r, Pool *p) { r->backKey.key = p->Text(""); }, 374},
      {"merchant BIN 12345A",
       [](CERT_REQ_DATA *r, Pool *p) { r->idData.merchantBIN = p->Text("12345A"); }, 360},
      {"no merchant ID",
       [](CERT_REQ_DATA *r, Pool *) { r->idData.merchantID = SET_STRING{}; }, 362},
      {"merchant ID of 31 characters",
       [](CERT_REQ_DATA *r, Pool *p) { r->idData.merchantID = p->Visible(std::string(31, 'm')); },
       383},
      {"IDData left out when not flagged",
       [](CERT_REQ_DATA *r, Pool *p) {
         // This BIN would be refused with 360 if it were looked at. With the flag cleared, idData
         // is neither checked nor written, so the message still encodes.
         r->idData.merchantBIN = p->Text("x");
         r->idDataPresent = 0;
       },
       0},
      {"form entry name of 129 characters",
       [](CERT_REQ_DATA *r, Pool *p) { r->form.entries[0].name = p->Visible(std::string(129, 'n')); },
       365},
      {"form entry name of 128 BMPString characters",
       [](CERT_REQ_DATA *r, Pool *p) { r->form.entries[0].name = p->Bmp(std::string(128, 'n')); },
       0},
      {"form entry with both values",
       [](CERT_REQ_DATA *r, Pool *p) { r->form.entries[0].octetValue = p->Text("o"); }, 373},
      {"form value of 129 octets",
       [](CERT_REQ_DATA *r, Pool *p) { r->form.entries[1].octetValue = p->Repeat('o', 129); }, 373},
      {"form entry without a value",
       [](CERT_REQ_DATA *r, Pool *) { r->form.entries[1].octetValue = ITEM{}; }, 373},
  };
  ExpectEncodeRules(SET_CODEC(CertReqData, FreeCertReqDataFields), CertReq, kRules);
}

TEST(CertReqData, RulesWhenDecoding) {
  const auto codec = SET_CODEC(CertReqData, FreeCertReqDataFields);
  const std::string config = thkq::test::ReadFile(THKQ_GENCONF_DIR "/set-cert-req.cnf");
  std::string noKey = config;
  // The replaced text has to occur in the config exactly as written, because replace throws when
  // find comes back with npos. The 30 characters stop short of the line end, which leaves an empty
  // line behind.
  noKey.replace(noKey.find("publicKeyE=EXP:1,SEQUENCE:spki"), 30, "");
  // Decoding answers 274 when both public keys are missing, where encoding the same record answers
  // 375.
  EXPECT_EQ(DecodeStatus(codec, GenconfText(noKey)), 274);
  std::string signing = config;
  // Moves the same key from tag 1 to tag 0, which makes it the signature key. The message is then
  // accepted with no encryption key.
  signing.replace(signing.find("publicKeyE=EXP:1"), 16, "publicKeyS=EXP:0");
  EXPECT_EQ(DecodeStatus(codec, GenconfText(signing)), 0);
  std::string longName = config;
  longName.replace(longName.find("Maiden name"), 11, std::string(129, 'n'));
  EXPECT_EQ(DecodeStatus(codec, GenconfText(longName)), 365);
  std::string longValue = config;
  // Searches with the colon in front so that just the value is hit, and puts the colon back before
  // the 129 characters.
  longValue.replace(longValue.find(":Smith"), 6, ":" + std::string(129, 's'));
  EXPECT_EQ(DecodeStatus(codec, GenconfText(longValue)), 373);
  std::string printable = config;
  printable.replace(printable.find("VISIBLESTRING:Smith"), 19, "PRINTABLESTRING:Smith");
  // The text is short and correct, but PrintableString is not among the string types allowed here.
  // That is an error of form, reported as 266, and not one of length.
  EXPECT_EQ(DecodeStatus(codec, GenconfText(printable)), 266);
  std::string badBin = config;
  // Drops one digit, since a BIN must have exactly six.
  badBin.replace(badBin.find("NUMERIC:411111"), 14, "NUMERIC:41111");
  EXPECT_EQ(DecodeStatus(codec, GenconfText(badBin)), 360);
}

// ---- Certificate response data -----------------------------------------------------------------

CERT_RES_DATA CertRes(Pool *pool) {
  CERT_RES_DATA r{};
  FillIds(&r, pool);
  r.lidCA = pool->Text("lid-ca-0001");
  r.status = 2;
  r.nonce = pool->Hex(kChallCA);
  r.eeMessage = pool->Visible("Resubmit with the corrected fields");
  // The logo URL for the brand is left unset next to this one, so that an absent optional part
  // inside caMessage is covered as well.
  r.caMessage.cardLogoURL = pool->Text("http://card.fixture.test/logo.gif");
  r.caMessage.currency = 840;
  r.caMessage.cardholderMsg = pool->Bmp("Welcome");
  r.caMessagePresent = 1;
  FAILED_ITEM *items = Array<FAILED_ITEM>(pool, 1);
  // The item number comes first and must lie between 1 and 50. The reason follows as a string.
  items[0] = FAILED_ITEM{3, pool->Visible("Unknown postal code")};
  r.failedItems = FAILED_ITEMS{items, 1};
  r.certThumbs = CertThumbs(pool);
  r.certThumbsPresent = 1;
  return r;
}

TEST(CertResData, GenconfValue) {
  Pool pool;
  ExpectGenconf("set-cert-res.cnf", SET_CODEC(CertResData, FreeCertResDataFields), CertRes(&pool),
                [](const CERT_RES_DATA &r) {
                  EXPECT_EQ(r.status, 2u);
                  EXPECT_EQ(Hex(r.nonce), kChallCA);
                  EXPECT_EQ(Str(r.eeMessage), "Resubmit with the corrected fields");
                  EXPECT_EQ(r.caMessagePresent, 1u);
                  EXPECT_EQ(Str(r.caMessage.cardLogoURL), "http://card.fixture.test/logo.gif");
                  EXPECT_EQ(r.caMessage.brandLogoURL.data, nullptr);
                  EXPECT_EQ(r.caMessage.currency, 840u);
                  EXPECT_EQ(Str(r.caMessage.cardholderMsg), "Welcome");
                  ASSERT_EQ(r.failedItems.count, 1u);
                  EXPECT_EQ(r.failedItems.items[0].itemNumber, 3u);
                  EXPECT_EQ(r.certThumbsPresent, 1u);
                  EXPECT_EQ(r.brandCRLIdentifierPresent + r.thumbsPresent, 0u);
                });
}

TEST(CertResData, Rules) {
  // The accepted neighbours mark the ranges: status 12 passes while 0 and 13 fail, currency 999
  // passes and 1000 fails, and failed item number 50 passes while 0 and 51 fail.
  const Rule<CERT_RES_DATA> kRules[] = {
      {"status 12", [](CERT_RES_DATA *r, Pool *) { r->status = 12; }, 0},
      {"status 13", [](CERT_RES_DATA *r, Pool *) { r->status = 13; }, 274},
      {"status 0", [](CERT_RES_DATA *r, Pool *) { r->status = 0; }, 274},
      {"end-entity message of 129 characters",
       [](CERT_RES_DATA *r, Pool *p) { r->eeMessage = p->Bmp(std::string(129, 'e')); }, 377},
      {"card logo URL of 513 octets",
       [](CERT_RES_DATA *r, Pool *p) { r->caMessage.cardLogoURL = p->Repeat('u', 513); }, 364},
      {"empty brand logo URL",
       [](CERT_RES_DATA *r, Pool *p) { r->caMessage.brandLogoURL = p->Text(""); }, 364},
      {"currency 1000", [](CERT_RES_DATA *r, Pool *) { r->caMessage.currency = 1000; }, 378},
      {"currency 999", [](CERT_RES_DATA *r, Pool *) { r->caMessage.currency = 999; }, 0},
      {"cardholder message of 129 characters",
       [](CERT_RES_DATA *r, Pool *p) { r->caMessage.cardholderMsg = p->Visible(std::string(129, 'c')); },
       379},
      {"51 failed items",
       [](CERT_RES_DATA *r, Pool *p) {
         FAILED_ITEM *items = Array<FAILED_ITEM>(p, 51);
         // The entries are valid one by one and may repeat the same number, so the length of the
         // list is what earns the 380.
         for (UINT2 i = 0; i < 51; i++) items[i] = FAILED_ITEM{1, p->Visible("r")};
         r->failedItems = FAILED_ITEMS{items, 51};
       },
       380},
      {"failed item number 0",
       [](CERT_RES_DATA *r, Pool *) { r->failedItems.items[0].itemNumber = 0; }, 381},
      {"failed item number 51",
       [](CERT_RES_DATA *r, Pool *) { r->failedItems.items[0].itemNumber = 51; }, 381},
      {"failed item number 50",
       [](CERT_RES_DATA *r, Pool *) { r->failedItems.items[0].itemNumber = 50; }, 0},
      {"failed item reason of 513 characters",
       [](CERT_RES_DATA *r, Pool *p) {
         r->failedItems.items[0].reason = p->Visible(std::string(513, 'r'));
       },
       371},
  };
  ExpectEncodeRules(SET_CODEC(CertResData, FreeCertResDataFields), CertRes, kRules);
  // The validator on its own names the status; the codecs answer 266 and 274.
  Pool pool;
  CERT_RES_DATA r = CertRes(&pool);
  r.status = 13;
  EXPECT_EQ(ValidateCertResData(&r), 376);
}

TEST(CertResData, RulesWhenDecoding) {
  const auto codec = SET_CODEC(CertResData, FreeCertResDataFields);
  const std::string config = thkq::test::ReadFile(THKQ_GENCONF_DIR "/set-cert-res.cnf");
  // Works on a fresh copy of the config at each call, so changes from different cases do not add
  // up. The length comes from the searched text itself and needs no counting by hand.
  auto with = [&](const std::string &from, const std::string &to) {
    std::string c = config;
    c.replace(c.find(from), from.size(), to);
    return GenconfText(c);
  };
  // An undefined status is 266 when decoding but 274 when encoding. The next line shows that 12,
  // the highest value, still decodes.
  EXPECT_EQ(DecodeStatus(codec, with("code=ENUM:2", "code=ENUM:13")), 266);
  EXPECT_EQ(DecodeStatus(codec, with("code=ENUM:2", "code=ENUM:12")), 0);
  EXPECT_EQ(DecodeStatus(codec, with("number=INT:3", "number=INT:51")), 381);
  // The tag is part of the searched text, which ties the change to the currency and not to another
  // integer in the config.
  EXPECT_EQ(DecodeStatus(codec, with("IMP:2,INT:840", "IMP:2,INT:1000")), 378);
}

TEST(CertResData, CAMessageFlagFollowsItsParts) {
  const std::string config = thkq::test::ReadFile(THKQ_GENCONF_DIR "/set-cert-res.cnf");
  std::string noMessage = config;
  // Removes the whole line of 27 characters, line end included. A section of the config that is no
  // longer referred to has no effect on the output.
  noMessage.replace(noMessage.find("caMsg=IMP:1,SEQUENCE:caMsg\n"), 27, "");
  const Bytes der = GenconfText(noMessage);
  CERT_RES_DATA *r = nullptr;
  const ITEM in = Item(der);
  ASSERT_EQ(DecodeCertResDataAlloc(&r, &in), 0);
  EXPECT_EQ(r->caMessagePresent, 0u);
  ITEM out{};
  ASSERT_EQ(EncodeCertResDataAlloc(&out, r), 0);
  // Getting the same octets back shows that a cleared flag writes nothing, not even an empty
  // caMessage.
  EXPECT_EQ(Take(&out), der);
  FreeCertResDataFields(&r);
}

// ---- Registration forms -------------------------------------------------------------------------

REG_FORM_REQ FormReq(Pool *pool) {
  REG_FORM_REQ r{};
  FillIds(&r, pool);
  r.lidCA = pool->Text("lid-ca-0001");
  r.requestType = 4;
  r.language = pool->Text("en-US");
  return r;
}

TEST(RegFormReq, GenconfValueAndRules) {
  Pool pool;
  ExpectGenconf("set-reg-form-req.cnf", SET_CODEC(RegFormReq, FreeRegFormReqFields),
                FormReq(&pool), [](const REG_FORM_REQ &r) {
                  EXPECT_EQ(Str(r.language), "en-US");
                  EXPECT_EQ(r.requestType, 4u);
                });
  // A language takes 1 to 35 octets: 35 pass, while 36 and an empty one fail with 363.
  const Rule<REG_FORM_REQ> kRules[] = {
      {"language of 35 octets", [](REG_FORM_REQ *r, Pool *p) { r->language = p->Repeat('l', 35); },
       0},
      {"language of 36 octets", [](REG_FORM_REQ *r, Pool *p) { r->language = p->Repeat('l', 36); },
       363},
      {"empty language", [](REG_FORM_REQ *r, Pool *p) { r->language = p->Text(""); }, 363},
      {"lid-CA of 21 octets", [](REG_FORM_REQ *r, Pool *p) { r->lidCA = p->Repeat('l', 21); }, 356},
      {"request type 0", [](REG_FORM_REQ *r, Pool *) { r->requestType = 0; }, 359},
  };
  ExpectEncodeRules(SET_CODEC(RegFormReq, FreeRegFormReqFields), FormReq, kRules);
}

REG_FORM_RES FormRes(Pool *pool) {
  REG_FORM_RES r{};
  FillIds(&r, pool);
  // chall-CA is mandatory in this response, and leaving it out gives 357. In the certificate
  // request it may be absent.
  r.challCA = pool->Hex(kChallCA);
  r.requestType = 4;
  REG_TEMPLATE &t = r.formOrReferral.regForm.regTemplate;
  t.formId = 7;
  t.brandLogoURL = pool->Text("http://brand.fixture.test/logo.gif");
  REG_FIELD *field = Array<REG_FIELD>(pool, 1);
  field->name = pool->Visible("Postal code");
  field->length = 10;
  field->required = 1;
  t.fields = REG_FIELDS{field, 1};
  // Says that formId is present in the template, the id having a flag apart from its value.
  t.idPresent = 1;
  r.formOrReferral.regForm.policy = pool->Visible("Fixture policy: testing only");
  // Chooses between the two alternatives of formOrReferral: 1 for the registration form, 0 for the
  // referral.
  r.formOrReferral.formChosen = 1;
  return r;
}

TEST(RegFormRes, GenconfValue) {
  Pool pool;
  ExpectGenconf("set-reg-form-res.cnf", SET_CODEC(RegFormRes, FreeRegFormResFields),
                FormRes(&pool), [](const REG_FORM_RES &r) {
                  const REG_FORM_OR_REFERRAL &c = r.formOrReferral;
                  EXPECT_EQ(c.formChosen, 1u);
                  EXPECT_EQ(c.regForm.regTemplate.idPresent, 1u);
                  EXPECT_EQ(c.regForm.regTemplate.formId, 7u);
                  ASSERT_EQ(c.regForm.regTemplate.fields.count, 1u);
                  EXPECT_EQ(c.regForm.regTemplate.fields.fields[0].length, 10u);
                  EXPECT_EQ(Str(c.regForm.policy), "Fixture policy: testing only");
                  EXPECT_EQ(r.certThumbPresent, 0u);
                });
}

TEST(RegFormRes, Rules) {
  // What is required depends on the alternative chosen: a form needs its policy, and a referral
  // needs a reason or URLs. Both failures answer 274.
  const Rule<REG_FORM_RES> kRules[] = {
      {"no chall-CA", [](REG_FORM_RES *r, Pool *) { r->challCA = ITEM{}; }, 357},
      {"form chosen without a policy",
       [](REG_FORM_RES *r, Pool *) { r->formOrReferral.regForm.policy = SET_STRING{}; }, 274},
      {"referral chosen without reason or URLs",
       [](REG_FORM_RES *r, Pool *) { r->formOrReferral.formChosen = 0; }, 274},
      {"referral with a reason",
       [](REG_FORM_RES *r, Pool *p) {
         // The form part stays filled in from FormRes. The case still passes, so the alternative
         // not chosen is ignored and need not be cleared.
         r->formOrReferral.formChosen = 0;
         r->formOrReferral.referral.reason = p->Visible("Call us");
       },
       0},
      {"template of 51 fields",
       [](REG_FORM_RES *r, Pool *p) {
         REG_FIELD *fields = Array<REG_FIELD>(p, 51);
         // Gives each field a short name, so that the count of 51 is what the template is refused
         // for.
         for (int i = 0; i < 51; i++) fields[i] = REG_FIELD{ITEM{}, p->Visible("f"), {}, 1, 0, 0};
         r->formOrReferral.regForm.regTemplate.fields = REG_FIELDS{fields, 51};
       },
       370},
  };
  ExpectEncodeRules(SET_CODEC(RegFormRes, FreeRegFormResFields), FormRes, kRules);
  std::string config = thkq::test::ReadFile(THKQ_GENCONF_DIR "/set-reg-form-res.cnf");
  config.replace(config.find("regFormData=IMP:0,SEQUENCE:formData\n"), 36, "");
  // With its line removed the choice has neither alternative, which decoding reports as an error
  // of form.
  EXPECT_EQ(DecodeStatus(SET_CODEC(RegFormRes, FreeRegFormResFields), GenconfText(config)), 266);
}

// ---- PAN and account data ------------------------------------------------------------------------

TEST(PanData, GenconfValues) {
  Pool pool;
  // The record keeps expiry, secret and nonce as bare pointers with no length, because their sizes
  // are fixed at 6, 20 and 20 octets. The PAN varies and keeps its length. That is why data alone
  // is passed below, and why the checks spell out the sizes.
  const ITEM secret = pool.Hex(kChallCA), nonce = pool.Hex(kChallEE), expiry = pool.Text("202612");
  const ITEM pan = pool.Text("4111111111111111");
  ExpectGenconf("set-pan-data.cnf", SET_CODEC(PanData, FreePanDataFields),
                PAN_DATA{pan, expiry.data, secret.data, nonce.data}, [](const PAN_DATA &d) {
                  EXPECT_EQ(Str(d.pan), "4111111111111111");
                  EXPECT_EQ(std::string(reinterpret_cast<char *>(d.expiry), 6), "202612");
                  EXPECT_EQ(ToHex(d.secret, 20), kChallCA);
                  EXPECT_EQ(ToHex(d.nonce, 20), kChallEE);
                });
  // The token has the same parts as the PAN data except the secret. The last form, below, also
  // drops the expiry and keeps just PAN and nonce.
  ExpectGenconf("set-pan-token.cnf", SET_CODEC(PanToken, FreePanTokenFields),
                PAN_TOKEN{pan, expiry.data, nonce.data},
                [](const PAN_TOKEN &t) { EXPECT_EQ(ToHex(t.nonce, 20), kChallEE); });
  ExpectGenconf("set-pan-only.cnf", SET_CODEC(PanOnly, FreePanOnlyFields),
                PAN_ONLY{pan, nonce.data}, [](const PAN_ONLY &o) { EXPECT_EQ(o.pan.len, 16u); });
}

TEST(PanData, Sizes) {
  Pool pool;
  const ITEM secret = pool.Hex(kChallCA), nonce = pool.Hex(kChallEE), expiry = pool.Text("202612");
  const auto codec = SET_CODEC(PanData, FreePanDataFields);
  const struct {
    const char *pan;
    // 19 digits are the most a PAN may have: 19 pass and 20 fail. An empty number and one with a
    // letter in it give the same 286.
    int code;
  } kPans[] = {{"4111111111111111111", 0}, {"41111111111111111111", 286}, {"", 286}, {"4111x", 286}};
  for (const auto &c : kPans) {
    SCOPED_TRACE(c.pan);
    EXPECT_EQ(EncodeStatus(codec, PAN_DATA{pool.Text(c.pan), expiry.data, secret.data, nonce.data}),
              c.code);
  }
  // With no length in the record, a null pointer is how a missing expiry shows itself when
  // encoding.
  EXPECT_EQ(EncodeStatus(codec, PAN_DATA{pool.Text("4111"), nullptr, secret.data, nonce.data}), 286);
  // Writes a whole PAN data value with the given digits, so that sizes the encoder refuses can
  // still be put before the decoder.
  auto pan = [](const std::string &number, const std::string &expiryDigits) {
    return GenconfText("asn1=SEQUENCE:p\n[p]\np=NUMERIC:" + number + "\ne=NUMERIC:" +
                       expiryDigits + "\ns=FORMAT:HEX,OCT:" + kChallCA + "\nn=FORMAT:HEX,OCT:" +
                       kChallEE + "\n");
  };
  EXPECT_EQ(DecodeStatus(codec, pan(std::string(20, '4'), "202612")), 286);
  EXPECT_EQ(DecodeStatus(codec, pan(std::string(19, '4'), "202612")), 0);
  // Five digits for the expiry. Decoding sees the real length and can refuse it, while the record
  // has no place for one.
  EXPECT_EQ(DecodeStatus(codec, pan("4111", "20261")), 286);
  // Cutting two hex digits leaves a nonce of 19 octets. The value has just a PAN and a nonce, so
  // it goes to the codec for that shape.
  const Bytes shortNonce = GenconfText("asn1=SEQUENCE:p\n[p]\np=NUMERIC:4111\nn=FORMAT:HEX,OCT:" +
                                       std::string(kChallEE).substr(2) + "\n");
  EXPECT_EQ(DecodeStatus(SET_CODEC(PanOnly, FreePanOnlyFields), shortNonce), 286);
}

TEST(AccountData, GenconfValueAndLength) {
  Pool pool;
  const ITEM nonce = pool.Hex(kChallEE);
  const auto codec = SET_CODEC(AccountData, FreeAccountDataFields);
  ExpectGenconf("set-account-data.cnf", codec, ACCOUNT_DATA{pool.Text("ACCT-0042-7781"), nonce.data},
                [](const ACCOUNT_DATA &a) { EXPECT_EQ(Str(a.account), "ACCT-0042-7781"); });
  EXPECT_EQ(EncodeStatus(codec, ACCOUNT_DATA{pool.Repeat('a', 75), nonce.data}), 382);
  // 74 is the longest account accepted and 75 fails with 382. The decoder is held to the same pair
  // of lengths below.
  EXPECT_EQ(EncodeStatus(codec, ACCOUNT_DATA{pool.Repeat('a', 74), nonce.data}), 0);
  auto account = [](unsigned int n) {
    return GenconfText("asn1=SEQUENCE:a\n[a]\na=VISIBLESTRING:" + std::string(n, 'a') +
                       "\nn=FORMAT:HEX,OCT:" + kChallEE + "\n");
  };
  EXPECT_EQ(DecodeStatus(codec, account(75)), 382);
  const Bytes der = account(74);
  ACCOUNT_DATA *a = nullptr;
  const ITEM in = Item(der);
  ASSERT_EQ(DecodeAccountDataAlloc(&a, &in), 0);
  EXPECT_EQ(a->account.len, 74u);
  FreeAccountDataFields(&a);
}

// ---- Merchant initialisation request --------------------------------------------------------------

MERCHANT_INIT_REQ MerchantReq(Pool *pool) {
  MERCHANT_INIT_REQ r{};
  FillIds(&r, pool);
  r.requestType = 5;
  // merchantAcquirer stays 0 from the initialiser, which makes this the acquirer form: a BIN and
  // an optional business ID.
  r.idData.acquirerBIN = pool->Text("400000");
  r.idData.acquirerBusinessID = pool->Text("77001");
  r.brandID = pool->Bmp("Fixture Brand");
  r.language = pool->Text("en");
  return r;
}

TEST(MerchantInitReq, GenconfValue) {
  Pool pool;
  ExpectGenconf("set-merchant-init-req.cnf", SET_CODEC(MerchantInitReq, FreeMerchantInitReqFields),
                MerchantReq(&pool), [](const MERCHANT_INIT_REQ &r) {
                  EXPECT_EQ(r.idData.merchantAcquirer, 0u);
                  EXPECT_EQ(Str(r.idData.acquirerBIN), "400000");
                  EXPECT_EQ(Str(r.idData.acquirerBusinessID), "77001");
                  EXPECT_EQ(Str(r.brandID), "Fixture Brand");
                  EXPECT_EQ(Str(r.language), "en");
                });
}

TEST(MerchantInitReq, IDDataRules) {
  // The business ID may be absent, but 33 octets are too many. A BIN must have six digits, and
  // both forms of idData report a bad one as 360.
  const Rule<MERCHANT_INIT_REQ> kRules[] = {
      {"acquirer without business ID",
       [](MERCHANT_INIT_REQ *r, Pool *) { r->idData.acquirerBusinessID = ITEM{}; }, 0},
      {"business ID of 33 octets",
       [](MERCHANT_INIT_REQ *r, Pool *p) { r->idData.acquirerBusinessID = p->Repeat('7', 33); },
       361},
      {"acquirer BIN of 7 digits",
       [](MERCHANT_INIT_REQ *r, Pool *p) { r->idData.acquirerBIN = p->Text("4000000"); }, 360},
      {"merchant BIN 12345A",
       [](MERCHANT_INIT_REQ *r, Pool *p) {
         r->idData.merchantAcquirer = 1;
         r->idData.merchantBIN = p->Text("12345A");
         r->idData.merchantID = p->Visible("M");
       },
       360},
      {"merchant ID of 30 characters",
       [](MERCHANT_INIT_REQ *r, Pool *p) {
         // Switches to the merchant form while the acquirer fields stay filled in from
         // MerchantReq. The case passes, so the unused pair is not held against the record. 30
         // characters is also the longest merchant ID accepted, as 31 fails in the certificate
         // request.
         r->idData.merchantAcquirer = 1;
         r->idData.merchantBIN = p->Text("123456");
         r->idData.merchantID = p->Visible(std::string(30, 'm'));
       },
       0},
      {"no language", [](MERCHANT_INIT_REQ *r, Pool *) { r->language = ITEM{}; }, 363},
      {"no brand ID", [](MERCHANT_INIT_REQ *r, Pool *) { r->brandID = SET_STRING{}; }, 358},
  };
  ExpectEncodeRules(SET_CODEC(MerchantInitReq, FreeMerchantInitReqFields), MerchantReq, kRules);
  Pool pool;
  MERCHANT_INIT_REQ r = MerchantReq(&pool);
  // Positional order: merchant BIN, merchant ID, the two acquirer fields left empty, and the flag
  // that selects the merchant pair.
  r.idData = ID_DATA{pool.Text("411111"), pool.Visible("MER-0001"), ITEM{}, ITEM{}, 1};
  ITEM merchantID{};
  // Takes the whole idData but writes just the merchant pair, as a SEQUENCE of BIN and ID with no
  // tag for the choice.
  ASSERT_EQ(EncodeMerchantIDAlloc(&merchantID, &r.idData), 0);
  EXPECT_EQ(ToHex(Take(&merchantID)),
            ToHex(GenconfText("asn1=SEQUENCE:m\n[m]\nb=NUMERIC:411111\ni=VISIBLESTRING:MER-0001\n")));
}

// ---- Message wrapper, BrandCRLIdentifier, error message --------------------------------------------

// One extension {1.2.3.4.5, "extension value"} in a new list.
ExtensionsListObject OneExtension(Pool *pool) {
  ExtensionsListObject list = nullptr;
  ExtensionObject ext = nullptr;
  EXPECT_EQ(CreateExtensionsListObject(&list), 0);
  EXPECT_EQ(CreateExtensionObject(&ext), 0);
  // 2A is 42, which is 1 * 40 + 2, so the octets read 1.2.3.4.5.
  const ITEM value = pool->Text("extension value"), oid = pool->Hex("2A030405");
  EXPECT_EQ(SetExtensionParts(ext, &value, &oid, 0), 0);
  EXPECT_EQ(AddExtensionObject(list, nullptr, ext), 0);
  // The list is used after this point and ext is not. The caller has just the list to destroy.
  DestroyExtensionObject(&ext);
  return list;
}

TEST(MessageWrapper, GenconfValue) {
  Pool pool;
  MESSAGE_WRAPPER built{};
  built.header.version = 1;
  built.header.revision = 2;
  built.header.date = GTIME{2024, 3, 1, 12, 0, 0, 0, 0};
  built.header.lidC = pool.Text("lid-c-0001");
  built.header.rrpid = pool.Hex(kRrpid);
  built.header.swIdent = pool.Text("Fixture SET 1.0");
  // Kept in the pool because the message choice below stores a bare pointer and a length, not an
  // owner.
  const ITEM body = pool.Keep(GenconfText("asn1=SEQUENCE:b\n[b]\nf=OCT:message body\n"));
  // The type number says which message this is, and the contents are its finished DER. The codec
  // wraps them without looking for a particular message inside, so a simple SEQUENCE will do as
  // the body.
  built.message = MESSAGE_CHOICE{27, body.data, body.len};
  built.extensions = OneExtension(&pool);
  ExpectGenconf("set-message-wrapper.cnf", SET_CODEC(MessageWrapper, FreeMessageWrapperFields),
                built, [&](const MESSAGE_WRAPPER &w) {
                  EXPECT_EQ(w.header.revision, 2u);
                  EXPECT_EQ(Str(w.header.lidC), "lid-c-0001");
                  EXPECT_EQ(Str(w.header.swIdent), "Fixture SET 1.0");
                  EXPECT_EQ(w.message.type, 27u);
                  EXPECT_EQ(ToHex(w.message.contents, w.message.len), Hex(body));
                  unsigned int count = 0;
                  ASSERT_EQ(GetExtensionsListCount(&count, w.extensions), 0);
                  EXPECT_EQ(count, 1u);
                });
  // The record is encoded again below, so its handle must no longer refer to the destroyed list.
  // Passing the address lets the call clear it.
  DestroyExtensionsListObject(&built.extensions);
  // A header that breaks its rules fails the wrapper both ways.
  built.header.version = 2;
  EXPECT_EQ(EncodeStatus(SET_CODEC(MessageWrapper, FreeMessageWrapperFields), built), 350);
}

TEST(BrandCRLID, GenconfValue) {
  Pool pool;
  BRAND_CRL_ID built{};
  built.sequenceNumber = 5;
  built.brandID = pool.Visible("Fixture Brand");
  built.notBefore = GTIME{2024, 1, 1, 0, 0, 0, 0, 0};
  built.notAfter = GTIME{2025, 1, 1, 0, 0, 0, 0, 0};
  CRL_ID *id = Array<CRL_ID>(&pool, 1);
  const Bytes name = FixtureCAName();
  const ITEM nameItem = Item(name);
  // The issuer is an object of its own and not pool memory, so it is destroyed by hand at the end
  // although the array holding it belongs to the pool.
  ASSERT_EQ(CreateNameFromDER(&id->issuer, &nameItem, nullptr), 0);
  id->number = 16;
  built.crlIds = CRL_IDS{id, 1};
  built.extensions = OneExtension(&pool);
  ExpectGenconf("set-brand-crl-id.cnf", SET_CODEC(BrandCRLID, FreeBrandCRLIDFields), built,
                [&](const BRAND_CRL_ID &b) {
                  EXPECT_EQ(b.sequenceNumber, 5u);
                  EXPECT_EQ(b.notAfter.year, 2025u);
                  ASSERT_EQ(b.crlIds.count, 1u);
                  EXPECT_EQ(b.crlIds.ids[0].number, 16u);
                  unsigned char *der = nullptr;
                  unsigned int len = 0;
                  ASSERT_EQ(GetNameDER(&der, &len, b.crlIds.ids[0].issuer, nullptr), 0);
                  // Names are compared through their DER, since the decoded issuer is a different
                  // object from the one built above.
                  EXPECT_EQ(ToHex(der, len), ToHex(name));
                  EXPECT_NE(b.extensions, nullptr);
                });
  // The identifier list on its own, both ways.
  ITEM ids{};
  // Takes the whole record but writes just its list of CRL identifiers. The decoder below fills
  // that same part of an otherwise empty record.
  ASSERT_EQ(EncodeCRLIDsAlloc(&ids, &built), 0);
  const Bytes idsDer = Take(&ids);
  BRAND_CRL_ID other{};
  const ITEM in = Item(idsDer);
  ASSERT_EQ(DecodeCRLIdsAlloc(&other, &in), 0);
  EXPECT_EQ(other.crlIds.count, 1u);
  // The record lies on the stack, so its contents are released and the record itself is left
  // alone. The null pointer checked next shows that it was also reset.
  DERReleaseInPlace(&BRAND_CRL_ID_CODEC, &other);
  EXPECT_EQ(other.crlIds.ids, nullptr);

  built.version = 1;
  EXPECT_EQ(EncodeStatus(SET_CODEC(BrandCRLID, FreeBrandCRLIDFields), built), 321);
  // Put back to 0, the version the codec accepts, so that the brand ID is what the next two calls
  // fail on.
  built.version = 0;
  built.brandID = pool.Visible(std::string(41, 'b'));
  // A brand ID that is too long or missing is 286 in this structure, where the card and merchant
  // requests answer 358.
  EXPECT_EQ(EncodeStatus(SET_CODEC(BrandCRLID, FreeBrandCRLIDFields), built), 286);
  built.brandID = SET_STRING{};
  EXPECT_EQ(EncodeStatus(SET_CODEC(BrandCRLID, FreeBrandCRLIDFields), built), 286);
  DestroyNameObject(&id->issuer);
  DestroyExtensionsListObject(&built.extensions);
  std::string config = thkq::test::ReadFile(THKQ_GENCONF_DIR "/set-brand-crl-id.cnf");
  config.replace(config.find("version=INT:0"), 13, "version=INT:1");
  EXPECT_EQ(DecodeStatus(SET_CODEC(BrandCRLID, FreeBrandCRLIDFields), GenconfText(config)), 321);
}

ERROR_TBS ErrorMessage(Pool *pool) {
  ERROR_TBS e{};
  e.errorCode = 3;
  e.errorNonce = pool->Hex(kChallEE);
  // The OID 2.23.42.0.5, with the zero arc as an octet of its own.
  e.errorOID = pool->Hex("672A0005");
  e.certThumb = CERT_THUMB{Sha1Algorithm(pool), pool->Hex(kThumb)};
  e.certThumbPresent = 1;
  // A small element kept as raw octets: a SEQUENCE of 3 octets holding tag 0 with the single octet
  // 0A. headerChosen stays 0, which selects this alternative over the header.
  e.badWrapper = pool->Hex("300380010A");
  return e;
}

TEST(ErrorTBS, GenconfValueAndRules) {
  Pool pool;
  const auto codec = SET_CODEC(ErrorTBS, FreeErrorTBSFields);
  ExpectGenconf("set-error-tbs.cnf", codec, ErrorMessage(&pool), [](const ERROR_TBS &e) {
    EXPECT_EQ(e.errorCode, 3u);
    EXPECT_EQ(Hex(e.errorOID), "672A0005");
    EXPECT_EQ(e.certThumbPresent, 1u);
    EXPECT_EQ(e.headerChosen, 0u);
    EXPECT_EQ(Hex(e.badWrapper), "300380010A");
  });
  // Error codes run from 1 to 22. A bad wrapper is limited in size too: 20001 octets are refused
  // with 354.
  const Rule<ERROR_TBS> kRules[] = {
      {"error code 22", [](ERROR_TBS *e, Pool *) { e->errorCode = 22; }, 0},
      {"error code 23", [](ERROR_TBS *e, Pool *) { e->errorCode = 23; }, 353},
      {"error code 0", [](ERROR_TBS *e, Pool *) { e->errorCode = 0; }, 353},
      {"nonce of 19 octets", [](ERROR_TBS *e, Pool *p) { e->errorNonce = p->Repeat('n', 19); }, 352},
      {"bad wrapper of 20001 octets",
       [](ERROR_TBS *e, Pool *p) { e->badWrapper = p->Repeat('w', 20001); }, 354},
  };
  ExpectEncodeRules(codec, ErrorMessage, kRules);

  // The header alternative, written by another encoder and by us.
  ERROR_TBS withHeader = ErrorMessage(&pool);
  withHeader.certThumbPresent = 0;
  withHeader.errorOID = ITEM{};
  withHeader.headerChosen = 1;
  withHeader.header.version = 1;
  withHeader.header.date = GTIME{2024, 3, 1, 12, 0, 0, 0, 0};
  withHeader.header.swIdent = pool.Text("SW");
  // Ends inside the open [m] section, so whatever is appended becomes the content of the choice.
  // That lets the same text serve for the header, for both alternatives and for neither.
  const std::string head = "asn1=SEQUENCE:e\n[e]\nc=ENUM:3\nn=FORMAT:HEX,OCT:" +
                           std::string(kChallEE) + "\nm=IMP:2,SEQUENCE:m\n[m]\n";
  const std::string header =
      "h=EXP:0,SEQUENCE:h\n[h]\nv=INT:1\nd=GENTIME:20240301120000Z\ns=VISIBLESTRING:SW\n";
  ITEM out{};
  ASSERT_EQ(EncodeErrorTBSAlloc(&out, &withHeader), 0);
  // The expected header has just version, date and software name. The revision is 0 in the record
  // and does not appear, and neither do the identifiers left empty.
  EXPECT_EQ(ToHex(Take(&out)), ToHex(GenconfText(head + header)));
  EXPECT_EQ(DecodeStatus(codec, GenconfText(head + "b=IMP:1,OCT:x\n" + header)), 266)
      << "both alternatives";
  EXPECT_EQ(DecodeStatus(codec, GenconfText(head)), 266) << "neither alternative";
}

// ---- Signed data, issuer pairs, certificate inquiry, secret share -----------------------------------

TEST(SignedData, ContentAndSignerIssuer) {
  const Bytes der = Genconf("set-signed-data.cnf");
  SET_SIGNED_DATA *s = nullptr;
  const ITEM in = Item(der);
  ASSERT_EQ(DecodeSignedDataAlloc(&s, &in), 0);
  // An OCTET STRING of 17 octets around a SEQUENCE with the 13-character VisibleString "inner
  // content". The record keeps the outer header as part of the content.
  EXPECT_EQ(Hex(s->content), "0411300F1A0D696E6E657220636F6E74656E74");
  unsigned char *name = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(GetNameDER(&name, &len, s->signerIssuer, nullptr), 0);
  EXPECT_EQ(ToHex(name, len), ToHex(FixtureCAName()));
  // The record holds too little to write a SignedData.
  ITEM out{};
  EXPECT_EQ(EncodeSignedDataAlloc(&out, s), 274);
  // A failed encode must leave the output empty, so the caller has nothing to free.
  EXPECT_EQ(out.data, nullptr);
  FreeSignedDataFields(&s);
  ITEM recoded{};
  // Recoding starts from the DER and not from the record, so it can give back the whole value even
  // though the record is already freed and could not be encoded.
  ASSERT_EQ(DERRecodeSignedDataAlloc(&recoded, &in), 0);
  EXPECT_EQ(Take(&recoded), der);
}

TEST(IssuerPairs, GenconfValues) {
  Pool pool;
  const Bytes issuer = FixtureCAName();
  const Bytes subject = GenconfText(
      "asn1=SEQUENCE:n\n[n]\ncn=SET:cn\n[cn]\na=SEQUENCE:a\n[a]\nt=OID:commonName\n"
      "v=UTF8:Fixture Merchant\n");
  ExpectGenconf("set-issuer-and-subject.cnf", SET_CODEC(IssuerAndSubject, FreeIssuerAndSubjectFields),
                ISSUER_AND_SUBJECT{pool.Keep(issuer), pool.Keep(subject)},
                [&](const ISSUER_AND_SUBJECT &p) {
                  EXPECT_EQ(Hex(p.issuer), ToHex(issuer));
                  EXPECT_EQ(Hex(p.subject), ToHex(subject));
                });
  ExpectGenconf("set-issuer-and-serial.cnf", SET_CODEC(IssuerAndSerial, FreeIssuerAndSerialFields),
                ISSUER_AND_SERIAL{pool.Keep(issuer), pool.Hex("80F1")},
                [](const ISSUER_AND_SERIAL &p) { EXPECT_EQ(Hex(p.serial), "80F1"); });
}

TEST(CertInqReq, GenconfValueAndRules) {
  Pool pool;
  const auto codec = SET_CODEC(CertInqReq, FreeCertInqReqFields);
  CERT_INQ_REQ r{pool.Hex(kRrpid), pool.Text("lid-ee-0001"), pool.Hex(kChallEE),
                 pool.Text("lid-ca-0001")};
  ExpectGenconf("set-cert-inq-req.cnf", codec, r,
                [](const CERT_INQ_REQ &q) { EXPECT_EQ(Str(q.lidCA), "lid-ca-0001"); });
  r.lidCA = pool.Repeat('l', 21);
  EXPECT_EQ(EncodeStatus(codec, r), 356);
  // lid-CA is mandatory in this message: a missing one fails just like one of 21 octets, and
  // decoding a value without it gives the same 356.
  r.lidCA = ITEM{};
  EXPECT_EQ(EncodeStatus(codec, r), 356);
  std::string config = thkq::test::ReadFile(THKQ_GENCONF_DIR "/set-cert-inq-req.cnf");
  config.replace(config.find("lidCA=OCT:lid-ca-0001\n"), 22, "");
  EXPECT_EQ(DecodeStatus(codec, GenconfText(config)), 356);
}

TEST(SecretShare, GenconfValue) {
  Pool pool;
  // The three numbers differ from one another, so a swapped order shows up. Of the two optional
  // parts just the second is present, which makes the decoder tell them apart by tag and not by
  // position.
  const SECRET_SHARE built{pool.Hex(kChallCA), 2, 3, 1, ITEM{}, pool.Text("tail")};
  ExpectGenconf("set-secret-share.cnf", SET_CODEC(SecretShare, FreeSecretShareFields), built,
                [](const SECRET_SHARE &s) {
                  // Checks the three numbers in one go: 2 * 100 + 3 * 10 + 1 is 231, and another
                  // order would give a different sum.
                  EXPECT_EQ(s.number1 * 100 + s.number2 * 10 + s.number3, 231u);
                  EXPECT_EQ(s.optional0.data, nullptr);
                  EXPECT_EQ(Str(s.optional1), "tail");
                });
}

}  // namespace
