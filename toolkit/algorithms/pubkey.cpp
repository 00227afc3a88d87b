// Public keys: the key map, setting keys from SubjectPublicKeyInfo, key sizes
// and the checks that a private key belongs to a public key.
#include <cstring>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/owned.h"

// Identifies public keys from their encoding, measures them and checks that key pairs match. This
// table drives the work: SetPublicKeyBER offers an encoding to the kit row by row, and the first
// row accepted supplies the key type, size function and pair check. Order therefore matters: the
// KEY_TYPE_RSA_SET_OAEP row repeats the first row's public format, so a plain RSA key resolves to
// KEY_TYPE_RSA. The zero keyType ends the scans. DSA and EC pair checks reload the private key
// into a fresh object and compare the public value derived there; RSA compares the public parts
// directly.
const PUBLIC_KEY_MAP PUBLIC_KEY_MAP_TABLE[] = {
    {KEY_TYPE_RSA, KI_RSAPublicBER, KI_PKCS_RSAPrivateBER, AI_PKCS_RSAPublic, AI_PKCS_RSAPrivate,
     GetRSAPublicKeyInfoAlloc, VerifyRSAKeypair},
    {KEY_TYPE_EC, KI_ECPublicBER, KI_ECPrivateBER, AI_EC_ES, AI_EC_DSA, GetECPublicKeyInfoAlloc,
     VerifyECKeypair},
    {KEY_TYPE_DSA, KI_DSAPublicX957BER, KI_DSAPrivateX957BER, AI_PKIX_DSA, AI_PKIX_DSA,
     PKIXGetDSAPublicKeyInfoAlloc, VerifyDSAKeypair},
    {KEY_TYPE_DSA, KI_DSAPublicBER, KI_DSAPrivateBER, AI_DSA, AI_DSA, GetDSAPublicKeyInfoAlloc,
     VerifyDSAKeypair},
    {KEY_TYPE_RSA_OAEP, KI_RSAPublicOAEP_BER, KI_PKCS_RSAPrivateBER, AI_PKCS_OAEP_RSAPublic,
     AI_PKCS_OAEP_RSAPrivate, GetRSAPublicKeyInfoAlloc, VerifyRSAKeypair},
    {KEY_TYPE_RSA_SET_OAEP, KI_RSAPublicBER, KI_PKCS_RSAPrivateBER, AI_SET_OAEP_RSAPublic,
     AI_SET_OAEP_RSAPrivate, GetRSAPublicKeyInfoAlloc, VerifyRSAKeypair},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// Allocates the size with T_malloc and hands the block to the caller. On failure *size is null.
int NewSize(UINT4 **size, UINT4 value) {
  *size = reinterpret_cast<UINT4 *>(T_malloc(sizeof(UINT4)));
  if (!*size) return TK_NO_MEMORY;
  **size = value;
  return 0;
}

// Reads one form of key info and promotes a kit error with the caller's context. It also serves
// private keys. The callers treat the result as belonging to the key object: they don't free it,
// and keep the object alive while they read it.
int PublicInfo(POINTER *info, B_KEY_OBJ key, B_INFO_TYPE type, const char *context,
               ERROR_CTX *errorCtx) {
  int kit = B_GetKeyInfo(info, key, type);
  return kit ? PromoteBSAFE2Error(context, kit, TK_BAD_ARGUMENT, errorCtx) : 0;
}

// Shared by both DSA rows. The size is the bit length of the prime p, not of the shorter subPrime.
int DsaSize(UINT4 **size, B_KEY_OBJ key, ERROR_CTX *errorCtx) {
  if (!size) return TK_NULL_ARGUMENT;
  POINTER info = nullptr;
  if (int s = PublicInfo(&info, key, KI_DSAPublic, "getting public key info", errorCtx)) return s;
  const ITEM &p = reinterpret_cast<A_DSA_PUBLIC_KEY *>(info)->params.prime;
  return NewSize(size, B_IntegerBits(p.data, p.len));
}

// PrivateKeyInfo ::= SEQUENCE { version INTEGER, privateKeyAlgorithm
//                               AlgorithmIdentifier, privateKey OCTET STRING,
//                               attributes [0] IMPLICIT Attributes OPTIONAL }
const ASN_TEMPLATE PRIVATE_KEY_INFO_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_INTEGER, nullptr, nullptr, 1, nullptr},                        // version
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 2, nullptr},                       // algorithm
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3,
     nullptr},                                                              // privateKey
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},                 // attributes
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// ECPrivateKey ::= SEQUENCE { version INTEGER, privateKey OCTET STRING,
//                             parameters [0] OPTIONAL, publicKey [1] OPTIONAL }
const ASN_TEMPLATE EC_PRIVATE_KEY_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_INTEGER, nullptr, nullptr, 1, nullptr},                        // version
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2,
     nullptr},                                                              // privateKey d
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, nullptr, 3, nullptr},         // [0] parameters
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_EXPLICIT(1) | ASN_OPTIONAL, nullptr, nullptr, 4, nullptr},         // [1] publicKey
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// The same without the optional parts: SEQUENCE { version, privateKey }.
const ASN_TEMPLATE EC_BARE_PRIVATE_KEY_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_INTEGER, nullptr, nullptr, 1, nullptr},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Loads a private key into a fresh key object from encoding `der` (so the
// kit derives its public value from the private one).
int Reload(KeyOwner *fresh, B_INFO_TYPE type, ITEM *der, ERROR_CTX *errorCtx) {
  int kit = B_CreateKeyObject(&fresh->h);
  if (!kit) kit = B_SetKeyInfo(fresh->h, type, reinterpret_cast<POINTER>(der));
  return kit ? PromoteBSAFE2Error("getting private key info", kit, TK_BAD_ARGUMENT, errorCtx) : 0;
}

// The PrivateKeyInfo of an EC key with the public key left out of its
// ECPrivateKey, so that loading it computes Q = d*G afresh.
int WithoutPublicPoint(WipedBlock *out, const ITEM &pkcs8) {
  // These items point into pkcs8, so that encoding must outlive the re-encoding at the end.
  ITEM version = {}, algorithm = {}, inner = {};
  void *outer[4] = {nullptr, &version, &algorithm, &inner};
  if (int s = T_BERDecode(nullptr, PRIVATE_KEY_INFO_TEMPLATE, outer, pkcs8.data, pkcs8.len)) return s;
  ITEM ecVersion = {}, d = {}, params = {}, point = {};
  void *ec[5] = {nullptr, &ecVersion, &d, &params, &point};
  // The optional parameters and public point get slots so that a key carrying them still decodes;
  // neither is used afterwards.
  if (int s = T_BERDecode(nullptr, EC_PRIVATE_KEY_TEMPLATE, ec, inner.data, inner.len)) return s;
  // Holds the private value d in clear, hence a block that is wiped when it goes out of scope.
  WipedBlock bare;
  // Version and d go into the short template. Dropping the parameters too means the curve has to
  // come from the outer algorithm item, which is copied unchanged.
  void *ecOut[3] = {nullptr, &ecVersion, &d};
  if (int s = T_BEREncodeAlloc(&bare.item, EC_BARE_PRIVATE_KEY_TEMPLATE, ecOut)) return s;
  // Attributes have slot number 0 in the template, so any the key carried are not taken over.
  void *outerOut[4] = {nullptr, &version, &algorithm, &bare.item};
  return T_BEREncodeAlloc(&out->item, PRIVATE_KEY_INFO_TEMPLATE, outerOut);
}

}  // namespace

