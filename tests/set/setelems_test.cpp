// Shared SET elements against `openssl asn1parse -genconf`: SET strings,
// registration fields, the Kerberos principal name, the message header and
// the message choice, certificate thumbs; their rules as tables of cases.
#include <gtest/gtest.h>

#include "tests/set/settest.h"

namespace {

using namespace settest;

// ---- SET strings --------------------------------------------------------------------

TEST(SETString, BMPStringFromGenconf) {
  Pool pool;
  const SET_STRING built = pool.Bmp("Acme Brand");
  ExpectGenconf("set-string.cnf", SET_CODEC(SETString, FreeSETString), built,
                [](const SET_STRING &s) {
                  // Tag 30 is BMPString, with two octets per character. len counts octets, so the
                  // ten characters give 20, and SETStringChars does the division.
                  EXPECT_EQ(s.tag, 30u);
                  EXPECT_EQ(s.len, 20u);
                  EXPECT_EQ(SETStringChars(&s), 10u);
                  EXPECT_EQ(Str(s), "Acme Brand");
                });
}

TEST(SETString, OnlyVisibleOrBMPStringsOfValidCharacters) {
  // Every refusal gives 266, whether the type, the length or a character is wrong. 3A is tag 1A
  // with the constructed bit set. An empty VisibleString passes at this level; a rule such as the
  // one for field names has to refuse it separately.
  const struct {
    const char *what;
    const char *der;
    int code;
  } kCases[] = {
      {"VisibleString", "1A03414243", 0},
      {"empty VisibleString", "1A00", 0},
      {"BMPString", "1E0400410042", 0},
      {"BMPString of odd length", "1E03004100", 266},
      {"PrintableString", "1301 41", 266},
      {"UTF8String", "0C0141", 266},
      {"control character in a VisibleString", "1A0107", 266},
      {"constructed VisibleString", "3A031A0141", 266},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeStatus(SET_CODEC(SETString, FreeSETString), FromHex(c.der)), c.code);
  }
}

TEST(SETString, OneOfTheTwoAlternatives) {
  // A referral reason given twice, as VisibleString and as BMPString.
  const Bytes twice = FromHex("3007" "1A0141" "1E020041");
  REFERRAL_DATA referral{};
  const ITEM in = Item(twice);
  // Each of the two strings would be valid alone, and the outer length 7 is their 3 + 4 octets.
  // The error therefore comes from filling the same member twice.
  EXPECT_EQ(DERDecodeInPlace(&REFERRAL_DATA_CODEC, &referral, &in, 0), 266);
  // Called although decoding failed: the first string may already have been stored in the record
  // when the second was refused.
  DERReleaseInPlace(&REFERRAL_DATA_CODEC, &referral);
}

TEST(SETString, EncodingRefusesOtherTagsAndBadCharacters) {
  Pool pool;
  // The character is valid and only the tag is wrong, which gives 274. The two cases after it have
  // an allowed tag with unusable contents and give 266.
  SET_STRING printable = pool.Visible("A");
  printable.tag = 19;
  EXPECT_EQ(EncodeStatus(SET_CODEC(SETString, FreeSETString), printable), 274);
  // Three octets relabelled as a BMPString leave half a character at the end.
  SET_STRING odd = pool.Visible("ABC");
  odd.tag = SET_BMP_STRING;
  EXPECT_EQ(EncodeStatus(SET_CODEC(SETString, FreeSETString), odd), 266);
  EXPECT_EQ(EncodeStatus(SET_CODEC(SETString, FreeSETString), pool.Visible("tab\t")), 266);
}

TEST(SETString, CopyIsAFreshBlockWithTheTag) {
  Pool pool;
  const SET_STRING in = pool.Bmp("Hi");
  SET_STRING out{};
  ASSERT_EQ(CopySETString(&out, &in), 0);
  EXPECT_NE(out.data, in.data);
  EXPECT_EQ(out.tag, 30u);
  EXPECT_EQ(Str(out), "Hi");
  // The copy is a separate block that belongs to the caller, who releases it with T_free.
  T_free(out.data);
  const SET_STRING absent{};
  // out.data still holds the address freed above, so the null seen afterwards must have been
  // written by the copy function. An absent string is copied as absent and counts as success.
  ASSERT_EQ(CopySETString(&out, &absent), 0);
  EXPECT_EQ(out.data, nullptr);
}

// ---- Kerberos principal name ------------------------------------------------------------

