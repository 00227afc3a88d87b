// What the reception tests share: messages made by libcrypto (envelopes,
// the CRS form), the raw-RSA HSM callback, and a reception call with its
// outputs collected.
#pragma once

#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "tests/messages/pkcsworld.h"
#include "toolkit/messages/pkcs7recv.h"

namespace thkq::test {

inline Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline X509 *LoadCert(const std::string &pem) {
  FILE *f = std::fopen(pem.c_str(), "r");
  X509 *x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  EXPECT_NE(x, nullptr) << pem;
  return x;
}

inline EVP_PKEY *LoadKey(const std::string &pem) {
  FILE *f = std::fopen(pem.c_str(), "r");
  EVP_PKEY *k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  EXPECT_NE(k, nullptr) << pem;
  return k;
}

inline Bytes P7Der(PKCS7 *p7) {
  unsigned char *der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// An envelopedData for the fixture recipients, by libcrypto.
inline Bytes LibcryptoEnvelope(const Bytes &content, const std::vector<std::string> &recipients,
                               const EVP_CIPHER *cipher) {
  STACK_OF(X509) *certs = sk_X509_new_null();
  for (const auto &r : recipients) sk_X509_push(certs, LoadCert(FixturePath(r + ".cert.pem")));
  BIO *in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  PKCS7 *p7 = PKCS7_encrypt(certs, in, cipher, PKCS7_BINARY);
  EXPECT_NE(p7, nullptr);
  Bytes out = p7 ? P7Der(p7) : Bytes{};
  PKCS7_free(p7);
  BIO_free(in);
  sk_X509_pop_free(certs, X509_free);
  return out;
}

// The contents octets of the element a ContentInfo's [0] holds (libcrypto's
// header parser; indefinite lengths end with their 00 00).
inline Bytes InnerContents(const Bytes &contentInfo) {
  const unsigned char *p = contentInfo.data();
  const unsigned char *end = p + contentInfo.size();
  long len = 0;
  int tag = 0, cls = 0, trailer = 0;
  for (int level = 0; level < 3; ++level) {
    if (level == 1) {
      const unsigned char *oid = p;
      if (ASN1_get_object(&oid, &len, &tag, &cls, end - p) & 0x80) return {};
      p = oid + len;
    }
    const int ret = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    if (ret & 0x80) return {};
    if (ret == 0x21) trailer += 2;
    else if (level == 2) return Bytes(p, p + len);
  }
  if (end - p < trailer) return {};
  return Bytes(p, end - trailer);
}

struct CrsAttribute {
  const char *oid;
  int type;  // V_ASN1_PRINTABLESTRING or V_ASN1_OCTET_STRING
  std::string value;
};

inline const std::vector<CrsAttribute> &CrsAttributes() {
  static const std::vector<CrsAttribute> a = {
      {"2.16.840.1.113733.1.9.2", V_ASN1_PRINTABLESTRING, "3"},
      {"2.16.840.1.113733.1.9.7", V_ASN1_PRINTABLESTRING, "ABCD0123"},
      {"2.16.840.1.113733.1.9.5", V_ASN1_OCTET_STRING, "0123456789abcdef"},
  };
  return a;
}

// The CRS form by libcrypto: a signedData whose content is the envelope
// (inner type envelopedData), signed by the fixture signer with the CRS
// attributes, the signer's certificate carried. tamper (optional) changes
// the message before it is encoded.
template <typename Tamper>
Bytes LibcryptoCrsForm(const Bytes &envelope, const std::string &signer, const EVP_MD *md,
                       Tamper tamper) {
  const unsigned char *p = envelope.data();
  PKCS7 *inner = d2i_PKCS7(nullptr, &p, static_cast<long>(envelope.size()));
  EXPECT_NE(inner, nullptr);
  X509 *cert = LoadCert(FixturePath(signer + ".cert.pem"));
  EVP_PKEY *key = LoadKey(FixturePath(signer + ".key.pem"));
  PKCS7 *p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7_SIGNER_INFO *si = PKCS7_add_signature(p7, cert, key, md);
  EXPECT_NE(si, nullptr);
  PKCS7_add_certificate(p7, cert);
  PKCS7_set_content(p7, inner);
  PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                             OBJ_nid2obj(NID_pkcs7_enveloped));
  const Bytes signedBytes = InnerContents(envelope);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  EVP_Digest(signedBytes.data(), signedBytes.size(), digest, &digestLen, md, nullptr);
  ASN1_OCTET_STRING *md_value = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(md_value, digest, static_cast<int>(digestLen));
  PKCS7_add_signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, md_value);
  for (const auto &a : CrsAttributes()) {
    ASN1_STRING *s = ASN1_STRING_type_new(a.type);
    ASN1_STRING_set(s, a.value.data(), static_cast<int>(a.value.size()));
    int nid = OBJ_txt2nid(a.oid);
    if (nid == NID_undef) nid = OBJ_create(a.oid, nullptr, nullptr);
    PKCS7_add_signed_attribute(si, nid, a.type, s);
  }
  EXPECT_EQ(PKCS7_SIGNER_INFO_sign(si), 1);
  tamper(p7, si);
  Bytes out = P7Der(p7);
  PKCS7_free(p7);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

inline Bytes LibcryptoCrsForm(const Bytes &envelope, const std::string &signer, const EVP_MD *md) {
  return LibcryptoCrsForm(envelope, signer, md, [](PKCS7 *, PKCS7_SIGNER_INFO *) {});
}

// The HSM's raw RSA operation done by libcrypto: L + 1 bytes, the first 0.
struct RawRsaDevice {
  EVP_PKEY *key = nullptr;
  int calls = 0;
  bool dropLeadingZero = false;
  explicit RawRsaDevice(const std::string &keyPem) : key(LoadKey(keyPem)) {}
  ~RawRsaDevice() { EVP_PKEY_free(key); }
  RawRsaDevice(const RawRsaDevice &) = delete;
  RawRsaDevice &operator=(const RawRsaDevice &) = delete;
  static int Block(POINTER device, ITEM, ITEM *out, ITEM in, int) {
    auto *d = reinterpret_cast<RawRsaDevice *>(device);
    ++d->calls;
    const std::size_t modulus = static_cast<std::size_t>(EVP_PKEY_get_size(d->key));
    Bytes padded(modulus, 0);
    if (in.len > modulus) return TK_BAD_ARGUMENT;
    std::copy(in.data, in.data + in.len, padded.begin() + static_cast<long>(modulus - in.len));
    Bytes result(modulus + 1, 0);
    std::size_t len = modulus;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(d->key, nullptr);
    const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
                    EVP_PKEY_decrypt(ctx, result.data() + 1, &len, padded.data(), modulus) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return TK_BAD_ARGUMENT;
    if (d->dropLeadingZero) result.erase(result.begin());
    out->len = static_cast<unsigned int>(result.size());
    out->data = static_cast<unsigned char *>(T_malloc(out->len));
    std::copy(result.begin(), result.end(), out->data);
    return 0;
  }
  HW_CTX Context() { return HW_CTX{Block, nullptr, reinterpret_cast<POINTER>(this), 1, HW_KEY_RSA, 0}; }
};

// The outputs of one reception.
struct Received {
  int status = -1;
  int flags = 0, version = -1, dekType = 0, digest = 0, inner = 0, recipient = -1;
  Bytes content;
};

struct ReceiveArgs {
  YouSetObject you = nullptr;
  MeSetObject me = nullptr;
  const HW_CTX *hw = nullptr;
  DbaseContext *store = nullptr;
  CoSetObject co = nullptr;
  AttributesObject authenticated = nullptr;
  const Bytes *detached = nullptr;
  bool requireSigner = false;
};

// The outputs the engine's record gives, as the positional form hands them
// out: those of a message read, a failed algorithm lookup before the rest.
inline void Outputs(Received *r, int status, const PKCS7_RECEIVED &got) {
  r->status = status;
  if (!got.read) return;
  const bool enveloped =
      got.outerType == PKCS_ENVELOPED_DATA || got.outerType == PKCS_SIGNED_AND_ENVELOPED_DATA;
  r->inner = got.innerType;
  r->version = got.version;
  r->flags = ReceivedFlags(&got);
  r->digest = got.digestStatus ? 0 : got.digestNumber;
  if (got.digestStatus) {
    r->status = got.digestStatus;
    return;
  }
  if (!enveloped) return;
  r->recipient = got.recipientIndex;
  if (got.dekStatus) {
    r->status = got.dekStatus;
    return;
  }
  r->dekType = got.dekType;
}

// Receptions run through the memory entry, in place, when the environment
// says THKQ_RECEIVE_IN_PLACE=1 (the suite is registered twice), except those
// given a detached content, which only streams carry.
inline bool ReceiveInPlace() {
  const char *v = std::getenv("THKQ_RECEIVE_IN_PLACE");
  return v && v[0] == '1';
}

inline Received Receive(const Bytes &message, const ReceiveArgs &a) {
  Received r;
  const PKCS7_RECEIVE record = {.you = a.you, .co = a.co, .me = a.me, .hw = a.hw,
                                .store = a.store, .authenticated = a.authenticated,
                                .requireSigner = a.requireSigner ? 1 : 0, .askDigestNumber = 1,
                                .askDekType = 1};
  PKCS7_RECEIVED got;
  if (ReceiveInPlace() && !a.detached) {
    // A block of its own, so that the sanitizer sees any write past it.
    auto *block = static_cast<unsigned char *>(T_malloc(static_cast<unsigned int>(message.size())));
    std::copy(message.begin(), message.end(), block);
    PKCS7_IN_PLACE io = {.room = block,
                         .message = {block, static_cast<unsigned int>(message.size())}};
    Outputs(&r, ReceivePKCSMessageInPlace(&record, &io, &got), got);
    r.content = Bytes(io.content.data, io.content.data + io.content.len);
    T_free(block);
    return r;
  }
  MemStream in(message), out;
  MemStream detached(a.detached ? *a.detached : Bytes{});
  const int status = ReceivePKCSMessageStreams(&record, &in.io, a.detached ? &detached.io : nullptr,
                                               &out.io, &got);
  Outputs(&r, status, got);
  r.content = out.Data();
  return r;
}

}  // namespace thkq::test

