// Attributes objects: PKCS#10 request attributes made by OpenSSL, the string
// rules, typed accessors and the list/DER forms.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

#include "common/tmem.h"
#include "tests/support/failmalloc.h"
#include "tests/toolkit/namehelp.h"
#include "toolkit/names/attrlist.h"
#include "toolkit/names/gtime.h"

namespace thkq::test {
namespace {

// Owns one attributes object for the length of a test. The handle is a plain pointer-like value
// that the destructor gives up, so copying is deleted: two copies would destroy the same object
// twice.
class Attrs {
 public:
  // A constructor has no return value for ASSERT_EQ to use, so a failed creation is recorded with
  // EXPECT_EQ and the test runs on.
  Attrs() { EXPECT_EQ(CreateAttributesObject(&h_), 0); }
  ~Attrs() { DestroyAttributesObject(&h_); }
  Attrs(const Attrs &) = delete;
  Attrs &operator=(const Attrs &) = delete;
  AttributesObject get() const { return h_; }
  // Copies the encoding into a vector, so the result stays usable after the object changes. A
  // failed call gives an empty vector, which then shows up as a mismatch with the hex a test
  // expects. The buffer is not freed here, because it stays with the object.
  Bytes Der() const {
    unsigned char *d = nullptr;
    unsigned int n = 0;
    if (GetAttributesDER(&d, &n, h_, nullptr)) return {};
    return ToVec(d, n);
  }
  // The status is dropped on purpose of the 999 start value: when no count can be had, 999 comes
  // back, which no test here could reach as a real count. EmptyContentsAndDeletes relies on that.
  unsigned int Types() const {
    unsigned int n = 999;
    GetAttributeTypeCount(&n, h_, nullptr);
    return n;
  }

