// The RFC 1113 (Base64) recoder: encoding gives one continuous text; the
// decoder takes the text in pieces of any length and skips line breaks
// and blanks between them.
#include <cstring>

#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

// Turns bytes into Base64 text and back in pieces of any size. An init call puts a fresh B64Run in
// the algorithm object and sets the phase; update and final calls then find it through Running.
// The run carries the incomplete group from one call to the next: up to 2 bytes when encoding, up
// to 3 characters when decoding. Output size is worked out before anything is written, so a buffer
// that is too small leaves the run unchanged.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Padding gets 64, just outside the 6-bit range, so callers can tell it from data and from the
  // -1 of a foreign character.
  if (c == '=') return 64;
  return -1;
}

bool Blank(std::uint8_t c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

struct B64Run : Runner {
  std::uint8_t carry[4] = {};
  unsigned carried = 0;
  bool ended = false;  // a padded group was seen: only blanks may follow
  ~B64Run() override { OPENSSL_cleanse(carry, sizeof carry); }
};

// Packs up to three bytes into 24 bits and cuts them into four 6-bit indexes. "Man" is 0x4D616E,
// giving 19, 22, 5, 46 and the text "TWFu"; "M" alone gives "TQ==".
void EncodeGroup(const std::uint8_t *in, unsigned n, std::uint8_t *out) {
  std::uint32_t v = static_cast<std::uint32_t>(in[0]) << 16;
  if (n > 1) v |= static_cast<std::uint32_t>(in[1]) << 8;
  if (n > 2) v |= in[2];
  out[0] = static_cast<std::uint8_t>(kAlphabet[(v >> 18) & 63]);
  out[1] = static_cast<std::uint8_t>(kAlphabet[(v >> 12) & 63]);
  out[2] = n > 1 ? static_cast<std::uint8_t>(kAlphabet[(v >> 6) & 63]) : '=';
  out[3] = n > 2 ? static_cast<std::uint8_t>(kAlphabet[v & 63]) : '=';
}

// Bytes one complete group of four characters gives, or -1 when it is bad.
int GroupBytes(const std::uint8_t *g) {
  // Expects characters already screened by DecodeWalk; a -1 from Value is not looked for here.
  int v[4];
  for (int i = 0; i < 4; ++i) v[i] = Value(g[i]);
  // Padding may fill only the last place or the last two: "TWE=" gives 2 bytes and "TQ==" gives 1,
  // while "T===" and "TQ=u" are bad.
  if (v[0] == 64 || v[1] == 64) return -1;
  if (v[2] == 64) return v[3] == 64 ? 1 : -1;
  return v[3] == 64 ? 2 : 3;
}

int DecodeGroup(const std::uint8_t *g, std::uint8_t *out) {
  int n = GroupBytes(g);
  std::uint32_t v = 0;
  // The mask turns the 64 of a padding character into zero bits.
  for (int i = 0; i < 4; ++i) v = (v << 6) | static_cast<std::uint32_t>(Value(g[i]) & 63);
  std::uint8_t b[3] = {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v)};
  // Only n bytes are copied, so a padded group does not write past the size that was counted.
  std::memcpy(out, b, static_cast<std::size_t>(n));
  return n;
}

// The phase test is what makes the cast valid, since Start sets these two phases together with a
// B64Run.
B64Run *Running(B_ALGORITHM_OBJ obj, Phase phase) {
  AlgObject *a = Alg_(obj);
  if (!a || a->phase != phase) return nullptr;
  return static_cast<B64Run *>(a->run.get());
}

int Start(B_ALGORITHM_OBJ obj, Phase phase) {
  AlgObject *a = Alg_(obj);
  if (!a) return BE_DATA;
  if (a->alg != Alg::Rfc1113) return BE_WRONG_ALGORITHM_INFO;
  return Guarded([&] {
    ResetRun(a);
    a->run = std::make_unique<B64Run>();
    a->phase = phase;
    return 0;
  });
}

