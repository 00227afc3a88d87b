// Extension objects and lists, checked against libcrypto's view of the
// fixture and system certificates' extensions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/toolkit/certhelp.h"
#include "toolkit/names/attrs.h"
#include "toolkit/x509/extlist.h"

namespace thkq::test {
namespace {

class List {
 public:
  List() { EXPECT_EQ(CreateExtensionsListObject(&h_), 0); }
  ~List() { DestroyExtensionsListObject(&h_); }
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  ExtensionsListObject get() const { return h_; }
  Bytes Der() const {
    ITEM d{};
    EXPECT_EQ(GetExtensionsDER(&d, h_), 0);
    return ToVec(d.data, d.len);
  }
  unsigned int Count() const {
    unsigned int n = 99;
    EXPECT_EQ(GetExtensionsListCount(&n, h_), 0);
    return n;
  }
  unsigned int Critical() const {
    unsigned int n = 99;
    EXPECT_EQ(GetCriticalExtensionsCount(&n, h_), 0);
    return n;
  }
  int Add(const Bytes &oid, const Bytes &value, unsigned int critical) {
    ExtensionObject e = nullptr;
    EXPECT_EQ(CreateExtensionObject(&e), 0);
    ITEM o = Item(oid), v = Item(value);
    int status = SetExtensionParts(e, &v, &o, critical);
    if (!status) status = AddExtensionObject(h_, nullptr, e);
    DestroyExtensionObject(&e);
    return status;
  }

 private:
  ExtensionsListObject h_ = nullptr;
};

const Bytes kKeyUsage = {0x55, 0x1D, 0x0F};
const Bytes kBasic = {0x55, 0x1D, 0x13};
const Bytes kSki = {0x55, 0x1D, 0x0E};

// A list read at once, and one kept as its encoding and read when first
// asked for.
int EagerList(ExtensionsListObject *list, const ITEM *der) {
  return CreateExtensionsListFromBER(list, der);
}
int DeferredList(ExtensionsListObject *list, const ITEM *der) {
  return CreateDeferredExtensionsList(list, der, 0);
}

// Every extension of every certificate: members agree with libcrypto (OID,
// critical, value) and the list gives back the same Extensions DER.
TEST(ExtensionsList, CertificatesAgreeWithLibcrypto) {
  int seen = 0;
  for (const auto &path : AllCertPaths()) {
    X509 *cert = LoadCert(path);
    if (!cert) continue;
    for (auto make : {EagerList, DeferredList}) {
    SCOPED_TRACE(path + (make == EagerList ? " read at once" : " deferred"));
    Bytes der = ExtensionsDer(cert);
    ExtensionsListObject list = nullptr;
    ITEM in = Item(der);
    ASSERT_EQ(make(&list, &in), 0);
    unsigned int count = 0, critical = 0, expectCritical = 0;
    ASSERT_EQ(GetExtensionsListCount(&count, list), 0);
    ASSERT_EQ(count, static_cast<unsigned int>(X509_get_ext_count(cert)));
    for (unsigned int i = 0; i < count; ++i) {
      X509_EXTENSION *x = X509_get_ext(cert, static_cast<int>(i));
      ExtensionObject e = nullptr;
      ASSERT_EQ(GetExtensionObject(&e, list, i), 0);
      ITEM value{}, oid{};
      UINT4 crit = 7;
      ASSERT_EQ(GetExtensionParts(&value, &oid, &crit, e), 0);
      EXPECT_EQ(ToVec(oid.data, oid.len), OidBytes(X509_EXTENSION_get_object(x)));
      EXPECT_EQ(ToVec(value.data, value.len), Asn1Bytes(X509_EXTENSION_get_data(x)));
      EXPECT_EQ(crit != 0, X509_EXTENSION_get_critical(x) != 0);
      expectCritical += X509_EXTENSION_get_critical(x) ? 1 : 0;
      ExtensionObject found = nullptr;
      unsigned int index = 99;
      EXPECT_EQ(FindExtensionObjectByOID(&found, &index, &oid, list), 0);
      EXPECT_EQ(found, e);
      EXPECT_EQ(index, i);
    }
    ASSERT_EQ(GetCriticalExtensionsCount(&critical, list), 0);
    EXPECT_EQ(critical, expectCritical);
    ITEM out{};
    ASSERT_EQ(GetExtensionsDER(&out, list), 0);
    EXPECT_EQ(ToVec(out.data, out.len), der);
    ITEM wrapped{};
    ASSERT_EQ(GetExtensionsDERExplicit3(&wrapped, list), 0);
    if (!der.empty()) {
      ASSERT_GT(wrapped.len, 0u);
      EXPECT_EQ(wrapped.data[0], 0xA3);
    }
    DestroyExtensionsListObject(&list);
    }
    X509_free(cert);
    ++seen;
  }
  EXPECT_GT(seen, 11);
}

// A deferred list answers what reading its encoding answers, on every call,
// and changes made to it see the members it held.
TEST(ExtensionsList, DeferredListsAnswerWhenRead) {
  // A repeated OID: nothing is refused until the list is read.
  Bytes twice = FromHex("3018 300A 0603551D0E 0403 0401AB 300A 0603551D0E 0403 0401CD");
  ITEM in = Item(twice);
  ExtensionsListObject list = nullptr;
  ASSERT_EQ(CreateDeferredExtensionsList(&list, &in, 0), 0);
  unsigned int count = 0;
  ExtensionObject e = nullptr;
  ITEM der{};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(GetExtensionsListCount(&count, list), TK_DUPLICATE_EXTENSION);
    EXPECT_EQ(GetExtensionObject(&e, list, 0), TK_DUPLICATE_EXTENSION);
    EXPECT_EQ(GetExtensionsDER(&der, list), TK_DUPLICATE_EXTENSION);
  }
  DestroyExtensionsListObject(&list);

