// Distinguished names: decoding, re-encoding, comparison, checks and
// promotion, with libcrypto and the OpenSSL command line as the oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <cstring>
#include <memory>
#include <set>

#include "common/tmem.h"
#include "tests/toolkit/namehelp.h"

namespace thkq::test {
namespace {

// Re-encodes the decoded AVA list (not the cached DER).
Bytes Reencode(const Name &n) {
  // Either failure gives an empty vector, which cannot equal the DER of a real name, so CheckName
  // reports it as a mismatch.
  MemoryObject list = nullptr;
  if (GetNameAVAList(&list, n.get(), 0, nullptr)) return {};
  ITEM der{};
  if (AVAListToDER(&der, list, n.get(), nullptr)) return {};
  return ToVec(der.data, der.len);
}

// Everything a name must do: decode, re-encode byte for byte, compare equal
// to itself, print and parse back to the same DER.
void CheckName(const Bytes &der, const std::string &what) {
  SCOPED_TRACE(what);
  Name n(der);
  unsigned int count = 0;
  // Setting DER does not decode it (DecodingRefusesWhatAddingRefuses depends on that), so this
  // count is the first call that reports bad content. The ASSERT leaves CheckName only; the
  // calling test goes on with its next name.
  ASSERT_EQ(GetNameAVACount(&count, n.get(), nullptr), 0);
  EXPECT_EQ(ToHex(Reencode(n)), ToHex(der));
  // A second object decoded on its own, so that the comparison is not between a handle and itself.
  Name twin(der);
  EXPECT_EQ(CompareNameObjects(n.get(), twin.get(), nullptr), 0);
  ITEM a = Item(der);
  EXPECT_EQ(CheckNamesIgnoreCase(&a, &a, nullptr), 0);
  const std::string text = n.Text();
  // The text is parsed into a fresh object. Equal DER then means that the printed form also
  // carried the string types and the grouping of AVAs into RDNs, not just the values.
  Name parsed;
  ASSERT_EQ(SetNamePrintableInfo(parsed.get(), text.c_str(), nullptr), 0) << text;
  EXPECT_EQ(ToHex(parsed.Der()), ToHex(der)) << text;
}

TEST(Names, SystemCertificatesDecodeCompareReencodeAndPrint) {
  const auto files = SystemCertificateFiles();
  if (files.empty()) return;  // skipped, or failed under CI=true
  std::map<Bytes, std::string> names;
  for (const auto &f : files) {
    for (bool subject : {true, false}) {
      Bytes der = CertNameDer(f, subject);
      // CertNameDer is empty for a file libcrypto cannot read. Such a file is passed over, and the
      // ASSERT after the loop catches the case where none was readable.
      if (der.empty()) continue;
      CheckName(der, f + (subject ? " subject" : " issuer"));
      // emplace keeps the first entry, so a name found in several certificates is compared once
      // and reported under the first file that had it.
      names.emplace(der, f);
    }
  }
  ASSERT_FALSE(names.empty());
  // Every distinct name is unequal to every other, unless the two differ in
  // letter case only (PrintableString values compare ignoring case): which
  // names a bundle holds is the machine's affair.
  auto sameIgnoringCase = [](const Bytes &a, const Bytes &b) {
    // The folding runs over the raw DER, tags and lengths included, without looking at string
    // types. It therefore skips some pairs that do compare unequal, such as UTF8Strings differing
    // in case; that loses a check but never causes a false failure.
    auto fold = [](uint8_t x, uint8_t y) { return std::tolower(x) == std::tolower(y); };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), fold);
  };
  std::vector<Bytes> all;
  for (auto &[der, f] : names) all.push_back(der);
  std::vector<std::unique_ptr<Name>> objs;
  // Held by pointer because Name can be neither copied nor moved. Each name gets one object that
  // serves all its comparisons.
  for (auto &d : all) objs.push_back(std::make_unique<Name>(d));
  for (size_t i = 0; i < all.size(); i++) {
    // Starting at i + 1 visits each unordered pair once: four names give six comparisons.
    for (size_t j = i + 1; j < all.size(); j++) {
      if (sameIgnoringCase(all[i], all[j])) continue;
      ASSERT_EQ(CompareNameObjects(objs[i]->get(), objs[j]->get(), nullptr), TK_NOT_FOUND)
          << names[all[i]] << " vs " << names[all[j]];
    }
  }
}

