// Me and you sets over the build fixtures (root, CA, end entities and CRLs
// valid from 2024 to 2049, so statuses at the real time are fixed): every
// way of adding a member, the accessors read back against the certificates
// as libcrypto reads them, private keys from the store, and the choice of
// the best certificate.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "tests/trust/trusthelp.h"
#include "toolkit/sets/bestcert.h"
#include "toolkit/sets/meyouaccess.h"

namespace thkq::test {
namespace {

// Expected encodings come straight from the fixture file, so a check against Der compares the
// toolkit with the stored bytes and not with its own re-encoding.
Bytes Der(const std::string &name) { return ReadBytes(FixturePath(name + ".cert.der")); }

// What libcrypto reads from a fixture certificate.
struct Fields {
  // subject, issuer and spki hold whole DER encodings, while serial and ski hold content bytes
  // with no tag or length. ski stays empty for a certificate without the extension.
  Bytes subject, issuer, serial, spki, ski;
  // Seconds since 1970 in UTC. A date in 2049 lies past 2147483647, so a signed 32-bit value could
  // not hold it.
  UINT4 notBefore = 0, notAfter = 0;
  int bits = 0;
};

// Parses the certificate afresh on each call and returns plain copies, so nothing of libcrypto's
// outlives it. If the file does not load, the result is empty vectors and zeros, and no failure is
// reported from here.
Fields FieldsOf(const std::string &name) {
  Fields f;
  X509 *x = LoadCert(FixturePath(name + ".cert.der"));
  if (!x) return f;
  f.subject = NameDer(X509_get_subject_name(x));
  f.issuer = NameDer(X509_get_issuer_name(x));
  // Going through a BIGNUM gives the big-endian magnitude without a sign byte: a serial with DER
  // content 00 9A comes out as the single byte 9A. CheckChain expects the issuer-and-serial
  // accessor to return that same form.
  BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  f.serial.resize(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, f.serial.data());
  BN_free(bn);
  // Given a null output pointer, i2d allocates the buffer itself, which is why it is copied and
  // then released with OPENSSL_free.
  unsigned char *der = nullptr;
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &der);
  f.spki.assign(der, der + len);
  OPENSSL_free(der);
  // The key identifier inside the extension's OCTET STRING.
  const int at = X509_get_ext_by_NID(x, NID_subject_key_identifier, -1);
  if (at >= 0) {
    const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(X509_get_ext(x, at));
    // d2i moves the pointer it is given, so it gets a local copy and the extension's own data
    // pointer stays put. The value is an OCTET STRING within an OCTET STRING: from 04 14 and 20
    // bytes, ski receives just the 20.
    const unsigned char *p = value->data;
    ASN1_OCTET_STRING *id = d2i_ASN1_OCTET_STRING(nullptr, &p, value->length);
    if (id) f.ski.assign(id->data, id->data + id->length);
    ASN1_OCTET_STRING_free(id);
  }
  struct tm tm {};
  ASN1_TIME_to_tm(X509_get0_notBefore(x), &tm);
  // timegm reads the fields as UTC, which certificate times are. mktime would shift them by the
  // machine's zone: 2024-01-01 00:00:00 is 1704067200 in UTC, but 1704063600 would come out one
  // hour east of it.
  f.notBefore = static_cast<UINT4>(timegm(&tm));
  ASN1_TIME_to_tm(X509_get0_notAfter(x), &tm);
  f.notAfter = static_cast<UINT4>(timegm(&tm));
  // For an RSA key this is the modulus length, which CheckMember compares with the size the key
  // info accessor reports.
  f.bits = EVP_PKEY_get_bits(X509_get0_pubkey(x));
  X509_free(x);
  return f;
}

// A private key as PKCS #8 PrivateKeyInfo, by libcrypto.
Bytes Pkcs8(const Bytes &key) {
  // d2i_AutoPrivateKey works out the private key encoding from its structure, so the fixture may
  // be a bare algorithm-specific key or PKCS #8 already. It advances p, never the caller's vector.
  const unsigned char *p = key.data();
  EVP_PKEY *pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.size()));
  PKCS8_PRIV_KEY_INFO *info = pkey ? EVP_PKEY2PKCS8(pkey) : nullptr;
  unsigned char *der = nullptr;
  // If parsing or conversion fails, len is 0 and der stays null, so the result is an empty vector.
  // The three free calls below accept null, which lets one path serve success and failure.
  int len = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : 0;
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(pkey);
  return out;
}

// Returns a copy, so the result stays usable after the name object is destroyed. EXPECT is used
// because an ASSERT can't return from a function with a value; on failure a nonfatal error is
// recorded and, with der still null, the result is empty.
Bytes NameBytes(NameObject name) {
  unsigned char *der = nullptr;
  unsigned int len = 0;
  EXPECT_EQ(GetNameDER(&der, &len, name, nullptr), 0);
  return der ? Bytes(der, der + len) : Bytes{};
}

// A store with the fixture hierarchy (root and CA trusted, as the API
// stores its configured certificates) and both CRLs.
struct FixtureStore {
  Store store;
  FixtureStore() {
    // DBASE_FROM_STORE marks these two as trusted entries. Certificates that go in through Add
    // carry flags 0 unless the test says otherwise.
    for (const char *n : {"root", "ca"}) {
      Cert c(Der(n));
      EXPECT_EQ(InsertCertEtc(c.h, DBASE_FROM_STORE, &store.ctx, nullptr), 0);
    }
    // CheckChain expects status 1 at each position of a chain, and the choice table below gives a
    // chain without a CRL a status of its own, 5. The CRLs are therefore in place before a test
    // adds its first member.
    for (const char *n : {"root", "current"}) {
      Crl c(ReadBytes(FixturePath(std::string(n) + ".crl.der")));
      EXPECT_EQ(InsertCRLEtc(c.h, 0, &store.ctx, nullptr), 0);
    }
  }
  void Add(const std::string &name, UINT4 flags = 0) {
    Cert c(Der(name));
    EXPECT_EQ(InsertCertEtc(c.h, flags, &store.ctx, nullptr), 0);
  }
  // Files the key from keyName under the public key of certName. The names are separate so that a
  // test can pair them wrongly: AddKey("ee-valid", "ra") makes a lookup for ee-valid find ra's
  // key. The key goes in without a password.
  void AddKey(const std::string &certName, const std::string &keyName) {
    const Bytes spki = FieldsOf(certName).spki;
    const Bytes key = ReadBytes(FixturePath(keyName + ".key.der"));
    EXPECT_EQ(InsertPrivateKeyIM(spki.data(), static_cast<unsigned int>(spki.size()), key.data(),
                                 static_cast<unsigned int>(key.size()), store.ctx.handle),
              0);
  }
};

// A you set trusting the fixture root.
struct YouSet {
  YouSetObject h = nullptr;
  YouSet() {
    // Constructors can't use ASSERT, so a failure here is recorded and the test body still runs.
    EXPECT_EQ(CreateNewYouSet(&h), 0);
    const Fields root = FieldsOf("root");
    // The root is given as a name and a public key, not as a certificate. Chains in the tests must
    // end at this pair to be accepted.
    EXPECT_EQ(AddYouRoot(nullptr, h, root.subject.data(),
                         static_cast<unsigned int>(root.subject.size()), root.spki.data(),
                         static_cast<unsigned int>(root.spki.size())),
              0);
  }
  // The set belongs to this wrapper, and whatever h holds at the end of the scope is destroyed. A
  // test may therefore destroy the set and create another in the same h, as
  // ChainInfoRootsAndMemberLists does.
  ~YouSet() { DestroyYouSet(&h); }
  // A copy would hold the same handle, and both destructors would destroy it.
  YouSet(const YouSet &) = delete;
  YouSet &operator=(const YouSet &) = delete;
};

// The me counterpart of YouSet, with the same root and the same ownership. Roots belong to a set,
// so each wrapper adds its own.
struct MeSet {
  MeSetObject h = nullptr;
  MeSet() {
    EXPECT_EQ(CreateNewMeSet(&h), 0);
    const Fields root = FieldsOf("root");
    EXPECT_EQ(AddMeRoot(nullptr, h, root.subject.data(), static_cast<unsigned int>(root.subject.size()),
                        root.spki.data(), static_cast<unsigned int>(root.spki.size())),
              0);
  }
  ~MeSet() { DestroyMeSet(&h); }
  MeSet(const MeSet &) = delete;
  MeSet &operator=(const MeSet &) = delete;
};

