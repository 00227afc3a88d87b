// PKCS#10 decomposition against requests made by `openssl req` and libcrypto:
// the certificate object gets the fields libcrypto reads, the digest is
// libcrypto's, and changed bits, oversize input and version rules give the
// codes they should.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>

#include "tests/requests/reqtest.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/names/strtype.h"
#include "toolkit/requests/pkcs10.h"
#include "toolkit/x509/fields.h"

using namespace reqtest;
using thkq::test::Openssl;
using thkq::test::TempDir;
using thkq::test::WriteFile;

namespace {

// A request made with `openssl req` from a config and arguments.
Bytes OpensslRequest(const std::string &key, const std::string &config,
                     const std::vector<std::string> &more) {
  TempDir dir;
  WriteFile(dir.file("req.cnf"), config);
  std::vector<std::string> args = {"req", "-new", "-key", FixturePath(key), "-config",
                                   dir.file("req.cnf"), "-outform", "DER", "-out",
                                   dir.file("req.der")};
  // The caller's arguments go after the fixed ones, so a case can add a subject or a digest
  // without repeating the key and file options.
  args.insert(args.end(), more.begin(), more.end());
  Openssl(args);
  // The result is read while dir is still alive, since the files belong to that temporary
  // directory.
  return thkq::test::ReadBytes(dir.file("req.der"));
}

// Wraps the bytes in a stream and returns the decoder's status as it is. The digest and attributes
// outputs default to null, so tests that leave them out also cover calls that do not ask for them.
int Decompose(const Bytes &request, CertObject cert, unsigned char *digest = nullptr,
              unsigned int *digestLen = nullptr, AttributesObject attributes = nullptr) {
  Stream in(request);
  return DecomposePKCSRequest(cert, digest, digestLen, attributes, &in.io, nullptr, nullptr);
}

// SEQUENCE { info, signatureAlgorithm, BIT STRING } signed over info by key.
Bytes Assemble(const Bytes &info, EVP_PKEY *key) {
  // The algorithm is fixed here, so key has to be an RSA key; an EC key would give a signature
  // that does not match its identifier.
  Bytes sha256rsa = thkq::test::FromHex("300D06092A864886F70D01010B0500");
  Bytes sig = Sign(key, info);
  // The leading zero byte is the BIT STRING's count of unused bits; a signature fills whole bytes.
  Bytes bits = Cat({Bytes{0x00}, sig});
  return Tlv(0x30, Cat({info, sha256rsa, Tlv(0x03, bits)}));
}

// prompt=no keeps openssl from waiting for input. The CN=x entry only makes the config complete,
// because the cases replace it with -subj.
const char kBaseConfig[] =
    "[req]\ndistinguished_name=dn\nprompt=no\nstring_mask=utf8only\n[dn]\nCN=x\n";

TEST(DecomposePKCSRequest, OpensslRequestsGiveTheFieldsLibcryptoReads) {
  // Differs from the base config only in string_mask: nombstr rules out UTF8String, so plain ASCII
  // names come out as PrintableString.
  const char kPrintable[] =
      "[req]\ndistinguished_name=dn\nprompt=no\nstring_mask=nombstr\n[dn]\nCN=x\n";
  const char kAttributes[] =
      "[req]\ndistinguished_name=dn\nprompt=no\nattributes=attrs\n[dn]\nCN=x\n"
      "[attrs]\nchallengePassword=pass-1234\nunstructuredName=Unit 7\n";
  // Each case carries the digest its request was signed with and the signature type the
  // certificate object must report. In the UTF-8 subject the literal is split after \x9F because a
  // hex escape takes in every hex digit that follows, and the next letter, e, is one.
  const struct {
    const char *what;
    Bytes der;
    const EVP_MD *md;
    int signatureType;
  } kCases[] = {
      {"fixture RSA", Fixture("req-rsa.der"), EVP_sha256(), 23},
      {"fixture P-256", Fixture("req-p256.der"), EVP_sha256(), 26},
      {"fixture P-384", Fixture("req-p384.der"), EVP_sha384(), 27},
      {"fixture with challenge and extensions", Fixture("req-attrs.der"), EVP_sha256(), 23},
      {"UTF8String subject",
       OpensslRequest("rsa2048.key.pem", kBaseConfig,
                      {"-utf8", "-subj", "/O=Gr\xC3\xBC\xC3\x9F" "e Org/CN=J\xC3\xBCrgen"}),
       EVP_sha256(), 23},
      {"PrintableString subject",
       OpensslRequest("rsa2048.key.pem", kPrintable, {"-subj", "/C=US/O=Printable Org/CN=P"}),
       EVP_sha256(), 23},
      {"multi-valued RDN",
       OpensslRequest("ec-p256.key.pem", kBaseConfig,
                      {"-multivalue-rdn", "-subj", "/O=Org/CN=a+OU=b+L=c"}),
       EVP_sha256(), 26},
      {"attributes",
       OpensslRequest("ec-p384.key.pem", kAttributes, {"-sha384", "-subj", "/CN=Attrs"}),
       EVP_sha384(), 27},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    ReqPtr theirs(c.der);
    ASSERT_NE(theirs.req, nullptr);
    Cert cert;
    Attributes attrs;
    unsigned char digest[64];
    unsigned int digestLen = 0;
    // notBefore is expected to come from the clock during the call, so the time is taken on both
    // sides of it and the value must lie between. An exact comparison would fail whenever a second
    // ticked over.
    const UINT4 before = static_cast<UINT4>(std::time(nullptr));
    ASSERT_EQ(Decompose(c.der, cert.obj, digest, &digestLen, attrs.obj), 0);
    const UINT4 after = static_cast<UINT4>(std::time(nullptr));

    // The digest covers only the inner info part of the request, the part that is signed, as
    // libcrypto encodes it.
    EXPECT_EQ(ToHex(Bytes(digest, digest + digestLen)), ToHex(Digest(c.md, InfoDer(theirs.req))));
    CERT_FIELDS f;
    ASSERT_EQ(GetCertFields(&f, cert.obj, nullptr), 0);
    const Bytes subject = NameDer(X509_REQ_get_subject_name(theirs.req));
    unsigned char *der = nullptr;
    unsigned int len = 0;
    ASSERT_EQ(GetNameDER(&der, &len, f.subject, nullptr), 0);
    EXPECT_EQ(ToHex(Bytes(der, der + len)), ToHex(subject));
    // A request names no issuer, so the subject is expected in both places.
    ASSERT_EQ(GetNameDER(&der, &len, f.issuer, nullptr), 0);
    EXPECT_EQ(ToHex(Bytes(der, der + len)), ToHex(subject)) << "issuer = subject";
    EXPECT_EQ(ToHex(ItemBytes(f.subjectPublicKeyInfo)),
              ToHex(PublicDer(X509_REQ_get0_pubkey(theirs.req))));
    EXPECT_EQ(f.version, 0u);
    EXPECT_EQ(f.serialNumber.len, 0u);
    EXPECT_EQ(f.signatureType, c.signatureType);
    EXPECT_GE(f.notBefore, before);
    EXPECT_LE(f.notBefore, after);
    // Two years of 365 days are 2 * 365 * 86400 = 63072000 seconds; one less makes the last second
    // of that period the end.
    EXPECT_EQ(f.notAfter, f.notBefore + 63071999u);

    unsigned int types = 0;
    ASSERT_EQ(GetAttributeTypeCount(&types, attrs.obj, nullptr), 0);
    EXPECT_EQ(static_cast<int>(types), X509_REQ_get_attr_count(theirs.req));
    STACK_OF(X509_EXTENSION) *exts = X509_REQ_get_extensions(theirs.req);
    // A request without extensions may give a null stack, for which the count is -1, so the
    // comparison is with zero and not a null check. The attribute is then not looked up at all.
    if (sk_X509_EXTENSION_num(exts) > 0) {
      ExtensionsListObject list = nullptr;
      ASSERT_EQ(CreateExtensionsListObject(&list), 0);
      ASSERT_EQ(GetExtensionRequestAttribute(list, attrs.obj, nullptr), 0);
      unsigned int count = 0;
      EXPECT_EQ(GetExtensionsListCount(&count, list), 0);
      EXPECT_EQ(static_cast<int>(count), sk_X509_EXTENSION_num(exts));
      DestroyExtensionsListObject(&list);
    }
    // The stack and its extensions belong to the caller, and freeing a null stack does nothing, so
    // this line serves both outcomes above.
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // Starting from -1 searches from the first attribute; a negative result means the request has
    // no challenge password.
    int at = X509_REQ_get_attr_by_NID(theirs.req, NID_pkcs9_challengePassword, -1);
    if (at >= 0) {
      // The value as libcrypto encodes it (OpenSSL writes a UTF8String).
      ASN1_TYPE *v = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(theirs.req, at), 0);
      // Starting from null makes i2d_ASN1_TYPE allocate the buffer, which is why OPENSSL_free has
      // to release it.
      unsigned char *der = nullptr;
      int n = i2d_ASN1_TYPE(v, &der);
      // A negative n signals an encoding error; it becomes an empty range here instead of a
      // pointer before the buffer.
      Bytes expected(der, der + (n > 0 ? n : 0));
      OPENSSL_free(der);
      unsigned char *value = nullptr;
      unsigned int valueLen = 0;
      ASSERT_EQ(GetAttributeValueDER(&value, &valueLen, attrs.obj, AT_CHALLENGE_PASSWORD, 9, 0,
                                     nullptr),
                0);
      EXPECT_EQ(ToHex(Bytes(value, value + valueLen)), ToHex(expected));
    }
  }
}

