// The test user's key and certificate in the wine user's "MY" store, as an
// enrollment would leave them. The key goes in as a key BLOB (a PFX import
// under wine gives key spec 3) and is linked to the certificate; "MY" is
// written when the store is closed.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>

#include "driver.h"

namespace {

// Reads the thread's last error, so it has to be called straight after the step that failed,
// before another API call can change it. Error 5 prints as 0x80070005.
int Failed(const char *step) {
  std::printf("%s failed %s\n", step, HresultText(HRESULT_FROM_WIN32(GetLastError())).c_str());
  return 1;
}

}  // namespace

int InstallKeyCommand(const Args &args) {
  if (args.size() != 3) return 2;
  std::string der, blob;
  if (!ReadFileBytes(args[0], &der) || !ReadFileBytes(args[1], &blob)) return Failed("read");
  std::wstring container = Widen(args[2]);
  HCRYPTPROV provider = 0;
  // Creating the container fails when it already exists, so the second call opens the existing one
  // and the command can be run again with the same name.
  if (!CryptAcquireContextW(&provider, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET) &&
      !CryptAcquireContextW(&provider, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0)) {
    return Failed("acquire");
  }
  HCRYPTKEY key = 0;
  if (!CryptImportKey(provider, reinterpret_cast<const BYTE *>(blob.data()), static_cast<DWORD>(blob.size()), 0, 0,
                      &key)) {
    return Failed("import");
  }
  // Stays 0 if the query below fails, which then selects AT_KEYEXCHANGE.
  ALG_ID algorithm = 0;
  DWORD size = sizeof algorithm;
  CryptGetKeyParam(key, KP_ALGID, reinterpret_cast<BYTE *>(&algorithm), &size, 0);
  // This closes the handle; the imported key pair stays in the container, where the certificate's
  // link finds it.
  CryptDestroyKey(key);
  CryptReleaseContext(provider, 0);

  HCERTSTORE store = CertOpenSystemStoreW(0, L"MY");
  if (!store) return Failed("open");
  PCCERT_CONTEXT certificate = nullptr;
  // Replacing an existing copy keeps a second run from failing. The context handed back is the
  // store's own entry, which the link must be set on to be saved with it.
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.data()),
                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                        &certificate)) {
    return Failed("add");
  }
  // The link holds names, not a key handle: container, provider and type must be those used for
  // the import above.
  CRYPT_KEY_PROV_INFO info = {};
  info.pwszContainerName = container.data();
  info.pwszProvName = const_cast<LPWSTR>(MS_ENHANCED_PROV_W);
  info.dwProvType = PROV_RSA_FULL;
  // A container has separate slots for signature and exchange keys, so the link must name the slot
  // the import filled.
  info.dwKeySpec = algorithm == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE;
  if (!CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) return Failed("link");
  CertFreeCertificateContext(certificate);
  if (!CertCloseStore(store, 0)) return Failed("close");
  std::printf("installed\n");
  return 0;
}

int ProviderAlgorithmsCommand(const Args &args) {
  if (args.size() != 1) return 2;
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, Widen(args[0]).c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0)) {
    return Failed("acquire");
  }
  PROV_ENUMALGS algorithm;
  // CRYPT_FIRST restarts the enumeration and 0 asks for the next entry, so the flag is dropped
  // after one round. The loop ends when the call fails, as it does after the last algorithm.
  for (DWORD flags = CRYPT_FIRST;; flags = 0) {
    DWORD size = sizeof algorithm;
    if (!CryptGetProvParam(provider, PP_ENUMALGS, reinterpret_cast<BYTE *>(&algorithm), &size, flags)) break;
    // The precision bounds the read to the name array even if no terminator is found in it.
    std::printf("%.*s-%lu\n", static_cast<int>(strnlen(algorithm.szName, sizeof algorithm.szName)), algorithm.szName,
                static_cast<unsigned long>(algorithm.dwBitLen));
  }
  CryptReleaseContext(provider, 0);
  return 0;
}
