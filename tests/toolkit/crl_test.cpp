// CRL objects, lists and field records: fixture CRLs and CRLs minted with
// libcrypto, read against libcrypto; rebuilt CRLs checked by openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "common/tmem.h"
#include "tests/toolkit/certhelp.h"

namespace thkq::test {
namespace {

Bytes V(const ITEM &i) { return ToVec(i.data, i.len); }

struct Crl {
  CRLObject h = nullptr;
  Crl() { EXPECT_EQ(CreateCRLObject(&h), 0); }
  ~Crl() { DestroyCRLObject(&h); }
  Crl(const Crl &) = delete;
  Crl &operator=(const Crl &) = delete;
  int Set(const Bytes &der) {
    ITEM i = Item(der);
    return SetCRL_DER(h, &i, nullptr);
  }
  Bytes Der() const {
    ITEM d{};
    if (GetCRL_DER(&d, h, nullptr)) return {};
    return V(d);
  }
  int Time(const Bytes &serial, UINT4 *t) const {
    return GetCRLRevocationTime(t, h, serial.data(), static_cast<unsigned int>(serial.size()),
                                nullptr);
  }
};

struct Revoked {
  Bytes serial;
  time_t when;
  bool generalized = false;
};

// A CRL signed by the fixture CA with libcrypto. nextUpdate 0: none.
Bytes MintCrl(const std::vector<Revoked> &entries, time_t thisUpdate = 1700000000,
              time_t nextUpdate = 1900000000) {
  X509_CRL *crl = X509_CRL_new();
  X509_CRL_set_version(crl, X509_CRL_VERSION_2);
  X509 *ca = ReadCert(ReadBytes(FixturePath("ca.cert.der")));
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca));
  ASN1_TIME *t = ASN1_UTCTIME_set(nullptr, thisUpdate);
  X509_CRL_set1_lastUpdate(crl, t);
  ASN1_TIME_free(t);
  if (nextUpdate) {
    t = ASN1_UTCTIME_set(nullptr, nextUpdate);
    X509_CRL_set1_nextUpdate(crl, t);
    ASN1_TIME_free(t);
  }
  for (const auto &e : entries) {
    X509_REVOKED *r = X509_REVOKED_new();
    BIGNUM *bn = BN_bin2bn(e.serial.data(), static_cast<int>(e.serial.size()), nullptr);
    ASN1_INTEGER *serial = BN_to_ASN1_INTEGER(bn, nullptr);
    X509_REVOKED_set_serialNumber(r, serial);
    ASN1_INTEGER_free(serial);
    BN_free(bn);
    t = e.generalized ? ASN1_GENERALIZEDTIME_set(nullptr, e.when)
                      : ASN1_UTCTIME_set(nullptr, e.when);
    X509_REVOKED_set_revocationDate(r, t);
    ASN1_TIME_free(t);
    X509_CRL_add0_revoked(crl, r);
  }
  EVP_PKEY *key = FixtureKey("ca");
  X509_CRL_sign(crl, key, EVP_sha256());
  Bytes der = CrlDer(crl);
  EVP_PKEY_free(key);
  X509_free(ca);
  X509_CRL_free(crl);
  return der;
}

// Entries by libcrypto: hex serial -> revocation seconds.
std::map<std::string, long long> LibcryptoEntries(X509_CRL *crl) {
  std::map<std::string, long long> out;
  STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(crl);
  for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
    X509_REVOKED *r = sk_X509_REVOKED_value(revoked, i);
    out[ToHex(SerialBytes(X509_REVOKED_get0_serialNumber(r)))] =
        Seconds(X509_REVOKED_get0_revocationDate(r));
  }
  return out;
}

// The same, a serial listed twice keeping its earlier time.
std::map<std::string, long long> EarliestEntries(X509_CRL *crl) {
  std::map<std::string, long long> out;
  STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(crl);
  for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
    X509_REVOKED *r = sk_X509_REVOKED_value(revoked, i);
    const std::string hex = ToHex(SerialBytes(X509_REVOKED_get0_serialNumber(r)));
    const long long when = Seconds(X509_REVOKED_get0_revocationDate(r));
    auto at = out.find(hex);
    if (at == out.end() || when < at->second) out[hex] = when;
  }
  return out;
}

