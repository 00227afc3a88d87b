// The libcrypto half of extdecode_bench: mints the extension values from the
// extension tests' configuration and decodes them with OpenSSL (apart,
// because libcrypto's type names clash with the toolkit's).
#include "bench/extdecode_floor.h"

#include <openssl/conf.h>
#include <openssl/x509v3.h>

#include "tests/toolkit/extconfig.h"

namespace extbench {

namespace {

// The value of one extension of the tests' [ext] section.
Bytes ValueOf(CONF *conf, const char *name) {
  const char *text = NCONF_get_string(conf, "ext", name);
  if (!text) return {};
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf);
  X509_EXTENSION *ext = X509V3_EXT_nconf(conf, &ctx, name, text);
  Bytes out;
  if (ext) {
    const ASN1_OCTET_STRING *v = X509_EXTENSION_get_data(ext);
    out.assign(ASN1_STRING_get0_data(v), ASN1_STRING_get0_data(v) + ASN1_STRING_length(v));
  }
  X509_EXTENSION_free(ext);
  return out;
}

}  // namespace

bool Mint(Values *v) {
  CONF *conf = NCONF_new(nullptr);
  BIO *bio = BIO_new_mem_buf(thkq::test::kExtConfig, -1);
  bool ok = conf && bio && NCONF_load_bio(conf, bio, nullptr) == 1;
  if (ok) {
    v->san = ValueOf(conf, "subjectAltName");
    v->ian = ValueOf(conf, "issuerAltName");
    v->cdp = ValueOf(conf, "crlDistributionPoints");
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
