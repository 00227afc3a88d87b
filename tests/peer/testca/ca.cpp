/*
 * Answers one signed and encrypted request at a time as a small certificate authority whose state
 * lives only in memory. Handle opens the request with ReadRequest, passes it to the handler for
 * its message type, applies the configured or requested answer mode and signs the result with
 * WriteAnswer. Handlers report through an Outcome, where a fail_info of zero or more means
 * refusal. Enroll and Revoke run twice, first to check and then to act, so a refused or pending
 * request issues and revokes nothing. Certificates kept in issued_ are what Revoke searches, and
 * revoked_ points at them for MakeCrl.
 */
#include "tests/peer/testca/ca.h"

#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace testca {
namespace {

using BnPtr = std::unique_ptr<BIGNUM, Freer<BN_free>>;

// The parts are digested back to back with no separator, so "ab" then "c" gives the same result as
// "a" then "bc", and the callers' order matters. A failure yields an empty result, which matches
// no transaction id because ReadRequest refuses empty ones.
Bytes Md5(std::initializer_list<std::string_view> parts) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  bool good = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  for (std::string_view p : parts) good = good && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
  good = good && EVP_DigestFinal_ex(ctx, out.data(), &n) == 1;
  EVP_MD_CTX_free(ctx);
  out.resize(good ? n : 0);
  return out;
}

