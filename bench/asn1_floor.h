// The asn1 benchmark's equal-work floor: libcrypto's own template decoder
// (ASN1_item_d2i) over a template of the same structure the engine's
// certificate template reads (tests/asn1/certtemplate.h), built with
// OpenSSL's ASN1 macros: every element down to each name's attribute, each
// extension and both AlgorithmIdentifiers, the key left a BIT STRING as
// ours leaves it. Apart from the benchmark, whose engine names must not
// meet libcrypto's template names in one unit.
#pragma once

#include <cstddef>

namespace asn1bench {

// Decodes the certificate and frees what it made; false when it fails.
bool OpensslTemplateDecode(const unsigned char *der, size_t len);

}  // namespace asn1bench
