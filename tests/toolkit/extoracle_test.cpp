// libcrypto's reading of the minted certificate (the independent oracle of
// the extension tests), kept apart because its type names clash with the
// toolkit's records.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "tests/toolkit/extmint.h"

namespace thkq::test {
namespace {

// Mints a certificate and CRLs with the OpenSSL command line, then decodes such DER with libcrypto
// and flattens it into plain byte vectors, strings and numbers that tests can compare with the
// toolkit's own reading. The readers fetch extensions by NID, pass their parts through the small
// conversion helpers, and free the libcrypto structures once the bytes are copied out. These
// helpers turn a null string or name list into an empty result, so optional fields need no check
// at the call. The only state kept between calls is the cached certificate, which the variant with
// two subjectAltNames starts from.
Bytes B(const ASN1_STRING *s) { return s ? Bytes(s->data, s->data + s->length) : Bytes{}; }
Bytes B(const ASN1_OBJECT *o) { return Bytes(OBJ_get0_data(o), OBJ_get0_data(o) + OBJ_length(o)); }

// Starting from a null pointer makes the i2d function allocate the buffer, which is freed here
// after copying. A zero or negative length yields an empty vector. The encoder takes a void
// pointer, so the caller's lambda must cast back to the type it passed.
template <typename F>
Bytes I2d(F f, const void *v) {
  unsigned char *p = nullptr;
  int n = f(v, &p);
  Bytes b(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return b;
}

Bytes NameDer(const X509_NAME *n) {
  unsigned char *p = nullptr;
  int len = i2d_X509_NAME(n, &p);
  Bytes b(p, p + (len > 0 ? len : 0));
  OPENSSL_free(p);
  return b;
}

// Which member of the union d is valid depends on the type, so it is read only under its matching
// case. Types without a case keep their number but have an empty value. For an otherName just the
// type-id is kept, so two that differ only in their value look the same here.
OracleName One(const GENERAL_NAME *g) {
  OracleName n;
  n.type = g->type;
  switch (g->type) {
    case GEN_EMAIL: case GEN_DNS: case GEN_URI: n.value = B(g->d.ia5); break;
    case GEN_IPADD: n.value = B(g->d.ip); break;
    case GEN_RID: n.value = B(g->d.rid); break;
    case GEN_DIRNAME: n.value = NameDer(g->d.dirn); break;
    case GEN_OTHERNAME: n.value = B(g->d.otherName->type_id); break;
    default: break;
  }
  return n;
}

// A null list and an empty one both give an empty vector.
std::vector<OracleName> Names(const GENERAL_NAMES *gens) {
  std::vector<OracleName> out;
  for (int i = 0; gens && i < sk_GENERAL_NAME_num(gens); i++) out.push_back(One(sk_GENERAL_NAME_value(gens, i)));
  return out;
}

// Bit 0 of the BIT STRING is the top bit of the first byte. keyCompromise (bit 1) is 0x40 there
// and gives 0x4000; aACompromise (bit 8) is 0x80 in the second byte and gives 0x0080. A string
// that is present but empty gives 0, not -1.
long Reasons(const ASN1_BIT_STRING *b) {
  if (!b) return -1;
  long v = 0;
  if (b->length > 0) v |= static_cast<long>(b->data[0]) << 8;
  if (b->length > 1) v |= b->data[1];
  return v;
}

}  // namespace

const Bytes &MintedExtCert() {
  // An empty vector means not minted yet. Callers get a reference to this static, so it stays
  // valid after the call.
  static Bytes der;
  if (!der.empty()) return der;
  TempDir dir;
  WriteFile(dir.file("ext.cnf"), kExtConfig);
  // The request supplies only the subject and public key; the extensions come from the
  // configuration file when the CA signs below.
  Openssl({"req", "-new", "-key", FixturePath("ee-valid.key.pem"), "-subj",
           "/C=US/O=Ext Org/CN=Ext Test", "-out", dir.file("req.pem")});
  Openssl({"x509", "-req", "-in", dir.file("req.pem"), "-CA", FixturePath("ca.cert.pem"), "-CAkey",
           FixturePath("ca.key.pem"), "-set_serial", "0x77", "-days", "30", "-sha256", "-extfile",
           dir.file("ext.cnf"), "-extensions", "ext", "-outform", "DER", "-out",
           dir.file("cert.der")});
  der = ReadBytes(dir.file("cert.der"));
  return der;
}

Bytes CertWithTwoSubjectAltNames() {
  const Bytes &der = MintedExtCert();
  // d2i moves the pointer it is given past what it read, so it gets a copy and der.data() stays
  // usable.
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  X509_EXTENSION *second = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                               "DNS:b.example.test");
  // Position -1 appends after the existing extensions. X509_add_ext stores a duplicate, so the
  // caller still owns second and frees it.
  X509_add_ext(x, second, -1);
  X509_EXTENSION_free(second);
  BIO *bio = BIO_new_file(FixturePath("ca.key.pem").c_str(), "r");
  EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The added extension changes the signed part, so the signature must be made again, after the
  // addition and before encoding.
  X509_sign(x, key, EVP_sha256());
  EVP_PKEY_free(key);
  unsigned char *out = nullptr;
  int n = i2d_X509(x, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  X509_free(x);
  return b;
}

Bytes OidBytes(const std::string &text) {
  ASN1_OBJECT *o = OBJ_txt2obj(text.c_str(), 1);
  Bytes b = B(o);
  ASN1_OBJECT_free(o);
  return b;
}

std::string OidText(const unsigned char *data, unsigned int len) {
  // Puts an OBJECT IDENTIFIER header before the contents so that d2i can parse them. The length is
  // a single short-form byte, so len must be below 128.
  Bytes der = {0x06, static_cast<std::uint8_t>(len)};
  der.insert(der.end(), data, data + len);
  const unsigned char *p = der.data();
  ASN1_OBJECT *o = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size()));
  if (!o) return "?";
  char buf[128];
  // The final 1 asks for dotted numbers even when libcrypto knows a name for the OID.
  OBJ_obj2txt(buf, sizeof buf, o, 1);
  ASN1_OBJECT_free(o);
  return buf;
}