TEST(DecomposePKCSRequest, AChangedBitFailsTheSignatureCheck) {
  const Bytes good = Fixture("req-rsa.der");
  const std::string cn = "RSA Request";
  auto at = std::search(good.begin(), good.end(), cn.begin(), cn.end());
  ASSERT_NE(at, good.end());
  // No change touches a length or tag, so the request still parses and the signature check has to
  // catch it. In the subject, R becomes S. With a 2048-bit key the signature, its BIT STRING
  // header and the algorithm take the last 256 + 5 + 15 = 276 bytes, so 300 from the end lies
  // before them, in the signed info.
  const struct {
    const char *what;
    size_t offset;
  } kCases[] = {
      {"last signature byte", good.size() - 1},
      {"subject", static_cast<size_t>(at - good.begin())},
      {"public key bits", good.size() - 300},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    bad[c.offset] ^= 0x01;
    Cert cert;
    EXPECT_EQ(Decompose(bad, cert.obj), TK_SIGNATURE_NOT_VERIFIED);
    CERT_INFO *info = nullptr;
    // A request that fails the check must leave the certificate object unset, so a caller who
    // ignores the status finds no unverified fields in it.
    EXPECT_NE(GetCertInfo(&info, cert.obj, nullptr), 0) << "nothing set";
  }
}