// The view borrows the bytes, so they must outlive it. A temporary such as issuer.Whole() is fine
// inside a call to Md5, because it lives until the full expression ends.
std::string_view View(const Bytes &b) {
  return {reinterpret_cast<const char *>(b.data()), b.size()};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes of a hex text; empty when it is not even-length hex.
Bytes FromHex(const std::string &hex) {
  Bytes out;
  if (hex.size() % 2 != 0) return {};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    // Two digits make one byte, high digit first: "3A" gives 3 * 16 + 10 = 58.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// A missing field and an empty one look the same here; callers that care about the difference use
// count instead.
std::string Get(const Fields &f, const char *name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

// The enrollment form's date as the RA writes it: day, month from 0, year
// minus 1900.
std::string DateText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  // Neither the month nor the year is adjusted, so 5 March 2024 has tm_mon 2 and tm_year 124 and
  // becomes "05020124".
  std::snprintf(buf, sizeof buf, "%02d%02d%04d", tm.tm_mday, tm.tm_mon, tm.tm_year);
  return buf;
}

// The transaction identifiers the RA may have chosen for an enrollment.
std::vector<Bytes> EnrollIds(const Fields &f, const Bytes &key_der) {
  auto g = [&f](const char *n) { return Get(f, n); };
  // An explicit identifier overrides every derived one. Bad hex turns into an empty id, which no
  // request that reaches Enroll can match.
  if (f.count("transaction_id") != 0) return {FromHex(g("transaction_id"))};
  if (f.count("thenroll_url") == 0) return {Md5({View(key_der)})};
  // Without a lifecycle request the id is a digest over the form fields and the date, so there are
  // two candidates, one for today and one for 24 hours earlier.
  if (g("lifecycle_request").empty()) {
    std::vector<Bytes> ids;
    std::time_t now = std::time(nullptr);
    // The RA may have stamped the request just before midnight.
    for (std::time_t t : {now, now - 24 * 3600}) {
      // A non-empty noDate leaves the date out of the digest, and both rounds then produce the
      // same id, which does no harm to the search in Enroll.
      std::string date = g("noDate").empty() ? DateText(t) : std::string();
      // This order is part of the identifier: both sides must concatenate the same fields in the
      // same sequence. Absent fields add nothing to the digest.
      ids.push_back(Md5({g("corp_company"), g("org_unit"), g("common_name"), g("mail_firstName"),
                         g("mail_lastName"), g("mail_middleName"), g("employeeID"), g("mailStop"),
                         g("additional_field4"), g("additional_field5"), g("additional_field6"),
                         g("jobTitle"), g("mail_email"), date, g("state"), g("locality"),
                         g("country"), g("enroll_track"), g("originator")}));
    }
    return ids;
  }
  // Renewals are told apart by how getMethod begins, since rfind with position 0 matches only at
  // the start. Each method digests the values that identify the old certificate or the secret, and
  // an unknown method falls back to the key digest.
  std::string method = g("getMethod");
  if (method.rfind("autoAuth", 0) == 0)
    return {Md5({g("corp_company"), g("org_unit"), g("USER_CERT")})};
  if (method.rfind("pkcs7", 0) == 0)
    return {Md5({g("corp_company"), g("org_unit"), g("certSerial"), g("issuerName")})};
  if (method.rfind("renewalID", 0) == 0)
    return {Md5({g("corp_company"), g("org_unit"), g("secretCode"), g("challenge")})};
  return {Md5({View(key_der)})};
}

NamePtr ReadName(const Tlv &t) {
  // d2i moves the pointer it is given, so it gets a local copy. It needs the whole element with
  // its header, and a parse failure comes back as a null NamePtr.
  const unsigned char *p = t.whole;
  return NamePtr(d2i_X509_NAME(nullptr, &p, static_cast<long>(t.whole_len)));
}

// Both parts are optional and are left out when empty, so two empty arguments give an empty
// SEQUENCE, the bytes 30 00.
Bytes CertRep(const Bytes &cert_or_crl, const Bytes &reg_info) {
  Bytes parts = cert_or_crl;
  if (!reg_info.empty()) parts = Cat({parts, Der(0x04, reg_info)});
  return Der(0x30, parts);
}

// The regInfo text without the NUL the RA ends it with.
std::string RegInfoText(const Tlv &octets) {
  std::string text(reinterpret_cast<const char *>(octets.body), octets.len);
  // Just one trailing NUL goes. This matters to PassThru, which digests and returns the text in
  // this form.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// CRLReason of a ReasonFlags bit: codes 7 (unused) and 8 (removeFromCRL)
// have no bit of their own.
int ReasonCode(int bit) { return bit <= 6 ? bit : bit + 2; }

}  // namespace

// On an unknown name mode keeps its former value, so callers can pass a variable that already
// holds the default.
bool ParseMode(const std::string &text, Mode &mode) {
  static const std::map<std::string, Mode> names{
      {"success", Mode::kSuccess},        {"pending", Mode::kPending},
      {"failure", Mode::kFailure},        {"renew-admin", Mode::kRenewAdmin},
      {"renew-ca", Mode::kRenewCa},       {"renew-chain", Mode::kRenewChain},
      {"bad-signer", Mode::kBadSigner}};
  auto it = names.find(text);
  if (it == names.end()) return false;
  mode = it->second;
  return true;
}

Fields ParseRegInfo(const std::string &text) {
  Fields out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t amp = text.find('&', start);
    if (amp == std::string::npos) amp = text.size();
    std::string piece = text.substr(start, amp - start);
    // When no further '&' exists amp equals the text size, so start ends up past the end and the
    // loop stops.
    start = amp + 1;
    std::size_t eq = piece.find('=');
    // A piece without '=' is dropped. In the others only the first '=' divides name from value, so
    // a value may contain more of them.
    if (eq == std::string::npos) continue;
    // Decoding comes after the split, so an encoded %26 or %3D is data and cannot end a field.
    // "New+York%00" becomes "New York".
    auto decode = [](const std::string &s) {
      std::string d;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
          d += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
                   HexDigit(s[i + 2]) >= 0) {
          d += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
          i += 2;
        } else {
          // A '%' that is not followed by two hex digits is kept as an ordinary character instead
          // of making the whole text invalid.
          d += s[i];
        }
      }
      // Every value carries its C string terminator.
      std::size_t nul = d.find('\0');
      return nul == std::string::npos ? d : d.substr(0, nul);
    };
    out[decode(piece.substr(0, eq))] = decode(piece.substr(eq + 1));
  }
  return out;
}

