// Base64 decoding of outside text (answer values, b64tool-like input): no
// read past the text, no write to it or past the output's capacity, and
// decode(encode(bytes)) == bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base64.h"
#include "common/tmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<unsigned char> text(data, data + size);
  // Capacity from the first byte so the too-small path runs as well.
  const unsigned cap = size ? static_cast<unsigned>((size / 4) * 3 * data[0] / 255) : 0;
  std::vector<unsigned char> out(cap);
  ITEM o{out.data(), cap};
  DecodeBase64(&o, ITEM{text.data(), static_cast<unsigned>(size)});
  if (size && std::memcmp(text.data(), data, size) != 0) std::abort();

  ITEM enc{};
  if (Base64Alloc(&enc, data, static_cast<unsigned>(size)) != 0) std::abort();
  ITEM dec{};
  if (UnBase64Alloc(&dec, reinterpret_cast<char *>(enc.data), enc.len) != 0) std::abort();
  if (dec.len != size || (size && std::memcmp(dec.data, data, size) != 0)) std::abort();
  T_free(enc.data);
  T_free(dec.data);
  return 0;
}