TEST(DecomposePKCSRequest, InputLimitsAndStreamFailures) {
  Cert cert;
  EXPECT_EQ(DecomposePKCSRequest(cert.obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            TK_IO_FAILURE);
  // One byte over the limit. The content is no valid request either, so this also shows that the
  // size is reported ahead of any parsing error.
  Bytes big(32768, 0x30);
  EXPECT_EQ(Decompose(big, cert.obj), TK_REQUEST_TOO_LARGE);
  Bytes limit(32767, 0x30);
  // Only the size code is ruled out: these bytes are not a request and still fail, but later.
  EXPECT_NE(Decompose(limit, cert.obj), TK_REQUEST_TOO_LARGE) << "32767 bytes are read";
  EXPECT_EQ(Decompose({}, cert.obj), TK_KIT_INPUT_SHORT);
  Bytes cut = Fixture("req-rsa.der");
  cut.resize(cut.size() - 10);
  // The outer length now promises ten bytes more than the stream delivers.
  EXPECT_EQ(Decompose(cut, cert.obj), TK_KIT_INPUT_SHORT);

  IO_CTX failing{};
  // The callback's own status, 288, must not reach the caller; any read failure is reported as
  // TK_IO_FAILURE.
  failing.Read = [](unsigned char *, unsigned *, unsigned, void *) { return 288; };
  EXPECT_EQ(DecomposePKCSRequest(cert.obj, nullptr, nullptr, nullptr, &failing, nullptr, nullptr),
            TK_IO_FAILURE);
}

// A stream handing out at most `piece` bytes a read, or claiming more than
// it was asked for.
struct PieceStream {
  Bytes data;
  // piece must be at least 1: with 0 each read would succeed with no bytes and the end would never
  // be reached.
  size_t at = 0, piece = 0;
  bool overfill = false;
  IO_CTX io{};
  PieceStream(Bytes d, size_t p, bool over = false) : data(std::move(d)), piece(p), overfill(over) {
    // The handle points at this very object, so a PieceStream must not be copied or moved after
    // construction; the copy's callback would read from the original.
    io.handle = this;
    io.Read = [](unsigned char *out, unsigned *got, unsigned max, void *h) {
      auto *s = static_cast<PieceStream *>(h);
      // The end is reported by a separate read that delivers nothing, after the last bytes went
      // out with status 0. Empty data reports it on the first read.
      if (s->at == s->data.size()) return static_cast<int>(IO_END_OF_DATA);
      const size_t n = std::min({s->piece, size_t{max}, s->data.size() - s->at});
      // Only n bytes are copied even when the reported count is max + 1, so the false claim never
      // overruns the reader's buffer.
      std::memcpy(out, s->data.data() + s->at, n);
      s->at += n;
      *got = static_cast<unsigned>(s->overfill ? max + 1 : n);
      return 0;
    };
  }
};

TEST(ReadBlockAlloc, ReadsTheWholeStreamUpToTheLimitInAnyPieces) {
  // The sizes sit on both sides of 4096 and of the 32767 limit, with pieces smaller than, equal to
  // and larger than the data. 20000 bytes in pieces of 7 need 2858 reads, the last one short, so a
  // reader that takes a short read for the end would fail.
  const struct {
    size_t size, piece;
    int status;
  } kCases[] = {
      {0, 1000, 0},
      {1, 1, 0},
      {4096, 4096, 0},
      {4097, 1000, 0},
      {20000, 7, 0},
      {32767, 100000, 0},
      {32767, 4095, 0},
      {32768, 100000, TK_REQUEST_TOO_LARGE},
      {70000, 5000, TK_REQUEST_TOO_LARGE},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.piece));
    Bytes data(c.size);
    // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern along the data.
    // Offset 0 holds 0 and offset 4096 holds 16, so blocks that were swapped or read twice show up
    // in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    PieceStream in(data, c.piece);
    unsigned char *block = nullptr;
    unsigned int len = 0;
    ASSERT_EQ(ReadBlockAlloc(&block, &len, &in.io), c.status);
    if (c.status == 0) {
      EXPECT_EQ(Bytes(block, block + len), data);
    } else {
      // On failure both outputs must be cleared, even though many bytes had been read by then.
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(len, 0u);
    }
    T_free(block);
  }
  // Each read delivers 10 bytes but claims one more than it was asked for. A reader that believed
  // the count would go past its own buffer.
  PieceStream lying(Bytes(100, 0x30), 10, true);
  unsigned char *block = nullptr;
  unsigned int len = 0;
  EXPECT_EQ(ReadBlockAlloc(&block, &len, &lying.io), TK_IO_FAILURE) << "more than it was asked";
  EXPECT_EQ(block, nullptr);
}