std::map<std::string, long long> OurEntries(CRLEntriesObject entries) {
  std::map<std::string, long long> out;
  CRL_ENTRY *e = nullptr;
  unsigned char *key = nullptr;
  for (int s = GetFirstCRLEntry(&e, &key, entries); s == 0;
       s = GetNextCRLEntry(&e, &key, entries))
    out[ToHex(e->serialNumber.data, e->serialNumber.len)] = e->revocationTime;
  return out;
}

void CheckAgainstLibcrypto(const Bytes &der, const std::string &what) {
  SCOPED_TRACE(what);
  X509_CRL *x = ReadCrl(der);
  ASSERT_NE(x, nullptr);
  Crl c;
  ASSERT_EQ(c.Set(der), 0);
  CRL_INFO *info = nullptr;
  ASSERT_EQ(GetCRLInfo(&info, c.h, nullptr), 0);
  EXPECT_EQ(info->version, static_cast<UINT4>(X509_CRL_get_version(x)));
  EXPECT_EQ(static_cast<long long>(info->thisUpdate), Seconds(X509_CRL_get0_lastUpdate(x)));
  EXPECT_EQ(static_cast<long long>(info->nextUpdate), Seconds(X509_CRL_get0_nextUpdate(x)));
  EXPECT_EQ(V(info->issuer), NameDer(X509_CRL_get_issuer(x)));
  auto expected = LibcryptoEntries(x);
  for (const auto &[hex, when] : expected) {
    UINT4 t = 0;
    ASSERT_EQ(c.Time(FromHex(hex), &t), 0) << hex;
    EXPECT_EQ(static_cast<long long>(t), when) << hex;
  }
  UINT4 t = 0;
  EXPECT_EQ(c.Time(FromHex("7777777777"), &t), TK_NOT_FOUND);
  CRL_FIELDS f{};
  ASSERT_EQ(GetCRLFields(&f, c.h, nullptr), 0);
  EXPECT_EQ(f.version, info->version);
  EXPECT_EQ(f.signatureType, SignatureNumber(X509_CRL_get_signature_nid(x)));
  EXPECT_EQ(f.thisUpdate, info->thisUpdate);
  unsigned int count = 99;
  ASSERT_EQ(GetCRLEntriesCount(&count, f.entries), 0);
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(OurEntries(f.entries), expected);
  ITEM out{};
  ASSERT_EQ(GetCRL_DER(&out, c.h, nullptr), 0);
  EXPECT_EQ(V(out), der);
  // Set back unchanged, the toBeSigned is the one received: the entries
  // keep the DER they came in.
  ITEM a{}, b{};
  ASSERT_EQ(GetCRLInnerDER(&a, c.h, nullptr), 0);
  Bytes received = V(a);
  ASSERT_EQ(SetCRLFields(c.h, &f, nullptr), 0);
  ASSERT_EQ(GetCRLInnerDER(&b, c.h, nullptr), 0);
  EXPECT_EQ(ToHex(V(b)), ToHex(received));
  X509_CRL_free(x);
}

TEST(CRLObject, FixtureCRLsAgreeWithLibcrypto) {
  for (const char *name : {"current", "stale", "multi", "root", "private"})
    CheckAgainstLibcrypto(ReadBytes(FixturePath(std::string(name) + ".crl.der")), name);
  CheckAgainstLibcrypto(MintCrl({}), "minted empty");
}

TEST(CRLObject, RevocationTimesMatchOpensslText) {
  // multi: 2F revoked 2023-06-01, 1006 on 2023-12-01 (openssl crl -text).
  Crl c;
  ASSERT_EQ(c.Set(ReadBytes(FixturePath("multi.crl.der"))), 0);
  std::string text = Openssl({"crl", "-in", FixturePath("multi.crl.der"), "-inform", "DER",
                              "-noout", "-text"});
  EXPECT_NE(text.find("Serial Number: 2F\n        Revocation Date: Jun  1 00:00:00 2023 GMT"),
            std::string::npos)
      << text;
  UINT4 t = 0;
  ASSERT_EQ(c.Time({0x2F}, &t), 0);
  EXPECT_EQ(t, 1685577600u);
  ASSERT_EQ(c.Time({0x00, 0x10, 0x06}, &t), 0);
  EXPECT_EQ(t, 1701388800u);
  Crl empty;
  ASSERT_EQ(empty.Set(ReadBytes(FixturePath("root.crl.der"))), 0);
  EXPECT_EQ(empty.Time({0x01}, &t), TK_NOT_FOUND);
}

