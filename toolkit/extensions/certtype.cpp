// SET CertificateType: BIT STRING { card(0), mer(1), pgwy(2), cca(3), mca(4),
// pca(5), gca(6), bca(7), rca(8), acq(9) }.
#include "toolkit/extensions/certtype.h"

#include "toolkit/objects/tkerrors.h"

namespace {

// Converts the ten certificate-type flags to and from a BIT STRING of one or two bytes, and
// refuses the same invalid combinations in both directions. A flag's index is its bit number,
// counted from the high bit of the first byte, so the order of the list in Flag ties the struct to
// the encoding. The encoder checks the flags before it writes, while the decoder sets them first,
// then checks the result and last asks the caller's check. Both only add bits or flags, so their
// target must start out zeroed.
enum { kFlagCount = 10 };

UINT4 *Flag(CERTIFICATE_TYPE_FLAGS *f, unsigned i) {
  UINT4 *all[kFlagCount] = {&f->card, &f->mer, &f->pgwy, &f->cca, &f->mca,
                            &f->pca,  &f->gca, &f->bca,  &f->rca, &f->acq};
  return all[i];
}

bool IsSet(const CERTIFICATE_TYPE_FLAGS *f, unsigned i) {
  return *Flag(const_cast<CERTIFICATE_TYPE_FLAGS *>(f), i) != 0;
}

}  // namespace

int IsValidCertType(const CERTIFICATE_TYPE_FLAGS *flags) {
  unsigned set = 0, authorities = 0;
  for (unsigned i = 0; i < kFlagCount; i++) {
    if (!IsSet(flags, i)) continue;
    set++;
    // Indexes 3 to 5 are cca, mca and pca. With cca and pca both counters reach 2 and the mix
    // passes; with card and cca they end at 2 and 1, and it is refused.
    if (i >= 3 && i <= 5) authorities++;
  }
  if (set == 0) return 1;
  if (authorities == set) return 1;  // any mix of cca, mca, pca
  return set == 1 && authorities == 0 ? 1 : 0;
}

int SetCertTypeBitString(ASN_BIT_STRING *bits, const CERTIFICATE_TYPE_FLAGS *flags) {
  if (!flags || !IsValidCertType(flags)) return TK_BAD_CERT_TYPE_FLAGS;
  if (!bits || !bits->data || bits->len < 2) return TK_BAD_ARGUMENT;
  // On entry len is the buffer's capacity; from here on it is the length in use.
  bits->len = 1;
  for (unsigned i = 0; i < kFlagCount; i++) {
    if (!IsSet(flags, i)) continue;
    if (i < 8) {
      bits->data[0] |= static_cast<unsigned char>(0x80 >> i);
      // Flags are visited in rising order, so the last one set decides the length and unused bits:
      // pca alone gives 0x04 with 2 unused, acq alone gives 0x00 0x40 with 6 unused.
      bits->unusedBits = 7 - i;
    } else {
      bits->data[1] |= static_cast<unsigned char>(0x80 >> (i - 8));
      bits->len = 2;
      bits->unusedBits = 7 - (i - 8);
    }
  }
  return 0;
}

int GetCertTypeBitString(CERTIFICATE_TYPE_FLAGS *flags, const ASN_BIT_STRING *bits,
                         const CERT_TYPE_CHECK *check) {
  if (!flags || !bits || !bits->data) return TK_BAD_ARGUMENT;
  if (bits->unusedBits > 7 || (bits->len != 1 && bits->len != 2)) return TK_BAD_ENCODING;
  // Only the ten named bits exist: a two-byte value may use at most bits 8 and 9.
  if (bits->len == 2 && bits->unusedBits < 6) return TK_BAD_ENCODING;
  const unsigned used = bits->len * 8 - bits->unusedBits;
  for (unsigned i = 0; i < used && i < kFlagCount; i++) {
    if (bits->data[i / 8] & (0x80 >> (i % 8))) *Flag(flags, i) = 1;
  }
  // Every value is checked, however short.
  if (!IsValidCertType(flags)) return TK_BAD_CERT_TYPE_FLAGS;
  if (check && check->check) return check->check(flags, check->userData);
  return 0;
}
