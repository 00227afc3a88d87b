/*
 * Reads and writes the signed and enveloped messages exchanged with the RA, working on the DER
 * directly and using OpenSSL for encryption, signatures and names. ReadRequest takes apart the
 * outer signedData, checks the RA's signature over the authenticated attributes and only then
 * decrypts the body for the administrator. WriteAnswer goes the other way: it encrypts the body
 * for the recipient, digests the envelope into the attributes, signs them and wraps the result.
 * CertsOnly builds the unsigned bundle that carries certificates or a CRL inside an answer's body.
 * No state is kept between calls.
 */
#include "tests/peer/testca/crsmsg.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <map>

namespace testca {
namespace {

constexpr const char *kOidSignedData = "1.2.840.113549.1.7.2";
constexpr const char *kOidEnvelopedData = "1.2.840.113549.1.7.3";
constexpr const char *kOidData = "1.2.840.113549.1.7.1";
constexpr const char *kOidContentType = "1.2.840.113549.1.9.3";
constexpr const char *kOidMessageDigest = "1.2.840.113549.1.9.4";

// Gives an empty result on failure, and callers compare or embed it without a separate error flag.
Bytes Digest(const EVP_MD *md, const std::uint8_t *data, std::size_t len) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (EVP_Digest(data, len, out.data(), &n, md, nullptr) != 1) return {};
  out.resize(n);
  return out;
}

// Matches an IssuerAndSerialNumber element against a certificate.
bool NamesCert(const Tlv &ias, X509 *cert) {
  // The whole element is decoded, header included. One that does not parse counts as no match, so
  // the caller reports it like a foreign signer.
  const unsigned char *p = ias.whole;
  PKCS7_ISSUER_AND_SERIAL *is =
      d2i_PKCS7_ISSUER_AND_SERIAL(nullptr, &p, static_cast<long>(ias.whole_len));
  if (is == nullptr) return false;
  bool same = X509_NAME_cmp(is->issuer, X509_get_issuer_name(cert)) == 0 &&
              ASN1_INTEGER_cmp(is->serial, X509_get0_serialNumber(cert)) == 0;
  PKCS7_ISSUER_AND_SERIAL_free(is);
  return same;
}

// First value of each authenticated attribute, by OID text.
bool ReadAttributes(const Tlv &attrs, std::map<std::string, Tlv> &out) {
  DerReader r(attrs);
  Tlv attr, oid, values, first;
  while (r.More()) {
    if (!r.Take(V_ASN1_SEQUENCE, attr)) return false;
    DerReader a(attr);
    if (!a.Take(V_ASN1_OBJECT, oid) || !a.Take(V_ASN1_SET, values)) return false;
    DerReader v(values);
    if (!v.Next(first)) return false;
    // The stored Tlv refers to the attribute's value, and a later attribute with the same OID
    // replaces an earlier one. An attribute with an empty SET of values makes the whole list
    // malformed.
    out[OidText(oid)] = first;
  }
  return true;
}

bool Decrypt(const Tlv &enveloped, X509 *admin, EVP_PKEY *key, Bytes &body, std::string &why) {
  // d2i_PKCS7 expects a full ContentInfo, but the signed message holds the OID and the
  // EnvelopedData as separate elements, so the wrapper is built again around them.
  Bytes ci = Der(0x30, Cat({Oid(kOidEnvelopedData), Der(0xA0, enveloped.Whole())}));
  const unsigned char *p = ci.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(ci.size())));
  if (!p7 || !PKCS7_type_is_enveloped(p7.get())) {
    why = "malformed envelopedData";
    return false;
  }
  // Checking the recipients first gives a message for the wrong certificate its own reason instead
  // of a general decryption failure. One matching entry among several is enough.
  bool ours = false;
  STACK_OF(PKCS7_RECIP_INFO) *ris = p7->d.enveloped->recipientinfo;
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(ris); ++i) {
    PKCS7_ISSUER_AND_SERIAL *is = sk_PKCS7_RECIP_INFO_value(ris, i)->issuer_and_serial;
    ours = ours || (X509_NAME_cmp(is->issuer, X509_get_issuer_name(admin)) == 0 &&
                    ASN1_INTEGER_cmp(is->serial, X509_get0_serialNumber(admin)) == 0);
  }
  if (!ours) {
    why = "envelope is not for the administrator certificate";
    return false;
  }
  BioPtr out(BIO_new(BIO_s_mem()));
  if (PKCS7_decrypt(p7.get(), key, admin, out.get(), 0) != 1) {
    why = "envelope does not open";
    return false;
  }
  const char *data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  // The data belongs to the memory BIO, which is freed on return, so it is copied into body.
  body.assign(data, data + n);
  return true;
}

}  // namespace