// Saves callers an output variable where just the number matters. If the call fails, the failure
// is recorded and the value is whatever n holds, 0 unless the call wrote to it.
unsigned int YouCount(YouSetObject set) {
  unsigned int n = 0;
  EXPECT_EQ(GetYouMemberCount(&n, set), 0);
  return n;
}

// The me and you variants of the member accessors (both kinds of set are
// memory objects), so that one check reads either side.
struct Side {
  // Goes into SCOPED_TRACE, so a failure in a shared check tells which kind of set it came from.
  const char *name;
  // In this table the first index after the set picks the member. Where a second follows, it is
  // the position in that member's chain, with 0 for the member's own certificate and the root
  // last.
  int (*certCount)(unsigned int *, MemoryObject, unsigned int);
  int (*cert)(CertObject *, MemoryObject, unsigned int, unsigned int);
  int (*certDER)(unsigned char **, unsigned int *, MemoryObject, unsigned int, unsigned int,
                 ERROR_CTX *);
  int (*issuerSerial)(NameObject *, unsigned char **, unsigned int *, MemoryObject, unsigned int,
                      unsigned int, ERROR_CTX *);
  int (*validity)(UINT4 *, UINT4 *, MemoryObject, unsigned int, unsigned int, ERROR_CTX *);
  int (*ski)(ITEM *, MemoryObject, unsigned int, unsigned int, ERROR_CTX *);
  int (*certStatus)(CertStatusCode *, UINT4 *, MemoryObject, unsigned int, unsigned int);
  int (*chainStatus)(CertStatusCode *, UINT4 *, MemoryObject, unsigned int);
  // Has no output: the return value is the state itself, 0 while the chain is as it was built and
  // TK_CHAIN_CHANGED once a certificate in it has been updated.
  int (*chainState)(MemoryObject, unsigned int);
  int (*subjectName)(NameObject *, MemoryObject, unsigned int);
  // Hands out a pointer to the key size instead of copying it, which is how CheckMember can tell
  // that a second call reuses the first result.
  int (*keyInfo)(int *, UINT4 **, MemoryObject, unsigned int, ERROR_CTX *);
};
// Initialised by position, so the entries must follow the field order of Side. The checks
// recognise the you side by this object's address, so pass kYou itself: a copy would skip the
// by-usage check and count members with the me function.
const Side kYou = {"you",          GetYouCertCount,   GetYouCert,        GetYouCertDER,
                   GetYouCertIssuerSerial, GetYouCertValidity, GetYouSKI, GetYouCertStatus,
                   GetYouChainStatus, GetYouChainState, GetYouSubjectName, GetYouSubjectKeyInfo};
const Side kMe = {"me",          GetMeCertCount,   GetMeCert,        GetMeCertDER,
                  GetMeCertIssuerSerial, GetMeCertValidity, GetMeSKI, GetMeCertStatus,
                  GetMeChainStatus, GetMeChainState, GetMeSubjectName, GetMeSubjectKeyInfo};

// Every certificate accessor of a member against libcrypto.
void CheckChain(const Side &side, MemoryObject set, unsigned int index,
                const std::vector<std::string> &chain) {
  SCOPED_TRACE(side.name);
  unsigned int count = 0;
  // ASSERT leaves just this helper, not the calling test. It is needed before the loop, since a
  // count above chain.size() would index past the expected names.
  ASSERT_EQ(side.certCount(&count, set, index), 0);
  ASSERT_EQ(count, chain.size());
  for (unsigned int pos = 0; pos < count; pos++) {
    SCOPED_TRACE(chain[pos]);
    const Fields f = FieldsOf(chain[pos]);
    unsigned char *der = nullptr;
    unsigned int len = 0;
    // The encoding is read by two routes, directly from the set and through the certificate
    // object, and each is compared with the file. A mismatch in one alone points at that route.
    ASSERT_EQ(side.certDER(&der, &len, set, index, pos, nullptr), 0);
    EXPECT_EQ(Bytes(der, der + len), Der(chain[pos]));
    CertObject cert = nullptr;
    ASSERT_EQ(side.cert(&cert, set, index, pos), 0);
    ITEM certDer{};
    ASSERT_EQ(GetCertDER(&certDer, cert, nullptr), 0);
    EXPECT_EQ(Bytes_(certDer), Der(chain[pos]));
    // Side has no slot for this accessor, so the you function is called directly. It must return
    // the very same object, hence the comparison of handles and not of contents.
    if (&side == &kYou) {
      CertObject byUsage = nullptr;
      ASSERT_EQ(GetYouCertByUsage(&byUsage, set, index, pos), 0);
      EXPECT_EQ(cert, byUsage);
    }
    NameObject issuer = nullptr;
    unsigned char *serial = nullptr;
    unsigned int serialLen = 0;
    ASSERT_EQ(side.issuerSerial(&issuer, &serial, &serialLen, set, index, pos, nullptr), 0);
    EXPECT_EQ(NameBytes(issuer), f.issuer);
    // Compared without a sign byte, matching the form FieldsOf produces.
    EXPECT_EQ(Bytes(serial, serial + serialLen), f.serial);
    UINT4 notBefore = 0, notAfter = 0;
    ASSERT_EQ(side.validity(&notBefore, &notAfter, set, index, pos, nullptr), 0);
    EXPECT_EQ(notBefore, f.notBefore);
    EXPECT_EQ(notAfter, f.notAfter);
    ITEM ski{};
    ASSERT_EQ(side.ski(&ski, set, index, pos, nullptr), 0);
    EXPECT_EQ(Bytes_(ski), f.ski);
    CertStatusCode status = 0;
    UINT4 time = 0;
    ASSERT_EQ(side.certStatus(&status, &time, set, index, pos), 0);
    // Good until notAfter; the trusted root's certificate from its notBefore.
    EXPECT_EQ(status, 1u);
    // In the chain ee-valid, ca, root, positions 0 and 1 report their notAfter and position 2 its
    // notBefore. In ca, root the switch comes at position 1.
    EXPECT_EQ(time, pos + 1 == count ? f.notBefore : f.notAfter);
  }
  CertObject none = nullptr;
  // Positions run from 0 to count - 1, so count is the first one out of range. Testing exactly
  // there catches an off-by-one that a large index would miss.
  EXPECT_EQ(side.cert(&none, set, index, count), TK_INDEX_RANGE);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  EXPECT_EQ(side.certDER(&der, &len, set, index, count, nullptr), TK_INDEX_RANGE);
}

// The member's own fields: subject, key (made once), chain status and state.
void CheckMember(const Side &side, MemoryObject set, unsigned int index, const std::string &name) {
  SCOPED_TRACE(side.name);
  const Fields f = FieldsOf(name);
  NameObject subject = nullptr;
  ASSERT_EQ(side.subjectName(&subject, set, index), 0);
  EXPECT_EQ(NameBytes(subject), f.subject);
  int keyType = 0;
  UINT4 *size = nullptr;
  ASSERT_EQ(side.keyInfo(&keyType, &size, set, index, nullptr), 0);
  EXPECT_EQ(keyType, KEY_TYPE_RSA);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(static_cast<int>(*size), f.bits);
  UINT4 *again = nullptr;
  ASSERT_EQ(side.keyInfo(&keyType, &again, set, index, nullptr), 0);
  // The same address, not merely the same value, shows that the key object is kept with the member
  // and not rebuilt for each call.
  EXPECT_EQ(again, size);  // made once
  CertStatusCode status = 0;
  UINT4 time = 0;
  ASSERT_EQ(side.chainStatus(&status, &time, set, index), 0);
  EXPECT_EQ(status, 1u);
  // The chain's time is the one reported for the member's own certificate, at position 0, and not
  // the root's notBefore.
  EXPECT_EQ(time, f.notAfter);
  EXPECT_EQ(side.chainState(set, index), 0);
  unsigned int members = 0;
  // The two functions share a signature, so the conditional picks one to call. The member count
  // then serves as the first index past the end.
  ASSERT_EQ((&side == &kYou ? GetYouMemberCount : GetMeMemberCount)(&members, set), 0);
  EXPECT_EQ(side.subjectName(&subject, set, members), TK_INDEX_RANGE);
}