// 01 and 20 01 are two certificates, each with its own time, both in the
// CRL object and in its entry set.
TEST(CRLObject, SerialsThatOnceCollided) {
  Bytes der = MintCrl({{{0x01}, 1600000000}, {{0x20, 0x01}, 1600086400}, {{0x85}, 1600172800}});
  Crl c;
  ASSERT_EQ(c.Set(der), 0);
  UINT4 t = 0;
  ASSERT_EQ(c.Time({0x01}, &t), 0);
  EXPECT_EQ(t, 1600000000u);
  ASSERT_EQ(c.Time({0x20, 0x01}, &t), 0);
  EXPECT_EQ(t, 1600086400u);
  ASSERT_EQ(c.Time({0x00, 0x85}, &t), 0);
  EXPECT_EQ(t, 1600172800u);
  CRL_FIELDS f{};
  ASSERT_EQ(GetCRLFields(&f, c.h, nullptr), 0);
  auto ours = OurEntries(f.entries);
  EXPECT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours["01"], 1600000000);
  EXPECT_EQ(ours["2001"], 1600086400);
  CheckAgainstLibcrypto(der, "01 and 2001");
}

// A fresh CRL reads its list for the first lookup; the lookups after it ask
// the entry set. Both agree with libcrypto for every entry and for serials
// not listed.
TEST(CRLObject, RepeatedLookupsUseTheEntrySet) {
  std::mt19937 rng(7);
  std::vector<Revoked> entries;
  for (int i = 0; i < 300; ++i) {
    Bytes serial(1 + rng() % 20);
    for (auto &b : serial) b = static_cast<unsigned char>(rng());
    if (serial[0] == 0) serial[0] = 1;
    entries.push_back({serial, 1500000000 + static_cast<time_t>(rng() % 100000000)});
  }
  Bytes der = MintCrl(entries);
  X509_CRL *x = ReadCrl(der);
  ASSERT_NE(x, nullptr);
  auto expected = LibcryptoEntries(x);
  X509_CRL_free(x);
  Crl repeated;
  ASSERT_EQ(repeated.Set(der), 0);
  for (const auto &[hex, when] : expected) {
    Crl fresh;
    ASSERT_EQ(fresh.Set(der), 0);
    UINT4 first = 0, again = 0;
    ASSERT_EQ(fresh.Time(FromHex(hex), &first), 0) << hex;
    ASSERT_EQ(repeated.Time(FromHex(hex), &again), 0) << hex;
    EXPECT_EQ(static_cast<long long>(first), when) << hex;
    EXPECT_EQ(static_cast<long long>(again), when) << hex;
  }
  for (int i = 0; i < 50; ++i) {
    Bytes absent(16);
    for (auto &b : absent) b = static_cast<unsigned char>(rng());
    absent[0] = 0x55;
    Crl fresh;
    ASSERT_EQ(fresh.Set(der), 0);
    UINT4 t = 0;
    EXPECT_EQ(fresh.Time(absent, &t), TK_NOT_FOUND);
    EXPECT_EQ(repeated.Time(absent, &t), TK_NOT_FOUND);
  }

  // Once the CRL has a field record its entry set answers: an entry deleted
  // from the set is no longer found.
  Crl edited;
  ASSERT_EQ(edited.Set(der), 0);
  CRL_FIELDS f{};
  ASSERT_EQ(GetCRLFields(&f, edited.h, nullptr), 0);
  const Bytes gone = FromHex(expected.begin()->first);
  unsigned char key[CRL_ENTRY_KEY_LEN];
  ITEM g = Item(gone);
  ASSERT_EQ(MakeKey(key, &g), 0);
  ASSERT_EQ(DeleteCRLEntry(f.entries, key), 0);
  UINT4 t = 0;
  EXPECT_EQ(edited.Time(gone, &t), TK_NOT_FOUND);
}