bool Ca::Handle(const Bytes &request, Bytes &answer, std::string &log) {
  Request req;
  std::string why;
  // False here means there is too little to address an answer to. A request that is readable but
  // wrong returns true with req.fail_info set, and is answered below with a signed failure.
  if (!ReadRequest(request, cfg_.ra_cert.get(), cfg_.admin_cert.get(), cfg_.admin_key.get(), req,
                   why)) {
    log = "unanswerable request: " + why;
    return false;
  }
  Answer a;
  a.message_type = req.message_type == kRevReq ? kRevResp : kCertRep;
  a.trans_id = req.trans_id;
  a.recipient_nonce = req.sender_nonce;

  Outcome out;
  // A copy, so that testca_answer in one request does not change the mode for later ones.
  Mode mode = cfg_.mode;
  // ReadRequest has already refused this request, so no handler sees it and its body is not
  // parsed.
  if (req.fail_info >= 0) {
    out.fail_info = req.fail_info;
    out.problem = req.problem;
  } else {
    // Check first; only a request answered with success changes the CA.
    for (bool act : {false, true}) {
      // The acting pass is skipped if the checking pass found a fault or the answer will not be a
      // success, because the client would not receive what was issued.
      if (act && (out.fail_info >= 0 || mode == Mode::kPending || mode == Mode::kFailure)) break;
      // Each pass replaces the whole Outcome. GetCert, GetCrl and PassThru take no act flag and
      // simply compute their result again.
      switch (req.message_type) {
        case kPKCSReq: out = Enroll(req, act); break;
        case kGetCert: out = GetCert(req); break;
        case kGetCRL: out = GetCrl(req); break;
        case kRevReq: out = Revoke(req, act); break;
        default: out = PassThru(req); break;
      }
      auto chosen = out.reg_info.find("testca_answer");
      // ParseMode does its work inside this condition: a known name overwrites mode, and an
      // unknown one turns the request into a failure, which also stops the acting pass. Handlers
      // that fill no reg_info leave the configured mode in force.
      if (!act && chosen != out.reg_info.end() && !ParseMode(chosen->second, mode)) {
        out.fail_info = kBadRequest;
        out.problem = "unknown testca_answer " + chosen->second;
      }
    }
  }

  X509 *signer = cfg_.admin_cert.get();
  EVP_PKEY *key = cfg_.admin_key.get();
  std::vector<X509 *> certs{cfg_.admin_cert.get(), cfg_.ca_cert.get()};
  // The order sets the precedence: a fault in the request wins over the chosen mode, so a mode of
  // pending or failure never hides a real refusal.
  if (out.fail_info >= 0) {
    a.status = kFailure;
    a.fail_info = out.fail_info;
  } else if (mode == Mode::kPending) {
    a.status = kPending;
  } else if (mode == Mode::kFailure) {
    a.status = kFailure;
    a.fail_info = cfg_.fail_info;
    out.problem = "failure chosen";
  } else {
    a.body = out.body;
    // The renewal modes swap certificates but keep key as the administrator key, so a renewed
    // administrator certificate must hold that same public key for the signature to verify. certs
    // starts with the signer, and its second entry is the CA.
    if (mode == Mode::kRenewAdmin) {
      signer = cfg_.renewed_admin.get();
      certs[0] = signer;
    } else if (mode == Mode::kRenewCa) {
      certs[1] = cfg_.renewed_ca.get();
    } else if (mode == Mode::kRenewChain) {
      signer = cfg_.renewed_admin.get();
      certs = {signer, cfg_.renewed_ca.get()};
    } else if (mode == Mode::kBadSigner) {
      // Here the CA certificate signs the answer itself, with its own key so that the signature
      // still matches the signer named, and it travels alone ahead of the extras.
      signer = cfg_.ca_cert.get();
      key = cfg_.ca_key.get();
      certs = {cfg_.ca_cert.get()};
    }
  }
  // Pending and failure answers still carry an enveloped body, the empty CertRep.
  if (a.status != kSuccess) a.body = CertRep({}, {});
  // The renewed certificates are optional in the configuration, so a mode that needs an unset one
  // ends here. The test must come before the extras are added, while certs.back() is still the end
  // of the chain.
  if (signer == nullptr || certs[0] == nullptr || certs.back() == nullptr) {
    log = "no renewed certificate configured for this answer";
    return false;
  }
  for (const X509Ptr &x : cfg_.extra) certs.push_back(x.get());
  answer = WriteAnswer(a, signer, key, certs, cfg_.ra_cert.get());
  log = "type " + std::to_string(req.message_type) + " transaction " + Hex(req.trans_id) +
        ": status " + std::to_string(a.status);
  if (a.status == kFailure) log += " failInfo " + std::to_string(a.fail_info) + " (" + out.problem + ")";
  if (answer.empty()) {
    log += ": cannot build the answer";
    return false;
  }
  return true;
}

