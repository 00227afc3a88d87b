/*
 * Checks the template-driven BER coder, its serial number rules and its stream layer, with openssl
 * asn1parse as an outside reader. A template lists the elements, and an entry's fourth field picks
 * the caller's slot for its value; slot 0 stays null. Decoding fills the slots, with items that
 * can point into the input, and encoding reads them. Output from the Alloc calls belongs to the
 * caller and is released with T_free. The stream tests put a BER_STREAM or a streaming encode on
 * top of an IO_CTX.
 */
#include "toolkit/objects/templateglue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/tmem.h"
#include "tests/support/testsupport.h"
#include "toolkit/objects/tkerrors.h"

using thkq::test::Bytes;
using thkq::test::FromHex;
using thkq::test::ToHex;

namespace {

std::string Hex(const ITEM &i) { return ToHex(i.data, i.len); }
// Decodes and prints the hex again, so expected values can be written with spaces and still equal
// the output of Hex.
std::string H(const char *hex) { return ToHex(FromHex(hex)); }

// SEQUENCE { version [0] EXPLICIT INTEGER OPTIONAL, serial INTEGER, second INTEGER }
const ASN_TEMPLATE kSerials[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x2A0, nullptr, nullptr, 0, nullptr},
    {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, nullptr},
    {0x02, T_BERGetSerialNumber, T_BERSetSerialNumber, 2, nullptr},
    {0x02, nullptr, nullptr, 3, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};
// serial INTEGER alone
const ASN_TEMPLATE kSerial[] = {
    {0x02, T_BERGetSerialNumber, T_BERSetSerialNumber, 1, nullptr},
};
// Without conversion functions the slot stands for the whole element, header included: to encode
// 04 03 01 02 03 the caller supplies those five bytes, not three.
const ASN_TEMPLATE kOctets[] = {{0x04, nullptr, nullptr, 1, nullptr}};
const ASN_TEMPLATE kAny[] = {{0x102, nullptr, nullptr, 1, nullptr}};

// Serials keep their sign: the two's-complement octets in their shortest
// form, as libcrypto reads the same INTEGER (BN_signed semantics).
TEST(BerSerial, TwosComplementShortestForm) {
  const struct {
    // The input, the serial after padding is dropped, and its text. The text is sign and
    // magnitude: 85 has its top bit set, so it is 85 minus 100 hex, or -7b, while 00 85 is plain
    // 85.
    const char *der, *serial, *text;
  } cases[] = {
      {"02 01 00", "00", "00"},
      {"02 02 00 00", "00", "00"},
      {"02 02 00 85", "00 85", "85"},
      {"02 01 85", "85", "-7b"},
      {"02 01 FF", "FF", "-01"},
      {"02 02 00 FF", "00 FF", "ff"},
      {"02 02 FF FF", "FF", "-01"},
      {"02 02 FF 7F", "FF 7F", "-81"},
      {"02 01 80", "80", "-80"},
      {"02 04 00 00 01 02", "01 02", "0102"},
      {"02 02 7F FF", "7F FF", "7fff"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.der);
    Bytes der = FromHex(c.der);
    ITEM serial = {nullptr, 0};
    void *slots[] = {nullptr, &serial};
    ASSERT_EQ(T_BERDecode(nullptr, kSerial, slots, der.data(), der.size()), 0);
    EXPECT_EQ(Hex(serial), H(c.serial));
    // The decoded item is a view of the input, so der must outlive it and serial.data must not be
    // freed.
    EXPECT_TRUE(serial.data >= der.data() && serial.data < der.data() + der.size())
        << "points into the input";
    char *text = nullptr;
    ASSERT_EQ(SerialNumberToHexAlloc(&text, &serial), 0);
    EXPECT_STREQ(text, c.text);
    T_free(reinterpret_cast<POINTER>(text));
    // openssl reads the same sign and digits (it refuses padded INTEGERs).
    if (serial.len + 2 == der.size()) {
      std::string parsed = thkq::test::Openssl({"asn1parse", "-inform", "DER"},
                                               std::string(der.begin(), der.end()));
      std::string digits = c.text[0] == '-' ? c.text + 1 : c.text;
      std::transform(digits.begin(), digits.end(), digits.begin(), ::toupper);
      // openssl prints capitals and puts the minus after the colon, so "-7b" is looked for as
      // ":-7B".
      EXPECT_NE(parsed.find(std::string(c.text[0] == '-' ? ":-" : ":") + digits),
                std::string::npos)
          << parsed;
    }
    // Written again, the INTEGER is the shortest form of the same number.
    ITEM out = {nullptr, 0};
    ASSERT_EQ(T_BEREncodeAlloc(&out, kSerial, slots), 0);
    // One length octet is enough, since the serials in the table have at most two bytes.
    Bytes shortest = {0x02, static_cast<unsigned char>(serial.len)};
    shortest.insert(shortest.end(), serial.data, serial.data + serial.len);
    EXPECT_EQ(Hex(out), ToHex(shortest));
    T_free(out.data);
  }
  Bytes empty = FromHex("02 00");
  ITEM serial = {nullptr, 0};
  void *slots[] = {nullptr, &serial};
  // An INTEGER needs at least one content octet, so a length of 0 is an error and not the number
  // zero.
  EXPECT_EQ(T_BERDecode(nullptr, kSerial, slots, empty.data(), empty.size()), TK_BAD_ARGUMENT);
}

TEST(BerSerial, ProcessInPlace) {
  const struct {
    // A leading 00 goes when the next octet's top bit is clear, and a leading FF when it is set.
    // So 00 80 and FF 00 must stay: without the first octet their sign would change.
    const char *in, *out;
  } cases[] = {
      {"00 00 00", "00"}, {"00 00 7F", "7F"}, {"00 80", "00 80"},
      {"FF FF 80", "80"}, {"FF 00", "FF 00"}, {"85", "85"},
  };
  for (const auto &c : cases) {
    Bytes in = FromHex(c.in);
    unsigned char *p = in.data();
    unsigned len = static_cast<unsigned>(in.size());
    ASSERT_EQ(ProcessSerialNumber(&p, &len), 0) << c.in;
    EXPECT_EQ(ToHex(p, len), H(c.out)) << c.in;
    // The pointer moves forward and the length shrinks; the end stays put. A caller that allocated
    // the buffer must keep the original pointer to free it.
    EXPECT_EQ(p + len, in.data() + in.size()) << "a tail of the input";
  }
  // Has one byte because C++ has no zero-length arrays. The length of 0 below is what counts.
  unsigned char none[] = {1};
  unsigned char *p = none;
  unsigned len = 0;
  EXPECT_EQ(ProcessSerialNumber(&p, &len), TK_BAD_ARGUMENT);
}

TEST(BerSerial, EncodedAsHeldAndOpensslAgrees) {
  const struct {
    // The top bit gives the sign: 85 01 stays negative and reads as -7AFF (10000 minus 8501 hex),
    // and the leading 00 in the first row keeps 8501 positive.
    const char *serial, *integer, *openssl;
  } cases[] = {
      {"00 85 01", "02 03 00 85 01", ":8501"},
      {"85 01", "02 02 85 01", ":-7AFF"},
      {"00 00 7F", "02 01 7F", ":7F"},
      {"", "02 01 00", ":00"},  // none given
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.serial);
    Bytes held = FromHex(c.serial);
    // The empty row gives an item of length 0, which must still become a valid INTEGER, 02 01 00.
    ITEM serial = {held.data(), static_cast<unsigned>(held.size())};
    UINT2 version = 2;
    Bytes second = FromHex("02 01 07");
    // This entry has no conversion functions, so the item holds the complete INTEGER with its
    // header, unlike the serial, which is contents alone.
    ITEM secondItem = {second.data(), static_cast<unsigned>(second.size())};
    void *slots[] = {nullptr, &version, &serial, &secondItem};
    ITEM out = {nullptr, 0};
    ASSERT_EQ(T_BEREncodeAlloc(&out, kSerials, slots), 0);
    Bytes integer = FromHex(c.integer);
    EXPECT_NE(Hex(out).find(ToHex(integer)), std::string::npos) << Hex(out);
    // Built from a pointer range because the encoding may contain zero bytes.
    std::string parsed = thkq::test::Openssl({"asn1parse", "-inform", "DER"},
                                             std::string(out.data, out.data + out.len));
    EXPECT_NE(parsed.find(c.openssl), std::string::npos) << parsed;
    T_free(out.data);
  }
}

