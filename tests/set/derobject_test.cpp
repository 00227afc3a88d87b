// Typed DER objects: every code of DER_TABLE round-trips an independently
// written value through a DERObject (DER -> record -> DER), and the object's
// rules for types, missing DER and unknown codes.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstring>
#include <vector>

#include "tests/set/settest.h"

namespace {

using namespace settest;

// The certificate pair as libcrypto writes it around the fixture root.
Bytes CertPairDER() {
  // Only the [1] alternative is built, holding the root certificate. A pair with that part alone
  // is complete: the decoder needs a certificate but does not insist on both.
  const Bytes root = thkq::test::ReadBytes(thkq::test::FixturePath("root.cert.der"));
  // ASN1_object_size returns header plus contents, so out is allocated once at its final length.
  // ASN1_put_object writes the tag and length and moves p past them, which is why the memcpy to p
  // lands directly behind the header.
  auto element = [](int tag, int xclass, const Bytes &contents) {
    Bytes out(static_cast<size_t>(ASN1_object_size(1, static_cast<int>(contents.size()), tag)));
    unsigned char *p = out.data();
    ASN1_put_object(&p, 1, static_cast<int>(contents.size()), tag, xclass);
    std::memcpy(p, contents.data(), contents.size());
    return out;
  };
  // The calls nest from the inside out, because each length field needs the finished size of what
  // it encloses.
  return element(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, element(1, V_ASN1_CONTEXT_SPECIFIC, root));
}

struct Sample {
  UINT4 type;
  const char *file;  // null: the certificate pair
};

// The entries follow the stored order of DER_TABLE, not numeric order (0x16 comes after 0x18, for
// instance), since TableLayout compares the two row by row. A new table row needs its sample at
// the same position. Codes 0x07 and 0x08 share one file because both carry the same structure.
const Sample kSamples[] = {
    {0x21, "set-kerberos-name.cnf"}, {0x22, nullptr},
    {0x23, "set-user-notice.cnf"},   {0x24, "set-cert-hash.cnf"},
    {0x25, "set-archive-cutoff.cnf"}, {0x01, "set-card-init-req.cnf"},
    {0x02, "set-card-init-res.cnf"}, {0x03, "set-cert-req.cnf"},
    {0x04, "set-cert-res.cnf"},      {0x05, "set-reg-form-req.cnf"},
    {0x06, "set-reg-form-res.cnf"},  {0x07, "set-pan-data.cnf"},
    {0x08, "set-pan-data.cnf"},      {0x09, "set-pan-token.cnf"},
    {0x0A, "set-pan-only.cnf"},      {0x0B, "set-account-data.cnf"},
    {0x0C, "set-merchant-init-req.cnf"}, {0x0D, "set-merchant-init-res.cnf"},
    {0x0E, "set-message-wrapper.cnf"}, {0x0F, "set-brand-crl-id.cnf"},
    {0x10, "set-error-tbs.cnf"},     {0x11, "set-signed-data.cnf"},
    {0x12, "set-issuer-and-subject.cnf"}, {0x13, "set-issuer-and-serial.cnf"},
    {0x15, "set-cert-inq-req.cnf"},  {0x17, "set-policy-qualifier.cnf"},
    {0x18, "set-reg-fields.cnf"},    {0x16, "set-secret-share.cnf"},
    {0x19, "set-merchant-data.cnf"}, {0x1A, "set-crl-notification.cnf"},
    {0x1C, "set-bci-distribution.cnf"}, {0x1D, "set-field-values.cnf"},
    {0x1E, "set-string.cnf"},        {0x20, "set-merchant-name.cnf"},
};

Bytes SampleDER(const Sample &s) { return s.file ? Genconf(s.file) : CertPairDER(); }

// Room for any table record.
struct RecordBuffer {
  RecordBuffer() {
    size_t most = 0;
    // Takes the largest recordSize in the table, so one buffer can be reused for each type in
    // turn.
    for (unsigned int i = 0; i < DER_TABLE_ROWS; i++) most = std::max<size_t>(most, DER_TABLE[i].recordSize);
    // The + 1 makes up for the integer division. With 16-octet words and a largest record of 100
    // octets, 100 / 16 + 1 gives 7 words, or 112 octets.
    words.resize(most / sizeof(std::max_align_t) + 1);
  }
  void *data() { return words.data(); }
  // Words of max_align_t rather than plain octets keep the start aligned for whichever record type
  // is written there.
  std::vector<std::max_align_t> words;
};

// Returns an object that the caller must destroy. EXPECT is used because gtest's ASSERT macros
// return without a value and do not compile in a function that returns one.
DERObject Typed(UINT4 type) {
  DERObject o = nullptr;
  EXPECT_EQ(CreateDERObject(&o), 0);
  EXPECT_EQ(SetDERObjectType(o, type), 0);
  return o;
}

std::string ObjectDER(DERObject o) {
  ITEM der{};
  EXPECT_EQ(GetDERObjectDER(&der, o), 0);
  return Hex(der);
}

TEST(DERObject, TableLayout) {
  // An ASSERT, because the loop below indexes kSamples with the same counter: kSamples has 34
  // entries, and a longer table would run past its end.
  ASSERT_EQ(DER_TABLE_ROWS, 34);
  // The row behind the last counted one has type 0 and ends the table, so 0 can never serve as a
  // real type code.
  EXPECT_EQ(DER_TABLE[DER_TABLE_ROWS].type, 0u);
  for (unsigned int i = 0; i < DER_TABLE_ROWS; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kSamples[i].type, DER_TABLE[i].type) << "rows in the stored order";
    // 99 is outside the row range, so a lookup that returned 0 without storing an index would fail
    // the comparison.
    unsigned int index = 99;
    ASSERT_EQ(GetDERTableEntry(&index, DER_TABLE[i].type), 0);
    EXPECT_EQ(index, i);
  }
  // Covers the end marker's own type 0, the gaps 0x14, 0x1B and 0x1F, and 0x26, one above the
  // highest code in use.
  for (UINT4 absent : {0x00u, 0x14u, 0x1Bu, 0x1Fu, 0x26u, 0xFFu}) {
    unsigned int index = 99;
    EXPECT_EQ(GetDERTableEntry(&index, absent), 332);
  }
}

