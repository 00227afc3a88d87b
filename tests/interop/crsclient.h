// An RA side for the test CA built on OpenSSL's PKCS#7 API, independent of
// both our library and the test CA's own DER code: starts testca, builds CRS
// requests, posts them over HTTP/1.0 and reads the answers.
#pragma once

#include "tests/peer/testca/ossl.h"
#include "tests/support/testca.h"
#include "tests/support/testsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace thkq::test::crs {

// Plays the registration side of a CRS exchange with OpenSSL: it turns a message description into
// a signed and enveloped PKCS#7 request, posts it to a loopback port and takes the answer apart.
// BuildRequest makes the bytes, Post carries them and ReadReply fills a Reply, and the steps are
// separate so that a test can send raw or damaged bytes in between. Building and reading find the
// CRS attributes through one process-wide table of NIDs, so both sides agree on the numbers. Data
// passes between the steps as plain byte vectors, and the only OpenSSL objects that outlive a call
// are the certificates a Reply owns.
struct Nids {
  int message_type, pki_status, fail_info, sender_nonce, recipient_nonce, trans_id;
};

// The static is filled on the first call and shared from then on, because the OIDs may be
// registered with OpenSSL just once per process.
inline const Nids &CrsNids() {
  static const Nids nids = [] {
    auto make = [](const char *oid, const char *name) {
      // The lookup comes first since OBJ_create fails for an OID that OpenSSL already knows; a
      // known one keeps its NID.
      int nid = OBJ_txt2nid(oid);
      return nid != NID_undef ? nid : OBJ_create(oid, name, name);
    };
    return Nids{make("2.16.840.1.113733.1.9.2", "crsMessageType"),
                make("2.16.840.1.113733.1.9.3", "crsPkiStatus"),
                make("2.16.840.1.113733.1.9.4", "crsFailInfo"),
                make("2.16.840.1.113733.1.9.5", "crsSenderNonce"),
                make("2.16.840.1.113733.1.9.6", "crsRecipientNonce"),
                make("2.16.840.1.113733.1.9.7", "crsTransId")};
  }();
  return nids;
}

// Encodes one DER element with a definite length; the contents go in as they are, so nested
// elements must already be encoded.
inline Bytes Tlv(std::uint8_t tag, const Bytes &contents) {
  Bytes out{tag};
  std::size_t n = contents.size();
  // Up to 127 bytes the length is a single byte. Above that a count byte comes first: 300 bytes,
  // 0x012C, give 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes len;
    // The low byte is taken first and pushed to the front, so the result is big-endian, and
    // stopping at zero leaves no leading zero byte, as DER requires.
    for (; n != 0; n >>= 8) len.insert(len.begin(), static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// Joins encoded elements in the given order without any framing; callers wrap the result in Tlv to
// make a SEQUENCE of it.
inline Bytes CatBytes(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The buffer starts at the largest digest size and is cut to the real one, 20 bytes for SHA-1 or
// 16 for MD5, so that digests can be compared as whole vectors.
inline Bytes DigestOf(const EVP_MD *md, const std::uint8_t *data, std::size_t len) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(data, len, out.data(), &n, md, nullptr);
  out.resize(n);
  return out;
}
inline Bytes Md5(const Bytes &data) { return DigestOf(EVP_md5(), data.data(), data.size()); }

using testca::ToDer;  // a header-only helper; nothing of the CA's logic
inline Bytes NameDer(X509_NAME *name) { return ToDer<X509_NAME, i2d_X509_NAME>(name); }
inline Bytes CertDer(X509 *x) { return ToDer<X509, i2d_X509>(x); }

// Contents octets of one DER element.
inline Bytes ContentsOf(const Bytes &der) {
  const unsigned char *p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object moves p past the header and sets bit 0x80 on a bad header or a length beyond
  // the input. The empty result is then the same as for an element without contents.
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) & 0x80) return {};
  return Bytes(p, p + len);
}

using thkq::test::TestCa;

struct HttpReply {
  // Stays 0 when the connection fails or the answer has no complete HTTP/1.0 head, so a check for
  // a real status code fails.
  int code = 0;
  std::string body;
};

// One HTTP/1.0 POST as the RA's transport sends it; reads to the close.
inline HttpReply Post(int port, const Bytes &body, const std::string &raw_head = {}) {
  HttpReply reply;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return reply;
  }
  // A raw head replaces the whole default head, so it must bring its own blank line and any
  // Content-Length.
  std::string msg = raw_head.empty() ? "POST /cgi-bin/crs HTTP/1.0\r\n"
                                       "Content-Type: application/octet-stream\r\n"
                                       "Content-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n"
                                     : raw_head;
  msg.append(body.begin(), body.end());
  // Without MSG_NOSIGNAL, a server that closes early would end the test process with SIGPIPE.
  send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, static_cast<std::size_t>(n));
  close(fd);
  std::size_t end = in.find("\r\n\r\n");
  if (in.rfind("HTTP/1.0 ", 0) != 0 || end == std::string::npos) return reply;
  // "HTTP/1.0 " is nine characters long, so the three status digits start at index 9.
  reply.code = std::stoi(in.substr(9, 3));
  reply.body = in.substr(end + 4);
  return reply;
}

