// Password-based protection of data: PBE packages {AlgorithmIdentifier,
// encrypted data} (the shape of PKCS #8 EncryptedPrivateKeyInfo).
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/owned.h"

namespace {

// Encrypts data under a password into a self-describing DER package and opens such packages again.
// Protect draws a salt, sets the algorithm and key, encrypts into a scratch block, then encodes
// the algorithm identifier and ciphertext together; Unprotect decodes the package first and takes
// salt and iteration count from it, so it needs no type argument. The public functions gather
// their password and error arguments into a PasswordPass for these two. EncodePBEPackageAlloc and
// DecodePBEPackage build and split packages without any encryption, using the same outer template.
enum { kSaltBuffer = 64 };

// PBE_TEMPLATE: SEQUENCE { encryptionAlgorithm AlgorithmIdentifier,
//                          encryptedData OCTET STRING }
const ASN_TEMPLATE PBE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 1, nullptr},  // AlgorithmIdentifier (whole)
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2,
     nullptr},                                                             // encrypted data
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// PBE_ALG_INFO_TEMPLATE: SEQUENCE { algorithm OBJECT IDENTIFIER,
//                                   PBEParameter ::= SEQUENCE { salt OCTET STRING,
//                                                               iterationCount INTEGER } }
const ASN_TEMPLATE PBE_ALG_INFO_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},  // OID contents
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, nullptr},  // salt
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 3, nullptr},  // iteration count
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

using Salt = WipedBytes<kSaltBuffer>;

// Treats a null item, a null data pointer and a zero length alike, so the package functions can
// reject them in one test.
bool Empty(const ITEM *i) { return !i || !i->data || i->len == 0; }

// Fresh salt bytes from the kit's generator, which seeds itself from the
// operating system.
int RandomSalt(unsigned char *salt, unsigned int len, ERROR_CTX *errorCtx) {
  // The owner releases the generator on every return. In the chain below the first kit error skips
  // the remaining steps, so a failed setup never reaches the byte generation.
  AlgorithmOwner random;
  int kit = B_CreateAlgorithmObject(&random.h);
  if (!kit) kit = B_SetAlgorithmInfo(random.h, AI_X962Random_V0, nullptr);
  if (!kit) kit = B_RandomInit(random.h, MORLA_CHOOSER, nullptr);
  if (!kit) kit = B_GenerateRandomBytes(random.h, salt, len, nullptr);
  return kit ? PromoteBSAFE2Error("computing PBE salt", kit, TK_PBE_FAILED, errorCtx) : 0;
}

// Wraps the raw password bytes as a kit key. The caller's KeyOwner holds the object from its
// creation on, so it is released even when setting the key info fails.
int PasswordKey(KeyOwner *key, const unsigned char *password, unsigned int passwordLen,
                const char *context, ERROR_CTX *errorCtx) {
  ITEM pw = {const_cast<unsigned char *>(password), passwordLen};
  int kit = B_CreateKeyObject(&key->h);
  if (!kit) kit = B_SetKeyInfo(key->h, KI_Item, reinterpret_cast<POINTER>(&pw));
  return kit ? PromoteBSAFE2Error(context, kit, TK_PBE_FAILED, errorCtx) : 0;
}

}  // namespace

// Gives the same salt for the same password and data, unlike the random salt used by Protect. The
// password is hashed first; reversing the two updates would change the result.
int ComputeSalt(unsigned char *salt, unsigned int saltSize, B_INFO_TYPE digestAI,
                const unsigned char *data, unsigned int dataLen, const unsigned char *password,
                unsigned int passwordLen, ERROR_CTX *errorCtx) {
  AlgorithmOwner digest;
  unsigned int len = 0;
  int kit = B_CreateAlgorithmObject(&digest.h);
  if (!kit) kit = B_SetAlgorithmInfo(digest.h, digestAI, nullptr);
  if (!kit) kit = B_DigestInit(digest.h, nullptr, MORLA_CHOOSER, nullptr);
  if (!kit) kit = B_DigestUpdate(digest.h, password, passwordLen, nullptr);
  if (!kit) kit = B_DigestUpdate(digest.h, data, dataLen, nullptr);
  // saltSize bounds the write, but the length produced stays in the local len, so the caller has
  // to know the digest's size.
  if (!kit) kit = B_DigestFinal(digest.h, salt, &len, saltSize, nullptr);
  return kit ? PromoteBSAFE2Error("computing PBE salt", kit, TK_PBE_FAILED, errorCtx) : 0;
}

