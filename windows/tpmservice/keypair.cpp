/*
 * Does the RSA and SHA-1 work through CryptoAPI and converts between its least-significant-first
 * numbers and the opposite order that callers use. A key pair is a provider handle and a key
 * handle on one named container: Create makes the container and reopens it through Open, the
 * destructor just closes the handles, and Delete removes the container itself. Create or Open must
 * have succeeded before the key is used, as the signing, encryption and export methods do not test
 * the handles. The free functions at the end turn secrets into authorization values and verifiers,
 * and public keys into DER.
 */
#include "keypair.h"

#include <objbase.h>

#include <algorithm>

namespace tpm {
namespace {

// A verifier is 16 salt octets followed by 20 digest octets, 36 in all. Stored verifiers have this
// layout, so another salt size would make MatchesVerifier refuse them.
constexpr size_t kSaltSize = 16, kSha1Size = 20;

// HRESULT_FROM_WIN32(0) is S_OK, so a call that failed without setting an error code would look
// like a success; E_FAIL stands for that case.
HRESULT LastError() {
  DWORD code = GetLastError();
  return code ? HRESULT_FROM_WIN32(code) : E_FAIL;
}

// Hashes first and second as one stream, which gives SHA-1(first || second), in a temporary
// context without a key container. The digest is sized before the hashing starts, so its size says
// nothing about success: go by the result.
HRESULT Sha1(const Bytes &first, const Bytes &second, Bytes *digest) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return LastError();
  HCRYPTHASH hash = 0;
  HRESULT hr = S_OK;
  DWORD size = kSha1Size;
  digest->assign(kSha1Size, 0);
  if (!CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) ||
      !CryptHashData(hash, first.data(), static_cast<DWORD>(first.size()), 0) ||
      !CryptHashData(hash, second.data(), static_cast<DWORD>(second.size()), 0) ||
      !CryptGetHashParam(hash, HP_HASHVAL, digest->data(), &size, 0)) {
    // Taken before the handles are released, because those calls may change the last error.
    hr = LastError();
  }
  if (hash) CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  return hr;
}

