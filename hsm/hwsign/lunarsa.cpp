// RSA on the token: raw transforms, the padded block of a subject's key,
// the key-pair check and the RSA block callback of HW_CTX.
#include <string.h>

#include <vector>

#include "common/tmem.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/session/lunahandle.h"
#include "hsm/bridge/wipedblock.h"
#include "hsm/hwsign/lunahw.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// Moduli past 16384 bits are no RSA keys we use.
constexpr CK_ULONG kMaxModulus = 2048;


// Destroys the name object on every return path. Copying is disabled because two guards would
// destroy the same object.
struct NameGuard {
  NameObject obj = nullptr;
  NameGuard() = default;
  NameGuard(const NameGuard &) = delete;
  NameGuard &operator=(const NameGuard &) = delete;
  ~NameGuard() { DestroyNameObject(&obj); }
};

// Byte length of the key's CKA_MODULUS.
CK_RV ModulusLength(CK_ULONG *len, CK_OBJECT_HANDLE key, unsigned char *device) {
  LUNA_HANDLE *rec = LunaRecord(device);
  // With a null value pointer the token reports only the length.
  CK_ATTRIBUTE attr = {CKA_MODULUS, nullptr, 0};
  LogFunction("C_GetAttributeValue", device);
  CK_RV rv = C_GetAttributeValue(rec->session, key, &attr, 1, rec->device);
  if (rv != CKR_OK) return rv;
  // Callers size buffers by this length and cast it to unsigned, so zero, unavailable and
  // oversized values stop here.
  if (attr.ulValueLen == 0 || attr.ulValueLen == CK_UNAVAILABLE_INFORMATION ||
      attr.ulValueLen > kMaxModulus)
    return TK_KIT_BAD_KEY;
  *len = attr.ulValueLen;
  return CKR_OK;
}

// The key's CKA_MODULUS itself (public data).
CK_RV ModulusValue(std::vector<unsigned char> *value, CK_OBJECT_HANDLE key, unsigned char *device) {
  CK_ULONG len = 0;
  if (CK_RV rv = ModulusLength(&len, key, device)) return rv;
  value->assign(len, 0);
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_ATTRIBUTE attr = {CKA_MODULUS, value->data(), len};
  LogFunction("C_GetAttributeValue", device);
  CK_RV rv = C_GetAttributeValue(rec->session, key, &attr, 1, rec->device);
  // The caller compares this value byte by byte, so a second answer of another length is refused.
  if (rv == CKR_OK && attr.ulValueLen != len) rv = TK_KIT_BAD_KEY;
  return rv;
}

using InitFn = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CryptoDevice);
using RunFn = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR,
                        CryptoDevice);

// One raw CKM_RSA_X_509 operation into a block of the modulus length. An
// input longer than the modulus gets tooLong without reaching the token
// (some tokens do not survive it).
CK_RV Transform(ITEM *out, const ITEM *in, CK_OBJECT_HANDLE key, unsigned char *device,
                InitFn init, const char *initName, RunFn run, const char *runName,
                CK_RV tooLong) {
  // Both directions share this path; init and run must be the two halves of one operation, and the
  // names serve only the trace. The result stays in a WipedBlock until it succeeds, so early
  // returns leave out empty.
  if (!out) return TK_NULL_ARGUMENT;
  *out = {nullptr, 0};
  if (!device) return TK_KIT_INIT;
  if (!in || (!in->data && in->len)) return TK_NULL_ARGUMENT;
  CK_ULONG modulus = 0;
  if (CK_RV rv = ModulusLength(&modulus, key, device)) return rv;
  if (in->len > modulus) return tooLong;
  WipedBlock result;
  if (!result.Allocate(static_cast<unsigned>(modulus))) return TK_NO_MEMORY;
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_MECHANISM mech = {CKM_RSA_X_509, nullptr, 0};
  LogFunction(initName, device);
  CK_RV rv = init(rec->session, &mech, key, rec->device);
  if (rv != CKR_OK) return rv;
  // Passed in as the room in the result block and returned as the number of bytes written.
  CK_ULONG len = modulus;
  LogFunction(runName, device);
  rv = run(rec->session, in->data, in->len, result.item.data, &len, rec->device);
  if (rv != CKR_OK) return rv;
  if (len > modulus) return CKR_GENERAL_ERROR;  // wrote past what it was given
  *out = result.Release();
  // The block keeps its modulus-long allocation, but the item shows only what the token answered,
  // which may be shorter.
  out->len = static_cast<unsigned>(len);
  return CKR_OK;
}