// A request whose info libcrypto signs exactly as given.
struct HandMade {
  // Members are initialised in the order they are declared, so key has to stay above spki, which
  // is built from it.
  EVP_PKEY *key = FixtureKey("rsa2048");
  Bytes subject = MakeNameDer("/CN=Hand Made");
  Bytes spki = PublicDer(key);
  // The object owns the key, so a copy of it would free the key twice.
  ~HandMade() { EVP_PKEY_free(key); }
  // Builds SEQUENCE { version, subject, key, [0] attributes }. The version is written as one byte,
  // so only 0 to 127 come out as meant. With withAttributes false the [0] element is left out
  // altogether, which is different from sending it empty.
  Bytes Info(int version, const Bytes &attributes, bool withAttributes = true) const {
    Bytes v = Tlv(0x02, Bytes{static_cast<unsigned char>(version)});
    return Tlv(0x30, Cat({v, subject, spki, withAttributes ? Tlv(0xA0, attributes) : Bytes{}}));
  }
};

// Builds SEQUENCE { OID, SET { value } }. oidHex holds the OID's contents without tag and length,
// and value must already be a complete encoding.
Bytes Attribute(const char *oidHex, const Bytes &value) {
  return Tlv(0x30, Cat({Tlv(0x06, thkq::test::FromHex(oidHex)), Tlv(0x31, value)}));
}
// Upper case matters: tests compare these strings directly with ToHex output.
const char kChallenge[] = "2A864886F70D010907", kUnstructured[] = "2A864886F70D010902",
           kExtensionRequest[] = "2A864886F70D01090E";