TEST(KerberosName, GenconfValue) {
  Pool pool;
  // The record's list only points to this array, so the array must stay in scope until the value
  // has been encoded.
  ITEM names[2] = {pool.Text("ra"), pool.Text("enroll")};
  const KERBEROS_NAME built{pool.Text("FIXTURE.TEST"), 1, ITEM_LIST{names, 2}};
  ExpectGenconf("set-kerberos-name.cnf", SET_CODEC(KerberosName, FreeKerberosName), built,
                [](const KERBEROS_NAME &k) {
                  EXPECT_EQ(Str(k.realm), "FIXTURE.TEST");
                  EXPECT_EQ(k.nameType, 1u);
                  ASSERT_EQ(k.nameStrings.count, 2u);
                  EXPECT_EQ(Str(k.nameStrings.items[0]), "ra");
                  EXPECT_EQ(Str(k.nameStrings.items[1]), "enroll");
                });
}

TEST(KerberosName, NeedsARealmAndANameString) {
  Pool pool;
  ITEM name = pool.Text("ra");
  const auto codec = SET_CODEC(KerberosName, FreeKerberosName);
  // The realm and the list of name strings are left empty one at a time, so each of the two checks
  // is reached by itself.
  EXPECT_EQ(EncodeStatus(codec, KERBEROS_NAME{ITEM{}, 1, ITEM_LIST{&name, 1}}), 274);
  EXPECT_EQ(EncodeStatus(codec, KERBEROS_NAME{pool.Text("R"), 1, ITEM_LIST{}}), 274);
  EXPECT_EQ(ValidateKerberosname(nullptr), 274);
  // The name list is there but has no entries. It parses as an empty SEQUENCE, so only the rule on
  // the decoded value can object.
  const Bytes noNames = GenconfText(
      "asn1=SEQUENCE:k\n[k]\nrealm=EXP:0,GENSTR:R\np=EXP:1,SEQUENCE:p\n"
      "[p]\nt=EXP:0,INT:1\nn=EXP:1,SEQUENCE:n\n[n]\n");
  // The code is 274, the one used for encoding, not the 266 of malformed input: the bytes are well
  // formed and the name breaks a rule.
  EXPECT_EQ(DecodeStatus(codec, noNames), 274);
  const Bytes der = Genconf("set-kerberos-name.cnf");
  const ITEM in = Item(der);
  // The input is valid here, so 274 can only stand for the missing place to store the result.
  EXPECT_EQ(DecodeKerberosNameAlloc(nullptr, &in), 274);
}

// ---- Registration fields ----------------------------------------------------------------

REG_FIELD Field(Pool *pool, const std::string &name) {
  REG_FIELD f{};
  f.name = pool->Visible(name);
  // A length has to be set because zero is outside the permitted range and would fail with 367.
  // 128 is the value that the encoder leaves out.
  f.length = 128;
  return f;
}

TEST(RegFields, GenconfValue) {
  Pool pool;
  REG_FIELD fields[2] = {Field(&pool, "Card holder name"), Field(&pool, "Comment")};
  fields[0].fieldId = pool.Hex("2A030401");
  fields[0].description = pool.Bmp("As printed on the card");
  // Replaces the default of 128 set by Field, so this entry writes its length and the second one
  // does not.
  fields[0].length = 26;
  fields[0].required = 1;
  fields[0].invisible = 1;
  const REG_FIELDS built{fields, 2};
  ExpectGenconf("set-reg-fields.cnf", SET_CODEC(RegFields, FreeRegFields), built,
                [](const REG_FIELDS &r) {
                  ASSERT_EQ(r.count, 2u);
                  const REG_FIELD &f = r.fields[0];
                  EXPECT_EQ(Hex(f.fieldId), "2A030401");
                  EXPECT_EQ(Str(f.name), "Card holder name");
                  EXPECT_EQ(f.description.tag, 30u);
                  EXPECT_EQ(Str(f.description), "As printed on the card");
                  EXPECT_EQ(f.length, 26u);
                  EXPECT_TRUE(f.required && f.invisible);
                  EXPECT_EQ(Str(r.fields[1].name), "Comment");
                  EXPECT_EQ(r.fields[1].length, 128u);
                  // The second entry carries nothing but a name, so these values are what the
                  // decoder fills in for absent members: a length of 128, both flags off and no
                  // description.
                  EXPECT_FALSE(r.fields[1].required || r.fields[1].invisible);
                  EXPECT_EQ(r.fields[1].description.data, nullptr);
                });
}