// CryptoAPI writes RSA values least significant octet first.
Bytes Reversed(Bytes bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Lengths below 128 take one octet; longer ones follow 0x81 or 0x82. 100 becomes 64, 200 becomes
// 81 C8 and 266 becomes 82 01 0A. n must stay below 65536, since two octets are the most written.
void PutDerLength(size_t n, Bytes *out) {
  if (n < 128)
    out->push_back(static_cast<std::uint8_t>(n));
  else if (n < 256)
    out->insert(out->end(), {0x81, static_cast<std::uint8_t>(n)});
  else
    out->insert(out->end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

// DER wants the shortest form of a signed number. Leading zeros go, except for a last octet, and
// one zero is put back if the top bit is set, or the value would read as negative: 00 01 00 01
// becomes 02 03 01 00 01, and 80 becomes 02 02 00 80. An empty magnitude is written as zero.
void PutDerInteger(const Bytes &magnitude, Bytes *out) {
  size_t skip = 0;
  while (skip + 1 < magnitude.size() && magnitude[skip] == 0) ++skip;
  Bytes content(magnitude.begin() + static_cast<long>(skip), magnitude.end());
  if (content.empty() || content[0] & 0x80) content.insert(content.begin(), 0);
  out->push_back(0x02);
  PutDerLength(content.size(), out);
  out->insert(out->end(), content.begin(), content.end());
}

}  // namespace

RsaKeyPair::~RsaKeyPair() { Close(); }

// The key handle goes before the provider it belongs to. Zeroing both lets Close run again without
// effect, and container_ stays so that Delete still knows the name.
void RsaKeyPair::Close() {
  if (key_) CryptDestroyKey(key_);
  if (provider_) CryptReleaseContext(provider_, 0);
  key_ = 0;
  provider_ = 0;
}

HRESULT RsaKeyPair::Create(unsigned bits) {
  GUID guid;
  wchar_t text[40];
  // The text form of a GUID is 38 characters and a terminator, which fits the 40.
  if (FAILED(CoCreateGuid(&guid)) || !StringFromGUID2(guid, text, ARRAYSIZE(text))) return E_FAIL;
  std::wstring container = std::wstring(L"thkq-tpm-") + text;
  Close();
  if (!CryptAcquireContextW(&provider_, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
    return LastError();
  }
  // Set before the key is generated, because Delete finds the container by this name if generation
  // fails.
  container_ = container;
  // The upper 16 bits of the flags carry the key length: 2048 << 16 is 0x08000000.
  if (!CryptGenKey(provider_, AT_KEYEXCHANGE, bits << 16, &key_)) {
    HRESULT hr = LastError();
    Delete();
    return hr;
  }
  // Some providers (wine's) write a new key to the container only when its
  // handle is released: open it again so that others find it at once.
  Close();
  HRESULT hr = Open(container);
  // A failed Open closes its handles but leaves container_ alone, so Delete can still remove the
  // new container.
  if (FAILED(hr)) Delete();
  return hr;
}

HRESULT RsaKeyPair::Open(const std::wstring &container) {
  Close();
  if (!CryptAcquireContextW(&provider_, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0) ||
      !CryptGetUserKey(provider_, AT_KEYEXCHANGE, &key_)) {
    HRESULT hr = LastError();
    Close();
    return hr;
  }
  container_ = container;
  return S_OK;
}

void RsaKeyPair::Delete() {
  Close();
  if (container_.empty()) return;
  HCRYPTPROV gone = 0;
  // With CRYPT_DELETEKEYSET the call removes the container and yields no usable handle, so nothing
  // is released afterwards.
  CryptAcquireContextW(&gone, container_.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
  container_.clear();
}

HRESULT RsaKeyPair::PublicKey(Bytes *modulus, Bytes *exponent) const {
  DWORD size = 0;
  if (!CryptExportKey(key_, 0, PUBLICKEYBLOB, 0, nullptr, &size)) return LastError();
  Bytes blob(size);
  if (!CryptExportKey(key_, 0, PUBLICKEYBLOB, 0, blob.data(), &size)) return LastError();
  // PUBLICKEYBLOB: BLOBHEADER, RSAPUBKEY {magic, bitlen, pubexp}, modulus.
  RSAPUBKEY info;
  if (size < sizeof(BLOBHEADER) + sizeof info) return E_FAIL;
  memcpy(&info, blob.data() + sizeof(BLOBHEADER), sizeof info);
  size_t offset = sizeof(BLOBHEADER) + sizeof info, length = info.bitlen / 8;
  // The modulus length comes from the blob's own header, so it is held against the exported size
  // before copying. A 2048-bit key needs 8 + 12 + 256 = 276 octets.
  if (size < offset + length) return E_FAIL;
  *modulus =
      Reversed(Bytes(blob.begin() + static_cast<long>(offset), blob.begin() + static_cast<long>(offset + length)));
  exponent->clear();
  // Takes the exponent from its top octet down and skips leading zeros: 65537, 0x00010001, gives
  // 01 00 01.
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto octet = static_cast<std::uint8_t>(info.pubexp >> shift);
    if (octet || !exponent->empty()) exponent->push_back(octet);
  }
  return S_OK;
}

HRESULT RsaKeyPair::SignSha1(const Bytes &hash, Bytes *signature) const {
  if (hash.size() != kSha1Size) return kBadHash;
  HCRYPTHASH h = 0;
  if (!CryptCreateHash(provider_, CALG_SHA1, 0, 0, &h)) return LastError();
  HRESULT hr = S_OK;
  DWORD size = 0;
  // The hash object is given the finished value, so the 20 octets are not hashed again. The first
  // CryptSignHashW call, without a buffer, asks for the signature size.
  if (!CryptSetHashParam(h, HP_HASHVAL, hash.data(), 0) ||
      !CryptSignHashW(h, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size)) {
    hr = LastError();
  } else {
    signature->resize(size);
    if (!CryptSignHashW(h, AT_KEYEXCHANGE, nullptr, 0, signature->data(), &size)) hr = LastError();
    signature->resize(size);
    *signature = Reversed(*signature);
  }
  CryptDestroyHash(h);
  return hr;
}

HRESULT RsaKeyPair::VerifySha1(const Bytes &hash, const Bytes &signature) const {
  if (hash.size() != kSha1Size) return kBadHash;
  HCRYPTHASH h = 0;
  if (!CryptCreateHash(provider_, CALG_SHA1, 0, 0, &h)) return LastError();
  Bytes little = Reversed(signature);
  HRESULT hr = S_OK;
  if (!CryptSetHashParam(h, HP_HASHVAL, hash.data(), 0) ||
      !CryptVerifySignatureW(h, little.data(), static_cast<DWORD>(little.size()), key_, nullptr, 0)) {
    hr = LastError();
  }
  CryptDestroyHash(h);
  return hr;
}

HRESULT RsaKeyPair::Encrypt(const Bytes &data, Bytes *blob) const {
  DWORD length = static_cast<DWORD>(data.size()), size = length;
  if (!CryptEncrypt(key_, 0, TRUE, 0, nullptr, &size, 0)) return LastError();
  // CryptEncrypt works in place, so the buffer must hold the ciphertext and not just the data: 5
  // octets under a 2048-bit key need 256. In the call below, length is the data size going in and
  // the ciphertext size coming out.
  Bytes buffer(std::max<DWORD>(size, length));
  std::copy(data.begin(), data.end(), buffer.begin());
  if (!CryptEncrypt(key_, 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size()))) return LastError();
  buffer.resize(length);
  *blob = Reversed(buffer);
  return S_OK;
}

HRESULT RsaKeyPair::Decrypt(const Bytes &blob, Bytes *data) const {
  Bytes buffer = Reversed(blob);
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!CryptDecrypt(key_, 0, TRUE, 0, buffer.data(), &length)) {
    SecureZeroMemory(buffer.data(), buffer.size());
    return LastError();
  }
  // length now counts the plaintext at the front of the buffer; the whole buffer is wiped once
  // that part is copied.
  data->assign(buffer.begin(), buffer.begin() + length);
  SecureZeroMemory(buffer.data(), buffer.size());
  return S_OK;
}

HRESULT Sha1Digest(const Bytes &data, Bytes *digest) { return Sha1(data, {}, digest); }

// SHA-1 mode takes exactly 20 octets; another length, like an unknown mode, gives kBadSecretMode.
// The copy of the secret is wiped whichever branch was taken.
HRESULT AuthValue(UINT mode, const BYTE *secret, UINT length, Bytes *auth) {
  if (length && !secret) return E_POINTER;
  Bytes given(secret, secret + length);
  HRESULT hr = S_OK;
  if (mode == 0x1000) {
    if (length != kSha1Size)
      hr = kBadSecretMode;
    else
      *auth = given;
  } else if (mode == 0x1800) {
    hr = Sha1(given, {}, auth);
  } else {
    hr = kBadSecretMode;
  }
  SecureZeroMemory(given.data(), given.size());
  return hr;
}

HRESULT MakeVerifier(const Bytes &auth, Bytes *verifier) {
  HCRYPTPROV provider = 0;
  // A fresh salt makes two keys with the same secret get different verifiers.
  Bytes salt(kSaltSize);
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return LastError();
  bool random = CryptGenRandom(provider, kSaltSize, salt.data());
  CryptReleaseContext(provider, 0);
  if (!random) return LastError();
  Bytes digest;
  HRESULT hr = Sha1(salt, auth, &digest);
  if (FAILED(hr)) return hr;
  salt.insert(salt.end(), digest.begin(), digest.end());
  *verifier = std::move(salt);
  return S_OK;
}

bool MatchesVerifier(const Bytes &verifier, const Bytes &auth) {
  // An empty verifier, as a key without a secret has, matches no value here.
  if (verifier.size() != kSaltSize + kSha1Size) return false;
  Bytes salt(verifier.begin(), verifier.begin() + kSaltSize), digest;
  if (FAILED(Sha1(salt, auth, &digest))) return false;
  unsigned char differ = 0;
  // Differences are gathered over all 20 octets instead of stopping at the first, so the running
  // time does not show where they begin.
  for (size_t i = 0; i < kSha1Size; ++i) differ |= digest[i] ^ verifier[kSaltSize + i];
  return differ == 0;
}

// The content is built first because its length precedes it. A 2048-bit modulus with its top bit
// set takes 261 octets and the exponent 65537 takes 5, so the sequence starts 30 82 01 0A and is
// 270 octets long.
Bytes RsaPublicKeyDer(const Bytes &modulus, const Bytes &exponent) {
  Bytes content;
  PutDerInteger(modulus, &content);
  PutDerInteger(exponent, &content);
  Bytes der{0x30};
  PutDerLength(content.size(), &der);
  der.insert(der.end(), content.begin(), content.end());
  return der;
}

}  // namespace tpm