TEST(BerGlue, AbsentOptionalLeavesItsSlotAlone) {
  Bytes der = FromHex("30 06 02 01 05 02 01 07");
  // A value that decoding would not produce here, so an unwanted write to the slot of the absent
  // version would show.
  UINT2 version = 0xBEEF;
  ITEM s = {nullptr, 0}, t = {nullptr, 0};
  void *slots[] = {nullptr, &version, &s, &t};
  unsigned consumed = 0;
  ASSERT_EQ(T_BERDecode(&consumed, kSerials, slots, der.data(), der.size()), 0);
  EXPECT_EQ(consumed, 8u);
  EXPECT_EQ(version, 0xBEEF);
  // The first INTEGER lands in the serial's slot, so skipping the optional element does not shift
  // the later ones.
  EXPECT_EQ(Hex(s), "05");
}

TEST(BerGlue, ErrorTableAfterConversion) {
  const struct {
    const char *name;
    const ASN_TEMPLATE *t;
    const char *hex;
    int status;
  } cases[] = {
      {"truncated", kSerials, "30 08 02 01 05 02 01", TK_KIT_INPUT_SHORT},
      {"length octet 0x85", kOctets, "04 85 00 00 00 00 01 AA", TK_BAD_ENCODING},
      {"primitive with indefinite length", kOctets, "04 80 01 02 00 00", TK_BAD_ENCODING},
      {"wrong tag", kOctets, "02 01 05", TK_BAD_ENCODING},
      {"missing required element", kSerials, "30 03 02 01 05", TK_BAD_ENCODING},
      {"members leave contents over", kSerials, "30 07 02 01 05 02 01 07 FF", TK_BAD_ENCODING},
      {"trailing bytes", kOctets, "04 01 AA 00", TK_BAD_ENCODING},
  };
  for (const auto &c : cases) {
    Bytes in = FromHex(c.hex);
    ITEM a = {nullptr, 0}, b = {nullptr, 0}, d = {nullptr, 0};
    UINT2 v = 0;
    // The slot's type must fit the template: the first entry with a slot is an item in kOctets and
    // a UINT2 in kSerials.
    void *slots[] = {nullptr, c.t == kOctets ? static_cast<void *>(&a) : &v, &b, &d};
    EXPECT_EQ(T_BERDecode(nullptr, c.t, slots, in.data(), in.size()), c.status) << c.name;
  }
  // A required value absent on encode.
  ITEM serial = {nullptr, 0};
  // The null in slot 1 is allowed, because the version is optional. The null in slot 3 is the
  // error under test, and the serial is given a value so that it can't be the cause.
  void *slots[] = {nullptr, nullptr, &serial, nullptr};
  Bytes magnitude = FromHex("01");
  serial = ITEM{magnitude.data(), 1};
  ITEM out = {nullptr, 0};
  EXPECT_EQ(T_BEREncodeAlloc(&out, kSerials, slots), TK_BAD_ARGUMENT);
  // A failed encode leaves the output empty, so there is nothing to free.
  EXPECT_EQ(out.data, nullptr);
}