TEST(RegFields, EmptyListBothWays) {
  ITEM out{};
  const REG_FIELDS none{};
  ASSERT_EQ(EncodeRegFieldsAlloc(&out, &none), 0);
  EXPECT_EQ(ToHex(Take(&out)), "3000");
  REG_FIELDS *decoded = nullptr;
  // An item without any octets, not even a SEQUENCE header, is read as a list of zero entries.
  const ITEM empty{};
  ASSERT_EQ(DecodeRegFieldsAlloc(&decoded, &empty), 0);
  EXPECT_EQ(decoded->count, 0u);
  FreeRegFields(&decoded);
}

TEST(RegFields, LengthOf128IsTheDefault) {
  Pool pool;
  REG_FIELD field = Field(&pool, "Name");
  const REG_FIELDS list{&field, 1};
  ITEM out{};
  ASSERT_EQ(EncodeRegFieldsAlloc(&out, &list), 0);
  const Bytes der = Take(&out);
  // The expected entry consists of the name alone, as DER requires a member equal to its default
  // to be left out.
  EXPECT_EQ(ToHex(der), ToHex(GenconfText(
                            "asn1=SEQUENCE:l\n[l]\nf=SEQUENCE:f\n[f]\nn=VISIBLESTRING:Name\n")));
  // Written out by another encoder, it still reads as 128.
  const Bytes written = GenconfText(
      "asn1=SEQUENCE:l\n[l]\nf=SEQUENCE:f\n[f]\nn=VISIBLESTRING:Name\nlen=INT:128\n");
  REG_FIELDS *decoded = nullptr;
  const ITEM in = Item(written);
  ASSERT_EQ(DecodeRegFieldsAlloc(&decoded, &in), 0);
  EXPECT_EQ(decoded->fields[0].length, 128u);
  FreeRegFields(&decoded);
  ITEM recoded{};
  // Decoding to a record and encoding again would drop the written 128, as the first half of this
  // test shows. Recoding does not go through that rule, so the explicit value survives.
  ASSERT_EQ(DERRecodeRegFieldsAlloc(&recoded, &in), 0);
  EXPECT_EQ(Take(&recoded), written) << "recoding keeps members as they are";
}

REG_FIELDS OneField(Pool *pool) {
  // The single entry is placed in memory kept by the pool because the returned list only points to
  // it. A local variable would be gone by the time a rule changes the entry through that pointer.
  auto *f = reinterpret_cast<REG_FIELD *>(pool->Keep(Bytes(sizeof(REG_FIELD))).data);
  *f = Field(pool, "Name");
  return REG_FIELDS{f, 1};
}

TEST(RegFields, FieldRules) {
  // Each rule changes one thing in a valid list, and the code tells which member is at fault: 365
  // for the name, 366 for the description, 367 for the length. Limits count characters, so 128
  // BMPString characters pass although they take 256 octets. The boundaries are tried from both
  // sides: 128 and 129 for the name, 200 and 201 for the description.
  const Rule<REG_FIELDS> kRules[] = {
      {"valid", [](REG_FIELDS *, Pool *) {}, 0},
      {"name of 129 VisibleString characters",
       [](REG_FIELDS *r, Pool *p) { r->fields->name = p->Visible(std::string(129, 'n')); }, 365},
      {"name of 128 BMPString characters (256 octets)",
       [](REG_FIELDS *r, Pool *p) { r->fields->name = p->Bmp(std::string(128, 'n')); }, 0},
      {"empty name", [](REG_FIELDS *r, Pool *p) { r->fields->name = p->Visible(""); }, 365},
      {"no name", [](REG_FIELDS *r, Pool *) { r->fields->name = SET_STRING{}; }, 365},
      {"description of 200 characters",
       [](REG_FIELDS *r, Pool *p) { r->fields->description = p->Bmp(std::string(200, 'd')); }, 0},
      {"description of 201 characters",
       [](REG_FIELDS *r, Pool *p) { r->fields->description = p->Visible(std::string(201, 'd')); },
       366},
      {"description BMPString of odd length",
       [](REG_FIELDS *r, Pool *p) {
         // Three octets cannot be split into two-octet characters. The text is far below the 200
         // limit, so the answer is 274 and not 366.
         r->fields->description = p->Visible("abc");
         r->fields->description.tag = SET_BMP_STRING;
       },
       274},
      {"length 1", [](REG_FIELDS *r, Pool *) { r->fields->length = 1; }, 0},
      {"length 0", [](REG_FIELDS *r, Pool *) { r->fields->length = 0; }, 367},
      {"length 129", [](REG_FIELDS *r, Pool *) { r->fields->length = 129; }, 367},
  };
  ExpectEncodeRules(SET_CODEC(RegFields, FreeRegFields), OneField, kRules);
}