 private:
  AttributesObject h_ = nullptr;
};

// The request's attributes by libcrypto: the contents of the SET (each
// attribute's DER in order), and each attribute's first value.
struct ReqAttributes {
  Bytes contents;
  std::vector<Bytes> firstValues;
  int count = 0;
};

// A file that can't be opened or parsed gives a count of 0, so callers must assert the count
// before they use the rest.
ReqAttributes ReadRequest(const std::string &path) {
  ReqAttributes out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  X509_REQ *req = PEM_read_X509_REQ(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!req) return out;
  out.count = X509_REQ_get_attr_count(req);
  for (int i = 0; i < out.count; i++) {
    X509_ATTRIBUTE *a = X509_REQ_get_attr(req, i);
    unsigned char *der = nullptr;
    // With a null pointer passed in, libcrypto allocates the buffer and leaves der at its start,
    // so der can be both read and freed.
    int len = i2d_X509_ATTRIBUTE(a, &der);
    out.contents.insert(out.contents.end(), der, der + len);
    OPENSSL_free(der);
    // Must go back to null before the next i2d call. A non-null pointer tells libcrypto to write
    // into that memory, which has just been freed.
    der = nullptr;
    // Encodes value 0 with its own tag and length. The get0 call lends a pointer owned by the
    // attribute, so just the encoded copy is freed.
    len = i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(a, 0), &der);
    out.firstValues.emplace_back(der, der + len);
    OPENSSL_free(der);
  }
  X509_REQ_free(req);
  return out;
}

// Puts a DER header before the contents, with the shortest length form: 100 bytes give 64, 200
// give 81 C8, 300 give 82 01 2C. Two length octets are the limit, so contents must stay below
// 65536 bytes.
Bytes Wrap(uint8_t tag, const Bytes &contents) {
  Bytes out = {tag};
  size_t n = contents.size();
  if (n < 128) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// Re-encodes the list form by a change that leaves the set as it was.
Bytes ReencodeViaList(Attrs &a) {
  const unsigned char oid[] = {0x2A, 0x03, 0x04};
  const unsigned char v[] = {0x05, 0x00};
  EXPECT_EQ(AddAttributeValueBER(a.get(), oid, 3, v, 2, nullptr), 0);
  EXPECT_EQ(DeleteAttributeType(a.get(), oid, 3, nullptr), 0);
  return a.Der();
}

TEST(Attributes, RequestFixtureDecodesAndRoundTrips) {
  ReqAttributes req = ReadRequest(FixturePath("req-attrs.pem"));
  ASSERT_EQ(req.count, 2);
  Attrs a;
  ITEM contents = Item(req.contents);
  ASSERT_EQ(SetAttributesContentsBER(a.get(), &contents, nullptr), 0);
  // Tag 0x31 is SET. The request reader collected the attributes without that outer header, so it
  // is put back here to compare with the object's full encoding.
  const Bytes der = Wrap(0x31, req.contents);
  EXPECT_EQ(ToHex(a.Der()), ToHex(der));
  EXPECT_EQ(a.Types(), 2u);
  ITEM got{};
  ASSERT_EQ(GetAttributesContentsDER(&got, a.get(), nullptr), 0);
  EXPECT_EQ(ToHex(ToVec(got.data, got.len)), ToHex(req.contents));
  // challengePassword's value, whatever string type the mask chose.
  int tag = 0;
  unsigned char *p = nullptr;
  unsigned int len = 0;
  // The 9 is the byte length of the OID and the 0 after it is the value index. The tag is left
  // unchecked because it depends on how the fixture was made.
  ASSERT_EQ(GetStringAttribute(&tag, &p, &len, a.get(), AT_CHALLENGE_PASSWORD, 9, 0, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(p), len), "fixture-challenge");
  // extensionRequest: one value, the Extensions SEQUENCE libcrypto reads.
  EXPECT_EQ(IncludedExtensionRequestAttribute(a.get(), nullptr), 0);
  unsigned char *value = nullptr;
  ASSERT_EQ(GetAttributeValueDER(&value, &len, a.get(), AT_EXTENSION_REQUEST_ATTRIBUTE, 9, 0, nullptr), 0);
  bool matched = false;
  // Looks through the first values of both attributes, so the test does not depend on which
  // position the extension request has in the set.
  for (const Bytes &v : req.firstValues) matched |= ToVec(value, len) == v;
  EXPECT_TRUE(matched);
  // The bytes must match even after the object has been changed and encoded afresh, which shows
  // that the decoded list loses nothing and keeps a valid SET order.
  EXPECT_EQ(ToHex(ReencodeViaList(a)), ToHex(der));
}

TEST(Attributes, RequestsMadeByOpensslUnderStringMasks) {
  TempDir dir;
  // The same two attributes are requested under two masks, so that OpenSSL picks different string
  // types for the same text. The loop reuses the file names, and each pass overwrites the earlier
  // files.
  for (const char *mask : {"nombstr", "utf8only"}) {
    SCOPED_TRACE(mask);
    const std::string cnf = dir.file("req.cnf");
    WriteFile(cnf, std::string("[ req ]\nprompt = no\ndistinguished_name = dn\nattributes = at\n"
                               "string_mask = ") + mask +
                       "\n[ dn ]\nCN = Attr\n[ at ]\nchallengePassword = secret pass\n"
                       "unstructuredName = Unit Name\n");
    Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", dir.file("k.pem"), "-config", cnf, "-out", dir.file("r.pem")});
    ReqAttributes req = ReadRequest(dir.file("r.pem"));
    ASSERT_EQ(req.count, 2);
    Attrs a;
    ITEM contents = Item(req.contents);
    ASSERT_EQ(SetAttributesContentsBER(a.get(), &contents, nullptr), 0);
    EXPECT_EQ(a.Types(), 2u);
    // Holds under both masks: the set decodes and encodes again even when its strings have a type
    // that the typed getters refuse below.
    EXPECT_EQ(ToHex(ReencodeViaList(a)), ToHex(Wrap(0x31, req.contents)));
    int tag = 0;
    unsigned char *p = nullptr;
    unsigned int len = 0;
    int rc = GetChallengePasswordAttribute(&tag, &p, &len, a.get(), nullptr);
    // Shares tag, p and len with the call before it, so the checks on them below concern the
    // unstructured name, while the challenge password is judged by its status alone.
    int rc2 = GetUnstructuredNameAttribute(&tag, &p, &len, a.get(), nullptr);
    if (std::string(mask) == "nombstr") {
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(rc2, 0);
      // 19 is the universal tag of PrintableString, which OpenSSL picks under nombstr because the
      // text has no character outside that set.
      EXPECT_EQ(tag, 19);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(p), len), "Unit Name");
    } else {
      // UTF8String is none of the types these attributes take.
      EXPECT_EQ(rc, TK_NO_STRING_TYPE);
      EXPECT_EQ(rc2, TK_NO_STRING_TYPE);
    }
  }
}

