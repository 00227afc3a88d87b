// ICC master keys: derived from the issuer master key by two-key triple DES
// over a block made of the PAN digits and the PAN sequence number.
#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/requests/emv.h"
#include "toolkit/requests/reqshared.h"

namespace {

// Scratch that held key material: wiped on every path.
using Secret = WipedBytes<24>;

// Y: the PAN's digits packed into bytes 0..6 (right-aligned when 13 or
// fewer, else the first 14), then the sequence number.
int PackPAN(unsigned char *y, const ITEM *pan, unsigned char sequence) {
  T_memset(y, 0, 8);
  const unsigned int count = pan->len < 14 ? pan->len : 14;
  const unsigned int first = 14 - count;  // nibble where the digits start
  for (unsigned int i = 0; i < count; i++) {
    const unsigned char c = pan->data[i];
    if (c < '0' || c > '9') return TK_NULL_ARGUMENT;
    const unsigned int nibble = first + i;
    y[nibble / 2] |= static_cast<unsigned char>(nibble % 2 ? (c & 0x0F) : (c & 0x0F) << 4);
  }
  y[7] = sequence;
  return 0;
}

// One block through triple DES on its own: CBC from a zero IV is the plain
// block cipher for its first block.
int EncryptBlock(unsigned char *out, const unsigned char *in, B_KEY_OBJ key,
                 B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  AlgorithmOwner cipher;
  unsigned char iv[8] = {};
  if (int kit = B_CreateAlgorithmObject(&cipher.h))
    return PromoteBSAFE2Error("deriving ICC master key", kit, TK_NO_MEMORY, errorCtx);
  if (int kit = B_SetAlgorithmInfo(cipher.h, AI_DES_EDE3_CBCPadIV8, iv))
    return PromoteBSAFE2Error("deriving ICC master key", kit, TK_BAD_ARGUMENT, errorCtx);
  Secret padded;
  unsigned int len = 0;
  int status = T_EncryptData(cipher.h, key, padded.bytes, &len, 16, in, 8, random, errorCtx,
                             surrender);
  if (!status) T_memcpy(out, padded.bytes, 8);
  return status;
}

}  // namespace

int DeriveICCMasterKeyAlloc(ITEM *key, const ITEM *pan, unsigned char panSequence,
                            const ITEM *issuerMasterKey, RandomObject random,
                            ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!key) return TK_NULL_ARGUMENT;
  *key = ITEM{nullptr, 0};
  if (!pan || !pan->data || !pan->len || !issuerMasterKey || !issuerMasterKey->data ||
      issuerMasterKey->len != EMV_ICC_KEY_LEN)
    return TK_NULL_ARGUMENT;
  if (!random) return TK_RANDOM_FAILURE;
  B_ALGORITHM_OBJ kitRandom = nullptr;
  if (int status = GetRandomAlgorithmObject(&kitRandom, random)) return status;

  Secret material;  // K1 K2 K1
  T_memcpy(material.bytes, issuerMasterKey->data, 16);
  T_memcpy(material.bytes + 16, issuerMasterKey->data, 8);
  KeyOwner desKey;
  if (B_CreateKeyObject(&desKey.h)) return TK_NO_MEMORY;
  if (int kit = B_SetKeyInfo(desKey.h, KI_24Byte, material.bytes))
    return PromoteBSAFE2Error("deriving ICC master key", kit, TK_KIT_BAD_KEY, errorCtx);

  Secret y, result;
  if (int status = PackPAN(y.bytes, pan, panSequence)) return status;
  int status = EncryptBlock(result.bytes, y.bytes, desKey.h, kitRandom, errorCtx, surrender);
  for (int i = 0; i < 8; i++) y.bytes[i] = static_cast<unsigned char>(~y.bytes[i]);
  if (!status)
    status = EncryptBlock(result.bytes + 8, y.bytes, desKey.h, kitRandom, errorCtx, surrender);
  if (status) return status;
  EMVSetDESParity(result.bytes, EMV_ICC_KEY_LEN);
  POINTER out = T_malloc(EMV_ICC_KEY_LEN);
  if (!out) return TK_NO_MEMORY;
  T_memcpy(out, result.bytes, EMV_ICC_KEY_LEN);
  *key = ITEM{out, EMV_ICC_KEY_LEN};
  return 0;
}