TEST(RegFields, NameRulesWhenDecoding) {
  const auto codec = SET_CODEC(RegFields, FreeRegFields);
  // The argument is the complete string specification, so the same list can be built around either
  // string type.
  auto list = [](const std::string &name) {
    return GenconfText("asn1=SEQUENCE:l\n[l]\nf=SEQUENCE:f\n[f]\nn=" + name + "\n");
  };
  // The name limit holds when reading too, with the same 365. The next case has twice as many
  // octets in BMPString form and passes.
  EXPECT_EQ(DecodeStatus(codec, list("VISIBLESTRING:" + std::string(129, 'n'))), 365);
  EXPECT_EQ(DecodeStatus(codec, list("BMPSTRING:" + std::string(128, 'n'))), 0);
  EXPECT_EQ(DecodeStatus(codec, list("VISIBLESTRING:" + std::string(128, 'n'))), 0);
}

TEST(RegTemplate, URLsAndFieldCount) {
  Pool pool;
  REG_TEMPLATE t{};
  // 512 octets is the longest URL accepted; one more gives 364.
  t.brandLogoURL = pool.Repeat('u', 512);
  EXPECT_EQ(ValidateRegTemplate(&t), 0);
  t.cardLogoURL = pool.Repeat('u', 513);
  EXPECT_EQ(ValidateRegTemplate(&t), 364);
  // An empty URL is not the same as an absent one. Text of length zero is refused, while an item
  // without data counts as left out.
  t.cardLogoURL = pool.Text("");
  EXPECT_EQ(ValidateRegTemplate(&t), 364);
  // Takes the faulty URL away again, as its 364 would otherwise stand in the way of the count
  // checks.
  t.cardLogoURL = ITEM{};
  // Only the number is set and no entries stand behind it, so this check must look at the count
  // alone. Code that walked the fields here would follow a null pointer.
  t.fields.count = 50;
  EXPECT_EQ(ValidateRegTemplate(&t), 0);
  t.fields.count = 51;
  EXPECT_EQ(ValidateRegTemplate(&t), 370);
}

// ---- Message header -------------------------------------------------------------------

MESSAGE_HEADER ValidHeader(Pool *pool) {
  // Starts from zero, so the revision is 0 and the identifiers are absent. The three members set
  // here are enough for a header that encodes.
  MESSAGE_HEADER h{};
  h.version = 1;
  h.date = GTIME{2024, 3, 1, 12, 0, 0, 0, 0};
  h.swIdent = pool->Text("SW");
  return h;
}

TEST(MessageHeader, WithoutRevisionAsGenconfWritesIt) {
  Pool pool;
  ITEM out{};
  const MESSAGE_HEADER h = ValidHeader(&pool);
  ASSERT_EQ(EncodeMessageHeaderAlloc(&out, &h), 0);
  const Bytes theirs = GenconfText(
      "asn1=SEQUENCE:h\n[h]\nv=INT:1\nd=GENTIME:20240301120000Z\ns=VISIBLESTRING:SW\n");
  EXPECT_EQ(ToHex(Take(&out)), ToHex(theirs));
  // Declared without values, so the revision of 0 checked below has to come from the decoder,
  // which supplies it when the member is absent.
  MESSAGE_HEADER decoded;
  const ITEM in = Item(theirs);
  ASSERT_EQ(DecodeMessageHeader(&decoded, &in), 0);
  EXPECT_EQ(decoded.revision, 0u);
  EXPECT_EQ(decoded.date.year, 2024u);
}