OracleCert ReadOracleCert(const Bytes &der) {
  OracleCert c;
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) return c;
  // This says only that the certificate itself parsed. X509_get_ext_d2i below returns null both
  // for an absent extension and for one that does not decode, and either way the field keeps its
  // default.
  c.ok = true;
  {
    unsigned char *out = nullptr;
    int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &out);
    c.spki.assign(out, out + n);
    OPENSSL_free(out);
    // Must be null again: with a non-null pointer i2d would write into the buffer just freed
    // instead of allocating one.
    out = nullptr;
    n = i2d_X509_EXTENSIONS(const_cast<STACK_OF(X509_EXTENSION) *>(X509_get0_extensions(x)), &out);
    c.extensions.assign(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
  }
  // The get0 functions return pointers owned by x, so they are copied here and not freed.
  c.ski = B(X509_get0_subject_key_id(x));
  c.akiKeyId = B(X509_get0_authority_key_id(x));
  if (const ASN1_INTEGER *s = X509_get0_authority_serial(x)) {
    // Going through a BIGNUM keeps only the magnitude in its shortest form. A serial of zero has
    // no bytes and gives an empty vector.
    BIGNUM *bn = ASN1_INTEGER_to_BN(s, nullptr);
    c.akiSerial.resize(BN_num_bytes(bn));
    BN_bn2bin(bn, c.akiSerial.data());
    BN_free(bn);
  }
  if (const GENERAL_NAMES *g = X509_get0_authority_issuer(x)) c.akiIssuers = sk_GENERAL_NAME_num(g);
  if (auto *bc = static_cast<BASIC_CONSTRAINTS *>(X509_get_ext_d2i(x, NID_basic_constraints, nullptr, nullptr))) {
    c.ca = bc->ca != 0;
    // Keeps a path length of 0 apart from no limit, which stays -1.
    if (bc->pathlen) c.pathLen = ASN1_INTEGER_get(bc->pathlen);
    BASIC_CONSTRAINTS_free(bc);
  }
  // Without a keyUsage extension libcrypto returns UINT32_MAX, so absence shows as 0xFFFFFFFF and
  // not as the field's default of 0.
  c.keyUsage = X509_get_key_usage(x);
  // With a null index argument, X509_get_ext_d2i also returns null when the extension occurs more
  // than once, so a certificate with two subjectAltNames leaves san empty.
  if (auto *g = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr))) {
    c.san = Names(g);
    GENERAL_NAMES_free(g);
  }
  if (auto *g = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(x, NID_issuer_alt_name, nullptr, nullptr))) {
    c.ian = Names(g);
    GENERAL_NAMES_free(g);
  }
  if (auto *pol = static_cast<CERTIFICATEPOLICIES *>(X509_get_ext_d2i(x, NID_certificate_policies, nullptr, nullptr))) {
    for (int i = 0; i < sk_POLICYINFO_num(pol); i++) {
      POLICYINFO *pi = sk_POLICYINFO_value(pol, i);
      OraclePolicy op;
      op.oid = B(pi->policyid);
      for (int q = 0; pi->qualifiers && q < sk_POLICYQUALINFO_num(pi->qualifiers); q++) {
        POLICYQUALINFO *qi = sk_POLICYQUALINFO_value(pi->qualifiers, q);
        // The cpsuri member of the union is valid only for the CPS qualifier; others, such as a
        // user notice, are recorded by OID with an empty value.
        op.qualifiers.push_back({B(qi->pqualid), OBJ_obj2nid(qi->pqualid) == NID_id_qt_cps ? B(qi->d.cpsuri) : Bytes{}});
      }
      c.policies.push_back(op);
    }
    CERTIFICATEPOLICIES_free(pol);
  }
  if (auto *eku = static_cast<EXTENDED_KEY_USAGE *>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr))) {
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); i++) c.eku.push_back(B(sk_ASN1_OBJECT_value(eku, i)));
    // The stack owns its objects, so both are released together.
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  }
  if (auto *ns = static_cast<ASN1_BIT_STRING *>(X509_get_ext_d2i(x, NID_netscape_cert_type, nullptr, nullptr))) {
    // Only the first byte is kept; an empty BIT STRING gives 0, an absent extension stays -1.
    c.nsCertType = ns->length ? ns->data[0] : 0;
    ASN1_BIT_STRING_free(ns);
  }
  if (auto *pk = static_cast<PKEY_USAGE_PERIOD *>(X509_get_ext_d2i(x, NID_private_key_usage_period, nullptr, nullptr))) {
    // Both times are optional, and a missing one ends up as an empty string.
    Bytes a = B(pk->notBefore), b = B(pk->notAfter);
    c.pkupNotBefore.assign(a.begin(), a.end());
    c.pkupNotAfter.assign(b.begin(), b.end());
    PKEY_USAGE_PERIOD_free(pk);
  }
  if (auto *cdp = static_cast<CRL_DIST_POINTS *>(X509_get_ext_d2i(x, NID_crl_distribution_points, nullptr, nullptr))) {
    for (int i = 0; i < sk_DIST_POINT_num(cdp); i++) {
      DIST_POINT *dp = sk_DIST_POINT_value(cdp, i);
      OracleDistPoint o;
      if (dp->distpoint) {
        o.nameType = dp->distpoint->type;
        // The type selects the union member: 0 is a list of GeneralNames, otherwise the name is a
        // single RDN held as a stack of entries.
        if (dp->distpoint->type == 0)
          o.fullName = Names(dp->distpoint->name.fullname);
        else
          for (int k = 0; k < sk_X509_NAME_ENTRY_num(dp->distpoint->name.relativename); k++) {
            Bytes ava = I2d([](const void *v, unsigned char **out) {
              return i2d_X509_NAME_ENTRY(static_cast<const X509_NAME_ENTRY *>(v), out);
            }, sk_X509_NAME_ENTRY_value(dp->distpoint->name.relativename, k));
            // Encodings are joined without the enclosing SET header, so two attributes give two
            // SEQUENCEs back to back.
            o.relativeName.insert(o.relativeName.end(), ava.begin(), ava.end());
          }
      }
      o.reasons = Reasons(dp->reasons);
      o.crlIssuer = Names(dp->CRLissuer);
      c.cdp.push_back(o);
    }
    CRL_DIST_POINTS_free(cdp);
  }
  if (auto *pm = static_cast<POLICY_MAPPINGS *>(X509_get_ext_d2i(x, NID_policy_mappings, nullptr, nullptr))) {
    for (int i = 0; i < sk_POLICY_MAPPING_num(pm); i++) {
      POLICY_MAPPING *m = sk_POLICY_MAPPING_value(pm, i);
      c.mappings.push_back({B(m->issuerDomainPolicy), B(m->subjectDomainPolicy)});
    }
    sk_POLICY_MAPPING_pop_free(pm, POLICY_MAPPING_free);
  }
  if (auto *pc = static_cast<POLICY_CONSTRAINTS *>(X509_get_ext_d2i(x, NID_policy_constraints, nullptr, nullptr))) {
    // A skip count of 0 is meaningful and differs from -1, which means the field is absent.
    if (pc->requireExplicitPolicy) c.requireExplicit = ASN1_INTEGER_get(pc->requireExplicitPolicy);
    if (pc->inhibitPolicyMapping) c.inhibitMapping = ASN1_INTEGER_get(pc->inhibitPolicyMapping);
    POLICY_CONSTRAINTS_free(pc);
  }
  if (auto *nc = static_cast<NAME_CONSTRAINTS *>(X509_get_ext_d2i(x, NID_name_constraints, nullptr, nullptr))) {
    // Only the base of a subtree is kept, not its minimum or maximum. For an IPv4 constraint that
    // base is 8 bytes, address then mask.
    for (int i = 0; nc->permittedSubtrees && i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); i++)
      c.permitted.push_back(One(sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i)->base));
    for (int i = 0; nc->excludedSubtrees && i < sk_GENERAL_SUBTREE_num(nc->excludedSubtrees); i++)
      c.excluded.push_back(One(sk_GENERAL_SUBTREE_value(nc->excludedSubtrees, i)->base));
    NAME_CONSTRAINTS_free(nc);
  }
  X509_free(x);
  return c;
}