  // BER (a long-form length where a short one does) reads as DER, as the
  // list read at once gives it.
  Bytes ber = FromHex("30 81 18 300A 0603551D0E 0403 0401AB 300A 0603551D13 0403 3001FF");
  ITEM b = Item(ber);
  ExtensionsListObject eager = nullptr;
  ASSERT_EQ(CreateExtensionsListFromBER(&eager, &b), 0);
  ASSERT_EQ(CreateDeferredExtensionsList(&list, &b, 0), 0);
  ITEM a{};
  ASSERT_EQ(GetExtensionsDER(&a, eager), 0);
  ASSERT_EQ(GetExtensionsDER(&der, list), 0);
  EXPECT_EQ(ToHex(der.data, der.len), ToHex(a.data, a.len));
  EXPECT_EQ(ToHex(der.data, der.len), ToHex(FromHex("3018 300A 0603551D0E 0403 0401AB "
                                                   "300A 0603551D13 0403 3001FF")));
  DestroyExtensionsListObject(&eager);

  // Delete one member, add another: the others keep their parts.
  ASSERT_EQ(DeleteExtensionObjectByOID(list, &a), 0);  // no such OID: nothing happens
  ITEM ski = Item(kSki);
  ASSERT_EQ(DeleteExtensionObjectByOID(list, &ski), 0);
  ExtensionObject ku = nullptr;
  ASSERT_EQ(CreateExtensionObject(&ku), 0);
  Bytes kuValue = {0x03, 0x02, 0x05, 0xA0};
  ITEM v = Item(kuValue), o = Item(kKeyUsage);
  ASSERT_EQ(SetExtensionParts(ku, &v, &o, 1), 0);
  ASSERT_EQ(AddExtensionObject(list, nullptr, ku), 0);
  DestroyExtensionObject(&ku);
  ASSERT_EQ(GetExtensionsDER(&der, list), 0);
  EXPECT_EQ(ToHex(der.data, der.len),
            ToHex(FromHex("301C 300A 0603551D13 0403 3001FF 300E 0603551D0F 0101FF 0404 030205A0")));
  unsigned int critical = 0;
  ASSERT_EQ(GetCriticalExtensionsCount(&critical, list), 0);
  EXPECT_EQ(critical, 1u);
  DestroyExtensionsListObject(&list);
}

// A certificate's [3] list kept as its encoding and read when first asked
// for answers as the same SEQUENCE read at once: lists whose members all
// have the usual shape are read in one walk, every other list (a BOOLEAN
// FALSE spelt out, the message form, a long-form length, more members than
// the walk takes) the general way; a repeated OID, an empty value or an
// empty OID fails alike, the first failing member deciding the code.
TEST(ExtensionsList, ExplicitListsReadAsTheSequence) {
  std::string many;
  for (int i = 0; i < 30; ++i) {
    char oid[8];
    std::snprintf(oid, sizeof oid, "%02X", i);
    many += "300A 0603 2A03" + std::string(oid) + " 0403 0401AB ";
  }
  const char *cases[] = {
      "300A 0603551D0E 0403 0401AB 300A 0603551D13 0403 3001FF",
      "300E 0603551D0F 0101FF 0404 030205A0 300A 0603551D0E 0403 0401AB",
      "300D 0603551D0F 010100 0404 030205A0",
      "300C 0603551D0E A005 0403 0401AB",
      "30 81 0A 0603551D0E 0403 0401AB",
      "300A 0603551D0E 0403 0401AB 300A 0603551D0E 0403 0401CD",
      "3007 0603551D0E 0400",
      // The first failing member decides the code: a repeat before an empty
      // value, an empty value before a repeat, an empty OID.
      "300A 0603551D0E 0403 0401AB 300A 0603551D0E 0403 0401CD 3007 0603551D13 0400",
      "3007 0603551D13 0400 300A 0603551D0E 0403 0401AB 300A 0603551D0E 0403 0401CD",
      "3007 0600 0403 0401AB 300A 0603551D0E 0403 0401AB",
      many.c_str(),
  };
  for (const char *hex : cases) {
    SCOPED_TRACE(hex);
    Bytes members = FromHex(hex);
    Bytes sequence = {0x30};
    if (members.size() >= 0x80) sequence.push_back(0x81);
    sequence.push_back(static_cast<unsigned char>(members.size()));
    sequence.insert(sequence.end(), members.begin(), members.end());
    Bytes wrapped = {0xA3};
    if (sequence.size() >= 0x80) wrapped.push_back(0x81);
    wrapped.push_back(static_cast<unsigned char>(sequence.size()));
    wrapped.insert(wrapped.end(), sequence.begin(), sequence.end());
    ITEM plain = Item(sequence), explicit3 = Item(wrapped);
    ExtensionsListObject eager = nullptr, deferred = nullptr;
    const int want = CreateExtensionsListFromBER(&eager, &plain);
    ASSERT_EQ(CreateDeferredExtensionsList(&deferred, &explicit3, 1), 0);
    unsigned int a = 0, b = 0;
    EXPECT_EQ(GetExtensionsListCount(&b, deferred), want);
    if (!want) {
      ASSERT_EQ(GetExtensionsListCount(&a, eager), 0);
      EXPECT_EQ(b, a);
      ASSERT_EQ(GetCriticalExtensionsCount(&a, eager), 0);
      ASSERT_EQ(GetCriticalExtensionsCount(&b, deferred), 0);
      EXPECT_EQ(b, a);
      ITEM x{}, y{};
      ASSERT_EQ(GetExtensionsDER(&x, eager), 0);
      ASSERT_EQ(GetExtensionsDER(&y, deferred), 0);
      EXPECT_EQ(ToHex(y.data, y.len), ToHex(x.data, x.len));
      for (unsigned int i = 0; i < a; ++i) {
        ExtensionObject e = nullptr, f = nullptr;
        ITEM ev{}, eo{}, fv{}, fo{};
        UINT4 ec = 0, fc = 0;
        ASSERT_EQ(GetExtensionObject(&e, eager, i), 0);
        ASSERT_EQ(GetExtensionObject(&f, deferred, i), 0);
        ASSERT_EQ(GetExtensionParts(&ev, &eo, &ec, e), 0);
        ASSERT_EQ(GetExtensionParts(&fv, &fo, &fc, f), 0);
        EXPECT_EQ(ToHex(fv.data, fv.len), ToHex(ev.data, ev.len));
        EXPECT_EQ(ToHex(fo.data, fo.len), ToHex(eo.data, eo.len));
        EXPECT_EQ(fc, ec);
      }
    }
    DestroyExtensionsListObject(&eager);
    DestroyExtensionsListObject(&deferred);
  }
}

// A list built member by member encodes as libcrypto encodes the same
// extensions; non-critical members carry no BOOLEAN.
TEST(ExtensionsList, BuiltListMatchesLibcrypto) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  STACK_OF(X509_EXTENSION) *sk = sk_X509_EXTENSION_new_null();
  for (auto [name, value] : {std::pair{"basicConstraints", "critical,CA:TRUE,pathlen:1"},
                             std::pair{"keyUsage", "digitalSignature,keyCertSign"},
                             std::pair{"extendedKeyUsage", "clientAuth"}}) {
    X509_EXTENSION *x = X509V3_EXT_conf(nullptr, &ctx, name, value);
    ASSERT_NE(x, nullptr);
    sk_X509_EXTENSION_push(sk, x);
  }
  List list;
  for (int i = 0; i < sk_X509_EXTENSION_num(sk); ++i) {
    X509_EXTENSION *x = sk_X509_EXTENSION_value(sk, i);
    ASSERT_EQ(list.Add(OidBytes(X509_EXTENSION_get_object(x)),
                       Asn1Bytes(X509_EXTENSION_get_data(x)), X509_EXTENSION_get_critical(x)),
              0);
  }
  unsigned char *der = nullptr;
  int len = i2d_X509_EXTENSIONS(sk, &der);
  ASSERT_GT(len, 0);
  EXPECT_EQ(ToHex(list.Der()), ToHex(der, static_cast<size_t>(len)));
  EXPECT_EQ(list.Critical(), 1u);
  OPENSSL_free(der);
  sk_X509_EXTENSION_pop_free(sk, X509_EXTENSION_free);

