// The control's Base64 decoder (for the CA's certificate bag) and hex writer
// (for its outputs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True for a character of the alphabet, with its 6-bit value in *value; "="
// counts as one, of value 0. Everything else is dropped by the decoder.
bool Base64CharValue(char c, unsigned *value);

// Decodes the alphabet characters of text in whole groups of four (characters
// after the last whole group are not decoded). Without output it only counts:
// the answer is then (alphabet characters / 4) * 3. With output (of at least
// that size) it writes the bytes and answers how many: one for "xx==", two for
// "xxx=", three otherwise.
std::size_t Base64Decode(const char *text, std::size_t length, std::uint8_t *output);

// Size pass, a buffer of that size plus one byte, decode pass.
std::vector<std::uint8_t> Base64DecodeAll(const std::string &text);

// Lowercase hex, two digits a byte.
std::string HexText(const std::uint8_t *bytes, std::size_t length);
