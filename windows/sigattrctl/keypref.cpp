/*
 * Checks that both lengths fit their fixed fields, then writes the header, the issuer and the
 * serial number into one vector.
 */
#include "keypref.h"

bool KeyPreferenceValue(const std::uint8_t *issuer, std::size_t issuer_length, const std::uint8_t *serial,
                        std::size_t serial_length, std::vector<std::uint8_t> *value) {
  // Testing the serial first keeps the subtraction from wrapping.
  if (serial_length > 127 || issuer_length > 0xFFFF - 2 - serial_length) return false;
  // Issuer 100 and serial 16 give 118, so the header is 30 82 00 76.
  std::size_t length = issuer_length + serial_length + 2;
  value->assign({0x30, 0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  value->insert(value->end(), issuer, issuer + issuer_length);
  value->push_back(0x02);
  value->push_back(static_cast<std::uint8_t>(serial_length));
  for (std::size_t i = serial_length; i > 0; --i) value->push_back(serial[i - 1]);
  return true;
}