  // A single non-critical member: SEQUENCE { OID, OCTET STRING } only.
  List one;
  ASSERT_EQ(one.Add(kSki, {0x04, 0x01, 0xAB}, 0), 0);
  EXPECT_EQ(ToHex(one.Der()), ToHex(FromHex("300C 300A 0603551D0E 0403 0401AB")));
}

TEST(ExtensionsList, DuplicateOidsAreRefused) {
  List list;
  ASSERT_EQ(list.Add(kKeyUsage, {0x03, 0x02, 0x05, 0xA0}, 1), 0);
  EXPECT_EQ(list.Add(kKeyUsage, {0x03, 0x02, 0x07, 0x80}, 0), TK_DUPLICATE_EXTENSION);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Critical(), 1u);

  // Decoding a SEQUENCE that repeats an OID fails as a whole.
  Bytes twice = FromHex("3018 300A 0603551D0E 0403 0401AB 300A 0603551D0E 0403 0401CD");
  ITEM in = Item(twice);
  EXPECT_EQ(SetExtensionsBER(list.get(), &in), TK_DUPLICATE_EXTENSION);
  ExtensionsListObject made = reinterpret_cast<ExtensionsListObject>(1);
  EXPECT_EQ(CreateExtensionsListFromBER(&made, &in), TK_DUPLICATE_EXTENSION);
  EXPECT_EQ(made, nullptr);
}

