// Certificate field records: read against libcrypto for every certificate,
// rebuilt and signed through the crypto operations, checked by openssl.
#include <gtest/gtest.h>

#include "tests/toolkit/certhelp.h"

namespace thkq::test {
namespace {

// Copies the bytes out of the ITEM, so the result can be compared by content and still used after
// the item's memory is released, as the toBeSigned test does with the encoder's buffer.
Bytes V(const ITEM &i) { return ToVec(i.data, i.len); }

// Asks the name object for its DER and copies it. A failing call gives an empty result, which then
// shows up as a mismatch against the expected DER rather than as an error of its own.
Bytes NameOf(NameObject name) {
  unsigned char *der = nullptr;
  unsigned int len = 0;
  if (GetNameDER(&der, &len, name, nullptr)) return {};
  return ToVec(der, len);
}

// Holds one certificate object for the length of a scope. Copying is deleted because each
// destructor destroys the handle it holds, so two copies would destroy the same object twice.
// Handles and items read out of the object are used in these tests only while its Cert is in
// scope.
struct Cert {
  CertObject h = nullptr;
  // EXPECT is used because the ASSERT macros return from the function and cannot be used in a
  // constructor. A failed creation is therefore reported while the test body still runs.
  Cert() { EXPECT_EQ(CreateCertObject(&h), 0); }
  explicit Cert(const Bytes &der) : Cert() {
    ITEM i = Item(der);
    EXPECT_EQ(SetCertDER(h, &i, nullptr), 0);
  }
  ~Cert() { DestroyCertObject(&h); }
  Cert(const Cert &) = delete;
  Cert &operator=(const Cert &) = delete;
  // Empty when the object cannot give its DER, for example before it has a signature. The bytes
  // are a copy, so they stay as they were when the object changes later.
  Bytes Der() const {
    ITEM d{};
    if (GetCertDER(&d, h, nullptr)) return {};
    return V(d);
  }
  // Signs the object's own toBeSigned encoding and attaches the result, so the fields have to be
  // set before this call. An ASSERT failing in here ends only this helper: the caller goes on, and
  // its later checks on the DER fail too.
  void Sign(const std::string &key, int number) {
    ITEM inner{};
    ASSERT_EQ(GetCertInnerDER(&inner, h, nullptr), 0);
    Bytes sig = SignInner(inner, key, number);
    ASSERT_EQ(AddCertSignature(h, sig.data(), static_cast<unsigned int>(sig.size()), nullptr), 0);
  }
};

// Version 1 fields without extensions: the subject and key of `of`, valid
// from 1700000000 to 1800000000.
CERT_FIELDS VersionOne(const ITEM &serial, int signatureType, NameObject issuer,
                       const CERT_FIELDS &of) {
  // Zeroing sets the version to 0, the value X.509 gives version 1, and leaves the extensions
  // handle null, the pair that SetCertFields accepts for a version 1 certificate.
  CERT_FIELDS f{};
  // The record holds only pointers to the serial and key bytes and the handles of the names. The
  // serial's buffer and the objects behind `issuer` and `of` must outlive each use of the record.
  f.serialNumber = serial;
  f.signatureType = signatureType;
  f.issuer = issuer;
  f.subject = of.subject;
  f.notBefore = 1700000000;
  f.notAfter = 1800000000;
  f.subjectPublicKeyInfo = of.subjectPublicKeyInfo;
  return f;
}

TEST(CertFields, EveryCertificateAgreesWithLibcrypto) {
  int seen = 0;
  for (const auto &path : AllCertPaths()) {
    X509 *x = LoadCert(path);
    // Files that do not load as certificates are passed over here, which is why the number really
    // compared is checked at the end.
    if (!x) continue;
    SCOPED_TRACE(path);
    Cert c(CertDer(x));
    CERT_FIELDS f{};
    ASSERT_EQ(GetCertFields(&f, c.h, nullptr), 0);
    EXPECT_EQ(f.version, static_cast<UINT4>(X509_get_version(x)));
    EXPECT_EQ(V(f.serialNumber), SerialBytes(X509_get0_serialNumber(x)));
    EXPECT_EQ(f.signatureType, SignatureNumber(X509_get_signature_nid(x)));
    EXPECT_EQ(NameOf(f.issuer), NameDer(X509_get_issuer_name(x)));
    EXPECT_EQ(NameOf(f.subject), NameDer(X509_get_subject_name(x)));
    // Both times are widened to a signed 64-bit value, so a date that libcrypto puts before 1970
    // cannot match by wrapping round in the unsigned field.
    EXPECT_EQ(static_cast<long long>(f.notBefore), HeldSeconds(X509_get0_notBefore(x)));
    EXPECT_EQ(static_cast<long long>(f.notAfter), HeldSeconds(X509_get0_notAfter(x)));
    EXPECT_EQ(V(f.subjectPublicKeyInfo), SpkiDer(x));
    ITEM exts{};
    ASSERT_EQ(GetExtensionsDER(&exts, f.extensions), 0);
    EXPECT_EQ(V(exts), ExtensionsDer(x));
    // Starts at 1 so that the 0 expected below has to be written by the call and cannot be a
    // leftover.
    int duplicate = 1;
    EXPECT_EQ(HasDuplicateExtensions(&duplicate, c.h, nullptr), 0);
    EXPECT_EQ(duplicate, 0);
    X509_free(x);
    ++seen;
  }
  // Keeps the test from passing on nothing, should the certificates be missing or fail to load.
  EXPECT_GT(seen, 100);
}

TEST(CertFields, DuplicateExtensionIsRefusedWhenRead) {
  X509 *x = ReadCert(ReadBytes(FixturePath("ee-valid.cert.der")));
  ASSERT_NE(x, nullptr);
  // libcrypto adds a second basicConstraints without complaint.
  X509_EXTENSION *dup = X509_get_ext(x, X509_get_ext_by_NID(x, NID_basic_constraints, -1));
  ASSERT_NE(dup, nullptr);
  // The position -1 appends at the end. libcrypto stores its own copy, so `dup` still belongs to
  // the certificate and is not freed here.
  X509_add_ext(x, dup, -1);
  EVP_PKEY *key = FixtureKey("ca");
  // Signing encodes the changed contents, so the DER handed to the toolkit below has both
  // extensions and a signature that covers them.
  X509_sign(x, key, EVP_sha256());
  EVP_PKEY_free(key);
  Cert c(CertDer(x));
  X509_free(x);
  // The extensions are taken apart when first asked for: every call that
  // reads them answers 417.
  CERT_FIELDS f{};
  // Reading the record succeeds even so, because it only hands out the list's handle. The failure
  // comes from the calls that look inside the list.
  ASSERT_EQ(GetCertFields(&f, c.h, nullptr), 0);
  unsigned int count = 0;
  EXPECT_EQ(GetExtensionsListCount(&count, f.extensions), TK_DUPLICATE_EXTENSION);
  // Asked a second time on purpose: a failed first reading must not leave a list behind that later
  // calls take for a good or an empty one.
  EXPECT_EQ(GetExtensionsListCount(&count, f.extensions), TK_DUPLICATE_EXTENSION);
  ITEM der{};
  EXPECT_EQ(GetExtensionsDER(&der, f.extensions), TK_DUPLICATE_EXTENSION);
  int duplicate = 0;
  // With a repeated extension this call fails with the status itself; the test expects no answer
  // through `duplicate`.
  EXPECT_EQ(HasDuplicateExtensions(&duplicate, c.h, nullptr), TK_DUPLICATE_EXTENSION);
}

// A certificate rebuilt from its field record and signed through the crypto
// operations is the fixture byte for byte, and openssl verifies it.
TEST(CertFields, RebuiltCertificateVerifies) {
  Bytes original = ReadBytes(FixturePath("ee-valid.cert.der"));
  Cert source(original);
  CERT_FIELDS f{};
  ASSERT_EQ(GetCertFields(&f, source.h, nullptr), 0);
  CERT_FIELDS again{};
  ASSERT_EQ(GetCertFields(&again, source.h, nullptr), 0);
  // Two readings of one object give the same handles, not new copies. A change made through a
  // handle from one record is therefore seen through the other.
  EXPECT_EQ(again.issuer, f.issuer);
  EXPECT_EQ(again.extensions, f.extensions);

  Cert built;
  // The names and extensions in the record still belong to `source`, which has to stay in scope
  // while they are set into another object.
  ASSERT_EQ(SetCertFields(built.h, &f, nullptr), 0);
  built.Sign("ca", f.signatureType);
  Bytes der = built.Der();
  // The comparison takes in the signature as well, so it can hold only for a signature scheme that
  // gives the same value each time for the same key and input.
  EXPECT_EQ(ToHex(der), ToHex(original));
  TempDir dir;
  WriteFile(dir.file("new.pem"), ToPem("CERTIFICATE", der));
  // Only the root is trusted. The CA certificate is given as untrusted, so openssl must build the
  // path from the new certificate through the CA to the root, checking the signature made above.
  std::string out = Openssl({"verify", "-CAfile", FixturePath("root.cert.pem"), "-untrusted",
                             FixturePath("ca.cert.pem"), dir.file("new.pem")});
  EXPECT_NE(out.find(": OK"), std::string::npos) << out;

  // A new serial and validity, signed by the CA: a different certificate
  // that still verifies.
  Bytes padded = FromHex("00 00 7F");
  // The serial is taken as a number: 00 00 7F comes back as the single octet 7F. No zero has to
  // stay in front, because the top bit of 7F is clear.
  f.serialNumber = Item(padded);
  f.notBefore = 1700000000;
  f.notAfter = 2000000000;
  Cert changed;
  ASSERT_EQ(SetCertFields(changed.h, &f, nullptr), 0);
  CERT_FIELDS back{};
  ASSERT_EQ(GetCertFields(&back, changed.h, nullptr), 0);
  EXPECT_EQ(ToHex(V(back.serialNumber)), "7F");
  changed.Sign("ca", f.signatureType);
  WriteFile(dir.file("changed.pem"), ToPem("CERTIFICATE", changed.Der()));
  // The fixed time 1800000000 lies between the new notBefore and notAfter, so the clock of the
  // machine running the test does not decide the result.
  out = Openssl({"verify", "-attime", "1800000000", "-CAfile", FixturePath("root.cert.pem"),
                 "-untrusted", FixturePath("ca.cert.pem"), dir.file("changed.pem")});
  EXPECT_NE(out.find(": OK"), std::string::npos) << out;
  std::string text = Openssl({"x509", "-in", dir.file("changed.pem"), "-noout", "-serial",
                              "-startdate"});
  EXPECT_NE(text.find("serial=7F"), std::string::npos) << text;
  // This is 1700000000 in calendar form, which shows that the seconds in the record were encoded
  // as UTC.
  EXPECT_NE(text.find("Nov 14 22:13:20 2023 GMT"), std::string::npos) << text;
}

// A version 1 certificate built from scratch: no version wrapper, no
// extensions; openssl reads it as version 1 and verifies it.
TEST(CertFields, VersionOneFromScratch) {
  Cert ca(ReadBytes(FixturePath("ca.cert.der")));
  CERT_FIELDS caFields{};
  ASSERT_EQ(GetCertFields(&caFields, ca.h, nullptr), 0);
  Cert user(ReadBytes(FixturePath("ee-valid.cert.der")));
  CERT_FIELDS userFields{};
  ASSERT_EQ(GetCertFields(&userFields, user.h, nullptr), 0);

  Bytes serial = FromHex("2001");
  // The issuer is the CA's subject name, so openssl can find the CA by name when it builds the
  // path. The subject and key come from the user certificate.
  CERT_FIELDS f = VersionOne(Item(serial), SIG_SHA256_RSA, caFields.subject, userFields);
  Cert v1;
  ASSERT_EQ(SetCertFields(v1.h, &f, nullptr), 0);
  v1.Sign("ca", SIG_SHA256_RSA);
  Bytes der = v1.Der();
  X509 *x = ReadCert(der);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(X509_get_version(x), X509_VERSION_1);
  X509_free(x);
  TempDir dir;
  WriteFile(dir.file("v1.pem"), ToPem("CERTIFICATE", der));
  // 1750000000 is inside the validity that VersionOne sets, 1700000000 to 1800000000.
  std::string out = Openssl({"verify", "-attime", "1750000000", "-CAfile",
                             FixturePath("root.cert.pem"), "-untrusted",
                             FixturePath("ca.cert.pem"), dir.file("v1.pem")});
  EXPECT_NE(out.find(": OK"), std::string::npos) << out;
  // Reading the finished DER into a new object and asking for it again must return the same bytes,
  // with no version or extensions added on the way.
  Cert back(der);
  EXPECT_EQ(back.Der(), der);
}

TEST(CertFields, SettingRules) {
  Bytes original = ReadBytes(FixturePath("ee-valid.cert.der"));
  Cert c(original);
  CERT_FIELDS f{};
  ASSERT_EQ(GetCertFields(&f, c.h, nullptr), 0);

  // Setting fields leaves the certificate unsigned.
  ASSERT_EQ(SetCertFields(c.h, &f, nullptr), 0);
  ITEM d{};
  EXPECT_EQ(GetCertDER(&d, c.h, nullptr), TK_NOT_CERT_OBJECT);
  ITEM inner{};
  // The toBeSigned part can be had without a signature, and this is what Sign relies on when it is
  // called after SetCertFields.
  ASSERT_EQ(GetCertInnerDER(&inner, c.h, nullptr), 0);

  // An empty new list keeps the extensions; no list at all fails with 321.
  ExtensionsListObject empty = nullptr;
  ASSERT_EQ(CreateExtensionsListObject(&empty), 0);
  CERT_FIELDS g = f;
  g.extensions = empty;
  ASSERT_EQ(SetCertFields(c.h, &g, nullptr), 0);
  ITEM exts{};
  // Read through the handle in `f`, which belongs to `c`: the object's own list still has its
  // contents after the empty one was passed in.
  ASSERT_EQ(GetExtensionsDER(&exts, f.extensions), 0);
  EXPECT_GT(exts.len, 0u);
  DestroyExtensionsListObject(&empty);
  g = f;
  g.extensions = nullptr;
  // The record still has the fixture's version, and a null list does not go with it. VersionOne
  // also leaves the list null, but there the version is 0 and the call succeeds.
  EXPECT_EQ(SetCertFields(c.h, &g, nullptr), TK_VERSION_MISMATCH);

  // notAfter before notBefore: 323, and the certificate has lost its DER.
  Cert d2(original);
  CERT_FIELDS h{};
  ASSERT_EQ(GetCertFields(&h, d2.h, nullptr), 0);
  // One second is the smallest step into the forbidden order.
  h.notAfter = h.notBefore - 1;
  EXPECT_EQ(SetCertFields(d2.h, &h, nullptr), TK_END_BEFORE_START);
  // The status differs from the unsigned case above: a refused SetCertFields does not put the
  // earlier certificate back, so the object cannot be used as if the call had not been made.
  EXPECT_EQ(GetCertDER(&d, d2.h, nullptr), TK_BAD_CERT_ENCODING);

  // Names changed through the record's handles change the certificate.
  Cert e(original);
  CERT_FIELDS k{};
  ASSERT_EQ(GetCertFields(&k, e.h, nullptr), 0);
  Bytes caSubject = CertNameDer(FixturePath("ca.cert.der"));
  ITEM s = Item(caSubject);
  // This writes into the name object that `e` handed out. Setting the same record again brings the
  // change into the certificate, and the check reads it from CERT_INFO rather than back through
  // the handle.
  ASSERT_EQ(SetNameDER(k.subject, &s, nullptr), 0);
  ASSERT_EQ(SetCertFields(e.h, &k, nullptr), 0);
  CERT_INFO *info = nullptr;
  ASSERT_EQ(GetCertInfo(&info, e.h, nullptr), 0);
  EXPECT_EQ(V(info->subject), caSubject);

  ITEM bits{};
  ASSERT_EQ(GetPublicKeyBits(&bits, &k.subjectPublicKeyInfo), 0);
  // The key bits start at the key itself: the octet counting unused bits, which comes first in a
  // BIT STRING's contents, is not part of the result.
  EXPECT_EQ(bits.data[0], 0x30);  // RSAPublicKey SEQUENCE
  EXPECT_EQ(GetPublicKeyBits(&bits, nullptr), TK_BAD_ARGUMENT);
}

TEST(CertFields, SignatureNumbersRoundTrip) {
  for (int number : {SIG_SHA1_RSA, SIG_SHA256_RSA, SIG_SHA384_RSA, SIG_SHA512_RSA,
                     SIG_ECDSA_SHA256, SIG_ECDSA_SHA384}) {
    kittest::AlgObj alg;
    ITEM id{};
    ASSERT_EQ(GetSignatureAlgorithmIDFromType(&id, number, alg, nullptr), 0) << number;
    int back = 0;
    // Goes from the encoded identifier back to the number while `alg` is still in scope, so the
    // test does not depend on whether `id` points into that object.
    ASSERT_EQ(GetSignatureTypeFromID(&back, &id, nullptr), 0);
    EXPECT_EQ(back, number);
  }
  kittest::AlgObj alg;
  ITEM id{};
  EXPECT_EQ(GetSignatureAlgorithmIDFromType(&id, 999, alg, nullptr), TK_UNKNOWN_SIGNATURE);
}

// The signature AlgorithmIdentifier written into toBeSigned is the one the
// type gives through an algorithm object, every time: more types in turn
// than are remembered, and an unknown one that is refused each time.
TEST(CertFields, WrittenSignatureIdentifierIsTheTypesEveryTime) {
  Cert user(ReadBytes(FixturePath("ee-valid.cert.der")));
  CERT_FIELDS base{};
  ASSERT_EQ(GetCertFields(&base, user.h, nullptr), 0);
  Bytes serial = FromHex("2001");
  const int kNumbers[] = {SIG_MD2_RSA,      SIG_MD5_RSA,       SIG_SHA1_RSA,     SIG_SHA256_RSA,
                          SIG_SHA384_RSA,   SIG_SHA512_RSA,    SIG_ECDSA_SHA1,   SIG_ECDSA_SHA256,
                          SIG_ECDSA_SHA384, SIG_PKIX_DSA_SHA1, SIG_DSA_SHA1,     SIG_OIW_DSA_SHA1,
                          999};
  // Thirteen numbers are taken in turn, so twelve others come between two uses of the same one.
  // Rounds two and three show that neither an earlier success nor an earlier refusal changes a
  // later answer.
  for (int round = 0; round < 3; ++round) {
    for (int number : kNumbers) {
      SCOPED_TRACE(number);
      kittest::AlgObj alg;
      ITEM expected{};
      // Holds a status: 0 when the type has an identifier, anything else when it is refused.
      const int known = GetSignatureAlgorithmIDFromType(&expected, number, alg, nullptr);
      CERT_FIELDS f = VersionOne(Item(serial), number, base.issuer, base);
      Cert c;
      const int status = SetCertFields(c.h, &f, nullptr);
      // A type refused by the algorithm object must be refused by SetCertFields too, with
      // whichever status.
      if (known) {
        EXPECT_NE(status, 0);
        continue;
      }
      ASSERT_EQ(status, 0);
      CERT_INFO *info = nullptr;
      ASSERT_EQ(GetCertInfo(&info, c.h, nullptr), 0);
      EXPECT_EQ(V(info->signature), V(expected));
    }
  }
}

// A version 1 toBeSigned without extensions is its fields in RFC 5280's
// order, each as given: checked against bytes put together by hand at the
// edges of the serial and time forms, and read back.
TEST(CertFields, VersionOneToBeSignedIsItsFieldsInOrder) {
  // Builds one DER element. Contents below 128 octets get a single length octet; longer ones get
  // 82 and two octets, so 300 gives 82 01 2C. That is the shortest form, and so DER, only from 256
  // to 65535 octets.
  auto tlv = [](std::uint8_t tag, const Bytes &c) {
    Bytes out = {tag};
    if (c.size() < 0x80) {
      out.push_back(static_cast<std::uint8_t>(c.size()));
    } else {
      out.insert(out.end(), {0x82, static_cast<std::uint8_t>(c.size() >> 8),
                             static_cast<std::uint8_t>(c.size())});
    }
    out.insert(out.end(), c.begin(), c.end());
    return out;
  };
  // Thirteen characters, YYMMDDHHMMSSZ, make a UTCTime (17); the fifteen with a four-digit year
  // make a GeneralizedTime (18).
  auto time = [&](const std::string &text) {
    return tlv(text.size() == 13 ? 0x17 : 0x18, Bytes(text.begin(), text.end()));
  };
  Cert user(ReadBytes(FixturePath("ee-valid.cert.der")));
  CERT_FIELDS base{};
  ASSERT_EQ(GetCertFields(&base, user.h, nullptr), 0);
  // Copies are taken because the items in each case's CERT_INFO point into these buffers.
  const Bytes issuer = NameOf(base.issuer), subject = NameOf(base.subject),
              spki = V(base.subjectPublicKeyInfo),
              sha256rsa = FromHex("300D06092A864886F70D01010B0500");
  const struct {
    // An empty serial becomes the integer 0. 007F loses a zero it does not need and FF80 loses a
    // repeated sign octet, leaving 80. 0080 keeps its zero, since 80 alone would be negative, and
    // 2001 is already shortest.
    const char *serial, *serialDer;
    // 2524607999 is the last second of 2049 and the last written as a UTCTime; one second more
    // gives a GeneralizedTime. 0 and 4294967295 are the ends of the unsigned 32-bit range, and
    // equal times are allowed.
    UINT4 notBefore, notAfter;
    const char *notBeforeText, *notAfterText;
  } kCases[] = {
      {"", "020100", 0, 2524607999u, "700101000000Z", "491231235959Z"},
      {"007F", "02017F", 1700000000u, 2524608000u, "231114221320Z", "20500101000000Z"},
      {"FF80", "020180", 2524608000u, 4294967295u, "20500101000000Z", "21060207062815Z"},
      {"0080", "02020080", 1700000000u, 1700000000u, "231114221320Z", "231114221320Z"},
      {"2001", "02022001", 0, 0, "700101000000Z", "700101000000Z"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.serial);
    const Bytes serial = FromHex(c.serial);
    CERT_INFO info{};
    info.serialNumber = serial.empty() ? ITEM{nullptr, 0} : Item(serial);
    info.signature = Item(sha256rsa);
    info.issuer = Item(issuer);
    info.subject = Item(subject);
    info.subjectPublicKeyInfo = Item(spki);
    info.notBefore = c.notBefore;
    info.notAfter = c.notAfter;
    ITEM inner{};
    ASSERT_EQ(EncodeCertInnerDERFromInfoAlloc(&inner, &info), 0);
    const Bytes got = V(inner);
    // The encoder allocated this buffer for the caller, and `got` already has its own copy.
    T_free(inner.data);
    Bytes body = FromHex(c.serialDer);
    // The body starts with the serial, as version 1 is the default and is not written. Then come
    // the signature identifier, issuer, validity, subject and key; the two times are joined first
    // and wrapped in a SEQUENCE of their own.
    for (const Bytes &part : {sha256rsa, issuer, tlv(0x30, [&] {
                                Bytes v = time(c.notBeforeText), a = time(c.notAfterText);
                                v.insert(v.end(), a.begin(), a.end());
                                return v;
                              }()),
                              subject, spki})
      body.insert(body.end(), part.begin(), part.end());
    EXPECT_EQ(ToHex(got), ToHex(tlv(0x30, body)));
    Cert back;
    ITEM in = Item(got);
    ASSERT_EQ(SetCertInnerBER(back.h, &in, nullptr), 0);
    CERT_INFO *read = nullptr;
    ASSERT_EQ(GetCertInfo(&read, back.h, nullptr), 0);
    // The encoding has no version field, so the reader must supply the default, 0.
    EXPECT_EQ(read->version, 0);
    EXPECT_EQ(read->notBefore, c.notBefore);
    EXPECT_EQ(read->notAfter, c.notAfter);
  }
}

}  // namespace
}  // namespace thkq::test
