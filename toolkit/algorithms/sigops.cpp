// Signatures: RSA message signatures over a DigestInfo (software and through
// the hardware-signing block), signatures over DER blocks, verification and
// the ECDSA signature forms.
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/berhandlers.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/names/name.h"
#include "toolkit/objects/owned.h"

namespace {

// Builds, recovers and checks signatures by driving the crypto kit and turning its errors into TK_
// codes. The RSA message path signs a ready digest wrapped in a DigestInfo, in software or through
// a hardware callback, while the ASN path gives the kit the data itself to hash and sign. The
// positional functions pack their output arguments into a SignatureOut and pass control to helpers
// in the unnamed namespace. Recovering a message signature yields a digest that the caller must
// still compare, whereas verifying answers with a status. No state is kept between calls.
enum { kBlockSize = 512 };

// The stack buffer for DigestInfo blocks and decrypted signature blocks;
// wiped on every path.
using Block = WipedBytes<kBlockSize>;

// Wraps the digest with its algorithm identifier, so the signature also binds which hash was used.
// A SHA-1 digest of 20 bytes becomes a DigestInfo of 35. The length lands in block->len, and the
// kit is told the limit of kBlockSize.
int EncodeDigestInfo(Block *block, const unsigned char *digest, unsigned int digestLen,
                     B_ALGORITHM_OBJ digestAlg, ERROR_CTX *errorCtx) {
  ITEM algId = {};
  if (int s = GetDigestAlgorithmID(&algId, digestAlg, errorCtx)) return s;
  int kit = B_EncodeDigestInfo(block->bytes, &block->len, kBlockSize, &algId, digest, digestLen);
  return kit ? PromoteBSAFE2Error("computing message signature", kit, TK_BAD_ARGUMENT, errorCtx) : 0;
}

// Reports the length before checking the room, so a caller that gets TK_BUFFER_TOO_SMALL can read
// the size it needs from *outLen. With len 35 and maxOut 20, *outLen is 35 and out is untouched.
// outLen must not be null here; the callers check it first.
int CopyOut(unsigned char *out, unsigned int *outLen, unsigned int maxOut, const unsigned char *src,
            unsigned int len) {
  *outLen = len;
  if (maxOut < len) return TK_BUFFER_TOO_SMALL;
  // A zero length skips the copy, so src and out may then be null.
  if (len) T_memcpy(out, src, len);
  return 0;
}

// EC_SIGNATURE_TEMPLATE: Ecdsa-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }
const ASN_TEMPLATE EC_SIGNATURE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 1,
     nullptr},                                                                               // r
    {ASN_TAG_INTEGER, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 2,
     nullptr},                                                                               // s
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Where a signature (or a recovered digest) goes and where failures are
// told: the positional functions below fill one and call the engine after
// them.
struct SignatureOut {
  unsigned char *out;
  // Receives the length in bytes. After TK_BUFFER_TOO_SMALL from CopyOut it holds the needed size,
  // not a written one.
  unsigned int *outLen;
  unsigned int maxOut;
  ERROR_CTX *errorCtx;
  // Null on the hardware path, which takes no surrender context.
  A_SURRENDER_CTX *surrender;
};

// Signing is encryption of the DigestInfo with the private key, so rsaPrivate must be an algorithm
// object set up for that, padding included. A null outLen is refused further down, in UpdateFinal.
// No random object is passed.
int SignDigestInfo(const SignatureOut &o, B_ALGORITHM_OBJ rsaPrivate, B_KEY_OBJ privateKey,
                   const unsigned char *digest, unsigned int digestLen,
                   B_ALGORITHM_OBJ digestAlg) {
  Block block;
  if (int s = EncodeDigestInfo(&block, digest, digestLen, digestAlg, o.errorCtx)) return s;
  return T_EncryptData(rsaPrivate, privateKey, o.out, o.outLen, o.maxOut, block.bytes, block.len,
                       nullptr, o.errorCtx, o.surrender);
}

