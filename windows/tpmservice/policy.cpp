/*
 * Keeps the authorization value of one usage or migration policy, which SetSecret derives through
 * AuthValue, AssignToObject makes available to a key, and FlushSecret or the destructor erases.
 */
#include "objects.h"

namespace tpm {

const ComMapEntry PolicyObject::kComMap[] = {
    {&IID_ITpmPolicy, thkq::win::CastTo<PolicyObject, ITpmPolicy>},
    {nullptr, nullptr},
};

STDMETHODIMP PolicyObject::SetSecret(UINT mode, UINT length, const BYTE *secret) {
  HRESULT answer = InjectedAnswer("SetSecret");
  if (FAILED(answer)) return answer;
  Bytes auth;
  HRESULT hr = AuthValue(mode, secret, length, &auth);
  if (FAILED(hr)) return Fail(hr, L"secret mode is SHA-1 (0x1000, 20 bytes) or plain (0x1800)");
  // Wiping waits until AuthValue has succeeded, so a rejected mode or length leaves the earlier
  // secret in force.
  Wipe();
  auth_ = std::move(auth);
  return answer;
}

STDMETHODIMP PolicyObject::FlushSecret() {
  HRESULT answer = InjectedAnswer("FlushSecret");
  if (FAILED(answer)) return answer;
  Wipe();
  return answer;
}

void PolicyObject::Wipe() {
  // clear() alone would leave the secret's bytes in the buffer; the compiler may not drop
  // SecureZeroMemory.
  if (!auth_.empty()) SecureZeroMemory(auth_.data(), auth_.size());
  auth_.clear();
}

STDMETHODIMP PolicyObject::AssignToObject(ITpmRsaKey *key) {
  HRESULT answer = InjectedAnswer("AssignToObject");
  if (FAILED(answer)) return answer;
  RsaKeyObject *object = RsaKeyObject::From(key);
  if (!object) return Fail(kForeignObject, L"not a key of this service");
  object->AssignPolicy(this);
  return answer;
}

}  // namespace tpm
