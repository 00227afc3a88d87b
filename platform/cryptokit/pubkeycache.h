// The process's public-key cache seen from outside the kit: internal to
// the static libraries (the shared libraries export only the API), for
// tests and benchmarks.
#pragma once

#include <cstdint>
#include <span>

namespace kit {

// Whether the key of this SubjectPublicKeyInfo is kept (does not count as
// a use).
bool PublicKeyIsCached(std::span<const std::uint8_t> der);

// Forgets every kept public key and the RSA contexts kept with them, as a
// process that has just started: key objects still alive keep theirs.
void ClearPublicKeyCache();

}  // namespace kit
