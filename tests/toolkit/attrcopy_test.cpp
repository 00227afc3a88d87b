// CopyAttributesObject against the way it replaces (the source's DER set on
// the copy): the same answers, DER and later changes for every kind of source,
// the fast record copy and the fallbacks alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "toolkit/names/attrs.h"

namespace thkq::test {
namespace {

// PKCS#9 contentType and the SCEP-style attribute types the CA reads.
const Bytes kContentType = FromHex("2A864886F70D010903");
const Bytes kTransId = FromHex("6086480186F845010907");
const Bytes kMessageType = FromHex("6086480186F845010902");
const Bytes kNonce = FromHex("6086480186F845010905");
const Bytes kChallenge = FromHex("2A864886F70D010907");
// A type with a string rule: two letters, PrintableString.
const Bytes kCountry(AT_COUNTRY_OF_CITIZENSHIP,
                     AT_COUNTRY_OF_CITIZENSHIP + sizeof AT_COUNTRY_OF_CITIZENSHIP);

struct Value {
  const Bytes *oid;
  const char *hex;
};

struct Source {
  const char *name;
  const char *der;  // set first (SetAttributesBER), when given
  std::vector<Value> added;
};

struct Object {
  AttributesObject h = nullptr;
  Object() { EXPECT_EQ(CreateAttributesObject(&h), 0); }
  ~Object() { DestroyAttributesObject(&h); }
};

void Build(const Source &s, AttributesObject a) {
  if (s.der) {
    Bytes der = FromHex(s.der);
    ASSERT_EQ(SetAttributesBER(a, der.data(), static_cast<unsigned>(der.size()), nullptr), 0);
  }
  for (const Value &v : s.added) {
    Bytes value = FromHex(v.hex);
    ASSERT_EQ(AddAttributeValueBER(a, v.oid->data(), static_cast<unsigned>(v.oid->size()),
                                   value.data(), static_cast<unsigned>(value.size()), nullptr),
              0);
  }
}

// What the copy answers: its types, DER and value counts, then the same once
// a contentType value is added (as a prepare call does).
std::string Observe(int copied, AttributesObject to) {
  std::string out = "copy " + std::to_string(copied);
  auto answer = [](int rc, unsigned int n) { return std::to_string(rc) + "/" + std::to_string(n); };
  unsigned int types = 0;
  const int typesRc = GetAttributeTypeCount(&types, to, nullptr);
  out += " types " + answer(typesRc, types);
  auto der = [&] {
    unsigned char *d = nullptr;
    unsigned int n = 0;
    const int rc = GetAttributesDER(&d, &n, to, nullptr);
    return " der " + std::to_string(rc) + "/" + (rc ? "" : ToHex(Bytes(d, d + n)));
  };
  out += der();
  for (const Bytes *oid :
       {&kContentType, &kTransId, &kMessageType, &kNonce, &kChallenge, &kCountry}) {
    unsigned int n = 0;
    const int rc = GetAttributeValueCount(&n, to, oid->data(), static_cast<unsigned>(oid->size()),
                                          nullptr);
    out += " count " + answer(rc, n);
  }
  Bytes type = FromHex("06092A864886F70D010701");
  const int added = AddAttributeValueBER(to, kContentType.data(),
                                         static_cast<unsigned>(kContentType.size()), type.data(),
                                         static_cast<unsigned>(type.size()), nullptr);
  out += " add " + std::to_string(added);
  return out + der();
}

// The replaced way: the source's DER set on the copy.
int CopyThroughDER(AttributesObject to, AttributesObject from) {
  unsigned int count = 0;
  if (GetAttributeTypeCount(&count, from, nullptr) || !count) return 0;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  if (int rc = GetAttributesDER(&der, &len, from, nullptr)) return rc;
  return SetAttributesBER(to, der, len, nullptr);
}

TEST(AttributesCopy, AgreesWithCopyThroughDER) {
  const Source sources[] = {
      {"empty", nullptr, {}},
      {"one type", nullptr, {{&kTransId, "130431323334"}}},
      {"request attributes, added unsorted",
       nullptr,
       {{&kTransId, "130431323334"},
        {&kMessageType, "13023139"},
        {&kNonce, "0410000102030405060708090A0B0C0D0E0F"}}},
      {"two values of a type, unsorted",
       nullptr,
       {{&kNonce, "04020102"}, {&kNonce, "040101"}, {&kTransId, "130131"}}},
      {"equal values", nullptr, {{&kNonce, "040101"}, {&kNonce, "040101"}}},
      {"a BER value (constructed, indefinite)", nullptr, {{&kNonce, "24800401410000"}}},
      {"a value with a long-form length", nullptr, {{&kNonce, "04810141"}}},
      {"a value of two elements", nullptr, {{&kNonce, "020101020102"}}},
      {"a value that is no element", nullptr, {{&kNonce, "FF"}}},
      {"a value cut short", nullptr, {{&kNonce, "0405AABB"}}},
      {"a challenge password (no string rule)", nullptr, {{&kChallenge, "020101"}}},
      {"a country the rules accept", nullptr, {{&kCountry, "13024445"}}},
      {"a country the rules refuse (three letters)", nullptr, {{&kCountry, "1303444555"}}},
      {"a country the rules refuse (not PrintableString)", nullptr, {{&kCountry, "0C024445"}}},
      {"a refused country among others",
       nullptr,
       {{&kTransId, "130131"}, {&kCountry, "13024445"}, {&kCountry, "130144"}}},
      // The second attribute has no value: the source cannot be read.
      {"a DER source, unsorted",
       "31233011060A6086480186F8450109053103040101300E060A6086480186F8450109023100",
       {}},
      {"a DER source changed after",
       "31263012060A6086480186F8450109053104040201023010060A6086480186F84501090731020400",
       {{&kMessageType, "13023139"}}},
      {"a DER source with a type twice, changed after",
       "31263011060A6086480186F84501090531030401013011060A6086480186F8450109053103040102",
       {{&kMessageType, "13023139"}}},
  };
  for (const Source &s : sources) {
    SCOPED_TRACE(s.name);
    Object fromA, fromB, toA, toB;
    Build(s, fromA.h);
    Build(s, fromB.h);
    const std::string fast = Observe(CopyAttributesObject(toA.h, fromA.h, nullptr), toA.h);
    const std::string general = Observe(CopyThroughDER(toB.h, fromB.h), toB.h);
    EXPECT_EQ(fast, general);
    // The source answers as it did.
    unsigned int a = 0, b = 0;
    EXPECT_EQ(GetAttributeTypeCount(&a, fromA.h, nullptr),
              GetAttributeTypeCount(&b, fromB.h, nullptr));
    EXPECT_EQ(a, b);
  }
}

TEST(AttributesCopy, NullSourceAndNonEmptyTarget) {
  Object to, from;
  EXPECT_EQ(CopyAttributesObject(to.h, nullptr, nullptr), 0);
  unsigned int n = 0;
  EXPECT_NE(GetAttributeTypeCount(&n, to.h, nullptr), 0);  // still empty
  Build({"", nullptr, {{&kTransId, "130131"}}}, from.h);
  Build({"", nullptr, {{&kNonce, "040101"}}}, to.h);
  // A target that holds something is replaced, as setting the DER did.
  ASSERT_EQ(CopyAttributesObject(to.h, from.h, nullptr), 0);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(GetAttributesDER(&der, &len, to.h, nullptr), 0);
  EXPECT_EQ(ToHex(Bytes(der, der + len)),
            ToHex(FromHex("31133011060A6086480186F8450109073103130131")));
}

}  // namespace
}  // namespace thkq::test