// Each call performs all the checks again, and act only decides whether the code goes on to issue.
// The checks are ordered so that the request's key is parsed, and its signature verified where it
// has one, before any identifier or name is judged.
Ca::Outcome Ca::Enroll(const Request &req, bool act) {
  Outcome out;
  // Returns a copy of out with whatever reg_info was already parsed, so Handle can still read
  // testca_answer from a refused enrollment.
  auto bad = [&out](int info, const char *why) {
    out.fail_info = info;
    out.problem = why;
    return out;
  };
  DerReader top(req.body.data(), req.body.size());
  Tlv seq, request, reg_info;
  if (!top.Take(V_ASN1_SEQUENCE, seq) || top.More()) return bad(kBadRequest, "malformed PKCSReq");
  DerReader r(seq);
  if (!r.Next(request) || !r.Take(V_ASN1_OCTET_STRING, reg_info) || r.More())
    return bad(kBadRequest, "malformed PKCSReq");
  out.reg_info = ParseRegInfo(RegInfoText(reg_info));

  // Kinds 2 and 3 come re-tagged; the RA digested the original SEQUENCE.
  Bytes key_der = request.tag == V_ASN1_SEQUENCE && request.cls == 0
                      ? request.Whole()
                      : Der(0x30, request.Contents());
  const unsigned char *p = key_der.data();
  long len = static_cast<long>(key_der.size());
  KeyPtr key;
  // Starts as an empty name. Only a PKCS#10 request replaces it; the other two kinds leave it
  // empty, and the form fields fill it further down.
  NamePtr subject(X509_NAME_new());
  if (request.cls == 0 && request.tag == V_ASN1_SEQUENCE) {
    ReqPtr pkcs10(d2i_X509_REQ(nullptr, &p, len));
    if (!pkcs10) return bad(kBadRequest, "malformed PKCS#10 request");
    key.reset(X509_REQ_get_pubkey(pkcs10.get()));
    // The request is signed with the key it asks to certify, so this proves that the requester
    // holds the private half.
    if (!key || X509_REQ_verify(pkcs10.get(), key.get()) != 1)
      return bad(kBadMessageCheck, "PKCS#10 signature does not verify");
    subject.reset(X509_NAME_dup(X509_REQ_get_subject_name(pkcs10.get())));
  } else if (request.cls == V_ASN1_CONTEXT_SPECIFIC && request.tag == 0) {
    NETSCAPE_SPKI *spki = d2i_NETSCAPE_SPKI(nullptr, &p, len);
    if (spki != nullptr) key.reset(NETSCAPE_SPKI_get_pubkey(spki));
    // key is set only if spki was parsed, so the verify call never sees a null spki. The result is
    // kept in good so that spki can be freed on both paths.
    bool good = key && NETSCAPE_SPKI_verify(spki, key.get()) == 1;
    NETSCAPE_SPKI_free(spki);
    if (!good) return bad(kBadMessageCheck, "browser key request does not verify");
  } else if (request.cls == V_ASN1_CONTEXT_SPECIFIC && request.tag == 1) {
    // Bare public-key info carries no signature, so there is no proof of possession to check for
    // this kind.
    key.reset(d2i_PUBKEY(nullptr, &p, len));
    if (!key) return bad(kBadRequest, "malformed public-key info");
  } else {
    return bad(kBadRequest, "unknown request kind");
  }

  bool known = false;
  for (const Bytes &id : EnrollIds(out.reg_info, key_der)) known = known || id == req.trans_id;
  if (!known) return bad(kBadRequest, "transactionID does not follow the enrollment rules");

  // An empty subject is built from the form. Entries are appended in the order of the table, which
  // fixes the order of the name in the certificate, and empty fields are skipped.
  if (subject && X509_NAME_entry_count(subject.get()) == 0) {
    static const std::pair<const char *, const char *> parts[] = {
        {"C", "country"},   {"ST", "state"},       {"L", "locality"}, {"O", "corp_company"},
        {"OU", "org_unit"}, {"CN", "common_name"}, {"emailAddress", "mail_email"}};
    for (const auto &[type, field] : parts) {
      std::string v = Get(out.reg_info, field);
      if (!v.empty() && X509_NAME_add_entry_by_txt(subject.get(), type, MBSTRING_UTF8,
                                                   reinterpret_cast<const unsigned char *>(v.data()),
                                                   static_cast<int>(v.size()), -1, 0) != 1)
        return bad(kBadRequest, "unusable name field");
    }
  }
  if (!subject || X509_NAME_entry_count(subject.get()) == 0)
    return bad(kBadRequest, "no subject name");
  // The checking pass stops here with nothing issued and an empty body.
  if (!act) return out;

  X509Ptr cert = Issue(key.get(), subject.get(), out.reg_info);
  if (!cert) return bad(kBadRequest, "cannot issue the certificate");
  // The registration bytes go back exactly as received, still encoded and with any final NUL, not
  // as rebuilt from the parsed fields.
  Bytes text(reg_info.body, reg_info.body + reg_info.len);
  out.body = CertRep(CertsOnly({cert.get()}, nullptr), text);
  // Moving the owner leaves the X509 at the same address, so raw pointers in revoked_ stay valid
  // when this vector grows. Nothing may be removed from issued_ while revoked_ refers to it.
  issued_.push_back(std::move(cert));
  return out;
}

