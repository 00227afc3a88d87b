// The CRS attributes of a CA answer: message type, status, transaction
// identifier, recipient nonce and failure code, each checked byte for byte;
// and ExtractHasc over every length form.
#include "source/answerattrs.h"

#include <gtest/gtest.h>

#include <string>

#include "common/tmem.h"
#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/support/testsupport.h"

namespace thkq::test {
namespace {

// 2.16.840.1.113733.1.9.n, contents octets.
Bytes CrsOid(unsigned char n) { return {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x45, 0x01, 0x09, n}; }

// One attribute to add: oid is the last octet of the CRS identifier, valueHex the whole DER
// element with tag and length, so {3, "020102"} is INTEGER 2 under arc 3.
struct Attr {
  unsigned char oid;
  const char *valueHex;
};

// Gives each test an empty attributes object and sends log lines to the capture buffer, which the
// refusal test searches; TearDown puts the local log back for later tests.
class AnswerAttributes : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
    ASSERT_EQ(CreateAttributesObject(&attrs_), 0);
  }
  void TearDown() override {
    DestroyAttributesObject(&attrs_);
    THKQ_SetDebugLog(nullptr, LOCAL_LOG);
  }
  void Add(const std::vector<Attr> &list) {
    for (const Attr &a : list) {
      Bytes oid = CrsOid(a.oid), value = FromHex(a.valueHex);
      ASSERT_EQ(AddAttributeValueBER(attrs_, oid.data(), static_cast<unsigned>(oid.size()),
                                     value.data(), static_cast<unsigned>(value.size()), nullptr),
                0)
          << a.valueHex;
    }
  }
  AttributesObject attrs_ = nullptr;
};

// An INTEGER of four octets. Its first content octet, 8a, has the top bit set, yet the reader must
// hand back the bytes unchanged, tag and length included.
const Attr kTransId{7, "02 04 8a 0b 0c 0d"};
const Attr kNonce{6, "04 03 01 02 03"};