// The size is the bit length of the modulus, in a new block the caller must free.
int GetRSAPublicKeyInfoAlloc(UINT4 **size, B_KEY_OBJ key, ERROR_CTX *errorCtx) {
  if (!size) return TK_NULL_ARGUMENT;
  POINTER info = nullptr;
  if (int s = PublicInfo(&info, key, KI_RSAPublic, "getting public key info", errorCtx)) return s;
  const ITEM &n = reinterpret_cast<A_RSA_KEY *>(info)->modulus;
  return NewSize(size, B_IntegerBits(n.data, n.len));
}

int GetDSAPublicKeyInfoAlloc(UINT4 **size, B_KEY_OBJ key, ERROR_CTX *errorCtx) {
  return DsaSize(size, key, errorCtx);
}

int PKIXGetDSAPublicKeyInfoAlloc(UINT4 **size, B_KEY_OBJ key, ERROR_CTX *errorCtx) {
  return DsaSize(size, key, errorCtx);
}

// The size is that of a field element, not of the encoded point, which holds one or two
// coordinates and a prefix. A P-256 key gives 256.
int GetECPublicKeyInfoAlloc(UINT4 **size, B_KEY_OBJ key, ERROR_CTX *errorCtx) {
  if (!size) return TK_NULL_ARGUMENT;
  POINTER info = nullptr;
  if (int s = PublicInfo(&info, key, KI_ECPublic, "getting public key info", errorCtx)) return s;
  return NewSize(size, reinterpret_cast<A_EC_PUBLIC_KEY *>(info)->fieldElementBits);
}