TEST(Attributes, TypedSettersReadByOpenssl) {
  Attrs a;
  ASSERT_EQ(SetChallengePasswordAttribute(a.get(), 19, reinterpret_cast<const unsigned char *>("pw 1"), 4, nullptr), 0);
  // The second password must replace the first. That is why four setter calls end in three types,
  // and why the parsed text must show "pw 2" but not "pw 1".
  ASSERT_EQ(SetChallengePasswordAttribute(a.get(), 19, reinterpret_cast<const unsigned char *>("pw 2"), 4, nullptr), 0);
  // Tag 22 is IA5String, which allows '@'. The same text is refused for the password further down,
  // where it is offered as a PrintableString.
  ASSERT_EQ(SetUnstructuredNameAttribute(a.get(), 22, reinterpret_cast<const unsigned char *>("a@b"), 3, nullptr), 0);
  ASSERT_EQ(SetSigningTimeAttribute(a.get(), 1700000000u, nullptr), 0);
  EXPECT_EQ(a.Types(), 3u);
  TempDir dir;
  WriteBytes(dir.file("a.der"), a.Der());
  std::string parsed = Openssl({"asn1parse", "-inform", "DER", "-in", dir.file("a.der")});
  EXPECT_NE(parsed.find(":challengePassword"), std::string::npos);
  EXPECT_NE(parsed.find("PRINTABLESTRING   :pw 2"), std::string::npos) << parsed;
  EXPECT_EQ(parsed.find(":pw 1"), std::string::npos);
  EXPECT_NE(parsed.find("IA5STRING         :a@b"), std::string::npos) << parsed;
  // OpenSSL's reading confirms the conversion to UTC: 1700000000 seconds after the epoch is
  // 22:13:20 on the day written 231114.
  EXPECT_NE(parsed.find("UTCTIME           :231114221320Z"), std::string::npos) << parsed;
  UINT4 t = 0;
  ASSERT_EQ(GetSigningTimeAttribute(&t, a.get(), nullptr), 0);
  EXPECT_EQ(t, 1700000000u);
  int tag = 0;
  unsigned char *p;
  unsigned int len;
  ASSERT_EQ(GetUnstructuredNameAttribute(&tag, &p, &len, a.get(), nullptr), 0);
  EXPECT_EQ(tag, 22);
  // p and len still describe "a@b" from the getter. Tag 12 is UTF8String, and the status shows
  // that the type is what gets refused.
  EXPECT_EQ(SetChallengePasswordAttribute(a.get(), 12, p, len, nullptr), TK_NO_STRING_TYPE);
  EXPECT_EQ(SetChallengePasswordAttribute(a.get(), 19, reinterpret_cast<const unsigned char *>("a@b"), 3, nullptr),
            TK_BAD_STRING_CHARS);
  // Reading accepted tag 19 for this attribute in the nombstr case above, but setting it is
  // refused. The status is about the type, although '@' would not fit a PrintableString either.
  EXPECT_EQ(SetUnstructuredNameAttribute(a.get(), 19, p, len, nullptr), TK_NO_STRING_TYPE);
}