TEST(MessageHeader, Rules) {
  // Version 1 may carry a revision such as 5, while version 2 is accepted with revision 0 and
  // refused with 1. xID must be exactly 20 octets, whereas rrpid and the two lids may be up to 20,
  // and an empty lid is refused. 350 covers the version and swIdent, 351 the identifiers, 355
  // rrpid.
  const struct {
    const char *what;
    void (*change)(MESSAGE_HEADER *, Pool *);
    int code;
  } kRules[] = {
      {"version 1, revision 5", [](MESSAGE_HEADER *h, Pool *) { h->revision = 5; }, 0},
      {"version 2, revision 1",
       [](MESSAGE_HEADER *h, Pool *) {
         h->version = 2;
         h->revision = 1;
       },
       350},
      {"version 2, revision 0", [](MESSAGE_HEADER *h, Pool *) { h->version = 2; }, 0},
      {"rrpid of 20 octets", [](MESSAGE_HEADER *h, Pool *p) { h->rrpid = p->Repeat('r', 20); }, 0},
      {"rrpid of 21 octets", [](MESSAGE_HEADER *h, Pool *p) { h->rrpid = p->Repeat('r', 21); },
       355},
      {"swIdent of 256 octets",
       [](MESSAGE_HEADER *h, Pool *p) { h->swIdent = p->Repeat('s', 256); }, 0},
      {"swIdent of 257 octets",
       [](MESSAGE_HEADER *h, Pool *p) { h->swIdent = p->Repeat('s', 257); }, 350},
      {"xID of 19 octets", [](MESSAGE_HEADER *h, Pool *p) { h->xID = p->Repeat('x', 19); }, 351},
      {"xID of 20 octets", [](MESSAGE_HEADER *h, Pool *p) { h->xID = p->Repeat('x', 20); }, 0},
      {"lid-C of 21 octets", [](MESSAGE_HEADER *h, Pool *p) { h->lidC = p->Repeat('c', 21); },
       351},
      {"empty lid-M", [](MESSAGE_HEADER *h, Pool *p) { h->lidM = p->Text(""); }, 351},
      {"lid-M of 20 octets", [](MESSAGE_HEADER *h, Pool *p) { h->lidM = p->Repeat('m', 20); }, 0},
  };
  for (const auto &rule : kRules) {
    SCOPED_TRACE(rule.what);
    // Each case gets its own pool and header, so a change made by one rule cannot leak into the
    // next.
    Pool pool;
    MESSAGE_HEADER h = ValidHeader(&pool);
    rule.change(&h, &pool);
    ITEM out{};
    EXPECT_EQ(EncodeMessageHeaderAlloc(&out, &h), rule.code);
    T_free(out.data);
  }
}

TEST(MessageHeader, RulesWhenDecoding) {
  auto header = [](const std::string &extra) {
    // Section [ids] is written every time but has no effect unless extra refers to it. The xID in
    // it is 19 octets long, one short of the required 20.
    return GenconfText("asn1=SEQUENCE:h\n[h]\nv=INT:1\nd=GENTIME:20240301120000Z\n" + extra +
                       "s=VISIBLESTRING:SW\n[ids]\nx=IMP:2,OCT:" + std::string(19, 'x') + "\n");
  };
  MESSAGE_HEADER h;
  Bytes der = header("ids=IMP:0,SEQUENCE:ids\n");
  ITEM in = Item(der);
  EXPECT_EQ(DecodeMessageHeader(&h, &in), 351);
  // Here extra does not mention [ids], so the short xID stays out of the message and the overlong
  // rrpid is the only fault.
  der = header("r=IMP:1,OCT:" + std::string(21, 'r') + "\n");
  in = Item(der);
  EXPECT_EQ(DecodeMessageHeader(&h, &in), 355);
}

// ---- Message choice (inside the message wrapper) ---------------------------------------------

Bytes Wrapper(const std::string &message) {
  // The message text is spliced in behind EXP:0. EXP:27,SEQUENCE:body therefore becomes [0] around
  // [27] around a SEQUENCE with one OCTET STRING.
  return GenconfText(
      "asn1=SEQUENCE:w\n[w]\nh=SEQUENCE:h\nm=EXP:0," + message +
      "\n[h]\nv=INT:1\nd=GENTIME:20240301120000Z\ns=VISIBLESTRING:SW\n[body]\nf=OCT:body\n");
}