// Both pointers are borrowed: whoever loaded them must keep them alive until the request is built
// and free them afterwards.
struct Signer {
  X509 *cert;
  EVP_PKEY *key;
};

// Tests fill this by position (type, identifier, nonce, body), so reordering the fields would
// silently change their messages.
struct Message {
  int message_type = 19;
  Bytes trans_id;
  Bytes nonce;
  Bytes body;
  // Flips one bit after signing, so the message still parses and fails at the signature check
  // alone.
  bool break_signature = false;
};

// SignedData (signer, SHA-1) over EnvelopedData (recipient, DES-EDE3) over
// the body, in the PKCS#7 1.5 form: the EnvelopedData SEQUENCE is the
// content and the digest covers its contents octets.
inline Bytes BuildRequest(const Message &m, const Signer &s, X509 *recipient) {
  const Nids &nid = CrsNids();
  BIO *in = BIO_new_mem_buf(m.body.data(), static_cast<int>(m.body.size()));
  STACK_OF(X509) *to = sk_X509_new_null();
  // Freeing the stack later leaves the recipient certificate alone; it still belongs to the
  // caller.
  sk_X509_push(to, recipient);
  // PKCS7_BINARY stops OpenSSL from rewriting line ends, which would corrupt a DER body containing
  // the byte 0x0A.
  PKCS7 *env = PKCS7_encrypt(to, in, EVP_des_ede3_cbc(), PKCS7_BINARY);
  sk_X509_free(to);
  BIO_free(in);
  Bytes env_der = ToDer<PKCS7_ENVELOPE, i2d_PKCS7_ENVELOPE>(env->d.enveloped);
  Bytes digest = ContentsOf(env_der);
  digest = DigestOf(EVP_sha1(), digest.data(), digest.size());

  PKCS7 *p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  // From here p7 owns env, so the one PKCS7_free at the end releases both.
  PKCS7_set_content(p7, env);
  PKCS7_add_certificate(p7, s.cert);
  PKCS7_SIGNER_INFO *si = PKCS7_add_signature(p7, s.cert, s.key, EVP_sha1());
  // Makes a new string per call; the attribute it is added to takes ownership, so nothing here
  // frees it.
  auto octets = [](const Bytes &b) {
    ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(os, b.data(), static_cast<int>(b.size()));
    return os;
  };
  ASN1_INTEGER *type = ASN1_INTEGER_new();
  ASN1_INTEGER_set(type, m.message_type);
  // The transaction identifier's bytes are the INTEGER's contents as they
  // stand, so the whole element goes in raw.
  ASN1_STRING *tid = ASN1_STRING_new();
  // An identifier 2A 01 becomes the element 02 02 2A 01.
  Bytes tid_der = Tlv(0x02, m.trans_id);
  ASN1_STRING_set(tid, tid_der.data(), static_cast<int>(tid_der.size()));
  PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                             OBJ_nid2obj(NID_pkcs7_enveloped));
  PKCS7_add_signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, octets(digest));
  PKCS7_add_signed_attribute(si, nid.message_type, V_ASN1_INTEGER, type);
  // V_ASN1_OTHER writes the prepared element verbatim. V_ASN1_INTEGER would encode the bytes as a
  // number and add a pad byte when the top bit is set.
  PKCS7_add_signed_attribute(si, nid.trans_id, V_ASN1_OTHER, tid);
  PKCS7_add_signed_attribute(si, nid.sender_nonce, V_ASN1_OCTET_STRING, octets(m.nonce));
  // The signature covers the DER of the signed attributes, so all of them must be in place before
  // this call.
  PKCS7_SIGNER_INFO_sign(si);
  if (m.break_signature) si->enc_digest->data[10] ^= 1;
  Bytes out = ToDer<PKCS7, i2d_PKCS7>(p7);
  PKCS7_free(p7);
  return out;
}

struct Reply {
  bool verified = false;  // signature and messageDigest check out
  std::string signer_subject;
  int message_type = -1, status = -1, fail_info = -1;
  Bytes trans_id, recipient_nonce, sender_nonce;
  Bytes body;  // decrypted with the RA key
  Bytes envelope;  // the envelopedData as sent (requests read by ReadCrsMessage)
  std::vector<X509 *> certs;  // carried, owned by the reply
  std::string error;
  Reply() = default;
  // A copy would free the same certificates twice. This also rules out moves, which is why replies
  // are filled through a reference.
  Reply(const Reply &) = delete;
  ~Reply() {
    for (X509 *x : certs) X509_free(x);
  }
};

inline std::string Oneline(X509_NAME *name) {
  char buf[512];
  return X509_NAME_oneline(name, buf, sizeof buf);
}

