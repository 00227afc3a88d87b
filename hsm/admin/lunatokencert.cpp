// The token's own key pair and certificate, and the CA token key pair that
// signs token certificates.
#include <string.h>

#include "common/tmem.h"
#include "hsm/admin/lunaadmin.h"
#include "hsm/bridge/lunatemplate.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/hwsign/lunakeyfind.h"
#include "hsm/keys/lunaattr.h"
#include "hsm/session/lunahandle.h"

using namespace thkq::hsm;

namespace {

// DigestInfo of SHA-1 up to the digest (RFC 8017, 9.2 note 1).
const unsigned char kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr CK_ULONG kSha1Length = 20;

// The CA token key of the class: exactly one, else LUNA_CA_KEY_NOT_UNIQUE.
CK_RV FindCaKey(CK_OBJECT_HANDLE *key, CK_OBJECT_CLASS cls, unsigned char *device) {
  // The label is matched with its terminating zero, 37 bytes in all, because sizeof counts it. An
  // object labelled with the 36 visible characters alone would not match.
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_ATTRIBUTE tmpl[] = {Value(CKA_CLASS, &cls), Value(CKA_KEY_TYPE, &rsa),
                         {CKA_LABEL, const_cast<char *>(caLabel), sizeof caLabel}};
  CK_OBJECT_HANDLE *found = nullptr;
  CK_ULONG n = 0;
  CK_RV rv = FindObjectsAlloc(&found, &n, tmpl, 3, device);
  // No match and two matches give the same error, and *key is written only when exactly one was
  // found.
  if (rv == CKR_OK && n != 1) rv = LUNA_CA_KEY_NOT_UNIQUE;
  if (rv == CKR_OK) *key = found[0];
  T_free(reinterpret_cast<POINTER>(found));
  return rv;
}

// Gives the caller a block of its own, since the AttributeValue goes away with the vector that
// holds it. *out changes only on success.
CK_RV CopyOut(ITEM *out, const AttributeValue &value) {
  ITEM view = {const_cast<unsigned char *>(value.data()), static_cast<unsigned int>(value.size())};
  POINTER block = T_malloc(view.len);
  if (!block) return TK_NO_MEMORY;
  if (view.len) memcpy(block, view.data, view.len);
  *out = {block, view.len};
  return CKR_OK;
}

// Clears the item as well as freeing it, so the caller is not left with a dangling pointer.
void Release(ITEM *item) {
  T_free(item->data);
  *item = {nullptr, 0};
}

}  // namespace

// Requests an RSA pair with a 1024-bit modulus and public exponent 3. No handle comes back; the
// pair is made in the slot behind the record's session.
CK_RV GenerateTokenKeys(unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  CK_KEY_TYPE rsa = CKK_RSA;
  static const unsigned char kExponent3[] = {0x03};
  CK_ULONG bits = 1024;
  CK_ATTRIBUTE tmpl[] = {Value(CKA_KEY_TYPE, &rsa),
                         Bytes(CKA_PUBLIC_EXPONENT, kExponent3, sizeof kExponent3),
                         Value(CKA_MODULUS_BITS, &bits)};
  LUNA_HANDLE *rec = LunaRecord(device);
  return CA_GenerateTokenKeys(rec->session, tmpl, 3, rec->device);
}

// Asks twice: first with a null buffer for the length, then with a block of that size. The caller
// owns the certificate on success and gets an empty item otherwise.
CK_RV GetTokenCertificateAlloc(unsigned char *device, CK_ULONG number, ITEM *certificate) {
  if (!certificate) return TK_NULL_ARGUMENT;
  *certificate = {nullptr, 0};
  if (!device) return TK_KIT_INIT;
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_ULONG len = 0;
  if (CK_RV rv = CA_GetTokenCertificateInfo(rec->slot, number, nullptr, &len, rec->device))
    return rv;
  // The bound of 16777215 bytes also makes the later casts to unsigned int lossless.
  if (len > 0xFFFFFF) return CKR_GENERAL_ERROR;  // no certificate is that long
  POINTER block = T_malloc(static_cast<unsigned int>(len));
  if (!block) return TK_NO_MEMORY;
  // The second call overwrites len, so the allocated size is kept apart to compare against. A
  // shorter answer is fine and sets the item's length.
  CK_ULONG room = len;
  CK_RV rv = CA_GetTokenCertificateInfo(rec->slot, number, block, &len, rec->device);
  if (rv == CKR_OK && len > room) rv = CKR_GENERAL_ERROR;  // wrote past the block
  if (rv != CKR_OK) {
    T_free(block);
    return rv;
  }
  *certificate = {block, static_cast<unsigned int>(len)};
  return CKR_OK;
}

CK_RV FindPrivateKey(unsigned char *device, CK_OBJECT_HANDLE *key) {
  if (!device) return TK_KIT_INIT;
  if (!key) return TK_NULL_ARGUMENT;
  return FindCaKey(key, CKO_PRIVATE_KEY, device);
}

