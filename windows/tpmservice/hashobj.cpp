/*
 * Keeps a hash value that RSA keys sign or verify. The value is either computed from data added in
 * pieces, which data_ gathers, or set ready-made through SetHashValue. Sign and VerifySignature
 * both fetch it through SignedValue, so the same conditions hold for making a signature and for
 * checking one. A key with the DER signature scheme also needs the identifier attribute to equal
 * SHA-1's DigestInfo prefix.
 */
#include "objects.h"

namespace tpm {
namespace {

// DigestInfo prefix of SHA-1 (PKCS #1): what a DER signature scheme puts
// before the value.
const Bytes kSha1DigestInfoPrefix = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

}  // namespace

const ComMapEntry HashObject::kComMap[] = {
    {&IID_ITpmHash, thkq::win::CastTo<HashObject, ITpmHash>},
    {&IID_ITpmAttributes, thkq::win::CastTo<HashObject, ITpmAttributes>},
    {nullptr, nullptr},
};

STDMETHODIMP HashObject::UpdateHashValue(UINT length, const BYTE *data) {
  HRESULT answer = InjectedAnswer("UpdateHashValue");
  if (FAILED(answer)) return answer;
  if (kind_ != 1) return Fail(kBadHash, L"only a SHA-1 hash object hashes data");
  if (length && !data) return E_POINTER;
  // Everything gathered so far is hashed again on each call, so value_ is a finished digest each
  // time and no closing step is needed. Adding "ab" and then "c" leaves the SHA-1 of "abc"; data_
  // grows with the input.
  data_.insert(data_.end(), data, data + length);
  HRESULT hr = Sha1Digest(data_, &value_);
  return FAILED(hr) ? Fail(hr, L"SHA-1 failed") : answer;
}

STDMETHODIMP HashObject::GetHashValue(UINT *length, BYTE **value) {
  HRESULT answer = InjectedAnswer("GetHashValue");
  if (FAILED(answer)) return answer;
  if (value_.empty()) return Fail(kNoData, L"no hash value");
  HRESULT hr = HandOutBytes(value_, length, value);
  return FAILED(hr) ? hr : answer;
}

STDMETHODIMP HashObject::SetHashValue(UINT length, const BYTE *value) {
  HRESULT answer = InjectedAnswer("SetHashValue");
  if (FAILED(answer)) return answer;
  if (length && !value) return E_POINTER;
  value_.assign(value, value + length);
  // Without this, a later UpdateHashValue would extend the data gathered before the value was set.
  // The value's length is not checked here but in SignedValue.
  data_.clear();
  return answer;
}

// The identifier is compared but not put before the hash: CryptoAPI adds the DigestInfo itself
// when it signs a SHA-1 hash object. The key pair thus gets the 20 bytes alone, not 15 + 20 = 35.
// For other signature schemes the identifier is not looked at.
HRESULT HashObject::SignedValue(const RsaKeyObject &key, Bytes *hash) const {
  if (key.sig_scheme() == kSigPkcs1Der && identifier_ != kSha1DigestInfoPrefix) {
    return Fail(kBadScheme, L"the hash identifier is not SHA-1's DigestInfo");
  }
  if (value_.size() != 20) return Fail(kBadHash, L"the hash value is not 20 bytes");
  *hash = value_;
  return S_OK;
}

STDMETHODIMP HashObject::Sign(ITpmRsaKey *key, UINT *length, BYTE **signature) {
  if (!length || !signature) return E_POINTER;
  HRESULT answer = InjectedAnswer("Sign");
  if (FAILED(answer)) return answer;
  RsaKeyObject *object = nullptr;
  HRESULT hr = RsaKeyObject::ForPrivateUse(key, KeyUse::kSign, &object);
  if (FAILED(hr)) return hr;
  Bytes hash, made;
  hr = SignedValue(*object, &hash);
  if (FAILED(hr)) return hr;
  hr = object->pair().SignSha1(hash, &made);
  if (FAILED(hr)) return Fail(hr, L"signing failed");
  hr = HandOutBytes(made, length, signature);
  return FAILED(hr) ? hr : answer;
}

STDMETHODIMP HashObject::VerifySignature(ITpmRsaKey *key, UINT length, const BYTE *signature) {
  HRESULT answer = InjectedAnswer("VerifySignature");
  if (FAILED(answer)) return answer;
  // Verifying takes just the public key, so it is enough that the key belongs to this service and
  // has been made; Sign goes through ForPrivateUse instead.
  RsaKeyObject *object = RsaKeyObject::From(key);
  if (!object) return Fail(kForeignObject, L"not a key of this service");
  if (length && !signature) return E_POINTER;
  if (!object->pair().ready()) return Fail(kKeyNotCreated, L"the key has not been made");
  Bytes hash;
  HRESULT hr = SignedValue(*object, &hash);
  if (FAILED(hr)) return hr;
  hr = object->pair().VerifySha1(hash, Bytes(signature, signature + length));
  return FAILED(hr) ? Fail(hr, L"the signature does not verify") : answer;
}

STDMETHODIMP HashObject::SetAttribData(UINT flag, UINT subflag, UINT length, const BYTE *data) {
  HRESULT answer = InjectedAnswer("SetAttribData");
  if (FAILED(answer)) return answer;
  if (flag != kHashIdentifier || subflag != 0) return Fail(kBadAttribute, L"no such attribute");
  if (length && !data) return E_POINTER;
  // Replaces the identifier whole, whatever it contains. A wrong one is noticed when a key with
  // the DER scheme signs or verifies.
  identifier_.assign(data, data + length);
  return answer;
}

STDMETHODIMP HashObject::GetAttribData(UINT flag, UINT subflag, UINT *length, BYTE **data) {
  HRESULT answer = InjectedAnswer("GetAttribData");
  if (FAILED(answer)) return answer;
  if (flag != kHashIdentifier || subflag != 0) return Fail(kBadAttribute, L"no such attribute");
  // An empty identifier is passed on as it is; the kNoData answer of GetHashValue has no
  // counterpart here.
  HRESULT hr = HandOutBytes(identifier_, length, data);
  return FAILED(hr) ? hr : answer;
}

}  // namespace tpm