// Reads a signedData over an envelopedData: the signer is looked up among
// the carried certificates, else taken to be `known_signer` when that is
// the certificate the signer info names; the envelope is opened with the
// recipient's key (ra, ra_key).
inline void ReadReply(const std::string &der, X509 *ra, EVP_PKEY *ra_key, Reply &r,
                      X509 *known_signer = nullptr) {
  const Nids &nid = CrsNids();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  // The order matters: d.sign may be read only once the outer type is known to be signed.
  if (p7 == nullptr || !PKCS7_type_is_signed(p7) ||
      !PKCS7_type_is_enveloped(p7->d.sign->contents) ||
      sk_PKCS7_SIGNER_INFO_num(p7->d.sign->signer_info) != 1) {
    r.error = "not a signedData over an envelopedData with one signer";
    PKCS7_free(p7);
    return;
  }
  STACK_OF(X509) *certs = p7->d.sign->cert;
  // The copies outlive p7 and keep the message's order, which tests compare by position.
  for (int i = 0; i < sk_X509_num(certs); ++i) r.certs.push_back(X509_dup(sk_X509_value(certs, i)));
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0);
  X509 *signer = X509_find_by_issuer_and_serial(certs, si->issuer_and_serial->issuer,
                                                si->issuer_and_serial->serial);
  if (signer == nullptr && known_signer != nullptr &&
      X509_NAME_cmp(si->issuer_and_serial->issuer, X509_get_issuer_name(known_signer)) == 0 &&
      ASN1_INTEGER_cmp(si->issuer_and_serial->serial, X509_get0_serialNumber(known_signer)) == 0)
    signer = known_signer;
  const EVP_MD *md = EVP_get_digestbyobj(si->digest_alg->algorithm);
  if (signer != nullptr && md != nullptr) {
    r.signer_subject = Oneline(X509_get_subject_name(signer));
    unsigned char *attrs = nullptr;
    // The signature is made over the attributes under a SET tag, not the context tag they carry in
    // the message; this template writes that form and keeps the order received.
    int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(si->auth_attr), &attrs,
                          ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool sig = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, X509_get0_pubkey(signer)) == 1 &&
               EVP_DigestVerify(ctx, si->enc_digest->data, static_cast<std::size_t>(si->enc_digest->length),
                                attrs, static_cast<std::size_t>(n)) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(attrs);
    Bytes env = ContentsOf(ToDer<PKCS7_ENVELOPE, i2d_PKCS7_ENVELOPE>(p7->d.sign->contents->d.enveloped));
    ASN1_OCTET_STRING *md_attr = PKCS7_digest_from_attributes(si->auth_attr);
    ASN1_TYPE *ct = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
    // The signature covers just the attributes. Comparing messageDigest with the digest of the
    // envelope is what ties the envelope to it.
    r.verified = sig && md_attr != nullptr &&
                 Bytes(md_attr->data, md_attr->data + md_attr->length) ==
                     DigestOf(md, env.data(), env.size()) &&
                 ct != nullptr && ct->type == V_ASN1_OBJECT &&
                 OBJ_obj2nid(ct->value.object) == NID_pkcs7_enveloped;
  }
  // Gives -1 when the attribute is absent or not an INTEGER, the same value Reply starts with.
  auto integer = [si](int n) {
    ASN1_TYPE *t = PKCS7_get_signed_attribute(si, n);
    return t != nullptr && t->type == V_ASN1_INTEGER ? ASN1_INTEGER_get(t->value.integer) : -1L;
  };
  // Contents octets of the value (an INTEGER's as encoded, sign and all).
  auto bytes = [si](int n) {
    ASN1_TYPE *t = PKCS7_get_signed_attribute(si, n);
    if (t == nullptr) return Bytes{};
    unsigned char *der = nullptr;
    int len = i2d_ASN1_TYPE(t, &der);
    Bytes all = len > 0 ? Bytes(der, der + len) : Bytes{};
    OPENSSL_free(der);
    return ContentsOf(all);
  };
  r.message_type = static_cast<int>(integer(nid.message_type));
  r.status = static_cast<int>(integer(nid.pki_status));
  r.fail_info = static_cast<int>(integer(nid.fail_info));
  r.trans_id = bytes(nid.trans_id);
  r.recipient_nonce = bytes(nid.recipient_nonce);
  r.sender_nonce = bytes(nid.sender_nonce);
  BIO *out = BIO_new(BIO_s_mem());
  // Opening the envelope does not depend on verified, so a body can be present although the
  // signature failed; callers check both.
  if (PKCS7_decrypt(p7->d.sign->contents, ra_key, ra, out, 0) == 1) {
    const char *data = nullptr;
    // The data pointer belongs to the BIO, so the bytes are copied before it is freed.
    long n = BIO_get_mem_data(out, &data);
    r.body.assign(data, data + n);
  } else {
    r.error = "the envelope does not open with the RA key";
  }
  BIO_free(out);
  PKCS7_free(p7);
}

}  // namespace thkq::test::crs