// Asks the private key object for its public form and compares modulus and exponent with the
// public key's. Both must match: two keys can share a common exponent such as 65537 and still be
// unrelated.
int VerifyRSAKeypair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx) {
  POINTER priv = nullptr, pub = nullptr;
  if (int s = PublicInfo(&priv, privateKey, KI_RSAPublic, "getting private key info", errorCtx)) return s;
  if (int s = PublicInfo(&pub, publicKey, KI_RSAPublic, "getting public key info", errorCtx)) return s;
  auto *a = reinterpret_cast<A_RSA_KEY *>(priv), *b = reinterpret_cast<A_RSA_KEY *>(pub);
  bool same = SameBytes(a->modulus, b->modulus) && SameBytes(a->exponent, b->exponent);
  return same ? 0 : TK_KEY_PAIR_MISMATCH;
}

// y = g^x mod p: the kit computes y from x when it loads the private key
// alone, and that y must equal the public key's (same p, q, g too).
int VerifyDSAKeypair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx) {
  // The private key is read in its X9.57 encoding whichever DSA row its public key matched, so the
  // object must be able to give that form.
  POINTER pkcs8 = nullptr, pub = nullptr, derived = nullptr;
  if (int s = PublicInfo(&pkcs8, privateKey, KI_DSAPrivateX957BER, "getting private key info",
                         errorCtx)) {
    return s;
  }
  KeyOwner fresh;
  // Comparing with the original object would trust a y stored beside x; the fresh object holds
  // what the kit derives from the encoding.
  if (int s = Reload(&fresh, KI_DSAPrivateX957BER, reinterpret_cast<ITEM *>(pkcs8), errorCtx)) return s;
  if (int s = PublicInfo(&derived, fresh.h, KI_DSAPublic, "getting private key info", errorCtx)) return s;
  if (int s = PublicInfo(&pub, publicKey, KI_DSAPublic, "getting public key info", errorCtx)) return s;
  auto *a = reinterpret_cast<A_DSA_PUBLIC_KEY *>(derived), *b = reinterpret_cast<A_DSA_PUBLIC_KEY *>(pub);
  // The domain parameters are compared along with y, since y identifies a key just within its own
  // p, q and g.
  bool same = SameBytes(a->key, b->key) && SameBytes(a->params.prime, b->params.prime) &&
              SameBytes(a->params.subPrime, b->params.subPrime) &&
              SameBytes(a->params.base, b->params.base);
  return same ? 0 : TK_KEY_PAIR_MISMATCH;
}

int PKIXVerifyDSAKeypair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx) {
  return VerifyDSAKeypair(privateKey, publicKey, errorCtx);
}

int VerifyAllDSAKeypair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx) {
  return VerifyDSAKeypair(privateKey, publicKey, errorCtx);
}

// Q = d*G: the private key is reloaded without the public point it may carry
// (which nothing checks), so the kit computes Q from d and the curve.
int VerifyECKeypair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx) {
  POINTER pkcs8 = nullptr, pub = nullptr, derived = nullptr;
  if (int s = PublicInfo(&pkcs8, privateKey, KI_ECPrivateBER, "getting private key info", errorCtx)) {
    return s;
  }
  WipedBlock bare;
  // The original encoding cannot be reloaded directly, because a public point inside it could be
  // taken over instead of computed.
  if (int s = WithoutPublicPoint(&bare, *reinterpret_cast<ITEM *>(pkcs8))) {
    return PromoteError("getting private key info", s, TK_BAD_ARGUMENT, errorCtx);
  }
  KeyOwner fresh;
  // bare must stay alive for this call, as the kit reads the key from it.
  if (int s = Reload(&fresh, KI_ECPrivateBER, &bare.item, errorCtx)) return s;
  if (int s = PublicInfo(&derived, fresh.h, KI_ECPublic, "getting private key info", errorCtx)) return s;
  if (int s = PublicInfo(&pub, publicKey, KI_ECPublic, "getting public key info", errorCtx)) return s;
  auto *a = reinterpret_cast<A_EC_PUBLIC_KEY *>(derived), *b = reinterpret_cast<A_EC_PUBLIC_KEY *>(pub);
  // Equal point bytes count just when the curve and field size agree as well, because a point has
  // meaning on its own curve alone.
  bool same = a->curve == b->curve && a->fieldElementBits == b->fieldElementBits &&
              SameBytes(a->publicKey, b->publicKey);
  return same ? 0 : TK_KEY_PAIR_MISMATCH;
}

