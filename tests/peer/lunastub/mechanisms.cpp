// Test code only: SoftHSM2 has no CKM_ECDSA_SHA1 and wraps private keys
// only under AES key wrap. The triple-DES wraps below move the key through
// a session AES key of our own: SoftHSM2 wraps (or unwraps) the PKCS#8 key
// under it, libcrypto does the triple-DES CBC step.
#include "mechanisms.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace lunastub {
namespace {

using Bytes = std::vector<unsigned char>;

// Guards both maps below; SwitchHashedInit writes them and HashData reads them, possibly from
// different threads.
std::mutex gLock;
// Keyed by session handle: true means the session's last sign (or verify) init asked for
// CKM_ECDSA_SHA1. Signing and verifying have separate maps because one session can have both
// operations open at once.
std::map<CK_SESSION_HANDLE, bool> gSignHashed, gVerifyHashed;

// A buffer wiped when it goes.
struct Secret : Bytes {
  using Bytes::Bytes;
  // Runs before the vector base frees its memory, so the bytes are still there to wipe;
  // OPENSSL_cleanse is used because a plain memset here could be optimised away.
  ~Secret() { OPENSSL_cleanse(data(), size()); }
};

// A session AES-256 key of known value, destroyed with the guard.
struct TempAesKey {
  CK_FUNCTION_LIST *fl;
  CK_SESSION_HANDLE session;
  // Stays 0 when creation fails, which tells the destructor there is nothing to destroy.
  CK_OBJECT_HANDLE handle = 0;
  Secret value = Secret(32);
  // Result of creating the key; callers check it before they use handle.
  CK_RV rv;
  TempAesKey(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s) : TempAesKey(f, s, nullptr) {}
  // With the value of another such key.
  TempAesKey(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const Secret *same) : fl(f), session(s) {
    // ClonePrivateKey passes the first key's value here, so that a blob wrapped in one session can
    // be unwrapped in the other.
    if (same)
      value = *same;
    else
      RAND_bytes(value.data(), static_cast<int>(value.size()));
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // CKA_TOKEN false makes this a session object, so nothing is stored on the token. Both uses
    // are allowed because WrapDes3 wraps with such a key and UnwrapDes3 unwraps with one.
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},  {CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_VALUE, value.data(), 32},  {CKA_TOKEN, &no, 1},
                           {CKA_WRAP, &yes, 1},            {CKA_UNWRAP, &yes, 1}};
    rv = fl->C_CreateObject(session, tmpl, 6, &handle);
  }
  ~TempAesKey() {
    if (handle) fl->C_DestroyObject(session, handle);
  }
};

// One pass of an EVP cipher; false on failure.
bool Cipher(const EVP_CIPHER *cipher, bool encrypt, bool pad, const unsigned char *key,
            const unsigned char *iv, const unsigned char *in, size_t inLen, Secret *out) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // libcrypto refuses the AES key wrap ciphers unless this flag is set before the init; the
  // triple-DES calls don't need it.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // Room for the largest growth: AES wrap with padding adds up to 7 bytes of fill and an 8-byte
  // header, triple-DES padding up to 8. A 138-byte input becomes 144 + 8 = 152 bytes under AES
  // wrap, within the 154 reserved.
  out->assign(inLen + 16, 0);
  int n = 0, m = 0;
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out->data(), &n, in, static_cast<int>(inLen)) == 1 &&
            EVP_CipherFinal_ex(ctx, out->data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Cuts the buffer to what Update and Final wrote, or to nothing on failure, so no partial output
  // is left for the caller.
  out->resize(ok ? static_cast<size_t>(n + m) : 0);
  return ok;
}

bool IsDes3(CK_MECHANISM_PTR mech) {
  return mech && (mech->mechanism == CKM_DES3_CBC || mech->mechanism == CKM_DES3_CBC_PAD);
}

// The triple-DES key's value; it must be readable (our tests make it so).
CK_RV Des3Value(CK_FUNCTION_LIST *fl, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                Secret *value) {
  value->assign(24, 0);
  CK_ATTRIBUTE attr = {CKA_VALUE, value->data(), 24};
  CK_RV rv = fl->C_GetAttributeValue(session, key, &attr, 1);
  // A successful read of fewer than 24 bytes, such as a 16-byte key, becomes a key type error, as
  // the ciphers here take 24 bytes from the pointer. A failed read keeps the token's own code.
  return rv == CKR_OK && attr.ulValueLen != 24 ? CKR_KEY_TYPE_INCONSISTENT : rv;
}

}  // namespace

