// Signing DER blocks with a me member's key, and verifying signed blocks
// with a you member's.
#include <array>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/signedval.h"
#include "toolkit/issuing/signder.h"
#include "toolkit/issuing/swsign.h"
#include "toolkit/issuing/swsignkey.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/x509/fields.h"

namespace {

// The signature number of a plain member's key: SHA-1 with RSA (the SET
// signature), DSA with SHA-1 for a DSA key.
int PlainNumber(int *number, int keyType) {
  // Every type other than OAEP and DSA falls to SHA-1 with RSA, so callers must deal with EC keys
  // before asking. Both callers do: one refuses them, the other goes to ECDSANumber.
  if (keyType == KEY_TYPE_RSA_OAEP) return TK_OAEP_KEY_SIGNING;
  *number = keyType == KEY_TYPE_DSA ? SIG_PKIX_DSA_SHA1 : SIG_SHA1_RSA;
  return 0;
}

// Besides the type this hands back a pointer to the key size, which only the ECDSA choice reads.
int MeKeyType(int *keyType, UINT4 **size, MeSetObject set, unsigned int index) {
  return GetMeSubjectKeyInfo(keyType, size, set, index, nullptr);
}

// Splits the signed value into its three parts, then checks the signature over the first with the
// algorithm named by the second. The caller's block is written only after the signature verifies.
// It points into signedBlock, so it is valid only as long as that buffer is and must not be freed.
int Verify(ITEM *block, const ITEM *signedBlock, B_KEY_OBJ key, const char *context,
           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!block || !signedBlock) return TK_NULL_ARGUMENT;
  ITEM tbs{}, algId{};
  ASN_BIT_STRING bits{};
  // Slot 0 stands for the outer SEQUENCE and takes nothing; slots 1 to 3 follow the template's
  // order of signed part, algorithm and bit string.
  void *slots[4] = {nullptr, &tbs, &algId, &bits};
  if (int rc = T_BERDecode(nullptr, SIGNED_VALUE_TEMPLATE, slots, signedBlock->data,
                           signedBlock->len))
    return rc;
  if (int rc = VerifyASNSignature(&tbs, &bits, &algId, key, errorCtx, surrender))
    return PromoteError(context, rc, TK_CERT_CHAIN, errorCtx);
  *block = tbs;
  return 0;
}

}  // namespace

// Signs the block's bytes as they stand, then wraps them with the signature. The key is only
// borrowed. A null random is passed on for the algorithms that need none.
int SignDERWithKey(ITEM *out, const ITEM *block, B_KEY_OBJ key, int number,
                   B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!out || !block || !key) return TK_NULL_ARGUMENT;
  B_ALGORITHM_OBJ alg = nullptr;
  if (B_CreateAlgorithmObject(&alg)) return TK_NO_MEMORY;
  SignatureBuffer sig;
  ITEM algId{};
  // Called here to set up alg for the signing step. The identifier it yields is not used further,
  // since AddDERSignatureAlloc makes its own from the same number.
  int rc = GetSignatureAlgorithmIDFromType(&algId, number, alg, errorCtx);
  if (!rc)
    rc = ComputeASNSignatureWithRandomObject(alg, sig.bytes.data(), &sig.len, SW_SIGNATURE_MAX,
                                             block, key, random, errorCtx, surrender);
  // Destroyed before rc is looked at, so success and failure both release it.
  B_DestroyAlgorithmObject(&alg);
  if (rc) return rc;
  const ITEM signature{sig.bytes.data(), sig.len};
  // The block's shape is checked only in here, after signing: one that is not a single SEQUENCE
  // costs a signature and then fails, with out left untouched.
  return AddDERSignatureAlloc(out, block, &signature, number);
}

int SoftwareSignBlockAlloc(ITEM *out, const ITEM *block, MeSetObject set, unsigned int index) {
  int keyType = 0;
  UINT4 *size = nullptr;
  if (int rc = MeKeyType(&keyType, &size, set, index)) return rc;
  // Refused because ECDSA needs a random object, which this call has no parameter for;
  // SoftwareSignBlockAllocWithRandomObject takes one.
  if (keyType == KEY_TYPE_EC) return TK_EC_KEY_NOT_ALLOWED;
  int number = 0;
  if (int rc = PlainNumber(&number, keyType)) return rc;
  B_KEY_OBJ key = nullptr;
  if (int rc = GetMePrivateKeyByIndex(&key, set, index)) return rc;
  return SignDERWithKey(out, block, key, number, nullptr, nullptr, nullptr);
}

// The member's key type decides everything else. An EC key of 384 bits needs an EC random object
// and gives ECDSA with SHA-384; for an RSA or DSA member random is not even looked at, and
// kitRandom stays null.
int SoftwareSignBlockAllocWithRandomObject(ITEM *out, const ITEM *block, MeSetObject set,
                                           unsigned int index, RandomObject random) {
  int keyType = 0;
  UINT4 *size = nullptr;
  if (int rc = MeKeyType(&keyType, &size, set, index)) return rc;
  B_ALGORITHM_OBJ kitRandom = nullptr;
  int number = 0;
  if (keyType == KEY_TYPE_EC) {
    // A missing random object and one of the wrong kind give the same answer here, whereas
    // SoftwareSignCert tells them apart.
    if (int rc = ECRandom(&kitRandom, random, RANDOM_E_NOT_EC)) return rc;
    if (int rc = ECDSANumber(&number, size)) return rc;
  } else if (int rc = PlainNumber(&number, keyType)) {
    return rc;
  }
  B_KEY_OBJ key = nullptr;
  if (int rc = GetMePrivateKeyByIndex(&key, set, index)) return rc;
  return SignDERWithKey(out, block, key, number, kitRandom, nullptr, nullptr);
}

// The pattern, not the key type, selects the key, and the signature number is fixed. A member
// without a fitting key is turned away before anything is signed.
int SETSoftwareSignBlockAlloc(ITEM *out, const ITEM *block, MeSetObject set,
                              const KeyUsagePattern *pattern, unsigned int index) {
  B_KEY_OBJ key = nullptr;
  if (int rc = SETGetMePrivateKeyByIndexUsage(&key, set, index, pattern)) return rc;
  return SignDERWithKey(out, block, key, SIG_SHA1_RSA, nullptr, nullptr, nullptr);
}

int SoftwareVerifyBlockAlloc(ITEM *block, const ITEM *signedBlock, YouSetObject set,
                             unsigned int index, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = GetYouSetYouStruct(&b, set, index)) return rc;
  // Checked before decoding, so an encryption-only key is reported as such even when the signed
  // block is malformed. An unknown key kind is let through to the verification itself.
  if (b->keyKind && b->keyKind->keyType == KEY_TYPE_RSA_OAEP)
    return PromoteError("verifying signature with encryption key", TK_OAEP_KEY_SIGNING,
                        TK_OAEP_KEY_SIGNING, errorCtx);
  return Verify(block, signedBlock, b->publicKey, "verifying signature", errorCtx, surrender);
}

// The key comes from SETGetYouPublicKeyByIndexUsage, so a CRL-signing pattern verifies with the
// member's second public key and others with the first, provided its key usage fits.
int SETSoftwareVerifyBlockAlloc(ITEM *block, const ITEM *signedBlock, YouSetObject set,
                                unsigned int index, const KeyUsagePattern *pattern,
                                ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  B_KEY_OBJ key = nullptr;
  if (int rc = SETGetYouPublicKeyByIndexUsage(&key, set, index, pattern)) return rc;
  return Verify(block, signedBlock, key, "verifying CRL signature", errorCtx, surrender);
}