namespace thkq::test {

// The RA's software key as the signer, the administrator as the recipient
// and, with its key, as the me set that opens what is enveloped for it; made
// once per process.
struct RaAndAdmin {
  Store store;
  Random random;
  MeSet signer;
  unsigned int signerIndex = 0;
  YouSet recipients;
  MeSet admin;
  unsigned int adminIndex = 0;
  RaAndAdmin() {
    signerIndex = signer.Add(CertDer(FixturePath("ra.cert.pem")), FixturePath("ra.key.pem"),
                             &store);
    const Bytes adminCert = CertDer(FixturePath("admin.cert.pem"));
    recipients.Add(adminCert, &store);
    adminIndex = admin.Add(adminCert, FixturePath("admin.key.pem"), &store);
  }
  static RaAndAdmin &Get() {
    static RaAndAdmin *w = new RaAndAdmin;
    return *w;
  }
};

// The content of an envelope opened with the key of the me set (status 0
// expected), its signer, if any, taken by a you set of its own.
inline Bytes OpenedWith(const Bytes &message, MeSetObject me, DbaseContext *store) {
  YouSet peers;
  ReceiveArgs a;
  a.you = peers.h;
  a.me = me;
  a.store = store;
  const Received r = Receive(message, a);
  EXPECT_EQ(r.status, 0);
  return r.content;
}

// The subject of a you member, as DER.
inline Bytes MemberSubject(YouSetObject set, unsigned int index) {
  NameObject name = nullptr;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  if (GetYouSubjectName(&name, set, index) || GetNameDER(&der, &len, name, nullptr)) return {};
  return Bytes(der, der + len);
}

inline unsigned int MemberCount(MemoryObject set) {
  unsigned int n = 0;
  EXPECT_EQ(GetYouMemberCount(&n, set), 0);
  return n;
}

// An OpenSSL command writing DER to out.der in a temporary folder, with
// content.bin holding the content.
inline Bytes OpensslMessage(std::vector<std::string> args, const Bytes &content) {
  TempDir dir;
  WriteBytes(dir.file("content.bin"), content);
  args.insert(args.end(), {"-in", dir.file("content.bin"), "-out", dir.file("out.der")});
  Openssl(args);
  return ReadBytes(dir.file("out.der"));
}

inline std::string Cert(const std::string &name) { return FixturePath(name + ".cert.pem"); }
inline std::string Key(const std::string &name) { return FixturePath(name + ".key.pem"); }

}  // namespace thkq::test
