// The stand-in's key material: RSA keys in CryptoAPI key containers of the
// current user (software keys, no hardware protection), and the SHA-1 work
// of authorization values.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "standin.h"

namespace tpm {

// One exchange key in its own container. Containers outlive the object: the
// key store names them, and Delete removes one.
class RsaKeyPair {
 public:
  RsaKeyPair() = default;
  RsaKeyPair(const RsaKeyPair &) = delete;
  RsaKeyPair &operator=(const RsaKeyPair &) = delete;
  ~RsaKeyPair();

  // A new key of bits in a new container (named after a fresh GUID).
  HRESULT Create(unsigned bits);
  HRESULT Open(const std::wstring &container);
  void Delete();
  bool ready() const { return key_ != 0; }
  const std::wstring &container() const { return container_; }

  // Modulus and public exponent, most significant octet first.
  HRESULT PublicKey(Bytes *modulus, Bytes *exponent) const;
  // RSASSA-PKCS1-v1_5 with SHA-1 over a 20-byte hash; signature most
  // significant octet first.
  HRESULT SignSha1(const Bytes &hash, Bytes *signature) const;
  HRESULT VerifySha1(const Bytes &hash, const Bytes &signature) const;
  // RSAES-PKCS1-v1_5, ciphertext most significant octet first.
  HRESULT Encrypt(const Bytes &data, Bytes *blob) const;
  HRESULT Decrypt(const Bytes &blob, Bytes *data) const;

 private:
  void Close();
  HCRYPTPROV provider_ = 0;
  HCRYPTKEY key_ = 0;
  std::wstring container_;
};

// SHA-1 of data.
HRESULT Sha1Digest(const Bytes &data, Bytes *digest);

// The 20-byte authorization value of a secret: as given in SHA-1 mode
// (0x1000), its SHA-1 digest in plain mode (0x1800).
HRESULT AuthValue(UINT mode, const BYTE *secret, UINT length, Bytes *auth);

// What the key store keeps of an authorization value: a random salt and
// SHA-1(salt || value), never the value. (A key without secret has an empty
// verifier.)
HRESULT MakeVerifier(const Bytes &auth, Bytes *verifier);
bool MatchesVerifier(const Bytes &verifier, const Bytes &auth);

// RSAPublicKey DER (PKCS#1) of a modulus and exponent.
Bytes RsaPublicKeyDer(const Bytes &modulus, const Bytes &exponent);

}  // namespace tpm