TEST(DecomposePKCSRequest, AbsentAttributesGiveTheEmptySet) {
  HandMade m;
  Bytes request = Assemble(m.Info(0, {}, false), m.key);
  Cert cert;
  Attributes attrs;
  ASSERT_EQ(Decompose(request, cert.obj, nullptr, nullptr, attrs.obj), 0);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(GetAttributesDER(&der, &len, attrs.obj, nullptr), 0);
  // 31 00 is a SET of length zero: a missing element reads back as an empty set and not as an
  // error.
  EXPECT_EQ(ToHex(Bytes(der, der + len)), "3100");
}

TEST(DecomposePKCSRequest, AttributeOrderBySortedVersionZeroAndKeptAbove) {
  HandMade m;
  // challengePassword (..09 07) before unstructuredName (..09 02): not DER order.
  Bytes unsorted = Cat({Attribute(kChallenge, Tlv(0x13, thkq::test::ToBytes("secret"))),
                        Attribute(kUnstructured, Tlv(0x13, thkq::test::ToBytes("unit")))});
  // DER orders a SET OF by the whole encodings. The challenge attribute holds 21 bytes and starts
  // 30 15, the other holds 19 and starts 30 13, so sorting puts kUnstructured first. Version 1
  // must keep the order sent, with kChallenge first.
  const struct {
    int version;
    const char *first;
  } kCases[] = {{0, kUnstructured}, {1, kChallenge}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.version);
    // Signed over the bytes as sent: the check runs over the received info.
    Bytes request = Assemble(m.Info(c.version, unsorted), m.key);
    Cert cert;
    Attributes attrs;
    ASSERT_EQ(Decompose(request, cert.obj, nullptr, nullptr, attrs.obj), 0);
    unsigned char *oid = nullptr;
    unsigned int oidLen = 0;
    ASSERT_EQ(GetAttributeType(&oid, &oidLen, attrs.obj, 0, nullptr), 0);
    EXPECT_EQ(ToHex(Bytes(oid, oid + oidLen)), c.first);
  }
  // The shared template is never rewritten.
  EXPECT_EQ(PKCS10_REQUEST_TEMPLATE[16].tag, 0x36A0u);
}

TEST(DecomposePKCSRequest, VersionRulesForExtensionRequests) {
  HandMade m;
  // A list with a single extension: an OID and an OCTET STRING whose four bytes are themselves a
  // complete DER value.
  Bytes extensions = Tlv(0x30, Tlv(0x30, Cat({Tlv(0x06, thkq::test::FromHex("551D0F")),
                                              Tlv(0x04, thkq::test::FromHex("03020780"))})));
  Bytes withExtensions = Attribute(kExtensionRequest, extensions);
  Bytes challenge = Attribute(kChallenge, Tlv(0x13, thkq::test::ToBytes("secret")));
  // Every request is correctly signed, so the status comes from the version rules alone. An
  // extension request is accepted only with version 0 among those tried; version 2 passes without
  // one, and version 3 is refused as an encoding error whatever it carries.
  const struct {
    const char *what;
    int version;
    Bytes attributes;
    int status;
  } kCases[] = {
      {"version 0 with extensionRequest", 0, withExtensions, 0},
      {"version 2 with extensionRequest", 2, withExtensions, TK_VERSION_MISMATCH},
      {"version 1 with extensionRequest", 1, withExtensions, TK_VERSION_MISMATCH},
      {"version 2 without", 2, challenge, 0},
      {"version 3", 3, challenge, TK_BAD_ENCODING},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Cert cert;
    Attributes attrs;
    EXPECT_EQ(Decompose(Assemble(m.Info(c.version, c.attributes), m.key), cert.obj, nullptr,
                        nullptr, attrs.obj),
              c.status);
    // A second, fresh certificate object keeps the outcome of the first call from affecting this
    // one.
    Cert noAttributes;
    EXPECT_EQ(Decompose(Assemble(m.Info(c.version, c.attributes), m.key), noAttributes.obj),
              c.status)
        << "checked without a caller's attributes object too";
  }
}

