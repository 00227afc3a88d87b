/*
 * Turns the selected certificate into a capability list or a signed message. FindSigner reopens
 * the "MY" store and finds the certificate with the selected one's public key, since the store's
 * context is the one that can name a key provider. ProviderCapabilities opens that provider and
 * maps its enumerated algorithms to DER entries. SignWithAttributes adds the key preference and
 * has CryptoAPI sign the content with both attributes. The first step that fails ends the
 * procedure with its HRESULT.
 */
#include "attrsign.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ansi.h"
#include "asnelem.h"
#include "keypref.h"

namespace {

const char kSha1[] = "1.3.14.3.2.26";
const char kSmimeCapabilities[] = "1.2.840.113549.1.9.15";
const char kEncryptionKeyPreference[] = "1.3.6.1.4.1.311.16.4";
const char kSha1WithRsa[] = "1.2.840.113549.1.1.5";
const char kMd5WithRsa[] = "1.2.840.113549.1.1.4";
const char kRc2Cbc[] = "1.2.840.113549.3.2";

// The structure without its CMS fields (68 bytes on 32-bit Windows).
constexpr DWORD kSignParaSize = offsetof(CRYPT_SIGN_MESSAGE_PARA, dwInnerContentType) + sizeof(DWORD);
constexpr DWORD kEnumBufferSize = 1000;

// SMIMECapabilityTable: a provider algorithm "<name>-<bits>" and the entries
// it adds, each SEQUENCE { OID [, INTEGER bits for RC2] }.
struct CapabilityRow {
  // Compared with strcmp, so the provider's name must match in case as well.
  const char *key;
  const char *oids[2];
  unsigned rc2_bits;  // non-zero: the entry carries the key size
  bool rsa2048_only;  // only in the table with "RSA_KEYX-2048"
};

// The keys are unique, so a lookup can stop at the first match. Row order does not affect the
// output, which follows the provider's enumeration.
const CapabilityRow kCapabilityTable[] = {
    {"RC2-40", {kRc2Cbc, nullptr}, 40, false},
    {"RC2-128", {kRc2Cbc, nullptr}, 128, false},
    {"DES-56", {"1.3.14.3.2.7", nullptr}, 0, false},
    {"3DES-168", {"1.2.840.113549.3.7", nullptr}, 0, false},
    {"MD5-128", {"1.2.840.113549.2.5", nullptr}, 0, false},
    {"MD4-128", {"1.2.840.113549.2.4", nullptr}, 0, false},
    {"MD2-128", {"1.2.840.113549.2.2", nullptr}, 0, false},
    {"SHA-1-160", {kSha1, nullptr}, 0, false},
    {"RSA_KEYX-512", {kSha1WithRsa, kMd5WithRsa}, 0, false},
    {"RSA_KEYX-1024", {kSha1WithRsa, kMd5WithRsa}, 0, false},
    {"RSA_KEYX-2048", {kSha1WithRsa, kMd5WithRsa}, 0, true},
};

// Sole owner of one context, freed at scope exit. Pass it by pointer, since a copy would free the
// same context again.
struct OwnedCertificate {
  PCCERT_CONTEXT p = nullptr;
  ~OwnedCertificate() {
    if (p) CertFreeCertificateContext(p);
  }
};

struct OwnedProvider {
  HCRYPTPROV h = 0;
  ~OwnedProvider() {
    if (h) CryptReleaseContext(h, 0);
  }
};

// A key that is not in the table adds nothing. Entries are appended without a search for
// duplicates: a provider that reports both RSA_KEYX-512 and RSA_KEYX-1024 gets the two RSA entries
// twice.
void AppendCapabilities(const char *key, CapabilityTable table, CAsnBuffer *entries) {
  for (const CapabilityRow &row : kCapabilityTable) {
    if (std::strcmp(row.key, key) != 0) continue;
    if (row.rsa2048_only && table == CapabilityTable::kWithoutRsa2048) return;
    for (const char *oid : row.oids) {
      if (!oid) continue;
      CAsnObjectId id(oid);
      CAsnBuffer entry;
      // Two octets keep the key size positive: 128 becomes 02 02 00 80, while a single octet 80
      // would read as a negative INTEGER.
      if (row.rc2_bits)
        entry.Join(id, CAsnInteger(row.rc2_bits, 2));
      else
        entry.Take(id);
      entries->Append(CAsnSequence(entry));
    }
    return;
  }
}

// The first certificate of "MY" with the selected certificate's public key.
HRESULT FindSigner(const SigningState &state, OwnedCertificate *signer) {
  HRESULT hr = ReopenMyStore(state.my_store);
  if (FAILED(hr)) return hr;
  if (!state.selected) return CRYPT_E_NOT_FOUND;  // no bag read yet
  // A context made from bare DER has no key properties; it only supplies the public key for the
  // search below.
  OwnedCertificate selected{CertCreateCertificateContext(X509_ASN_ENCODING, state.selected, state.selected_length)};
  if (!selected.p) return LastErrorResult();
  // The match is by key, not by certificate. A renewed certificate with the same key may be found
  // instead, and its issuer and serial number then go into the key preference.
  signer->p = CertFindCertificateInStore(*state.my_store, kMessageEncoding, 0, CERT_FIND_PUBLIC_KEY,
                                         &selected.p->pCertInfo->SubjectPublicKeyInfo, nullptr);
  return signer->p ? S_OK : LastErrorResult();
}

HRESULT AcquireKeyProvider(PCCERT_CONTEXT signer, ProviderNames names, OwnedProvider *provider) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(signer, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return LastErrorResult();
  std::vector<BYTE> buffer(size);
  if (!CertGetCertificateContextProperty(signer, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
    return LastErrorResult();
  }
  // The strings of this structure lie in the same buffer, so the buffer has to outlive the acquire
  // calls below.
  const auto *info = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(buffer.data());
  // PROV_RSA_FULL whatever type the property names.
  if (names == ProviderNames::kWide) {
    if (!CryptAcquireContextW(&provider->h, info->pwszContainerName, info->pwszProvName, PROV_RSA_FULL, 0)) {
      return LastErrorResult();
    }
    return S_OK;
  }
  AnsiText container, name;
  // A null name must not reach wcslen. It stays null up to the acquire call, where it asks for the
  // default container or provider.
  HRESULT hr = WideToAnsi(info->pwszContainerName, info->pwszContainerName ? std::wcslen(info->pwszContainerName) : 0,
                          &container);
  if (SUCCEEDED(hr))
    hr = WideToAnsi(info->pwszProvName, info->pwszProvName ? std::wcslen(info->pwszProvName) : 0, &name);
  if (FAILED(hr)) return hr;
  if (!CryptAcquireContextA(&provider->h, container ? container->c_str() : nullptr, name ? name->c_str() : nullptr,
                            PROV_RSA_FULL, 0)) {
    return LastErrorResult();
  }
  return S_OK;
}

// The provider's algorithms through the capability table, in its order.
HRESULT ProviderCapabilities(PCCERT_CONTEXT signer, CapabilityTable table, ProviderNames names,
                             std::vector<std::uint8_t> *capabilities) {
  OwnedProvider provider;
  HRESULT hr = AcquireKeyProvider(signer, names, &provider);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> record(kEnumBufferSize);
  CAsnBuffer entries;
  // CRYPT_FIRST starts the enumeration and 0 goes on with it. A continue in the body still runs
  // the flags = 0 step, so a skipped record does not restart the list.
  for (DWORD flags = CRYPT_FIRST;; flags = 0) {
    // The call overwrites length with the record's size, so the capacity is set again in each
    // round.
    DWORD length = kEnumBufferSize;
    if (!CryptGetProvParam(provider.h, PP_ENUMALGS, record.data(), &length, flags)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      return LastErrorResult();
    }
    if (length < sizeof(PROV_ENUMALGS)) continue;
    PROV_ENUMALGS algorithm;
    std::memcpy(&algorithm, record.data(), sizeof algorithm);
    // The provider's own length is limited to the array, and strnlen below stops at a NUL inside
    // it, so the name needs no terminator.
    DWORD name_length = algorithm.dwNameLen < sizeof algorithm.szName ? algorithm.dwNameLen : sizeof algorithm.szName;
    char key[48];
    // Name "RC2" with 128 bits gives the table key "RC2-128". Even a name that fills szName leaves
    // room in key for the dash, the number and the NUL.
    std::snprintf(key, sizeof key, "%.*s-%d", static_cast<int>(strnlen(algorithm.szName, name_length)),
                  algorithm.szName, static_cast<int>(algorithm.dwBitLen));
    AppendCapabilities(key, table, &entries);
  }
  CAsnSequence sequence(entries);
  const CAsnBytes *list = sequence.Encoding();
  // An empty buffer still encodes as 30 00, so a missing encoding means that the content could not
  // be copied.
  if (!list) return E_OUTOFMEMORY;
  *capabilities = list->bytes();
  return S_OK;
}

}  // namespace

CertificateList &CertificateList::operator=(CertificateList &&other) noexcept {
  if (this != &other) {
    // The contexts held so far are freed first; the vector move would drop their pointers without
    // freeing them.
    Clear();
    contexts_ = std::move(other.contexts_);
  }
  return *this;
}

void CertificateList::Clear() {
  for (PCCERT_CONTEXT context : contexts_) CertFreeCertificateContext(context);
  contexts_.clear();
}

HRESULT ReopenMyStore(HCERTSTORE *store) {
  // Flag 0 lets contexts that are still referenced outlive the close. If the open below fails,
  // *store is null and the next call does not close the old handle again.
  if (*store) CertCloseStore(*store, 0);
  *store = CertOpenSystemStoreA(0, "MY");
  return *store ? S_OK : LastErrorResult();
}

HRESULT CapabilityList(const SigningState &state, CapabilityTable table, ProviderNames names,
                       std::vector<std::uint8_t> *capabilities) {
  OwnedCertificate signer;
  HRESULT hr = FindSigner(state, &signer);
  if (FAILED(hr)) return hr;
  return ProviderCapabilities(signer.p, table, names, capabilities);
}

HRESULT SignWithAttributes(const SigningState &state, const std::vector<std::uint8_t> &content, CapabilityTable table,
                           ProviderNames names, std::vector<std::uint8_t> *message) {
  OwnedCertificate signer;
  HRESULT hr = FindSigner(state, &signer);
  if (FAILED(hr)) return hr;
  // Copies the pointers only: the bag keeps ownership, and its contexts must live until signing is
  // done.
  std::vector<PCCERT_CONTEXT> certificates = state.bag->contexts();
  std::vector<std::uint8_t> capabilities, preference;
  hr = ProviderCapabilities(signer.p, table, names, &capabilities);
  if (FAILED(hr)) return hr;
  const CERT_INFO &info = *signer.p->pCertInfo;
  if (!KeyPreferenceValue(info.Issuer.pbData, info.Issuer.cbData, info.SerialNumber.pbData, info.SerialNumber.cbData,
                          &preference)) {
    return CRYPT_E_BAD_ENCODE;
  }

  // The blobs point into the two vectors, so neither may change until both signing calls have
  // returned.
  CRYPT_ATTR_BLOB capability_value = {static_cast<DWORD>(capabilities.size()), capabilities.data()};
  CRYPT_ATTR_BLOB preference_value = {static_cast<DWORD>(preference.size()), preference.data()};
  CRYPT_ATTRIBUTE attributes[2] = {
      {const_cast<LPSTR>(kSmimeCapabilities), 1, &capability_value},
      {const_cast<LPSTR>(kEncryptionKeyPreference), 1, &preference_value},
  };
  CRYPT_SIGN_MESSAGE_PARA para{};
  // cbSize tells CryptoAPI which members are present, so the CMS members after dwInnerContentType
  // are not used.
  para.cbSize = kSignParaSize;
  para.dwMsgEncodingType = kMessageEncoding;
  para.pSigningCert = signer.p;
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(kSha1);
  para.cMsgCert = static_cast<DWORD>(certificates.size());
  para.rgpMsgCert = certificates.data();
  para.cAuthAttr = 2;
  para.rgAuthAttr = attributes;

  const BYTE *parts[1] = {content.data()};
  DWORD part_sizes[1] = {static_cast<DWORD>(content.size())};
  DWORD size = 0;
  // A null output asks only for the size.
  if (!CryptSignMessage(&para, FALSE, 1, parts, part_sizes, nullptr, &size)) return LastErrorResult();
  message->resize(size);
  if (!CryptSignMessage(&para, FALSE, 1, parts, part_sizes, message->data(), &size)) return LastErrorResult();
  // The first size may be an estimate above the real one, so the message is cut to what was
  // written.
  message->resize(size);
  return S_OK;
}