// There are two kinds of failure. False with why set means that no answer can be addressed, since
// the transaction id or nonce could not be read. True with req.fail_info set means that the fault
// can be reported to the sender. Everything up to the two assignments into req is of the first
// kind, so a new check belongs before or after them accordingly.
bool ReadRequest(const Bytes &der, X509 *ra, X509 *admin, EVP_PKEY *admin_key, Request &req,
                 std::string &why) {
  // ContentInfo { signedData, [0] SignedData }
  DerReader top(der.data(), der.size());
  Tlv ci, oid, explicit0, sd, version, digest_algs, inner, inner_oid, inner0, enveloped;
  Tlv certs, crls, signer_infos, si;
  // The comma expression stores the reason and then returns false, a form used for all the
  // unanswerable cases below.
  if (!top.Take(V_ASN1_SEQUENCE, ci) || top.More()) return why = "not one DER element", false;
  DerReader c(ci);
  if (!c.Take(V_ASN1_OBJECT, oid) || OidText(oid) != kOidSignedData ||
      !c.Take(0, explicit0, V_ASN1_CONTEXT_SPECIFIC))
    return why = "not a signedData", false;
  DerReader e(explicit0);
  if (!e.Take(V_ASN1_SEQUENCE, sd)) return why = "malformed signedData", false;
  DerReader s(sd);
  if (!s.Take(V_ASN1_INTEGER, version) || !s.Take(V_ASN1_SET, digest_algs) ||
      !s.Take(V_ASN1_SEQUENCE, inner))
    return why = "malformed signedData", false;
  // Both sets are optional, so the results are ignored. The certificates are not used: the signer
  // is checked against the RA certificate passed in.
  s.Take(0, certs, V_ASN1_CONTEXT_SPECIFIC);
  s.Take(1, crls, V_ASN1_CONTEXT_SPECIFIC);
  if (!s.Take(V_ASN1_SET, signer_infos) || s.More()) return why = "malformed signedData", false;
  DerReader in(inner);
  if (!in.Take(V_ASN1_OBJECT, inner_oid) || OidText(inner_oid) != kOidEnvelopedData ||
      !in.Take(0, inner0, V_ASN1_CONTEXT_SPECIFIC))
    return why = "content is not an envelopedData", false;
  DerReader env(inner0);
  if (!env.Take(V_ASN1_SEQUENCE, enveloped) || env.More())
    return why = "content is not an envelopedData", false;

  DerReader sis(signer_infos);
  // A second signer is refused, because the attributes and the signature are read from a single
  // signer info.
  if (!sis.Take(V_ASN1_SEQUENCE, si) || sis.More()) return why = "not exactly one signer", false;
  Tlv si_version, ias, digest_alg, auth, enc_alg, signature, md_oid;
  DerReader sr(si);
  if (!sr.Take(V_ASN1_INTEGER, si_version) || !sr.Take(V_ASN1_SEQUENCE, ias) ||
      !sr.Take(V_ASN1_SEQUENCE, digest_alg) || !sr.Take(0, auth, V_ASN1_CONTEXT_SPECIFIC) ||
      !sr.Take(V_ASN1_SEQUENCE, enc_alg) || !sr.Take(V_ASN1_OCTET_STRING, signature))
    return why = "malformed signer info (authenticated attributes required)", false;

  std::map<std::string, Tlv> attrs;
  if (!ReadAttributes(auth, attrs)) return why = "malformed authenticated attributes", false;
  auto tid = attrs.find(kOidTransId);
  auto nonce = attrs.find(kOidSenderNonce);
  if (tid == attrs.end() || tid->second.tag != V_ASN1_INTEGER || tid->second.cls != 0)
    return why = "no transactionID INTEGER", false;
  if (nonce == attrs.end() || nonce->second.tag != V_ASN1_OCTET_STRING || nonce->second.cls != 0)
    return why = "no senderNonce OCTET STRING", false;
  // Saved before any of the answerable checks, because even a refusal has to repeat the
  // transaction id and return the nonce.
  req.trans_id = tid->second.Contents();
  req.sender_nonce = nonce->second.Contents();

  // Returns true on purpose: the request is refused, but it can be answered.
  auto fail = [&req](int info, std::string text) {
    req.fail_info = info;
    req.problem = std::move(text);
    return true;
  };
  // The issuer and serial only name the signer; the proof is the signature check further down,
  // made with the key of this same certificate.
  if (!NamesCert(ias, ra)) return fail(kBadMessageCheck, "not signed by the RA certificate");

  DerReader da(digest_alg);
  const EVP_MD *md = nullptr;
  if (da.Take(V_ASN1_OBJECT, md_oid)) {
    const unsigned char *p = md_oid.whole;
    ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(md_oid.whole_len));
    md = obj != nullptr ? EVP_get_digestbyobj(obj) : nullptr;
    ASN1_OBJECT_free(obj);
  }
  if (md == nullptr) return fail(kBadAlg, "unknown digest algorithm");

  // RFC 2315: the digest covers the contents octets of the inner SEQUENCE.
  auto content_type = attrs.find(kOidContentType);
  if (content_type == attrs.end() || OidText(content_type->second) != kOidEnvelopedData)
    return fail(kBadMessageCheck, "contentType attribute is not envelopedData");
  auto digest = attrs.find(kOidMessageDigest);
  // The attribute ties the signed attributes to the envelope. Without this comparison the
  // signature would say nothing about the encrypted content.
  if (digest == attrs.end() || digest->second.tag != V_ASN1_OCTET_STRING ||
      digest->second.Contents() != Digest(md, enveloped.body, enveloped.len))
    return fail(kBadMessageCheck, "messageDigest does not match the content");

  // The attributes travel under the context tag 0xA0 but are signed as a SET, tag 0x31, so the
  // element is rebuilt with that tag before it is verified.
  Bytes signed_attrs = Der(0x31, auth.Contents());
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool good = ctx != nullptr &&
              EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, X509_get0_pubkey(ra)) == 1 &&
              EVP_DigestVerify(ctx, signature.body, signature.len, signed_attrs.data(),
                               signed_attrs.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!good) return fail(kBadMessageCheck, "signature does not verify with the RA certificate");

  auto type = attrs.find(kOidMessageType);
  // -1 stands for a missing attribute, a wrong type or a value longer than one byte, and falls
  // into the unknown case below with the other unsupported numbers.
  long value = -1;
  if (type != attrs.end() && type->second.tag == V_ASN1_INTEGER && type->second.len == 1)
    value = type->second.body[0];
  if (value != kPKCSReq && value != kGetCert && value != kGetCRL && value != kRevReq &&
      value != kPassThru)
    return fail(kBadRequest, "unknown messageType");
  req.message_type = static_cast<int>(value);
  // The lengths are checked only now, so a wrong one is reported to the sender and not dropped in
  // silence.
  if (req.trans_id.empty() || req.trans_id.size() > kMaxTransIdLen)
    return fail(kBadRequest, "transactionID of a wrong length");
  if (req.sender_nonce.size() != kNonceLen) return fail(kBadRequest, "senderNonce of a wrong length");

  std::string decrypt_why;
  // Decryption comes last, so the administrator key is used only on content whose signature has
  // verified.
  if (!Decrypt(enveloped, admin, admin_key, req.body, decrypt_why))
    return fail(kBadMessageCheck, decrypt_why);
  return true;
}