TEST(Names, FixtureCertificatesDecodeCompareReencodeAndPrint) {
  const char *certs[] = {"root", "ca", "admin", "ra", "ee-valid", "ee-expired", "ee-notyet",
                         "ee-revoked", "proot", "pca", "pra"};
  std::map<Bytes, std::string> names;
  for (const char *c : certs) {
    for (bool subject : {true, false}) {
      Bytes der = CertNameDer(FixturePath(std::string(c) + ".cert.pem"), subject);
      // Unlike the system bundle, the fixtures have to be there, so an unreadable one fails the
      // test instead of being skipped.
      ASSERT_FALSE(der.empty()) << c;
      CheckName(der, c);
      names.emplace(der, c);
    }
  }
  for (auto &[a, na] : names) {
    // The full square is walked, so each pair is compared in both orders and each name with a
    // separate copy of itself. Map keys are unique, so a == b holds on the diagonal only.
    for (auto &[b, nb] : names) {
      Name x(a), y(b);
      EXPECT_EQ(CompareNameObjects(x.get(), y.get(), nullptr), a == b ? 0 : TK_NOT_FOUND)
          << na << " vs " << nb;
    }
  }
}


// A self-signed certificate's subject, made by `openssl req` under a string
// mask.
class ReqNames : public ::testing::Test {
 protected:
  // The folder and key are made once and shared by the tests of the suite through the static
  // pointer, so Subject may be called only between this and TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
             dir_->file("key.pem")});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Bytes Subject(const std::string &mask, const std::string &subj) {
    const std::string cnf = dir_->file("req-" + mask + ".cnf");
    WriteFile(cnf, "[ req ]\ndistinguished_name = dn\nstring_mask = " + mask + "\n[ dn ]\n");
    // Each call overwrites this file. That is fine because the subject is returned as bytes before
    // the next call can run.
    const std::string out = dir_->file("cert.pem");
    // -utf8 makes openssl read the subject as UTF-8 rather than Latin-1, and -multivalue-rdn makes
    // a plus sign join AVAs into one RDN.
    Openssl({"req", "-new", "-x509", "-config", cnf, "-key", dir_->file("key.pem"), "-subj", subj,
             "-utf8", "-multivalue-rdn", "-days", "1", "-out", out});
    return CertNameDer(out);
  }
  static TempDir *dir_;
};
TempDir *ReqNames::dir_ = nullptr;

// The universal tag of every value, in DER order, by libcrypto.
std::vector<int> Tags(const Bytes &der) {
  // d2i moves the pointer it is given, hence the separate variable. If parsing fails, n is null,
  // the loop does not run and the tag list stays empty; freeing null is allowed.
  const unsigned char *p = der.data();
  X509_NAME *n = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
  std::vector<int> tags;
  for (int i = 0; n && i < X509_NAME_entry_count(n); i++)
    tags.push_back(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(n, i))));
  X509_NAME_free(n);
  return tags;
}

TEST_F(ReqNames, EveryStringMaskDecodesReencodesAndPrints) {
  // The umlauts lie outside PrintableString, OU=a+CN=b makes an RDN of two AVAs, and the quotes
  // and comma in L must be told apart from the separators of the printed form.
  const std::string latin = "/C=DE/O=M\xC3\xBCller & S\xC3\xB6hne/OU=a+CN=b/L=\"Q\", x"
                            "/emailAddress=x@example.test";
  const std::string euro = "/C=DE/O=Acme/CN=\xE2\x82\xAC uro +OU=x";
  std::set<std::vector<int>> tagSets;
  for (const char *mask : {"default", "pkix", "utf8only", "nombstr"}) {
    for (const std::string &subj : {latin, euro}) {
      if (subj == euro && std::string(mask) == "nombstr") continue;  // no type holds the euro
      Bytes der = Subject(mask, subj);
      ASSERT_FALSE(der.empty()) << mask;
      CheckName(der, std::string(mask) + " " + subj);
      // Seven names arrive here: four masks by two subjects, less the skipped pair. Masks that
      // pick the same types merge in the set, so the check below asks for three distinct
      // sequences, not seven.
      tagSets.insert(Tags(der));
    }
  }
  // The masks chose different string types (T61, BMP, UTF8 and PrintableString).
  EXPECT_GE(tagSets.size(), 3u);
  std::set<int> seen;
  for (auto &t : tagSets) seen.insert(t.begin(), t.end());
  for (int tag : {V_ASN1_PRINTABLESTRING, V_ASN1_UTF8STRING, V_ASN1_BMPSTRING, V_ASN1_T61STRING})
    EXPECT_TRUE(seen.count(tag)) << tag;
}

