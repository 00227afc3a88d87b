// Co sets, attribute-certificate lists and the status of one certificate.
// Names and serials come from the fixture certificates as libcrypto reads
// them; attribute certificates from `openssl asn1parse -genconf`.
#include "tests/messages/pkcsworld.h"
#include "toolkit/messages/aclist.h"
#include "toolkit/messages/coset.h"
#include "toolkit/x509/crl.h"

namespace thkq::test {
namespace {

// Checks co sets, attribute-certificate lists and single-certificate status through their object
// handles. Expected values are DER bytes kept in local variables and lent to the toolkit as ITEM
// views, so those bytes must outlive the calls. Names returned as objects are encoded again and
// compared byte for byte. The co set tests cover both modes: members stored in the set, and
// members handed to a log function instead. The status test loads its CRLs into one store before
// it asks about a certificate.
struct IssuerSerial {
  Bytes issuer, serial;
};

IssuerSerial Of(const std::string &name) {
  const Bytes der = CertDer(FixturePath(name + ".cert.pem"));
  return {IssuerOf(der), SerialOf(der)};
}

// The ITEM borrows the vector's memory, so the Bytes must be a named variable that outlives it.
// The const_cast is there because ITEM holds a non-const pointer.
ITEM ItemOf(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
}

// Encoding the name object back to DER lets it be compared directly with the issuer bytes that Of
// took from the certificate.
Bytes NameBytes(NameObject name) {
  unsigned char *der = nullptr;
  unsigned int len = 0;
  EXPECT_EQ(GetNameDER(&der, &len, name, nullptr), 0);
  return Bytes(der, der + len);
}

TEST(CoSet, MembersByIssuerSerialAndKeyId) {
  EXPECT_EQ(AddCoByID(nullptr, nullptr, nullptr, nullptr), 0);  // no set: nothing
  CoSetObject set = nullptr;
  ASSERT_EQ(CreateCoSet(&set), 0);
  const IssuerSerial admin = Of("admin"), root = Of("root");
  const Bytes keyId = {1, 2, 3, 4};
  ITEM i1 = ItemOf(admin.issuer), s1 = ItemOf(admin.serial), i2 = ItemOf(root.issuer),
       s2 = ItemOf(root.serial), k = ItemOf(keyId);
  // The order of these three adds fixes the indexes the table below relies on: admin is 0, the key
  // id is 1 and root is 2.
  EXPECT_EQ(AddCoByID(set, &i1, &s1, nullptr), 0);
  EXPECT_EQ(AddCoBySubjectKeyID(set, &k, nullptr), 0);
  EXPECT_EQ(AddCoByID(set, &i2, &s2, nullptr), 0);
  // With a real set, a missing issuer and serial is an error, and the count of 3 below shows that
  // the refused call added no member.
  EXPECT_EQ(AddCoByID(set, nullptr, nullptr, nullptr), TK_NULL_ARGUMENT);
  unsigned int count = 0;
  EXPECT_EQ(GetCoMemberCount(&count, set), 0);
  EXPECT_EQ(count, 3u);
  // Index 1 is the key id member, which has no issuer and serial to give; index 3 is one past the
  // end. Both answer TK_CO_SET.
  struct Case {
    unsigned int index;
    int want;
    const IssuerSerial *expect;
  } cases[] = {{0, 0, &admin}, {1, TK_CO_SET, nullptr}, {2, 0, &root}, {3, TK_CO_SET, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    NameObject name = nullptr;
    unsigned char *serial = nullptr;
    unsigned int serialLen = 0;
    EXPECT_EQ(GetCoIssuerSerial(&name, &serial, &serialLen, set, c.index), c.want);
    // The failing rows carry a null expect, so they must stop here before it is dereferenced.
    if (c.want) continue;
    EXPECT_EQ(NameBytes(name), c.expect->issuer);
    EXPECT_EQ(Bytes(serial, serial + serialLen), c.expect->serial);
  }
  // Another kind of object is no co set.
  AttributesObject other = nullptr;
  ASSERT_EQ(CreateAttributesObject(&other), 0);
  EXPECT_EQ(GetCoMemberCount(&count, other), TK_CO_SET);
  EXPECT_EQ(SetCoLogFunction(other, nullptr, nullptr), TK_CO_SET);
  DestroyAttributesObject(&other);
  EXPECT_EQ(DestroyCoSet(&set), 0);
  EXPECT_EQ(set, nullptr);
}

// Reaches Log through the user pointer. The answer field is what Log returns, so a test can switch
// from accepting to refusing between two adds.
struct Logged {
  std::vector<Bytes> issuers, serials;
  int answer = 0;
};

int Log(NameObject issuer, const unsigned char *serial, unsigned int serialLen, void *user,
        ERROR_CTX *) {
  auto *l = static_cast<Logged *>(user);
  l->issuers.push_back(NameBytes(issuer));
  l->serials.emplace_back(serial, serial + serialLen);
  return l->answer;
}

TEST(CoSet, LogFunctionTakesTheMembers) {
  CoSetObject set = nullptr;
  ASSERT_EQ(CreateCoSet(&set), 0);
  Logged logged;
  ASSERT_EQ(SetCoLogFunction(set, Log, &logged), 0);
  CO_LOG_FUNC f = nullptr;
  void *user = nullptr;
  EXPECT_EQ(GetCoLogFunction(&f, &user, set), 0);
  EXPECT_EQ(f, &Log);
  EXPECT_EQ(user, &logged);
  const IssuerSerial admin = Of("admin");
  ITEM i = ItemOf(admin.issuer), s = ItemOf(admin.serial);
  const Bytes keyId = {9};
  ITEM k = ItemOf(keyId);
  EXPECT_EQ(AddCoByID(set, &i, &s, nullptr), 0);
  // While a log function is set, a key id is refused, and Log is not called for it: the recorded
  // lists below hold just the two issuer and serial adds.
  EXPECT_EQ(AddCoBySubjectKeyID(set, &k, nullptr), TK_NULL_ARGUMENT);
  // A nonzero answer from the log function comes back as TK_CO_SET, not as the 5 itself. The
  // refused member has still been recorded, hence two entries below.
  logged.answer = 5;
  EXPECT_EQ(AddCoByID(set, &i, &s, nullptr), TK_CO_SET);
  EXPECT_EQ(logged.issuers, (std::vector<Bytes>{admin.issuer, admin.issuer}));
  EXPECT_EQ(logged.serials, (std::vector<Bytes>{admin.serial, admin.serial}));
  // Starts at 9 so that the 0 must have been written by the call. Logged members are not stored in
  // the set.
  unsigned int count = 9;
  EXPECT_EQ(GetCoMemberCount(&count, set), 0);
  EXPECT_EQ(count, 0u);
  DestroyCoSet(&set);
}

Bytes Genconf(const std::string &name) {
  TempDir dir;
  const std::string out = dir.file("out.der");
  Openssl({"asn1parse", "-genconf", std::string(THKQ_AC_GENCONF_DIR) + "/" + name + ".cnf",
           "-noout", "-out", out});
  return ReadBytes(out);
}

TEST(ACList, AddUniqueGetDelete) {
  ACListObject list = nullptr;
  ASSERT_EQ(CreateACListObject(&list), 0);
  const Bytes a = Genconf("v2-basecert"), b = Genconf("v2-entity");
  ITEM ia = ItemOf(a), ib = ItemOf(b);
  unsigned int index = 99;
  EXPECT_EQ(AddACListACCertBER(&index, list, &ia, 7, nullptr), 0);
  EXPECT_EQ(index, 0u);
  // Adding a certificate already in the list succeeds without a new entry, and the flags stay 7
  // rather than becoming 1, as the table below checks.
  EXPECT_EQ(AddACListUniqueCertDER(nullptr, list, &ia, 1, nullptr), 0);  // already there
  EXPECT_EQ(AddACListUniqueCertDER(&index, list, &ib, 3, nullptr), 0);
  EXPECT_EQ(index, 1u);
  // A well-formed SEQUENCE holding INTEGER 1, so it is refused for not being an attribute
  // certificate rather than for broken lengths. The count stays 2.
  const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  ITEM ij = ItemOf(junk);
  EXPECT_NE(AddACListACCertBER(nullptr, list, &ij, 0, nullptr), 0);
  unsigned int count = 0;
  EXPECT_EQ(GetACListCount(&count, list), 0);
  EXPECT_EQ(count, 2u);
  struct Case {
    unsigned int index;
    const Bytes *der;
    UINT4 flags;
  } cases[] = {{0, &a, 7}, {1, &b, 3}};
  for (const Case &c : cases) {
    ITEM der{};
    UINT4 flags = 0;
    EXPECT_EQ(GetACListCertDER(&der, &flags, list, c.index, nullptr), 0);
    EXPECT_EQ(Bytes(der.data, der.data + der.len), *c.der);
    EXPECT_EQ(flags, c.flags);
  }
  // Deleting entry 0 moves the later one down: b goes from index 1 to index 0, and index 1 is then
  // out of range.
  EXPECT_EQ(DeleteACListCert(list, 0), 0);
  ITEM der{};
  EXPECT_EQ(GetACListCertDER(&der, nullptr, list, 0, nullptr), 0);
  EXPECT_EQ(Bytes(der.data, der.data + der.len), b);
  EXPECT_EQ(GetACListCertDER(&der, nullptr, list, 1, nullptr), TK_INDEX_RANGE);
  DestroyACListObject(&list);
}

TEST(CertStatus, OneCertificateAgainstAYouSet) {
  Store store;
  // Both CRLs go in before a status is asked for. Each CRL object is destroyed right after its
  // insertion, so the store must not depend on that handle.
  for (const char *crl : {"root", "current"}) {
    CRLObject c = nullptr;
    ASSERT_EQ(CreateCRLObject(&c), 0);
    const Bytes der = ReadBytes(FixturePath(std::string(crl) + ".crl.der"));
    ITEM i = ItemOf(der);
    EXPECT_EQ(SetCRL_BER(c, &i, nullptr), 0);
    EXPECT_EQ(InsertCRLEtc(c, 0, &store.ctx, nullptr), 0);
    DestroyCRLObject(&c);
  }
  YouSet you;
  struct Case {
    const char *name;
    bool good;
  } cases[] = {{"ee-valid", true}, {"ee-revoked", false}, {"ee-expired", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes der = CertDer(FixturePath(std::string(c.name) + ".cert.pem"));
    CertObject cert = nullptr;
    ASSERT_EQ(CreateCertObject(&cert), 0);
    ITEM i = ItemOf(der);
    ASSERT_EQ(SetCertBER(cert, &i, nullptr), 0);
    CertStatusCode certStatus{}, chainStatus{};
    UINT4 certTime = 0, chainTime = 0;
    EXPECT_EQ(GetCertAndChainStatus(&certStatus, &certTime, &chainStatus, &chainTime, cert, 0,
                                    you.h, &store.ctx, nullptr, nullptr),
              0);
    // Just good against not good is compared, so this does not tell the revoked case from the
    // expired one. The chain is expected to agree with the certificate.
    EXPECT_EQ(certStatus == CERT_STATUS_GOOD, c.good);
    EXPECT_EQ(chainStatus == CERT_STATUS_GOOD, c.good);
    // The shared set must still be empty after each case; the 9 shows that the zero was really
    // written.
    unsigned int count = 9;
    EXPECT_EQ(GetYouMemberCount(&count, you.h), 0);
    EXPECT_EQ(count, 0u);
    DestroyCertObject(&cert);
  }
}

}  // namespace
}  // namespace thkq::test