TEST(YouSet, AddByCertificateAndReadEveryAccessor) {
  FixtureStore fs;
  YouSet set;
  Cert ee(Der("ee-valid"));
  // 9 is a value the call can't produce on an empty set, so the check for 0 also proves that the
  // output was written. Other tests preset outputs to 9 for the same reason.
  unsigned int index = 9;
  ASSERT_EQ(AddYouByCertObject(&index, set.h, ee.h, 0, &fs.store.ctx, nullptr, nullptr), 0);
  EXPECT_EQ(index, 0u);
  // The chain is listed from the member's certificate up to the root, which is the order of the
  // positions.
  CheckChain(kYou, set.h, 0, {"ee-valid", "ca", "root"});
  CheckMember(kYou, set.h, 0, "ee-valid");
  const Fields f = FieldsOf("ee-valid");
  CertStatusCode status = 0;
  UINT4 time = 0;
  // Key usage patterns: the signature certificate matches digitalSignature.
  KeyUsagePattern signing{2, 2, 2, 2, 2, 2, 2, 2, 2};
  // In a pattern, 1 demands the bit and 2 leaves it open, so this asks for digitalSignature and
  // ignores the other eight.
  signing.digitalSignature = 1;
  ASSERT_EQ(SETGetYouCertStatus(&status, &time, set.h, &signing, 0, 0), 0);
  // The fields follow the keyUsage bit order of X.509, which makes the seventh cRLSign. No bit but
  // that one is demanded, and an end entity certificate lacks it.
  KeyUsagePattern crlSigning{2, 2, 2, 2, 2, 2, 1, 2, 2};
  EXPECT_EQ(SETGetYouCertStatus(&status, &time, set.h, &crlSigning, 0, 0), TK_NOT_FOUND);
  // The verified certificate went into the store.
  Cert back;
  UINT4 flags = 9;
  // This test never calls fs.Add, so a row found under this issuer and serial must have been
  // written by AddYouByCertObject while it built the chain.
  ASSERT_EQ(SelectCertEtcByIS(back.h, &flags, &ee.Info()->issuer, f.serial.data(),
                              static_cast<unsigned int>(f.serial.size()), &fs.store.ctx, nullptr),
            0);
  // The stored row is an ordinary one: being verified does not give the certificate the
  // DBASE_FROM_STORE mark of the root and CA.
  EXPECT_EQ(flags, 0u);
}

TEST(MeSet, AddByCertificateAndReadEveryAccessor) {
  FixtureStore fs;
  // The key has to be there before the add. A me member needs its private key, and without one the
  // add returns TK_NOT_FOUND, as MissingOrForeignKeysAddNothing shows.
  fs.AddKey("ee-valid", "ee-valid");
  MeSet set;
  Cert ee(Der("ee-valid"));
  unsigned int index = 9;
  ASSERT_EQ(AddMeByCertObject(&index, set.h, ee.h, 0, nullptr, 0, &fs.store.ctx, nullptr, nullptr),
            0);
  EXPECT_EQ(index, 0u);
  CheckChain(kMe, set.h, 0, {"ee-valid", "ca", "root"});
  CheckMember(kMe, set.h, 0, "ee-valid");
  CHAIN_INFO *ci = nullptr;
  ASSERT_EQ(GetMeSetChainInfo(&ci, set.h), 0);
  // 8 is the limit a new set starts with; nothing in this test has set it.
  EXPECT_EQ(ci->maxChainCertCount, 8u);
  // The single root is the one the MeSet constructor added. The CA in the chain does not count as
  // a root of the set.
  EXPECT_EQ(T_GetRootTreeCount(ci), 1u);
  YouSet you;
  // Both kinds are memory objects, so passing the wrong one compiles. The accessors tell them
  // apart at run time.
  EXPECT_EQ(GetMeSetChainInfo(&ci, you.h), TK_NOT_ME_SET);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  EXPECT_EQ(GetMeCertDER(&der, &len, you.h, 0, 0, nullptr), TK_NOT_ME_SET);
}

TEST(YouSet, AddBySubjectIssuerSerialAndPublicKey) {
  FixtureStore fs;
  // A lookup by issuer and serial has nothing but the store to take the certificate from, so it
  // must be there first.
  fs.Add("admin");
  YouSet set;
  // By subject: the CA's stored certificate and its chain.
  NameObject caName = nullptr;
  const Fields ca = FieldsOf("ca");
  const ITEM caSubject = Item(ca.subject);
  ASSERT_EQ(CreateNameFromDER(&caName, &caSubject, nullptr), 0);
  unsigned int index = 9;
  // Just a name is passed: the certificate comes from the store, where FixtureStore put the CA.
  ASSERT_EQ(AddYouBySubject(&index, set.h, caName, &fs.store.ctx, nullptr, nullptr), 0);
  DestroyNameObject(&caName);
  EXPECT_EQ(index, 0u);
  CheckChain(kYou, set.h, 0, {"ca", "root"});
  int keyType = 0;
  ASSERT_EQ(GetYouKeyType(&keyType, set.h, 0), 0);
  EXPECT_EQ(keyType, KEY_TYPE_RSA);

  // By issuer and serial: the stored administrator certificate.
  const Fields admin = FieldsOf("admin");
  const ITEM issuer = Item(admin.issuer), serial = Item(admin.serial);
  ASSERT_EQ(AddYouByIssuerSerial(&index, set.h, &issuer, &serial, &fs.store.ctx, nullptr, nullptr),
            0);
  EXPECT_EQ(index, 1u);
  CheckChain(kYou, set.h, 1, {"admin", "ca", "root"});
  const Fields ra = FieldsOf("ra");
  // The ra certificate exists as a fixture but is not in this store. Joined with admin's issuer,
  // its serial tests a lookup where the issuer is known and the serial is not.
  const ITEM missing = Item(ra.serial);
  EXPECT_EQ(AddYouByIssuerSerial(&index, set.h, &issuer, &missing, &fs.store.ctx, nullptr, nullptr),
            TK_NOT_FOUND);

  // By public key: no chain; trusted data kept as a copy.
  NameObject raName = nullptr;
  const ITEM raSubject = Item(ra.subject), raKey = Item(ra.spki);
  ASSERT_EQ(CreateNameFromDER(&raName, &raSubject, nullptr), 0);
  ASSERT_EQ(AddYouByPublicKey(&index, set.h, &raKey, raName, nullptr), 0);
  EXPECT_EQ(index, 2u);
  Bytes data = ToBytes("trusted");
  const ITEM trusted = Item(data);
  ASSERT_EQ(AddYouByTrustedPublicKey(&index, set.h, &raKey, raName, &trusted, nullptr), 0);
  // The name has served two adds and is gone before the subject of member 2 is read below. That
  // read works because the member holds a name of its own.
  DestroyNameObject(&raName);
  // Overwrites the caller's seven bytes in place. Had the member kept a pointer to them, the
  // comparison below would read seven zeros in place of "trusted".
  data.assign(data.size(), 0);
  YOU_OBJECT_BODY *body = nullptr;
  ASSERT_EQ(GetYouSetYouStruct(&body, set.h, 3), 0);
  EXPECT_EQ(body->trusted, 1u);
  EXPECT_EQ(Bytes_(body->trustedData), ToBytes("trusted"));
  unsigned int count = 9;
  // A member added by public key has an empty chain and the call still succeeds, so a count of 0
  // is a normal answer that callers must allow for.
  ASSERT_EQ(GetYouCertCount(&count, set.h, 2), 0);
  EXPECT_EQ(count, 0u);
  NameObject subject = nullptr;
  ASSERT_EQ(GetYouSubjectName(&subject, set.h, 2), 0);
  EXPECT_EQ(NameBytes(subject), ra.subject);
  // A key that is not one leaves the set as it was.
  Bytes junk = ToBytes("not a key");
  const ITEM junkKey = Item(junk);
  NameObject again = nullptr;
  ASSERT_EQ(CreateNameFromDER(&again, &raSubject, nullptr), 0);
  EXPECT_NE(AddYouByPublicKey(&index, set.h, &junkKey, again, nullptr), 0);
  DestroyNameObject(&again);
  // The four are ca, admin and ra twice. Adding the same key and name again makes another member,
  // and the junk key made none.
  EXPECT_EQ(YouCount(set.h), 4u);
}