TEST_F(ReqNames, ComparisonFoldsCaseOfPrintableStringsOnly) {
  // For plain ASCII text pkix and nombstr both give PrintableString, so that pair is equal. The
  // swapped pair CN=B+OU=A is equal too, because DER sorts the AVAs within an RDN and only case is
  // left to differ. The umlaut pair is no PrintableString, so its case counts.
  struct Case {
    const char *maskA, *subjA, *maskB, *subjB;
    int expected;
  } cases[] = {
      {"nombstr", "/C=US/O=Acme/CN=Bob", "nombstr", "/C=US/O=ACME/CN=bob", 0},
      {"utf8only", "/C=US/O=Acme/CN=Bob", "utf8only", "/C=US/O=ACME/CN=bob", TK_NOT_FOUND},
      // Same text, other string type.
      {"nombstr", "/C=US/O=Acme/CN=Bob", "utf8only", "/C=US/O=Acme/CN=Bob", TK_NOT_FOUND},
      {"pkix", "/C=US/O=Acme/CN=Bob", "nombstr", "/C=US/O=Acme/CN=Bob", 0},
      // Multi-valued RDN against the same AVAs in two RDNs.
      {"nombstr", "/O=Acme/OU=a+CN=b", "nombstr", "/O=Acme/OU=a/CN=b", TK_NOT_FOUND},
      {"nombstr", "/O=Acme/OU=a+CN=b", "nombstr", "/O=acme/CN=B+OU=A", 0},
      {"default", "/CN=M\xC3\xBCller", "default", "/CN=M\xC3\x9CLLER", TK_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.subjA) + " / " + c.subjB);
    Bytes a = Subject(c.maskA, c.subjA), b = Subject(c.maskB, c.subjB);
    Name na(a), nb(b);
    EXPECT_EQ(CompareNameObjects(na.get(), nb.get(), nullptr), c.expected);
    ITEM ia = Item(a), ib = Item(b);
    // The comparison of raw DER has to reach the same verdict as the one of name objects.
    EXPECT_EQ(CheckNamesIgnoreCase(&ia, &ib, nullptr), c.expected);
  }
}

TEST_F(ReqNames, AddedAVAsEncodeAsOpensslDoes) {
  Bytes expected = Subject("nombstr", "/C=US/O=Acme/OU=a+CN=b");
  Name n;
  struct {
    const unsigned char *oid;
    const char *value;
    int newRDN;
  } avas[] = {{AT_COUNTRY, "US", 1}, {AT_ORGANIZATION, "Acme", 1}, {AT_ORG_UNIT, "a", 1},
              {AT_COMMON_NAME, "b", 0}};
  // 3 is the OID length and 19 the PrintableString tag, which is what nombstr yields for this
  // text. newRDN 0 puts the CN into the RDN of the OU before it. Added second, it must still be
  // encoded first: a DER SET OF is sorted by bytes, and 55 04 03 sorts before 55 04 0B.
  for (auto &a : avas) {
    ASSERT_EQ(AddNameAVA(nullptr, n.get(), a.oid, 3, 19, a.value,
                         static_cast<unsigned int>(strlen(a.value)), a.newRDN, nullptr),
              0);
  }
  EXPECT_EQ(ToHex(n.Der()), ToHex(expected));
}