// Signs through the callbacks of hw, chosen by its key algorithm. RSA gets a DigestInfo to sign;
// DSA gets the bare digest, and its raw answer is then encoded as DER. The signer's name tells the
// device which key is meant, as DER for RSA and as the name object for DSA.
int SignDigestThroughBlock(const SignatureOut &o, const unsigned char *digest,
                           unsigned int digestLen, B_ALGORITHM_OBJ digestAlg,
                           MemoryObject signerName, const HW_CTX *hw) {
  unsigned char *out = o.out;
  unsigned int *outLen = o.outLen;
  const unsigned int maxOut = o.maxOut;
  ERROR_CTX *errorCtx = o.errorCtx;
  if (!hw || !outLen) return TK_NULL_ARGUMENT;
  unsigned char *nameDer = nullptr;
  unsigned int nameLen = 0;
  // Runs before the key algorithm is looked at, so a name that can't be encoded fails the DSA path
  // too, although only the RSA callback takes the DER.
  if (int s = GetNameDER(&nameDer, &nameLen, signerName, errorCtx)) return s;
  Block block;
  WipedBlock result;
  if (hw->keyAlgorithm == HW_KEY_RSA) {
    if (!hw->rsaBlock) return TK_NULL_ARGUMENT;
    if (int s = EncodeDigestInfo(&block, digest, digestLen, digestAlg, errorCtx)) return s;
    if (int s = hw->rsaBlock(hw->device, ITEM{nameDer, nameLen}, &result.item,
                             ITEM{block.bytes, block.len}, 32)) {
      return s;
    }
    // The callback answers L+1 bytes, the first one zero.
    if (!result.item.data || result.item.len < 2) return TK_BAD_ARGUMENT;
    // Drops the leading byte: an answer of 129 bytes gives a signature of 128. The length check
    // above guarantees that at least one byte remains.
    return CopyOut(out, outLen, maxOut, result.item.data + 1, result.item.len - 1);
  }
  if (hw->keyAlgorithm == HW_KEY_DSA) {
    if (!hw->dsaSign) return TK_NULL_ARGUMENT;
    ITEM dig = {const_cast<unsigned char *>(digest), digestLen};
    // The callback's answer goes into a WipedBlock, as does the DER made from it, so both are
    // released on the early returns as well.
    if (int s = hw->dsaSign(&result.item, &dig, signerName, hw->device)) return s;
    WipedBlock der;
    if (int s = EncodeDSASignatureAlloc(&der.item, &result.item)) return s;
    return CopyOut(out, outLen, maxOut, der.item.data, der.item.len);
  }
  return TK_NOT_SUPPORTED;
}

// Runs the kit's init, update and final over the whole data block, with kit carrying the first
// failure past the remaining steps. random may be null for schemes that draw no random value.
int SignData(const SignatureOut &o, B_ALGORITHM_OBJ signatureAlg, const ITEM *data,
             B_KEY_OBJ privateKey, B_ALGORITHM_OBJ random) {
  A_SURRENDER_CTX *surrender = o.surrender;
  if (!data || !o.outLen) return TK_NULL_ARGUMENT;
  int number = 0;
  // The number itself is not used. The call is a gate: an algorithm object whose signature type
  // can't be determined is turned away before the kit starts signing.
  if (int s = GetSignatureAlgorithmType(&number, signatureAlg, o.errorCtx)) return s;
  int kit = B_SignInit(signatureAlg, privateKey, MORLA_CHOOSER, surrender);
  if (!kit) kit = B_SignUpdate(signatureAlg, data->data, data->len, surrender);
  if (!kit) kit = B_SignFinal(signatureAlg, o.out, o.outLen, o.maxOut, random, surrender);
  return kit ? PromoteBSAFE2Error("computing ASN signature", kit, TK_BAD_ARGUMENT, o.errorCtx) : 0;
}

// Opens the signature with the public key, splits the DigestInfo inside and hands back the digest
// it carries. A zero return means that the signature opened and named the expected hash; the
// caller still has to compare the digest with its own.
int RecoverDigest(const SignatureOut &o, B_ALGORITHM_OBJ rsaPublic, B_KEY_OBJ publicKey,
                  const unsigned char *signature, unsigned int signatureLen,
                  B_ALGORITHM_OBJ expectedDigest) {
  ERROR_CTX *errorCtx = o.errorCtx;
  if (!o.outLen) return TK_NULL_ARGUMENT;
  Block block;
  int s = T_DecryptData(rsaPublic, publicKey, block.bytes, &block.len, kBlockSize, signature,
                        signatureLen, errorCtx, o.surrender);
  // A block that doesn't decrypt properly is an ordinary sign of a wrong signature or key, so it
  // is reported as a mismatch. Other failures keep their own code.
  if (s) return s == TK_BAD_PROTECTED_DATA ? TK_DIGEST_MISMATCH : s;
  ITEM algId = {}, inner = {};
  int kit = B_DecodeDigestInfo(&algId, &inner, block.bytes, block.len);
  if (kit) return PromoteBSAFE2Error("verifying message signature", kit, TK_BAD_ARGUMENT, errorCtx);
  B_INFO_TYPE ber = nullptr;
  if ((s = GetDigestAlgorithmBERInfoType(&ber, expectedDigest, errorCtx))) return s;
  // The hash named in the signature is checked by letting the kit parse its identifier as the
  // expected type. The object exists just for this check, and its owner frees it on each return.
  AlgorithmOwner named;
  kit = B_CreateAlgorithmObject(&named.h);
  if (!kit) kit = B_SetAlgorithmInfo(named.h, ber, reinterpret_cast<POINTER>(&algId));
  // The identifier names another hash than expectedDigest, so it counts as a mismatch and not as a
  // kit failure.
  if (kit == BE_WRONG_ALGORITHM_INFO) return TK_DIGEST_MISMATCH;
  if (kit) return PromoteBSAFE2Error("verifying message signature", kit, TK_BAD_ARGUMENT, errorCtx);
  // Copied out while block is still alive, since its bytes are wiped when the function returns.
  return CopyOut(o.out, o.outLen, o.maxOut, inner.data, inner.len);
}

}  // namespace