TEST(MessageChoice, TypesFromTheTag) {
  // The type is the context tag number. Tags above 30 need the multi-octet form: 999 is 7 * 128 +
  // 103, which gives 87 (7 with the continuation bit) and 67. 21, 33 and 1000 lie just outside
  // accepted values. A primitive element or an application-class tag is refused even with the
  // known number 27. Type 32 can be read but not written.
  const struct {
    const char *message;
    int code;
    UINT4 type;
    bool encodes;
  } kCases[] = {
      {"EXP:22,SEQUENCE:body", 0, 22, true},
      {"EXP:27,SEQUENCE:body", 0, 27, true},
      {"EXP:30,SEQUENCE:body", 0, 30, true},
      {"EXP:31,SEQUENCE:body", 0, 31, true},  // high-tag form BF 1F
      {"EXP:32,SEQUENCE:body", 0, 32, false},
      {"EXP:999,SEQUENCE:body", 0, 999, true},  // BF 87 67
      {"EXP:1000,SEQUENCE:body", 339, 0, false},
      {"EXP:21,SEQUENCE:body", 339, 0, false},
      {"EXP:33,SEQUENCE:body", 339, 0, false},
      {"IMP:27,OCT:primitive", 339, 0, false},
      {"EXP:27A,SEQUENCE:body", 339, 0, false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.message);
    const Bytes der = Wrapper(c.message);
    const ITEM in = Item(der);
    MESSAGE_WRAPPER *w = nullptr;
    ASSERT_EQ(DecodeMessageWrapperAlloc(&w, &in), c.code);
    if (!c.code) {
      EXPECT_EQ(w->message.type, c.type);
      // contents starts inside the message's own tag and keeps the whole SEQUENCE with its header:
      // 30 06, then 04 04 and the four letters.
      EXPECT_EQ(ToHex(w->message.contents, w->message.len), ToHex(FromHex("3006040462 6F6479")));
      ITEM out{};
      if (c.encodes) {
        ASSERT_EQ(EncodeMessageWrapperAlloc(&out, w), 0);
        EXPECT_EQ(ToHex(Take(&out)), ToHex(der));
      } else {
        // A wrapper that has just been decoded without error is refused for writing, with the same
        // 339 as an unknown type.
        EXPECT_EQ(EncodeMessageWrapperAlloc(&out, w), 339);
      }
    }
    FreeMessageWrapperFields(&w);
  }
}

// ---- Certificate thumbs ---------------------------------------------------------------------

TEST(CertThumb, InPlaceCodec) {
  const Bytes der = GenconfText(
      "asn1=SEQUENCE:t\n[t]\na=SEQUENCE:a\nd=FORMAT:HEX,OCT:" + std::string(kThumb) +
      "\n[a]\no=OID:sha1\np=NULL\n");
  CERT_THUMB thumb;
  const ITEM in = Item(der);
  // Takes the input first and the record second, the reverse of the other decoders used here, and
  // fills a record supplied by the caller.
  ASSERT_EQ(BERDecodeCertThumbAlloc(&in, &thumb), 0);
  EXPECT_EQ(Hex(thumb.digestAlgorithm.type), "2B0E03021A");
  // value holds the entire NULL element with its header, whereas type holds only the contents of
  // the object identifier, without tag and length.
  EXPECT_EQ(Hex(thumb.digestAlgorithm.value), "0500");
  EXPECT_EQ(Hex(thumb.thumbprint), kThumb);
  ITEM out{};
  ASSERT_EQ(BEREncodeCertThumbAlloc(&out, &thumb), 0);
  EXPECT_EQ(Take(&out), der);
}

TEST(Thumbs, ReleaseFunctionsEmptyTheLists) {
  // The array and each item's data are separate T_malloc blocks, because FreeDigests takes over
  // both levels. Arrays on the stack, as used in the encoding tests, must not be passed to it.
  ITEM *items = static_cast<ITEM *>(static_cast<void *>(T_malloc(2 * sizeof(ITEM))));
  items[0] = ITEM{T_malloc(3), 3};
  items[1] = ITEM{T_malloc(1), 1};
  ITEM_LIST owned{items, 2};
  FreeDigests(&owned);
  EXPECT_EQ(owned.items, nullptr);
  // The count is cleared together with the pointer, so a loop over the released list ends at once
  // and touches no freed entry.
  EXPECT_EQ(owned.count, 0u);
  THUMBS thumbs{};
  thumbs.crlThumbs = ITEM_LIST{static_cast<ITEM *>(static_cast<void *>(T_malloc(sizeof(ITEM)))), 1};
  // T_malloc does not promise zeroed memory. The entry has to be emptied first, or the release
  // would treat leftover octets as a pointer to free.
  thumbs.crlThumbs.items[0] = ITEM{};
  FreeThumbsPointer(&thumbs);
  EXPECT_EQ(thumbs.crlThumbs.items, nullptr);
}

}  // namespace
