// Content-encryption (DEK) and password-based (PBE) setters: fresh keys and
// IVs from a random generator, type words back from cipher objects.
#include "toolkit/algorithms/algid.h"

#include "common/tmem.h"
#include "toolkit/algorithms/randobj.h"
#include "toolkit/objects/owned.h"

namespace {

// Scratch for key and IV bytes, wiped on every path.
using Wiped = WipedBytes<32>;

// Fills cipher and key objects for content encryption from a random generator, turns a filled
// cipher object back into its type word, and loads password-based algorithms from a ready salt.
// The low four bits of a type word choose a row in DEK_ALGORITHM_MAP or PBE_ALGORITHM_MAP, and
// that row's function does the work. DES and AES setters pass a constant DekShape to the shared
// SetDek; RC2 has its own code because its type word also carries a key width. The PBE row setters
// return raw kit codes, which SetPBEAlgorithmFromSalt promotes.
struct DekShape {
  // Bytes to draw for the key. Neither this nor ivLen may exceed the 32-byte scratch buffers,
  // which the AES-256 key fills exactly.
  unsigned int keyLen;
  B_INFO_TYPE keyInfo;
  unsigned int ivLen;
  B_INFO_TYPE ivInfo;
  bool keyFirst;          // DES and DES-EDE3: key, then IV
  bool keyNeedsObject;    // DES and DES-EDE3 set only what they are given
  const char *context;
};

// Draws key and IV separately, each just before it is stored in its object. If the second half
// fails, the object handled first is already set, so a caller must discard both objects on error.
int SetDek(const DekShape &shape, B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, B_ALGORITHM_OBJ random,
           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  Wiped k, iv;
  auto setKey = [&]() -> int {
    // A null key object is skipped without drawing bytes, so a DES caller can ask for a fresh IV
    // alone. For AES shapes the null goes on to the kit, whose answer decides.
    if (shape.keyNeedsObject && !key) return 0;
    if (int kit = B_GenerateRandomBytes(random, k.bytes, shape.keyLen, surrender)) return kit;
    return B_SetKeyInfo(key, shape.keyInfo, k.bytes);
  };
  auto setIv = [&]() -> int {
    if (shape.keyNeedsObject && !cipher) return 0;
    if (int kit = B_GenerateRandomBytes(random, iv.bytes, shape.ivLen, surrender)) return kit;
    return B_SetAlgorithmInfo(cipher, shape.ivInfo, iv.bytes);
  };
  // The order decides which bytes of the generator's stream become key and which become IV. With
  // DES the first 8 bytes are the key and the next 8 the IV; with AES-128 the first 16 are the IV.
  // Swapping them changes the result for a generator in a known state.
  int kit = shape.keyFirst ? setKey() : setIv();
  if (!kit) kit = shape.keyFirst ? setIv() : setKey();
  return kit ? PromoteBSAFE2Error(shape.context, kit, TK_BAD_ARGUMENT, errorCtx) : 0;
}

}  // namespace

// Packs an RC2 width into bits 4 to 11 of a type word, leaving the low four bits free for the
// algorithm token. Adding 224 is subtracting 32 modulo 256, so a width of 32 is stored as zero:
// 128 gives 352 % 256 = 96, shifted to 0x600, and 40 gives 8, shifted to 0x80.
UINT4 RC2TypeBits(UINT4 effectiveBits) { return ((effectiveBits + 224) % 256) << 4; }

// Undoes RC2TypeBits for widths 0 to 255 and ignores the token bits: 0x600 yields 96 + 32 = 128. A
// type word with no width bits set means 32.
unsigned int RC2EffectiveBits(UINT4 typeWord) { return (((typeWord >> 4) & 0xFF) + 32) % 256; }

int DES_CBCSetAlgorithmAndKey(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, UINT4, B_ALGORITHM_OBJ random,
                              ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  static const DekShape shape = {8, KI_DES8Strong, 8, AI_DES_CBCPadIV8, true, true,
                                 "setting DES-CBC algorithm"};
  return SetDek(shape, cipher, key, random, errorCtx, surrender);
}

int DES_EDE3_CBCSetAlgorithmAndKey(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, UINT4,
                                   B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx,
                                   A_SURRENDER_CTX *surrender) {
  static const DekShape shape = {24, KI_DES24Strong, 8, AI_DES_EDE3_CBCPadIV8, true, true,
                                 "setting DES-EDE3-CBC algorithm"};
  return SetDek(shape, cipher, key, random, errorCtx, surrender);
}