int ComputeMessageSignature(B_ALGORITHM_OBJ rsaPrivate, unsigned char *out, unsigned int *outLen,
                            unsigned int maxOut, const unsigned char *digest,
                            unsigned int digestLen, B_ALGORITHM_OBJ digestAlg,
                            B_KEY_OBJ privateKey, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender) {
  return SignDigestInfo({out, outLen, maxOut, errorCtx, surrender}, rsaPrivate, privateKey, digest,
                        digestLen, digestAlg);
}

int HWComputeMessageSignature(unsigned char *out, unsigned int *outLen, unsigned int maxOut,
                              const unsigned char *digest, unsigned int digestLen,
                              B_ALGORITHM_OBJ digestAlg, MemoryObject signerName,
                              const HW_CTX *hw, ERROR_CTX *errorCtx) {
  return SignDigestThroughBlock({out, outLen, maxOut, errorCtx, nullptr}, digest, digestLen,
                                digestAlg, signerName, hw);
}

// Passes no random object, which suits schemes such as RSA with PKCS #1 v1.5 padding. A scheme
// that needs a fresh random value for each signature, such as DSA, goes through
// ComputeASNSignatureWithRandomObject.
int ComputeASNSignature(B_ALGORITHM_OBJ signatureAlg, unsigned char *out, unsigned int *outLen,
                        unsigned int maxOut, const ITEM *data, B_KEY_OBJ privateKey,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return SignData({out, outLen, maxOut, errorCtx, surrender}, signatureAlg, data, privateKey,
                  nullptr);
}

int ComputeASNSignatureWithRandomObject(B_ALGORITHM_OBJ signatureAlg, unsigned char *out,
                                        unsigned int *outLen, unsigned int maxOut,
                                        const ITEM *data, B_KEY_OBJ privateKey,
                                        B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx,
                                        A_SURRENDER_CTX *surrender) {
  return SignData({out, outLen, maxOut, errorCtx, surrender}, signatureAlg, data, privateKey,
                  random);
}

int DecryptMessageSignature(unsigned char *digest, unsigned int *digestLen, unsigned int maxDigest,
                            B_ALGORITHM_OBJ rsaPublic, B_KEY_OBJ publicKey,
                            const unsigned char *signature, unsigned int signatureLen,
                            B_ALGORITHM_OBJ expectedDigest, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender) {
  return RecoverDigest({digest, digestLen, maxDigest, errorCtx, surrender}, rsaPublic, publicKey,
                       signature, signatureLen, expectedDigest);
}

// Takes surrender before errorCtx, the reverse of VerifyASNSignature. signatureAlg must already be
// set, as the kit is initialised with it here. The code separates a signature that is wrong from
// an engine that failed.
int VerifySignature(B_ALGORITHM_OBJ signatureAlg, const ITEM *data, const unsigned char *signature,
                    unsigned int signatureLen, B_KEY_OBJ publicKey, A_SURRENDER_CTX *surrender,
                    ERROR_CTX *errorCtx) {
  if (!data) return TK_NULL_ARGUMENT;
  int kit = B_VerifyInit(signatureAlg, publicKey, MORLA_CHOOSER, surrender);
  if (kit) return PromoteBSAFE2Error("Initializing signature algorithm", kit, TK_SIGNATURE_INIT, errorCtx);
  kit = B_VerifyUpdate(signatureAlg, data->data, data->len, surrender);
  if (kit) return ConvertBSAFE2Error(kit);
  kit = B_VerifyFinal(signatureAlg, signature, signatureLen, nullptr, surrender);
  // A signature of the wrong length or form is as invalid as one with the wrong value, so all
  // three kit codes give the same answer. Anything else is a failure to reach an answer and keeps
  // a distinct code.
  switch (kit) {
    case 0: return 0;
    case BE_WRONG_ENCODING:
    case BE_INPUT_LEN:
    case BE_SIGNATURE: return TK_SIGNATURE_NOT_VERIFIED;
    default: return ConvertBSAFE2Error(kit);  // never taken for a valid signature
  }
}