X509Ptr Ca::Issue(EVP_PKEY *key, X509_NAME *subject, const Fields &fields) {
  X509Ptr x(X509_new());
  X509 *ca = cfg_.ca_cert.get();
  // Version 2 means X.509 v3, as the field counts from zero, and extensions need it. The serial
  // advances even if a later step fails, so a number is skipped rather than used twice. Validity
  // begins 300 seconds in the past, which lets a client whose clock is up to five minutes slow
  // accept the certificate.
  bool good = x && X509_set_version(x.get(), 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(x.get()), next_serial_++) == 1 &&
              X509_set_issuer_name(x.get(), X509_get_subject_name(ca)) == 1 &&
              X509_set_subject_name(x.get(), subject) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x.get()), -300) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 24 * 3600) != nullptr &&
              X509_set_pubkey(x.get(), key) == 1;
  X509V3_CTX ctx;
  // The context supplies both certificates: "hash" is computed from the new public key and "keyid"
  // is taken from the CA certificate, so the key must be set before the extensions are made.
  X509V3_set_ctx(&ctx, ca, x.get(), nullptr, nullptr, 0);
  std::vector<std::pair<int, std::string>> exts{
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid"}};
  std::string email = Get(fields, "mail_email");
  // The address is pasted into OpenSSL's extension syntax, where these characters have a meaning
  // of their own. An address containing one is left out of the extension, and the certificate is
  // still issued.
  bool plain_email = !email.empty() && email.find_first_of(",:\\") == std::string::npos;
  if (plain_email) exts.push_back({NID_subject_alt_name, "email:" + email});
  for (const auto &[nid, value] : exts) {
    // Once good is false ext stays null, which keeps good false for the remaining rounds.
    // X509_add_ext stores a copy, so ext is freed each time.
    X509_EXTENSION *ext = good ? X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()) : nullptr;
    good = ext != nullptr && X509_add_ext(x.get(), ext, -1) == 1;
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  good = good && X509_sign(x.get(), cfg_.ca_key.get(), EVP_sha256()) > 0;
  return good ? std::move(x) : nullptr;
}

// Looks through the configured CA, administrator and RA certificates as well as the issued ones.
// The pointer returned is borrowed from its owner and must not be freed.
X509 *Ca::Find(X509_NAME *issuer, const BIGNUM *serial) {
  std::vector<X509 *> all{cfg_.ca_cert.get(), cfg_.admin_cert.get(), cfg_.ra_cert.get()};
  for (const X509Ptr &x : issued_) all.push_back(x.get());
  for (X509 *x : all) {
    BnPtr s(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr));
    if (X509_NAME_cmp(X509_get_issuer_name(x), issuer) == 0 && s && BN_cmp(s.get(), serial) == 0)
      return x;
  }
  return nullptr;
}