TEST(Attributes, StringRules) {
  // Widens ASCII text to BMPString, two octets per character with the high one first: "key"
  // becomes 00 6B 00 65 00 79.
  auto bmp = [](const std::string &s) {
    std::string out;
    for (char c : s) {
      out.push_back('\0');
      out.push_back(c);
    }
    return out;
  };
  // The rows sit on both sides of a limit where they can: a title of 64 passes and 65 fails.
  // Friendly names are tried at 226 characters, which is 452 bytes. TK_STRING_TOO_LONG also covers
  // a value that is too short, as the empty place of birth shows.
  struct Case {
    const char *what;
    const unsigned char *oid;
    unsigned int oidLen;
    // ASN.1 universal tag numbers: 4 is OCTET STRING, 12 UTF8String, 19 PrintableString, 22
    // IA5String, 26 VisibleString and 30 BMPString.
    int tag;
    // A std::string rather than a char pointer, because BMP values contain zero bytes and their
    // length must come from size().
    std::string value;
    int expected;
  } cases[] = {
      {"gender f", AT_GENDER, 8, 19, "f", 0},
      {"gender M", AT_GENDER, 8, 19, "M", 0},
      {"gender X", AT_GENDER, 8, 19, "X", TK_BAD_STRING_CHARS},
      {"gender MF", AT_GENDER, 8, 19, "MF", TK_STRING_TOO_LONG},
      {"gender as UTF8String", AT_GENDER, 8, 12, "M", TK_NO_STRING_TYPE},
      {"title of 64", AT_TITLE, 3, 12, std::string(64, 't'), 0},
      {"title of 65", AT_TITLE, 3, 19, std::string(65, 't'), TK_STRING_TOO_LONG},
      {"title as IA5String", AT_TITLE, 3, 22, "t", TK_NO_STRING_TYPE},
      {"title with bad UTF-8", AT_TITLE, 3, 12, "\xC3", TK_BAD_STRING_CHARS},
      {"residence of 3", AT_COUNTRY_OF_RESIDENCE, 8, 19, "USA", TK_STRING_TOO_LONG},
      {"residence of 2", AT_COUNTRY_OF_RESIDENCE, 8, 19, "US", 0},
      {"friendly name BMP", AT_FRIENDLY_NAME, 9, 30, bmp("key"), 0},
      {"friendly name of 226", AT_FRIENDLY_NAME, 9, 30, bmp(std::string(226, 'k')), TK_STRING_TOO_LONG},
      {"friendly name UTF8", AT_FRIENDLY_NAME, 9, 12, "key", TK_NO_STRING_TYPE},
      {"local key id", AT_LOCAL_KEY_ID, 9, 4, "\x01\x02", 0},
      {"place of birth", AT_PLACE_OF_BIRTH, 8, 30, bmp("Bonn"), 0},
      {"place of birth empty", AT_PLACE_OF_BIRTH, 8, 19, "", TK_STRING_TOO_LONG},
      {"unlisted type unchecked", AT_UNSTRUCTURED_ADDRESS, 9, 26, "\x01", 0},
      {"tag 31", AT_TITLE, 3, 31, "t", TK_NO_STRING_TYPE},
  };
  for (const Case &c : cases) {
    // A new object for each row keeps a value accepted earlier, such as gender "f", from affecting
    // the result for a later row of the same type.
    Attrs a;
    EXPECT_EQ(AddStringAttribute(a.get(), c.oid, c.oidLen, c.tag,
                                 reinterpret_cast<const unsigned char *>(c.value.data()),
                                 static_cast<unsigned int>(c.value.size()), nullptr),
              c.expected)
        << c.what;
  }
}

TEST(Attributes, SingleValuedTypesReplace) {
  Attrs a;
  // The explicit length of 2 is needed: built from the bare literal, the string would end at its
  // leading zero byte and be empty.
  const std::string k1("\0a", 2), k2("\0b", 2);
  auto add = [&](const unsigned char *oid, unsigned int len, int tag, const std::string &v) {
    return AddStringAttribute(a.get(), oid, len, tag, reinterpret_cast<const unsigned char *>(v.data()),
                              static_cast<unsigned int>(v.size()), nullptr);
  };
  ASSERT_EQ(add(AT_FRIENDLY_NAME, 9, 30, k1), 0);
  // A second friendly name takes the place of the first, while the two citizenships below are both
  // kept. The counts of 1 and 2 further down tell these cases apart.
  ASSERT_EQ(add(AT_FRIENDLY_NAME, 9, 30, k2), 0);
  ASSERT_EQ(add(AT_COUNTRY_OF_CITIZENSHIP, 8, 19, "US"), 0);
  ASSERT_EQ(add(AT_COUNTRY_OF_CITIZENSHIP, 8, 19, "DE"), 0);
  unsigned int n = 0;
  ASSERT_EQ(GetAttributeValueCount(&n, a.get(), AT_FRIENDLY_NAME, 9, nullptr), 0);
  EXPECT_EQ(n, 1u);
  int tag;
  unsigned char *p;
  unsigned int len;
  ASSERT_EQ(GetStringAttribute(&tag, &p, &len, a.get(), AT_FRIENDLY_NAME, 9, 0, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(p), len), k2);
  ASSERT_EQ(GetAttributeValueCount(&n, a.get(), AT_COUNTRY_OF_CITIZENSHIP, 8, nullptr), 0);
  EXPECT_EQ(n, 2u);
  ATTRIBUTE_VALUE_ENTRY *e;
  // Asking for the single value fails when there are two, and with a different status from the
  // next call, where the type is absent altogether.
  EXPECT_EQ(GetSingleAttributeValueEntry(&e, a.get(), AT_COUNTRY_OF_CITIZENSHIP, 8, nullptr), TK_END_OF_LIST);
  EXPECT_EQ(GetSingleAttributeValueEntry(&e, a.get(), AT_GENDER, 8, nullptr), TK_UNKNOWN_ATTRIBUTE);
  // Indexes start at 0, so with two citizenships index 2 is the first one out of range. The same
  // holds for the two types in the last check.
  EXPECT_EQ(GetStringAttribute(&tag, &p, &len, a.get(), AT_COUNTRY_OF_CITIZENSHIP, 8, 2, nullptr), TK_INDEX_RANGE);
  unsigned char *oid;
  EXPECT_EQ(GetAttributeType(&oid, &len, a.get(), 2, nullptr), TK_INDEX_RANGE);
}