// A list long enough that its index fills the table region by region:
// every serial, a serial listed twice (the earlier time wins, whichever
// comes first) and serials not listed answer as libcrypto reads the list.
TEST(CRLObject, LargeListIndexAnswersEverySerial) {
  std::mt19937 rng(23);
  std::vector<Revoked> entries;
  for (int i = 0; i < 40000; ++i) {
    Bytes serial(16);
    for (auto &b : serial) b = static_cast<unsigned char>(rng());
    serial[0] = static_cast<unsigned char>(1 + serial[0] % 0x7F);
    entries.push_back({serial, 1500000000 + static_cast<time_t>(rng() % 100000000)});
  }
  for (int i = 0; i < 40; ++i) {
    const Revoked &again = entries[static_cast<size_t>(i) * 997];
    entries.push_back({again.serial, again.when + (i % 2 ? 5 : -5)});
  }
  Bytes der = MintCrl(entries);
  X509_CRL *x = ReadCrl(der);
  ASSERT_NE(x, nullptr);
  const std::map<std::string, long long> expected = EarliestEntries(x);
  X509_CRL_free(x);
  ASSERT_EQ(expected.size(), 40000u);

  Crl c;
  ASSERT_EQ(c.Set(der), 0);
  CRL_FIELDS f{};
  ASSERT_EQ(GetCRLFields(&f, c.h, nullptr), 0);
  unsigned int count = 0;
  ASSERT_EQ(GetCRLEntriesCount(&count, f.entries), 0);
  EXPECT_EQ(count, expected.size());
  for (const auto &[hex, time] : expected) {
    UINT4 t = 0;
    ASSERT_EQ(c.Time(FromHex(hex), &t), 0) << hex;
    EXPECT_EQ(static_cast<long long>(t), time) << hex;
  }
  for (int i = 0; i < 200; ++i) {
    Bytes absent(16);
    for (auto &b : absent) b = static_cast<unsigned char>(rng());
    // The top bit set: 17 octets in DER, longer than every listed serial.
    absent[0] = 0x80 | absent[0];
    absent.insert(absent.begin(), 0x00);
    UINT4 t = 0;
    EXPECT_EQ(c.Time(absent, &t), TK_NOT_FOUND) << ToHex(absent);
  }
}

// A CRL of more than 32 MB (a large unknown extension carries the bulk) is
// copied whole, as a smaller one is: the DER comes back byte for byte and
// its entries answer.
TEST(CRLObject, CRLOfMoreThan32MBIsKeptWhole) {
  Bytes der = MintCrl({{{0x2A}, 1600000000}});
  X509_CRL *crl = ReadCrl(der);
  ASSERT_NE(crl, nullptr);
  const Bytes bulk(33u << 20, 0x5A);
  ASN1_OCTET_STRING *inner = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(inner, bulk.data(), static_cast<int>(bulk.size()));
  unsigned char *value = nullptr;
  const int valueLen = i2d_ASN1_OCTET_STRING(inner, &value);
  ASN1_OCTET_STRING *octets = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(octets, value, valueLen);
  ASN1_OBJECT *oid = OBJ_txt2obj("1.3.6.1.4.1.99999.7", 1);
  X509_EXTENSION *ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, octets);
  ASSERT_EQ(X509_CRL_add_ext(crl, ext, -1), 1);
  EVP_PKEY *key = FixtureKey("ca");
  ASSERT_GT(X509_CRL_sign(crl, key, EVP_sha256()), 0);
  const Bytes large = CrlDer(crl);
  EVP_PKEY_free(key);
  X509_EXTENSION_free(ext);
  ASN1_OBJECT_free(oid);
  ASN1_OCTET_STRING_free(octets);
  ASN1_OCTET_STRING_free(inner);
  OPENSSL_free(value);
  X509_CRL_free(crl);
  ASSERT_GT(large.size(), 32u << 20);

  Crl c;
  ASSERT_EQ(c.Set(large), 0);
  EXPECT_TRUE(c.Der() == large);
  UINT4 t = 0;
  EXPECT_EQ(c.Time({0x2A}, &t), 0);
  EXPECT_EQ(t, 1600000000u);
  EXPECT_EQ(c.Time({0x2B}, &t), TK_NOT_FOUND);
}