namespace {

// The password and where failures are told, for one protection or its
// undoing; the positional functions below fill one.
struct PasswordPass {
  // May be null when passwordLen is 0.
  const unsigned char *password;
  unsigned int passwordLen;
  ERROR_CTX *errorCtx;
  // Reaches the encryption or decryption call; salt generation passes null instead.
  A_SURRENDER_CTX *surrender;
};

// The steps depend on each other: the type is checked before its salt length is asked for, and the
// salt is set in alg before encryption and before the identifier is read back.
int Protect(const PasswordPass &pass, UINT4 pbeType, unsigned char *out, unsigned int *outLen,
            unsigned int maxOut, const unsigned char *data, unsigned int dataLen) {
  const unsigned char *password = pass.password;
  const unsigned int passwordLen = pass.passwordLen;
  ERROR_CTX *errorCtx = pass.errorCtx;
  // Null data or a null password is accepted with a length of 0, so empty plaintext and an empty
  // password are valid input here.
  if (!out || !outLen || (!data && dataLen) || (!password && passwordLen)) return TK_NULL_ARGUMENT;
  AlgorithmOwner alg;
  if (int kit = B_CreateAlgorithmObject(&alg.h)) {
    return PromoteBSAFE2Error("encrypting password-protected data", kit, TK_PBE_FAILED, errorCtx);
  }
  B_INFO_TYPE saltDigest = nullptr, berAI = nullptr;
  // An unknown type must stop here, because PBESaltDataLength would answer 0 for it and the salt
  // would stay unfilled.
  if (int s = RecognizePBEAlgorithm(&saltDigest, &berAI, pbeType)) return s;
  Salt salt;
  if (int s = RandomSalt(salt.bytes, PBESaltDataLength(pbeType), errorCtx)) return s;
  if (int s = SetPBEAlgorithmFromSalt(alg.h, pbeType, salt.bytes, errorCtx)) return s;
  KeyOwner key;
  if (int s = PasswordKey(&key, password, passwordLen, "encrypting password-protected data", errorCtx)) {
    return s;
  }
  WipedBlock encrypted;
  // A scratch block of maxOut bytes is enough: the package wraps the ciphertext in further DER
  // bytes, so ciphertext that does not fit here could not fit in out either.
  encrypted.item.data = T_malloc(maxOut);
  if (!encrypted.item.data) return TK_NO_MEMORY;
  encrypted.item.len = maxOut;
  unsigned int encryptedLen = 0;
  int s = T_EncryptData(alg.h, key.h, encrypted.item.data, &encryptedLen, maxOut, data, dataLen,
                        nullptr, errorCtx, pass.surrender);
  // An algorithm the cipher call does not support is reported as a PBE failure; other codes pass
  // unchanged.
  if (s) return s == TK_NOT_SUPPORTED ? TK_PBE_FAILED : s;
  POINTER info = nullptr;
  // Reads the encoded AlgorithmIdentifier back from alg, so the package records the very salt and
  // iteration count used to encrypt.
  if (int kit = B_GetAlgorithmInfo(&info, alg.h, berAI)) {
    return PromoteBSAFE2Error("encrypting password-protected data", kit, TK_PBE_FAILED, errorCtx);
  }
  ITEM content = {encrypted.item.data, encryptedLen};
  // Slots are matched by the number in each template row: 1 is the whole AlgorithmIdentifier, 2
  // the ciphertext. Rows numbered 0 carry no value, which is why entry 0 is null.
  void *slots[3] = {nullptr, info, &content};
  return T_BEREncode(out, outLen, maxOut, PBE_TEMPLATE, slots);
}

// The decoded items point into package, so it must stay unchanged until decryption is done.
int Unprotect(const PasswordPass &pass, unsigned char *out, unsigned int *outLen,
              unsigned int maxOut, const unsigned char *package, unsigned int packageLen) {
  const unsigned char *password = pass.password;
  const unsigned int passwordLen = pass.passwordLen;
  ERROR_CTX *errorCtx = pass.errorCtx;
  if (!out || !outLen || !package || (!password && passwordLen)) return TK_NULL_ARGUMENT;
  ITEM algorithm = {}, encrypted = {};
  void *slots[3] = {nullptr, &algorithm, &encrypted};
  // Broken DER is promoted with TK_BAD_PROTECTED_DATA before the password is used at all.
  if (int s = T_BERDecode(nullptr, PBE_TEMPLATE, slots, package, packageLen)) {
    return PromoteError("decoding password-protected data", s, TK_BAD_PROTECTED_DATA, errorCtx);
  }
  AlgorithmOwner alg;
  if (int kit = B_CreateAlgorithmObject(&alg.h)) {
    return PromoteBSAFE2Error("decrypting password-protected data", kit, TK_PBE_FAILED, errorCtx);
  }
  // Must come before decryption, since the key derivation needs the package's own salt and count.
  if (int s = SetPBEAlgorithmFromID(alg.h, &algorithm, errorCtx)) return s;
  KeyOwner key;
  if (int s = PasswordKey(&key, password, passwordLen, "decrypting password-protected data", errorCtx)) {
    return s;
  }
  int s = T_DecryptData(alg.h, key.h, out, outLen, maxOut, encrypted.data, encrypted.len,
                        errorCtx, pass.surrender);
  if (s == TK_NOT_SUPPORTED) return TK_PBE_FAILED;
  // The decoding step above already uses TK_BAD_PROTECTED_DATA, so the same code from the cipher
  // is renamed to keep the two cases apart.
  if (s == TK_BAD_PROTECTED_DATA) return TK_PBE_DECRYPT;  // wrong password or damaged data
  return s;
}

}  // namespace