int RC2_CBCSetAlgorithmAndKey(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, UINT4 dekType,
                              B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx,
                              A_SURRENDER_CTX *surrender) {
  Wiped k, iv;
  // The params hold a pointer to the IV buffer, not the bytes, so the IV must be drawn before the
  // params are given to the kit.
  A_RC2_CBC_PARAMS params = {RC2EffectiveBits(dekType), iv.bytes};
  int kit = B_GenerateRandomBytes(random, iv.bytes, 8, surrender);
  if (!kit) kit = B_SetAlgorithmInfo(cipher, AI_RC2_CBCPad, reinterpret_cast<POINTER>(&params));
  // The key is drawn after the IV, as in the AES setters, and a failure in an earlier step leaves
  // the key object untouched.
  if (!kit) kit = B_GenerateRandomBytes(random, k.bytes, 8, surrender);
  if (!kit) kit = B_SetKeyInfo(key, KI_8Byte, k.bytes);
  return kit ? PromoteBSAFE2Error("setting RC2-CBC algorithm", kit, TK_BAD_ARGUMENT, errorCtx) : 0;
}

int AES128_CBCPadSetAlgorithmAndKey(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, UINT4,
                                    B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx,
                                    A_SURRENDER_CTX *surrender) {
  static const DekShape shape = {16, KI_16Byte, 16, AI_AES128_CBCPad, false, false,
                                 "setting AES128_CBCPAD algorithm"};
  return SetDek(shape, cipher, key, random, errorCtx, surrender);
}

int AES192_CBCPadSetAlgorithmAndKey(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, UINT4,
                                    B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx,
                                    A_SURRENDER_CTX *surrender) {
  static const DekShape shape = {24, KI_24Byte, 16, AI_AES192_CBCPad, false, false,
                                 "setting AES192_CBCPAD algorithm"};
  return SetDek(shape, cipher, key, random, errorCtx, surrender);
}

int AES256_CBCPadSetAlgorithmAndKey(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, UINT4,
                                    B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx,
                                    A_SURRENDER_CTX *surrender) {
  static const DekShape shape = {32, KI_32Byte, 16, AI_AES256_CBCPad, false, false,
                                 "setting AES256_CBCPAD algorithm"};
  return SetDek(shape, cipher, key, random, errorCtx, surrender);
}

// The fixed-width getters do not look at the cipher object; they rely on GetDEKAlgorithmType
// having matched it to their row first.
int DES_CBCGetAlgorithmType(UINT4 *t, B_ALGORITHM_OBJ, ERROR_CTX *) {
  *t = DEK_DES_CBC;
  return 0;
}
int DES_EDE3_CBCGetAlgorithmType(UINT4 *t, B_ALGORITHM_OBJ, ERROR_CTX *) {
  *t = DEK_DES_EDE3_CBC;
  return 0;
}
int AES128_CBCPadGetAlgorithmType(UINT4 *t, B_ALGORITHM_OBJ, ERROR_CTX *) {
  *t = DEK_AES128_CBC;
  return 0;
}
int AES192_CBCPadGetAlgorithmType(UINT4 *t, B_ALGORITHM_OBJ, ERROR_CTX *) {
  *t = DEK_AES192_CBC;
  return 0;
}
int AES256_CBCPadGetAlgorithmType(UINT4 *t, B_ALGORITHM_OBJ, ERROR_CTX *) {
  *t = DEK_AES256_CBC;
  return 0;
}

// Unlike its neighbours this must read the object, since the width is part of the type word. A
// width of 128 gives 0x600 combined with the DEK_RC2_CBC token.
int RC2_CBCGetAlgorithmType(UINT4 *t, B_ALGORITHM_OBJ cipher, ERROR_CTX *errorCtx) {
  POINTER info = nullptr;
  int kit = B_GetAlgorithmInfo(&info, cipher, AI_RC2_CBCPad);
  if (kit) return PromoteBSAFE2Error("reading DEK algorithm ID", kit, TK_BAD_ARGUMENT, errorCtx);
  *t = RC2TypeBits(reinterpret_cast<A_RC2_CBC_PARAMS *>(info)->effectiveKeyBits) | DEK_RC2_CBC;
  return 0;
}

// Finds the row before it asks for a generator, so an unknown type fails without touching random.
// The whole dekType is handed on, not just the token, because the RC2 setter needs the width bits.
int SetDEKAlgorithmAndKeyFromType(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, UINT4 dekType,
                                  MemoryObject random, ERROR_CTX *errorCtx,
                                  A_SURRENDER_CTX *surrender) {
  int i = 0;
  if (FindAlgorithmEntryByToken(&i, static_cast<int>(dekType & 0xF), DEK_ALGORITHM_MAP)) {
    return TK_UNKNOWN_DEK;
  }
  B_ALGORITHM_OBJ generator = nullptr;
  if (int s = GetRandomAlgorithmObject(&generator, random)) return s;
  return DEK_ALGORITHM_MAP[i].setAlgorithmAndKey(cipher, key, dekType, generator, errorCtx,
                                                 surrender);
}