// Builds the algorithm object from the encoded identifier, then leaves the check to
// VerifySignature. Setting the algorithm must come first, because both the type lookup and the
// verification read it from alg.h.
int VerifyASNSignature(const ITEM *data, const SIGNATURE_BITS *signature,
                       const ITEM *signatureAlgorithm, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx,
                       A_SURRENDER_CTX *surrender) {
  if (!data || !signature || !signatureAlgorithm) return TK_NULL_ARGUMENT;
  // Signature values are whole octets, so a bit string with unused bits can't be a valid one.
  if (signature->unusedBits != 0) return TK_SIGNATURE_NOT_VERIFIED;
  AlgorithmOwner alg;
  if (int kit = B_CreateAlgorithmObject(&alg.h)) {
    return PromoteBSAFE2Error("verifying ASN signature", kit, TK_BAD_ARGUMENT, errorCtx);
  }
  if (int s = SetSignatureAlgorithmFromID(alg.h, signatureAlgorithm, errorCtx)) return s;
  int number = 0;
  if (int s = GetSignatureAlgorithmType(&number, alg.h, errorCtx)) return s;
  return VerifySignature(alg.h, data, signature->data, signature->len, publicKey, surrender,
                         errorCtx);
}

// Turns the raw form, r followed by s in equal halves, into a DER sequence of two integers. For 64
// raw bytes, r is bytes 0 to 31 and s is bytes 32 to 63. out and raw must be different ITEMs,
// because *out is cleared before raw is read.
int EncodeECCSignatureAlloc(ITEM *out, const ITEM *raw) {
  if (!out || !raw || !raw->data) return TK_NULL_ARGUMENT;
  *out = {};
  // An odd length has no middle to split at, and an empty value holds no integers.
  if (raw->len == 0 || raw->len % 2) return TK_BAD_ARGUMENT;
  unsigned int half = raw->len / 2;
  ITEM r = {raw->data, half}, s = {raw->data + half, half};
  // Slots are indexed by the numbers in the template, 1 for r and 2 for s. Slot 0 has no entry
  // there and stays null.
  void *slots[3] = {nullptr, &r, &s};
  return T_BEREncodeAlloc(out, EC_SIGNATURE_TEMPLATE, slots);
}

// Turns the DER sequence back into the raw form in a new T_malloc block, which the caller must
// free. On failure *out stays empty. With orderLen 0 the width is that of the longer integer,
// which can fall short of the curve's real width, so callers that need a fixed size should pass
// orderLen.
int DecodeECCSignatureAlloc(ITEM *out, const ITEM *der, unsigned int orderLen) {
  if (!out || !der || !der->data) return TK_NULL_ARGUMENT;
  *out = {};
  ITEM r = {}, s = {};
  void *slots[3] = {nullptr, &r, &s};
  if (int status = T_BERDecode(nullptr, EC_SIGNATURE_TEMPLATE, slots, der->data, der->len)) {
    return status;
  }
  unsigned int width = orderLen ? orderLen : (r.len > s.len ? r.len : s.len);
  // Also keeps the offsets below from going negative: r.len and s.len never exceed width when the
  // copies run.
  if (r.len > width || s.len > width) return TK_BAD_ENCODING;
  // Both halves right-aligned in fields of the order's length, so that the
  // raw form splits back at its middle.
  POINTER joined = T_malloc(2 * width);
  if (!joined) return TK_NO_MEMORY;
  // The bytes left of a short integer are its leading zeros and must be set, as T_malloc doesn't
  // clear the block.
  T_memset(joined, 0, 2 * width);
  // With width 32, an r of 31 bytes starts at offset 1 and an s of 32 bytes at offset 32, giving
  // 64 bytes in all.
  T_memcpy(joined + width - r.len, r.data, r.len);
  T_memcpy(joined + 2 * width - s.len, s.data, s.len);
  *out = {joined, 2 * width};
  return 0;
}