int PasswordProtect(unsigned char *out, unsigned int *outLen, unsigned int maxOut,
                    const unsigned char *data, unsigned int dataLen, const unsigned char *password,
                    unsigned int passwordLen, UINT4 pbeType, ERROR_CTX *errorCtx,
                    A_SURRENDER_CTX *surrender) {
  return Protect({password, passwordLen, errorCtx, surrender}, pbeType, out, outLen, maxOut, data,
                 dataLen);
}

int PasswordUnprotect(unsigned char *out, unsigned int *outLen, unsigned int maxOut,
                      const unsigned char *package, unsigned int packageLen,
                      const unsigned char *password, unsigned int passwordLen,
                      ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return Unprotect({password, passwordLen, errorCtx, surrender}, out, outLen, maxOut, package,
                   packageLen);
}

// Encodes from the inside out: the AlgorithmIdentifier becomes its own block, which is then placed
// whole in slot 1 of the outer template. The caller owns the block returned in der.
int EncodePBEPackageAlloc(ITEM *der, const ITEM *oid, const ITEM *salt, UINT4 iterations,
                          const ITEM *encrypted) {
  if (!der || Empty(oid) || Empty(salt) || Empty(encrypted)) return TK_NULL_ARGUMENT;
  *der = {};
  WipedBlock algorithm;
  // Local copies give the slot array non-const pointers without casting away the caller's const.
  ITEM o = *oid, sa = *salt;
  UINT4 count = iterations;
  void *algSlots[4] = {nullptr, &o, &sa, &count};
  if (int s = T_BEREncodeAlloc(&algorithm.item, PBE_ALG_INFO_TEMPLATE, algSlots)) return s;
  ITEM content = *encrypted;
  void *slots[3] = {nullptr, &algorithm.item, &content};
  return T_BEREncodeAlloc(der, PBE_TEMPLATE, slots);
}

// Nothing is written to the outputs until both decodes succeed, so a failure leaves them as they
// were. The returned items stay valid as long as the package bytes do.
int DecodePBEPackage(ITEM *oid, ITEM *salt, UINT4 *iterations, ITEM *encrypted,
                     const ITEM *package) {
  if (Empty(package)) return TK_NULL_ARGUMENT;
  ITEM algorithm = {}, content = {};
  void *slots[3] = {nullptr, &algorithm, &content};
  if (int s = T_BERDecode(nullptr, PBE_TEMPLATE, slots, package->data, package->len)) return s;
  ITEM o = {}, sa = {};
  UINT4 count = 0;
  void *algSlots[4] = {nullptr, &o, &sa, &count};
  // The parameters must be exactly a salt and an iteration count; another parameter layout ends
  // here with the decoder's error.
  if (int s = T_BERDecode(nullptr, PBE_ALG_INFO_TEMPLATE, algSlots, algorithm.data, algorithm.len)) {
    return s;
  }
  if (oid) *oid = o;
  if (salt) *salt = sa;
  if (iterations) *iterations = count;
  if (encrypted) *encrypted = content;
  return 0;
}
