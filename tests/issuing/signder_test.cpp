// Signed-DER assembly: to-be-signed parts cut by libcrypto from a
// certificate, a CRL and a request it made, signed through the toolkit and
// assembled, must pass the OpenSSL command line's own checks; the shape of
// the assembly is read back with libcrypto's DER parser.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "common/tmem.h"
#include "tests/cryptokit/kittest.h"
#include "tests/support/failmalloc.h"
#include "tests/support/testsupport.h"
#include "tests/toolkit/tkcrypto.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/issuing/signder.h"

namespace {

using thkq::test::Bytes;
using thkq::test::FixturePath;
using thkq::test::Openssl;
using thkq::test::TempDir;

// Checks the calls that join to-be-signed bytes, an algorithm identifier and a signature into one
// signed object. On the main path libcrypto makes an object, Cut takes its to-be-signed part,
// ToolkitSign signs that part, Assemble chooses the call for the signature's form, and the openssl
// command judges the result. The remaining tests feed short hand-written SEQUENCEs and invented
// signature bytes, which works because assembling does not verify anything. Two allocators meet
// here: assembled output goes back through T_free, libcrypto's buffers through OPENSSL_free.
template <typename T, void (*F)(T *)>
struct Deleter {
  void operator()(T *p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// The assembly out of a T_malloc block, freed here.
struct Assembled {
  // Starts empty because the destructor runs even when an assembly fails and leaves the item as it
  // was.
  ITEM item = {};
  ~Assembled() { T_free(item.data); }
  Bytes bytes() const { return Bytes(item.data, item.data + item.len); }
};

// A missing or unreadable file records a failure and returns an empty Key, so the caller must test
// it before use.
Key LoadKey(const std::string &name) {
  BIO *bio = BIO_new_file(FixturePath(name + ".key.pem").c_str(), "r");
  EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  EXPECT_NE(key, nullptr) << name;
  return Key(key);
}

// The DER libcrypto wrote (n bytes at der), freed.
Bytes Take(int n, unsigned char *der) {
  // Takes over the buffer. An i2d call reports failure with a length of zero or less, which gives
  // empty bytes here, and OPENSSL_free accepts null.
  Bytes out;
  if (n > 0 && der) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

// If the conversion fails, the length of -1 makes Take return empty bytes, which the caller tests
// for.
Bytes Pkcs8(EVP_PKEY *key) {
  PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key);
  unsigned char *der = nullptr;
  int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8, &der) : -1;
  Bytes out = Take(n, der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return out;
}

// The caller owns the returned name. The libcrypto setters used below copy it, so it is freed
// straight after being set.
X509_NAME *NameOf(const char *cn) {
  X509_NAME *name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Signing Org"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn),
                             -1, -1, 0);
  return name;
}

// This call stores the time in the form certificates require: years up to 2049 become UTCTime
// although the text has a four-digit year. The 20491231235959Z used below is the last second that
// fits.
void SetTime(ASN1_TIME *t, const char *text) { ASN1_TIME_set_string_X509(t, text); }

// What OpenSSL makes and signs itself, with the to-be-signed part it cut.
struct Made {
  Bytes signedDer, tbs;
};

// The signed DER and the to-be-signed part libcrypto cut from obj.
template <typename T>
Made Cut(T *obj, int (*i2d)(const T *, unsigned char **), int (*i2dTbs)(T *, unsigned char **)) {
  // The signed encoding is taken before the to-be-signed part, because the i2d_re functions encode
  // that part afresh. Both must describe the object after signing, since signing fills in the
  // algorithm inside it.
  Made m;
  unsigned char *der = nullptr;
  int signedLen = i2d(obj, &der);
  m.signedDer = Take(signedLen, der);
  // i2d allocates only when the pointer is null; left as it was, the second call would write into
  // the buffer Take has just freed.
  der = nullptr;
  int tbsLen = i2dTbs(obj, &der);
  m.tbs = Take(tbsLen, der);
  return m;
}

// A certificate of the key (issuer "Signer", subject `cn`) signed by it.
Made MakeCert(EVP_PKEY *key, const EVP_MD *md, const char *cn, long serial) {
  X509 *x = X509_new();
  // Version 0 encodes X.509 v1, which has no extensions. The issuer name is fixed, so a
  // certificate for "Signer" is self-signed and one for "Subject" chains to it by name and by the
  // shared key.
  X509_set_version(x, 0);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_NAME *issuer = NameOf("Signer"), *subject = NameOf(cn);
  X509_set_issuer_name(x, issuer);
  X509_set_subject_name(x, subject);
  X509_NAME_free(issuer);
  X509_NAME_free(subject);
  SetTime(X509_getm_notBefore(x), "20200101000000Z");
  SetTime(X509_getm_notAfter(x), "20491231235959Z");
  X509_set_pubkey(x, key);
  // The sign functions return the signature's size, or 0 on failure, hence the test for more than
  // zero.
  EXPECT_GT(X509_sign(x, key, md), 0);
  Made m = Cut(x, i2d_X509, i2d_re_X509_tbs);
  X509_free(x);
  return m;
}

Made MakeCrl(EVP_PKEY *key, const EVP_MD *md) {
  X509_CRL *crl = X509_CRL_new();
  // The value 1 encodes a version 2 CRL.
  X509_CRL_set_version(crl, 1);
  X509_NAME *issuer = NameOf("Signer");
  X509_CRL_set_issuer_name(crl, issuer);
  X509_NAME_free(issuer);
  // One time object serves three fields: each setter copies it, so it can be overwritten in
  // between and freed once at the end.
  ASN1_TIME *t = ASN1_TIME_new();
  SetTime(t, "20240101000000Z");
  X509_CRL_set1_lastUpdate(crl, t);
  SetTime(t, "20491231235959Z");
  X509_CRL_set1_nextUpdate(crl, t);
  X509_REVOKED *entry = X509_REVOKED_new();
  ASN1_INTEGER *serial = ASN1_INTEGER_new();
  ASN1_INTEGER_set(serial, 0x1006);
  X509_REVOKED_set_serialNumber(entry, serial);
  SetTime(t, "20231201000000Z");
  X509_REVOKED_set_revocationDate(entry, t);
  // add0 hands the entry over to the CRL, so unlike serial and t it is not freed here.
  X509_CRL_add0_revoked(crl, entry);
  ASN1_INTEGER_free(serial);
  ASN1_TIME_free(t);
  EXPECT_GT(X509_CRL_sign(crl, key, md), 0);
  Made m = Cut(crl, i2d_X509_CRL, i2d_re_X509_CRL_tbs);
  X509_CRL_free(crl);
  return m;
}

Made MakeRequest(EVP_PKEY *key, const EVP_MD *md) {
  X509_REQ *req = X509_REQ_new();
  X509_NAME *subject = NameOf("Requester");
  X509_REQ_set_subject_name(req, subject);
  X509_NAME_free(subject);
  X509_REQ_set_pubkey(req, key);
  EXPECT_GT(X509_REQ_sign(req, key, md), 0);
  Made m = Cut(req, i2d_X509_REQ, i2d_re_X509_REQ_tbs);
  X509_REQ_free(req);
  return m;
}

enum class Form { Rsa, Dsa, Ec };

// md and number must name the same algorithm: libcrypto signs its reference object with md, while
// the toolkit signs and labels with number. privateInfo and form must in turn fit the key file.
struct SignCase {
  const char *name;
  const char *key;
  const EVP_MD *(*md)();
  int number;
  B_INFO_TYPE privateInfo;
  Form form;
  int half;  // bytes of r and of s in the raw form
};

// The toolkit's signature over tbs: RSA as the block, DSA and ECDSA as DER.
Bytes ToolkitSign(const SignCase &c, const Bytes &pkcs8, const Bytes &tbs) {
  kittest::AlgObj alg;
  B_INFO_TYPE ai = nullptr;
  EXPECT_EQ(RecognizeSignatureAlgorithm(&ai, nullptr, c.number), 0);
  EXPECT_EQ(B_SetAlgorithmInfo(alg, ai, nullptr), 0);
  kittest::KeyObj key;
  EXPECT_EQ(kittest::SetKeyItem(key, c.privateInfo, pkcs8), 0);
  // Room for the largest signature used, 256 bytes for the 2048-bit RSA key; the buffer is then
  // cut to the length reported. If signing fails before setting len, the result is empty.
  Bytes sig(1024);
  unsigned int len = 0;
  ITEM data = kittest::Item(tbs);
  EXPECT_EQ(ComputeASNSignature(alg, sig.data(), &len, static_cast<unsigned int>(sig.size()),
                                &data, key, nullptr, nullptr),
            0);
  sig.resize(len);
  return sig;
}

// r || s of a DER signature, as an HSM hands it back, through libcrypto.
Bytes RawOf(const Bytes &der, int half) {
  const unsigned char *p = der.data();
  // The ECDSA parser serves DSA as well, since both signatures are a SEQUENCE of two INTEGERs.
  ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(sig, nullptr);
  if (!sig) return {};
  Bytes raw(2 * half);
  // DER drops leading zeros and may add a sign byte, so each number is written at a fixed width:
  // with half 20, an r of 1 becomes nineteen zero bytes and 01.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), half);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + half, half);
  ECDSA_SIG_free(sig);
  return raw;
}

int Assemble(Assembled *out, const SignCase &c, const Bytes &tbs, const Bytes &signature) {
  ITEM t = kittest::Item(tbs);
  if (c.form == Form::Rsa) {
    ITEM s = kittest::Item(signature);
    return AddDERSignatureAlloc(&out->item, &t, &s, c.number);
  }
  // Kept in a local until the call returns, because s only points at it.
  Bytes raw = RawOf(signature, c.half);
  ITEM s = kittest::Item(raw);
  return c.form == Form::Dsa ? AddDSADERSignatureAlloc(&out->item, &t, &s, c.number)
                             : AddECDERSignatureAlloc(&out->item, &t, &s, c.number);
}

std::string Put(const TempDir &dir, const std::string &name, const Bytes &der) {
  std::string path = dir.file(name);
  thkq::test::WriteBytes(path, der);
  return path;
}

// The command's verdict: it ran and said "verify OK". The `req` command
// exits 0 even when the self-signature fails, so the text decides.
bool VerifiedOK(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  thkq::test::CommandResult r = thkq::test::Run(argv);
  return r.status == 0 && (r.out + r.err).find("verify OK") != std::string::npos &&
         (r.out + r.err).find("failure") == std::string::npos;
}

// half is the size of the group order in bytes: 160 / 8 = 20, 256 / 8 = 32, 384 / 8 = 48. It is 0
// for RSA, whose signature is passed on unsplit.
const SignCase kSignCases[] = {
    {"RSA SHA-1", "rsa2048", EVP_sha1, SIG_SHA1_RSA, KI_PKCS_RSAPrivateBER, Form::Rsa, 0},
    {"RSA SHA-256", "rsa2048", EVP_sha256, SIG_SHA256_RSA, KI_PKCS_RSAPrivateBER, Form::Rsa, 0},
    {"DSA 1024/160 SHA-1", "dsa1024", EVP_sha1, SIG_PKIX_DSA_SHA1, KI_DSAPrivateX957BER, Form::Dsa,
     20},
    {"ECDSA P-256 SHA-256", "ec-p256", EVP_sha256, SIG_ECDSA_SHA256, KI_ECPrivateBER, Form::Ec, 32},
    {"ECDSA P-384 SHA-384", "ec-p384", EVP_sha384, SIG_ECDSA_SHA384, KI_ECPrivateBER, Form::Ec, 48},
};

TEST(SignedDER, CertificatesCRLsAndRequestsSignedThroughTheToolkitPassOpenSSL) {
  for (const SignCase &c : kSignCases) {
    SCOPED_TRACE(c.name);
    Key key = LoadKey(c.key);
    ASSERT_TRUE(key);
    Bytes pkcs8 = Pkcs8(key.get());
    ASSERT_FALSE(pkcs8.empty());
    TempDir dir;

    // The issuer: a certificate of the same key, trusted as it stands.
    Made issuer = MakeCert(key.get(), c.md(), "Signer", 1);
    std::string issuerPem = dir.file("issuer.pem");
    Openssl({"x509", "-inform", "DER", "-in", Put(dir, "issuer.der", issuer.signedDer), "-out",
             issuerPem});

    Made cert = MakeCert(key.get(), c.md(), "Subject", 2);
    Made crl = MakeCrl(key.get(), c.md());
    Made req = MakeRequest(key.get(), c.md());
    const struct {
      const char *what;
      const Made *made;
    } parts[] = {{"certificate", &cert}, {"CRL", &crl}, {"request", &req}};
    // Only the to-be-signed bytes of each object are reused; the signature is made anew. DSA and
    // ECDSA take a fresh random value for each signature, so their results cannot be compared byte
    // for byte and rest on the command's verdict.
    for (const auto &part : parts) {
      SCOPED_TRACE(part.what);
      Bytes sig = ToolkitSign(c, pkcs8, part.made->tbs);
      Assembled out;
      ASSERT_EQ(Assemble(&out, c, part.made->tbs, sig), 0);
      Bytes der = out.bytes();
      // PKCS #1 v1.5 is deterministic: the very bytes OpenSSL made.
      if (c.form == Form::Rsa) {
        EXPECT_EQ(thkq::test::ToHex(der), thkq::test::ToHex(part.made->signedDer));
      }
      std::string path = Put(dir, "assembled.der", der);
      // A certificate is checked by `openssl verify` against the issuer file, so it takes its own
      // branch; the crl and req commands check signatures themselves.
      if (part.made == &cert) {
        std::string pem = dir.file("assembled.pem");
        Openssl({"x509", "-inform", "DER", "-in", path, "-out", pem});
        EXPECT_NE(Openssl({"verify", "-CAfile", issuerPem, pem}).find(": OK"), std::string::npos);
        Bytes flipped = der;
        // The last byte belongs to the signature, so the altered certificate still parses and
        // converts to PEM, and only the verification can fail.
        flipped.back() ^= 0x01;
        std::string flippedPem = dir.file("flipped.pem");
        Openssl({"x509", "-inform", "DER", "-in", Put(dir, "flipped.der", flipped), "-out",
                 flippedPem});
        EXPECT_NE(thkq::test::Run({"openssl", "verify", "-CAfile", issuerPem, flippedPem}).status, 0);
      } else {
        // The same check on a copy whose last signature byte is flipped
        // must fail: the command really looks at the signature.
        Bytes flipped = der;
        flipped.back() ^= 0x01;
        std::string bad = Put(dir, "flipped.der", flipped);
        // A CRL needs the issuer's certificate to be checked, whereas a request carries the public
        // key that verifies it.
        auto args = [&](const std::string &in) -> std::vector<std::string> {
          if (part.made == &crl)
            return {"crl", "-inform", "DER", "-in", in, "-verify", "-CAfile", issuerPem, "-noout"};
          return {"req", "-inform", "DER", "-in", in, "-verify", "-noout"};
        };
        EXPECT_TRUE(VerifiedOK(args(path)));
        EXPECT_FALSE(VerifiedOK(args(bad)));
      }
    }
  }
}

// An element of DER read by libcrypto's parser: header length, contents.
struct Element {
  int tag = -1, cls = -1;
  Bytes whole, contents;
};

// Splits one SEQUENCE into its direct children. For 30 06 02 01 05 0C 01 41 the header gives
// length 6, and the children are 02 01 05 with contents 05, and 0C 01 41 with contents 41.
std::vector<Element> Children(const Bytes &seq) {
  std::vector<Element> out;
  const unsigned char *p = seq.data();
  long len = 0;
  int tag = 0, cls = 0;
  int rc = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(seq.size()));
  // ASN1_get_object flags an error with bit 0x80 of its result and otherwise leaves p at the
  // contents.
  EXPECT_EQ(rc & 0x80, 0);
  EXPECT_EQ(tag, V_ASN1_SEQUENCE);
  const unsigned char *end = p + len;
  EXPECT_EQ(end, seq.data() + seq.size()) << "bytes after the outer SEQUENCE";
  while (p < end) {
    const unsigned char *start = p;
    Element e;
    rc = ASN1_get_object(&p, &len, &e.tag, &e.cls, end - p);
    EXPECT_EQ(rc & 0x80, 0);
    // EXPECT does not stop the loop, and after a parse error p and len cannot be relied on to move
    // forward.
    if (rc & 0x80) break;
    e.contents.assign(p, p + len);
    p += len;
    e.whole.assign(start, p);
    out.push_back(e);
  }
  return out;
}

// Every signature number: the AlgorithmIdentifier libcrypto writes for it,
// the caller's to-be-signed bytes as they were, and the signature in a BIT
// STRING with no unused bits.
TEST(SignedDER, EachSignatureNumberGetsItsAlgorithmIdentifier) {
  const Bytes tbs = thkq::test::FromHex("30 06 02 01 05 0C 01 41");
  // With the unused-bits byte the BIT STRING holds 129 bytes, so its length needs the long form,
  // 81 81.
  Bytes signature(128);
  // The values run from FF down to 80 without repeating, so a lost, doubled or moved byte shows
  // up.
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<unsigned char>(0xFF - i);
  // V_ASN1_NULL stands for explicit NULL parameters (05 00) and V_ASN1_UNDEF for none.
  // SIG_DSA_SHA1 and SIG_PKIX_DSA_SHA1 share an OID and differ only in this.
  const struct {
    int number;
    const char *oid;
    int ptype;
  } rows[] = {
      {SIG_MD2_RSA, "1.2.840.113549.1.1.2", V_ASN1_NULL},
      {SIG_MD5_RSA, "1.2.840.113549.1.1.4", V_ASN1_NULL},
      {SIG_SHA1_RSA, "1.2.840.113549.1.1.5", V_ASN1_NULL},
      {SIG_DSA_SHA1, "1.2.840.10040.4.3", V_ASN1_NULL},
      {SIG_PKIX_DSA_SHA1, "1.2.840.10040.4.3", V_ASN1_UNDEF},
      {SIG_OIW_DSA_SHA1, "1.3.14.3.2.27", V_ASN1_UNDEF},
      {SIG_ECDSA_SHA1, "1.2.840.10045.4.1", V_ASN1_UNDEF},
      {SIG_SHA256_RSA, "1.2.840.113549.1.1.11", V_ASN1_NULL},
      {SIG_SHA384_RSA, "1.2.840.113549.1.1.12", V_ASN1_NULL},
      {SIG_SHA512_RSA, "1.2.840.113549.1.1.13", V_ASN1_NULL},
      {SIG_ECDSA_SHA256, "1.2.840.10045.4.3.2", V_ASN1_UNDEF},
      {SIG_ECDSA_SHA384, "1.2.840.10045.4.3.3", V_ASN1_UNDEF},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.number);
    Assembled out;
    ITEM t = kittest::Item(tbs), s = kittest::Item(signature);
    ASSERT_EQ(AddDERSignatureAlloc(&out.item, &t, &s, row.number), 0);
    std::vector<Element> parts = Children(out.bytes());
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].whole, tbs);
    EXPECT_EQ(thkq::test::ToHex(parts[1].whole), thkq::test::ToHex(tkcrypto::AlgorDer(row.oid, row.ptype)));
    EXPECT_EQ(parts[2].tag, V_ASN1_BIT_STRING);
    // The first content byte of a BIT STRING counts its unused bits, zero for a whole number of
    // bytes.
    Bytes bits = {0x00};
    bits.insert(bits.end(), signature.begin(), signature.end());
    EXPECT_EQ(parts[2].contents, bits);
  }
}