TEST(ExtensionsList, EmptyListsAndLookups) {
  List list;
  ITEM der{reinterpret_cast<unsigned char *>(1), 5};
  EXPECT_EQ(GetExtensionsDER(&der, list.get()), 0);
  EXPECT_EQ(der.len, 0u);
  ITEM wrapped{};
  EXPECT_EQ(GetExtensionsDERExplicit3(&wrapped, list.get()), 0);
  EXPECT_EQ(wrapped.len, 0u);
  ITEM oid = Item(kBasic);
  ExtensionObject e = nullptr;
  EXPECT_EQ(FindExtensionByOID(&e, list.get(), &oid), TK_NOT_FOUND);
  EXPECT_EQ(GetExtensionObject(&e, list.get(), 0), TK_INDEX_RANGE);
  unsigned int n = 5;
  EXPECT_EQ(GetCriticalExtensionsCount(&n, nullptr), 0);
  EXPECT_EQ(n, 0u);
  ExtensionObject notList = nullptr;
  ASSERT_EQ(CreateExtensionObject(&notList), 0);
  EXPECT_EQ(GetCriticalExtensionsCount(&n, notList), TK_BAD_EXTENSIONS_LIST);
  Bytes empty;
  ITEM v = Item(empty);
  EXPECT_EQ(SetExtensionParts(notList, &v, &oid, 0), TK_BAD_ENCODING);
  DestroyExtensionObject(&notList);
}

TEST(ExtensionsList, DeleteKeepsOrderAndCounts) {
  List list;
  ASSERT_EQ(list.Add(kBasic, {0x30, 0x03, 0x01, 0x01, 0xFF}, 1), 0);
  ASSERT_EQ(list.Add(kKeyUsage, {0x03, 0x02, 0x05, 0xA0}, 1), 0);
  ASSERT_EQ(list.Add(kSki, {0x04, 0x01, 0xAB}, 0), 0);
  Bytes before = list.Der();
  Bytes absentOid = FromHex("551D11");
  ITEM absent = Item(absentOid);
  EXPECT_EQ(DeleteExtensionObjectByOID(list.get(), &absent), 0);
  EXPECT_EQ(list.Der(), before);
  ITEM ku = Item(kKeyUsage);
  EXPECT_EQ(DeleteExtensionObjectByOID(list.get(), &ku), 0);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.Critical(), 1u);
  EXPECT_EQ(ToHex(list.Der()),
            ToHex(FromHex("301D 300F 0603551D13 0101FF 0405 30030101FF 300A 0603551D0E 0403 "
                          "0401AB")));
  ExtensionObject last = nullptr;
  ASSERT_EQ(GetExtensionObject(&last, list.get(), 1), 0);
  ITEM oid{};
  ASSERT_EQ(GetExtensionParts(nullptr, &oid, nullptr, last), 0);
  EXPECT_EQ(ToVec(oid.data, oid.len), kSki);
}