Ca::Outcome Ca::GetCert(const Request &req) {
  Outcome out;
  DerReader top(req.body.data(), req.body.size());
  Tlv seq, issuer, serial, optional;
  bool good = top.Take(V_ASN1_SEQUENCE, seq) && !top.More();
  DerReader r(seq);
  good = good && r.Take(V_ASN1_SEQUENCE, issuer) && r.Take(V_ASN1_INTEGER, serial) &&
         (!r.More() || r.Take(V_ASN1_OCTET_STRING, optional)) && !r.More();
  if (!good) {
    out.fail_info = kBadRequest;
    out.problem = "malformed GetCert";
    return out;
  }
  // The expected id is the digest of the complete DER body, header included.
  if (req.trans_id != Md5({View(req.body)})) {
    out.fail_info = kBadRequest;
    out.problem = "transactionID is not the digest of the query";
    return out;
  }
  NamePtr name = ReadName(issuer);
  BnPtr number(BN_bin2bn(serial.body, static_cast<int>(serial.len), nullptr));
  X509 *found = name && number ? Find(name.get(), number.get()) : nullptr;
  if (found == nullptr) {
    out.fail_info = kBadCertId;
    out.problem = "no such certificate";
    return out;
  }
  out.body = CertRep(CertsOnly({found}, nullptr), {});
  return out;
}

Ca::Outcome Ca::GetCrl(const Request &req) {
  Outcome out;
  DerReader top(req.body.data(), req.body.size());
  Tlv seq, issuer, time, optional;
  bool good = top.Take(V_ASN1_SEQUENCE, seq) && !top.More();
  DerReader r(seq);
  // The time must be present and well typed, but it does not select a CRL: the answer is a newly
  // signed one.
  good = good && r.Take(V_ASN1_SEQUENCE, issuer) && r.Take(V_ASN1_GENERALIZEDTIME, time) &&
         (!r.More() || r.Take(V_ASN1_OCTET_STRING, optional)) && !r.More();
  NamePtr name = good ? ReadName(issuer) : nullptr;
  if (!name) {
    out.fail_info = kBadRequest;
    out.problem = "malformed GetCRL";
  } else if (X509_NAME_cmp(name.get(), X509_get_subject_name(cfg_.ca_cert.get())) != 0) {
    out.fail_info = kBadCertId;
    out.problem = "not our CRL issuer";
  } else {
    CrlPtr crl = MakeCrl();
    if (!crl) {
      out.fail_info = kBadRequest;
      out.problem = "cannot sign the CRL";
    } else {
      out.body = CertRep(CertsOnly({}, crl.get()), {});
    }
  }
  return out;
}

Ca::Outcome Ca::Revoke(const Request &req, bool act) {
  Outcome out;
  DerReader top(req.body.data(), req.body.size());
  Tlv seq, issuer, serial, reason, t;
  bool good = top.Take(V_ASN1_SEQUENCE, seq) && !top.More();
  DerReader r(seq);
  // A BIT STRING's first content byte gives the number of unused bits, 0 to 7, so a length of 2 or
  // 3 means one or two bytes of flags.
  good = good && r.Take(V_ASN1_SEQUENCE, issuer) && r.Take(V_ASN1_INTEGER, serial) &&
         r.Take(V_ASN1_BIT_STRING, reason) && reason.len >= 2 && reason.len <= 3 &&
         reason.body[0] <= 7;
  // The three optional fields must keep this order. They are checked for type only, so all of them
  // share t.
  good = good && (!r.More() || r.Take(V_ASN1_OCTET_STRING, t));
  good = good && (!r.More() || r.Take(V_ASN1_PRINTABLESTRING, t));
  good = good && (!r.More() || r.Take(V_ASN1_OCTET_STRING, t)) && !r.More();
  NamePtr name = good ? ReadName(issuer) : nullptr;
  if (!name) {
    out.fail_info = kBadRequest;
    out.problem = "malformed RevReq";
    return out;
  }
  // The RA digests the issuer as it wrote it, or names the digest we expect.
  Bytes serial_bytes = serial.Contents();
  Bytes ours = ToDer<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(cfg_.ca_cert.get()));
  if (req.trans_id != Md5({View(issuer.Whole()), View(serial_bytes)}) &&
      req.trans_id != Md5({View(ours), View(serial_bytes)})) {
    out.fail_info = kBadRequest;
    out.problem = "transactionID is not the digest of issuer and serial";
    return out;
  }
  BnPtr number(BN_bin2bn(serial.body, static_cast<int>(serial.len), nullptr));
  X509 *found = nullptr;
  // Unlike Find, this searches only issued_, so the CA, administrator and RA certificates cannot
  // be revoked.
  for (const X509Ptr &x : issued_) {
    BnPtr s(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr));
    if (X509_NAME_cmp(X509_get_issuer_name(x.get()), name.get()) == 0 && s && number &&
        BN_cmp(s.get(), number.get()) == 0)
      found = x.get();
  }
  if (found == nullptr) {
    out.fail_info = kBadCertId;
    out.problem = "not a certificate of ours";
    return out;
  }
  // The one bit set, counted from the most significant bit of the first byte.
  int bit = -1;
  // The first set bit wins. Contents 06 40 give bit 1, and 07 00 80 give (2 - 1) * 8 + 0 = 8,
  // which ReasonCode later turns into 10.
  for (std::size_t i = 1; i < reason.len; ++i)
    for (int b = 0; b < 8; ++b)
      if ((reason.body[i] & (0x80 >> b)) != 0 && bit < 0) bit = static_cast<int>((i - 1) * 8) + b;
  // With no bit set the reason becomes 0, unspecified. The check pass reaches this line too but
  // records nothing.
  if (act) revoked_.push_back({found, bit < 0 ? 0 : bit});
  out.body = CertRep({}, {});
  return out;
}