void SwitchHashedInit(const char *call, CK_SESSION_HANDLE session, CK_MECHANISM_PTR &mech) {
  // Static because mech points to it after this function returns, when the forwarder makes the
  // real init call.
  static CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
  bool sign = std::string_view(call) == "C_SignInit";
  if (!sign && std::string_view(call) != "C_VerifyInit") return;
  // The result is stored for other mechanisms too, as false, so a later plain init on the same
  // session clears an earlier mark.
  bool hashed = mech && mech->mechanism == CKM_ECDSA_SHA1;
  std::lock_guard<std::mutex> hold(gLock);
  (sign ? gSignHashed : gVerifyHashed)[session] = hashed;
  // Redirects the forwarder's pointer; the caller's own mechanism struct is not changed.
  if (hashed) mech = &ecdsa;
}

void HashData(const char *call, CK_SESSION_HANDLE session, CK_BYTE_PTR &data, CK_ULONG &len) {
  // Must outlive this call, since data is left pointing to it for the forwarded call; one per
  // thread keeps parallel sessions from overwriting each other's digest.
  static thread_local unsigned char digest[SHA_DIGEST_LENGTH];
  bool sign = std::string_view(call) == "C_Sign";
  if (!sign && std::string_view(call) != "C_Verify") return;
  {
    std::lock_guard<std::mutex> hold(gLock);
    auto &table = sign ? gSignHashed : gVerifyHashed;
    auto it = table.find(session);
    // The mark is read but not removed, so a C_Sign that asks for the signature length and the one
    // that then fetches it both pass the digest.
    if (it == table.end() || !it->second) return;
  }
  SHA1(data, len, digest);
  data = digest;
  len = sizeof digest;
}

// Returns true once the mechanism is triple-DES, with *rv as the final answer, errors included.
// The key goes from SoftHSM2 under a temporary AES key, is unwrapped here to plain PKCS#8, and is
// then encrypted with the triple-DES key's value.
bool WrapDes3(CK_FUNCTION_LIST *fl, CK_RV *rv, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech,
              CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key, CK_BYTE_PTR out,
              CK_ULONG_PTR outLen) {
  if (!IsDes3(mech)) return false;
  // The parameter is the CBC IV, one 8-byte DES block.
  if (!mech->pParameter || mech->ulParameterLen != 8 || !outLen) return *rv = CKR_ARGUMENTS_BAD, true;
  Secret des3;
  if ((*rv = Des3Value(fl, session, wrapping, &des3)) != CKR_OK) return true;
  TempAesKey aes(fl, session);
  if ((*rv = aes.rv) != CKR_OK) return true;
  CK_MECHANISM kwp = {CKM_AES_KEY_WRAP_PAD, nullptr, 0};
  CK_ULONG blobLen = 0;
  // A null output asks for the length, which sizes the blob for the second call.
  if ((*rv = fl->C_WrapKey(session, &kwp, aes.handle, key, nullptr, &blobLen)) != CKR_OK) return true;
  Bytes blob(blobLen);
  if ((*rv = fl->C_WrapKey(session, &kwp, aes.handle, key, blob.data(), &blobLen)) != CKR_OK)
    return true;
  Secret pkcs8, wrapped;
  // Undoes SoftHSM2's wrap outside the token, possible because TempAesKey keeps the value it
  // created the key with.
  if (!Cipher(EVP_aes_256_wrap_pad(), false, true, aes.value.data(), nullptr, blob.data(), blobLen,
              &pkcs8))
    return *rv = CKR_GENERAL_ERROR, true;
  bool pad = mech->mechanism == CKM_DES3_CBC_PAD;
  // Rounds up to a multiple of 8 with zeros: 138 bytes give 145 / 8 = 18 blocks, so 144, while 144
  // stays 144. With CBC_PAD the cipher pads by itself, and 144 would become 152.
  if (!pad) pkcs8.resize((pkcs8.size() + 7) / 8 * 8, 0);  // whole blocks; the DER says its length
  if (!Cipher(EVP_des_ede3_cbc(), true, pad, des3.data(),
              static_cast<unsigned char *>(mech->pParameter), pkcs8.data(), pkcs8.size(), &wrapped))
    return *rv = CKR_GENERAL_ERROR, true;
  // The length query comes after the full wrap, so the length reported is exact and key errors
  // already show here.
  if (!out) {
    *outLen = wrapped.size();
    return *rv = CKR_OK, true;
  }
  if (*outLen < wrapped.size()) {
    *outLen = wrapped.size();
    return *rv = CKR_BUFFER_TOO_SMALL, true;
  }
  std::copy(wrapped.begin(), wrapped.end(), out);
  *outLen = wrapped.size();
  return *rv = CKR_OK, true;
}