Bytes MintCrl(const std::string &idpSection, bool idpCritical) {
  TempDir dir;
  // Tab-separated columns: status, expiry, revocation time with reason and its argument, serial in
  // hex, file name, subject. The V row is a valid certificate, so 75 does not appear among the
  // CRL's entries.
  WriteFile(dir.file("index.txt"),
            "R\t491231235959Z\t230101000000Z,keyTime,20221215000000Z\t71\tunknown\t/CN=A\n"
            "R\t491231235959Z\t230201000000Z,holdInstruction,holdInstructionCallIssuer\t72\tunknown\t/CN=B\n"
            "R\t491231235959Z\t230301000000Z,superseded\t73\tunknown\t/CN=C\n"
            "R\t491231235959Z\t230401000000Z,CAkeyTime,20230315101010Z\t74\tunknown\t/CN=D\n"
            "V\t491231235959Z\t\t75\tunknown\t/CN=E\n");
  WriteFile(dir.file("crlnumber"), "05\n");
  // The [idp] section comes last, so idpSection may also open further sections that its own lines
  // refer to.
  WriteFile(dir.file("ca.cnf"),
            "[ca]\ndefault_ca = CA_default\n[CA_default]\ndatabase = " + dir.file("index.txt") +
                "\ncrlnumber = " + dir.file("crlnumber") +
                "\ndefault_md = sha256\ndefault_crl_days = 30\ncrl_extensions = crl_ext\n"
                "[crl_ext]\nauthorityKeyIdentifier = keyid\nissuingDistributionPoint = " +
                (idpCritical ? "critical, " : "") + "@idp\n[idp]\n" + idpSection + "\n");
  Openssl({"ca", "-gencrl", "-config", dir.file("ca.cnf"), "-cert", FixturePath("ca.cert.pem"),
           "-keyfile", FixturePath("ca.key.pem"), "-out", dir.file("crl.pem")});
  // The command writes PEM; the conversion runs before dir is destroyed on return.
  return PemToDer("crl", dir.file("crl.pem"));
}

