// The process's key caches seen from outside the kit: internal to the
// static libraries (the shared libraries export only the API), for tests
// and benchmarks (a "cold" process).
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

// The same for the RSA private keys kept by the bytes they were read from.
void ClearPrivateKeyCache();

// The same for the PBKDF2 keys kept by the inputs they were derived from.
void ClearDerivedKeyCache();

// All three, and the context kept for making RSA keys from their numbers:
// nothing the kit kept between calls is left.
void ClearKeyCaches();

}  // namespace kit