TEST(DecomposePKCSRequest, SignatureCoversTheInfoAsReceived) {
  HandMade m;
  Bytes info = m.Info(0, {});
  // The same info with an indefinite outer length (BER).
  Bytes ber = Cat({Bytes{0x30, 0x80}, ContentsOf(info), Bytes{0x00, 0x00}});
  Bytes sha256rsa = thkq::test::FromHex("300D06092A864886F70D01010B0500");
  // Sends one encoding of the info and signs another, or the same one, so the three calls below
  // differ only in which bytes the signature covers.
  auto request = [&](const Bytes &sent, const Bytes &signedBytes) {
    Bytes bits = Cat({Bytes{0x00}, Sign(m.key, signedBytes)});
    return Tlv(0x30, Cat({sent, sha256rsa, Tlv(0x03, bits)}));
  };
  // One object for each request, so fields set by an accepted request cannot be mistaken for those
  // of another.
  Cert a, b, c;
  EXPECT_EQ(Decompose(request(ber, ber), a.obj), 0) << "signed over the BER it sends";
  EXPECT_EQ(Decompose(request(ber, info), b.obj), TK_SIGNATURE_NOT_VERIFIED)
      << "signed over a DER form it did not send";
  EXPECT_EQ(Decompose(request(info, info), c.obj), 0);
  CERT_FIELDS f;
  ASSERT_EQ(GetCertFields(&f, a.obj, nullptr), 0);
  // The key is still found inside the indefinite-length form, so accepting BER goes beyond the
  // signature check.
  EXPECT_EQ(ToHex(ItemBytes(f.subjectPublicKeyInfo)), ToHex(m.spki));
}

TEST(DecomposePKCSRequest, EncryptionOnlyKeyIsRefused) {
  HandMade m;
  // rsaEncryption (..01 01 01) turned into rsaesOaep (..01 01 07).
  Bytes oaep = m.spki;
  const Bytes rsa = thkq::test::FromHex("2A864886F70D010101");
  auto at = std::search(oaep.begin(), oaep.end(), rsa.begin(), rsa.end());
  ASSERT_NE(at, oaep.end());
  // Index 8 is the last of the OID's nine bytes. Changing it alone keeps all lengths valid, so the
  // key still parses and only its algorithm differs.
  at[8] = 0x07;
  // Assembled by hand because m.Info would put in the unchanged key. The code expected below is
  // the one for the key type, not a signature mismatch.
  Bytes info = Tlv(0x30, Cat({Tlv(0x02, Bytes{0}), m.subject, oaep, Tlv(0xA0, {})}));
  Cert cert;
  EXPECT_EQ(Decompose(Assemble(info, m.key), cert.obj), TK_OAEP_KEY_SIGNING);
}

TEST(DecomposePKCSRequest, NamePromotionChooserIsUsed) {
  Bytes der = Fixture("req-rsa.der");
  Stream in(der);
  Cert cert;
  ASSERT_EQ(DecomposePKCSRequestWithNamePromotion(cert.obj, nullptr, nullptr, nullptr, &in.io,
                                                  DefaultNamePromoteAlloc, nullptr, nullptr),
            0);
  CERT_FIELDS f;
  ASSERT_EQ(GetCertFields(&f, cert.obj, nullptr), 0);
  // The same fixture reports 23 in the first test, where a digest was asked for. Here the digest
  // outputs are null, so the type does not tell how the request was signed.
  EXPECT_EQ(f.signatureType, SIG_MD5_RSA) << "no digest asked: the fixed type";
}