TEST(Attributes, EmptyContentsAndDeletes) {
  Attrs a;
  EXPECT_EQ(a.Types(), 999u);  // neither form yet: 258
  unsigned int n;
  EXPECT_EQ(GetAttributeTypeCount(&n, a.get(), nullptr), TK_BAD_ATTRIBUTES);
  ITEM none{};
  // Empty contents are a valid empty set, encoded as 31 00, and differ from the new object above,
  // which has no set to encode or count.
  ASSERT_EQ(SetAttributesFromContents(a.get(), &none, nullptr), 0);
  EXPECT_EQ(ToHex(a.Der()), "3100");
  EXPECT_EQ(a.Types(), 0u);
  EXPECT_EQ(SetAttributesFromContents(nullptr, &none, nullptr), 0);
  // Deleting an absent type keeps the DER form.
  Bytes der = FromHex("310D300B06032A0304310413024142");
  ASSERT_EQ(SetAttributesBER(a.get(), der.data(), static_cast<unsigned int>(der.size()), nullptr), 0);
  unsigned char *before = nullptr;
  unsigned int len;
  ASSERT_EQ(GetAttributesDER(&before, &len, a.get(), nullptr), 0);
  ASSERT_EQ(DeleteAttributeType(a.get(), AT_GENDER, 8, nullptr), 0);
  unsigned char *after = nullptr;
  ASSERT_EQ(GetAttributesDER(&after, &len, a.get(), nullptr), 0);
  // Compares the pointers, not the bytes. Equal bytes would also come from a rebuilt encoding,
  // whereas the same address shows that the stored one was kept.
  EXPECT_EQ(before, after);
  const unsigned char oid[] = {0x2A, 0x03, 0x04};
  ASSERT_EQ(DeleteAttributeType(a.get(), oid, 3, nullptr), 0);
  // Taking out the last type leaves an empty set that still encodes, not an object without a
  // value.
  EXPECT_EQ(ToHex(a.Der()), "3100");
}

TEST(Attributes, BadEncodings) {
  // The first two rows and the last have consistent lengths and fail on structure or on the gender
  // rule. The truncated row announces 13 bytes (0D) but has 12.
  struct Case {
    const char *what;
    const char *hex;
  } cases[] = {
      {"empty value set", "3109300706032A03043100"},
      {"not a SET", "300D300B06032A0304310413024142"},
      {"truncated", "310D300B06032A03043104130241"},
      {"gender X", "3111300F06082B0601050507090331031301 58"},
  };
  for (const Case &c : cases) {
    Attrs a;
    Bytes der = FromHex(c.hex);
    ITEM i = Item(der);
    int rc = SetAttributesBER(a.get(), der.data(), static_cast<unsigned int>(der.size()), nullptr);
    // An encoding may be refused at once or when it is first decoded. Both are acceptable, so the
    // count's status stands in when the setter returned 0.
    if (rc == 0) {
      unsigned int n;
      rc = GetAttributeTypeCount(&n, a.get(), nullptr);
    }
    EXPECT_EQ(rc, TK_BAD_ATTRIBUTES) << c.what;
    // Unchecked copies decode only when asked.
    ASSERT_EQ(SetAttributesDER(a.get(), &i, nullptr), 0) << c.what;
    unsigned int n;
    EXPECT_EQ(GetAttributeTypeCount(&n, a.get(), nullptr), TK_BAD_ATTRIBUTES) << c.what;
  }
}