namespace {

// An attribute is a SEQUENCE of its OID and a SET, and this SET holds exactly one value.
Bytes Attribute(const char *oid, const Bytes &value) {
  return Der(0x30, Cat({Oid(oid), Der(0x31, value)}));
}

// Returns the complete EnvelopedData for embedding and sets contents to the same bytes without
// their header, which are what messageDigest covers. An empty result means failure, and contents
// is then left alone.
Bytes Envelope(const Bytes &body, X509 *recipient, Bytes &contents) {
  BioPtr in(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
  STACK_OF(X509) *to = sk_X509_new_null();
  sk_X509_push(to, recipient);
  // PKCS7_BINARY keeps OpenSSL from translating line endings, which would corrupt the DER body.
  Pkcs7Ptr p7(PKCS7_encrypt(to, in.get(), EVP_des_ede3_cbc(), PKCS7_BINARY));
  // Frees only the stack; the recipient certificate still belongs to the caller.
  sk_X509_free(to);
  if (!p7) return {};
  Bytes all = ToDer<PKCS7, i2d_PKCS7>(p7.get());
  // ContentInfo { envelopedData, [0] EnvelopedData }: keep the EnvelopedData.
  DerReader top(all.data(), all.size());
  Tlv ci, oid, explicit0, env;
  if (!top.Take(V_ASN1_SEQUENCE, ci)) return {};
  DerReader c(ci);
  if (!c.Take(V_ASN1_OBJECT, oid) || !c.Take(0, explicit0, V_ASN1_CONTEXT_SPECIFIC)) return {};
  DerReader e(explicit0);
  if (!e.Take(V_ASN1_SEQUENCE, env)) return {};
  contents = env.Contents();
  return env.Whole();
}

// The certificates' DER one after the other, as a SET OF's contents.
Bytes CertList(const std::vector<X509 *> &certs) {
  Bytes all;
  for (X509 *x : certs) {
    // The given order is kept, so the certificates appear in the answer as the caller listed them.
    Bytes d = ToDer<X509, i2d_X509>(x);
    all.insert(all.end(), d.begin(), d.end());
  }
  return all;
}

// Writes the pair that NamesCert compares on the reading side: the issuer's name and the serial,
// not the certificate's own subject.
Bytes IssuerAndSerial(X509 *x) {
  return Der(0x30, Cat({ToDer<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(x)),
                        ToDer<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(x))}));
}

}  // namespace

