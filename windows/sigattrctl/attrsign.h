// The working core of the attribute-signing control: find the user's signing
// certificate in the "MY" store, list the S/MIME capabilities of the user's
// key provider, build the encryption-key-preference attribute and have
// CryptoAPI sign a text with both as signed attributes.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <vector>

constexpr DWORD kMessageEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Certificate contexts of a bag, in bag order; frees them.
class CertificateList {
 public:
  CertificateList() = default;
  CertificateList(CertificateList &&other) noexcept : contexts_(std::move(other.contexts_)) {}
  CertificateList &operator=(CertificateList &&other) noexcept;
  CertificateList(const CertificateList &) = delete;
  CertificateList &operator=(const CertificateList &) = delete;
  ~CertificateList() { Clear(); }

  void Append(PCCERT_CONTEXT context) { contexts_.push_back(context); }
  std::vector<PCCERT_CONTEXT> &contexts() { return contexts_; }
  const std::vector<PCCERT_CONTEXT> &contexts() const { return contexts_; }

 private:
  void Clear();
  std::vector<PCCERT_CONTEXT> contexts_;
};

// What the procedures use of the control: the kept "MY" store handle (opened
// again by each procedure), the selected certificate and the bag.
struct SigningState {
  HCERTSTORE *my_store;
  const BYTE *selected;
  DWORD selected_length;
  const CertificateList *bag;
};

// Whether "RSA_KEYX-2048" adds the RSA entries: only for the "Empty String"
// signature.
enum class CapabilityTable { kWithRsa2048, kWithoutRsa2048 };
// Which CryptAcquireContext takes the provider and container names.
enum class ProviderNames { kWide, kAnsi };

// Opens the current user's "MY" store into *store, closing the one it held.
HRESULT ReopenMyStore(HCERTSTORE *store);

// The SMIMECapabilities value of the signer's key provider.
HRESULT CapabilityList(const SigningState &state, CapabilityTable table, ProviderNames names,
                       std::vector<std::uint8_t> *capabilities);

// A PKCS#7 SignedData over content, signed with SHA-1 by the signer's key,
// carrying the bag's certificates and the two signed S/MIME attributes.
HRESULT SignWithAttributes(const SigningState &state, const std::vector<std::uint8_t> &content, CapabilityTable table,
                           ProviderNames names, std::vector<std::uint8_t> *message);
