// EMV request fields: identifiers in packed BCD, validity, key-length rules,
// DES parity, digests and modulus sizes.
#include <initializer_list>

#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/requests/emv.h"

namespace {

// Returns null for a format outside the table. Each caller turns that into its own error code.
const EMV_ID_LENS *FindFormat(UINT4 format) {
  for (const EMV_ID_LENS &row : kEMV_ID_LENS)
    if (row.format == format) return &row;
  return nullptr;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Each row gives format, minimum digits, maximum digits and the padding flag. Every maximum is
// even, so maximum / 2 is the exact packed size. Rows without padding have equal minimum and
// maximum, so their identifiers fill the field by themselves.
const EMV_ID_LENS kEMV_ID_LENS[EMV_ID_LENS_MAX] = {
    {0x00, 10, 10, 0}, {0x01, 8, 8, 0},   {0x02, 3, 8, 1},   {0x04, 1, 20, 1},
    {0x51, 8, 8, 0},   {0x52, 18, 18, 0}, {0x54, 26, 26, 0},
};

int GetMaxIdentifierLen(unsigned int *maximum, UINT4 format) {
  const EMV_ID_LENS *row = FindFormat(format);
  if (!row) return EMV_E_UNKNOWN_FORMAT;
  if (maximum) *maximum = row->maximum;
  return 0;
}

int EncodeIdentifierNumber(unsigned char *out, unsigned int *written, UINT4 format,
                           const ITEM *digits) {
  const EMV_ID_LENS *row = FindFormat(format);
  if (!out || !written || !row || !digits || !digits->data || digits->len < row->minimum ||
      digits->len > row->maximum)
    return EMV_E_IDENTIFIER;
  // All digits are checked before the first write, so a refused identifier leaves out untouched.
  for (unsigned int i = 0; i < digits->len; i++)
    if (!IsDigit(digits->data[i])) return EMV_E_IDENTIFIER;
  unsigned int pos = 0;
  for (unsigned int i = 0; i < digits->len; i += 2) {
    unsigned char high = digits->data[i] & 0x0F;
    // An odd last digit is paired with the filler nibble F, which cannot be mistaken for a digit.
    unsigned char low = i + 1 < digits->len ? digits->data[i + 1] & 0x0F : 0x0F;
    out[pos++] = static_cast<unsigned char>(high << 4 | low);
  }
  // Padding brings the field to maximum / 2 bytes. For format 0x02, \"12345\" packs to 12 34 5F,
  // and (8 - 5) / 2 = 1 filler byte makes it 12 34 5F FF.
  if (row->pad)
    for (unsigned int i = 0; i < (row->maximum - digits->len) / 2; i++) out[pos++] = 0xFF;
  *written = pos;
  return 0;
}

int DecodeIdentifierNumber(char *digits, unsigned int *count, const unsigned char *data,
                           unsigned int len, UINT4 format) {
  const EMV_ID_LENS *row = FindFormat(format);
  if (!row) return EMV_E_UNKNOWN_FORMAT;
  if (!digits || !count || !data) return TK_NULL_ARGUMENT;
  const unsigned int bytes = row->maximum / 2;
  if (len < bytes) return EMV_E_IDENTIFIER_SHORT;
  unsigned int n = 0;
  for (unsigned int i = 0; i < bytes; i++) {
    const unsigned char b = data[i];
    // Whole filler bytes add no digits, so 12 34 5F FF reads back as \"12345\".
    if (b == 0xFF) continue;
    if ((b >> 4) == 0x0F) break;  // the end marker of a short identifier
    for (unsigned char nibble : {static_cast<unsigned char>(b >> 4),
                                 static_cast<unsigned char>(b & 0x0F)}) {
      if (nibble != 0x0F && n < row->maximum) digits[n++] = static_cast<char>('0' + nibble);
    }
  }
  // The loop stores at most maximum digits, and the largest maximum is 26, so the terminator fits
  // in the 27 bytes the caller provides.
  digits[n] = '\0';
  *count = n;
  // The text and count are already set when the identifier proves too short, so the caller can
  // still see what was read.
  return n < row->minimum ? EMV_E_IDENTIFIER_SHORT : 0;
}

// Packs two digits to a byte, first digit high: \"1225\" becomes 12 25 in hex. DecodeValidity
// reverses it.
int EncodeValidity(unsigned char *out, const unsigned char *validity) {
  if (!out || !validity) return TK_NULL_ARGUMENT;
  out[0] = static_cast<unsigned char>((validity[0] & 0x0F) << 4 | (validity[1] & 0x0F));
  out[1] = static_cast<unsigned char>((validity[2] & 0x0F) << 4 | (validity[3] & 0x0F));
  return 0;
}

void DecodeValidity(unsigned char *validity, const unsigned char *packed) {
  validity[0] = static_cast<unsigned char>('0' + (packed[0] >> 4));
  validity[1] = static_cast<unsigned char>('0' + (packed[0] & 0x0F));
  validity[2] = static_cast<unsigned char>('0' + (packed[1] >> 4));
  validity[3] = static_cast<unsigned char>('0' + (packed[1] & 0x0F));
}

int VerifyEMVKeyLength(UINT4 format, UINT4 modulusBits) {
  // This one size passes before the format is looked at, which is why the range test below can
  // stop short of it.
  if (modulusBits == EMV_ALWAYS_ACCEPTED_BITS) return 0;
  UINT4 lowest = 0;
  switch (format) {
    case 0x00: case 0x01: case 0x51: lowest = 1024; break;
    case 0x02: case 0x52: lowest = 896; break;
    case 0x04: lowest = 768; break;
    case 0x54: lowest = 736; break;
    // A format without a row here passes the length check. EncodeIdentifierNumber refuses formats
    // missing from its table when the request is built.
    default: return 0;
  }
  return modulusBits >= lowest && modulusBits < EMV_ALWAYS_ACCEPTED_BITS ? 0 : EMV_E_KEY_LENGTH;
}

// Reads the public half from either kind of key. isPrivate does not change the lookup, only the
// error code reported when it fails.
int GetRSAModulusBits(unsigned int *bits, B_KEY_OBJ key, int isPrivate, ERROR_CTX *errorCtx) {
  if (!bits) return TK_NULL_ARGUMENT;
  POINTER info = nullptr;
  if (B_GetKeyInfo(&info, key, KI_RSAPublic) || !info)
    return PromoteError("setting RSA key info", 0,
                        isPrivate ? TK_KEY_PAIR_MISMATCH : TK_BAD_PUBLIC_KEY, errorCtx);
  const auto *rsa = reinterpret_cast<const A_RSA_KEY *>(info);
  *bits = B_IntegerBits(rsa->modulus.data, rsa->modulus.len);
  return 0;
}

int DigestData(unsigned char *out, unsigned int *outLen, const ITEM *data, int digestNumber,
               ERROR_CTX *errorCtx) {
  if (!out || !outLen || !data) return TK_NULL_ARGUMENT;
  DigestObject digest = nullptr;
  int status = CreateDigestObject(&digest, digestNumber);
  if (!status) status = DigestUpdate(digest, data->data, data->len, errorCtx);
  if (!status) status = DigestFinal(out, outLen, digest, errorCtx);
  // Reached on success and failure alike, so the digest object does not outlive the call.
  DestroyDigestObject(&digest);
  return status;
}

void EMVSetDESParity(unsigned char *bytes, unsigned int len) {
  for (unsigned int i = 0; i < len; i++) {
    // The parity bit is dropped before counting, so only the upper seven bits decide it. 0x03
    // becomes 0x02, which has one bit set and stays so; 0x06 has two, so bit 0 is set and it
    // becomes 0x07.
    unsigned char b = bytes[i] & 0xFE;
    unsigned int ones = 0;
    for (unsigned char v = b; v; v >>= 1) ones += v & 1;
    bytes[i] = static_cast<unsigned char>(ones % 2 ? b : b | 1);
  }
}