TEST(Attributes, PostalAddresses) {
  // The line borrows the literal's bytes, and const is cast away because the field's type is not
  // const. strlen is enough, as none of these lines contains a zero byte.
  auto line = [](int tag, const char *s) {
    return POSTAL_LINE{tag, reinterpret_cast<unsigned char *>(const_cast<char *>(s)),
                       static_cast<unsigned int>(strlen(s))};
  };
  POSTAL_ADDRESS addr{};
  addr.count = 2;
  addr.lines[0] = line(19, "1 Main St");
  // Tag 20 is T61String, in which the byte F6 is allowed. The value read back must have the same
  // tag and the same four bytes.
  addr.lines[1] = line(20, "K\xF6ln");
  Attrs a;
  ASSERT_EQ(AddPostalAddressValue(a.get(), &addr, nullptr), 0);
  POSTAL_ADDRESS *got = nullptr;
  ASSERT_EQ(GetPostalAddressValue(&got, a.get(), 0, nullptr), 0);
  ASSERT_EQ(got->count, 2u);
  EXPECT_EQ(got->lines[1].tag, 20);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(got->lines[1].data), got->lines[1].len), "K\xF6ln");
  unsigned int n;
  ASSERT_EQ(GetPostalAddressValueCount(&n, a.get(), nullptr), 0);
  EXPECT_EQ(n, 1u);
  // The count is refused before it can matter that just two lines were filled in.
  addr.count = 7;
  EXPECT_EQ(AddPostalAddressValue(a.get(), &addr, nullptr), TK_BAD_STRING_CHARS);
  addr.count = 1;
  // 31 characters, one more than a postal line may have.
  addr.lines[0] = line(19, "0123456789012345678901234567890");
  EXPECT_EQ(AddPostalAddressValue(a.get(), &addr, nullptr), TK_STRING_TOO_LONG);
  addr.lines[0] = line(19, "a@b");
  EXPECT_EQ(AddPostalAddressValue(a.get(), &addr, nullptr), TK_BAD_STRING_CHARS);
  // With a chooser the line is re-tagged.
  ITEM der{};
  int promoted = 0;
  // addr still holds the one line "a@b" that was just refused. Given the chooser, it is encoded
  // with tag 14 (T61String) in place of 13, and promoted reports the change.
  ASSERT_EQ(EncodePostalAddress(&der, &promoted, &addr, DefaultNamePromoteAlloc), 0);
  EXPECT_EQ(promoted, 1);
  EXPECT_EQ(ToHex(ToVec(der.data, der.len)), "30051403614062");
  // The encoding was allocated for the caller, so it is freed here, unlike the addresses read from
  // the object.
  T_free(der.data);
  ASSERT_EQ(DeletePostalAddressAttribute(a.get(), nullptr), 0);
  // Zero types also shows that the three refused adds left nothing behind.
  EXPECT_EQ(a.Types(), 0u);
  // Decoding refuses a seventh line.
  Bytes seven = FromHex("3015 130161 130161 130161 130161 130161 130161 130161");
  Attrs b;
  // Adding raw BER does not apply the postal rules, so the seven lines go in (15 hex is 7 times 3
  // bytes) and are refused when the value is read as an address.
  ASSERT_EQ(AddAttributeValueBER(b.get(), AT_POSTAL_ADDRESS, 3, seven.data(),
                                 static_cast<unsigned int>(seven.size()), nullptr),
            0);
  EXPECT_EQ(GetPostalAddressValue(&got, b.get(), 0, nullptr), TK_BAD_STRING_CHARS);
}