// Finds the key type by trial: the kit is asked to load the encoding as each row's format until
// one fits. The row returned points into the static table, so the caller does not free it.
int SetPublicKeyBER(B_KEY_OBJ key, const PUBLIC_KEY_MAP **row, const ITEM *spki,
                    ERROR_CTX *errorCtx) {
  if (!spki || !spki->data) return TK_NULL_ARGUMENT;
  // Cleared first, so after any failure past the argument check the caller sees null and not an
  // old row.
  if (row) *row = nullptr;
  for (const PUBLIC_KEY_MAP *r = PUBLIC_KEY_MAP_TABLE; r->keyType; ++r) {
    int kit = B_SetKeyInfo(key, r->publicBER, reinterpret_cast<POINTER>(const_cast<ITEM *>(spki)));
    if (kit == 0) {
      if (row) *row = r;
      return 0;
    }
    switch (kit) {
      // This is the one answer that means the encoding is of another type; continue moves the for
      // loop to the next row.
      case BE_WRONG_KEY_INFO: continue;
      // The EC errors end the search at once. The kit has recognised an EC key it cannot accept,
      // and trying later rows would hide that reason behind TK_NOT_SUPPORTED.
      case BE_EC_UNSUPPORTED_CURVE:
        return PromoteError("setting unsupported Certicom named curve", 0, TK_EC_CURVE_UNSUPPORTED,
                            errorCtx);
      case BE_EC_BAD_POINT:
        return PromoteError("setting Certicom named curve", 0, TK_EC_CURVE_NOT_SET, errorCtx);
      case BE_EC_EXPLICIT_PARAMETERS:
        return PromoteError("setting compressed EC parameter", 0, TK_EC_COMPRESSED, errorCtx);
      // Any other kit error is taken as a damaged encoding, not as a reason to try further rows.
      default:
        return PromoteBSAFE2Error("setting public key", kit, TK_BAD_ENCODING, errorCtx);
    }
  }
  return TK_NOT_SUPPORTED;
}

// Probes the object with each ai of the map until one answers, so the map's order decides if more
// than one would fit. The map ends at a null ai.
int GetEncryptionAlgorithmType(int *keyType, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx) {
  if (!keyType) return TK_NULL_ARGUMENT;
  for (const auto *p = DIGEST_ENCRYPTION_ALGORITHM_MAP; p->ai; ++p) {
    POINTER info = nullptr;
    int kit = B_GetAlgorithmInfo(&info, obj, p->ai);
    if (kit == 0) {
      *keyType = p->keyType;
      return 0;
    }
    // A mismatch moves on to the next entry; any other error means the object itself cannot be
    // read and ends the scan.
    if (kit != BE_WRONG_ALGORITHM_INFO) {
      return PromoteBSAFE2Error("getting algorithm info by object", kit, TK_BAD_OBJECT, errorCtx);
    }
  }
  return TK_NOT_SUPPORTED;
}

