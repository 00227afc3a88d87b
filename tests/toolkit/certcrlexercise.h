// Everything the certificate and CRL objects do with one outside input:
// shared by the seed-corpus test and the libFuzzer harness. Each function
// answers 0 when the input decoded, else the first failure code; the
// sanitizers catch crashes, over-reads and leaks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/names/prtname.h"
#include "toolkit/x509/fields.h"

namespace certcrl {

// Drives one input through the certificate or CRL decoder and, once the set succeeds, through the
// getters, the field record and a second object rebuilt from that record. Fail folds the statuses
// that count into one result and keeps the earliest: 0 then 300 gives 300, and 300 then 310 stays
// 300. Other calls run only for what they touch, so their statuses are dropped. What the getters
// hand out is not freed here; only the created objects are destroyed, on every path after
// creation.
inline int Fail(int first, int status) { return first ? first : status; }

inline int Certificate(const uint8_t *data, size_t size) {
  ITEM in = {const_cast<unsigned char *>(data), static_cast<unsigned int>(size)};
  CertObject cert = nullptr;
  if (CreateCertObject(&cert)) return TK_NO_MEMORY;
  int first = SetCertBER(cert, &in, nullptr);
  if (!first) {
    CERT_INFO *info = nullptr;
    ITEM der{}, inner{};
    first = Fail(first, GetCertInfo(&info, cert, nullptr));
    first = Fail(first, GetCertDER(&der, cert, nullptr));
    first = Fail(first, GetCertInnerDER(&inner, cert, nullptr));
    CERT_FIELDS f{};
    // Kept apart from first, because f may be read only if this very call succeeded, whatever the
    // earlier getters answered.
    int status = GetCertFields(&f, cert, nullptr);
    first = Fail(first, status);
    if (!status) {
      // Names and extensions are read when asked for: ask.
      for (NameObject name : {f.issuer, f.subject}) {
        unsigned int count = 0;
        const char *text = nullptr;
        GetNameAVACount(&count, name, nullptr);
        GetNamePrintableInfo(&text, name, nullptr);
      }
      unsigned int count = 0;
      if (!GetExtensionsListCount(&count, f.extensions)) {
        for (unsigned int i = 0; i < count; ++i) {
          ExtensionObject ext = nullptr;
          ITEM value{}, oid{};
          if (!GetExtensionObject(&ext, f.extensions, i))
            GetExtensionParts(&value, &oid, nullptr, ext);
        }
      }
      ITEM exts{}, bits{};
      GetExtensionsDERExplicit3(&exts, f.extensions);
      GetPublicKeyBits(&bits, &f.subjectPublicKeyInfo);
      int duplicate = 0;
      HasDuplicateExtensions(&duplicate, cert, nullptr);
      CertObject copy = nullptr;
      if (!CreateCertObject(&copy)) {
        // The copy carries no signature, so its inner DER is requested rather than the signed DER.
        if (!SetCertFields(copy, &f, nullptr)) GetCertInnerDER(&inner, copy, nullptr);
        DestroyCertObject(&copy);
      }
    }
  }
  // The list's fallback: a bare TBSCertificate.
  CertListObject list = nullptr;
  // Runs even when SetCertBER refused the input, and leaves first alone: a bare TBSCertificate
  // still returns that refusal.
  if (!CreateCertListObject(&list)) {
    if (AddCertListCertBER(nullptr, list, &in, 0, nullptr) == 0) {
      CertObject listed = nullptr;
      CERT_FIELDS f{};
      if (!GetCertListCert(&listed, nullptr, list, 0)) GetCertFields(&f, listed, nullptr);
    }
    DestroyCertListObject(&list);
  }
  DestroyCertObject(&cert);
  return first;
}

inline int Revocations(const uint8_t *data, size_t size) {
  ITEM in = {const_cast<unsigned char *>(data), static_cast<unsigned int>(size)};
  CRLObject crl = nullptr;
  if (CreateCRLObject(&crl)) return TK_NO_MEMORY;
  int first = SetCRL_BER(crl, &in, nullptr);
  if (!first) {
    CRL_INFO *info = nullptr;
    ITEM der{};
    first = Fail(first, GetCRLInfo(&info, crl, nullptr));
    // The first lookup reads the list itself, the later ones the entry set.
    static const unsigned char kAbsent[] = {0x7F, 0x7F, 0x7F};
    UINT4 when = 0;
    // The status is dropped because TK_NOT_FOUND is a normal answer here; folding it in would
    // report a decoded CRL as failed.
    GetCRLRevocationTime(&when, crl, kAbsent, sizeof(kAbsent), nullptr);
    first = Fail(first, GetCRL_DER(&der, crl, nullptr));
    CRL_FIELDS f{};
    int status = GetCRLFields(&f, crl, nullptr);
    first = Fail(first, status);
    if (!status) {
      CRL_ENTRY *entry = nullptr;
      unsigned char *key = nullptr;
      // Any nonzero status ends the walk, the end of the set included, so s is not folded into
      // first.
      for (int s = GetFirstCRLEntry(&entry, &key, f.entries); s == 0;
           s = GetNextCRLEntry(&entry, &key, f.entries)) {
        UINT4 t = 0;
        GetCRLRevocationTime(&t, crl, entry->serialNumber.data, entry->serialNumber.len,
                             nullptr);
      }
      // Repeats the miss now that the field record exists, so that the entry set answers it.
      GetCRLRevocationTime(&when, crl, kAbsent, sizeof(kAbsent), nullptr);
      CRLObject copy = nullptr;
      if (!CreateCRLObject(&copy)) {
        ITEM inner{};
        if (!SetCRLFields(copy, &f, nullptr)) GetCRLInnerDER(&inner, copy, nullptr);
        DestroyCRLObject(&copy);
      }
    }
  }
  DestroyCRLObject(&crl);
  return first;
}

}  // namespace certcrl