// Returns an empty result if encryption, random bytes or signing fails. The steps depend on each
// other: the envelope must exist before its digest, the digest before the attributes, and the
// attributes before the signature.
Bytes WriteAnswer(const Answer &a, X509 *signer, EVP_PKEY *key, const std::vector<X509 *> &certs,
                  X509 *recipient) {
  Bytes contents;
  Bytes enveloped = Envelope(a.body, recipient, contents);
  if (enveloped.empty()) return {};
  Bytes sender_nonce(kNonceLen);
  if (RAND_bytes(sender_nonce.data(), static_cast<int>(sender_nonce.size())) != 1) return {};

  // The id and the request's nonce are wrapped again from their raw content bytes, so the client
  // gets back exactly what it sent. The digest covers the envelope's contents without the header,
  // the same rule that ReadRequest applies.
  std::vector<Bytes> attrs{
      Attribute(kOidContentType, Oid(kOidEnvelopedData)),
      Attribute(kOidMessageDigest, Der(0x04, Digest(EVP_sha256(), contents.data(), contents.size()))),
      Attribute(kOidMessageType, Integer(a.message_type)),
      Attribute(kOidPkiStatus, Integer(a.status)),
      Attribute(kOidTransId, Der(0x02, a.trans_id)),
      Attribute(kOidSenderNonce, Der(0x04, sender_nonce)),
      Attribute(kOidRecipientNonce, Der(0x04, a.recipient_nonce)),
  };
  // failInfo is present only in a failure, so success and pending answers have one attribute less.
  if (a.status == kFailure) attrs.push_back(Attribute(kOidFailInfo, Integer(a.fail_info)));
  Bytes signed_attrs = SetOf(attrs);

  // The key size is only an upper bound. An EC signature is often shorter, so the buffer is cut to
  // the reported length after signing.
  Bytes signature(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
  std::size_t sig_len = signature.size();
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool good = ctx != nullptr &&
              EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestSign(ctx, signature.data(), &sig_len, signed_attrs.data(),
                             signed_attrs.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!good) return {};
  signature.resize(sig_len);

  Bytes sha256 = Der(0x30, Cat({Oid("2.16.840.1.101.3.4.2.1"), Der(0x05, {})}));
  // An EC key uses the combined ecdsa-with-SHA256 identifier without parameters, while other keys
  // are labelled rsaEncryption with a NULL parameter.
  Bytes sig_alg = EVP_PKEY_get_base_id(key) == EVP_PKEY_EC
                      ? Der(0x30, Oid("1.2.840.10045.4.3.2"))
                      : Der(0x30, Cat({Oid("1.2.840.113549.1.1.1"), Der(0x05, {})}));
  // [0] IMPLICIT: the SET's contents under the context tag.
  Bytes implicit_attrs = signed_attrs;
  // Only the tag byte changes, from 0x31 to 0xA0; length and contents stay as signed. The change
  // is made on a copy after signing because the signature covers the SET form.
  implicit_attrs[0] = 0xA0;
  Bytes signer_info = Der(0x30, Cat({Integer(1), IssuerAndSerial(signer), sha256, implicit_attrs,
                                     sig_alg, Der(0x04, signature)}));
  Bytes cert_set = CertList(certs);
  Bytes signed_data = Der(
      0x30, Cat({Integer(1), Der(0x31, sha256),
                 Der(0x30, Cat({Oid(kOidEnvelopedData), Der(0xA0, enveloped)})),
                 Der(0xA0, cert_set), Der(0x31, signer_info)}));
  return Der(0x30, Cat({Oid(kOidSignedData), Der(0xA0, signed_data)}));
}

// Builds a signedData with no signers: the digest algorithms and signer infos are empty SETs, and
// the inner content is a bare data OID.
Bytes CertsOnly(const std::vector<X509 *> &certs, X509_CRL *crl) {
  Bytes cert_set = CertList(certs);
  Bytes crl_der = crl != nullptr ? ToDer<X509_CRL, i2d_X509_CRL>(crl) : Bytes();
  Bytes parts = Cat({Integer(1), Der(0x31, {}), Der(0x30, Oid(kOidData))});
  // An empty set is left out altogether, so a certificate answer has no [1] element and a CRL
  // answer no [0] element.
  if (!cert_set.empty()) parts = Cat({parts, Der(0xA0, cert_set)});
  if (!crl_der.empty()) parts = Cat({parts, Der(0xA1, crl_der)});
  parts = Cat({parts, Der(0x31, {})});
  return Der(0x30, Cat({Oid(kOidSignedData), Der(0xA0, Der(0x30, parts))}));
}

}  // namespace testca