CRL_ENTRIES_BODY *EntriesOf(CRLEntriesObject entries) {
  POINTER body = nullptr;
  EXPECT_EQ(GetMemoryValue(&body, entries, FinalizeCRLEntriesObject), 0);
  return reinterpret_cast<CRL_ENTRIES_BODY *>(body);
}

// The field record's entry set first stands for the CRL's list: counts and
// revocation times come from an index over the list, and the table is built
// when something else is asked (here a lookup that hands out the entry).
// Both give libcrypto's answers: duplicates keep the earlier time, and
// serials with leading zeros, of the longest length the set holds, or
// sharing their last 16 bytes are kept apart. A failed build leaves the
// index answering.
TEST(CRLObject, TheEntrySetStandsForTheListUntilAskedForMore) {
  std::mt19937 rng(11);
  std::vector<Revoked> entries = {{{0x09}, 1600000000}, {{0x09}, 1500000000},
                                  {{0x01}, 1600000100}, {{0x20, 0x01}, 1600000200},
                                  {{0x85}, 1600000300}, {Bytes(65, 0x3C), 1600000400}};
  Bytes tail(16);
  for (auto &b : tail) b = static_cast<unsigned char>(rng());
  for (unsigned char head : {0x11, 0x12, 0x13}) {
    Bytes s = {head, 0x40, 0x41, 0x42};
    s.insert(s.end(), tail.begin(), tail.end());
    entries.push_back({s, 1600001000 + head});
  }
  for (int i = 0; i < 200; ++i) {
    Bytes serial(1 + rng() % 20);
    for (auto &b : serial) b = static_cast<unsigned char>(rng());
    if (serial[0] == 0) serial[0] = 1;
    entries.push_back({serial, 1500000000 + static_cast<time_t>(rng() % 100000000)});
  }
  entries.push_back({entries[40].serial, entries[40].when + 5});
  entries.push_back({entries[50].serial, entries[50].when - 5});
  Bytes der = MintCrl(entries);
  X509_CRL *x = ReadCrl(der);
  ASSERT_NE(x, nullptr);
  const std::map<std::string, long long> expected = EarliestEntries(x);
  X509_CRL_free(x);
  ASSERT_EQ(expected.size(), entries.size() - 3);

  Crl c;
  ASSERT_EQ(c.Set(der), 0);
  CRL_FIELDS f{};
  ASSERT_EQ(GetCRLFields(&f, c.h, nullptr), 0);
  CRL_ENTRIES_BODY *body = EntriesOf(f.entries);
  unsigned int count = 0;
  ASSERT_EQ(GetCRLEntriesCount(&count, f.entries), 0);
  EXPECT_EQ(count, expected.size());
  auto allAnswer = [&](const char *when) {
    SCOPED_TRACE(when);
    for (const auto &[hex, time] : expected) {
      UINT4 t = 0;
      Bytes serial = FromHex(hex);
      ASSERT_EQ(c.Time(serial, &t), 0) << hex;
      EXPECT_EQ(static_cast<long long>(t), time) << hex;
      // Leading 00 and FF octets that only repeat the sign are ignored.
      serial.insert(serial.begin(), (serial[0] & 0x80) ? 0xFF : 0x00);
      ASSERT_EQ(c.Time(serial, &t), 0) << hex;
    }
    UINT4 t = 0;
    for (Bytes absent : {Bytes{0x02}, Bytes{0x00, 0x09, 0x00}, Bytes(66, 0x3C)}) {
      EXPECT_EQ(c.Time(absent, &t), TK_NOT_FOUND) << ToHex(absent);
    }
    Bytes sameTail = {0x14, 0x40, 0x41, 0x42};
    sameTail.insert(sameTail.end(), tail.begin(), tail.end());
    EXPECT_EQ(c.Time(sameTail, &t), TK_NOT_FOUND);
  };
  allAnswer("index over the list");
  EXPECT_NE(body->listed.list, nullptr);
  EXPECT_EQ(PTableActiveInfo(body->table), 0u) << "no table built for lookups";

  static int allocations;
  allocations = 0;
  memhooks::SetMalloc([](size_t n) { return ++allocations > 20 ? nullptr : std::malloc(n); });
  CRL_ENTRY *entry = nullptr;
  CRL_ENTRY wanted = {Item(entries[0].serial), 0, nullptr};
  const int failed = FindCRLEntry(nullptr, &entry, f.entries, &wanted);
  memhooks::SetMalloc(nullptr);
  EXPECT_EQ(failed, TK_NO_MEMORY);
  allAnswer("after a failed build");

  ASSERT_EQ(FindCRLEntry(nullptr, &entry, f.entries, &wanted), 0);
  EXPECT_EQ(entry->revocationTime, 1500000000u);
  EXPECT_EQ(body->listed.list, nullptr);
  EXPECT_EQ(PTableActiveInfo(body->table), expected.size());
  EXPECT_EQ(OurEntries(f.entries), expected);
  allAnswer("entry set");

  // A CRL set from its own record while its set still stands for the list:
  // the set is built before the CRL lets go of the list, then encoded.
  Crl d;
  ASSERT_EQ(d.Set(der), 0);
  CRL_FIELDS g{};
  ASSERT_EQ(GetCRLFields(&g, d.h, nullptr), 0);
  CRL_ENTRIES_BODY *stale = EntriesOf(g.entries);
  ASSERT_NE(stale->listed.list, nullptr);
  stale->derStale = 1;
  ASSERT_EQ(SetCRLFields(d.h, &g, nullptr), 0);
  EXPECT_EQ(stale->listed.list, nullptr);
  EXPECT_EQ(OurEntries(g.entries), expected);
  CRL_INFO *info = nullptr;
  ASSERT_EQ(GetCRLInfo(&info, d.h, nullptr), 0);
  EXPECT_GT(info->revokedCertificates.len, 0u);
}

