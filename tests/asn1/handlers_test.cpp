// The standard handlers and the element-level calls (header decoder,
// DecodeAny, EncodeAnyAlloc, indefinite lengths).
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "tests/asn1/util.h"

namespace {

using namespace asn1test;
using thkq::test::FromHex;
using thkq::test::ToHex;

int64_t Timegm(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

const ASN_TEMPLATE kTime[] = {{0x17, OldBERGetUTCTime, OldBERSetUTCTime, 1, nullptr}};

int DecodeTime(const std::string &text, UINT4 *out) {
  Bytes der{0x17, static_cast<uint8_t>(text.size())};
  der.insert(der.end(), text.begin(), text.end());
  void *slots[2] = {nullptr, out};
  return Decode(kTime, slots, der);
}

TEST(Handlers, UtcTimeDecodesLikeTimegm) {
  struct Case {
    const char *text;
    int64_t expected;  // -1: refused
  } cases[] = {
      {"700101000000Z", 0},
      {"250101120000Z", Timegm(2025, 1, 1, 12, 0, 0)},
      {"2501011200Z", Timegm(2025, 1, 1, 12, 0, 0)},
      {"991231235959Z", Timegm(1999, 12, 31, 23, 59, 59)},
      {"491231235959Z", Timegm(2049, 12, 31, 23, 59, 59)},
      {"000229000000Z", Timegm(2000, 2, 29, 0, 0, 0)},
      {"2501011200+0130", Timegm(2025, 1, 1, 10, 30, 0)},
      {"250101120000-0200", Timegm(2025, 1, 1, 14, 0, 0)},
      {"691231235959Z", -1},  // before 1970
      {"500101000000Z", -1},  // 1950
      {"230229000000Z", -1},  // not a leap year
      {"251301000000Z", -1},
      {"250132000000Z", -1},
      {"250101240000Z", -1},
      {"250101126000Z", -1},
      {"250101120060Z", -1},
      {"25010112000Z", -1},
      {"250101120000", -1},
      {"250101120000z", -1},
      {"2501011200+2400", -1},
      {"25O101120000Z", -1},
      {"", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    UINT4 t = 12345;
    int rc = DecodeTime(c.text, &t);
    if (c.expected < 0) {
      EXPECT_EQ(rc, ASN_E_BAD_ENCODING);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(t, static_cast<UINT4>(c.expected));
    }
  }
}

TEST(Handlers, UtcTimeEncodes) {
  struct Case {
    int64_t t;
    const char *text;
  } cases[] = {
      {0, "700101000000Z"},
      {Timegm(2000, 2, 29, 1, 2, 3), "000229010203Z"},
      {Timegm(2049, 12, 31, 23, 59, 59), "491231235959Z"},
      {Timegm(1999, 12, 31, 23, 59, 59), "991231235959Z"},
  };
  for (const Case &c : cases) {
    UINT4 t = static_cast<UINT4>(c.t);
    void *slots[2] = {nullptr, &t};
    Bytes out;
    ASSERT_EQ(Encode(kTime, slots, &out), 0);
    EXPECT_EQ(std::string(out.begin() + 2, out.end()), c.text);
    EXPECT_EQ(out[0], 0x17);
  }
  UINT4 late = static_cast<UINT4>(Timegm(2050, 1, 1, 0, 0, 0));
  void *slots[2] = {nullptr, &late};
  Bytes out;
  EXPECT_EQ(Encode(kTime, slots, &out), ASN_E_BAD_ARGUMENT);
}

// X.509 Time: either type, 1970..2106 held as is, earlier and later clamped
// to the ends of 32 bits.
const ASN_TEMPLATE kX509Time[] = {{0x102, cryptoC_ASN_GetTime, cryptoC_ASN_SetTime, 1, nullptr}};

TEST(Handlers, X509TimeDecodes) {
  constexpr int64_t kMax = 0xFFFFFFFFll;
  struct Case {
    unsigned tag;
    const char *text;
    int64_t expected;  // -1: refused
  } cases[] = {
      {0x17, "250101120000Z", Timegm(2025, 1, 1, 12, 0, 0)},
      {0x17, "500101000000Z", 0},  // 1950
      {0x17, "691231235959Z", 0},
      {0x17, "700101000000Z", 0},
      {0x17, "491231235959Z", Timegm(2049, 12, 31, 23, 59, 59)},
      {0x17, "2501011200+0130", Timegm(2025, 1, 1, 10, 30, 0)},
      {0x18, "20250101120000Z", Timegm(2025, 1, 1, 12, 0, 0)},
      {0x18, "20500101000000Z", Timegm(2050, 1, 1, 0, 0, 0)},
      {0x18, "19500101000000Z", 0},
      {0x18, "00010101000000Z", 0},
      {0x18, "21060207062815Z", kMax},
      {0x18, "21060207062816Z", kMax},
      {0x18, "99991231235959Z", kMax},
      {0x18, "20250101120000.999Z", Timegm(2025, 1, 1, 12, 0, 0)},
      {0x18, "202501011200Z", Timegm(2025, 1, 1, 12, 0, 0)},
      {0x18, "20250101120000-0100", Timegm(2025, 1, 1, 13, 0, 0)},
      {0x18, "20240229000000Z", Timegm(2024, 2, 29, 0, 0, 0)},
      {0x18, "21000229000000Z", -1},  // 2100 is no leap year
      {0x18, "20251301000000Z", -1},
      {0x18, "20250101120000.Z", -1},
      {0x18, "20250101120000", -1},
      {0x18, "2501011200Z", -1},     // no minutes
      {0x17, "20250101120000Z", -1},  // four digits in a UTCTime
      {0x17, "250101120000.5Z", -1},
      {0x04, "250101120000Z", -1},
      {0x37, "250101120000Z", -1},  // constructed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Bytes der{static_cast<uint8_t>(c.tag), static_cast<uint8_t>(std::string(c.text).size())};
    der.insert(der.end(), c.text, c.text + std::string(c.text).size());
    UINT4 t = 12345;
    void *slots[2] = {nullptr, &t};
    int rc = Decode(kX509Time, slots, der);
    if (c.expected < 0) {
      EXPECT_EQ(rc, ASN_E_BAD_ENCODING);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(t, static_cast<UINT4>(c.expected));
    }
  }
}

TEST(Handlers, X509TimeEncodesUtcThrough2049) {
  struct Case {
    int64_t t;
    const char *der;
  } cases[] = {
      {0, "170D 3730303130313030303030305A"},
      {Timegm(2049, 12, 31, 23, 59, 59), "170D 3439313233313233353935395A"},
      {Timegm(2050, 1, 1, 0, 0, 0), "180F 32303530303130313030303030305A"},
      {0xFFFFFFFFll, "180F 32313036303230373036323831355A"},
  };
  for (const Case &c : cases) {
    UINT4 t = static_cast<UINT4>(c.t);
    void *slots[2] = {nullptr, &t};
    Bytes out;
    ASSERT_EQ(Encode(kX509Time, slots, &out), 0);
    EXPECT_EQ(ToHex(out), ToHex(FromHex(c.der)));
    UINT4 back = 0;
    void *again[2] = {nullptr, &back};
    ASSERT_EQ(Decode(kX509Time, again, out), 0);
    EXPECT_EQ(back, t);
  }
}

TEST(Handlers, CanonicalIntegerAndNonNegativeEncoder) {
  const ASN_TEMPLATE t[] = {
      {0x02, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 1, nullptr}};
  struct Case {
    const char *der, *magnitude;  // null magnitude: refused
  } decodes[] = {
      {"020100", "00"}, {"02020000", "00"},  {"02020085", "85"}, {"0203000102", "0102"},
      {"02017F", "7F"}, {"020180", nullptr}, {"0200", nullptr},
  };
  for (const Case &c : decodes) {
    SCOPED_TRACE(c.der);
    ITEM v{};
    void *slots[2] = {nullptr, &v};
    Bytes der = FromHex(c.der);
    int rc = Decode(t, slots, der);
    if (!c.magnitude) {
      EXPECT_EQ(rc, ASN_E_BAD_ENCODING);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ToHex(v.data, v.len), c.magnitude);
  }
  struct Enc {
    const char *magnitude, *der;
  } encodes[] = {{"", "020100"},         {"000000", "020100"}, {"85", "02020085"},
                 {"000085", "02020085"}, {"7F", "02017F"},     {"0102", "02020102"},
                 {"FFFF", "020300FFFF"}};
  for (const Enc &c : encodes) {
    SCOPED_TRACE(c.magnitude);
    Bytes m = FromHex(c.magnitude);
    ITEM v = ItemOf(m);
    void *slots[2] = {nullptr, &v};
    Bytes out;
    ASSERT_EQ(Encode(t, slots, &out), 0);
    EXPECT_EQ(ToHex(out), c.der);
  }
}

TEST(Handlers, SmallIntegersAndEnumerated) {
  const ASN_TEMPLATE u2[] = {{0x0A, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, nullptr}};
  const ASN_TEMPLATE u4[] = {{0x02, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, nullptr}};
  struct Case {
    unsigned value;
    const char *der;
  } cases[] = {{0, "0100"}, {127, "017F"}, {128, "020080"}, {256, "020100"}, {65535, "0300FFFF"}};
  for (const Case &c : cases) {
    UINT2 v = static_cast<UINT2>(c.value), back = 0;
    void *slots[2] = {nullptr, &v};
    Bytes out;
    ASSERT_EQ(Encode(u2, slots, &out), 0);
    EXPECT_EQ(ToHex(out), "0A" + std::string(c.der));
    slots[1] = &back;
    ASSERT_EQ(Decode(u2, slots, out), 0);
    EXPECT_EQ(back, c.value);
  }
  UINT4 big = 0xFFFFFFFFu, back = 0;
  void *slots[2] = {nullptr, &big};
  Bytes out;
  ASSERT_EQ(Encode(u4, slots, &out), 0);
  EXPECT_EQ(ToHex(out), "020500FFFFFFFF");
  slots[1] = &back;
  ASSERT_EQ(Decode(u4, slots, out), 0);
  EXPECT_EQ(back, 0xFFFFFFFFu);
  EXPECT_EQ(Decode(u4, slots, FromHex("0206000100000000")), ASN_E_BAD_ENCODING);
}

TEST(Handlers, BitStringRecord) {
  const ASN_TEMPLATE t[] = {{0x03, cryptoC_ASN_GetBitString, cryptoC_ASN_SetBitString, 1, nullptr}};
  ASN_BIT_STRING b{};
  void *slots[2] = {nullptr, &b};
  Bytes der = FromHex("030306A5C0");
  ASSERT_EQ(Decode(t, slots, der), 0);
  EXPECT_EQ(b.unusedBits, 6u);
  EXPECT_EQ(ToHex(b.data, b.len), "A5C0");
  Bytes out;
  ASSERT_EQ(Encode(t, slots, &out), 0);
  EXPECT_EQ(ToHex(out), "030306A5C0");
  for (const char *bad : {"0300", "030108", "030101", "03020800"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Decode(t, slots, FromHex(bad)), ASN_E_BAD_ENCODING);
  }
  // Segments of a BER constructed BIT STRING are not the value.
  EXPECT_EQ(Decode(t, slots, FromHex("2380 03020000 0000")), ASN_E_BAD_ENCODING);
  b.unusedBits = 8;
  EXPECT_EQ(Encode(t, slots, &out), ASN_E_BAD_ARGUMENT);
}

TEST(Elements, DecodeAnyTable) {
  struct Case {
    const char *element;
    unsigned tag;
    int code;
    const char *contents;
  } cases[] = {
      {"3003020101", 0x30, 0, "020101"},
      {"3103020101", 0x30, ASN_E_BAD_ENCODING, nullptr},      // another tag
      {"30800201010000", 0x30, ASN_E_BAD_ENCODING, nullptr},  // indefinite
      {"3003020101FF", 0x30, ASN_E_BAD_ENCODING, nullptr},    // trailing byte
      {"30040201", 0x30, ASN_E_TRUNCATED, nullptr},
      {"0481020102", 0x04, 0, "0102"},  // long form accepted
      {"", 0x30, ASN_E_TRUNCATED, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.element);
    Bytes e = FromHex(c.element);
    ITEM element = ItemOf(e), contents{};
    EXPECT_EQ(cryptoC_ASN_DecodeAny(&contents, c.tag, &element), c.code);
    if (c.contents) {
      EXPECT_EQ(ToHex(contents.data, contents.len), c.contents);
    }
  }
}

TEST(Elements, EncodeAnyAllocWritesMinimalLengths) {
  for (unsigned n : {0u, 1u, 127u, 128u, 255u, 256u, 70000u}) {
    Bytes contents(n, 0x5A);
    ITEM out{};
    ASSERT_EQ(cryptoC_ASN_EncodeAnyAlloc(&out, contents.data(), n, 0x04), 0);
    Bytes der = Take(&out);
    // The OpenSSL command line reads back one OCTET STRING of n bytes.
    std::string parsed =
        thkq::test::Openssl({"asn1parse", "-inform", "DER"}, std::string(der.begin(), der.end()));
    size_t header = n < 128 ? 2 : n < 256 ? 3 : n < 65536 ? 4 : 5;
    EXPECT_EQ(der.size(), header + n);
    char expected[64];
    std::snprintf(expected, sizeof expected, "hl=%zu l=%4u prim", header, n);
    EXPECT_NE(parsed.find(expected), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("OCTET STRING"), std::string::npos);
  }
}

TEST(Elements, HeaderDecoderAndIndefiniteLength) {
  struct Case {
    const char *data;
    int code;
    unsigned total, identifier, extra, contentsLen;
  } cases[] = {
      {"3003020101", 0, 5, 0x30, 0, 3},         {"048200020102", 0, 6, 0x04, 0, 2},
      {"3080020101 0000", 0, 0, 0x30, 0, 5},  // contents: everything after the header
      {"BF8A3901 00", 0, 5, 0xBF, 2, 1},        {"0280", ASN_E_BAD_ARGUMENT, 0, 0, 0, 0},
      {"3085", ASN_E_BAD_ARGUMENT, 0, 0, 0, 0}, {"300402", ASN_E_BAD_ARGUMENT, 0, 0, 0, 0},
      {"30", ASN_E_BAD_ARGUMENT, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data);
    Bytes d = FromHex(c.data);
    unsigned total = 99, id = 0, extra = 0;
    ITEM contents{};
    int rc = cryptoC_ASN_DecodeType(&total, &id, &extra, &contents, d.data(),
                                    static_cast<unsigned>(d.size()));
    ASSERT_EQ(rc, c.code);
    if (rc) continue;
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(id, c.identifier);
    EXPECT_EQ(extra, c.extra);
    EXPECT_EQ(contents.len, c.contentsLen);
  }
  struct Len {
    const char *data;
    int code;
    unsigned len;
  } lens[] = {
      {"3080 020101 0000", 0, 7},
      {"3080 2480 040101 0000 0000 FFFF", 0, 11},
      {"3003020101", 0, 5},
      {"3080 020101", ASN_E_TRUNCATED, 0},
      {"3080 028001 0000", ASN_E_BAD_ENCODING, 0},
  };
  for (const Len &c : lens) {
    SCOPED_TRACE(c.data);
    Bytes d = FromHex(c.data);
    unsigned len = 0;
    ASSERT_EQ(cryptoC__A_GetIndefiniteElementLen(&len, d.data(), static_cast<unsigned>(d.size())),
              c.code);
    if (!c.code) {
      EXPECT_EQ(len, c.len);
    }
  }
  ASN_HEADER h;
  Bytes cut = FromHex("1F81");
  EXPECT_EQ(cryptoC_ASN_ReadHeader(&h, cut.data(), 2), ASN_E_TRUNCATED);
  Bytes ok = FromHex("BF8A3905");
  ASSERT_EQ(cryptoC_ASN_ReadHeader(&h, ok.data(), 4), 0);
  EXPECT_EQ(h.tagNumber, 0x539u);
  EXPECT_EQ(h.contentsLen, 5u);  // not present: the header decoder does not look
}

}  // namespace