// Big-endian numbers equal once leading zero bytes are dropped: tokens
// differ in whether a raw result keeps them.
bool SameNumber(const ITEM &a, const ITEM &b) {
  // For example, 00 00 05 and 05 both reduce to the single byte 05 and count as equal; two
  // all-zero blocks reduce to nothing and are equal too.
  unsigned i = 0, j = 0;
  while (i < a.len && a.data[i] == 0) ++i;
  while (j < b.len && b.data[j] == 0) ++j;
  return a.len - i == b.len - j && memcmp(a.data + i, b.data + j, a.len - i) == 0;
}

}  // namespace

// The private-key direction. Raw RSA is the same computation for signing and deciphering, so
// C_Decrypt serves both.
CK_RV EncryptBlockAlloc(ITEM *out, ITEM *in, int, CK_OBJECT_HANDLE key, unsigned char *device) {
  return Transform(out, in, key, device, C_DecryptInit, "C_DecryptInit", C_Decrypt, "C_Decrypt",
                   CKR_ENCRYPTED_DATA_LEN_RANGE);
}

CK_RV DecryptBlockAlloc(ITEM *out, ITEM *in, int, CK_OBJECT_HANDLE key, unsigned char *device) {
  return Transform(out, in, key, device, C_EncryptInit, "C_EncryptInit", C_Encrypt, "C_Encrypt",
                   CKR_DATA_LEN_RANGE);
}

CK_RV LunaEncryptBlockAlloc(ITEM *out, ITEM *in, int unused, NameObject name,
                            unsigned char *device) {
  // A failed lookup returns before Transform gets to clear the item, so it is cleared here. A null
  // out is left for Transform to reject.
  if (out) *out = {nullptr, 0};
  CK_OBJECT_HANDLE key = 0;
  if (CK_RV rv = GetPrivateKeyHandleFromSubjectName(&key, name, device, CKK_RSA)) return rv;
  return EncryptBlockAlloc(out, in, unused, key, device);
}

CK_RV LunaDecryptBlockAlloc(ITEM *out, ITEM *in, int unused, NameObject name,
                            unsigned char *device) {
  if (out) *out = {nullptr, 0};
  CK_OBJECT_HANDLE key = 0;
  if (CK_RV rv = GetPublicKeyHandleFromSubjectName(&key, name, device)) return rv;
  return DecryptBlockAlloc(out, in, unused, key, device);
}

CK_RV VerifyRSAKeyPair(NameObject name, CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey,
                       unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  unsigned char *der = nullptr;
  unsigned int derLen = 0;
  if (int s = GetNameDER(&der, &derLen, name, nullptr)) return static_cast<CK_RV>(s);
  CK_ULONG modulus = 0;
  std::vector<unsigned char> publicModulus;
  // Of the private key only the modulus length is needed; the public key's modulus is read in full
  // for the range check on the result.
  if (CK_RV rv = ModulusLength(&modulus, privateKey, device)) return rv;
  if (CK_RV rv = ModulusValue(&publicModulus, publicKey, device)) return rv;
  if (publicModulus.size() != modulus) return LUNA_KEY_PAIR_MISMATCH;
  // The probe right-aligned in a modulus-long block: the same number, in
  // the length every token takes for a raw private-key operation.
  unsigned int probe = derLen < 20 ? derLen : 20;
  // Keeps at least one zero byte in front of the probe and the offset in the memcpy below
  // positive.
  if (probe == 0 || probe >= modulus) return TK_BAD_ARGUMENT;
  WipedBlock block, signed_, back;
  if (!block.Allocate(static_cast<unsigned>(modulus))) return TK_NO_MEMORY;
  memcpy(block.item.data + modulus - probe, der, probe);
  if (CK_RV rv = EncryptBlockAlloc(&signed_.item, &block.item, 0, privateKey, device)) return rv;
  // A result at or above the public modulus cannot come from the matching
  // private key; the token would only refuse it.
  if (signed_.item.len > modulus) return LUNA_KEY_PAIR_MISMATCH;
  // The token may drop leading zeros. A 255-byte result under a 256-byte modulus gets one zero
  // back, making both vectors equally long.
  std::vector<unsigned char> result(modulus - signed_.item.len, 0);
  result.insert(result.end(), signed_.item.data, signed_.item.data + signed_.item.len);
  // With equal lengths, the vector's bytewise comparison is also the numeric comparison of the
  // big-endian values.
  if (result >= publicModulus) return LUNA_KEY_PAIR_MISMATCH;
  if (CK_RV rv = DecryptBlockAlloc(&back.item, &signed_.item, 0, publicKey, device)) return rv;
  // The number is compared, not the bytes, because the answer may come back without the probe
  // block's leading zeros.
  return SameNumber(block.item, back.item) ? CKR_OK : static_cast<CK_RV>(LUNA_KEY_PAIR_MISMATCH);
}

