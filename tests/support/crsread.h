// libcrypto's reading of a CRS request the library built (never our own
// decoder): the signature checked with the RA certificate, the CRS
// attributes, and the body from the envelope opened with the
// administrator's key; and a flat walk over DER elements for the bodies.
#pragma once

#include <openssl/asn1.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/api/oracle.h"
#include "tests/interop/crsclient.h"
#include "tests/peer/testca/ossl.h"
#include "tests/support/testsupport.h"

namespace thkq::test {

// Message types and pkiStatus values of the CRS attributes.
enum CrsMessageType { kCertRep = 3, kPKCSReq = 19, kGetCert = 21, kGetCRL = 22, kRevReq = 25,
                      kRevResp = 26, kPassThru = 100 };
enum CrsStatus { kSuccess = 0, kPending = 1, kFailure = 2 };

// The fixture certificates and keys, loaded once.
inline X509 *FixtureCert(const std::string &name) {
  static std::map<std::string, testca::X509Ptr> *certs = new std::map<std::string, testca::X509Ptr>;
  auto &slot = (*certs)[name];
  if (!slot) {
    std::unique_ptr<BIO, testca::Freer<BIO_free>> in(BIO_new_file(FixturePath(name + ".cert.pem").c_str(), "r"));
    slot.reset(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
  }
  return slot.get();
}
inline EVP_PKEY *FixtureKey(const std::string &name) {
  static std::map<std::string, testca::KeyPtr> *keys = new std::map<std::string, testca::KeyPtr>;
  auto &slot = (*keys)[name];
  if (!slot) {
    std::unique_ptr<BIO, testca::Freer<BIO_free>> in(BIO_new_file(FixturePath(name + ".key.pem").c_str(), "r"));
    slot.reset(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  }
  return slot.get();
}

struct Element {
  int tag = -1, cls = 0;
  bool constructed = false;
  Bytes whole, contents;
};

// The elements that follow one another in the bytes (libcrypto's header
// parser); nullopt when they do not fill the bytes exactly.
inline std::optional<std::vector<Element>> Elements(const Bytes &der) {
  std::vector<Element> out;
  const unsigned char *p = der.data(), *end = der.data() + der.size();
  while (p < end) {
    const unsigned char *start = p;
    long len = 0;
    int tag = 0, cls = 0;
    int rc = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    if ((rc & 0x80) || rc == 0x21) return std::nullopt;  // error, or indefinite
    Element e;
    e.tag = tag;
    e.cls = cls;
    e.constructed = rc & V_ASN1_CONSTRUCTED;
    e.contents.assign(p, p + len);
    p += len;
    e.whole.assign(start, p);
    out.push_back(std::move(e));
  }
  return out;
}

// The children of the one element the bytes hold (nullopt otherwise).
inline std::optional<std::vector<Element>> Children(const Bytes &der) {
  auto top = Elements(der);
  if (!top || top->size() != 1) return std::nullopt;
  return Elements((*top)[0].contents);
}

// Reads a CRS message (signedData over an envelopedData) from its DER. The
// walk is our own header-by-header one (libcrypto's ASN1_get_object), since
// a transactionID INTEGER holds raw bytes that need not be a minimal
// INTEGER, which libcrypto's PKCS#7 decoder refuses; the signature, the
// digest, the certificates and the envelope go through libcrypto. The
// signer is looked up among the carried certificates, else is
// `known_signer` when the signer info names it; the envelope is opened with
// the recipient's key.
inline void ReadCrsMessage(const Bytes &der, X509 *recipient, EVP_PKEY *recipientKey,
                           X509 *knownSigner, crs::Reply &r) {
  auto fail = [&r](const char *why) { r.error = why; };
  auto top = Children(der);
  if (!top || top->size() != 2) return fail("not a ContentInfo");
  auto sd = Children((*top)[1].contents);
  if (!sd || sd->size() < 4) return fail("not a signedData");
  auto inner = Elements((*sd)[2].contents);
  if (!inner || inner->size() != 2) return fail("no inner content");
  auto envelope = Elements((*inner)[1].contents);
  if (!envelope || envelope->size() != 1) return fail("no envelopedData");
  const Element &env = (*envelope)[0];
  r.envelope = env.whole;
  std::vector<testca::X509Ptr> carried;
  if ((*sd)[3].cls == V_ASN1_CONTEXT_SPECIFIC && (*sd)[3].tag == 0) {
    auto certs = Elements((*sd)[3].contents);
    for (const Element &e : certs ? *certs : std::vector<Element>{}) {
      const unsigned char *p = e.whole.data();
      carried.emplace_back(d2i_X509(nullptr, &p, static_cast<long>(e.whole.size())));
      if (carried.back()) r.certs.push_back(X509_dup(carried.back().get()));
    }
  }
  auto signers = Elements(sd->back().contents);
  if (!signers || signers->size() != 1) return fail("not exactly one signer");
  auto si = Elements((*signers)[0].contents);
  if (!si || si->size() < 6 || (*si)[3].cls != V_ASN1_CONTEXT_SPECIFIC)
    return fail("signer info without authenticated attributes");
  const unsigned char *p = (*si)[1].whole.data();
  PKCS7_ISSUER_AND_SERIAL *ias =
      d2i_PKCS7_ISSUER_AND_SERIAL(nullptr, &p, static_cast<long>((*si)[1].whole.size()));
  if (!ias) return fail("malformed issuerAndSerialNumber");
  X509 *signer = nullptr;
  auto names = [ias](X509 *x) {
    return x && X509_NAME_cmp(ias->issuer, X509_get_issuer_name(x)) == 0 &&
           ASN1_INTEGER_cmp(ias->serial, X509_get0_serialNumber(x)) == 0;
  };
  for (const auto &x : carried)
    if (!signer && names(x.get())) signer = x.get();
  if (!signer && names(knownSigner)) signer = knownSigner;
  PKCS7_ISSUER_AND_SERIAL_free(ias);
  // The first value of each attribute, by OID text.
  std::map<std::string, Element> attrs;
  auto list = Elements((*si)[3].contents);
  for (const Element &a : list ? *list : std::vector<Element>{}) {
    auto parts = Elements(a.contents);
    if (!parts || parts->size() != 2) return fail("malformed attribute");
    auto values = Elements((*parts)[1].contents);
    if (!values || values->empty()) return fail("attribute without a value");
    ASN1_OBJECT *oid = nullptr;
    const unsigned char *q = (*parts)[0].whole.data();
    oid = d2i_ASN1_OBJECT(nullptr, &q, static_cast<long>((*parts)[0].whole.size()));
    char text[64] = "";
    if (oid) OBJ_obj2txt(text, sizeof text, oid, 1);
    ASN1_OBJECT_free(oid);
    attrs[text] = (*values)[0];
  }
  auto integer = [&attrs](const char *oid) {
    auto it = attrs.find(oid);
    if (it == attrs.end() || it->second.tag != V_ASN1_INTEGER || it->second.contents.empty() ||
        it->second.contents.size() > 4)
      return -1L;
    long v = 0;
    for (auto b : it->second.contents) v = (v << 8) | b;
    return v;
  };
  auto contents = [&attrs](const char *oid) {
    auto it = attrs.find(oid);
    return it == attrs.end() ? Bytes{} : it->second.contents;
  };
  r.message_type = static_cast<int>(integer("2.16.840.1.113733.1.9.2"));
  r.status = static_cast<int>(integer("2.16.840.1.113733.1.9.3"));
  r.fail_info = static_cast<int>(integer("2.16.840.1.113733.1.9.4"));
  r.sender_nonce = contents("2.16.840.1.113733.1.9.5");
  r.recipient_nonce = contents("2.16.840.1.113733.1.9.6");
  r.trans_id = contents("2.16.840.1.113733.1.9.7");
  auto digestAlg = Elements((*si)[2].contents);
  const EVP_MD *md = nullptr;
  if (digestAlg && !digestAlg->empty()) {
    const unsigned char *q = (*digestAlg)[0].whole.data();
    ASN1_OBJECT *oid = d2i_ASN1_OBJECT(nullptr, &q, static_cast<long>((*digestAlg)[0].whole.size()));
    md = oid ? EVP_get_digestbyobj(oid) : nullptr;
    ASN1_OBJECT_free(oid);
  }
  if (signer && md) {
    r.signer_subject = crs::Oneline(X509_get_subject_name(signer));
    Bytes signedAttrs = crs::Tlv(0x31, (*si)[3].contents);
    const Bytes &signature = (*si)[5].contents;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool good = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, X509_get0_pubkey(signer)) == 1 &&
                EVP_DigestVerify(ctx, signature.data(), signature.size(), signedAttrs.data(),
                                 signedAttrs.size()) == 1;
    EVP_MD_CTX_free(ctx);
    auto type = attrs.find("1.2.840.113549.1.9.3");
    r.verified = good &&
                 contents("1.2.840.113549.1.9.4") ==
                     crs::DigestOf(md, env.contents.data(), env.contents.size()) &&
                 type != attrs.end() && type->second.contents == FromHex("2A864886F70D010703");
  }
  // The envelope alone as a ContentInfo, opened by libcrypto.
  Bytes ci = crs::Tlv(0x30, crs::CatBytes({FromHex("06092A864886F70D010703"),
                                           crs::Tlv(0xA0, env.whole)}));
  const unsigned char *q = ci.data();
  testca::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &q, static_cast<long>(ci.size())));
  testca::BioPtr out(BIO_new(BIO_s_mem()));
  if (!p7 || PKCS7_decrypt(p7.get(), recipientKey, recipient, out.get(), 0) != 1)
    return fail("the envelope does not open");
  const char *data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  r.body.assign(data, data + n);
}

// A request's "csr" (Base64) as the CA reads it; r.error says what failed.
inline void ReadCrsRequest(const std::string &csr, crs::Reply &r) {
  auto der = OpensslUnBase64(csr);
  if (!der) {
    r.error = "csr is not Base64";
    return;
  }
  ReadCrsMessage(Bytes(der->begin(), der->end()), FixtureCert("admin"), FixtureKey("admin"),
                 FixtureCert("ra"), r);
}

// An answer's "encryptedText" (Base64) as the RA reads it.
inline void ReadCrsAnswer(const std::string &text, crs::Reply &r) {
  auto der = OpensslUnBase64(text);
  if (!der) {
    r.error = "answer is not Base64";
    return;
  }
  ReadCrsMessage(Bytes(der->begin(), der->end()), FixtureCert("ra"), FixtureKey("ra"), nullptr, r);
}

inline Bytes Sha1(const Bytes &data) { return crs::DigestOf(EVP_sha1(), data.data(), data.size()); }

}  // namespace thkq::test