TEST(BerGlue, EncodeIntoABuffer) {
  Bytes value = FromHex("04 03 01 02 03");
  ITEM v = {value.data(), static_cast<unsigned>(value.size())};
  void *slots[] = {nullptr, &v};
  unsigned char buf[8];
  unsigned len = 0;
  // The third argument is the room available. The element takes 5 bytes, so 4 is too small even
  // though the array itself has 8.
  EXPECT_EQ(T_BEREncode(buf, &len, 4, kOctets, slots), TK_BUFFER_TOO_SMALL);
  ASSERT_EQ(T_BEREncode(buf, &len, sizeof buf, kOctets, slots), 0);
  EXPECT_EQ(ToHex(buf, len), H("04 03 01 02 03"));
}

TEST(BerGlue, RecodeBerToDer) {
  // Three BER liberties at once: a SEQUENCE of indefinite length, an OCTET STRING in two pieces
  // (AA and BB CC), and a length of 1 in long form (81 01). DER joins the pieces and shortens the
  // header, leaving 5 + 3 = 8 content bytes.
  Bytes ber = FromHex("30 80 24 80 04 01 AA 04 02 BB CC 00 00 02 81 01 05 00 00");
  ITEM out = {nullptr, 0};
  void *slots[] = {nullptr, nullptr};
  ASSERT_EQ(T_BERRecodeAlloc(&out, kAny, slots, ber.data(), ber.size()), 0);
  EXPECT_EQ(Hex(out), H("30 08 04 03 AA BB CC 02 01 05"));
  // OpenSSL reads the same values from the BER input.
  std::string theirs = thkq::test::Openssl({"asn1parse", "-inform", "DER"},
                                           std::string(ber.begin(), ber.end()));
  EXPECT_NE(theirs.find("INTEGER           :05"), std::string::npos) << theirs;
  // Copied before the free, because the same item takes the second result.
  Bytes der(out.data, out.data + out.len);
  T_free(out.data);
  ASSERT_EQ(T_BERRecodeAlloc(&out, kAny, slots, der.data(), der.size()), 0);
  EXPECT_EQ(Hex(out), ToHex(der)) << "DER comes back unchanged";
  T_free(out.data);
}

