// Triple-DES keys moved between tokens under a named RSA key pair, and the
// check that two tokens hold the same key.
#include <string.h>

#include <vector>

#include "common/tmem.h"
#include "hsm/bridge/wipedblock.h"
#include "hsm/des/lunades.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/hwsign/lunakeyfind.h"
#include "hsm/keys/lunaattr.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/session/lunahandle.h"

namespace {

// What a moved key keeps, in this order.
const CK_ATTRIBUTE_TYPE kMovedAttributes[] = {
    CKA_CLASS,   CKA_LABEL,   CKA_TOKEN,   CKA_PRIVATE, CKA_KEY_TYPE, CKA_SENSITIVE,
    CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP,    CKA_UNWRAP,  CKA_ID};
// Sizes both the attribute read and the template in Clone3DESKey, so a type added to the list is
// carried along without another change.
constexpr size_t kMovedCount = sizeof kMovedAttributes / sizeof kMovedAttributes[0];

// A lookup of the wrapping pair that finds nothing means the pair is missing.
CK_RV WrappingKey(CK_RV rv) { return rv == TK_NOT_FOUND ? CK_RV{LUNA_NO_WRAPPING_KEY} : rv; }

}  // namespace

// The public half is enough to wrap, so the source token needs only the pair's public key under
// this name. The item is cleared before the other checks, so an early failure leaves it empty.
CK_RV Wrap3DESKey(ITEM *wrapped, CK_OBJECT_HANDLE key, NameObject wrappingName,
                  unsigned char *device) {
  if (!wrapped) return TK_NULL_ARGUMENT;
  *wrapped = {nullptr, 0};
  if (!device) return TK_KIT_INIT;
  if (!wrappingName) return LUNA_NO_WRAPPING_KEY;
  CK_OBJECT_HANDLE pub = 0;
  if (CK_RV rv = GetPublicKeyHandleFromSubjectName(&pub, wrappingName, device))
    return WrappingKey(rv);
  // RSA output is as long as the modulus, so the modulus is read just for its byte count: a
  // 2048-bit key gives 256, the size handed to WrapKeyAlloc.
  const CK_ATTRIBUTE_TYPE modulusType[] = {CKA_MODULUS};
  std::vector<AttributeValue> modulus;
  if (CK_RV rv = ReadAttributeValues(&modulus, pub, modulusType, 1, device)) return rv;
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  return WrapKeyAlloc(wrapped, &mech, pub, key, modulus[0].size(), device);
}

CK_RV Unwrap3DESKey(CK_OBJECT_HANDLE *key, ITEM *wrapped, NameObject wrappingName,
                    CK_ATTRIBUTE *tmpl, CK_ULONG count, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!key || !wrapped || !wrapped->data) return TK_NULL_ARGUMENT;
  if (!wrappingName) return LUNA_NO_WRAPPING_KEY;
  *key = 0;
  CK_OBJECT_HANDLE priv = 0;
  // The lookup is limited to RSA private keys, because the mechanism below is CKM_RSA_PKCS.
  if (CK_RV rv = GetPrivateKeyHandleFromSubjectName(&priv, wrappingName, device, CKK_RSA))
    return WrappingKey(rv);
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  LogFunction("C_UnwrapKey", device);
  return C_UnwrapKey(rec->session, &mech, priv, wrapped->data, wrapped->len, tmpl, count, key,
                     rec->device);
}

// The same wrapping name is looked up twice: as a public key on the source and as a private key on
// the target. Both tokens must therefore hold their half of one pair.
CK_RV Clone3DESKey(CK_OBJECT_HANDLE *newKey, CK_OBJECT_HANDLE key, unsigned char *source,
                   unsigned char *target, NameObject wrappingName) {
  if (!source || !target) return TK_KIT_INIT;
  CK_OBJECT_HANDLE local = 0;
  // Lets the rest of the function write through newKey whether or not the caller wants the handle.
  if (!newKey) newKey = &local;
  *newKey = 0;
  std::vector<AttributeValue> values;
  if (CK_RV rv = ReadAttributeValues(&values, key, kMovedAttributes, kMovedCount, source))
    return rv;
  CK_ATTRIBUTE tmpl[kMovedCount];
  // The values come back in the order of kMovedAttributes, so index i pairs type and value. The
  // template points into values, which must stay alive and unchanged until the unwrap returns.
  for (size_t i = 0; i < kMovedCount; ++i)
    tmpl[i] = {kMovedAttributes[i], values[i].data(), values[i].size()};
  WipedBlock wrapped;
  if (CK_RV rv = Wrap3DESKey(&wrapped.item, key, wrappingName, source)) return rv;
  return Unwrap3DESKey(newKey, &wrapped.item, wrappingName, tmpl, kMovedCount, target);
}

CK_RV LunaVerifyClonedSymmetricKey(NameObject name, CK_KEY_TYPE keyType, unsigned char *a,
                                   unsigned char *b) {
  if (!name) return TK_BAD_ARGUMENT;
  if (keyType != CKK_DES2 && keyType != CKK_DES3) return LUNA_NOT_DES_KEY_TYPE;
  if (!a || !b) return TK_KIT_INIT;
  CK_OBJECT_HANDLE keyA = 0, keyB = 0;
  // A key missing on either token returns the lookup's own code, not LUNA_KEYS_DIFFER. The two
  // handles differ even for one key, as each belongs to its own token.
  if (CK_RV rv = GetSymmetricKeyHandleFromSubjectName(&keyA, name, a, keyType)) return rv;
  if (CK_RV rv = GetSymmetricKeyHandleFromSubjectName(&keyB, name, b, keyType)) return rv;
  unsigned char *der = nullptr;
  unsigned int derLen = 0;
  if (int s = GetNameDER(&der, &derLen, name, nullptr)) return static_cast<CK_RV>(s);
  // PKCS #5 padding: a DER of whole blocks gets one more block.
  const unsigned int pad = LUNA_DES_IV_LEN - derLen % LUNA_DES_IV_LEN;
  std::vector<unsigned char> block(der, der + derLen);
  // The encryption takes whole blocks only. A DER of 45 bytes gets three bytes of 03 and becomes
  // 48.
  block.insert(block.end(), pad, static_cast<unsigned char>(pad));
  ITEM plain = {block.data(), static_cast<unsigned int>(block.size())};
  WipedBlock cipher, iv, back;
  // The IV made on a goes to b with the ciphertext; without it the first block would not match
  // even under the same key.
  CK_RV rv = Luna3DESEncryptAlloc(&cipher.item, &iv.item, &plain, keyA, a);
  if (rv == CKR_OK) rv = Luna3DESDecryptAlloc(&back.item, &cipher.item, &iv.item, keyB, b);
  if (rv != CKR_OK) return rv;
  // Unpadded CBC deciphers under a wrong key without an error, so the comparison decides, not the
  // status. The lengths are compared first to keep memcmp inside both blocks.
  if (back.item.len != plain.len || memcmp(back.item.data, plain.data, plain.len) != 0)
    return LUNA_KEYS_DIFFER;
  return CKR_OK;
}
