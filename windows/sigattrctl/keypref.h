// The encryption-key-preference attribute value: the IssuerAndSerialNumber
// SEQUENCE of the signer certificate, built octet by octet as
//   30 82 HH LL <issuer Name DER> 02 <serial length> <serial>
// (always two length octets after 0x82, whatever the length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// serial is least significant octet first, as CryptoAPI keeps it. False (and
// nothing written) when the serial needs more than one length octet or the
// whole more than two.
bool KeyPreferenceValue(const std::uint8_t *issuer, std::size_t issuer_length, const std::uint8_t *serial,
                        std::size_t serial_length, std::vector<std::uint8_t> *value);