// A serial too long for the entry set's key (over 65 bytes): the set cannot
// be built, and every lookup reads the list.
TEST(CRLObject, SerialsTheSetCannotHoldAreStillFound) {
  Bytes huge(70, 0x11);
  Bytes der = MintCrl({{{0x01}, 1600000000}, {huge, 1600000100}});
  Crl c;
  ASSERT_EQ(c.Set(der), 0);
  for (int round = 0; round < 3; ++round) {
    UINT4 t = 0;
    ASSERT_EQ(c.Time(huge, &t), 0);
    EXPECT_EQ(t, 1600000100u);
    ASSERT_EQ(c.Time({0x01}, &t), 0);
    EXPECT_EQ(t, 1600000000u);
    EXPECT_EQ(c.Time({0x02}, &t), TK_NOT_FOUND);
  }
  CRL_FIELDS f{};
  EXPECT_EQ(GetCRLFields(&f, c.h, nullptr), TK_BAD_CRL_ENCODING);
}

TEST(CRLObject, DecodingRules) {
  Crl c;
  EXPECT_EQ(c.Set(MintCrl({}, 1700000000, 1699999999)), TK_BAD_CRL_ENCODING);
  EXPECT_EQ(c.Set(MintCrl({}, 1700000000, 0)), TK_BAD_CRL_ENCODING);
  EXPECT_EQ(c.Set(MintCrl({}, 1700000000, 1700000000)), 0);
  // A revocation date in GeneralizedTime before 2050 reads as its second,
  // read from the list or from the entry set.
  Crl g;
  ASSERT_EQ(g.Set(MintCrl({{{0x05}, 1600000000, true}})), 0);
  UINT4 t = 0;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(g.Time({0x05}, &t), 0);
    EXPECT_EQ(t, 1600000000u);
  }
  // An entry that is not a revocation date where one belongs: refused when
  // the entries are read.
  Bytes bad = MintCrl({{{0x05}, 1600000000}});
  Bytes date = FromHex("170D3230303931333132323634305A");  // 200913122640Z
  auto at = std::search(bad.begin(), bad.end(), date.begin(), date.end());
  ASSERT_NE(at, bad.end());
  *at = 0x04;  // an OCTET STRING
  Crl wrong;
  ASSERT_EQ(wrong.Set(bad), 0);
  EXPECT_EQ(wrong.Time({0x05}, &t), TK_BAD_CRL_ENCODING);
  CRL_FIELDS wf{};
  EXPECT_EQ(GetCRLFields(&wf, wrong.h, nullptr), TK_BAD_CRL_ENCODING);
  EXPECT_EQ(wrong.Time({0x05}, &t), TK_BAD_CRL_ENCODING);
  // A serial listed twice answers its earlier time, whether the list is read
  // (first lookup) or the entry set answers (the lookups after it).
  Crl two;
  ASSERT_EQ(two.Set(MintCrl({{{0x09}, 1600000000}, {{0x09}, 1500000000},
                             {{0x0A}, 1500000000}, {{0x0A}, 1600000000}})),
            0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(two.Time({0x09}, &t), 0);
    EXPECT_EQ(t, 1500000000u);
    ASSERT_EQ(two.Time({0x0A}, &t), 0);
    EXPECT_EQ(t, 1500000000u);
  }
  // BER in: recoded to the same DER.
  Bytes der = ReadBytes(FixturePath("current.crl.der"));
  ITEM whole = Item(der), contents{};
  ASSERT_EQ(T_BERDecodeAny(&contents, 0x30, &whole), 0);
  Bytes ber = {0x30, 0x80};
  ber.insert(ber.end(), contents.data, contents.data + contents.len);
  ber.insert(ber.end(), {0x00, 0x00});
  ITEM b = Item(ber);
  Crl fromBer;
  ASSERT_EQ(SetCRL_BER(fromBer.h, &b, nullptr), 0);
  EXPECT_EQ(fromBer.Der(), der);
}