TEST(YouSet, FailedAddsLeaveTheSetAsItWas) {
  FixtureStore fs;
  YouSet set;
  Cert ee(Der("ee-valid"));
  // The index output is optional: null is passed where the caller has no use for it.
  ASSERT_EQ(AddYouByCertObject(nullptr, set.h, ee.h, 0, &fs.store.ctx, nullptr, nullptr), 0);
  // An issuer the store does not hold.
  Cert pra(Der("pra"));
  // The set already has a good member, so this also shows that a chain failure does not disturb
  // what was there.
  EXPECT_EQ(AddYouByCertObject(nullptr, set.h, pra.h, 0, &fs.store.ctx, nullptr, nullptr),
            TK_CERT_CHAIN);
  // Not a you set.
  MeSet me;
  // The certificate is one that was just accepted, so the kind of set is what causes the refusal.
  EXPECT_EQ(AddYouByCertObject(nullptr, me.h, ee.h, 0, &fs.store.ctx, nullptr, nullptr),
            TK_NOT_YOU_SET);
  EXPECT_EQ(YouCount(set.h), 1u);
}

TEST(YouSet, KeysTheDecoderCannotUseOnlyWithTheCerticomVariant) {
  // The chain hierarchy's leaf with explicit curve parameters under its CA.
  const std::string dir = THKQ_CHAINS_DIR;
  // Reads PEM and returns DER, because this hierarchy is kept as PEM while the Cert wrapper takes
  // DER.
  auto der = [&](const std::string &n) {
    X509 *x = LoadCert(dir + "/" + n + ".pem");
    unsigned char *out = nullptr;
    int len = i2d_X509(x, &out);
    Bytes b(out, out + len);
    OPENSSL_free(out);
    X509_free(x);
    return b;
  };
  Store store;
  YouSet set;  // trusts the fixture root, not this hierarchy's: add its root too
  Cert root(der("root")), ca(der("ca")), leaf(der("leaf-explicit-ec"));
  CERT_INFO *ri = root.Info();
  // FieldsOf looks among the fixtures, so it can't supply this root. The name and key are taken
  // from the certificate the toolkit has parsed.
  ASSERT_EQ(AddYouRoot(nullptr, set.h, ri->subject.data, ri->subject.len,
                       ri->subjectPublicKeyInfo.data, ri->subjectPublicKeyInfo.len),
            0);
  ASSERT_EQ(InsertCertEtc(root.h, DBASE_FROM_STORE, &store.ctx, nullptr), 0);
  ASSERT_EQ(InsertCertEtc(ca.h, 0, &store.ctx, nullptr), 0);
  // The ordinary add must refuse the leaf even though its issuers are present and trusted. With
  // the same inputs the variant below succeeds, so the difference lies in how the two treat the
  // key.
  EXPECT_EQ(AddYouByCertObject(nullptr, set.h, leaf.h, 0, &store.ctx, nullptr, nullptr),
            TK_CERT_CHAIN);
  EXPECT_EQ(YouCount(set.h), 0u);
  unsigned int index = 9;
  ASSERT_EQ(AddYouByCertObjectAllowCerticomECC(&index, set.h, leaf.h, 0, &store.ctx, nullptr,
                                               nullptr),
            0);
  int keyType = 0;
  // The member is in the set with its full chain of three, yet no key type can be given for it.
  // Callers of this variant must be ready for TK_NOT_FOUND here.
  EXPECT_EQ(GetYouKeyType(&keyType, set.h, index), TK_NOT_FOUND);
  unsigned int count = 0;
  ASSERT_EQ(GetYouCertCount(&count, set.h, index), 0);
  EXPECT_EQ(count, 3u);
}

TEST(MeSetKeys, AddWithKeyFromTheStorePlainAndProtected) {
  FixtureStore fs;
  // The first add brings its own certificate, but the later ones by subject and by issuer and
  // serial must find it in the store.
  fs.Add("ee-valid");
  fs.AddKey("ee-valid", "ee-valid");
  MeSet set;
  Cert ee(Der("ee-valid"));
  unsigned int index = 9;
  ASSERT_EQ(AddMeByCertObject(&index, set.h, ee.h, 0, nullptr, 0, &fs.store.ctx, nullptr, nullptr),
            0);
  unsigned int count = 0;
  ASSERT_EQ(GetMeCertCount(&count, set.h, index), 0);
  EXPECT_EQ(count, 3u);
  UINT4 included = 0, crls = 0, recipient = 0;
  ASSERT_EQ(GetMeCertsIncluded(&included, set.h, index), 0);
  ASSERT_EQ(GetMeIncludeCRLs(&crls, set.h, index), 0);
  ASSERT_EQ(GetMeCryptoRecipient(&recipient, set.h, index), 0);
  // The default is the chain length plus 1: 3 + 1 = 4, the same ceiling that SetMeCertsIncluded
  // applies.
  EXPECT_EQ(included, 4u);
  EXPECT_EQ(crls, 1u);
  EXPECT_EQ(recipient, 1u);
  ME_OBJECT_BODY *body = nullptr;
  ASSERT_EQ(GetMeSetMeStruct(&body, set.h, index), 0);
  ITEM *privateKey = nullptr;
  // The key is asked for in its PKCS encoding, which is a PrivateKeyInfo. The fixture file is
  // therefore converted with Pkcs8 before the comparison.
  ASSERT_EQ(B_GetKeyInfo(reinterpret_cast<POINTER *>(&privateKey), body->privateKey,
                         KI_PKCS_RSAPrivateBER),
            0);
  EXPECT_EQ(Bytes_(*privateKey), Pkcs8(ReadBytes(FixturePath("ee-valid.key.der"))));
  NameObject subject = nullptr;
  ASSERT_EQ(GetMeSubjectName(&subject, set.h, index), 0);
  EXPECT_EQ(NameBytes(subject), FieldsOf("ee-valid").subject);

  // Written back under a password, then read with it by subject.
  const Bytes password = ToBytes("correct horse");
  // Afterwards the stored key can be read with the password alone, which the wrong and missing
  // passwords below rely on.
  ASSERT_EQ(ReInsertMePrivateKey(set.h, index, password.data(),
                                 static_cast<unsigned int>(password.size()),
                                 PBE_PKCS5_V2_SHA256_3DES, &fs.store.ctx, nullptr),
            0);
  NameObject name = nullptr;
  const Bytes subjectDer = FieldsOf("ee-valid").subject;
  const ITEM s = Item(subjectDer);
  ASSERT_EQ(CreateNameFromDER(&name, &s, nullptr), 0);
  ASSERT_EQ(AddMeBySubject(&index, set.h, name, password.data(),
                           static_cast<unsigned int>(password.size()), &fs.store.ctx, nullptr,
                           nullptr),
            0);
  EXPECT_EQ(index, 1u);
  const Bytes wrong = ToBytes("wrong horse");
  EXPECT_EQ(AddMeBySubject(&index, set.h, name, wrong.data(),
                           static_cast<unsigned int>(wrong.size()), &fs.store.ctx, nullptr,
                           nullptr),
            TK_PBE_DECRYPT);
  // About one wrong password in 256 decrypts with valid padding to bytes that are no key:
  // every one of them is still a wrong password.
  for (int n = 0; n < 2000; ++n) {
    const Bytes other = ToBytes("wrong horse " + std::to_string(n));
    ASSERT_EQ(AddMeBySubject(&index, set.h, name, other.data(),
                             static_cast<unsigned int>(other.size()), &fs.store.ctx, nullptr,
                             nullptr),
              TK_PBE_DECRYPT)
        << "password " << n;
  }
  // The protected blob is not a plain key either.
  EXPECT_NE(AddMeBySubject(&index, set.h, name, nullptr, 0, &fs.store.ctx, nullptr, nullptr), 0);
  DestroyNameObject(&name);

  // By issuer and serial (leading zero bytes stripped).
  const Fields f = FieldsOf("ee-valid");
  NameObject issuer = nullptr;
  const ITEM i = Item(f.issuer);
  ASSERT_EQ(CreateNameFromDER(&issuer, &i, nullptr), 0);
  Bytes serial = f.serial;
  // Puts 00 00 in front of the serial. The add must still match the stored certificate, so its
  // lookup can't depend on the length the caller passes.
  serial.insert(serial.begin(), 2, 0x00);
  ASSERT_EQ(AddMeByIssuerSerial(&index, set.h, issuer, serial.data(),
                                static_cast<unsigned int>(serial.size()), password.data(),
                                static_cast<unsigned int>(password.size()), &fs.store.ctx, nullptr,
                                nullptr),
            0);
  DestroyNameObject(&issuer);
  unsigned int members = 0;
  ASSERT_EQ(GetMeMemberCount(&members, set.h), 0);
  // One member each from the adds by certificate, by subject and by issuer and serial. The 2002
  // attempts with a wrong or missing password left none behind.
  EXPECT_EQ(members, 3u);
}