// The reverse path of WrapDes3: triple-DES decryption here, then AES wrap, then C_UnwrapKey in
// SoftHSM2, which creates the key object.
bool UnwrapDes3(CK_FUNCTION_LIST *fl, CK_RV *rv, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mech,
                CK_OBJECT_HANDLE unwrapping, CK_BYTE_PTR in, CK_ULONG inLen, CK_ATTRIBUTE_PTR tmpl,
                CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
  if (!IsDes3(mech)) return false;
  if (!mech->pParameter || mech->ulParameterLen != 8 || !in) return *rv = CKR_ARGUMENTS_BAD, true;
  Secret des3, plain;
  if ((*rv = Des3Value(fl, session, unwrapping, &des3)) != CKR_OK) return true;
  bool pad = mech->mechanism == CKM_DES3_CBC_PAD;
  // With padding, a wrong key usually fails here; without it, decryption of whole blocks succeeds
  // and the PKCS#8 parse below has to reject the result.
  if (!Cipher(EVP_des_ede3_cbc(), false, pad, des3.data(),
              static_cast<unsigned char *>(mech->pParameter), in, inLen, &plain))
    return *rv = CKR_WRAPPED_KEY_INVALID, true;
  // The PKCS#8 key alone: without padding, whole blocks follow it.
  const unsigned char *p = plain.data();
  PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(plain.size()));
  if (!info) return *rv = CKR_WRAPPED_KEY_INVALID, true;
  unsigned char *der = nullptr;
  // Encoding the parsed structure again drops the zero fill: 144 decrypted bytes holding a
  // 138-byte key come back as 138. With der null, libcrypto allocates the output, which is copied
  // and then wiped and freed.
  int derLen = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (derLen <= 0) return *rv = CKR_WRAPPED_KEY_INVALID, true;
  Secret pkcs8(der, der + derLen);
  OPENSSL_clear_free(der, static_cast<size_t>(derLen));

  TempAesKey aes(fl, session);
  if ((*rv = aes.rv) != CKR_OK) return true;
  Secret blob;
  if (!Cipher(EVP_aes_256_wrap_pad(), true, true, aes.value.data(), nullptr, pkcs8.data(),
              pkcs8.size(), &blob))
    return *rv = CKR_GENERAL_ERROR, true;
  // Keys unwrapped here may be wrapped out again, as a partition that
  // allows key export does.
  std::vector<CK_ATTRIBUTE> all(tmpl, tmpl + count);
  // The template holds a pointer to this local, so it has to stay in scope until C_UnwrapKey
  // returns.
  CK_BBOOL yes = CK_TRUE;
  bool hasExtractable = false;
  for (const auto &a : all) hasExtractable = hasExtractable || a.type == CKA_EXTRACTABLE;
  if (!hasExtractable) all.push_back({CKA_EXTRACTABLE, &yes, 1});
  CK_MECHANISM kwp = {CKM_AES_KEY_WRAP_PAD, nullptr, 0};
  *rv = fl->C_UnwrapKey(session, &kwp, aes.handle, blob.data(), blob.size(), all.data(),
                        all.size(), key);
  return true;
}