TEST(DERObject, EveryTypeRoundTripsThroughARecord) {
  RecordBuffer record;
  for (const Sample &s : kSamples) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << s.type);
    const Bytes der = SampleDER(s);
    const ITEM in = Item(der);
    DERObject from = Typed(s.type);
    ASSERT_EQ(SetDERObjectBER(from, &in), 0);
    EXPECT_EQ(ObjectDER(from), ToHex(der)) << "DER comes back as it is";
    // The record is a flat copy whose pointers lead into memory held by from. That object
    // therefore has to stay alive until the record has been encoded into the second one.
    ASSERT_EQ(GetDERObjectFields(record.data(), from), 0);
    DERObject to = Typed(s.type);
    if (s.type == 0x11) {
      // A SET SignedData record holds only the content and the signer.
      EXPECT_EQ(SetDERObjectFields(to, record.data()), 274);
    } else {
      ASSERT_EQ(SetDERObjectFields(to, record.data()), 0);
      EXPECT_EQ(ObjectDER(to), ToHex(der));
    }
    DestroyDERObject(&to);
    DestroyDERObject(&from);
    EXPECT_EQ(from, nullptr);
  }
}

TEST(DERObject, BERIsRecodedToDER) {
  // CRLNotificationTBS with an indefinite length and a long-form length.
  const Bytes ber = FromHex("3080" "180F32303234303331353038333030305A" "04811400112233445566778899AABBCCDDEEFF00112233" "0000");
  // The outer length 27 is 39 in decimal: 2 + 15 octets for the time and 2 + 20 for the
  // thumbprint. Recoding replaces the indefinite form and its end marker with this length, and
  // shortens 81 14 to the single octet 14.
  const Bytes der = FromHex("3027" "180F32303234303331353038333030305A" "041400112233445566778899AABBCCDDEEFF00112233");
  DERObject o = Typed(0x1A);
  const ITEM in = Item(ber);
  ASSERT_EQ(SetDERObjectBER(o, &in), 0);
  EXPECT_EQ(ObjectDER(o), ToHex(der));
  CRL_NOTIFICATION fields{};
  ASSERT_EQ(GetDERObjectFields(&fields, o), 0);
  EXPECT_EQ(fields.crlThumbprint.len, 20u);
  DestroyDERObject(&o);
}

TEST(DERObject, PanDataUnderBothCodes) {
  const Bytes der = Genconf("set-pan-data.cnf");
  const ITEM in = Item(der);
  PAN_DATA fields[2] = {};
  DERObject objects[2] = {Typed(0x07), Typed(0x08)};
  for (int i = 0; i < 2; i++) {
    // The copying setter stores the bytes untouched, so the first real decoding under each code
    // happens in GetDERObjectFields.
    ASSERT_EQ(SetDERObjectBERCopy(objects[i], &in), 0);
    ASSERT_EQ(GetDERObjectFields(&fields[i], objects[i]), 0);
  }
  EXPECT_EQ(Str(fields[0].pan), Str(fields[1].pan));
  EXPECT_EQ(ToHex(fields[0].secret, 20), ToHex(fields[1].secret, 20));
  // Iterates by reference so that the handles in the array are the ones cleared, and only after
  // the comparisons, since the decoded fields may still point into the objects.
  for (DERObject &o : objects) DestroyDERObject(&o);
}