TEST(MeSetKeys, MissingOrForeignKeysAddNothing) {
  FixtureStore fs;
  MeSet set;
  Cert ee(Der("ee-valid"));
  // The certificate and its chain are fine; the missing private key alone stops the add.
  EXPECT_EQ(AddMeByCertObject(nullptr, set.h, ee.h, 0, nullptr, 0, &fs.store.ctx, nullptr, nullptr),
            TK_NOT_FOUND);
  fs.AddKey("ee-valid", "ra");  // another certificate's key under this key id
  // The lookup succeeds this time, since the key is filed under ee-valid's public key. The pair is
  // then compared and found not to match, which gives a different code from a missing key.
  EXPECT_EQ(AddMeByCertObject(nullptr, set.h, ee.h, 0, nullptr, 0, &fs.store.ctx, nullptr, nullptr),
            TK_KEY_PAIR_MISMATCH);
  unsigned int members = 9;
  ASSERT_EQ(GetMeMemberCount(&members, set.h), 0);
  EXPECT_EQ(members, 0u);
}

TEST(MeSetKeys, IndexByIssuerSerial) {
  FixtureStore fs;
  fs.AddKey("ee-valid", "ee-valid");
  fs.AddKey("ra", "ra");
  MeSet set;
  const Fields ee = FieldsOf("ee-valid"), ra = FieldsOf("ra");
  ITEM issuer = Item(ee.issuer), serial = Item(ee.serial);
  unsigned int index = 9;
  // An empty set gives TK_NOT_FOUND, not an index error.
  EXPECT_EQ(IndexMeByIssuerSerial(&index, set.h, &issuer, &serial, nullptr), TK_NOT_FOUND);
  // ra goes in first, so ee-valid gets index 1. Looking for it then can't succeed by merely
  // returning the first member.
  for (const char *n : {"ra", "ee-valid"}) {
    Cert c(Der(n));
    ASSERT_EQ(AddMeByCertObject(nullptr, set.h, c.h, 0, nullptr, 0, &fs.store.ctx, nullptr, nullptr),
              0);
  }
  ASSERT_EQ(IndexMeByIssuerSerial(&index, set.h, &issuer, &serial, nullptr), 0);
  EXPECT_EQ(index, 1u);
  serial = Item(ra.serial);
  // The issuer is not changed, since both certificates come from the same CA. The serial alone
  // tells the two members apart.
  ASSERT_EQ(IndexMeByIssuerSerial(&index, set.h, &issuer, &serial, nullptr), 0);
  EXPECT_EQ(index, 0u);
  // A member without a chain answers to its subject and the serial 00.
  MeObject bare = nullptr;
  ME_OBJECT_BODY *body = nullptr;
  ASSERT_EQ(CreateMeObject(&bare, &body), 0);
  const ITEM raName = Item(ra.subject);
  // The name is created as a child of the object it describes, so it needs no destroy call here
  // and goes with the member.
  ASSERT_EQ(CreateChildNameFromDER(&body->you.subjectName, &raName, bare, nullptr), 0);
  // The set takes over the object, so the test does not destroy bare. As third member it gets
  // index 2.
  ASSERT_EQ(AdoptObjectIntoObjectList(nullptr, &bare, 0, set.h, FinalizeMeSetObject), 0);
  Bytes zero = {0x00};
  serial = Item(zero);
  // ra's subject stands in the issuer's place here. Member 0 has the same subject but does have a
  // chain, so it is matched by its certificate's issuer and serial and is passed over.
  ASSERT_EQ(IndexMeByIssuerSerial(&index, set.h, &raName, &serial, nullptr), 0);
  EXPECT_EQ(index, 2u);
  // A chain changed since it was built.
  CertObject raCert = nullptr;
  ASSERT_EQ(GetMeCert(&raCert, set.h, 0, 1), 0);  // the CA, a cached node
  // Marks the CA as updated after member 0 was built on it. The same search returned index 0
  // before; now it reports the change instead of the index, so callers must treat TK_CHAIN_CHANGED
  // as different from not found.
  ASSERT_EQ(CacheUpdateCert(raCert), 0);
  serial = Item(ra.serial);
  EXPECT_EQ(IndexMeByIssuerSerial(&index, set.h, &issuer, &serial, nullptr), TK_CHAIN_CHANGED);
  EXPECT_EQ(GetMeChainState(set.h, 0), TK_CHAIN_CHANGED);
}

TEST(SetAccessors, ChainInfoRootsAndMemberLists) {
  YouSet you, empty;
  MeSet me;
  unsigned int n = 0;
  ASSERT_EQ(GetYouMaxChainCertCount(&n, you.h), 0);
  EXPECT_EQ(n, 8u);
  // A limit of 0 would allow no chain, so it is raised to 1. Other values are kept as given, such
  // as the 5 below.
  ASSERT_EQ(SetYouMaxChainCertCount(you.h, 0), 0);
  ASSERT_EQ(GetYouMaxChainCertCount(&n, you.h), 0);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(SetMeMaxChainCertCount(me.h, 5), 0);
  ASSERT_EQ(GetMeMaxChainCertCount(&n, me.h), 0);
  EXPECT_EQ(n, 5u);
  CHAIN_INFO *ci = nullptr;
  ASSERT_EQ(GetYouSetChainInfo(&ci, you.h), 0);
  // The limit read through the chain info is the one the setter changed, so the two views share
  // one value.
  EXPECT_EQ(ci->maxChainCertCount, 1u);
  UINT4 flag = 9;
  // 7 comes back as 7: the flag is stored as given and not reduced to 0 or 1.
  ASSERT_EQ(SetYouSkipReceiveCertsCRLs(you.h, 7), 0);
  ASSERT_EQ(GetYouSkipReceiveCertsCRLs(&flag, you.h), 0);
  EXPECT_EQ(flag, 7u);
  ASSERT_EQ(SetYouReceiveTrustedCRLs(you.h, 1), 0);
  ASSERT_EQ(GetYouReceiveTrustedCRLs(&flag, you.h), 0);
  EXPECT_EQ(flag, 1u);
  // Wrong kinds of set.
  EXPECT_EQ(GetMeMemberCount(&n, you.h), TK_NOT_ME_SET);
  EXPECT_EQ(GetYouMemberCount(&n, me.h), TK_NOT_YOU_SET);

  // A second root, with its serial, for the copies below.
  const Fields ca = FieldsOf("ca");
  const ITEM caName = Item(ca.subject), caKey = Item(ca.spki), caSerial = Item(ca.serial);
  ASSERT_EQ(AddYouRootSerialNumber(nullptr, you.h, &caName, &caKey, &caSerial), 0);
  unsigned char *name = nullptr, *pub = nullptr;
  unsigned int nameLen = 0, pubLen = 0;
  // Index 0 is the fixture root from the constructor, so the CA just added is at 1 and 2 is the
  // first index out of range.
  ASSERT_EQ(GetYouRootUsingIndex(&name, &nameLen, &pub, &pubLen, you.h, 1), 0);
  EXPECT_EQ(Bytes(name, name + nameLen), ca.subject);
  EXPECT_EQ(Bytes(pub, pub + pubLen), ca.spki);
  EXPECT_EQ(GetYouRootUsingIndex(&name, &nameLen, &pub, &pubLen, you.h, 2), TK_INDEX_RANGE);

  // Copies: from a set without roots nothing changes; else replaced.
  ASSERT_EQ(DestroyYouSet(&empty.h), 0);
  ASSERT_EQ(CreateNewYouSet(&empty.h), 0);
  // The destination comes first and the source second. The source has no roots, so you.h keeps its
  // two.
  ASSERT_EQ(CopyYouRootsToYouRoots(you.h, empty.h), 0);
  ASSERT_EQ(GetYouRootCount(&n, you.h), 0);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(CopyYouRootsToMeRoots(me.h, you.h), 0);
  ASSERT_EQ(GetMeRootCount(&n, me.h), 0);
  EXPECT_EQ(n, 2u);
  // me.h now holds the two roots copied from you.h, so this passes them on to the set that had
  // none. The order of the copies matters.
  ASSERT_EQ(CopyMeRootsToYouRoots(empty.h, me.h), 0);
  ASSERT_EQ(GetYouRootCount(&n, empty.h), 0);
  EXPECT_EQ(n, 2u);
  MeSet other;
  ASSERT_EQ(CopyMeRootsToMeRoots(other.h, me.h), 0);
  ASSERT_EQ(GetMeRootCount(&n, other.h), 0);
  EXPECT_EQ(n, 2u);
}