TEST(SignedDER, RefusedInputsLeaveTheOutputUntouched) {
  const Bytes tbs = thkq::test::FromHex("30 03 02 01 05");
  Bytes dsa(40, 0x11), ec(64, 0x22), rsa(128, 0x33);
  unsigned char sentinel = 0;
  // A recognisable pointer and length show any write to the output. The pointer is to a local
  // variable, so these items must not be freed.
  const ITEM before = {&sentinel, 77};
  auto expect = [&](const char *what, int status, int want, const ITEM &out) {
    SCOPED_TRACE(what);
    EXPECT_EQ(status, want);
    EXPECT_EQ(out.data, before.data);
    EXPECT_EQ(out.len, before.len);
  };
  ITEM t = kittest::Item(tbs);
  // Each number goes through all three calls with a signature of fitting length, 40 bytes for DSA
  // and 64 for ECDSA, so the number is the reason for the refusal.
  for (int number : {0, 1, 6, 9, 10, 11, 12, 18, 19, 20, 21, 22, 28, -1}) {
    SCOPED_TRACE(number);
    ITEM out = before, s = kittest::Item(rsa);
    expect("DER", AddDERSignatureAlloc(&out, &t, &s, number), TK_UNKNOWN_SIGNATURE, out);
    s = kittest::Item(dsa);
    expect("DSA", AddDSADERSignatureAlloc(&out, &t, &s, number), TK_UNKNOWN_SIGNATURE, out);
    s = kittest::Item(ec);
    expect("EC", AddECDERSignatureAlloc(&out, &t, &s, number), TK_UNKNOWN_SIGNATURE, out);
  }
  // A raw DSA value must be 40 bytes, two halves of 20. The list covers empty, one half alone, one
  // byte either side, and a length that would suit P-256.
  for (size_t len : {0u, 20u, 39u, 41u, 64u}) {
    SCOPED_TRACE(len);
    Bytes raw(len, 0x44);
    ITEM out = before, s = {raw.data(), static_cast<unsigned int>(len)};
    expect("DSA length", AddDSADERSignatureAlloc(&out, &t, &s, SIG_DSA_SHA1), TK_KIT_INPUT_SHORT, out);
  }
  // An odd-length raw ECDSA value has no middle.
  Bytes odd(65, 0x55);
  ITEM out = before, s = kittest::Item(odd);
  EXPECT_NE(AddECDERSignatureAlloc(&out, &t, &s, SIG_ECDSA_SHA256), 0);
  EXPECT_EQ(out.data, before.data);
  // A to-be-signed part that is not exactly one SEQUENCE.
  for (const char *hex : {"", "02 01 05", "30 03 02 01", "30 03 02 01 05 00", "30 83 00 00"}) {
    SCOPED_TRACE(hex);
    Bytes bad = thkq::test::FromHex(hex);
    ITEM b = {bad.empty() ? nullptr : bad.data(), static_cast<unsigned int>(bad.size())};
    ITEM o = before, r = kittest::Item(rsa);
    EXPECT_NE(AddDERSignatureAlloc(&o, &b, &r, SIG_SHA1_RSA), 0);
    EXPECT_EQ(o.data, before.data);
  }
}