TEST(BerGlue, AnyElements) {
  Bytes seq = FromHex("30 03 02 01 05");
  ITEM element = {seq.data(), static_cast<unsigned>(seq.size())};
  ITEM contents = {nullptr, 0};
  ASSERT_EQ(T_BERDecodeAny(&contents, 0x30, &element), 0);
  EXPECT_EQ(Hex(contents), H("02 01 05"));
  // The contents are not copied: they start right after the two header bytes of the input.
  EXPECT_EQ(contents.data, seq.data() + 2);
  Bytes set = FromHex("31 03 02 01 05");
  element = ITEM{set.data(), static_cast<unsigned>(set.size())};
  EXPECT_NE(T_BERDecodeAny(&contents, 0x30, &element), 0);
  Bytes indefinite = FromHex("30 80 02 01 05 00 00");
  element = ITEM{indefinite.data(), static_cast<unsigned>(indefinite.size())};
  EXPECT_NE(T_BERDecodeAny(&contents, 0x30, &element), 0) << "definite lengths only";
  Bytes body(200, 0x61);
  ITEM out = {nullptr, 0};
  ASSERT_EQ(T_BEREncodeAnyAlloc(&out, body.data(), body.size(), 0x04), 0);
  // 200 bytes no longer fit the short length form, so the header is 04 81 C8, and 3 + 200 makes
  // 203.
  EXPECT_EQ(out.len, 203u);
  EXPECT_EQ(ToHex(out.data, 3), H("04 81 C8"));
  T_free(out.data);
}

