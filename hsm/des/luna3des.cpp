// Triple-DES keys on the token: generation (named, unnamed, from a
// password), CBC encryption and decryption, lookup by name, deletion.
#include <string.h>

#include "common/tmem.h"
#include "hsm/bridge/lunatemplate.h"
#include "hsm/des/lunades.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/hwsign/lunakeyfind.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/session/lunahandle.h"

using namespace thkq::hsm;

namespace {

// Makes, finds, uses and deletes triple-DES keys on the token; callers work with handles or names.
// A named key carries the DER of its name as CKA_ID, which generation writes and
// GetSymmetricKeyHandleFromSubjectName searches for, so both must encode the name alike, through
// NameDer. Encryption and decryption both run through CbcAlloc, which works in the device's
// session and hands back a new block that the caller owns. This test holds generation and
// LunaDelete3DESKeyByKeyName to the two DES key types.
bool IsDesType(CK_KEY_TYPE type) { return type == CKK_DES2 || type == CKK_DES3; }

CK_RV NameDer(ITEM *der, NameObject name) {
  if (!name) return TK_BAD_ARGUMENT;
  return static_cast<CK_RV>(GetNameDER(&der->data, &der->len, name, nullptr));
}

// One C_Encrypt or C_Decrypt of the whole input into a new block of the
// input's length (CBC without padding never grows).
CK_RV CbcAlloc(ITEM *out, const ITEM *in, unsigned char *iv, CK_OBJECT_HANDLE key,
               unsigned char *device, bool encrypt) {
  LUNA_HANDLE *rec = LunaRecord(device);
  // The mechanism points at the IV buffer it was given, which the token may change, so both
  // callers pass a local array.
  CK_MECHANISM mech = {CKM_DES3_CBC, iv, LUNA_DES_IV_LEN};
  LogFunction(encrypt ? "C_EncryptInit" : "C_DecryptInit", device);
  CK_RV rv = encrypt ? C_EncryptInit(rec->session, &mech, key, rec->device)
                     : C_DecryptInit(rec->session, &mech, key, rec->device);
  if (rv != CKR_OK) return rv;
  POINTER block = T_malloc(in->len);
  if (!block) return TK_NO_MEMORY;
  // Goes in as the room in block and comes back as the number of bytes written.
  CK_ULONG len = in->len;
  LogFunction(encrypt ? "C_Encrypt" : "C_Decrypt", device);
  rv = encrypt ? C_Encrypt(rec->session, in->data, in->len, block, &len, rec->device)
               : C_Decrypt(rec->session, in->data, in->len, block, &len, rec->device);
  if (rv == CKR_OK && len > in->len) rv = CKR_GENERAL_ERROR;  // wrote past the block
  if (rv != CKR_OK) {
    // A failed decryption may have left plaintext behind, so the block is wiped over its allocated
    // length, not over len.
    T_SafeFree(block, in->len);
    return rv;
  }
  *out = {block, static_cast<unsigned int>(len)};
  return CKR_OK;
}

CK_RV Destroy(CK_OBJECT_HANDLE key, unsigned char *device) {
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("C_DestroyObject", device);
  return C_DestroyObject(rec->session, key, rec->device);
}

CK_RV DestroyNamed(NameObject name, unsigned char *device, CK_KEY_TYPE keyType) {
  CK_OBJECT_HANDLE key = 0;
  if (CK_RV rv = GetSymmetricKeyHandleFromSubjectName(&key, name, device, keyType)) return rv;
  return Destroy(key, device);
}

}  // namespace

CK_RV GetSymmetricKeyHandleFromSubjectName(CK_OBJECT_HANDLE *key, NameObject name,
                                           unsigned char *device, CK_KEY_TYPE keyType) {
  if (!device) return TK_KIT_INIT;
  ITEM der;
  if (CK_RV rv = NameDer(&der, name)) return rv;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  // The type is part of the search: a DES2 and a DES3 key may share a name and are still told
  // apart.
  CK_ATTRIBUTE tmpl[] = {Value(CKA_KEY_TYPE, &keyType), Value(CKA_CLASS, &cls),
                         Bytes(CKA_ID, der.data, der.len)};
  // key is null when a caller only wants to know whether the key exists.
  return FindFirstObject(key, tmpl, 3, device);
}