int GetDEKAlgorithmType(UINT4 *dekType, B_ALGORITHM_OBJ cipher, ERROR_CTX *errorCtx) {
  if (!dekType) return TK_NULL_ARGUMENT;
  int i = 0;
  int status = FindAlgorithmEntryByAlgObject(&i, cipher, DEK_ALGORITHM_MAP, errorCtx);
  // The lookup's general not-found code becomes the DEK-specific one; other failures pass through
  // unchanged.
  if (status) return status == TK_NOT_FOUND ? TK_UNKNOWN_DEK : status;
  POINTER info = nullptr;
  // The info is not used here. The call confirms that the object answers for the row's ai before a
  // getter that may ignore the object reports success.
  int kit = B_GetAlgorithmInfo(&info, cipher, DEK_ALGORITHM_MAP[i].ai);
  if (kit) return PromoteBSAFE2Error("reading DEK algorithm ID", kit, TK_BAD_ARGUMENT, errorCtx);
  return DEK_ALGORITHM_MAP[i].getType(dekType, cipher, errorCtx);
}

// ---- PBE ----------------------------------------------------------------------

int DES_PBESetAlgorithmFromSalt(const ALGORITHM_MAP *row, B_ALGORITHM_OBJ obj, UINT4,
                                const unsigned char *salt) {
  // The cast is needed because the kit's struct takes a non-const pointer.
  B_PBE_PARAMS params = {const_cast<unsigned char *>(salt), PBE_ITERATION_COUNT};
  return B_SetAlgorithmInfo(obj, row->ai, reinterpret_cast<POINTER>(&params));
}

int RC2_PBESetAlgorithmFromSalt(const ALGORITHM_MAP *row, B_ALGORITHM_OBJ obj, UINT4 pbeType,
                                const unsigned char *salt) {
  A_RC2_PBE_PARAMS params = {RC2EffectiveBits(pbeType), const_cast<unsigned char *>(salt),
                             PBE_ITERATION_COUNT};
  return B_SetAlgorithmInfo(obj, row->ai, reinterpret_cast<POINTER>(&params));
}

// Expects 16 bytes at salt: the first 8 are the PBE salt and the last 8 become the IV of the
// DES-EDE3 cipher. A caller with just 8 bytes would make the kit read past them.
int SHA256_3DES_PBESetAlgorithmFromSalt(const ALGORITHM_MAP *row, B_ALGORITHM_OBJ obj, UINT4,
                                        const unsigned char *salt) {
  // Selects SHA-256 for the HMAC; the params below point at this local, so it must stay alive
  // through the set call.
  B_DIGEST_SPECIFIER prf = {AI_SHA256, nullptr};
  A_PKCS5_V2_PBE_PARAMS params = {const_cast<unsigned char *>(salt), 8, PBE_ITERATION_COUNT, 24,
                                  AI_HMAC, reinterpret_cast<POINTER>(&prf), AI_HMAC_BER,
                                  AI_DES_EDE3_CBCPadIV8,
                                  const_cast<unsigned char *>(salt + 8), AI_DES_EDE3_CBCPadBER};
  return B_SetAlgorithmInfo(obj, row->ai, reinterpret_cast<POINTER>(&params));
}

// Either output may be null. On an unknown type both are left as they were.
int RecognizePBEAlgorithm(B_INFO_TYPE *saltDigestAI, B_INFO_TYPE *berAI, UINT4 pbeType) {
  int i = 0;
  if (FindAlgorithmEntryByToken(&i, static_cast<int>(pbeType & 0xF), PBE_ALGORITHM_MAP)) {
    return TK_UNKNOWN_PBE;
  }
  if (saltDigestAI) *saltDigestAI = PBE_ALGORITHM_MAP[i].digestAI;
  if (berAI) *berAI = PBE_ALGORITHM_MAP[i].berAI;
  return 0;
}

// Must agree with what the row setters read from salt: 16 bytes for PBE_PKCS5_V2_SHA256_3DES, 8
// for other known types. An unknown type gives 0 rather than an error, so check the type with
// RecognizePBEAlgorithm first.
unsigned int PBESaltDataLength(UINT4 pbeType) {
  int i = 0;
  if (FindAlgorithmEntryByToken(&i, static_cast<int>(pbeType & 0xF), PBE_ALGORITHM_MAP)) return 0;
  return PBE_ALGORITHM_MAP[i].token == PBE_PKCS5_V2_SHA256_3DES ? 16 : 8;
}

// The salt must hold PBESaltDataLength(pbeType) bytes; no length is passed, so a short one cannot
// be detected here.
int SetPBEAlgorithmFromSalt(B_ALGORITHM_OBJ obj, UINT4 pbeType, const unsigned char *salt,
                            ERROR_CTX *errorCtx) {
  if (!salt) return TK_NULL_ARGUMENT;
  int i = 0;
  if (FindAlgorithmEntryByToken(&i, static_cast<int>(pbeType & 0xF), PBE_ALGORITHM_MAP)) {
    return TK_UNKNOWN_PBE;
  }
  int kit = PBE_ALGORITHM_MAP[i].setFromSalt(&PBE_ALGORITHM_MAP[i], obj, pbeType, salt);
  return kit ? PromoteBSAFE2Error("setting PBE algorithm", kit, TK_BAD_ARGUMENT, errorCtx) : 0;
}