// The me and you variants of the root accessors.
struct RootSide {
  const char *name;
  int (*count)(unsigned int *, MemoryObject);
  // The handle output stays null when the same root is already present, though the call returns 0.
  // Check the handle before using it.
  int (*addWithSerial)(ROOT_HANDLE *, MemoryObject, const ITEM *, const ITEM *, const ITEM *);
  int (*findByName)(ROOT_HANDLE *, ITEM *, const ITEM *, MemoryObject);
  int (*findByNameSerial)(ROOT_HANDLE *, ITEM *, const ITEM *, const ITEM *, MemoryObject);
  int (*get)(RootEntry *, ROOT_HANDLE, MemoryObject);
  // first and next have the same signature, so swapping them in the table would still compile. The
  // same holds for the two skip setters below.
  int (*first)(RootEntry *, ROOT_HANDLE *, MemoryObject);
  int (*next)(RootEntry *, ROOT_HANDLE *, MemoryObject);
  int (*skipSelfSigned)(MemoryObject, ROOT_HANDLE, UINT4);
  int (*skipSerial)(MemoryObject, ROOT_HANDLE, UINT4);
};

TEST(SetAccessors, RootsOfEitherSet) {
  const RootSide sides[] = {
      {"you", GetYouRootCount, AddYouRootSerialNumber, FindYouRootByName,
       FindYouRootByNameSerialNumber, GetYouRoot, GetYouRootFirst, GetYouRootNext,
       SetYouSkipSelfSignedRoot, SetYouSkipSerialNumber},
      {"me", GetMeRootCount, AddMeRootSerialNumber, FindMeRootByName,
       FindMeRootByNameSerialNumber, GetMeRoot, GetMeRootFirst, GetMeRootNext,
       SetMeSkipSelfSignedRoot, SetMeSkipSerialNumber},
  };
  const Fields root = FieldsOf("root"), ca = FieldsOf("ca");
  const ITEM rootName = Item(root.subject), caName = Item(ca.subject), caKey = Item(ca.spki),
             caSerial = Item(ca.serial);
  for (const RootSide &side : sides) {
    SCOPED_TRACE(side.name);
    YouSet you;  // both trust the fixture root
    MeSet me;
    // The set must be of the kind these functions serve, so it is picked by comparing a function
    // pointer. The other set is used to check that the wrong kind is refused.
    MemoryObject set = side.count == GetYouRootCount ? you.h : me.h;
    MemoryObject other = set == you.h ? me.h : you.h;
    ROOT_HANDLE key = nullptr, withSerial = nullptr;
    ASSERT_EQ(side.addWithSerial(&withSerial, set, &caName, &caKey, &caSerial), 0);
    ASSERT_NE(withSerial, nullptr);
    // The same name, key and serial again: one entry, no handle.
    ROOT_HANDLE twice = nullptr;
    ASSERT_EQ(side.addWithSerial(&twice, set, &caName, &caKey, &caSerial), 0);
    EXPECT_EQ(twice, nullptr);
    unsigned int n = 0;
    ASSERT_EQ(side.count(&n, set), 0);
    // The fixture root and the CA; the repeated add did not count.
    EXPECT_EQ(n, 2u);
    EXPECT_NE(side.count(&n, other), 0);
    ITEM found{};
    ASSERT_EQ(side.findByName(&key, &found, &rootName, set), 0);
    EXPECT_EQ(Bytes_(found), root.spki);
    EXPECT_EQ(side.findByName(&key, nullptr, &rootName, set), TK_NULL_ARGUMENT);
    // A root added with its serial is found only with it.
    EXPECT_EQ(side.findByName(&key, &found, &caName, set), TK_NOT_FOUND);
    ASSERT_EQ(side.findByNameSerial(&key, &found, &caName, &caSerial, set), 0);
    EXPECT_EQ(Bytes_(found), ca.spki);
    // The search returns the handle the add gave out, so either can be passed to the calls that
    // take a root handle.
    EXPECT_EQ(key, withSerial);
    const ITEM rootSerial = Item(root.serial);
    // The name matches but the serial is the root's own, so a name alone is not enough for this
    // entry.
    EXPECT_EQ(side.findByNameSerial(&key, &found, &caName, &rootSerial, set), TK_NOT_FOUND);
    RootEntry entry{};
    ASSERT_EQ(side.get(&entry, withSerial, set), 0);
    EXPECT_EQ(Bytes(entry.name, entry.name + entry.nameLen), ca.subject);
    EXPECT_EQ(Bytes(entry.publicKey, entry.publicKey + entry.publicKeyLen), ca.spki);
    EXPECT_EQ(Bytes(entry.serial, entry.serial + entry.serialLen), ca.serial);
    // These are the flags an entry added with its serial starts with. Both are flipped further
    // down to show that each setter changes its own flag.
    EXPECT_EQ(entry.skipSelfSigned, 0u);
    EXPECT_EQ(entry.skipSerial, 1u);
    // The walk meets both roots once.
    std::vector<Bytes> walked;
    // key is the cursor: first sets it and next moves it on. The loop stops at the first nonzero
    // code, which is also how the end of the list is reported.
    for (int rc = side.first(&entry, &key, set); !rc; rc = side.next(&entry, &key, set))
      walked.emplace_back(entry.name, entry.name + entry.nameLen);
    // Both lists are sorted because the order of the walk is not part of the check, just that each
    // root turns up once.
    std::sort(walked.begin(), walked.end());
    std::vector<Bytes> expected = {root.subject, ca.subject};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected);
    ASSERT_EQ(side.skipSelfSigned(set, withSerial, 1), 0);
    ASSERT_EQ(side.skipSerial(set, withSerial, 0), 0);
    ASSERT_EQ(side.get(&entry, withSerial, set), 0);
    EXPECT_EQ(entry.skipSelfSigned, 1u);
    EXPECT_EQ(entry.skipSerial, 0u);
    // A set without roots has nothing to flag.
    MemoryObject bare = nullptr;
    // Created directly and not through a wrapper, since the wrappers add a root. It must therefore
    // be destroyed by hand at the end of the loop body.
    ASSERT_EQ((set == you.h ? CreateNewYouSet : CreateNewMeSet)(&bare), 0);
    EXPECT_EQ(side.skipSelfSigned(bare, withSerial, 1), TK_NOT_FOUND);
    EXPECT_EQ(side.skipSerial(bare, withSerial, 1), TK_NOT_FOUND);
    EXPECT_EQ(side.first(&entry, &key, bare), TK_NOT_FOUND);
    (set == you.h ? DestroyYouSet : DestroyMeSet)(&bare);
  }
}

// Used for its address and its user data: the test checks that the set hands back this function
// and &calls.
int CountingAdd(YouSetObject, void *userData, ERROR_CTX *, A_SURRENDER_CTX *) {
  ++*static_cast<int *>(userData);
  return 0;
}