TEST(Attributes, DirectoryStringsAndTimes) {
  Attrs a;
  std::string bonn("\0B\0o\0n\0n", 8);
  DIRECTORY_STRING ds{reinterpret_cast<unsigned char *>(bonn.data()), 8, 30, 0};
  ASSERT_EQ(AddDirectoryStringAttribute(a.get(), AT_PLACE_OF_BIRTH, 8, &ds, nullptr), 0);
  DIRECTORY_STRING *got = nullptr;
  unsigned int count = 0;
  ASSERT_EQ(GetDirectoryStringAttribute(&count, &got, a.get(), AT_PLACE_OF_BIRTH, 8, 0, nullptr), 0);
  // The count is in characters, 4 for "Bonn", whereas len stays at the 8 bytes of the BMP form.
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(got->tag, 30);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(got->data), got->len), bonn);
  GTIME birth{1990, 7, 14, 0, 0, 0, 0, 0};
  ASSERT_EQ(SetGeneralizedTimeAttribute(a.get(), &birth, AT_DATE_OF_BIRTH, 8, nullptr), 0);
  GTIME *t = nullptr;
  ASSERT_EQ(GetGeneralizedTimeAttribute(&t, a.get(), AT_DATE_OF_BIRTH, 8, nullptr), 0);
  EXPECT_EQ(CompareGeneralizedTimes(t, &birth), 0);
  unsigned char *v;
  unsigned int len;
  ASSERT_EQ(GetAttributeValueDER(&v, &len, a.get(), AT_DATE_OF_BIRTH, 8, 0, nullptr), 0);
  // Skips the tag and the single length octet. The text shows that months in GTIME count from 1,
  // since 7 is written as 07.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(v) + 2, len - 2), "19900714000000Z");
  // An all-zero time has month 0 and day 0, which is no calendar date, so it must not be encoded.
  GTIME zero{};
  EXPECT_EQ(SetGeneralizedTimeAttribute(a.get(), &zero, AT_DATE_OF_BIRTH, 8, nullptr), TK_BAD_STRING_CHARS);
}

TEST(Attributes, SequenceFamily) {
  Attrs a;
  Bytes contents = FromHex("300B06032A0304310413024142");
  ITEM c = Item(contents);
  ASSERT_EQ(SetSETAttributesContentsBER(a.get(), &c, nullptr), 0);
  // The same attribute bytes as in the SET tests, but set through the SETAttributes call they come
  // out under the SEQUENCE tag 30 instead of 31.
  EXPECT_EQ(ToHex(a.Der()), "300D" + ToHex(contents));
  unsigned char *v;
  unsigned int len;
  const unsigned char oid[] = {0x2A, 0x03, 0x04};
  ASSERT_EQ(GetSETAttributeValueDER(&v, &len, a.get(), oid, 3, 0, nullptr), 0);
  EXPECT_EQ(ToHex(ToVec(v, len)), "13024142");
}

}  // namespace
}  // namespace thkq::test

namespace thkq::test {
namespace {

// An add that runs out of memory at any step leaves the object as it was:
// never a new type without values, which would encode to unreadable DER.
TEST(Attributes, FailedAddOfNewTypeLeavesNoType) {
  const Bytes der = FromHex("310D300B06032A0304310413024142");
  const unsigned char oid[] = {0x2A, 0x03, 0x05};
  const Bytes value = FromHex("13024344");
  bool succeeded = false;
  // Fails the first allocation, then the second, and so on until the add needs fewer allocations
  // than the step number. The bound of 500 stops the loop if that never happens, and the last
  // check then fails.
  for (int step = 1; step < 500 && !succeeded; ++step) {
    Attrs a;
    ASSERT_EQ(SetAttributesBER(a.get(), der.data(), static_cast<unsigned int>(der.size()),
                               nullptr), 0);
    // Counting needs the decoded list, so that work is done before the failures start and they
    // fall on the add itself.
    ASSERT_EQ(a.Types(), 1u);
    int rc;
    {
      // The block ends the forced failure before the checks run, since those allocate memory too.
      FailNthMalloc fail(step);
      rc = AddAttributeValueBER(a.get(), oid, 3, value.data(),
                                static_cast<unsigned int>(value.size()), nullptr);
      // When the chosen allocation was not reached, the add ran undisturbed and must have worked.
      // Otherwise it must report an error.
      succeeded = !FailNthMalloc::Reached();
    }
    if (succeeded) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(a.Types(), 2u);
    } else {
      EXPECT_NE(rc, 0) << "step " << step;
      EXPECT_EQ(a.Types(), 1u) << "step " << step;
      // Compares the whole encoding, because an unchanged count alone would miss damage to the
      // existing attribute.
      EXPECT_EQ(a.Der(), der) << "step " << step;
    }
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace thkq::test
