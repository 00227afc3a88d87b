// What every object of the stand-in service shares: its failure codes, COM
// error information, the failures the tests inject, and small byte helpers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tpm {

using Bytes = std::vector<std::uint8_t>;

// Failures of the stand-in (interface-specific codes), besides CryptoAPI's.
constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x80043001);
constexpr HRESULT kBadObjectType = static_cast<HRESULT>(0x80043002);
constexpr HRESULT kBadKeyFlags = static_cast<HRESULT>(0x80043003);
constexpr HRESULT kBadSecretMode = static_cast<HRESULT>(0x80043004);
constexpr HRESULT kKeyNotCreated = static_cast<HRESULT>(0x80043005);
constexpr HRESULT kKeyNotLoaded = static_cast<HRESULT>(0x80043006);
constexpr HRESULT kBadKeyUsage = static_cast<HRESULT>(0x80043007);
constexpr HRESULT kKeyRegistered = static_cast<HRESULT>(0x80043008);
constexpr HRESULT kKeyNotRegistered = static_cast<HRESULT>(0x80043009);
constexpr HRESULT kWrongParent = static_cast<HRESULT>(0x8004300A);
constexpr HRESULT kBadScheme = static_cast<HRESULT>(0x8004300B);
constexpr HRESULT kBadHash = static_cast<HRESULT>(0x8004300C);
constexpr HRESULT kBadAttribute = static_cast<HRESULT>(0x8004300D);
constexpr HRESULT kRemotePlatform = static_cast<HRESULT>(0x8004300E);
constexpr HRESULT kNoData = static_cast<HRESULT>(0x8004300F);
constexpr HRESULT kForeignObject = static_cast<HRESULT>(0x80043010);
constexpr HRESULT kKeyExists = static_cast<HRESULT>(0x80043011);
// A wrong secret: the TPM's own authorization failure.
constexpr HRESULT kAuthFail = static_cast<HRESULT>(0x80280001);

// Key init flags and attribute numbers (TSS 1.x).
constexpr UINT kKeySizeMask = 0xF00, kKeySize512 = 0x100, kKeySize1024 = 0x200, kKeySize2048 = 0x300;
constexpr UINT kKeyTypeMask = 0xF0, kKeyTypeSigning = 0x10, kKeyTypeStorage = 0x20, kKeyTypeBind = 0x50,
               kKeyTypeLegacy = 0x60;
constexpr UINT kKeyMigratable = 0x8, kKeyAuthorization = 0x1, kKeySrk = 0x04000000;
constexpr UINT kSchemeFlag = 0x80, kSigScheme = 0x300, kEncScheme = 0x380;
constexpr UINT kSigPkcs1Sha1 = 2, kSigPkcs1Der = 3, kEncPkcs1 = 2;
constexpr UINT kRsaKeyInfo = 0x140, kRsaModulus = 0x2000, kRsaExponent = 0x1000;
constexpr UINT kEncDataBlob = 8, kEncDataBlobBlob = 1;
constexpr UINT kHashIdentifier = 0x1000;
constexpr UINT kStorageUser = 1, kStorageSystem = 2;
extern const wchar_t kSrkUuid[];  // "00000000-0000-0000-0000-000000000001"

// Sets COM error information describing the failure and answers hr.
HRESULT Fail(HRESULT hr, const wchar_t *description);

// The answer the tests asked the next call of method to give: S_OK when
// none; a success code the call answers instead of S_OK; a failure (with its
// error information set) the call answers at once.
HRESULT InjectedAnswer(const char *method);
// QueryInterface of the service object answers E_NOINTERFACE for an IID the
// tests hid.
bool InterfaceHidden(REFIID iid);

// A copy in COM task memory for an out parameter.
HRESULT HandOutBytes(const Bytes &bytes, UINT *length, BYTE **data);

// Lowercase UUID text, the stand-in's key for registered keys.
std::wstring UuidKey(const wchar_t *uuid);

}  // namespace tpm