// Name DER with one RDN of one AVA.
Bytes OneAVA(Bytes oid, int tag, const std::string &value) {
  // Built from the inside out, each header taking the size of what it wraps. For kCN, 19 and
  // "Bob": value 5 bytes, OID 5, AVA 12, RDN 14, name 16, starting 30 0E 31 0C 30 0A. Lengths are
  // written as a single byte, so the content at every level must stay below 128 bytes.
  Bytes v = {static_cast<uint8_t>(tag), static_cast<uint8_t>(value.size())};
  v.insert(v.end(), value.begin(), value.end());
  Bytes o = {0x06, static_cast<uint8_t>(oid.size())};
  o.insert(o.end(), oid.begin(), oid.end());
  Bytes seq = {0x30, static_cast<uint8_t>(o.size() + v.size())};
  seq.insert(seq.end(), o.begin(), o.end());
  seq.insert(seq.end(), v.begin(), v.end());
  Bytes set = {0x31, static_cast<uint8_t>(seq.size())};
  set.insert(set.end(), seq.begin(), seq.end());
  Bytes name = {0x30, static_cast<uint8_t>(set.size())};
  name.insert(name.end(), set.begin(), set.end());
  return name;
}

// Contents of the OIDs only; OneAVA puts the tag and length in front.
const Bytes kCN = {0x55, 0x04, 0x03};
const Bytes kC = {0x55, 0x04, 0x06};
const Bytes kEmail = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

TEST(Names, IdenticalDerIsEqualAndLengthsDecideFirst) {
  Bytes a = OneAVA(kCN, 19, "Bob");
  // The same AVA with a long-form length: longer DER, same AVAs.
  Bytes b = {0x30, 0x81, 0x0E};
  // The two header bytes of the 16-byte name give way to three, so b has 17 bytes around the same
  // 14 bytes of content. Both DER comparisons call that unequal, while CompareNameAVAs looks past
  // the encoding and finds the names equal.
  b.insert(b.end(), a.begin() + 2, a.end());
  Name na(a), nb(b);
  EXPECT_EQ(CompareNameObjects(na.get(), na.get(), nullptr), 0);
  EXPECT_EQ(CompareNameObjects(na.get(), nb.get(), nullptr), TK_NOT_FOUND);
  ITEM ia = Item(a), ib = Item(b);
  EXPECT_EQ(CheckNamesIgnoreCase(&ia, &ib, nullptr), TK_NOT_FOUND);
  EXPECT_EQ(CompareNameAVAs(na.get(), nb.get(), nullptr), 0);
  // Same length, unreadable: an error, not a verdict.
  Bytes c = a;
  // Byte 6 is the tag of the attribute's OID, after the three two-byte headers. The size stays 16
  // and the bytes differ, so neither the length check nor identity can settle the comparison and
  // the DER must be read.
  c[6] = 0x05;
  ITEM ic = Item(c);
  EXPECT_EQ(CheckNamesIgnoreCase(&ia, &ic, nullptr), TK_BAD_ENCODING);
  // The constructor still expects success: the bad bytes are noticed when the comparison decodes
  // them.
  Name nc(c);
  EXPECT_EQ(CompareNameObjects(na.get(), nc.get(), nullptr), TK_BAD_ENCODING);
}

TEST(Names, ValueChecksOnAdd) {
  // Tags: 12 UTF8String, 19 PrintableString, 22 IA5String, 30 BMPString. TK_STRING_TOO_LONG stands
  // for both ends of the length range, so one letter for a country and an empty common name give
  // it too. A BMPString takes two bytes per character, so three bytes cannot fit. C0 80 is an
  // overlong form that UTF-8 forbids.
  struct Case {
    const char *what;
    const unsigned char *oid;
    unsigned int oidLen;
    int tag;
    std::string value;
    int expected;
  } cases[] = {
      {"country of three letters", AT_COUNTRY, 3, 19, "USA", TK_STRING_TOO_LONG},
      {"country of one letter", AT_COUNTRY, 3, 19, "U", TK_STRING_TOO_LONG},
      {"country as UTF8String", AT_COUNTRY, 3, 12, "US", TK_NO_STRING_TYPE},
      {"common name of 65", AT_COMMON_NAME, 3, 19, std::string(65, 'a'), TK_STRING_TOO_LONG},
      {"common name of 64", AT_COMMON_NAME, 3, 19, std::string(64, 'a'), 0},
      {"PrintableString with @", AT_COMMON_NAME, 3, 19, "a@b", TK_BAD_STRING_CHARS},
      {"email as PrintableString", AT_EMAIL_ADDRESS, 9, 19, "a", TK_NO_STRING_TYPE},
      {"email as IA5String", AT_EMAIL_ADDRESS, 9, 22, "a@b", 0},
      {"common name as IA5String", AT_COMMON_NAME, 3, 22, "a", TK_NO_STRING_TYPE},
      {"empty value", AT_COMMON_NAME, 3, 19, "", TK_STRING_TOO_LONG},
      {"BMPString of odd length", AT_COMMON_NAME, 3, 30, "abc", TK_BAD_STRING_CHARS},
      {"bad UTF-8", AT_COMMON_NAME, 3, 12, "\xC0\x80", TK_BAD_STRING_CHARS},
  };
  for (const Case &c : cases) {
    // A fresh name for each case, so that no case depends on what an earlier add left behind.
    Name n;
    EXPECT_EQ(AddNameAVA(nullptr, n.get(), c.oid, c.oidLen, c.tag, c.value.data(),
                         static_cast<unsigned int>(c.value.size()), 1, nullptr),
              c.expected)
        << c.what;
  }
}