TEST(SetAccessors, MemberPreferencesAndDeletion) {
  FixtureStore fs;
  YouSet set;
  MeSet me;
  fs.AddKey("ee-valid", "ee-valid");
  // Three members from the same certificate, at indexes 0 to 2. Later checks use different
  // indexes, so a setting made on one member does not interfere with another's.
  for (int i = 0; i < 3; i++) {
    Cert ee(Der("ee-valid"));
    ASSERT_EQ(AddYouByCertObject(nullptr, set.h, ee.h, 0, &fs.store.ctx, nullptr, nullptr), 0);
  }
  Cert ee(Der("ee-valid"));
  ASSERT_EQ(AddMeByCertObject(nullptr, me.h, ee.h, 0, nullptr, 0, &fs.store.ctx, nullptr, nullptr),
            0);
  UINT4 w = 0;
  // Certificates included: at most the chain (3) + 1.
  ASSERT_EQ(SetYouCertsIncluded(set.h, 0, 100), 0);
  ASSERT_EQ(GetYouCertsIncluded(&w, set.h, 0), 0);
  EXPECT_EQ(w, 4u);
  ASSERT_EQ(SetYouCertsIncluded(set.h, 0, 2), 0);
  ASSERT_EQ(GetYouCertsIncluded(&w, set.h, 0), 0);
  EXPECT_EQ(w, 2u);
  ASSERT_EQ(SetMeCertsIncluded(me.h, 0, 0xFFFFFFFFu), 0);
  ASSERT_EQ(GetMeCertsIncluded(&w, me.h, 0), 0);
  EXPECT_EQ(w, 4u);
  // DEK: 0 refused; DES-CBC (1) and AES (11) not kept; 3DES and RC2 (with
  // its key bits) kept.
  const struct {
    UINT4 type;
    int rc;
    // What the getter returns after the attempt. The rows run in order on one member: the three
    // refused types leave the initial 1, then 7, the RC2 value and 2 each replace the one before.
    UINT4 after;
  } deks[] = {{0, TK_BAD_ARGUMENT, 1}, {1, TK_UNKNOWN_DEK_TYPE, 1}, {11, TK_UNKNOWN_DEK_TYPE, 1},
              {7, 0, 7}, {RC2TypeBits(40) << 4 | 2, 0, RC2TypeBits(40) << 4 | 2}, {2, 0, 2}};
  for (const auto &d : deks) {
    EXPECT_EQ(SetYouPreferredDEK(set.h, 0, d.type), d.rc) << d.type;
    ASSERT_EQ(GetYouPreferredDEK(&w, set.h, 0), 0);
    EXPECT_EQ(w, d.after) << d.type;
  }
  EXPECT_EQ(GetYouPreferredDEK(nullptr, set.h, 0), TK_BAD_ARGUMENT);
  // Digests: a me member takes the five it can sign with.
  int mic = 0;
  ASSERT_EQ(GetMePreferredMIC(&mic, me.h, 0), 0);
  EXPECT_EQ(mic, DIGEST_SHA1);
  // A refused digest must not change the choice, so a valid one is set next and read back.
  EXPECT_EQ(SetMePreferredMIC(me.h, 0, DIGEST_MD2), TK_UNKNOWN_DIGEST);
  ASSERT_EQ(SetMePreferredMIC(me.h, 0, DIGEST_SHA256), 0);
  ASSERT_EQ(GetMePreferredMIC(&mic, me.h, 0), 0);
  EXPECT_EQ(mic, DIGEST_SHA256);
  // The you side stores the digest unchecked: 99 is accepted and returned, where the me side
  // refuses a digest it can't use.
  ASSERT_EQ(SetYouPreferredMIC(set.h, 0, 99), 0);
  ASSERT_EQ(GetYouPreferredMIC(&mic, set.h, 0), 0);
  EXPECT_EQ(mic, 99);
  EXPECT_EQ(GetYouPreferredMIC(nullptr, set.h, 0), TK_BAD_ARGUMENT);
  // Flags: stored as given, but for the crypto-recipient flag (0 or 1).
  const struct {
    const char *what;
    MemoryObject set;
    unsigned int index;
    int (*setter)(MemoryObject, unsigned int, UINT4);
    int (*getter)(UINT4 *, MemoryObject, unsigned int);
    // given goes to the setter and read is expected back. They differ in the first row alone,
    // where 5 becomes 1; the 3 and 4 further down come back unchanged.
    UINT4 given, read;
  } flags[] = {
      {"me crypto recipient", me.h, 0, SetMeCryptoRecipient, GetMeCryptoRecipient, 5, 1},
      {"you use SKI", set.h, 1, SetYouUseSKI, GetYouUseSKI, 3, 3},
      {"me use SKI", me.h, 0, SetMeUseSKI, GetMeUseSKI, 1, 1},
      {"you include CRLs", set.h, 2, SetYouIncludeCRLs, GetYouIncludeCRLs, 4, 4},
      {"me include CRLs", me.h, 0, SetMeIncludeCRLs, GetMeIncludeCRLs, 0, 0},
  };
  for (const auto &f : flags) {
    ASSERT_EQ(f.setter(f.set, f.index, f.given), 0) << f.what;
    ASSERT_EQ(f.getter(&w, f.set, f.index), 0) << f.what;
    EXPECT_EQ(w, f.read) << f.what;
  }
  // The algorithm comes before the member index here, the reverse of the other member setters in
  // this test. Both are integers, so a swap would compile.
  ASSERT_EQ(SetYouPublicAlgorithm(set.h, KEY_TYPE_DSA, 2), 0);
  int keyType = 0;
  ASSERT_EQ(GetYouKeyType(&keyType, set.h, 2), 0);
  EXPECT_EQ(keyType, KEY_TYPE_DSA);
  EXPECT_EQ(SetYouPublicAlgorithm(set.h, 77, 2), TK_UNKNOWN_PUBLIC_ALGORITHM);
  // Indexes past the end.
  EXPECT_EQ(GetYouCertsIncluded(&w, set.h, 3), TK_INDEX_RANGE);
  KeyUsagePattern any{2, 2, 2, 2, 2, 2, 2, 2, 2};
  CertObject cert = nullptr;
  // For a bad member index the me function says TK_NOT_FOUND and the you function TK_INDEX_RANGE.
  // Code that handles both sides must expect either.
  EXPECT_EQ(SETGetMeCertByKeyUsage(&cert, &any, me.h, 5, 0), TK_NOT_FOUND);
  EXPECT_EQ(SETGetYouCertByKeyUsage(&cert, &any, set.h, 5, 0), TK_INDEX_RANGE);
  // The signature certificate by its usage (its keyUsage is critical).
  KeyUsagePattern signing = any;
  signing.digitalSignature = 1;
  ASSERT_EQ(SETGetMeCertByKeyUsage(&cert, &signing, me.h, 0, 0), 0);
  EXPECT_NE(cert, nullptr);
  KeyUsagePattern crlSigning = any;
  crlSigning.cRLSign = 1;
  EXPECT_EQ(SETGetYouCertByKeyUsage(&cert, &crlSigning, set.h, 0, 0), TK_NOT_FOUND);

  // Attributes, both kinds, both sides: a null output or object does
  // nothing; a setter copies, an adopt takes the object itself.
  EXPECT_EQ(GetMePreferredSignedAttributes(nullptr, me.h, 0), 0);
  EXPECT_EQ(GetMePreferredUnsignedAttributes(nullptr, me.h, 0), 0);
  const struct {
    const char *what;
    MemoryObject set;
    int (*setter)(MemoryObject, AttributesObject, unsigned int, ERROR_CTX *);
    int (*getter)(AttributesObject *, MemoryObject, unsigned int);
    int (*adopt)(MemoryObject, AttributesObject, unsigned int, int);
    // One adopt function serves both kinds of attributes, and this flag tells it which: 1 for
    // signed, 0 for unsigned.
    int signedFlag;
  } attrs[] = {
      {"me signed", me.h, SetMePreferredSignedAttributes, GetMePreferredSignedAttributes,
       AdoptMePreferredAttributes, 1},
      {"me unsigned", me.h, SetMePreferredUnsignedAttributes, GetMePreferredUnsignedAttributes,
       AdoptMePreferredAttributes, 0},
      {"you signed", set.h, SetYouPreferredSignedAttributes, GetYouPreferredSignedAttributes,
       AdoptYouPreferredAttributes, 1},
      {"you unsigned", set.h, SetYouPreferredUnsignedAttributes,
       GetYouPreferredUnsignedAttributes, AdoptYouPreferredAttributes, 0},
  };
  UINT4 stamp = 1906502400;
  for (const auto &a : attrs) {
    SCOPED_TRACE(a.what);
    EXPECT_EQ(a.setter(a.set, nullptr, 0, nullptr), 0);
    EXPECT_EQ(a.adopt(a.set, nullptr, 0, a.signedFlag), 0);
    AttributesObject mine = nullptr, held = nullptr;
    ASSERT_EQ(CreateAttributesObject(&mine), 0);
    // The stamp grows for each row, from 1906502401 to 1906502404, so attributes read back from
    // the wrong slot would show the wrong time.
    ASSERT_EQ(SetSigningTimeAttribute(mine, ++stamp, nullptr), 0);
    ASSERT_EQ(a.setter(a.set, mine, 0, nullptr), 0);
    ASSERT_EQ(a.getter(&held, a.set, 0), 0);
    ASSERT_NE(held, nullptr);
    // A different object with the same time: the setter copied, and mine still belongs to the
    // test.
    EXPECT_NE(held, mine);
    UINT4 when = 0;
    ASSERT_EQ(GetSigningTimeAttribute(&when, held, nullptr), 0);
    EXPECT_EQ(when, stamp);
    // Ownership of mine passes to the member, so the test must not destroy it. The getter is
    // called again because the member's earlier copy has been replaced.
    ASSERT_EQ(a.adopt(a.set, mine, 0, a.signedFlag), 0);
    ASSERT_EQ(a.getter(&held, a.set, 0), 0);
    EXPECT_EQ(held, mine);  // now the member's
  }
  // Each kind landed where it was meant to: the two of a member differ.
  AttributesObject signedOnes = nullptr, unsignedOnes = nullptr;
  ASSERT_EQ(GetYouPreferredSignedAttributes(&signedOnes, set.h, 0), 0);
  ASSERT_EQ(GetYouPreferredUnsignedAttributes(&unsignedOnes, set.h, 0), 0);
  EXPECT_NE(signedOnes, unsignedOnes);

  // Deleting members; the add function empties the set when set.
  ASSERT_EQ(DestroyYouSetMember(set.h, 0), 0);
  EXPECT_EQ(YouCount(set.h), 2u);
  // 5 is beyond the two members left, so nothing is removed. There is no result to test, hence the
  // second count.
  DestroyYouSetMembers(set.h, 5);
  EXPECT_EQ(YouCount(set.h), 2u);
  int calls = 0;
  // A null function leaves the members alone even with user data given. Setting a real function
  // empties the set, so members should be added after it and not before.
  ASSERT_EQ(SetYouAddFunction(set.h, nullptr, &calls), 0);
  EXPECT_EQ(YouCount(set.h), 2u);
  ASSERT_EQ(SetYouAddFunction(set.h, CountingAdd, &calls), 0);
  EXPECT_EQ(YouCount(set.h), 0u);
  YOU_ADD_FUNC fn = nullptr;
  void *data = nullptr;
  ASSERT_EQ(GetYouAddFunction(&fn, &data, set.h), 0);
  EXPECT_EQ(fn, CountingAdd);
  EXPECT_EQ(data, &calls);
  DestroyMeSetMembers(me.h, 0);
  unsigned int members = 9;
  ASSERT_EQ(GetMeMemberCount(&members, me.h), 0);
  EXPECT_EQ(members, 0u);
}