// Returns both halves or neither: the outputs are emptied first, and a failed second copy releases
// the first.
CK_RV GetPublicKeyAlloc(unsigned char *device, ITEM *exponent, ITEM *modulus) {
  if (!exponent || !modulus) return TK_NULL_ARGUMENT;
  *exponent = *modulus = {nullptr, 0};
  if (!device) return TK_KIT_INIT;
  CK_OBJECT_HANDLE key = 0;
  if (CK_RV rv = FindCaKey(&key, CKO_PUBLIC_KEY, device)) return rv;
  // The order here fixes the indexes below: values[0] is the exponent, values[1] the modulus.
  const CK_ATTRIBUTE_TYPE types[] = {CKA_PUBLIC_EXPONENT, CKA_MODULUS};
  std::vector<AttributeValue> values;
  if (CK_RV rv = ReadAttributeValues(&values, key, types, 2, device)) return rv;
  if (CK_RV rv = CopyOut(exponent, values[0])) return rv;
  if (CK_RV rv = CopyOut(modulus, values[1])) {
    Release(exponent);
    return rv;
  }
  return CKR_OK;
}

// Hashes the data on the token with SHA-1, wraps the digest as a DigestInfo and signs that with
// the CA private key. The matching public key is returned with the signature, and its modulus sets
// the signature's size. On success the caller owns all three items; on failure they are empty.
CK_RV SignTokenCertificateAlloc(unsigned char *device, ITEM *data, ITEM *exponent, ITEM *modulus,
                                ITEM *signature) {
  if (!signature || !exponent || !modulus) return TK_NULL_ARGUMENT;
  *signature = *exponent = *modulus = {nullptr, 0};
  if (!device) return TK_KIT_INIT;
  if (!data || (!data->data && data->len)) return TK_NULL_ARGUMENT;
  CK_OBJECT_HANDLE key = 0;
  if (CK_RV rv = FindPrivateKey(device, &key)) return rv;
  // GetPublicKeyAlloc leaves nothing behind when it fails, so a plain return is enough here. From
  // the next line on, exponent and modulus are held and errors must reach the cleanup at the end.
  if (CK_RV rv = GetPublicKeyAlloc(device, exponent, modulus)) return rv;
  CK_RV rv = CKR_OK;
  LUNA_HANDLE *rec = LunaRecord(device);
  // 15 bytes of prefix plus 20 of digest make 35; C_Digest writes straight behind the prefix.
  unsigned char block[sizeof kSha1Prefix + kSha1Length];
  memcpy(block, kSha1Prefix, sizeof kSha1Prefix);
  // An RSA signature is as long as the modulus, so 1024 bits give 128 bytes. An empty modulus is
  // reported as a bad key, not as lack of memory.
  const unsigned int room = modulus->len;
  POINTER sig = room ? T_malloc(room) : nullptr;
  if (!sig) rv = room ? TK_NO_MEMORY : TK_KIT_BAD_KEY;
  CK_MECHANISM sha1 = {CKM_SHA_1, nullptr, 0};
  CK_ULONG digestLen = kSha1Length;
  if (rv == CKR_OK) {
    LogFunction("C_DigestInit", device);
    rv = C_DigestInit(rec->session, &sha1, rec->device);
  }
  if (rv == CKR_OK) {
    LogFunction("C_Digest", device);
    rv = C_Digest(rec->session, data->data, data->len, block + sizeof kSha1Prefix, &digestLen,
                  rec->device);
  }
  if (rv == CKR_OK && digestLen != kSha1Length) rv = CKR_GENERAL_ERROR;
  // CKM_RSA_PKCS pads and signs but neither hashes nor adds a DigestInfo, which is why the block
  // was built by hand.
  CK_MECHANISM pkcs1 = {CKM_RSA_PKCS, nullptr, 0};
  CK_ULONG sigLen = room;
  if (rv == CKR_OK) {
    LogFunction("C_SignInit", device);
    rv = C_SignInit(rec->session, &pkcs1, key, rec->device);
  }
  if (rv == CKR_OK) {
    LogFunction("C_Sign", device);
    rv = C_Sign(rec->session, block, sizeof block, sig, &sigLen, rec->device);
  }
  // A length other than the modulus size is treated as a failed signature, so the item below can
  // use room.
  if (rv == CKR_OK && sigLen != room) rv = TK_SIGNATURE_NOT_VERIFIED;
  if (rv != CKR_OK) {
    T_free(sig);
    Release(exponent);
    Release(modulus);
    return rv;
  }
  *signature = {sig, room};
  return CKR_OK;
}

// Takes the exponent, modulus and signature in the form SignTokenCertificateAlloc returns them.
// The items are only lent: the template points into their buffers, and the caller still frees
// them.
CK_RV InstallCertificate(unsigned char *device, CK_ULONG access, CK_ULONG number, ITEM *exponent,
                         ITEM *modulus, ITEM *signature) {
  if (!device) return TK_KIT_INIT;
  if (!exponent || !modulus || !signature) return TK_NULL_ARGUMENT;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_ATTRIBUTE tmpl[] = {Value(CKA_KEY_TYPE, &rsa),
                         Bytes(CKA_PUBLIC_EXPONENT, exponent->data, exponent->len),
                         Bytes(CKA_MODULUS, modulus->data, modulus->len)};
  LUNA_HANDLE *rec = LunaRecord(device);
  return CA_SetTokenCertificateSignature(rec->session, access, number, tmpl, 3, signature->data,
                                         signature->len, rec->device);
}