// The steps depend on each other: one object goes from untyped to typed, then to holding DER, then
// through a reset. Moving a check changes the state it sees.
TEST(DERObject, TypeRules) {
  DERObject o = nullptr;
  ASSERT_EQ(CreateDERObject(&o), 0);
  RecordBuffer record;
  ITEM der{};
  const Bytes sample = Genconf("set-string.cnf");
  const ITEM in = Item(sample);
  // A new object's type 0 is not in the table.
  EXPECT_EQ(GetDERObjectFields(record.data(), o), 332);
  EXPECT_EQ(GetDERObjectDER(&der, o), 332);
  EXPECT_EQ(SetDERObjectFields(o, record.data()), 332);
  EXPECT_EQ(SetDERObjectBER(o, &in), 332);
  EXPECT_EQ(SetDERObjectBERCopy(o, &in), 332);
  UINT4 type = 99;
  ASSERT_EQ(GetDERObjectType(&type, o), 0);
  EXPECT_EQ(type, 0u);
  // The type is set once.
  ASSERT_EQ(SetDERObjectType(o, 0x1E), 0);
  EXPECT_EQ(SetDERObjectType(o, 0x1D), 342);
  ASSERT_EQ(GetDERObjectType(&type, o), 0);
  EXPECT_EQ(type, 0x1Eu);
  // Typed but without DER.
  EXPECT_EQ(GetDERObjectFields(record.data(), o), 77);
  // 77 means that the type is known but nothing is stored yet, as opposed to 332, where the type
  // itself has no table row.
  EXPECT_EQ(GetDERObjectDER(&der, o), 77);
  // A reset clears the type with the rest.
  ASSERT_EQ(SetDERObjectBER(o, &in), 0);
  ASSERT_EQ(ResetDERObject(o), 0);
  // Getting 332 here and not 77 shows that the type went too. Had only the DER been dropped, the
  // object would still count as typed.
  EXPECT_EQ(GetDERObjectDER(&der, o), 332);
  DestroyDERObject(&o);

  // 0x14 is accepted as a type and answers 332 afterwards.
  DERObject gap = Typed(0x14);
  EXPECT_EQ(SetDERObjectBERCopy(gap, &in), 332);
  EXPECT_EQ(GetDERObjectFields(record.data(), gap), 332);
  DestroyDERObject(&gap);

  // Not a DERObject.
  NameObject name = nullptr;
  ASSERT_EQ(CreateNameObject(&name), 0);
  // The handle types convert into each other, so the compiler accepts a name object here and the
  // mix-up is caught at run time with 290.
  EXPECT_EQ(SetDERObjectType(name, 0x1E), 290);
  EXPECT_EQ(GetDERObjectDER(&der, name), 290);
  DestroyNameObject(&name);
}

TEST(DERObject, CopiedBytesAreNeitherCheckedNorRecoded) {
  // Tag 1A is primitive, while the length octet 80 means indefinite length, which BER allows for
  // constructed encodings only.
  const Bytes junk = FromHex("1A8003414243");  // not even BER
  DERObject o = Typed(0x1E);
  const ITEM in = Item(junk);
  ASSERT_EQ(SetDERObjectBERCopy(o, &in), 0);
  EXPECT_EQ(ObjectDER(o), ToHex(junk));
  SET_STRING s{};
  // The stored bytes are first parsed here, so the error that the copying setter did not raise
  // appears on the first read of the fields.
  EXPECT_EQ(GetDERObjectFields(&s, o), 266);
  EXPECT_EQ(SetDERObjectBER(o, &in), 266) << "recoding refuses it";
  EXPECT_EQ(ObjectDER(o), ToHex(junk)) << "the old DER stays after a failed recode";
  DestroyDERObject(&o);
}

TEST(DERObject, SetFieldsKeepsTheObjectWhenEncodingFails) {
  const Bytes der = Genconf("set-account-data.cnf");
  const ITEM in = Item(der);
  DERObject o = Typed(0x0B);
  ASSERT_EQ(SetDERObjectBER(o, &in), 0);
  ACCOUNT_DATA fields{};
  ASSERT_EQ(GetDERObjectFields(&fields, o), 0);
  Pool pool;
  // A flat copy: every member but the account still points to the object's own data.
  ACCOUNT_DATA tooLong = fields;
  tooLong.account = pool.Repeat('a', 75);
  EXPECT_EQ(SetDERObjectFields(o, &tooLong), 382);
  EXPECT_EQ(ObjectDER(o), ToHex(der));
  // The flat copy still points into the object's record.
  EXPECT_EQ(Str(fields.account), "ACCT-0042-7781");
  // A new record replaces DER and record.
  ACCOUNT_DATA other = fields;
  // The remaining members of other still point into the record about to be replaced.
  // SetDERObjectFields must finish encoding before it lets go of the old record, or it would read
  // freed memory.
  other.account = pool.Text("ACCT-1");
  ASSERT_EQ(SetDERObjectFields(o, &other), 0);
  ACCOUNT_DATA again{};
  // Reads into a fresh record, because the pointers in fields and other belonged to the record
  // that has just been replaced.
  ASSERT_EQ(GetDERObjectFields(&again, o), 0);
  EXPECT_EQ(Str(again.account), "ACCT-1");
  DestroyDERObject(&o);
}

}  // namespace