// BER in (indefinite lengths) is kept with definite lengths; the members
// are kept as received (an explicit FALSE stays, since these bytes may be
// signed), while a member encoded on its own leaves the default out.
TEST(ExtensionsList, BerIsKeptAsDer) {
  Bytes ber = FromHex("3080 3080 0603551D0E 010100 0403 0401AB 0000 0000");
  List list;
  ITEM in = Item(ber);
  ASSERT_EQ(SetExtensionsBER(list.get(), &in), 0);
  EXPECT_EQ(ToHex(list.Der()), ToHex(FromHex("300F 300D 0603551D0E 010100 0403 0401AB")));
  EXPECT_EQ(list.Critical(), 0u);
  ExtensionObject e = nullptr;
  ASSERT_EQ(GetExtensionObject(&e, list.get(), 0), 0);
  ITEM der{};
  ASSERT_EQ(GetExtensionDER(&der, e), 0);
  EXPECT_EQ(ToHex(ToVec(der.data, der.len)), ToHex(FromHex("300A 0603551D0E 0403 0401AB")));
}

// The SET message form: the value rides in [0]; a critical one is refused.
TEST(ExtensionObject, MessageForm) {
  Bytes msg = FromHex("300C 0603551D0E A005 3003 0201 05");
  ExtensionObject e = nullptr;
  ASSERT_EQ(CreateExtensionObject(&e), 0);
  ITEM in = Item(msg);
  ASSERT_EQ(SetExtensionBER(e, &in), 0);
  ITEM value{}, der{};
  ASSERT_EQ(GetExtensionParts(&value, nullptr, nullptr, e), 0);
  EXPECT_EQ(ToHex(ToVec(value.data, value.len)), "3003020105");
  ASSERT_EQ(GetExtensionDER(&der, e), 0);
  EXPECT_EQ(ToVec(der.data, der.len), msg);
  Bytes critical = FromHex("300F 0603551D0E 0101FF A005 3003 0201 05");
  in = Item(critical);
  EXPECT_EQ(SetExtensionBER(e, &in), TK_CRITICAL_MESSAGE_EXTENSION);
  Bytes both = FromHex("3011 0603551D0E 0403 0401AB A005 3003 0201 05");
  in = Item(both);
  EXPECT_EQ(SetExtensionBER(e, &in), TK_BAD_ENCODING);
  Bytes neither = FromHex("3005 0603551D0E");
  in = Item(neither);
  EXPECT_EQ(SetExtensionBER(e, &in), TK_BAD_ENCODING);
  DestroyExtensionObject(&e);
}

TEST(ExtensionsList, ExtensionRequestAttribute) {
  List list;
  ASSERT_EQ(list.Add(kKeyUsage, {0x03, 0x02, 0x05, 0xA0}, 1), 0);
  MemoryObject attrs = nullptr;
  ASSERT_EQ(CreateAttributesObject(&attrs), 0);
  List empty;
  EXPECT_EQ(SetExtensionRequestAttribute(attrs, empty.get(), nullptr), TK_BAD_STRING_CHARS);
  EXPECT_EQ(SetExtensionRequestAttribute(attrs, nullptr, nullptr), TK_BAD_EXTENSIONS_LIST);
  EXPECT_EQ(SetExtensionRequestAttribute(nullptr, list.get(), nullptr), TK_BAD_ATTRIBUTES);
  ASSERT_EQ(SetExtensionRequestAttribute(attrs, list.get(), nullptr), 0);
  ASSERT_EQ(SetExtensionRequestAttribute(attrs, list.get(), nullptr), 0);
  unsigned int values = 0;
  ASSERT_EQ(GetAttributeValueCount(&values, attrs, AT_EXTENSION_REQUEST_ATTRIBUTE,
                                   sizeof(AT_EXTENSION_REQUEST_ATTRIBUTE), nullptr),
            0);
  EXPECT_EQ(values, 1u);
  List back;
  ASSERT_EQ(GetExtensionRequestAttribute(back.get(), attrs, nullptr), 0);
  EXPECT_EQ(back.Der(), list.Der());
  DestroyAttributesObject(&attrs);
}

}  // namespace
}  // namespace thkq::test
