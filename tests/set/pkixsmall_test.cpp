// Certificate pair, user notice, certificate hash and archive cutoff. The
// certificate pair is assembled by libcrypto around the minted fixture
// certificates; the others are `openssl asn1parse -genconf` values.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstring>
#include <vector>

#include "tests/set/settest.h"
#include "toolkit/algorithms/algid.h"

namespace {

using namespace settest;

// An element written by libcrypto's own header writer.
Bytes Element(int tag, int xclass, const Bytes &contents) {
  // The total covers header and contents. Three octets under tag 0 give 5: the header A0 03 and
  // the contents.
  const int total = ASN1_object_size(1, static_cast<int>(contents.size()), tag);
  Bytes out(static_cast<size_t>(total));
  unsigned char *p = out.data();
  // Advances p to the first octet after the header, where the contents are then copied.
  ASN1_put_object(&p, 1, static_cast<int>(contents.size()), tag, xclass);
  std::memcpy(p, contents.data(), contents.size());
  return out;
}

// A null argument leaves its element out altogether. When both are given, [0] must be appended
// before [1], because a SEQUENCE is compared octet by octet in the order of its members.
Bytes Pair(const Bytes *issuedTo, const Bytes *issuedBy) {
  Bytes contents;
  if (issuedTo) {
    const Bytes e = Element(0, V_ASN1_CONTEXT_SPECIFIC, *issuedTo);
    contents.insert(contents.end(), e.begin(), e.end());
  }
  if (issuedBy) {
    const Bytes e = Element(1, V_ASN1_CONTEXT_SPECIFIC, *issuedBy);
    contents.insert(contents.end(), e.begin(), e.end());
  }
  return Element(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, contents);
}

// Reads the certificate back out of its object, so the comparison covers the stored certificate
// and not just the presence of a pointer.
std::string CertHex(CertObject cert) {
  ITEM der{};
  EXPECT_EQ(GetCertDER(&der, cert, nullptr), 0);
  return Hex(der);
}

TEST(CertPair, OnlyIssuedByAndBoth) {
  const Bytes root = thkq::test::ReadBytes(thkq::test::FixturePath("root.cert.der"));
  const Bytes ca = thkq::test::ReadBytes(thkq::test::FixturePath("ca.cert.der"));
  // Issued-by alone and both certificates take the same path. Only the expected pointer and the
  // extra [0] element differ.
  for (const bool both : {false, true}) {
    SCOPED_TRACE(both ? "both" : "issued-by only");
    const Bytes theirs = Pair(both ? &ca : nullptr, &root);
    CERT_PAIR *pair = nullptr;
    const ITEM in = Item(theirs);
    ASSERT_EQ(DecodeCertPairAlloc(&pair, &in), 0);
    // A missing certificate is reported as a null pointer, with no separate flag, so callers must
    // test issuedTo before using it.
    EXPECT_EQ(pair->issuedTo != nullptr, both);
    EXPECT_EQ(CertHex(pair->issuedBy), ToHex(root));
    if (both) {
      EXPECT_EQ(CertHex(pair->issuedTo), ToHex(ca));
    }
    ITEM out{};
    ASSERT_EQ(EncodeCertPairAlloc(&out, pair), 0);
    EXPECT_EQ(ToHex(Take(&out)), ToHex(theirs));
    FreeCertPair(&pair);
    EXPECT_EQ(pair, nullptr);
  }
  // A record built in code.
  CERT_PAIR built{};
  // Only issuedBy gets an object. issuedTo stays null from the zero initialisation, and the
  // encoder leaves out its element.
  ASSERT_EQ(CreateCertObject(&built.issuedBy), 0);
  const ITEM rootItem = Item(root);
  ASSERT_EQ(SetCertBER(built.issuedBy, &rootItem, nullptr), 0);
  ITEM out{};
  ASSERT_EQ(EncodeCertPairAlloc(&out, &built), 0);
  EXPECT_EQ(ToHex(Take(&out)), ToHex(Pair(nullptr, &root)));
  // The pair itself lives on the stack, so only the certificate object inside it is destroyed
  // here. FreeCertPair is for pairs that the decoder allocated.
  DestroyCertObject(&built.issuedBy);
}

TEST(CertPair, NeedsACertificate) {
  const auto codec = SET_CODEC(CertPair, FreeCertPair);
  // An absent certificate has one code per direction: 274 when a record is encoded, 266 when an
  // empty SEQUENCE is decoded.
  EXPECT_EQ(EncodeStatus(codec, CERT_PAIR{}), 274);
  EXPECT_EQ(DecodeStatus(codec, FromHex("3000")), 266);
  // Not a certificate inside the tag: the certificate object's code.
  EXPECT_NE(DecodeStatus(codec, FromHex("3007A1053003020101")), 0);
}

// ---- User notice ----------------------------------------------------------------------------

DISPLAY_TEXT Text(Pool *pool, UINT4 tag, const std::string &s) {
  // The tag is passed separately from the characters, so the cases below can label the same kind
  // of data with an allowed, a forbidden or a mismatched string type. The pool owns the characters
  // and has to outlive the returned text.
  const ITEM i = pool->Text(s);
  return DISPLAY_TEXT{i.data, i.len, tag};
}

TEST(UserNotice, GenconfValue) {
  Pool pool;
  UINT4 numbers[2] = {1, 42};
  // The notice borrows the numbers array and the pool's text. Tags 26 and 12 are VisibleString and
  // UTF8String, and the last two members switch on the notice reference and the explicit text, in
  // that order.
  USER_NOTICE built{Text(&pool, 26, "Fixture Org"), numbers, 2,
                    Text(&pool, 12, "For SET testing only"), 1, 1};
  ExpectGenconf("set-user-notice.cnf", SET_CODEC(UserNotice, FreeUserNotice), built,
                [](const USER_NOTICE &n) {
                  EXPECT_EQ(n.noticeRefPresent, 1u);
                  EXPECT_EQ(n.explicitTextPresent, 1u);
                  EXPECT_EQ(n.organization.tag, 26u);
                  EXPECT_EQ(std::string(reinterpret_cast<char *>(n.organization.data),
                                        n.organization.len),
                            "Fixture Org");
                  ASSERT_EQ(n.noticeCount, 2u);
                  EXPECT_EQ(n.noticeNumbers[1], 42u);
                  EXPECT_EQ(n.explicitText.tag, 12u);
                });
  // Explicit text only.
  built.noticeRefPresent = 0;
  ITEM out{};
  // organization and noticeNumbers are still filled in at this point. That the output holds only
  // the text shows that the flag, not the data, decides whether the reference is written.
  ASSERT_EQ(EncodeUserNoticeAlloc(&out, &built), 0);
  EXPECT_EQ(ToHex(Take(&out)),
            ToHex(GenconfText("asn1=SEQUENCE:n\n[n]\nt=UTF8:For SET testing only\n")));
  // With both flags off nothing is left to write, and the encoder refuses the notice instead of
  // producing an empty SEQUENCE.
  built.explicitTextPresent = 0;
  EXPECT_EQ(EncodeStatus(SET_CODEC(UserNotice, FreeUserNotice), built), 274);
}

TEST(UserNotice, DisplayTextRules) {
  Pool pool;
  // The limit of 200 counts characters, not octets: 400 octets pass as a BMPString and as
  // two-octet UTF-8, while 201 single-octet characters give 264. A string type outside the
  // permitted ones gives 261, and bad or missing contents give 263.
  const struct {
    const char *what;
    DISPLAY_TEXT text;
    int code;
  } kCases[] = {
      {"VisibleString of 200 characters", Text(&pool, 26, std::string(200, 'v')), 0},
      {"VisibleString of 201 characters", Text(&pool, 26, std::string(201, 'v')), 264},
      {"BMPString of 200 characters", Text(&pool, 30, std::string(400, 'b')), 0},
      {"IA5String", Text(&pool, 22, "ia5"), 0},
      {"UTF8String of 200 two-byte characters", Text(&pool, 12, [] {
         std::string s;
         // Each pass appends one character of two octets, so the string is 400 octets long but
         // sits exactly at the limit of 200 characters.
         for (int i = 0; i < 200; i++) s += "\xC3\xA9";
         return s;
       }()),
       0},
      {"invalid UTF-8", Text(&pool, 12, "\xC3"), 263},
      {"control character in a VisibleString", Text(&pool, 26, "a\tb"), 263},
      {"PrintableString", Text(&pool, 19, "printable"), 261},
      {"empty text", Text(&pool, 26, ""), 263},
      {"no text", DISPLAY_TEXT{}, 263},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    // The expected code is the same for the direct check and for the encoder below, so the encoder
    // has to pass the checker's code on unchanged.
    EXPECT_EQ(VerifyStringTag(&c.text), c.code);
    // Only the explicit text is switched on, so the organization cannot influence the result.
    const USER_NOTICE notice{{}, nullptr, 0, c.text, 0, 1};
    EXPECT_EQ(EncodeStatus(SET_CODEC(UserNotice, FreeUserNotice), notice), c.code);
  }
  EXPECT_EQ(VerifyStringTag(nullptr), 263);
  // The type rule holds when reading as well: a PrintableString gives 261 here, not the general
  // decoding error 266.
  EXPECT_EQ(DecodeStatus(SET_CODEC(UserNotice, FreeUserNotice),
                         GenconfText("asn1=SEQUENCE:n\n[n]\nt=PRINTABLESTRING:p\n")),
            261);
}

TEST(UserNotice, OrganizationNeedsNumbers) {
  const auto codec = SET_CODEC(UserNotice, FreeUserNotice);
  // The organization is well formed and the list of numbers is present but empty, so the empty
  // list alone causes the refusal.
  EXPECT_EQ(DecodeStatus(codec, GenconfText("asn1=SEQUENCE:n\n[n]\nr=SEQUENCE:r\n[r]\n"
                                            "o=VISIBLESTRING:Org\nl=SEQUENCE:l\n[l]\n")),
            266);
  EXPECT_EQ(DecodeStatus(codec, FromHex("3000")), 266) << "neither part";
  Pool pool;
  // The same gap on the encoding side: the reference is switched on with an organization but a
  // count of zero, which gives 274.
  const USER_NOTICE noNumbers{Text(&pool, 26, "Org"), nullptr, 0, {}, 1, 0};
  EXPECT_EQ(EncodeStatus(codec, noNumbers), 274);
}

// Sizes the allocator is asked for while the hook is in place.
std::vector<size_t> *g_sizes = nullptr;
// The hook is a plain function with no context argument, so it finds its list through a global
// pointer. While that pointer is null, it only forwards to malloc.
void *CountingMalloc(size_t n) {
  if (g_sizes) g_sizes->push_back(n);
  return std::malloc(n);
}

TEST(UserNotice, NumbersGrowTenAtATime) {
  std::string config = "asn1=SEQUENCE:n\n[n]\nr=SEQUENCE:r\n[r]\no=VISIBLESTRING:Org\n"
                       "l=SEQUENCE:l\n[l]\n";
  // Writes the numbers 0, 7, 14 and so on. The last one is 24 * 7 = 168, which is checked after
  // decoding.
  for (int i = 0; i < 25; i++) config += "n" + std::to_string(i) + "=INT:" + std::to_string(i * 7) + "\n";
  const Bytes der = GenconfText(config);
  std::vector<size_t> sizes;
  USER_NOTICE *n = nullptr;
  const ITEM in = Item(der);
  g_sizes = &sizes;
  thkq::memhooks::SetMalloc(CountingMalloc);
  const int rc = DecodeUserNoticeAlloc(&n, &in);
  // Hook and pointer are reset before the first ASSERT. A failing ASSERT leaves the test at once,
  // and later allocations would then be recorded in a vector that no longer exists.
  thkq::memhooks::SetMalloc(nullptr);
  g_sizes = nullptr;
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(n->noticeCount, 25u);
  EXPECT_EQ(n->noticeNumbers[24], 168u);
  std::vector<size_t> arrays;
  // Picks out the array blocks by size: multiples of ten numbers, up to forty. The upper bound
  // lies above the 30 slots needed, so one growth step too many would also show up.
  for (size_t s : sizes)
    if (s % (10 * sizeof(UINT4)) == 0 && s <= 40 * sizeof(UINT4)) arrays.push_back(s);
  // With UINT4 at 4 octets, 25 numbers need room for 10, then 20, then 30 entries, which is 40, 80
  // and 120 octets.
  EXPECT_EQ(arrays, (std::vector<size_t>{40, 80, 120}));
  FreeUserNotice(&n);
}

// ---- Certificate hash and archive cutoff ------------------------------------------------------

TEST(CertHash, GenconfValue) {
  Pool pool;
  const CERT_HASH built{DIGEST_MD5, pool.Hex("00112233445566778899AABBCCDDEEFF")};
  ExpectGenconf("set-cert-hash.cnf", SET_CODEC(CertHash, FreeCertHash), built,
                [](const CERT_HASH &h) {
                  EXPECT_EQ(h.digest, static_cast<UINT4>(DIGEST_MD5));
                  EXPECT_EQ(Hex(h.hash), "00112233445566778899AABBCCDDEEFF");
                });
  ITEM out{};
  ASSERT_EQ(EncodeCertHashAlloc(&out, &built), 0);
  // The algorithm identifier is 0C, or 12, octets long: 10 for the object identifier with its
  // header and 2 for 05 00. The encoder thus writes the parameters as NULL and does not leave them
  // out.
  EXPECT_NE(ToHex(Take(&out)).find("300C06082A864886F70D02050500"), std::string::npos);
}

TEST(CertHash, Rules) {
  Pool pool;
  const auto codec = SET_CODEC(CertHash, FreeCertHash);
  // The hash length has to match the digest: SHA-1 takes 20 octets, so 16 is refused. A digest
  // without a table row fails with 293 even though its 32 octets would be the right length.
  const struct {
    const char *what;
    UINT4 digest;
    unsigned int length;
    int code;
  } kEncode[] = {
      {"SHA-1 of 20 octets", DIGEST_SHA1, 20, 0},
      {"SHA-1 of 16 octets", DIGEST_SHA1, 16, 286},
      {"MD2 of 16 octets", DIGEST_MD2, 16, 0},
      {"SHA-256 (no row)", DIGEST_SHA256, 32, 293},
      {"empty hash", DIGEST_MD5, 0, 274},
  };
  for (const auto &c : kEncode) {
    SCOPED_TRACE(c.what);
    // A length of 0 yields an item with no data at all, which is reported as missing (274) and not
    // as a wrong length (286).
    const CERT_HASH h{c.digest, c.length ? pool.Repeat('h', c.length) : ITEM{}};
    EXPECT_EQ(EncodeStatus(codec, h), c.code);
  }
  // Section [a] holds the object identifier alone, so the accepted cases also show that the
  // decoder does not insist on a NULL parameter.
  auto hash = [](const std::string &oid, unsigned int length) {
    return GenconfText("asn1=SEQUENCE:h\n[h]\na=SEQUENCE:a\nv=FORMAT:HEX,OCT:" +
                       ToHex(Bytes(length, 0xAB)) + "\n[a]\no=OID:" + oid + "\n");
  };
  EXPECT_EQ(DecodeStatus(codec, hash("sha1", 20)), 0);
  // The same mismatch that gives 286 when encoding gives 301 when decoding. Callers that handle
  // this error must know both codes.
  EXPECT_EQ(DecodeStatus(codec, hash("sha1", 16)), 301);
  EXPECT_EQ(DecodeStatus(codec, hash("sha256", 32)), 293);
  EXPECT_EQ(DecodeStatus(codec, hash("md2", 16)), 0);
  EXPECT_EQ(VerifyCertHashOID(nullptr, nullptr, nullptr), 304);
}

TEST(ArchiveCutOff, GenconfValueAndFailures) {
  const auto codec = SET_CODEC(ArchiveCutOff, FreeArchiveCutOff);
  ExpectGenconf("set-archive-cutoff.cnf", codec, ARCHIVE_CUT_OFF{GTIME{2024, 1, 2, 3, 4, 5, 0, 0}},
                [](const ARCHIVE_CUT_OFF &a) {
                  EXPECT_EQ(a.time.year, 2024u);
                  EXPECT_EQ(a.time.second, 5u);
                });
  ITEM out{};
  EXPECT_EQ(EncodeArchiveCutOffAlloc(&out, nullptr), 274);
  // Tag 04 is an OCTET STRING where a GeneralizedTime, tag 18, is required.
  EXPECT_EQ(DecodeStatus(codec, FromHex("0403010203")), 266);
  // The header announces three octets but only two follow.
  EXPECT_EQ(DecodeStatus(codec, FromHex("18033230")), 266) << "cut short";
  // 15 is the length of the time string appended below. The element is well formed, so the refusal
  // comes from the month 13 and not from the framing.
  Bytes month13 = {0x18, 15};
  for (char c : std::string("20241302030405Z")) month13.push_back(static_cast<unsigned char>(c));
  EXPECT_EQ(DecodeStatus(codec, month13), 266);
}

}  // namespace
