// Key ids: the MD5 digest that ties the two halves of a new pair together,
// and the token's random bytes some ids start from.
#include <string.h>

#include "common/tmem.h"
#include "hsm/keys/lunaattr.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/session/lunahandle.h"
#include "toolkit/algorithms/cryptoops.h"

namespace {

constexpr int kMd5 = 5;

// MD5 over the pieces, in order, into id (LUNA_KEY_ID_LEN bytes).
int DigestPieces(unsigned char id[LUNA_KEY_ID_LEN], const ITEM *pieces, size_t count) {
  DigestObject md = nullptr;
  // The first failure stays in s and skips the later steps, yet control still reaches
  // DestroyDigestObject. On failure id is left unwritten.
  int s = CreateDigestObject(&md, kMd5);
  for (size_t i = 0; s == 0 && i < count; ++i)
    s = DigestUpdate(md, pieces[i].data, pieces[i].len, nullptr);
  unsigned char out[64];
  unsigned int len = 0;
  if (s == 0) s = DigestFinal(out, &len, md, nullptr);
  // Guards the fixed-size copy below against a digest of another length.
  if (s == 0 && len != LUNA_KEY_ID_LEN) s = TK_DIGEST_FAILED;
  if (s == 0) memcpy(id, out, LUNA_KEY_ID_LEN);
  DestroyDigestObject(&md);
  return s;
}

// Borrows the vector's bytes, so the vector must stay alive and unresized while the item is in
// use.
ITEM View(AttributeValue &v) { return ITEM{v.data(), static_cast<unsigned>(v.size())}; }

// 16 random bytes of the token, its generator seeded with the time first.
CK_RV SeededRandom(unsigned char random[LUNA_KEY_ID_LEN], unsigned char *device) {
  // The time is merely mixed in as a seed; the bytes used come from C_GenerateRandom.
  UINT4 now = T_time(nullptr);
  unsigned char seed[4];
  memcpy(seed, &now, sizeof seed);
  ITEM out = {random, LUNA_KEY_ID_LEN};
  return GetRandom(&out, seed, sizeof seed, device, 1);
}

}  // namespace

// Fills out->len bytes from the token. With seedFlag zero, the seed arguments are ignored and no
// seeding call is made.
CK_RV GetRandom(ITEM *out, unsigned char *seed, unsigned int seedLen, unsigned char *device,
                int seedFlag) {
  if (!device) return TK_KIT_INIT;
  // A null data pointer is accepted when its length is zero, for the output and the seed alike.
  if (!out || (!out->data && out->len) || (seedFlag && !seed && seedLen)) return TK_NULL_ARGUMENT;
  LUNA_HANDLE *rec = LunaRecord(device);
  if (seedFlag) {
    LogFunction("C_SeedRandom", device);
    if (CK_RV rv = C_SeedRandom(rec->session, seed, seedLen, rec->device)) return rv;
  }
  LogFunction("C_GenerateRandom", device);
  return C_GenerateRandom(rec->session, out->data, out->len, rec->device);
}

// Digests 16 random bytes followed by the subject, so the same subject gets a new id on each call.
// On entry id->len is the room available and on success the length used: 64 goes in, 16 comes out.
CK_RV GetKeyID(ITEM *id, ITEM *subjectDer, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!id || !id->data || id->len < LUNA_KEY_ID_LEN || !subjectDer ||
      (!subjectDer->data && subjectDer->len))
    return TK_NULL_ARGUMENT;
  unsigned char random[LUNA_KEY_ID_LEN];
  if (CK_RV rv = SeededRandom(random, device)) return rv;
  ITEM pieces[] = {{random, sizeof random}, *subjectDer};
  if (int s = DigestPieces(id->data, pieces, 2)) return static_cast<CK_RV>(s);
  id->len = LUNA_KEY_ID_LEN;
  return CKR_OK;
}

// Computes one id by the rule for the kind and writes it to both objects. The bytes argument
// matters to KEY_ID_RANDOM alone.
CK_RV SetIDFromHandles(CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey, int kind,
                       ITEM *bytes, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  unsigned char id[LUNA_KEY_ID_LEN];
  std::vector<AttributeValue> values;
  int s = 0;
  switch (kind) {
    case KEY_ID_RSA: {
      const CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS};
      // Reads the public object, where the modulus is not secret. No random bytes are added, so
      // the same key yields the same id again.
      if (CK_RV rv = ReadAttributeValues(&values, publicKey, types, 1, device)) return rv;
      ITEM pieces[] = {View(values[0])};
      s = DigestPieces(id, pieces, 1);
      break;
    }
    case KEY_ID_RANDOM: {
      if (!bytes || !bytes->data || !bytes->len) return TK_NULL_ARGUMENT;
      unsigned char random[LUNA_KEY_ID_LEN];
      if (CK_RV rv = SeededRandom(random, device)) return rv;
      ITEM pieces[] = {{random, sizeof random}, *bytes};
      s = DigestPieces(id, pieces, 2);
      break;
    }
    case KEY_ID_EC: {
      const CK_ATTRIBUTE_TYPE types[] = {CKA_EC_PARAMS, CKA_EC_POINT};
      if (CK_RV rv = ReadAttributeValues(&values, publicKey, types, 2, device)) return rv;
      // The order, parameters then point, is part of the id; swapping them would change it for the
      // same key.
      ITEM pieces[] = {View(values[0]), View(values[1])};
      s = DigestPieces(id, pieces, 2);
      break;
    }
    default:
      return TK_BAD_ARGUMENT;
  }
  if (s) return static_cast<CK_RV>(s);
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_ATTRIBUTE attr = {CKA_ID, id, sizeof id};
  LogFunction("C_SetAttributeValue", device);
  // The public half is written first, and if that fails the private half keeps its old id.
  if (CK_RV rv = C_SetAttributeValue(rec->session, publicKey, &attr, 1, rec->device)) return rv;
  LogFunction("C_SetAttributeValue", device);
  return C_SetAttributeValue(rec->session, privateKey, &attr, 1, rec->device);
}