TEST(BerGlue, HeaderDecoding) {
  const struct {
    const char *name, *hex;
    int status;
    // Extra counts the identifier octets after the first: 9F 81 01 has two. In the indefinite row
    // the total of 11 is 2 header bytes, 7 of contents and 2 for the end marker; the inner 00 00
    // belongs to the nested element.
    unsigned total, identifier, extra, contents;
  } cases[] = {
      {"definite", "30 03 02 01 05", 0, 5, 0x30, 0, 3},
      {"long form", "04 81 02 AA BB", 0, 5, 0x04, 0, 2},
      {"high tag", "9F 81 01 01 AA", 0, 5, 0x9F, 2, 1},
      {"indefinite measured", "30 80 02 01 05 30 80 00 00 00 00", 0, 11, 0x30, 0, 7},
      {"primitive indefinite", "04 80 01 00 00", TK_BAD_ENCODING, 0, 0, 0, 0},
      {"length octet 0x85", "04 85 00 00 00 00 01", TK_BAD_ENCODING, 0, 0, 0, 0},
      {"contents cut short", "04 05 AA", TK_BAD_ARGUMENT, 0, 0, 0, 0},
      {"empty", "", TK_BAD_ARGUMENT, 0, 0, 0, 0},
      {"indefinite without end", "30 80 02 01 05", TK_KIT_INPUT_SHORT, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    Bytes in = FromHex(c.hex);
    unsigned total = 0, identifier = 0, extra = 0;
    ITEM contents = {nullptr, 0};
    // An empty vector may return a null pointer, so a valid address is passed and the row tests
    // the zero length alone.
    const unsigned char *data = in.empty() ? reinterpret_cast<const unsigned char *>("") : in.data();
    int status = BERDecodeTypeAndIndefinite(&total, &identifier, &extra, &contents, data, in.size());
    EXPECT_EQ(status, c.status) << c.name;
    // The output fields are compared just for rows that succeed.
    if (status) continue;
    EXPECT_EQ(total, c.total) << c.name;
    EXPECT_EQ(identifier, c.identifier) << c.name;
    EXPECT_EQ(extra, c.extra) << c.name;
    EXPECT_EQ(contents.len, c.contents) << c.name;
  }
  // The plain header decoder: indefinite means total 0, failures are 274.
  Bytes indef = FromHex("30 80 02 01 05 00 00");
  unsigned total = 9;
  // The outputs that are not wanted may be null. Total starts at 9 so that the 0 for an indefinite
  // length is seen to be written.
  ASSERT_EQ(T_BERDecodeType(&total, nullptr, nullptr, nullptr, indef.data(), indef.size()), 0);
  EXPECT_EQ(total, 0u);
  Bytes bad = FromHex("04 80 00 00");
  EXPECT_EQ(T_BERDecodeType(&total, nullptr, nullptr, nullptr, bad.data(), bad.size()),
            TK_BAD_ARGUMENT);
}

// A stream that hands out at most seven bytes per Read, or fails.
struct Chunks {
  Bytes data;
  size_t pos = 0;
  bool fail = false;
  static int Read(unsigned char *buffer, unsigned *count, unsigned maximum, void *handle) {
    auto *c = static_cast<Chunks *>(handle);
    // An arbitrary nonzero status, which the stream layer must turn into TK_IO_FAILURE instead of
    // passing on.
    if (c->fail) return 99;
    // Checked before the subtraction below, so at least one byte is left when the size of the
    // chunk is worked out.
    if (c->pos >= c->data.size()) return IO_END_OF_DATA;
    // A read of 30 bytes thus arrives as 7, 7, 7, 7 and 2, which forces the caller to loop.
    unsigned n = std::min<unsigned>({maximum, 7u, static_cast<unsigned>(c->data.size() - c->pos)});
    std::copy(c->data.begin() + c->pos, c->data.begin() + c->pos + n, buffer);
    c->pos += n;
    *count = n;
    return 0;
  }
  static int Write(const unsigned char *bytes, unsigned length, void *handle) {
    auto *c = static_cast<Chunks *>(handle);
    if (c->fail) return 1;
    c->data.insert(c->data.end(), bytes, bytes + length);
    return 0;
  }
};

TEST(BerStream, ReadCollectsChunksAndStopsAtTheEnd) {
  MEM_IO_BUFFER mem = {T_malloc(60), 0, 60};
  for (unsigned i = 0; i < 60; ++i) mem.data[i] = static_cast<unsigned char>(i);
  IO_CTX io;
  InitMemIOContext(&io);
  io.handle = &mem;
  BER_STREAM stream;
  T_BERStreamConstructor(&stream, &io);
  unsigned char buf[100];
  unsigned got = 7;
  // Asking for more than there is succeeds with the smaller count; the end of data is no error at
  // this level. The call goes through the vtable, later ones through the plain function.
  ASSERT_EQ(stream.vtable->Read(&stream, buf, &got, 100), 0);
  EXPECT_EQ(got, 60u);
  EXPECT_EQ(buf[59], 59);
  ASSERT_EQ(T_BERStreamRead(&stream, buf, &got, 0), 0);
  EXPECT_EQ(got, 0u);
  T_free(mem.data);

  Chunks chunks;
  chunks.data = Bytes(50, 0x42);
  IO_CTX cio = {};
  cio.Read = Chunks::Read;
  cio.Write = Chunks::Write;
  cio.handle = &chunks;
  T_BERStreamConstructor(&stream, &cio);
  ASSERT_EQ(T_BERStreamRead(&stream, buf, &got, 30), 0);
  EXPECT_EQ(got, 30u) << "five reads of up to seven bytes";
  chunks.fail = true;
  // 20 of the 50 bytes are still unread, so the error comes from the fail flag and not from the
  // end of the data.
  EXPECT_EQ(T_BERStreamRead(&stream, buf, &got, 10), TK_IO_FAILURE);
  unsigned char byte = 1;
  EXPECT_EQ(T_BERStreamWrite(&stream, &byte, 1), TK_IO_FAILURE);
  chunks.fail = false;
  EXPECT_EQ(stream.vtable->Write(&stream, &byte, 1), 0);
  EXPECT_EQ(chunks.data.back(), 1);
}

// SEQUENCE { OCTET STRING (streamable) }
const ASN_TEMPLATE kStreamed[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x4004, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

TEST(BerStream, EncodeToStream) {
  Bytes payload = FromHex("01 02 03");
  // This entry has conversion functions for contents, so the item holds just the payload, and the
  // encoder writes the 04 03 header.
  ITEM value = {payload.data(), static_cast<unsigned>(payload.size())};
  void *slots[] = {nullptr, &value};
  Chunks sink;
  IO_CTX io = {};
  io.Write = Chunks::Write;
  io.handle = &sink;
  ASSERT_EQ(T_BEREncodeToStream(&io, kStreamed, slots), 0);
  // The outer SEQUENCE takes the indefinite form 30 80 and closes with 00 00, because its header
  // goes out before the contents; the OCTET STRING keeps a definite length.
  EXPECT_EQ(ToHex(sink.data), H("30 80 04 03 01 02 03 00 00"));
  std::string parsed = thkq::test::Openssl({"asn1parse", "-inform", "DER"},
                                           std::string(sink.data.begin(), sink.data.end()));
  EXPECT_NE(parsed.find("[HEX DUMP]:010203"), std::string::npos) << parsed;
  // Without the streamable entry's value nothing is indefinite: plain DER.
  Bytes der = FromHex("04 02 AA BB");
  ITEM whole = {der.data(), static_cast<unsigned>(der.size())};
  // The kOctets entry takes the whole element, so this item includes its header and comes out
  // unchanged.
  void *plain[] = {nullptr, &whole};
  Chunks sink2;
  io.handle = &sink2;
  ASSERT_EQ(T_BEREncodeToStream(&io, kOctets, plain), 0);
  EXPECT_EQ(ToHex(sink2.data), H("04 02 AA BB"));
  sink2.fail = true;
  EXPECT_EQ(T_BEREncodeToStream(&io, kOctets, plain), TK_IO_FAILURE);
}

}  // namespace