// Finds the row whose public algorithm the object holds and returns that row's private
// counterpart: AI_PKCS_RSAPublic gives AI_PKCS_RSAPrivate, and AI_EC_ES gives AI_EC_DSA. For the
// DSA rows both are the same value.
int GetPrivateAIFromPublicAlgorithm(B_INFO_TYPE *privateAI, B_ALGORITHM_OBJ publicAlg,
                                    ERROR_CTX *errorCtx) {
  if (!privateAI) return TK_NULL_ARGUMENT;
  for (const PUBLIC_KEY_MAP *r = PUBLIC_KEY_MAP_TABLE; r->keyType; ++r) {
    POINTER info = nullptr;
    int kit = B_GetAlgorithmInfo(&info, publicAlg, r->publicAI);
    if (kit == 0) {
      *privateAI = r->privateAI;
      return 0;
    }
    // The kit answers 541 for another algorithm; 542 is taken the same way.
    if (kit != BE_WRONG_ALGORITHM_INFO && kit != BE_WRONG_KEY_INFO) {
      return PromoteBSAFE2Error("reading public algorithm object", kit, TK_BAD_ARGUMENT, errorCtx);
    }
  }
  return TK_NOT_SUPPORTED;
}

// Both outputs are optional. When size is given, its block passes to the caller, and it is null if
// the key cannot be loaded.
int GetPublicKeyInfoFromBERAlloc(int *kind, UINT4 **size, const ITEM *spki, ERROR_CTX *errorCtx) {
  if (size) *size = nullptr;
  KeyOwner key;
  if (B_CreateKeyObject(&key.h)) return TK_NO_MEMORY;
  const PUBLIC_KEY_MAP *row = nullptr;
  if (int s = SetPublicKeyBER(key.h, &row, spki, errorCtx)) return s;
  int k;
  // Folds table types into the coarser kinds. SET OAEP counts as plain RSA, while
  // KEY_TYPE_RSA_OAEP keeps a kind of its own.
  switch (row->keyType) {
    case KEY_TYPE_RSA:
    case KEY_TYPE_RSA_SET_OAEP: k = KEY_KIND_RSA; break;
    case KEY_TYPE_DSA:
    case KEY_TYPE_PKIX_DSA: k = KEY_KIND_DSA; break;
    case KEY_TYPE_EC: k = KEY_KIND_EC; break;
    case KEY_TYPE_RSA_OAEP: k = KEY_KIND_RSA_OAEP; break;
    default: return TK_UNKNOWN_DEK;
  }
  // Written before the size is worked out, so kind can be set even when the size function then
  // fails.
  if (kind) *kind = k;
  return size ? row->keySize(size, key.h, errorCtx) : 0;
}

// Appends the modulus as lowercase hex to the text already in buffer, so the caller must pass a
// terminated string; to get the modulus alone, buffer[0] must be zero on entry.
int GetRSAPublicKeyModulus(char *buffer, unsigned int capacity, const ITEM *spki,
                           ERROR_CTX *errorCtx) {
  if (!buffer || capacity == 0) return TK_NULL_ARGUMENT;
  KeyOwner key;
  if (B_CreateKeyObject(&key.h)) return TK_NO_MEMORY;
  const PUBLIC_KEY_MAP *row = nullptr;
  if (int s = SetPublicKeyBER(key.h, &row, spki, errorCtx)) return s;
  if (row->keyType != KEY_TYPE_RSA && row->keyType != KEY_TYPE_RSA_OAEP &&
      row->keyType != KEY_TYPE_RSA_SET_OAEP) {
    // A valid key of another type is no error: the result is an empty string, and any text that
    // stood in the buffer is dropped.
    buffer[0] = '\0';
    return 0;
  }
  POINTER info = nullptr;
  if (int s = PublicInfo(&info, key.h, KI_RSAPublic, "getting public key info", errorCtx)) return s;
  const ITEM &n = reinterpret_cast<A_RSA_KEY *>(info)->modulus;
  std::size_t used = strnlen(buffer, capacity);
  // A full buffer without a terminator is refused, then room is needed for two digits per byte
  // plus the closing zero. For a 128-byte modulus and an empty string, 256 bytes fail (256 <= 256)
  // and 257 suffice; with 10 characters present, 267 are needed.
  if (used == capacity || capacity - used <= 2u * n.len) return TK_BUFFER_TOO_SMALL;
  static const char kHex[] = "0123456789abcdef";
  char *p = buffer + used;
  // Writes the high half of each byte first, so 0xA5 becomes "a5". The first digit overwrites the
  // old terminator, which joins the two texts.
  for (unsigned int i = 0; i < n.len; ++i) {
    *p++ = kHex[n.data[i] >> 4];
    *p++ = kHex[n.data[i] & 0xF];
  }
  *p = '\0';
  return 0;
}