TEST(Names, DecodingRefusesWhatAddingRefuses) {
  // In the constructed value, 33 is the PrintableString tag 13 with the constructed bit 20 set.
  // The truncated name announces 14 bytes of content but has 12. The unknown attribute type has no
  // rules to break, so it decodes.
  struct Case {
    const char *what;
    Bytes der;
    int expected;
  } cases[] = {
      {"country USA", OneAVA(kC, 19, "USA"), TK_STRING_TOO_LONG},
      {"email as PrintableString", OneAVA(kEmail, 19, "ab"), TK_NO_STRING_TYPE},
      {"empty RDN", FromHex("30 02 31 00"), TK_BAD_ENCODING},
      {"constructed value", FromHex("30 0E 31 0C 30 0A 06 03 55 04 03 33 03 04 01 41"),
       TK_NO_STRING_TYPE},
      {"truncated", FromHex("30 0E 31 0C 30 0A 06 03 55 04 03 13 03 42"), TK_KIT_INPUT_SHORT},
      {"unknown type kept", OneAVA({0x2A, 0x03}, 12, "x"), 0},
  };
  for (const Case &c : cases) {
    Name n(c.der);
    unsigned int count = 0;
    int rc = GetNameAVACount(&count, n.get(), nullptr);
    // For the truncated input this code is only a marker: any error will do, since the exact one
    // is left open.
    if (c.expected == TK_KIT_INPUT_SHORT) {
      EXPECT_NE(rc, 0) << c.what;
    } else {
      EXPECT_EQ(rc, c.expected) << c.what;
    }
  }
}

TEST(Names, PromotionRetagsEmailToIA5) {
  Bytes der = OneAVA(kEmail, 19, "ab");
  Name n;
  ITEM i = Item(der);
  // The strict reading refuses an email address as PrintableString. Promotion changes the tag from
  // 19 to 22 and leaves the value bytes and all lengths alone.
  ASSERT_EQ(SetNameDERWithNamePromotion(n.get(), &i, DefaultNamePromoteAlloc, nullptr), 0);
  EXPECT_EQ(ToHex(n.Der()), ToHex(OneAVA(kEmail, 22, "ab")));
  // A value that needs no promotion keeps the DER as given.
  Bytes plain = OneAVA(kCN, 19, "Bob");
  i = Item(plain);
  // The same object is set again, so each call must fully replace the previous name.
  ASSERT_EQ(SetNameDERWithNamePromotion(n.get(), &i, DefaultNamePromoteAlloc, nullptr), 0);
  EXPECT_EQ(ToHex(n.Der()), ToHex(plain));
  // A PrintableString common name with an at sign becomes a T61String.
  Bytes at = OneAVA(kCN, 19, "a@b");
  i = Item(at);
  ASSERT_EQ(SetNameDERWithNamePromotion(n.get(), &i, DefaultNamePromoteAlloc, nullptr), 0);
  EXPECT_EQ(ToHex(n.Der()), ToHex(OneAVA(kCN, 20, "a@b")));
}

