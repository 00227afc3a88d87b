// The AI_/KI_ info types and AM_ methods: address constants whose contents
// only name them.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/cryptokit/kitint.h"

extern "C" {
// A one-element array lets the bare name serve as a pointer, and that address is what callers pass
// around. Each entry carries its id and its own name as text.
#define X(n) const B_INFO_TYPE_ENTRY n[1] = {{kit::k_##n, #n}};
#include "platform/cryptokit/infoids.inc"
#undef X

#define M(n) const B_ALGORITHM_METHOD n[1] = {{#n}};
M(AM_MD2)
M(AM_MD5)
M(AM_SHA)
M(AM_SHA256)
M(AM_SHA384)
M(AM_SHA512)
M(AM_SHA_RANDOM)
M(AM_MD5_RANDOM)
M(AM_EC_RANDOM)
M(AM_ENTROPY)
M(AM_RSA_ENCRYPT)
M(AM_RSA_DECRYPT)
M(AM_RSA_CRT_ENCRYPT)
M(AM_RSA_CRT_DECRYPT)
M(AM_RSA_KEY_GEN)
M(AM_RSA_STRONG_KEY_GEN)
M(AM_DES_CBC_ENCRYPT)
M(AM_DES_CBC_DECRYPT)
M(AM_DES_EDE3_CBC_ENCRYPT)
M(AM_DES_EDE3_CBC_DECRYPT)
M(AM_RC2_CBC_ENCRYPT)
M(AM_RC2_CBC_DECRYPT)
M(AM_RC4_ENCRYPT)
M(AM_RC4_DECRYPT)
M(AM_AES128_CBC_ENCRYPT)
M(AM_AES128_CBC_DECRYPT)
M(AM_AES192_CBC_ENCRYPT)
M(AM_AES192_CBC_DECRYPT)
M(AM_AES256_CBC_ENCRYPT)
M(AM_AES256_CBC_DECRYPT)
M(AM_DSA_SIGN)
M(AM_DSA_VERIFY)
M(AM_PKIX_DSA_VERIFY)
M(AM_DSA_KEY_GEN)
M(AM_DSA_PARAM_GEN)
M(AM_ECFP_PARAM_GEN)
M(AM_ECF2POLY_PARAM_GEN)
M(AM_ECFP_KEY_GEN)
M(AM_ECF2POLY_KEY_GEN)
M(AM_ECFP_DSA_SIGN)
M(AM_ECFP_DSA_VERIFY)
M(AM_ECF2POLY_DSA_SIGN)
M(AM_ECF2POLY_DSA_VERIFY)
M(AM_ECFP_ENCRYPT)
M(AM_ECFP_DECRYPT)
M(AM_ECF2POLY_ENCRYPT)
M(AM_ECF2POLY_DECRYPT)
#undef M
}

namespace kit {

namespace {
// Indexed by id, with null at 0, so the ids must run from 1 in the order of infoids.inc.
const B_INFO_TYPE_ENTRY *const kAll[] = {
    nullptr,
#define X(n) n,
#include "platform/cryptokit/infoids.inc"
#undef X
};
}  // namespace

int InfoIdOf(B_INFO_TYPE type) {
  if (!type) return kNone;
  // Only our own entries count: compare addresses, never read foreign memory.
  // Found by address in a table hashed on it (every algorithm and key call
  // asks), at most a few probes.
  struct Entry {
    // Null marks a free slot, which ends a search.
    const B_INFO_TYPE_ENTRY *address;
    int id;
  };
  constexpr unsigned kBits = 9;
  constexpr std::size_t kSlots = std::size_t{1} << kBits;
  static_assert(kSlots >= 2 * kInfoCount, "the table stays at most half full");
  constexpr auto slotOf = [](const void *p) {
    // The multiplication carries differences between nearby addresses into the high bits; the
    // shift by 55 keeps the top 9, a slot from 0 to 511.
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ull) >>
                                    (64 - kBits));
  };
  // Filled once, on the first call with a non-null type. An entry whose slot is taken moves to the
  // next free one, the mask wrapping 511 round to 0.
  static const auto byAddress = [&] {
    std::array<Entry, kSlots> table{};
    for (int i = 1; i < kInfoCount; ++i) {
      std::size_t slot = slotOf(kAll[i]);
      while (table[slot].address) slot = (slot + 1) & (kSlots - 1);
      table[slot] = {kAll[i], i};
    }
    return table;
  }();
  // Probes in the same order as the filling did. A foreign address ends at the first free slot;
  // the half-full limit guarantees there is one, without which this loop might not stop.
  for (std::size_t slot = slotOf(type); byAddress[slot].address; slot = (slot + 1) & (kSlots - 1))
    if (byAddress[slot].address == type) return byAddress[slot].id;
  return kNone;
}

// The reverse of InfoIdOf; 0 and ids out of range give null.
B_INFO_TYPE InfoOf(int id) { return id > 0 && id < kInfoCount ? kAll[id] : nullptr; }

}  // namespace kit