// Walks the input as the decoder would; with `out` null it only counts.
int DecodeWalk(B64Run *r, const std::uint8_t *in, unsigned inLen, std::uint8_t *out,
               std::size_t *produced) {
  // Work goes on in local copies, so a bad character returns with the run as it was before the
  // call.
  std::uint8_t g[4];
  std::memcpy(g, r->carry, r->carried);
  unsigned have = r->carried;
  bool ended = r->ended;
  std::size_t total = 0;
  for (unsigned i = 0; i < inLen; ++i) {
    std::uint8_t c = in[i];
    if (Blank(c)) continue;
    if (ended || Value(c) < 0) return BE_WRONG_ENCODING;
    g[have++] = c;
    if (have == 4) {
      int n = GroupBytes(g);
      if (n < 0) return BE_WRONG_ENCODING;
      if (out) DecodeGroup(g, out + total);
      total += static_cast<std::size_t>(n);
      // Fewer than 3 bytes means the group was padded, which ends the text.
      if (n < 3) ended = true;
      have = 0;
    }
  }
  // The counting pass does not touch the run, so a call refused for lack of room can be repeated
  // with the same input.
  if (out) {
    std::memcpy(r->carry, g, have);
    r->carried = have;
    r->ended = ended;
  }
  *produced = total;
  return 0;
}

}  // namespace

int StartBase64(AlgObject *, bool) { return 0; }

}  // namespace kit

using namespace kit;

extern "C" int B_EncodeInit(B_ALGORITHM_OBJ obj) { return Start(obj, Phase::B64Enc); }
extern "C" int B_DecodeInit(B_ALGORITHM_OBJ obj) { return Start(obj, Phase::B64Dec); }

extern "C" int B_EncodeUpdate(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                              unsigned int maxOut, const unsigned char *in, unsigned int inLen) {
  B64Run *r = Running(obj, Phase::B64Enc);
  if (!r || !outLen || (!in && inLen)) return BE_DATA;
  std::size_t total = r->carried + static_cast<std::size_t>(inLen);
  // With 2 bytes carried and 5 new ones, the total of 7 gives 8 characters now and leaves 1 byte
  // for later.
  std::size_t chars = total / 3 * 4;
  if (chars > maxOut) return BE_OUTPUT_LEN;
  if (chars && !out) return BE_DATA;
  std::size_t o = 0;
  unsigned i = 0;
  // The carry is completed only when enough input exists to fill it; otherwise the loop below
  // would read past the end.
  if (r->carried && total >= 3) {
    while (r->carried < 3) r->carry[r->carried++] = in[i++];
    EncodeGroup(r->carry, 3, out);
    o = 4;
    r->carried = 0;
  }
  for (; i + 3 <= inLen; i += 3, o += 4) EncodeGroup(in + i, 3, out + o);
  while (i < inLen) r->carry[r->carried++] = in[i++];
  *outLen = static_cast<unsigned>(o);
  return 0;
}

extern "C" int B_EncodeFinal(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                             unsigned int maxOut) {
  B64Run *r = Running(obj, Phase::B64Enc);
  if (!r || !outLen) return BE_DATA;
  // What is left is 1 or 2 bytes, which make one padded group, or nothing, which makes no output.
  unsigned chars = r->carried ? 4 : 0;
  if (chars > maxOut) return BE_OUTPUT_LEN;
  if (chars) {
    if (!out) return BE_DATA;
    EncodeGroup(r->carry, r->carried, out);
  }
  *outLen = chars;
  r->carried = 0;
  return 0;
}

extern "C" int B_DecodeUpdate(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                              unsigned int maxOut, const unsigned char *in, unsigned int inLen) {
  B64Run *r = Running(obj, Phase::B64Dec);
  if (!r || !outLen || (!in && inLen)) return BE_DATA;
  std::size_t n = 0;
  if (int s = DecodeWalk(r, in, inLen, nullptr, &n)) return s;
  if (n > maxOut) return BE_OUTPUT_LEN;
  if (n && !out) return BE_DATA;
  DecodeWalk(r, in, inLen, out, &n);
  *outLen = static_cast<unsigned>(n);
  return 0;
}

extern "C" int B_DecodeFinal(B_ALGORITHM_OBJ obj, unsigned char *, unsigned int *outLen,
                             unsigned int) {
  B64Run *r = Running(obj, Phase::B64Dec);
  if (!r || !outLen) return BE_DATA;
  // Whole groups were already delivered by the updates, so this call has no bytes to write. The
  // run is reset before the result is reported, leaving it ready for another text even after an
  // error.
  bool partial = r->carried != 0;
  r->carried = 0;
  r->ended = false;
  *outLen = 0;
  return partial ? BE_WRONG_ENCODING : 0;  // a group cut short
}