TEST(Names, AVAListOfAnEmptyName) {
  Name n;
  MemoryObject list = nullptr;
  // With 0 as third argument a name that was never set is an error; with 1 it becomes an empty
  // name, whose DER is the empty SEQUENCE 30 00.
  EXPECT_EQ(GetNameAVAList(&list, n.get(), 0, nullptr), TK_BAD_NAME_OBJECT);
  ASSERT_EQ(GetNameAVAList(&list, n.get(), 1, nullptr), 0);
  // Starts at 9 so that a call which forgets to write the count cannot pass as zero.
  unsigned int count = 9;
  ASSERT_EQ(GetNameAVACount(&count, n.get(), nullptr), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ToHex(n.Der()), "3000");
}

TEST(Names, AddingDropsTheCachedForms) {
  Name n(OneAVA(kCN, 19, "Bob"));
  // Printing first fills the cached text. If the add below did not drop it, the second Text call
  // would still return "CN = Bob".
  EXPECT_EQ(n.Text(), "CN = Bob");
  ASSERT_EQ(AddNameAVA(nullptr, n.get(), AT_ORGANIZATION, 3, 19, "Acme", 4, 1, nullptr), 0);
  // The text runs from the last RDN to the first, so the AVA added last is printed first, though
  // its index is 1.
  EXPECT_EQ(n.Text(), "O = Acme, CN = Bob");
  const unsigned char *oid;
  unsigned int oidLen, len, index;
  int tag, newRDN;
  void *value;
  ASSERT_EQ(GetNameAVA(&oid, &oidLen, &tag, &value, &len, &newRDN, n.get(), 1, nullptr), 0);
  // This compares pointers, not contents: for a known type the name gives back the toolkit's own
  // OID constant.
  EXPECT_EQ(oid, AT_ORGANIZATION);
  EXPECT_EQ(std::string(static_cast<char *>(value), len), "Acme");
  EXPECT_EQ(GetNameAVA(&oid, &oidLen, &tag, &value, &len, &newRDN, n.get(), 2, nullptr),
            TK_INDEX_RANGE);
  ASSERT_EQ(GetNameAVAByType(&tag, &value, &len, &newRDN, &index, AT_COMMON_NAME, 3, n.get(),
                             nullptr),
            0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(GetNameAVAByType(&tag, &value, &len, &newRDN, &index, AT_TITLE, 3, n.get(), nullptr),
            TK_NOT_FOUND);
}

TEST(Names, NameLists) {
  NameListObject list = nullptr;
  ASSERT_EQ(CreateNameListObject(&list), 0);
  Bytes a = OneAVA(kCN, 19, "A"), b = OneAVA(kCN, 19, "B");
  ASSERT_EQ(AddNameListNameBER(nullptr, list, a.data(), static_cast<unsigned int>(a.size()), nullptr), 0);
  unsigned int index = 9;
  ASSERT_EQ(AddNameListNameBER(&index, list, b.data(), static_cast<unsigned int>(b.size()), nullptr), 0);
  EXPECT_EQ(index, 1u);
  // The outer header announces three bytes and two follow. Unlike SetNameDER, the list reports the
  // bad name at once, and the count below shows that the failed add left no entry.
  Bytes bad = FromHex("30 03 31 01");
  EXPECT_NE(AddNameListNameBER(nullptr, list, bad.data(), static_cast<unsigned int>(bad.size()), nullptr), 0);
  unsigned int count = 0;
  ASSERT_EQ(GetNameListCount(&count, list), 0);
  EXPECT_EQ(count, 2u);
  // Deleting entry 0 moves the later ones down: B goes from index 1 to 0, and index 1 is out of
  // range.
  ASSERT_EQ(DeleteNameListEntry(list, 0), 0);
  NameObject first = nullptr;
  ASSERT_EQ(GetNameListEntry(&first, list, 0), 0);
  unsigned char *d;
  unsigned int n;
  ASSERT_EQ(GetNameDER(&d, &n, first, nullptr), 0);
  EXPECT_EQ(ToHex(ToVec(d, n)), ToHex(b));
  EXPECT_EQ(GetNameListEntry(&first, list, 1), TK_INDEX_RANGE);
  DestroyNameListObject(&list);
}

}  // namespace
}  // namespace thkq::test
