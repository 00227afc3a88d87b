// libcrypto's reading of GeneralNames, kept apart because its GENERAL_NAME
// type has the same name as the toolkit's record.
#include <openssl/x509v3.h>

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

}  // namespace thkq::test