OracleCrl ReadOracleCrl(const Bytes &der) {
  OracleCrl c;
  const unsigned char *p = der.data();
  X509_CRL *crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
  if (!crl) return c;
  c.ok = true;
  // Shared by the CRL and its entries; one without extensions gives an empty vector.
  auto extDer = [](const STACK_OF(X509_EXTENSION) *exts) {
    unsigned char *out = nullptr;
    int n = i2d_X509_EXTENSIONS(const_cast<STACK_OF(X509_EXTENSION) *>(exts), &out);
    Bytes b(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return b;
  };
  c.extensions = extDer(X509_CRL_get0_extensions(crl));
  int crit = 0;
  if (auto *idp = static_cast<ISSUING_DIST_POINT *>(
          X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &crit, nullptr))) {
    // libcrypto sets crit to 1 for critical, 0 for non-critical, and a negative value when no
    // single extension was found.
    c.idpCritical = crit == 1;
    if (idp->distpoint) {
      c.idpNameType = idp->distpoint->type;
      // For a relative name only the type is recorded.
      if (idp->distpoint->type == 0) c.idpFullName = Names(idp->distpoint->name.fullname);
    }
    c.onlyUser = idp->onlyuser > 0;
    c.onlyCA = idp->onlyCA > 0;
    c.onlyAttr = idp->onlyattr > 0;
    c.indirect = idp->indirectCRL > 0;
    c.onlySomeReasons = Reasons(idp->onlysomereasons);
    ISSUING_DIST_POINT_free(idp);
  }
  STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(crl);
  // For a CRL with no revoked entries the stack is null and its count is -1, so the loop does not
  // run.
  for (int i = 0; i < sk_X509_REVOKED_num(revoked); i++) {
    X509_REVOKED *r = sk_X509_REVOKED_value(revoked, i);
    OracleCrlEntry e;
    // The serial's stored octets: serial 71 in the index is the single byte 0x71.
    e.serial = B(X509_REVOKED_get0_serialNumber(r));
    e.extensions = extDer(X509_REVOKED_get0_extensions(r));
    if (auto *reason = static_cast<ASN1_ENUMERATED *>(X509_REVOKED_get_ext_d2i(r, NID_crl_reason, nullptr, nullptr))) {
      e.reason = ASN1_ENUMERATED_get(reason);
      ASN1_ENUMERATED_free(reason);
    }
    if (auto *t = static_cast<ASN1_GENERALIZEDTIME *>(X509_REVOKED_get_ext_d2i(r, NID_invalidity_date, nullptr, nullptr))) {
      Bytes b = B(t);
      e.invalidityDate.assign(b.begin(), b.end());
      ASN1_GENERALIZEDTIME_free(t);
    }
    if (auto *o = static_cast<ASN1_OBJECT *>(X509_REVOKED_get_ext_d2i(r, NID_hold_instruction_code, nullptr, nullptr))) {
      e.holdInstruction = B(o);
      ASN1_OBJECT_free(o);
    }
    c.entries.push_back(e);
  }
  X509_CRL_free(crl);
  return c;
}