// Out of memory at any allocation: a failure, the output untouched.
TEST(SignedDER, EveryAllocationFailureLeavesTheOutputUntouched) {
  const Bytes tbs = thkq::test::FromHex("30 03 02 01 05");
  Bytes raw(64, 0x5A);
  unsigned char sentinel = 0;
  // The lambda runs again for each failing allocation, so it builds its items afresh each time and
  // frees the output when a run succeeds.
  auto runs = thkq::test::RunUnderEachMallocFailure([&] {
    ITEM out = {&sentinel, 9}, t = kittest::Item(tbs), s = kittest::Item(raw);
    int rc = AddECDERSignatureAlloc(&out, &t, &s, SIG_ECDSA_SHA256);
    if (rc) {
      EXPECT_EQ(out.data, &sentinel);
      EXPECT_EQ(out.len, 9u);
    } else {
      T_free(out.data);
    }
    return rc;
  });
  EXPECT_EQ(runs.completed, 0);
  // Without this check the loop below would pass even if no allocation had been made to fail.
  EXPECT_FALSE(runs.failed.empty());
  for (int rc : runs.failed) EXPECT_NE(rc, 0);
}

// The raw forms become the DER libcrypto reads back as the same r and s.
TEST(SignedDER, RawSignaturesBecomeDssSigValues) {
  const Bytes tbs = thkq::test::FromHex("30 03 02 01 05");
  // r with its top bit set, s with leading zero bytes.
  Bytes raw = thkq::test::FromHex(
      "80 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33"
      "00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11");
  Assembled out;
  ITEM t = kittest::Item(tbs), s = kittest::Item(raw);
  // r starts with 80 and needs a sign byte, so it is written as 02 15 00 80 and so on; s loses its
  // three zero bytes and becomes 02 11 01 02 and so on. The inner SEQUENCE then holds 23 + 19 = 42
  // bytes.
  ASSERT_EQ(AddDSADERSignatureAlloc(&out.item, &t, &s, SIG_DSA_SHA1), 0);
  std::vector<Element> parts = Children(out.bytes());
  ASSERT_EQ(parts.size(), 3u);
  ASSERT_FALSE(parts[2].contents.empty());
  EXPECT_EQ(parts[2].contents[0], 0);
  // Skips the unused-bits byte so that the parser starts at the signature's SEQUENCE; RawOf then
  // pads s back to 20 bytes, which restores the original input.
  Bytes sigDer(parts[2].contents.begin() + 1, parts[2].contents.end());
  EXPECT_EQ(thkq::test::ToHex(RawOf(sigDer, 20)), thkq::test::ToHex(raw));
}

}  // namespace
