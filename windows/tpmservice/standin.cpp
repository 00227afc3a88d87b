/*
 * Provides the service objects' shared helpers for error information, task-memory copies and UUID
 * text, and holds the fault state that tests set. The exported hooks write that state and
 * InjectedAnswer and InterfaceHidden consult it, all under g_faults_lock.
 */
#include "standin.h"

#include <oleauto.h>

#include <map>

#include "windows/common/comptr.h"
#include "windows/common/module.h"

using thkq::win::ComPtr;

namespace tpm {
namespace {

SRWLOCK g_faults_lock = SRWLOCK_INIT;
std::map<std::string, HRESULT> g_injected;  // one-shot answers by method name
std::vector<IID> g_hidden;

}  // namespace

const wchar_t kSrkUuid[] = L"00000000-0000-0000-0000-000000000001";

// Failing to build the error object is ignored: hr comes back unchanged, so callers can return the
// result directly.
HRESULT Fail(HRESULT hr, const wchar_t *description) {
  ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.Out()))) {
    create->SetSource(const_cast<LPOLESTR>(L"TpmContext"));
    create->SetDescription(const_cast<LPOLESTR>(description));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.OutVoid()))) SetErrorInfo(0, info.get());
  }
  return hr;
}

// Takes the lock exclusively because a found entry is erased, making each injection serve one
// call.
HRESULT InjectedAnswer(const char *method) {
  AcquireSRWLockExclusive(&g_faults_lock);
  HRESULT answer = S_OK;
  auto found = g_injected.find(method);
  if (found != g_injected.end()) {
    answer = found->second;
    g_injected.erase(found);
  }
  ReleaseSRWLockExclusive(&g_faults_lock);
  return FAILED(answer) ? Fail(answer, L"failure injected by the test") : answer;
}

bool InterfaceHidden(REFIID iid) {
  AcquireSRWLockShared(&g_faults_lock);
  bool hidden = false;
  for (const IID &h : g_hidden) hidden = hidden || IsEqualIID(h, iid);
  ReleaseSRWLockShared(&g_faults_lock);
  return hidden;
}

// An empty input still allocates one byte, so success gives a non-null pointer with length 0. The
// caller frees it with CoTaskMemFree.
HRESULT HandOutBytes(const Bytes &bytes, UINT *length, BYTE **data) {
  if (!length || !data) return E_POINTER;
  *data = static_cast<BYTE *>(CoTaskMemAlloc(bytes.empty() ? 1 : bytes.size()));
  if (!*data) return E_OUTOFMEMORY;
  if (!bytes.empty()) memcpy(*data, bytes.data(), bytes.size());
  *length = static_cast<UINT>(bytes.size());
  return S_OK;
}

// Folds only A to Z, independent of locale: "00AB" becomes "00ab". Null gives an empty string.
std::wstring UuidKey(const wchar_t *uuid) {
  std::wstring key = uuid ? uuid : L"";
  for (wchar_t &c : key) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return key;
}

}  // namespace tpm

// Test hooks of the stand-in, called by the test driver through the DLL's
// exports: live objects, injected answers, hidden interfaces.
extern "C" {

LONG WINAPI StandInLiveObjects() { return thkq::win::ModuleLockCount(); }

void WINAPI StandInInject(const char *method, HRESULT answer) {
  AcquireSRWLockExclusive(&tpm::g_faults_lock);
  // A second injection for the same method replaces one not yet consumed.
  tpm::g_injected[method] = answer;
  ReleaseSRWLockExclusive(&tpm::g_faults_lock);
}

void WINAPI StandInHideInterface(const IID *iid) {
  AcquireSRWLockExclusive(&tpm::g_faults_lock);
  tpm::g_hidden.push_back(*iid);
  ReleaseSRWLockExclusive(&tpm::g_faults_lock);
}

}  // extern "C"