namespace {

// libcrypto's decoding of a whole value (null when it does not decode or
// leaves bytes over).
template <class T, T *(*D2i)(T **, const unsigned char **, long), void (*Free)(T *)>
std::unique_ptr<T, void (*)(T *)> DecodeWhole(const Bytes &der) {
  const unsigned char *p = der.data();
  std::unique_ptr<T, void (*)(T *)> v(D2i(nullptr, &p, static_cast<long>(der.size())), Free);
  // Three bytes 30 00 00 decode as an empty SEQUENCE but leave p one byte short of the end, so the
  // result is dropped; reset also frees it.
  if (v && p != der.data() + der.size()) v.reset();
  return v;
}

}  // namespace

OracleConstraints ReadOracleConstraints(const Bytes &der) {
  OracleConstraints c;
  auto bc = DecodeWhole<BASIC_CONSTRAINTS, d2i_BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>(der);
  if (!bc) return c;
  c.ok = true;
  c.ca = bc->ca != 0;
  // 30 06 01 01 FF 02 01 00 gives ca true and pathLen 0, while 30 00 gives ok with ca false and
  // pathLen -1.
  c.pathLen = bc->pathlen ? ASN1_INTEGER_get(bc->pathlen) : -1;
  return c;
}

OracleAuthority ReadOracleAuthority(const Bytes &der) {
  OracleAuthority a;
  auto aki = DecodeWhole<AUTHORITY_KEYID, d2i_AUTHORITY_KEYID, AUTHORITY_KEYID_free>(der);
  if (!aki) return a;
  // All the fields are optional, so 30 00 gives ok with everything empty; ok is what tells that
  // from a value that does not decode.
  a.ok = true;
  a.keyId = B(aki->keyid);
  a.serial = B(aki->serial);
  a.issuers = aki->issuer ? sk_GENERAL_NAME_num(aki->issuer) : 0;
  return a;
}

}  // namespace thkq::test