TEST(DecomposePKCSRequest, ConcurrentDecompositionsOfBothVersionsAgree) {
  HandMade m;
  Bytes unsorted = Cat({Attribute(kChallenge, Tlv(0x13, thkq::test::ToBytes("secret"))),
                        Attribute(kUnstructured, Tlv(0x13, thkq::test::ToBytes("unit")))});
  // Both requests are signed before any thread starts, so the threads only read shared data.
  const Bytes v0 = Assemble(m.Info(0, unsorted), m.key), v1 = Assemble(m.Info(1, unsorted), m.key);
  // Threads count mismatches here and the main thread judges the total once, after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference, which holds only because every thread is joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; i++) {
        // Six threads run 15 rounds each, 90 in all. The parity of t + i alternates versions
        // within a thread and starts neighbouring threads on opposite ones, so sorting and
        // order-keeping decodes overlap. If one changed a template that the other was using, an
        // OID would come out in the wrong place.
        const bool zero = (t + i) % 2 == 0;
        CertObject cert = nullptr;
        AttributesObject attrs = nullptr;
        CreateCertObject(&cert);
        CreateAttributesObject(&attrs);
        unsigned char *oid = nullptr;
        unsigned int oidLen = 0;
        // The order of the conditions matters: oid is set only when both calls return 0, and a
        // failure of either counts as wrong before it is read.
        if (Decompose(zero ? v0 : v1, cert, nullptr, nullptr, attrs) ||
            GetAttributeType(&oid, &oidLen, attrs, 0, nullptr) ||
            ToHex(Bytes(oid, oid + oidLen)) != (zero ? kUnstructured : kChallenge))
          wrong++;
        DestroyAttributesObject(&attrs);
        DestroyCertObject(&cert);
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PKCSRequestHelpers, VersionTemplateAndDecodeOutputs) {
  const Bytes der = Fixture("req-p256.der");
  ITEM in = Item(der);
  // Starts at a value the request does not have, so a call that succeeds without writing its
  // output is noticed.
  UINT2 version = 9;
  ASSERT_EQ(GetPKCSRequestVersion(&version, &in), 0);
  EXPECT_EQ(version, 0);
  ITEM info = {}, subject = {}, spki = {}, alg = {};
  ASN_BIT_STRING sig = {};
  // The fourth output, for the attributes, is null: a caller may leave out a part it does not
  // need.
  ASSERT_EQ(DecodePKCSRequest(&info, &subject, &spki, nullptr, &alg, &sig, &in, nullptr), 0);
  ReqPtr theirs(der);
  EXPECT_EQ(ToHex(ItemBytes(info)), ToHex(InfoDer(theirs.req)));
  EXPECT_EQ(ToHex(ItemBytes(spki)), ToHex(PublicDer(X509_REQ_get0_pubkey(theirs.req))));
  EXPECT_EQ(sig.unusedBits, 0u);

  // The helpers write into the table they are given, so they work on a private copy and the shared
  // template stays as it is for other tests. Declaring it as a full array also makes sizeof copy
  // cover every entry.
  ASN_TEMPLATE copy[PKCS10_TEMPLATE_ENTRIES];
  std::memcpy(copy, PKCS10_REQUEST_TEMPLATE, sizeof copy);
  ASSERT_EQ(MakeTemplate16(copy), 0);
  EXPECT_EQ(copy[16].tag, 0x16A0u);
  // Going back restores the first tag, so a copy can be switched either way; each helper touches
  // entry 16.
  ASSERT_EQ(MakeTemplate10(copy), 0);
  EXPECT_EQ(copy[16].tag, 0x36A0u);
  // Index 99 lies past the table, and the entry count passed in is what lets the call refuse it
  // instead of writing outside the array.
  EXPECT_EQ(SetTemplateTypeByIndex(copy, PKCS10_TEMPLATE_ENTRIES, 99, 0x30), TK_INDEX_RANGE);
}

}  // namespace
