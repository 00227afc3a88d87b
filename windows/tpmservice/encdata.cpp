/*
 * Holds one encrypted blob and moves it between caller and key. Bind encrypts data into blob_ with
 * the public key, Unbind decrypts blob_ with the private key, and the attribute methods bring a
 * blob in or out as raw bytes. Unbind therefore needs an earlier Bind or SetAttribData on the same
 * object.
 */
#include "objects.h"

namespace tpm {
const ComMapEntry EncDataObject::kComMap[] = {
    {&IID_ITpmEncData, thkq::win::CastTo<EncDataObject, ITpmEncData>},
    {&IID_ITpmAttributes, thkq::win::CastTo<EncDataObject, ITpmAttributes>},
    {nullptr, nullptr},
};

EncDataObject::~EncDataObject() {
  if (!blob_.empty()) SecureZeroMemory(blob_.data(), blob_.size());
}

STDMETHODIMP EncDataObject::Bind(ITpmRsaKey *key, UINT length, const BYTE *data) {
  HRESULT answer = InjectedAnswer("Bind");
  if (FAILED(answer)) return answer;
  RsaKeyObject *object = RsaKeyObject::From(key);
  if (!object) return Fail(kForeignObject, L"not a key of this service");
  if (length && !data) return E_POINTER;
  if (!object->pair().ready()) return Fail(kKeyNotCreated, L"the key has not been made");
  if (!object->Allows(KeyUse::kBind)) return Fail(kBadKeyUsage, L"a bind or legacy key binds");
  if (object->enc_scheme() != kEncPkcs1) return Fail(kBadScheme, L"encryption scheme not offered");
  Bytes plain(data, data + length), blob;
  HRESULT hr = object->pair().Encrypt(plain, &blob);
  // The copy of the plaintext is wiped before the result is examined, so the failure path is
  // covered too. blob_ is replaced after that check, and a failed Bind keeps the earlier blob.
  SecureZeroMemory(plain.data(), plain.size());
  if (FAILED(hr)) return Fail(hr, L"the data cannot be bound (too long for the key?)");
  blob_ = std::move(blob);
  return answer;
}

STDMETHODIMP EncDataObject::Unbind(ITpmRsaKey *key, UINT *length, BYTE **data) {
  if (!length || !data) return E_POINTER;
  HRESULT answer = InjectedAnswer("Unbind");
  if (FAILED(answer)) return answer;
  RsaKeyObject *object = nullptr;
  // Decryption needs the private key, so the checks are left to ForPrivateUse, while Bind makes
  // its own for the public key.
  HRESULT hr = RsaKeyObject::ForPrivateUse(key, KeyUse::kBind, &object);
  if (FAILED(hr)) return hr;
  if (blob_.empty()) return Fail(kNoData, L"nothing is bound");
  Bytes plain;
  hr = object->pair().Decrypt(blob_, &plain);
  if (FAILED(hr)) return Fail(hr, L"the blob does not unbind with this key");
  hr = HandOutBytes(plain, length, data);
  SecureZeroMemory(plain.data(), plain.size());
  return FAILED(hr) ? hr : answer;
}

STDMETHODIMP EncDataObject::SetAttribData(UINT flag, UINT subflag, UINT length, const BYTE *data) {
  HRESULT answer = InjectedAnswer("SetAttribData");
  if (FAILED(answer)) return answer;
  if (flag != kEncDataBlob || subflag != kEncDataBlobBlob) return Fail(kBadAttribute, L"no such attribute");
  if (length && !data) return E_POINTER;
  // The bytes are not examined here; a blob that does not fit the key shows up when Unbind
  // decrypts it. Length 0 empties blob_, and GetAttribData then answers kNoData.
  blob_.assign(data, data + length);
  return answer;
}

STDMETHODIMP EncDataObject::GetAttribData(UINT flag, UINT subflag, UINT *length, BYTE **data) {
  HRESULT answer = InjectedAnswer("GetAttribData");
  if (FAILED(answer)) return answer;
  if (flag != kEncDataBlob || subflag != kEncDataBlobBlob) return Fail(kBadAttribute, L"no such attribute");
  if (blob_.empty()) return Fail(kNoData, L"nothing is bound");
  HRESULT hr = HandOutBytes(blob_, length, data);
  return FAILED(hr) ? hr : answer;
}

}  // namespace tpm