// Rebuilt and re-signed through the crypto operations, openssl verifies it;
// after deleting one of three entries the new CRL holds the other two.
TEST(CRLFields, RebuiltAndPrunedCRLsVerify) {
  Bytes original = MintCrl({{{0x10, 0x01}, 1600000000}, {{0x10, 0x02}, 1600003600},
                            {{0x10, 0x03}, 1600007200}});
  Crl source;
  ASSERT_EQ(source.Set(original), 0);
  CRL_FIELDS f{};
  ASSERT_EQ(GetCRLFields(&f, source.h, nullptr), 0);
  unsigned char key[CRL_ENTRY_KEY_LEN];
  Bytes middle = {0x10, 0x02};
  ITEM m = Item(middle);
  ASSERT_EQ(MakeKey(key, &m), 0);
  ASSERT_EQ(DeleteCRLEntry(f.entries, key), 0);
  unsigned int count = 0;
  ASSERT_EQ(GetCRLEntriesCount(&count, f.entries), 0);
  EXPECT_EQ(count, 2u);
  f.thisUpdate = 1700000000;

  Crl built;
  ASSERT_EQ(SetCRLFields(built.h, &f, nullptr), 0);
  ITEM inner{};
  ASSERT_EQ(GetCRLInnerDER(&inner, built.h, nullptr), 0);
  Bytes sig = SignInner(inner, "ca", f.signatureType);
  ASSERT_EQ(AddCRLSignature(built.h, sig.data(), static_cast<unsigned int>(sig.size()), nullptr),
            0);
  Bytes der = built.Der();
  TempDir dir;
  WriteFile(dir.file("new.crl.pem"), ToPem("X509 CRL", der));
  CommandResult r = thkq::test::Run({"openssl", "crl", "-in", dir.file("new.crl.pem"), "-noout", "-verify",
                         "-CAfile", FixturePath("ca.cert.pem")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE((r.out + r.err).find("verify OK"), std::string::npos) << r.out << r.err;
  X509_CRL *x = ReadCrl(der);
  ASSERT_NE(x, nullptr);
  auto entries = LibcryptoEntries(x);
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["1001"], 1600000000);
  EXPECT_EQ(entries["1003"], 1600007200);
  EXPECT_EQ(Seconds(X509_CRL_get0_lastUpdate(x)), 1700000000);
  X509_CRL_free(x);

  // The multi fixture with its entry extensions, rebuilt unchanged and
  // signed again, is the fixture byte for byte (PKCS #1 v1.5 is
  // deterministic).
  Bytes multi = ReadBytes(FixturePath("multi.crl.der"));
  Crl m1;
  ASSERT_EQ(m1.Set(multi), 0);
  CRL_FIELDS mf{};
  ASSERT_EQ(GetCRLFields(&mf, m1.h, nullptr), 0);
  // Forcing the entries to be re-encoded from the set gives the same bytes.
  CRL_ENTRIES_BODY *eb = nullptr;
  ASSERT_EQ(GetMemoryValue(reinterpret_cast<POINTER *>(&eb), mf.entries, FinalizeCRLEntriesObject),
            0);
  eb->derStale = 1;
  Crl m2;
  ASSERT_EQ(SetCRLFields(m2.h, &mf, nullptr), 0);
  ASSERT_EQ(GetCRLInnerDER(&inner, m2.h, nullptr), 0);
  sig = SignInner(inner, "ca", mf.signatureType);
  ASSERT_EQ(AddCRLSignature(m2.h, sig.data(), static_cast<unsigned int>(sig.size()), nullptr), 0);
  EXPECT_EQ(ToHex(m2.Der()), ToHex(multi));
}

TEST(CRLFields, FromScratchAndRules) {
  Crl c;
  ASSERT_EQ(c.Set(ReadBytes(FixturePath("current.crl.der"))), 0);
  CRL_FIELDS f{};
  ASSERT_EQ(GetCRLFields(&f, c.h, nullptr), 0);
  CRL_FIELDS bad = f;
  bad.nextUpdate = bad.thisUpdate - 1;
  Crl d;
  EXPECT_EQ(SetCRLFields(d.h, &bad, nullptr), TK_END_BEFORE_START);

  // A new CRL with entries added by hand.
  CRLEntriesObject entries = nullptr;
  ASSERT_EQ(CreateCRLEntriesObject(&entries), 0);
  Bytes s1 = {0x01}, s2 = {0x20, 0x01};
  CRL_ENTRY e1 = {Item(s1), 1600000000, nullptr}, e2 = {Item(s2), 1600000100, nullptr};
  ASSERT_EQ(AddCRLEntry(nullptr, &e1, entries), 0);
  ASSERT_EQ(AddCRLEntry(nullptr, &e2, entries), 0);
  CRL_FIELDS g = f;
  g.entries = entries;
  g.extensions = nullptr;
  g.version = 0;
  Crl fresh;
  ASSERT_EQ(SetCRLFields(fresh.h, &g, nullptr), 0);
  DestroyCRLEntriesObject(&entries);
  ITEM inner{};
  ASSERT_EQ(GetCRLInnerDER(&inner, fresh.h, nullptr), 0);
  Bytes sig = SignInner(inner, "ca", g.signatureType);
  ASSERT_EQ(AddCRLSignature(fresh.h, sig.data(), static_cast<unsigned int>(sig.size()), nullptr),
            0);
  Bytes der = fresh.Der();
  X509_CRL *x = ReadCrl(der);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(X509_CRL_get_version(x), 0);
  auto lib = LibcryptoEntries(x);
  EXPECT_EQ(lib["01"], 1600000000);
  EXPECT_EQ(lib["2001"], 1600000100);
  X509_CRL_free(x);
}

TEST(CRLList, UniqueAndFlags) {
  CRLListObject list = nullptr;
  ASSERT_EQ(CreateCRLListObject(&list), 0);
  Bytes a = ReadBytes(FixturePath("current.crl.der")), b = ReadBytes(FixturePath("multi.crl.der"));
  ITEM ia = Item(a), ib = Item(b);
  unsigned int index = 9, count = 0;
  ASSERT_EQ(AddCRLListUniqueCRL_DER(&index, list, &ia, 0, nullptr), 0);
  ASSERT_EQ(AddCRLListUniqueCRL_DER(&index, list, &ia, 0, nullptr), 0);
  ASSERT_EQ(AddCRLListCRL_BER(&index, list, &ib, 3, nullptr), 0);
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(GetCRLListCount(&count, list), 0);
  EXPECT_EQ(count, 2u);
  Bytes junk = FromHex("30020500");
  ITEM j = Item(junk);
  EXPECT_EQ(AddCRLListCRL_BER(&index, list, &j, 0, nullptr), TK_BAD_CRL_ENCODING);
  CRLObject got = nullptr;
  UINT4 flags = 0;
  ASSERT_EQ(GetCRLListCRL(&got, &flags, list, 1), 0);
  EXPECT_EQ(flags, 3u);
  ASSERT_EQ(DeleteCRLListCRL(list, 0), 0);
  ASSERT_EQ(GetCRLListCount(&count, list), 0);
  EXPECT_EQ(count, 1u);
  DestroyCRLListObject(&list);
}

}  // namespace
}  // namespace thkq::test
