// The libcrypto half of extdecode_bench: mints the extension values and
// decodes them with OpenSSL (apart, because libcrypto's type names clash with
// the toolkit's).
#include "bench/extdecode_floor.h"

#include <openssl/conf.h>
#include <openssl/x509v3.h>

namespace extbench {

namespace {

const char kConfig[] = R"([san]
subjectAltName = email:a@example.test, DNS:www.example.test, URI:http://example.test/x, IP:192.0.2.1, dirName:san_dn, otherName:1.3.6.1.4.1.311.20.2.3;UTF8:upn@example.test, otherName:1.3.6.1.4.1.311.20.2.3;UTF8:second@example.test
[ian]
issuerAltName = email:ca@example.test, URI:http://ca.example.test/, dirName:san_dn
[cdp]
crlDistributionPoints = cdp_full, cdp_rel, cdp_uri
[san_dn]
C = US
O = SAN Org
CN = SAN Name
[cdp_full]
fullname = URI:http://crl.example.test/ca.crl, URI:ldap://ldap.example.test/cn=ca
reasons = keyCompromise, CACompromise
CRLissuer = dirName:cdp_issuer
[cdp_issuer]
C = US
CN = CRL Issuer
[cdp_rel]
relativename = cdp_rdn
[cdp_rdn]
CN = Partition 7
+O = Part Org
[cdp_uri]
fullname = URI:http://crl.example.test/only.crl
)";

Bytes ValueOf(CONF *conf, const char *section) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf);
  STACK_OF(X509_EXTENSION) *exts = nullptr;
  Bytes out;
  if (X509V3_EXT_add_nconf_sk(conf, &ctx, section, &exts) == 1 && sk_X509_EXTENSION_num(exts) == 1) {
    const ASN1_OCTET_STRING *v = X509_EXTENSION_get_data(sk_X509_EXTENSION_value(exts, 0));
    out.assign(ASN1_STRING_get0_data(v), ASN1_STRING_get0_data(v) + ASN1_STRING_length(v));
  }
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  return out;
}

}  // namespace

bool Mint(Values *v) {
  CONF *conf = NCONF_new(nullptr);
  BIO *bio = BIO_new_mem_buf(kConfig, -1);
  bool ok = conf && bio && NCONF_load_bio(conf, bio, nullptr) == 1;
  if (ok) {
    v->san = ValueOf(conf, "san");
    v->ian = ValueOf(conf, "ian");
    v->cdp = ValueOf(conf, "cdp");
    ok = !v->san.empty() && !v->ian.empty() && !v->cdp.empty();
  }
  BIO_free(bio);
  NCONF_free(conf);
  return ok;
}

bool OpensslDecode(const Values &v) {
  const unsigned char *p = v.san.data();
  GENERAL_NAMES *san = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(v.san.size()));
  p = v.ian.data();
  GENERAL_NAMES *ian = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(v.ian.size()));
  p = v.cdp.data();
  CRL_DIST_POINTS *cdp = d2i_CRL_DIST_POINTS(nullptr, &p, static_cast<long>(v.cdp.size()));
  bool ok = san && ian && cdp;
  GENERAL_NAMES_free(san);
  GENERAL_NAMES_free(ian);
  CRL_DIST_POINTS_free(cdp);
  return ok;
}

}  // namespace extbench