// Type 3 must give CertRep and type 0x1a RevRep, while status 0, 1 or 2 picks the status text.
// Attribute 4 is present only in the status 2 cases; in the others failInfo must still read 0.
TEST_F(AnswerAttributes, ReadsEveryAnswerKind) {
  struct Case {
    const char *name;
    std::vector<Attr> attrs;
    const char *operation, *status;
    int pkiStatus;
    UINT4 failInfo;
  } cases[] = {
      {"certrep success", {{2, "020103"}, {3, "020100"}, kTransId, kNonce}, "CertRep",
       "Response_Success", 0, 0},
      {"revresp pending", {{2, "02011a"}, {3, "020101"}, kTransId, kNonce}, "RevRep",
       "Response_Pending", 1, 0},
      {"failure 0x19", {{2, "020103"}, {3, "020102"}, {4, "020119"}, kTransId, kNonce},
       "CertRep", "Response_Failure", 2, 0x19},
      {"failure of four bytes", {{2, "020103"}, {3, "020102"}, {4, "0204 7f 01 02 03"}, kTransId, kNonce},
       "CertRep", "Response_Failure", 2, 0x7f010203},
      {"failure of no bytes", {{2, "020103"}, {3, "020102"}, {4, "0200"}, kTransId, kNonce},
       "CertRep", "Response_Failure", 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // One object serves all cases, so the previous case's attributes have to go first.
    ResetAttributesObject(attrs_);
    Add(c.attrs);
    CERTREP_ATTRIBUTES out;
    ASSERT_EQ(ReadCertRepAttributes(&out, attrs_, "DecodeCertRep"), 0);
    EXPECT_STREQ(out.operation, c.operation);
    EXPECT_STREQ(out.messageStatus, c.status);
    EXPECT_EQ(out.pkiStatus, c.pkiStatus);
    // Contents are read with the high octet first: 7f 01 02 03 becomes 0x7f010203, and an INTEGER
    // with no contents counts as 0.
    EXPECT_EQ(out.failInfo, c.failInfo);
    EXPECT_EQ(Bytes(out.transactionId.data, out.transactionId.data + out.transactionId.len),
              FromHex(kTransId.valueHex));
    EXPECT_EQ(Bytes(out.recipientNonce.data, out.recipientNonce.data + out.recipientNonce.len),
              FromHex(kNonce.valueHex));
  }
}

// Each case departs from a good answer in one point. Type 0x13 is an INTEGER but no answer type,
// 02020003 holds 3 in a longer form than needed, 0a is the ENUMERATED tag and 13 the
// PrintableString tag. The failure code may be absent on success but is required once the status
// is 2.
TEST_F(AnswerAttributes, RefusesWhatIsNotExactlyAnAnswer) {
  struct Case {
    const char *name;
    std::vector<Attr> attrs;
    const char *message;  // the log line's start, after the status
  } cases[] = {
      {"request type", {{2, "020113"}, {3, "020100"}, kTransId, kNonce}, "invalid MessageType in DecodeCertRep()"},
      {"type with a leading zero", {{2, "02020003"}, {3, "020100"}, kTransId, kNonce}, "invalid MessageType"},
      {"type as an enumeration", {{2, "0a0103"}, {3, "020100"}, kTransId, kNonce}, "invalid MessageType"},
      {"status 3", {{2, "020103"}, {3, "020103"}, kTransId, kNonce}, "invalid StatusCode in DecodeCertRep()"},
      {"status as text", {{2, "020103"}, {3, "130130"}, kTransId, kNonce}, "invalid StatusCode"},
      {"failInfo of five bytes", {{2, "020103"}, {3, "020102"}, {4, "0205 0102030405"}, kTransId, kNonce},
       "invalid AttrVal in DecodeCertRep()."},
      {"failInfo not an INTEGER", {{2, "020103"}, {3, "020102"}, {4, "040119"}, kTransId, kNonce},
       "invalid AttrVal"},
      {"no message type", {{3, "020100"}, kTransId, kNonce}, "after GetAttributeValueDER()"},
      {"no status", {{2, "020103"}, kTransId, kNonce}, "after GetAttributeValueDER()"},
      {"no transaction id", {{2, "020103"}, {3, "020100"}, kNonce}, "after GetAttributeValueDER()"},
      {"no nonce", {{2, "020103"}, {3, "020100"}, kTransId}, "after GetAttributeValueDER()"},
      {"failure without failInfo", {{2, "020103"}, {3, "020102"}, kTransId, kNonce},
       "after GetAttributeValueDER()"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetAttributesObject(attrs_);
    Add(c.attrs);
    // Without this, an error line from an earlier case could satisfy the search below.
    CapturedLog().clear();
    CERTREP_ATTRIBUTES out;
    EXPECT_EQ(ReadCertRepAttributes(&out, attrs_, "DecodeCertRep"), THKQ_E_ANSWER_ATTRIBUTE);
    bool found = false;
    for (const LogLine &line : CapturedLog())
      found = found || (line.level == TH_LOG_ERROR && line.text.find(c.message) != std::string::npos);
    EXPECT_TRUE(found);
  }
}

// The result is the contents in lower-case hex, without tag and length. In 04 83 00 00 02 12 34
// the 83 announces three length octets, which give 2, so "1234" comes out. Padded lengths are
// accepted up to four octets; a fifth is refused though its value would match. 7F FF FF FF is
// 2147483647, where adding the header size would overflow a signed 32-bit count.
TEST(ExtractHasc, DecodesEveryLengthFormAndChecksItAgainstTheItem) {
  struct Case {
    const char *name;
    const char *der;
    int status;
    const char *hex;
  } cases[] = {
      {"short form", "04 03 AA BB 0C", 0, "aabb0c"},
      {"no contents", "04 00", 0, ""},
      {"one length octet", "02 81 02 01 FF", 0, "01ff"},
      {"two length octets", "04 82 00 01 7E", 0, "7e"},
      {"three length octets", "04 83 00 00 02 12 34", 0, "1234"},
      {"four length octets", "04 84 00 00 00 01 FE", 0, "fe"},
      {"length past the item", "04 05 AA", THKQ_E_ANSWER_ATTRIBUTE, nullptr},
      {"long length past the item", "04 84 7F FF FF FF 00", THKQ_E_ANSWER_ATTRIBUTE, nullptr},
      {"bytes after the element", "04 01 AA BB", THKQ_E_ANSWER_ATTRIBUTE, nullptr},
      {"five length octets", "04 85 00 00 00 00 01 AA", THKQ_E_ANSWER_ATTRIBUTE, nullptr},
      {"header cut short", "04 82 00", THKQ_E_ANSWER_ATTRIBUTE, nullptr},
      {"empty", "", THKQ_E_ANSWER_ATTRIBUTE, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes der = FromHex(c.der);
    // A copy of exactly the element's size: a sanitizer sees any over-read.
    auto *copy = static_cast<unsigned char *>(T_malloc(static_cast<unsigned>(der.size())));
    std::copy(der.begin(), der.end(), copy);
    ITEM item{copy, static_cast<unsigned>(der.size())};
    // Starts non-null, so that in the refused cases only a write by ExtractHasc can make it null.
    char *text = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(ExtractHasc(&text, &item), c.status);
    if (c.hex) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.hex);
    } else {
      EXPECT_EQ(text, nullptr);
    }
    // The caller owns the text and releases it with T_free.
    T_free(reinterpret_cast<POINTER>(text));
    T_free(copy);
  }
}

}  // namespace
}  // namespace thkq::test