bool GeneratePbeKey(CK_FUNCTION_LIST *fl, CK_RV *rv, CK_SESSION_HANDLE session,
                    CK_MECHANISM_PTR mech, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                    CK_OBJECT_HANDLE_PTR key) {
  if (!mech || mech->mechanism != CKM_PBE_SHA1_DES3_EDE_CBC) return false;
  auto *params = static_cast<CK_PBE_PARAMS *>(mech->pParameter);
  // pInitVector is required because the derived IV is returned through it.
  if (!params || mech->ulParameterLen != sizeof *params || !params->pInitVector || !key)
    return *rv = CKR_MECHANISM_PARAM_INVALID, true;
  // PKCS12_key_gen_utf8 wants a NUL-terminated password.
  std::string password(reinterpret_cast<const char *>(params->pPassword), params->ulPasswordLen);
  Secret value(24);
  unsigned char iv[8];
  const int saltLen = static_cast<int>(params->ulSaltLen);
  const int iter = static_cast<int>(params->ulIteration);
  // Both derivations use the same password, salt and iteration count; the ID alone separates the
  // 24 key bytes from the 8 IV bytes.
  bool ok = PKCS12_key_gen_utf8(password.c_str(), static_cast<int>(password.size()), params->pSalt,
                                saltLen, PKCS12_KEY_ID, iter, 24, value.data(), EVP_sha1()) == 1 &&
            PKCS12_key_gen_utf8(password.c_str(), static_cast<int>(password.size()), params->pSalt,
                                saltLen, PKCS12_IV_ID, iter, 8, iv, EVP_sha1()) == 1;
  OPENSSL_cleanse(password.data(), password.size());
  if (!ok) return *rv = CKR_GENERAL_ERROR, true;
  std::vector<CK_ATTRIBUTE> all(tmpl, tmpl + count);
  // The key is created as an object with a known value, so the caller's template has to name its
  // class and key type itself.
  all.push_back({CKA_VALUE, value.data(), value.size()});
  *rv = fl->C_CreateObject(session, all.data(), all.size(), key);
  // Written on success alone; a failed call leaves the caller's IV buffer as it was.
  if (*rv == CKR_OK) std::memcpy(params->pInitVector, iv, sizeof iv);
  return true;
}

CK_RV ClonePrivateKey(CK_FUNCTION_LIST *fl, CK_SESSION_HANDLE target, CK_SESSION_HANDLE source,
                      CK_OBJECT_HANDLE key, CK_OBJECT_HANDLE_PTR newKey) {
  if (!newKey) return CKR_ARGUMENTS_BAD;
  // What a clone keeps of the key, each read on its own (absent ones are left out).
  static const CK_ATTRIBUTE_TYPE kept[] = {
      CKA_CLASS,   CKA_KEY_TYPE,    CKA_TOKEN,  CKA_PRIVATE,     CKA_SENSITIVE,
      CKA_SIGN,    CKA_SIGN_RECOVER, CKA_DECRYPT, CKA_UNWRAP,    CKA_DERIVE,
      CKA_EXTRACTABLE, CKA_MODIFIABLE, CKA_LABEL, CKA_ID,        CKA_SUBJECT};
  std::vector<Bytes> values;
  values.reserve(sizeof kept / sizeof kept[0]);  // tmpl points into them
  std::vector<CK_ATTRIBUTE> tmpl;
  for (CK_ATTRIBUTE_TYPE type : kept) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    // The first read gets the length, the second the value. An attribute that fails either read is
    // skipped, so one the key type lacks does not stop the clone.
    if (fl->C_GetAttributeValue(source, key, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
      continue;
    values.emplace_back(a.ulValueLen);
    a.pValue = values.back().data();
    if (fl->C_GetAttributeValue(source, key, &a, 1) != CKR_OK) {
      // Drops the buffer just added, as no template entry will point to it.
      values.pop_back();
      continue;
    }
    tmpl.push_back(a);
  }
  TempAesKey out(fl, source);
  if (out.rv != CKR_OK) return out.rv;
  // Key handles belong to their own token, so the target needs its own object with the same value
  // to open the blob.
  TempAesKey in(fl, target, &out.value);
  if (in.rv != CKR_OK) return in.rv;
  CK_MECHANISM kwp = {CKM_AES_KEY_WRAP_PAD, nullptr, 0};
  CK_ULONG blobLen = 0;
  CK_RV rv = fl->C_WrapKey(source, &kwp, out.handle, key, nullptr, &blobLen);
  if (rv != CKR_OK) return rv;
  Bytes blob(blobLen);
  if ((rv = fl->C_WrapKey(source, &kwp, out.handle, key, blob.data(), &blobLen)) != CKR_OK) return rv;
  // The kept attributes form the new key's template; the private value itself travels inside the
  // blob.
  return fl->C_UnwrapKey(target, &kwp, in.handle, blob.data(), blobLen, tmpl.data(), tmpl.size(),
                         newKey);
}

}  // namespace lunastub
