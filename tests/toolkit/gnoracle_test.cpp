// libcrypto's reading of GeneralNames, kept apart because its GENERAL_NAME
// type has the same name as the toolkit's record.
#include <openssl/x509v3.h>

#include <utility>
#include <vector>

#include "tests/support/testsupport.h"

namespace thkq::test {

// Number of names libcrypto reads from GeneralNames DER, or -1.
int LibcryptoGeneralNameCount(const Bytes &der) {
  const unsigned char *p = der.data();
  GENERAL_NAMES *gens = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(der.size()));
  if (!gens || p != der.data() + der.size()) {
    GENERAL_NAMES_free(gens);
    return -1;
  }
  int n = sk_GENERAL_NAME_num(gens);
  GENERAL_NAMES_free(gens);
  return n;
}

// libcrypto's reading of GeneralNames DER, one {type, value} per name: the
// value is the IA5 text, the otherName's type OID then its value's DER, or
// the contents octets of an x400Address; empty when it cannot read them.
std::vector<std::pair<int, Bytes>> LibcryptoGeneralNames(const Bytes &der) {
  std::vector<std::pair<int, Bytes>> out;
  const unsigned char *p = der.data();
  GENERAL_NAMES *gens = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(der.size()));
  for (int i = 0; gens && i < sk_GENERAL_NAME_num(gens); i++) {
    const GENERAL_NAME *g = sk_GENERAL_NAME_value(gens, i);
    Bytes value;
    switch (g->type) {
      case GEN_DNS:
      case GEN_EMAIL:
      case GEN_URI:
        value.assign(g->d.ia5->data, g->d.ia5->data + g->d.ia5->length);
        break;
      case GEN_OTHERNAME: {
        const ASN1_OBJECT *oid = g->d.otherName->type_id;
        value.assign(OBJ_get0_data(oid), OBJ_get0_data(oid) + OBJ_length(oid));
        unsigned char *v = nullptr;
        int n = i2d_ASN1_TYPE(g->d.otherName->value, &v);
        if (n > 0) value.insert(value.end(), v, v + n);
        OPENSSL_free(v);
        break;
      }
      case GEN_X400: {
        // Held as the SEQUENCE's encoding: its contents are the name's.
        const ASN1_STRING *s = g->d.x400Address;
        const unsigned char *q = s->data;
        long len = 0;
        int tag = 0, cls = 0;
        if (!(ASN1_get_object(&q, &len, &tag, &cls, s->length) & 0x80))
          value.assign(q, q + len);
        break;
      }
      default:
        break;
    }
    out.emplace_back(g->type, value);
  }
  GENERAL_NAMES_free(gens);
  return out;
}

}  // namespace thkq::test