Ca::Outcome Ca::PassThru(const Request &req) {
  Outcome out;
  DerReader top(req.body.data(), req.body.size());
  Tlv seq, data;
  bool good = top.Take(V_ASN1_SEQUENCE, seq) && !top.More();
  DerReader r(seq);
  good = good && (!r.More() || r.Take(V_ASN1_OCTET_STRING, data)) && !r.More();
  if (!good) {
    out.fail_info = kBadRequest;
    out.problem = "malformed PassThru";
    return out;
  }
  // A null body means that the optional data was absent, which counts as empty text.
  std::string text = data.body != nullptr ? RegInfoText(data) : std::string();
  out.reg_info = ParseRegInfo(text);
  // The digest covers the text without its closing NUL, and the same shortened text is echoed in
  // the answer.
  if (req.trans_id != Md5({text})) {
    out.fail_info = kBadRequest;
    out.problem = "transactionID is not the digest of the data";
    return out;
  }
  out.body = CertRep({}, Bytes(text.begin(), text.end()));
  return out;
}

CrlPtr Ca::MakeCrl() {
  CrlPtr crl(X509_CRL_new());
  ASN1_TIME *now = X509_gmtime_adj(nullptr, 0);
  ASN1_TIME *next = X509_gmtime_adj(nullptr, 7L * 24 * 3600);
  ASN1_INTEGER *number = ASN1_INTEGER_new();
  // Version 1 means a v2 CRL, which the CRL number and reason extensions require. The number is
  // taken from crl_number_ and advances with every CRL built this far.
  bool good = crl && now != nullptr && next != nullptr && number != nullptr &&
              X509_CRL_set_version(crl.get(), 1) == 1 &&
              X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(cfg_.ca_cert.get())) == 1 &&
              X509_CRL_set1_lastUpdate(crl.get(), now) == 1 &&
              X509_CRL_set1_nextUpdate(crl.get(), next) == 1 &&
              ASN1_INTEGER_set(number, crl_number_++) == 1 &&
              X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, number, 0, 0) == 1;
  for (const Revoked &rv : revoked_) {
    X509_REVOKED *entry = X509_REVOKED_new();
    ASN1_ENUMERATED *code = ASN1_ENUMERATED_new();
    good = good && entry != nullptr && code != nullptr &&
           X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(rv.cert)) == 1 &&
           X509_REVOKED_set_revocationDate(entry, now) == 1 &&
           ASN1_ENUMERATED_set(code, ReasonCode(rv.reason)) == 1 &&
           X509_REVOKED_add1_ext_i2d(entry, NID_crl_reason, code, 0, 0) == 1 &&
           X509_CRL_add0_revoked(crl.get(), entry) == 1;
    // X509_CRL_add0_revoked takes ownership of entry when it succeeds, so entry is freed here only
    // if some step failed. After a failure the later rounds just allocate and free.
    if (!good) X509_REVOKED_free(entry);
    ASN1_ENUMERATED_free(code);
  }
  // Sorting changes the order of the entries, so it has to happen before the signature is made.
  good = good && X509_CRL_sort(crl.get()) == 1 &&
         X509_CRL_sign(crl.get(), cfg_.ca_key.get(), EVP_sha256()) > 0;
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  ASN1_INTEGER_free(number);
  return good ? std::move(crl) : nullptr;
}

}  // namespace testca