TEST(BestCert, ChoiceRuleTable) {
  // The rules take the time as an argument, so the table works with small fixed numbers instead of
  // the clock. t1 and t2 lie before now, t3 and t4 after it.
  const UINT4 now = 2000;
  const UINT4 t1 = 1000, t2 = 1500, t3 = 3000, t4 = 4000;
  // {chain status, chain time, cert status, cert time, notBefore, notAfter}
  const struct {
    const char *what;
    // Filled in the order given above. candidate is the certificate being looked at and best the
    // one held so far, so swapping them reverses the question.
    BestCandidate candidate, best;
    bool replaces;
  } cases[] = {
      {"a lower chain status wins", {1, t3, 1, t3, t1, t3}, {5, t4, 5, t4, t1, t4}, true},
      {"a higher one does not", {3, t1, 3, t1, 0, t1}, {1, t3, 1, t3, 0, t3}, false},
      {"good: the later notAfter", {1, t4, 1, t4, t1, t4}, {1, t3, 1, t3, t1, t3}, true},
      {"good: an equal notAfter keeps the first", {1, t3, 1, t3, t1, t3}, {1, t3, 1, t3, t2, t3},
       false},
      {"expired: the later notAfter", {3, t2, 3, t2, 0, t2}, {3, t1, 3, t1, 0, t1}, true},
      {"not yet valid: the earlier notBefore", {2, t3, 2, t3, t3, t4}, {2, t4, 2, t4, t4, t4},
       true},
      {"not yet valid: a later notBefore loses", {2, t4, 2, t4, t4, t4}, {2, t3, 2, t3, t3, t4},
       false},
      {"no CRL: valid now beats expired", {5, t3, 5, t3, t1, t3}, {5, t2, 5, t2, 0, t2}, true},
      {"no CRL: expired loses to not yet valid", {5, t2, 5, t2, 0, t2}, {5, t4, 5, t4, t3, t4},
       false},
      {"no CRL, both valid: the later notAfter", {5, t4, 5, t4, t1, t4}, {5, t3, 5, t3, t1, t3},
       true},
      {"no CRL, both not yet valid: the earlier notBefore", {5, t4, 5, t4, t3, t4},
       {5, t4, 5, t4, t4, t4}, true},
      {"revoked: a certificate time after the best's chain time", {6, t3, 6, t3, 0, t4},
       {6, t2, 6, t2, 0, t4}, true},
      {"revoked: an earlier one does not", {6, t1, 6, t1, 0, t4}, {6, t2, 6, t2, 0, t4}, false},
      {"out of date: by the same times", {4, t1, 4, t3, 0, t4}, {4, t2, 4, t2, 0, t4}, true},
  };
  // In the out-of-date row the candidate's certificate time 3000 is set against the best's chain
  // time 1500, so it wins although its own chain time is just 1000. The revoked rows compare the
  // same two fields.
  for (const auto &c : cases)
    EXPECT_EQ(ReplacesBest(c.candidate, c.best, now), c.replaces) << c.what;
  // 1 means valid now, 2 not yet valid and 3 expired: with now at 2000, 1500 to 3000 gives 1, 3000
  // to 4000 gives 2, and 0 to 1500 gives 3. The no-CRL rows rank by this class first, lower being
  // better.
  EXPECT_EQ(ValidityClass(t2, t3, now), 1u);
  EXPECT_EQ(ValidityClass(t3, t4, now), 2u);
  EXPECT_EQ(ValidityClass(0, t2, now), 3u);
}

TEST(BestCert, OverFixtureCertificates) {
  FixtureStore fs;
  const struct {
    std::vector<std::string> candidates;
    std::string best;
  } cases[] = {
      {{"ee-expired", "ee-valid"}, "ee-valid"},
      {{"ee-valid", "ee-revoked"}, "ee-valid"},
      {{"ee-revoked", "ee-notyet"}, "ee-notyet"},
      {{"ee-revoked", "ee-expired"}, "ee-expired"},
      {{"ee-revoked"}, "ee-revoked"},
      {{"ee-valid", "admin"}, "ee-valid"},  // equal statuses and ends: the first stays
      {{"admin", "ee-valid"}, "admin"},
  };
  for (const auto &c : cases) {
    // Set and list are new for each case, so no candidate carries over. The store is shared by the
    // cases.
    YouSet set;
    CertList list;
    for (const std::string &n : c.candidates) {
      const Bytes der = Der(n);
      ITEM i = Item(der);
      // The flag is attached to the certificate in the list, and GetBestCert must return it with
      // the winner, as checked below.
      ASSERT_EQ(AddCertListCertBER(nullptr, list.h, &i, DBASE_DO_NOT_STORE, nullptr), 0);
    }
    CertObject best = nullptr;
    UINT4 flags = 0;
    // The set provides the trusted roots for judging the candidates. A revoked or expired
    // certificate can still be the answer if nothing better is listed, so success does not mean
    // the result is valid.
    ASSERT_EQ(GetBestCert(&best, &flags, list.h, set.h, &fs.store.ctx, nullptr, nullptr), 0)
        << c.best;
    ITEM der{};
    ASSERT_EQ(GetCertDER(&der, best, nullptr), 0);
    EXPECT_EQ(Bytes_(der), Der(c.best));
    EXPECT_EQ(flags, static_cast<UINT4>(DBASE_DO_NOT_STORE));
    EXPECT_EQ(YouCount(set.h), 0u);  // the members added for the choice are gone
  }
  YouSet set;
  CertList empty;
  CertObject best = nullptr;
  // An empty list is the case without a best certificate, and it is reported by code.
  EXPECT_EQ(GetBestCert(&best, nullptr, empty.h, set.h, &fs.store.ctx, nullptr, nullptr),
            TK_NOT_FOUND);
}

}  // namespace
}  // namespace thkq::test