CK_RV LunaGenerate3DESKeyAlloc(CK_OBJECT_HANDLE *key, unsigned char *device, NameObject name,
                               int verify, CK_KEY_TYPE keyType) {
  if (!IsDesType(keyType)) return LUNA_NOT_DES_KEY_TYPE;
  if (!device) return TK_KIT_INIT;
  ITEM der = {nullptr, 0};
  if (name) {
    if (CK_RV rv = NameDer(&der, name)) return rv;
    // A duplicate would make lookups by name ambiguous. Only keys of the same type count, and a
    // lookup error stops generation instead of passing for a free name.
    CK_RV rv = GetSymmetricKeyHandleFromSubjectName(nullptr, name, device, keyType);
    if (rv == CKR_OK) return LUNA_KEY_EXISTS;
    if (rv != TK_NOT_FOUND) return rv;
  }
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  // CKA_ID must stay the last entry: an unnamed key is made by leaving it out of the count.
  CK_ATTRIBUTE tmpl[] = {Value(CKA_CLASS, &cls),          Text(CKA_LABEL, "3DES Key"),
                         Flag(CKA_TOKEN, true),           Flag(CKA_PRIVATE, true),
                         Value(CKA_KEY_TYPE, &keyType),   Flag(CKA_SENSITIVE, true),
                         Flag(CKA_ENCRYPT, true),         Flag(CKA_DECRYPT, true),
                         Flag(CKA_WRAP, true),            Flag(CKA_UNWRAP, true),
                         Bytes(CKA_ID, der.data, der.len)};
  CK_MECHANISM mech = {keyType == CKK_DES3 ? CKM_DES3_KEY_GEN : CKM_DES2_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE local = 0;
  if (!key) key = &local;
  *key = 0;
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("C_GenereateKey", device);
  // 11 entries with a name, 10 without; a new attribute goes before CKA_ID and raises both
  // numbers.
  CK_RV rv = C_GenerateKey(rec->session, &mech, tmpl, name ? 11 : 10, key, rec->device);
  if (rv != CKR_OK || !verify) return rv;
  return LunaVerifyClonedSymmetricKey(name, keyType, device, device);
}

CK_RV LunaGenerate3DESPBEKey(unsigned char *iv, CK_OBJECT_HANDLE *key, ITEM *password, ITEM *salt,
                             CK_ULONG iterations, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!iv || !key || !password || !salt) return TK_NULL_ARGUMENT;
  // For this mechanism the IV is an output: the token writes the 8 bytes derived along with the
  // key to iv, so the caller must provide that room.
  CK_PBE_PARAMS params = {iv, password->data, password->len, salt->data, salt->len, iterations};
  CK_MECHANISM mech = {CKM_PBE_SHA1_DES3_EDE_CBC, &params, sizeof params};
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_DES3;
  // Made for wrapping: WRAP and UNWRAP are set, while ENCRYPT and DECRYPT are left to the token's
  // defaults.
  CK_ATTRIBUTE tmpl[] = {Value(CKA_CLASS, &cls),       Value(CKA_KEY_TYPE, &type),
                         Text(CKA_LABEL, "3DES PBE Key"), Flag(CKA_TOKEN, true),
                         Flag(CKA_EXTRACTABLE, true),  Flag(CKA_PRIVATE, true),
                         Flag(CKA_SENSITIVE, true),    Flag(CKA_WRAP, true),
                         Flag(CKA_UNWRAP, true)};
  *key = 0;
  LUNA_HANDLE *rec = LunaRecord(device);
  LogFunction("C_GenereateKey", device);
  return C_GenerateKey(rec->session, &mech, tmpl, sizeof tmpl / sizeof tmpl[0], key, rec->device);
}

CK_RV Luna3DESEncryptAlloc(ITEM *cipher, ITEM *ivOut, ITEM *plain, CK_OBJECT_HANDLE key,
                           unsigned char *device) {
  // Nothing to do counts as success; neither output is touched.
  if (!cipher || !plain) return CKR_OK;
  if (!device || !key) return TK_KIT_INIT;
  if (ivOut) *ivOut = {nullptr, 0};
  unsigned char iv[LUNA_DES_IV_LEN];
  UINT4 now = T_time(nullptr);
  ITEM ivItem = {iv, sizeof iv};
  CK_RV rv = GetRandom(&ivItem, reinterpret_cast<unsigned char *>(&now), sizeof now, device, 1);
  POINTER ivCopy = nullptr;
  // Allocated before encryption, so that no step can fail once the cipher block exists and would
  // have to be freed.
  if (rv == CKR_OK && ivOut && !(ivCopy = T_malloc(sizeof iv))) rv = TK_NO_MEMORY;
  if (rv == CKR_OK) {
    // The mechanism may not keep the IV untouched; copy it first.
    if (ivCopy) memcpy(ivCopy, iv, sizeof iv);
    rv = CbcAlloc(cipher, plain, iv, key, device, true);
  }
  thkq::Cleanse(iv, sizeof iv);
  if (rv != CKR_OK) {
    T_free(ivCopy);
    return rv;
  }
  if (ivOut) *ivOut = {ivCopy, LUNA_DES_IV_LEN};
  return CKR_OK;
}

CK_RV Luna3DESDecryptAlloc(ITEM *plain, ITEM *cipher, ITEM *iv, CK_OBJECT_HANDLE key,
                           unsigned char *device) {
  if (!plain || !cipher) return CKR_OK;
  if (!device || !key) return TK_KIT_INIT;
  if (!iv || !iv->data) return TK_NULL_ARGUMENT;
  if (iv->len != LUNA_DES_IV_LEN) return TK_BAD_ARGUMENT;
  unsigned char ivCopy[LUNA_DES_IV_LEN];
  // Spares the caller's IV, which is then still good for another call.
  memcpy(ivCopy, iv->data, sizeof ivCopy);
  return CbcAlloc(plain, cipher, ivCopy, key, device, false);
}

CK_RV LunaDelete3DESKeyByKeyName(NameObject name, unsigned char *device, CK_KEY_TYPE keyType) {
  if (!IsDesType(keyType)) return LUNA_NOT_DES_KEY_TYPE;
  return DestroyNamed(name, device, keyType);
}

CK_RV LunaDeleteSymmetricKey(NameObject name, unsigned char *device, CK_KEY_TYPE keyType) {
  // No type test here, so this also deletes secret keys other than DES.
  return DestroyNamed(name, device, keyType);
}

CK_RV LunaDelete3DESKey(CK_OBJECT_HANDLE *key, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!key) return TK_NULL_ARGUMENT;
  CK_RV rv = Destroy(*key, device);
  // Cleared only on success: a destroyed handle cannot be used again by mistake, a refused one can
  // be tried again.
  if (rv == CKR_OK) *key = 0;
  return rv;
}