CK_RV PadDataAlloc(ITEM *out, NameObject name, ITEM in, unsigned char *device) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = {nullptr, 0};
  if (!in.data && in.len) return TK_NULL_ARGUMENT;
  CK_OBJECT_HANDLE key = 0;
  if (CK_RV rv = GetPrivateKeyHandleFromSubjectName(&key, name, device, CKK_RSA)) return rv;
  CK_ULONG modulus = 0;
  if (CK_RV rv = ModulusLength(&modulus, key, device)) return rv;
  // The frame takes 01, one FF and 00, so a smaller modulus would make the subtraction below wrap
  // around.
  if (modulus < 3) return TK_KIT_BAD_KEY;
  WipedBlock block;
  if (!block.Allocate(static_cast<unsigned>(modulus))) return TK_NO_MEMORY;
  unsigned char *p = block.item.data;
  if (in.len == modulus) {
    memcpy(p, in.data, in.len);
  } else {
    // With a 128-byte modulus, 35 input bytes give 01, 91 bytes of FF, 00 and the input from
    // offset 93. An input of 300 bytes is cut to its first 125, leaving a single FF.
    CK_ULONG n = in.len < modulus - 3 ? in.len : modulus - 3;
    p[0] = 0x01;
    memset(p + 1, 0xFF, modulus - 2 - n);
    p[modulus - 1 - n] = 0x00;
    if (n) memcpy(p + modulus - n, in.data, n);
  }
  *out = block.Release();
  return CKR_OK;
}

// Unlike the functions that take a NameObject, this one gets the subject as encoded bytes and must
// parse them before the key lookup.
int LunaEncryptBlockAllocBBNCompatible(POINTER device, ITEM subjectName, ITEM *out, ITEM in, int) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = {nullptr, 0};
  if (!in.data && in.len) return TK_NULL_ARGUMENT;
  NameGuard name;
  if (int s = CreateNameObject(&name.obj)) return s;
  if (int s = SetNameBER(name.obj, subjectName.data, subjectName.len, nullptr)) return s;
  CK_OBJECT_HANDLE key = 0;
  if (CK_RV rv = GetPrivateKeyHandleFromSubjectName(&key, name.obj, device, CKK_RSA))
    return static_cast<int>(rv);
  CK_ULONG modulus = 0;
  if (CK_RV rv = ModulusLength(&modulus, key, device)) return static_cast<int>(rv);

  // The L-byte block: the input as it is, or 00 01 FF.. 00 input.
  WipedBlock block;
  if (in.len != modulus) {
    // The modulus is tested first so that modulus - 3 cannot wrap around.
    if (modulus < 3 || in.len > modulus - 3) return TK_KIT_INPUT_SHORT;
    if (!block.Allocate(static_cast<unsigned>(modulus))) return TK_NO_MEMORY;
    unsigned char *p = block.item.data;
    // Byte 0 and the separator are not written here, so both depend on Allocate returning zeroed
    // memory.
    p[1] = 0x01;
    // A 51-byte input under a 256-byte modulus gets 202 bytes of FF: 2 + 202 + 1 + 51 = 256.
    memset(p + 2, 0xFF, modulus - 3 - in.len);
    if (in.len) memcpy(p + modulus - in.len, in.data, in.len);  // after the 00 at modulus-1-len
  }
  // The block was allocated only if padding was needed; otherwise the caller's input is used
  // without a copy.
  const ITEM &input = block.item.data ? block.item : in;

  WipedBlock raw, result;
  if (CK_RV rv = EncryptBlockAlloc(&raw.item, const_cast<ITEM *>(&input), 0, key, device))
    return static_cast<int>(rv);
  if (!result.Allocate(static_cast<unsigned>(modulus + 1))) return TK_NO_MEMORY;
  // Right-aligned in L+1 bytes: Transform never returns more than L, so at least byte 0 stays in
  // front, and a shorter answer leaves more leading bytes.
  memcpy(result.item.data + result.item.len - raw.item.len, raw.item.data, raw.item.len);
  *out = result.Release();
  return 0;
}
