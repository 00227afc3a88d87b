/*
 * Holds the shared helpers that turn service results into plain HRESULTs, convert GUIDs to text
 * and put secrets on keys. SetWellKnownSecret goes through SetUsageSecret, which finds the key's
 * usage policy and sets the secret there.
 */
#include "service.h"

namespace keyobj {

const wchar_t kSrkUuid[] = L"00000000-0000-0000-0000-000000000001";

HRESULT Call(HRESULT hr) {
  if (SUCCEEDED(hr)) return S_OK;
  // The failure's COM error information is not passed on.
  IErrorInfo *info = nullptr;
  // GetErrorInfo also clears the thread's error object, so a later caller does not pick up stale
  // details.
  if (GetErrorInfo(0, &info) == S_OK && info) info->Release();
  return hr;
}

GuidText::GuidText(GUID guid) : guid_(guid) {
  // On failure text_ stays null, so callers test status() before using c_str().
  RPC_STATUS rc = UuidToStringW(&guid_, &text_);
  status_ = rc == RPC_S_OK ? S_OK : HRESULT_FROM_WIN32(rc);
}

GuidText::~GuidText() {
  if (text_) RpcStringFreeW(&text_);
}

HRESULT SetUsageSecret(ITpmRsaKey *key, UINT mode, UINT length, const BYTE *secret) {
  ComPtr<ITpmPolicyHolder> holder;
  HRESULT hr = Need(key, &holder);
  if (FAILED(hr)) return hr;
  ComPtr<ITpmPolicy> policy;
  hr = Call(holder->GetPolicyObject(kPolicyUsage, policy.Out()));
  if (FAILED(hr)) return hr;
  if (!policy) return E_POINTER;
  return Call(policy->SetSecret(mode, length, secret));
}

HRESULT SetWellKnownSecret(ITpmRsaKey *srk) {
  static const BYTE kWellKnown[20] = {};
  return SetUsageSecret(srk, kSecretSha1, sizeof kWellKnown, kWellKnown);
}

}  // namespace keyobj
