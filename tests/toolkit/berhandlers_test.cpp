// Shared element handlers: GeneralizedTime, certificate-type flags,
// GeneralNames, DSA codecs, optional integers and the small handlers, with
// timegm, libcrypto and the OpenSSL command line as oracles.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>

#include "common/tmem.h"
#include "tests/toolkit/namehelp.h"
#include "toolkit/extensions/certtype.h"
#include "toolkit/names/gname.h"
#include "toolkit/names/gtime.h"
#include "toolkit/objects/templateglue.h"

namespace thkq::test {
// Declared outside the unnamed namespace so that it keeps external linkage; declared inside, the
// name would mean a different function, private to this source file.
int LibcryptoGeneralNameCount(const Bytes &der);
namespace {

// Any nonzero status becomes the text "<refused>", so a table can hold formatted times and
// refusals in one column. The string is built from the returned length, so nothing here relies on
// a terminator in the buffer.
std::string Text(const GTIME &t) {
  unsigned char buf[GTIME_TEXT_MAX];
  unsigned int len = 0;
  if (TimeToGTime(buf, &len, &t)) return "<refused>";
  return std::string(reinterpret_cast<char *>(buf), len);
}

// Passes the exact length and no terminator, so the parser sees an empty string as length 0 and
// has to find the end of the text by count.
int Parse(GTIME *t, const std::string &s) {
  return GTimeToTime(t, reinterpret_cast<const unsigned char *>(s.data()),
                     static_cast<unsigned int>(s.size()));
}

// Seconds of the record's fields by timegm (normalising out-of-range ones).
time_t Timegm(const GTIME &t) {
  // timegm reads the fields as UTC, so the results do not depend on the machine's time zone.
  // struct tm counts years from 1900 and months from 0: February 2024 goes in as 124 and 1.
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return timegm(&tm);
}

// A time timegm gives back unchanged is a real calendar time.
bool CalendarTime(const GTIME &t) {
  time_t secs = Timegm(t);
  struct tm back {};
  gmtime_r(&secs, &back);
  // timegm moves impossible dates forward instead of failing, so they come back changed:
  // 2023-02-29 returns as 2023-03-01, and the month and day no longer match.
  return back.tm_year == t.year - 1900 && back.tm_mon == t.month - 1 && back.tm_mday == t.day &&
         back.tm_hour == t.hour && back.tm_min == t.minute && back.tm_sec == t.second;
}

// Accepted texts must format to one canonical form: "202402291230Z" gains its seconds as "00". A
// fraction must fit the 16-bit field, so .65535 passes and .99999 does not, and it may not end in
// 0. Local offsets and a missing Z are refused.
TEST(GeneralizedTime, TextTable) {
  struct Case {
    const char *text;
    const char *formatted;  // null: refused with 304
    // The value of the fraction's digits with leading zeros ignored: ".5" and ".05" both give 5.
    // The formatted text is what shows that the two are still told apart.
    UINT2 fraction;
  } cases[] = {
      {"20240229123000Z", "20240229123000Z", 0},
      {"202402291230Z", "20240229123000Z", 0},
      {"20240229123000.5Z", "20240229123000.5Z", 5},
      {"20240229123000.05Z", "20240229123000.05Z", 5},
      {"20240229123000.25Z", "20240229123000.25Z", 25},
      {"19991231235959.00001Z", "19991231235959.00001Z", 1},
      {"20240131235959.65535Z", "20240131235959.65535Z", 65535},
      {"20241329123000Z", nullptr, 0},
      {"2024022912300Z", nullptr, 0},
      {"20240229123000.50Z", nullptr, 0},
      {"20240229123000.Z", nullptr, 0},
      {"20230229000000Z", nullptr, 0},
      {"202302290000Z", nullptr, 0},
      {"20240001000000Z", nullptr, 0},
      {"20240100000000Z", nullptr, 0},
      {"20240431000000Z", nullptr, 0},
      {"20240131240000Z", nullptr, 0},
      {"20240131236000Z", nullptr, 0},
      {"20240131235960Z", nullptr, 0},
      {"20240131235959.99999Z", nullptr, 0},
      {"20240131235959.123456Z", nullptr, 0},
      {"2024013123595aZ", nullptr, 0},
      {"20240131235959", nullptr, 0},
      {"20240131235959+0100", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    GTIME t{};
    int rc = Parse(&t, c.text);
    if (!c.formatted) {
      // The status is the same whether the form, the range or the calendar date is wrong, so
      // callers cannot tell these cases apart by it.
      EXPECT_EQ(rc, TK_NULL_ARGUMENT);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(CalendarTime(t));
    EXPECT_EQ(t.fraction, c.fraction);
    EXPECT_EQ(Text(t), c.formatted);
  }
  // The table compares text with text, which could miss two fields swapped in both directions.
  // This reads the fields one by one for a time whose month, day, hour and minute all differ.
  GTIME t{};
  ASSERT_EQ(Parse(&t, "20240229123000Z"), 0);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(t.second, 0);
}

TEST(GeneralizedTime, FormattingChecksFields) {
  struct Case {
    GTIME t;
    const char *text;
  } cases[] = {
      {{2024, 1, 1, 0, 0, 0, 5, 0}, "20240101000000.5Z"},
      {{2024, 1, 1, 0, 0, 0, 50, 0}, "20240101000000.5Z"},
      {{2024, 1, 1, 0, 0, 0, 5, 3}, "20240101000000.005Z"},
      {{2024, 1, 1, 0, 0, 0, 50, 3}, "20240101000000.05Z"},
      {{2024, 1, 1, 0, 0, 0, 1234, 2}, "<refused>"},
      {{2024, 1, 1, 0, 0, 0, 1, 6}, "<refused>"},
      {{2024, 2, 30, 0, 0, 0, 0, 0}, "<refused>"},
      {{2024, 13, 1, 0, 0, 0, 0, 0}, "<refused>"},
      {{10000, 1, 1, 0, 0, 0, 0, 0}, "<refused>"},
      {{2024, 1, 1, 65535, 0, 0, 0, 0}, "<refused>"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "<refused>"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(c.t), c.text);
}

TEST(GeneralizedTime, ComparisonByValue) {
  GTIME a{}, b{};
  ASSERT_EQ(Parse(&a, "20240229123000.5Z"), 0);
  ASSERT_EQ(Parse(&b, "20240229123000.05Z"), 0);
  // Both records hold the fraction value 5, so comparing that member alone would call them equal.
  // The digit count has to be weighed in to make .5 greater than .05.
  EXPECT_EQ(CompareGeneralizedTimes(&a, &b), 1);
  EXPECT_EQ(CompareGeneralizedTimes(&b, &a), -1);
  EXPECT_EQ(CompareGeneralizedTimes(&a, &a), 0);
  // 50000 over 5 digits is .50000, the same instant as .5, so equality must not depend on how many
  // digits were used.
  GTIME c{2024, 2, 29, 12, 30, 0, 50000, 5};
  EXPECT_EQ(CompareGeneralizedTimes(&a, &c), 0);
  // A whole second outranks any fraction: 12:30:01 is later than 12:30:00.5 although its own
  // fraction is 0.
  ASSERT_EQ(Parse(&b, "20240229123001Z"), 0);
  EXPECT_EQ(CompareGeneralizedTimes(&b, &a), 1);
  ASSERT_EQ(Parse(&b, "20230229123001Z"), TK_NULL_ARGUMENT);
  // Fills b again after the refused parse, before it is compared. The earlier year must decide the
  // result even though this time has the later second.
  ASSERT_EQ(Parse(&b, "20230228123001Z"), 0);
  EXPECT_EQ(CompareGeneralizedTimes(&b, &a), -1);
}

// Seconds both ways, with timegm and gmtime_r as the oracle; the fraction
// is dropped one way and 0 the other.
TEST(GeneralizedTime, SecondsBothWays) {
  // The last two texts sit on 32-bit edges: 2038-01-19 03:14:08 is 2^31, the first value a signed
  // 32-bit count cannot hold, and 2106-02-07 06:28:15 is 2^32 - 1, the largest UINT4.
  for (const char *text : {"19700101000000Z", "19991231235959Z", "20000229120000Z",
                           "20240229123000.5Z", "20380119031408Z", "21060207062815Z"}) {
    SCOPED_TRACE(text);
    GTIME t{};
    ASSERT_EQ(Parse(&t, text), 0);
    UINT4 seconds = 1;
    ASSERT_EQ(GeneralizedTimeToTime(&seconds, &t), 0);
    EXPECT_EQ(static_cast<long long>(seconds), static_cast<long long>(Timegm(t)));
    // Starts with 1 in every member, so a member that TimeToGeneralizedTime forgets to write shows
    // up as a difference.
    GTIME back{1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(TimeToGeneralizedTime(&back, seconds), 0);
    GTIME whole = t;
    // The digit count has to be cleared along with the fraction, because the formatter uses both
    // and the time rebuilt from seconds has neither.
    whole.fraction = whole.fractionDigits = 0;
    EXPECT_EQ(Text(back), Text(whole));
    EXPECT_EQ(back.fraction, 0);
    EXPECT_EQ(back.fractionDigits, 0);
  }
  GTIME epoch{1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(TimeToGeneralizedTime(&epoch, 0), 0);
  EXPECT_EQ(Text(epoch), "19700101000000Z");
  EXPECT_EQ(epoch.fraction, 0);
  // The first two are one second outside the range on either side: 1969-12-31 23:59:59 would be -1
  // and 2106-02-07 06:28:16 would be 2^32. The rest are not calendar times, or lie far past the
  // range.
  for (const GTIME &bad : {GTIME{1969, 12, 31, 23, 59, 59, 0, 0}, GTIME{2106, 2, 7, 6, 28, 16, 0, 0},
                           GTIME{2200, 1, 1, 0, 0, 0, 0, 0}, GTIME{2023, 2, 29, 0, 0, 0, 0, 0},
                           GTIME{2024, 13, 1, 0, 0, 0, 0, 0}, GTIME{2024, 1, 1, 24, 0, 0, 0, 0},
                           GTIME{}}) {
    UINT4 seconds = 7;
    EXPECT_EQ(GeneralizedTimeToTime(&seconds, &bad), TK_BAD_ARGUMENT) << Text(bad);
    // A refused conversion must leave the caller's variable as it was.
    EXPECT_EQ(seconds, 7u);
  }
}

CERTIFICATE_TYPE_FLAGS Flags(std::initializer_list<int> set) {
  CERTIFICATE_TYPE_FLAGS f{};
  // The order of this array is the bit order of the encoding, bit 0 being the top bit of the first
  // octet. Reordering it would change what the numbers in the tables below mean.
  UINT4 *all[] = {&f.card, &f.mer, &f.pgwy, &f.cca, &f.mca, &f.pca, &f.gca, &f.bca, &f.rca, &f.acq};
  for (int i : set) *all[i] = 1;
  return f;
}

// Flags 3, 4 and 5 may stand together and give 0x10 + 0x08 + 0x04 = 1C with 2 unused bits. Flag 9
// lands in the second octet as 0040 with 6 unused. Pairs such as 0 and 1, or 3 and 9, are refused
// with 393.
TEST(CertificateType, EncodeTable) {
  struct Case {
    std::initializer_list<int> flags;
    int rc;
    const char *hex;
    unsigned int unused;
  } cases[] = {
      {{3, 4, 5}, 0, "1C", 2},  {{0}, 0, "80", 7}, {{1}, 0, "40", 6},  {{7}, 0, "01", 0},
      {{9}, 0, "0040", 6},      {{8}, 0, "0080", 7}, {{4}, 0, "08", 3},  {{}, 0, "00", 9},
      {{0, 1}, 393, "", 0},     {{3, 9}, 393, "", 0}, {{6, 7}, 393, "", 0},
  };
  for (const Case &c : cases) {
    CERTIFICATE_TYPE_FLAGS f = Flags(c.flags);
    unsigned char buf[2] = {0, 0};
    ASN_BIT_STRING bits{buf, 2, 9};
    // The validity check and the encoder must agree on each row, so a combination cannot pass one
    // and fail the other.
    EXPECT_EQ(IsValidCertType(&f), c.rc ? 0 : 1);
    ASSERT_EQ(SetCertTypeBitString(&bits, &f), c.rc);
    if (c.rc) continue;
    EXPECT_EQ(ToHex(ToVec(bits.data, bits.len)), c.hex);
    EXPECT_EQ(bits.unusedBits, c.unused);
    if (bits.unusedBits > 7) continue;
    CERTIFICATE_TYPE_FLAGS back{};
    ASSERT_EQ(GetCertTypeBitString(&back, &bits, nullptr), 0);
    // Flags stores exactly 1, so the decoder must do so too: another nonzero value for a set flag
    // would fail this byte comparison.
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0);
  }
  CERTIFICATE_TYPE_FLAGS f = Flags({0});
  // A null buffer is refused even though the stated length of 2 would be enough.
  ASN_BIT_STRING small{nullptr, 2, 0};
  EXPECT_EQ(SetCertTypeBitString(&small, &f), TK_BAD_ARGUMENT);
}

// A caller's check that counts its calls through the opaque pointer and refuses the card flag. Its
// 399 differs from the 393 of the built-in combination check, so a row shows which of the two
// refused.
int Refuse(const CERTIFICATE_TYPE_FLAGS *f, void *calls) {
  ++*static_cast<int *>(calls);
  return f->card ? 399 : 0;
}

// Two octets with 5 unused bits would hold 11 bits, one more than there are flags, so that row
// gives 266, as do three octets or a count of 8 unused bits. 00C0 sets bits 8 and 9 together and
// is refused with 393.
TEST(CertificateType, DecodeChecksEveryValue) {
  struct Case {
    const char *hex;
    unsigned int unused;
    int rc;
  } cases[] = {
      {"C0", 6, 393},    // card and mer: a one-byte value is checked too
      {"80", 7, 399},    // the caller's check runs on one-byte values
      {"1C", 2, 0},      {"0040", 6, 0}, {"0080", 7, 0}, {"00C0", 6, 393},
      {"0000", 5, 266},  {"000000", 0, 266}, {"80", 8, 266},
  };
  for (const Case &c : cases) {
    Bytes b = FromHex(c.hex);
    ASN_BIT_STRING bits{b.data(), static_cast<unsigned int>(b.size()), c.unused};
    CERTIFICATE_TYPE_FLAGS f{};
    int calls = 0;
    CERT_TYPE_CHECK check{Refuse, &calls};
    EXPECT_EQ(GetCertTypeBitString(&f, &bits, &check), c.rc) << c.hex;
    // The call count is pinned only where the caller's check decides the result; for rows that
    // fail earlier, the test leaves open whether it ran.
    if (c.rc == 0 || c.rc == 399) {
      EXPECT_EQ(calls, 1) << c.hex;
    }
  }
}

Bytes SanOf(const std::string &certPath) {
  X509 *cert = LoadCert(certPath);
  if (!cert) return {};
  // Returns a negative number when the certificate has no such extension, while index 0 is a valid
  // answer. SanOf then returns an empty vector, as it does when the certificate cannot be loaded.
  int i = X509_get_ext_by_NID(cert, NID_subject_alt_name, -1);
  Bytes out;
  if (i >= 0) {
    ASN1_OCTET_STRING *v = X509_EXTENSION_get_data(X509_get_ext(cert, i));
    out.assign(ASN1_STRING_get0_data(v), ASN1_STRING_get0_data(v) + ASN1_STRING_length(v));
  }
  // The octet string belongs to the certificate, so its bytes have to be copied into out before
  // this call frees them.
  X509_free(cert);
  return out;
}

// GeneralNames DER -> records -> DER.
Bytes RoundTrip(const Bytes &der, std::vector<UINT4> *choices = nullptr) {
  GENERAL_NAME *names = nullptr;
  unsigned int count = 0;
  ITEM in = Item(der);
  int rc = GetGeneralNamesStructAlloc(&names, &count, &in);
  // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and cannot be
  // used in a function that returns one. The steps below are guarded by rc instead.
  EXPECT_EQ(rc, 0);
  Bytes out;
  if (!rc) {
    ITEM enc{};
    EXPECT_EQ(GetGeneralNamesDERAlloc(&enc, names, count), 0);
    out = ToVec(enc.data, enc.len);
    T_free(enc.data);
    for (unsigned int i = 0; choices && i < count; i++) choices->push_back(names[i].choice);
  }
  // Runs on success and on failure, after the choices have been copied out, since it releases the
  // records they are read from.
  FreeGeneralNameStruct(&names, count);
  return out;
}

TEST(GeneralNames, EveryChoiceRoundTrips) {
  TempDir dir;
  const std::string cnf = dir.file("san.cnf");
  // req needs a distinguished_name section even though -subj supplies the subject, so dn is left
  // empty. dir_sect is the name that dirName refers to in the extension below.
  WriteFile(cnf, "[ req ]\ndistinguished_name = dn\n[ dn ]\n[ dir_sect ]\nC = US\nO = Dir Org\n"
                 "CN = Dir Name\n");
  Openssl({"req", "-new", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
           "-nodes", "-keyout", dir.file("k.pem"), "-config", cnf, "-subj", "/CN=san", "-days", "1",
           "-addext",
           "subjectAltName=otherName:1.3.6.1.4.1.311.20.2.3;UTF8:upn@example.test,"
           "email:a@example.test,DNS:x.example.test,dirName:dir_sect,URI:http://example.test/x,"
           "IP:10.0.0.1,IP:2001:db8::1,RID:1.2.3.4",
           "-out", dir.file("c.pem")});
  Bytes san = SanOf(dir.file("c.pem"));
  ASSERT_FALSE(san.empty());
  std::vector<UINT4> choices;
  EXPECT_EQ(ToHex(RoundTrip(san, &choices)), ToHex(san));
  // The choices are the context tag numbers in the order they were given; 7 appears twice for the
  // IPv4 and the IPv6 address.
  EXPECT_EQ(choices, (std::vector<UINT4>{0, 1, 2, 4, 6, 7, 7, 8}));
  // x400Address and ediPartyName, which the command line cannot make: their
  // reading by libcrypto is the check that the bytes are well formed.
  Bytes other = FromHex("3023 A30B06032A0304A0040C026162 A50CA0040C026162A1040C026364 A5 06 A1 04 13 02 6566");
  // The 0x23 = 35 content octets hold three names: 13 for the x400Address, 14 for an ediPartyName
  // with both of its parts and 8 for one without the optional first part. That is why 5 appears
  // twice below.
  EXPECT_EQ(LibcryptoGeneralNameCount(other), 3);
  // RoundTrip appends to the vector, so the choices from the first list would otherwise stay in
  // front.
  choices.clear();
  EXPECT_EQ(ToHex(RoundTrip(other, &choices)), ToHex(other));
  EXPECT_EQ(choices, (std::vector<UINT4>{3, 5, 5}));
  // The directoryName is a name object equal to the configured name.
  GENERAL_NAME *names = nullptr;
  unsigned int count = 0;
  ITEM in = Item(san);
  ASSERT_EQ(GetGeneralNamesStructAlloc(&names, &count, &in), 0);
  ASSERT_EQ(names[3].choice, 4u);
  const char *text = nullptr;
  ASSERT_EQ(GetNamePrintableInfo(&text, names[3].directoryName, nullptr), 0);
  // The text runs from the last name part to the first. The UTF8String values carry their tag as
  // <0C>, while the country, which OpenSSL writes as a PrintableString, has none.
  EXPECT_STREQ(text, "CN =<0C> Dir Name, O =<0C> Dir Org, C = US");
  EXPECT_EQ(ToHex(ToVec(names[5].iPAddress.data, names[5].iPAddress.len)), "0A000001");
  FreeGeneralNameStruct(&names, count);
  EXPECT_EQ(names, nullptr);
}

// 0x41 and 0xC1 carry the tag number 1 just as rfc822Name does, so the class bits must be checked
// as well as the number. The primitive or constructed bit must also fit the choice. The last row
// puts a SET where the name's SEQUENCE belongs.
TEST(GeneralNames, Errors) {
  struct Case {
    const char *what;
    const char *hex;
    int rc;
  } cases[] = {
      {"choice 9", "3003890161", TK_BAD_ENCODING},
      {"universal class", "3003160161", TK_BAD_ENCODING},
      {"application class", "3003410161", TK_BAD_ENCODING},
      {"private class", "3003C10161", TK_BAD_ENCODING},
      {"constructed rfc822Name", "3005A103160161", TK_BAD_ENCODING},
      {"primitive directoryName", "300384 0161", TK_BAD_ENCODING},
      {"empty", "3000", TK_EMPTY_GENERAL_NAME},
      {"bad inner name", "3004A4023100", TK_BAD_ENCODING},
  };
  for (const Case &c : cases) {
    Bytes der = FromHex(c.hex);
    GENERAL_NAME *names = nullptr;
    unsigned int count = 0;
    ITEM in = Item(der);
    EXPECT_EQ(GetGeneralNamesStructAlloc(&names, &count, &in), c.rc) << c.what;
    FreeGeneralNameStruct(&names, count);
  }
  GENERAL_NAME n{};
  ITEM out{};
  // Encoding mirrors decoding: a count of 0 is refused as empty, and so is a chosen name whose
  // contents are still null, while an unknown choice number is a bad encoding.
  EXPECT_EQ(GetGeneralNamesDERAlloc(&out, &n, 0), TK_EMPTY_GENERAL_NAME);
  n.choice = GN_RFC822_NAME;
  EXPECT_EQ(GetGeneralNamesDERAlloc(&out, &n, 1), TK_EMPTY_GENERAL_NAME);
  n.choice = 9;
  EXPECT_EQ(GetGeneralNamesDERAlloc(&out, &n, 1), TK_BAD_ENCODING);
  n.choice = GN_DIRECTORY_NAME;
  EXPECT_EQ(GetGeneralNamesDERAlloc(&out, &n, 1), TK_EMPTY_GENERAL_NAME);
}

TEST(DsaCodecs, OpensslSignatureDecodesAndOursVerifies) {
  TempDir dir;
  const std::string data = dir.file("data");
  WriteFile(data, "signed by DSA\n");
  const std::string key = FixturePath("dsa1024.key.pem");
  const std::string pub = FixturePath("dsa1024.pub.pem");
  Openssl({"dgst", "-sha1", "-sign", key, "-out", dir.file("sig"), data});
  Bytes sig = ReadBytes(dir.file("sig"));
  ITEM r{}, s{}, in = Item(sig);
  ASSERT_EQ(DecodeDSASignatureAlloc(&r, &s, &in), 0);
  // These bounds also protect the copies below: with a length over 20, the offset 20 - r.len would
  // land outside the half meant for r or s.
  ASSERT_LE(r.len, 20u);
  ASSERT_LE(s.len, 20u);
  Bytes raw(40, 0);
  // DER drops leading zero octets, but the raw form has two fixed halves of 20, so each number is
  // aligned to the right. A 19-octet r starts at offset 1 and leaves a zero in front.
  std::memcpy(raw.data() + 20 - r.len, r.data, r.len);
  std::memcpy(raw.data() + 40 - s.len, s.data, s.len);
  ITEM rawItem = Item(raw), ours{};
  ASSERT_EQ(EncodeDSASignatureAlloc(&ours, &rawItem), 0);
  // DSA signatures normally differ from run to run, but this one is rebuilt from the same r and s,
  // so it must match octet for octet.
  EXPECT_EQ(ToHex(ToVec(ours.data, ours.len)), ToHex(sig));
  WriteBytes(dir.file("ours"), ToVec(ours.data, ours.len));
  T_free(ours.data);
  std::string verified =
      Openssl({"dgst", "-sha1", "-verify", pub, "-signature", dir.file("ours"), data});
  EXPECT_NE(verified.find("Verified OK"), std::string::npos);
  // One octet short of the two 20-octet halves, which the encoder must refuse rather than read on.
  rawItem.len = 39;
  EXPECT_EQ(EncodeDSASignatureAlloc(&ours, &rawItem), TK_KIT_INPUT_SHORT);
}

TEST(DsaCodecs, LeadingZeroForATopBitAndParameters) {
  Bytes raw(40, 0x11);
  raw[20] = 0x80;
  ITEM in = Item(raw), out{};
  ASSERT_EQ(EncodeDSASignatureAlloc(&out, &in), 0);
  Bytes der = ToVec(out.data, out.len);
  T_free(out.data);
  // s starts with 0x80 and would read as negative, so it gets a zero in front and takes 0x15 = 21
  // octets. The sequence then holds 2 + 20 + 2 + 21 = 45 = 0x2D octets.
  EXPECT_EQ(ToHex(der), "302D0214" + ToHex(Bytes(20, 0x11)) + "021500" + "80" + ToHex(Bytes(19, 0x11)));
  Bytes params = ReadBytes(FixturePath("dsa1024.params.der"));
  ITEM p{}, q{}, g{}, pin = Item(params);
  ASSERT_EQ(DecodeDSAParameter(&p, &q, &g, &pin), 0);
  // Both lengths are without the sign octet that DER puts before a number whose top bit is set.
  // The encoder has to put it back for the result to equal the input.
  EXPECT_EQ(q.len, 20u);
  EXPECT_EQ(p.len, 128u);
  ASSERT_EQ(EncodeDSAParameterAlloc(&out, &p, &q, &g), 0);
  EXPECT_EQ(ToHex(ToVec(out.data, out.len)), ToHex(params));
  T_free(out.data);
}

// One-entry templates around a handler.
template <typename T>
int DecodeOne(const ASN_TEMPLATE *t, const Bytes &der, T *value) {
  // The handler's template entry names slot 1, so the value goes there and slot 0 stays null.
  void *slots[2] = {nullptr, value};
  return T_BERDecode(nullptr, t, slots, der.data(), static_cast<unsigned int>(der.size()));
}

template <typename T>
Bytes EncodeOne(const ASN_TEMPLATE *t, T *value, int *rc) {
  void *slots[2] = {nullptr, value};
  // Starts zeroed because the lines below read it even when the encode fails.
  ITEM out{};
  *rc = T_BEREncodeAlloc(&out, t, slots);
  Bytes b = ToVec(out.data, out.len);
  T_free(out.data);
  return b;
}

// Values from 0 to 2^32 - 1 are accepted. A fifth octet is allowed only as a leading zero: 00
// 80000000 is 2^31, while 01 00000000 is 2^32 and too large. A set top bit means a negative number
// and gives 266, as do six octets or none.
TEST(ElementHandlers, OptionalIntegers) {
  const ASN_TEMPLATE t[] = {{0x02, BERGetOptionalInteger, nullptr, 1, nullptr}};
  struct Case {
    const char *hex;
    int rc;
    UINT4 value;
  } cases[] = {
      {"020100", 0, 0},          {"02017F", 0, 127},         {"0202 0080", 0, 128},
      {"0205 0080000000", 0, 0x80000000u}, {"0205 00FFFFFFFF", 0, 0xFFFFFFFFu},
      {"0204 7FFFFFFF", 0, 0x7FFFFFFF},    {"020180", 266, 0},  {"0204 FFFFFFFF", 266, 0},
      {"0205 0100000000", 266, 0}, {"0206 000080000000", 266, 0}, {"0200", 266, 0},
  };
  for (const Case &c : cases) {
    OPTIONAL_INTEGER v{};
    EXPECT_EQ(DecodeOne(t, FromHex(c.hex), &v), c.rc) << c.hex;
    if (c.rc) continue;
    EXPECT_EQ(v.value, c.value) << c.hex;
    EXPECT_EQ(v.present, 1);
    // What the engine's own encoder writes reads back.
    const ASN_TEMPLATE w[] = {{0x02, nullptr, cryptoC_ASN_SetUINT4, 1, nullptr}};
    int rc;
    Bytes der = EncodeOne(w, &v.value, &rc);
    ASSERT_EQ(rc, 0);
    OPTIONAL_INTEGER back{};
    // This fails if the encoder leaves out a needed leading zero: 128 written as 02 01 80 would be
    // refused as negative.
    ASSERT_EQ(DecodeOne(t, der, &back), 0);
    EXPECT_EQ(back.value, c.value);
  }
}

TEST(ElementHandlers, Booleans) {
  const ASN_TEMPLATE get[] = {{0x01, BERGetBool, BERSetBool, 1, nullptr}};
  UINT2 flag = 0;
  ASSERT_EQ(DecodeOne(get, FromHex("0101 01"), &flag), 0);
  // A nonzero octet, here 01, is stored as 255 and not as 1, so callers should test for nonzero
  // rather than compare with 1.
  EXPECT_EQ(flag, 255);
  ASSERT_EQ(DecodeOne(get, FromHex("0101 00"), &flag), 0);
  EXPECT_EQ(flag, 0);
  int rc;
  flag = 1;
  EXPECT_EQ(ToHex(EncodeOne(get, &flag, &rc)), "0101FF");
  // The BOOLEAN is wrapped in a SEQUENCE so that leaving it out is visible as an empty 3000. A
  // value equal to its default is left out, as DER requires, and only the other one is written.
  const ASN_TEMPLATE defFalse[] = {{0x30, nullptr, nullptr, 0, nullptr},
                                   {0x201, nullptr, BERSetBoolDefaultFalse, 1, nullptr},
                                   {0x103, nullptr, nullptr, 0, nullptr}};
  const ASN_TEMPLATE defTrue[] = {{0x30, nullptr, nullptr, 0, nullptr},
                                  {0x201, nullptr, BERSetBoolDefaultTrue, 1, nullptr},
                                  {0x103, nullptr, nullptr, 0, nullptr}};
  flag = 0;
  EXPECT_EQ(ToHex(EncodeOne(defFalse, &flag, &rc)), "3000");
  EXPECT_EQ(ToHex(EncodeOne(defTrue, &flag, &rc)), "3003010100");
  flag = 1;
  EXPECT_EQ(ToHex(EncodeOne(defFalse, &flag, &rc)), "30030101FF");
  EXPECT_EQ(ToHex(EncodeOne(defTrue, &flag, &rc)), "3000");
}

TEST(ElementHandlers, ItemListsAndThumbs) {
  Bytes der = FromHex("3008 0402AABB 0402CCDD");
  ITEM_LIST list{};
  void *dslots[3] = {nullptr, nullptr, &list};
  ASSERT_EQ(T_BERDecode(nullptr, DIGESTS_TEMPLATE, dslots, der.data(), static_cast<unsigned int>(der.size())), 0);
  ASSERT_EQ(list.count, 2u);
  // Decoding fills the list directly, but encoding walks it through a cursor that starts at 0 and
  // is passed in both slots.
  ITEM_LIST_CURSOR cursor{0, &list};
  void *eslots[3] = {nullptr, &cursor, &cursor};
  ITEM out{};
  ASSERT_EQ(T_BEREncodeAlloc(&out, DIGESTS_TEMPLATE, eslots), 0);
  EXPECT_EQ(ToHex(ToVec(out.data, out.len)), ToHex(der));
  T_free(out.data);
  Bytes empty = FromHex("3004 0400 0400");
  ITEM_LIST bad{};
  void *bslots[3] = {nullptr, nullptr, &bad};
  EXPECT_EQ(T_BERDecode(nullptr, DIGESTS_TEMPLATE, bslots, empty.data(), static_cast<unsigned int>(empty.size())),
            TK_BAD_ENCODING);
  // The decode failed on a zero-length item, but the list may already own an items array, so it is
  // released here too.
  T_free(reinterpret_cast<POINTER>(bad.items));

  THUMBS thumbs{};
  Bytes sha1 = FromHex("300906052B0E03021A0500");
  // Offset 4 skips the headers 30 09 06 05 to reach the 5 octets of the identifier, and offset 9
  // is the two-octet NULL. Both point into sha1, which must outlive the encode.
  thumbs.algorithm.type = ITEM{sha1.data() + 4, 5};
  thumbs.algorithm.value = ITEM{sha1.data() + 9, 2};
  // Shares the items array with list instead of copying it, so thumbs must not be freed as well;
  // list.items is released once, near the end.
  thumbs.crlThumbs = list;
  ASSERT_EQ(BEREncodeThumbsAlloc(&out, &thumbs), 0);
  Bytes enc = ToVec(out.data, out.len);
  T_free(out.data);
  // The empty certificate list is left out, and the CRL list is wrapped in A1 with its 10 octets.
  // Together with the 11 octets of the algorithm, that makes 11 + 2 + 10 = 23 = 0x17.
  EXPECT_EQ(ToHex(enc), "3017" + ToHex(sha1) + "A10A" + ToHex(der));
  THUMBS back{};
  ITEM ein = Item(enc);
  ASSERT_EQ(BERDecodeThumbsAlloc(&ein, &back), 0);
  EXPECT_EQ(back.certThumbs.count, 0u);
  ASSERT_EQ(back.crlThumbs.count, 2u);
  EXPECT_EQ(ToHex(ToVec(back.crlThumbs.items[1].data, back.crlThumbs.items[1].len)), "CCDD");
  EXPECT_EQ(ToHex(ToVec(back.algorithm.type.data, back.algorithm.type.len)), "2B0E03021A");
  FreeThumbs(&back);
  T_free(reinterpret_cast<POINTER>(list.items));
  THUMBS none{};
  // out still holds the pointer freed above. Without this reset, the null check below could not
  // show that empty thumbs encode to nothing.
  out = ITEM{};
  EXPECT_EQ(BEREncodeThumbsAlloc(&out, &none), 0);
  EXPECT_EQ(out.data, nullptr);
}

TEST(ElementHandlers, BitStringsDirectoryStringsAndCopies) {
  const ASN_TEMPLATE t[] = {{0x03, nullptr, BERSetBitString2, 1, nullptr}};
  unsigned char b[2] = {0x0F, 0xF0};
  ASN_BIT_STRING bits{b, 2, 4};
  int rc;
  // The contents begin with the number of unused bits, so two data octets give a length of 3.
  // Counts above 7, or any unused bits in an empty string, are refused below.
  EXPECT_EQ(ToHex(EncodeOne(t, &bits, &rc)), "0303040FF0");
  bits.unusedBits = 8;
  EncodeOne(t, &bits, &rc);
  EXPECT_EQ(rc, TK_BAD_ARGUMENT);
  ASN_BIT_STRING none{nullptr, 0, 3};
  EncodeOne(t, &none, &rc);
  EXPECT_EQ(rc, TK_BAD_ARGUMENT);

  const ASN_TEMPLATE ds[] = {{0x102, BERGetDirectoryStringAlloc, BERSetDirectoryString, 1, nullptr}};
  TAGGED_STRING v{};
  ASSERT_EQ(DecodeOne(ds, FromHex("0C026162"), &v), 0);
  // The handler records which string type it met, 0x0C = 12, and writes the same tag back. Tag
  // 0x16 = 22 is not a DirectoryString choice and is refused in both directions.
  EXPECT_EQ(v.tag, 12);
  EXPECT_EQ(ToHex(EncodeOne(ds, &v, &rc)), "0C026162");
  T_free(v.contents.data);
  v = TAGGED_STRING{};
  EXPECT_EQ(DecodeOne(ds, FromHex("16026162"), &v), TK_BAD_ENCODING);
  EXPECT_EQ(v.tag, 0);
  unsigned char ab[] = {'a', 'b'};
  v = TAGGED_STRING{ITEM{ab, 2}, 22};
  EncodeOne(ds, &v, &rc);
  EXPECT_EQ(rc, TK_BAD_ARGUMENT);

  // Starts with a junk pointer and length to show that CopyITEM overwrites the target without
  // reading or freeing it, and that copying an empty item clears both members.
  ITEM copy{reinterpret_cast<unsigned char *>(1), 7};
  ITEM empty{};
  EXPECT_EQ(CopyITEM(&copy, &empty), 0);
  EXPECT_EQ(copy.data, nullptr);
  EXPECT_EQ(copy.len, 0u);
  ITEM src{ab, 2};
  ASSERT_EQ(CopyITEM(&copy, &src), 0);
  EXPECT_NE(copy.data, ab);
  EXPECT_EQ(ToHex(ToVec(copy.data, copy.len)), "6162");
  T_free(copy.data);
}

}  // namespace
}  // namespace thkq::test
